// Column buffers and server cursor fetching: the host's array of column
// buffers (columnBuffers) counted, described, bound and fetched into, on
// the pending result or, on a cursor context, on the record's server
// cursor, which the scrolling fetches move through.
#pragma once

#include "host_request.h"

void CountCursorColumns(HostRequest* record);    // 53
void DescribeBufferColumns(HostRequest* record); // 54
void BindBufferColumns(HostRequest* record);     // 55
void FetchBufferRow(HostRequest* record);        // 56
void CursorFetchFirst(HostRequest* record);      // 164
void CursorFetchPrevious(HostRequest* record);   // 165
void CursorFetchLast(HostRequest* record);       // 168
// Requests 166 and 167 carry no row number or offset: they fetch row 0,
// which DB-Library refuses as outside the cursor's rows, and the row at
// offset 0 from the current one, which reads the current row again.
void CursorFetchRandom(HostRequest* record);     // 166
void CursorFetchRelative(HostRequest* record);   // 167

// One fetch of the record's cursor (a DB-Library fetch type) into the
// column buffers.
void CursorFetch(HostRequest* record, int fetchType);
