// The request table of the driver: the handler of every request code it
// serves, and the entry routine's work around it.
#pragma once

#include "com/base.h"
#include "host_request.h"

class OleTransaction;

// A handler writes its answer into the record; what it returns is not used
// (request 276 aside). The transaction is the record's driverObject, which
// may be null for requests that do not make one.
typedef HRESULT (*RequestHandler)(HostRequest* record, OleTransaction* transaction);

// The handler of a request code; null for a code the driver does not serve.
RequestHandler FindRequestHandler(int32_t code);

// Replaces the handler of a served code and answers the old one (for the
// tests of the entry routine).
RequestHandler ReplaceRequestHandler(int32_t code, RequestHandler handler);

// The answer of a served request whose handler is not part of the driver
// yet: message 1290 with returnCode 999, never success.
HRESULT RequestNotAvailable(HostRequest* record, OleTransaction* transaction);

// Message id (formatted with the request code) into the record with
// returnCode 999.
void LoadRequestMessage(HostRequest* record, UINT id);

// Puts the handlers of the statement requests into the request table.
void RegisterStatementHandlers(RequestHandler* table);
// Puts the handlers of the catalog requests into the request table.
void RegisterCatalogHandlers(RequestHandler* table);
// Puts the handlers with logic of their own (capabilities, quoting,
// literals, outer joins, identity) into the request table.
void RegisterRequestHandlers(RequestHandler* table);
// The DDL requests (ole_ddl_requests.cpp).
void RegisterDdlHandlers(RequestHandler* table);

// The entry routine's steps for one record (QS_DB_Rout).
void DispatchRequest(HostRequest* record);
