// The request table of the driver: the handler of every request code it
// serves, and the entry routine's work around it.
#pragma once

#include "com/base.h"
#include "host_request.h"
#include "ole_handlers.h"

// The handler of a request code; null for a code the driver does not serve.
RequestHandler FindRequestHandler(int32_t code);

// Replaces the handler of a served code and answers the old one (for the
// tests of the entry routine).
RequestHandler ReplaceRequestHandler(int32_t code, RequestHandler handler);

// The answer of a served request whose handler is not part of the driver
// yet: message 1290 with returnCode 999, never success.
HRESULT RequestNotAvailable(HostRequest* record, OleTransaction* transaction);

// The entry routine's steps for one record (QS_DB_Rout).
void DispatchRequest(HostRequest* record);
