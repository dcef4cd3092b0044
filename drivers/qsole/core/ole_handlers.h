// The request handlers of the core: the connection, transaction and
// provider requests, the statement requests and those with logic of their
// own. The request table that names them for each code is
// dispatch/ole_dispatch.cpp's.
#pragma once

#include "com/base.h"
#include "host_request.h"
#include "ole_transaction.h"

class OleConnection;

// A handler writes its answer into the record; what it returns is not used
// (request 276 aside). The transaction is the record's driverObject, which
// may be null for requests that do not make one.
typedef HRESULT (*RequestHandler)(HostRequest* record, OleTransaction* transaction);

// Puts the handlers of the statement requests into the request table.
void RegisterStatementHandlers(RequestHandler* table);
// Puts the handlers with logic of their own (capabilities, quoting,
// literals, outer joins, identity) into the request table.
void RegisterRequestHandlers(RequestHandler* table);

// The first step of most handlers: the answer cleared, and the connection
// of the record's transaction; E_FAIL without one.
inline HRESULT ReachConnection(HostRequest* r, OleTransaction* t, OleConnection** c) {
    r->returnCode = 0;
    r->result = 0;
    *c = nullptr;
    if (t) t->GetConnection(c);
    return *c ? S_OK : E_FAIL;
}

HRESULT HandleConnect(HostRequest* record, OleTransaction* transaction);            // 35
HRESULT HandleConnectWithText(HostRequest* record, OleTransaction* transaction);    // 229
// The connect of request 67, which may prompt; the catalog's handler of 67
// makes the catalog tables after it (catalog/ole_catalog_handlers.h).
HRESULT ConnectWithPrompt(HostRequest* record, OleTransaction* transaction);
HRESULT HandleSecondConnection(HostRequest* record, OleTransaction* transaction);   // 116
HRESULT HandleSetUpConnection(HostRequest* record, OleTransaction* transaction);    // 3
HRESULT HandleReadParameters(HostRequest* record, OleTransaction* transaction);     // 170
HRESULT HandleFillUserName(HostRequest* record, OleTransaction* transaction);       // 171
HRESULT HandleDisconnect(HostRequest* record, OleTransaction* transaction);         // 4, 230
HRESULT HandleDataSourceAction(HostRequest* record, OleTransaction* transaction);   // 235
HRESULT HandleProviderList(HostRequest* record, OleTransaction* transaction);       // 233
HRESULT HandleProviderDataSources(HostRequest* record, OleTransaction* transaction); // 234
HRESULT HandleCommit(HostRequest* record, OleTransaction* transaction);             // 1
HRESULT HandleRollback(HostRequest* record, OleTransaction* transaction);           // 6
HRESULT HandleBeginTransaction(HostRequest* record, OleTransaction* transaction);   // 58
HRESULT HandleDdlInTransactions(HostRequest* record, OleTransaction* transaction);  // 337
HRESULT AnswerConnectionValue(HostRequest* record, OleTransaction* transaction);    // 101, 122, 123, 239, 275
HRESULT HandleFetch(HostRequest* record, OleTransaction* transaction);              // 23
