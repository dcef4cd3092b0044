// The request table of the driver, in two levels, and the entry routine's
// work around it.
#pragma once

#include "host_request.h"

// A handler writes its answer into the record (result, returnCode,
// messageText) itself.
typedef void (*MssHandler)(HostRequest* record);

// The level that serves a code: 1 or 2, or 0 for a code answered with
// nothing.
int MssRequestLevel(int32_t code);
// The handler of a code, null for a code answered with nothing.
MssHandler MssFindHandler(int32_t code);
// Replaces the handler of a served code, answering the old one (for the
// tests); a code not served is left alone (null).
MssHandler MssReplaceHandler(int32_t code, MssHandler handler);

// The answer of a served code whose handler is not in the driver yet:
// message 1290 with returnCode 999.
void MssRequestNotAvailable(HostRequest* record);

// The context of a connected record (or cursor context), with its work
// area; for any other record the request fails with message 121 and the
// answer is null.
struct MssContext;
MssContext* ConnectedContext(HostRequest* record);

// One call of QS_DB_Rout.
void MssDispatchRequest(HostRequest* record);
