// Handlers of the connection, transaction and provider requests (their
// codes are in the request table of ole_dispatch.cpp).
#pragma once

#include "ole_dispatch.h"
#include "ole_transaction.h"

class OleConnection;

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
HRESULT HandleConnectWithPrompt(HostRequest* record, OleTransaction* transaction);  // 67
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
HRESULT HandleDeleteAttributes(HostRequest* record, OleTransaction* transaction);   // 60
HRESULT AnswerConnectionValue(HostRequest* record, OleTransaction* transaction);    // 101, 122, 123, 239, 275

constexpr int32_t kRequestCasePreserved = 101;
constexpr int32_t kRequestMaxTableName = 122;
constexpr int32_t kRequestMaxOwnerName = 123;
constexpr int32_t kRequestSyntaxQualifiers = 239;
constexpr int32_t kRequestStaticBind = 275;
