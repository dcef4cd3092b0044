// The event log: each report is one line appended to eventlog.txt under
// the stand-in root:
//   <yyyy-mm-dd hh:mm:ss> TAB <source> TAB <type> TAB <event id> TAB <strings joined by " | ">
// where type is ERROR, WARNING, INFORMATION, AUDIT_SUCCESS or AUDIT_FAILURE.
#pragma once

#include "base.h"

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010

W32_EXPORT HANDLE WINAPI RegisterEventSourceA(LPCSTR server, LPCSTR source);
W32_EXPORT BOOL WINAPI DeregisterEventSource(HANDLE event_log);
W32_EXPORT BOOL WINAPI ReportEventA(HANDLE event_log, WORD type, WORD category, DWORD event_id,
                                    void* user_sid, WORD string_count, DWORD data_size,
                                    LPCSTR* strings, LPVOID raw_data);
