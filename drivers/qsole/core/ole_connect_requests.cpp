// The requests that connect, disconnect, list providers and data sources,
// and begin and end the provider's transaction.

#include "ole_connection.h"
#include "ole_error_holder.h"
#include "ole_handlers.h"
#include "ole_module.h"
#include "ole_session.h"
#include "ole_transaction.h"
#include "qsvm/qsvm.h"
#include "w32/window.h"

namespace {

OleConnection* ConnectionOf(OleTransaction* t) {
    OleConnection* c = nullptr;
    if (t) t->GetConnection(&c);
    return c;
}

OleSession* SessionOf(OleTransaction* t) {
    OleSession* s = nullptr;
    if (OleConnection* c = ConnectionOf(t)) c->GetSession(&s);
    return s;
}

} // namespace

HRESULT HandleConnect(HostRequest*, OleTransaction* t) { return t ? t->Connect(0) : E_FAIL; }

HRESULT HandleConnectWithText(HostRequest* r, OleTransaction* t) {
    if (!t) return E_FAIL;
    // The text stays the host's: the record only points at it.
    r->connectParameters = reinterpret_cast<char*>(r->requestArgs[1]);
    t->ReadConnectParameters();
    HRESULT hr = t->Connect(0);
    if (FAILED(hr)) {
        int32_t kept = r->returnCode;
        t->Disconnect();
        t->Release();
        r->returnCode = kept;
        r->driverObject = nullptr;
        return hr;
    }
    return HandleSetUpConnection(r, t);
}

// Request 67's connect: the user may be asked (connect kind 4). A failure
// is shown in a message box over the host's window, and the record is left
// without a connection (its transaction released). Succeeds with
// returnCode 0 exactly when the record is connected.
HRESULT ConnectWithPrompt(HostRequest* r, OleTransaction* t) {
    if (!t) return E_FAIL;
    const auto* block = reinterpret_cast<const HostConnectPrompt*>(r->requestArgs[1]);
    int16_t mode = block ? block->promptMode : 0;
    r->promptFlag = mode == 4 ? 1 : 0;
    HRESULT hr = t->Connect(r->promptFlag);
    if (FAILED(hr) || r->returnCode != 0) {
        HWND owner = block ? static_cast<HWND>(block->ownerWindow) : nullptr;
        MessageBoxA(owner, r->messageText, block ? block->caption : nullptr, MB_ICONHAND);
        HRESULT ended = t->Disconnect();
        t->Release();
        r->returnCode = 999;
        r->messageText[0] = 0;
        return FAILED(hr) ? hr : ended;
    }
    return hr;
}

// The entry routine made a new object for the record and handed it the one
// the record held; when the second connection cannot be made, the record
// holds its first object again.
HRESULT HandleSecondConnection(HostRequest* r, OleTransaction* t) {
    if (!t) return E_FAIL;
    HRESULT hr = t->ConnectSecond();
    if (FAILED(hr)) {
        OleTransaction* first = t->GetPrevious();
        t->Release();
        r->driverObject = first;
    }
    return hr;
}

HRESULT HandleSetUpConnection(HostRequest* r, OleTransaction* t) {
    r->returnCode = 0;
    r->result = 0;
    OleConnection* c = ConnectionOf(t);
    return c ? c->FillUserName() : S_OK;
}

HRESULT HandleReadParameters(HostRequest*, OleTransaction* t) {
    OleConnection* c = ConnectionOf(t);
    return c ? c->ReadConnectParameters() : S_OK;
}

HRESULT HandleFillUserName(HostRequest* r, OleTransaction* t) {
    r->returnCode = 0;
    r->result = 0;
    OleConnection* c = ConnectionOf(t);
    if (!c || (r->userName && *r->userName)) return S_OK;
    char name[132];
    HRESULT hr = c->GetUserName(name);
    if (SUCCEEDED(hr) && name[0]) {
        char* copy = qsvm_HeapStrDup(r->hostHeap, name, r->heapTag);
        if (copy) {
            qsvm_HeapFree(r->hostHeap, r->userName);
            r->userName = copy;
        }
    }
    return hr;
}

HRESULT HandleDisconnect(HostRequest* r, OleTransaction* t) {
    // Nothing is pending on a record without a connection: a failed cancel
    // before it no longer holds the record.
    r->busyState = kBusyIdle;
    if (!t) return S_OK;
    HRESULT hr = t->Disconnect();
    t->Release();
    return hr;
}

HRESULT HandleDataSourceAction(HostRequest* r, OleTransaction* t) {
    r->returnCode = 0;
    r->result = 0;
    auto* block = reinterpret_cast<const HostDataSourceAction*>(r->requestArgs[1]);
    // Without a description there is nothing to act on: not a success.
    if (!block) {
        LoadRequestMessage(r, kMsgNeedsDataSourceBlock);
        return E_INVALIDARG;
    }
    if (!t) return S_OK;
    if (block->kind == kDataSourceRelease) {
        t->Release();
        r->driverObject = nullptr;
        return S_OK;
    }
    return t->ActOnDataSource(block);
}

HRESULT HandleProviderList(HostRequest*, OleTransaction* t) { return t ? t->ListProviders() : E_FAIL; }

HRESULT HandleProviderDataSources(HostRequest*, OleTransaction* t) {
    return t ? t->ListProviderDataSources() : E_FAIL;
}

HRESULT HandleCommit(HostRequest* r, OleTransaction* t) {
    r->returnCode = 0;
    r->result = 0;
    OleSession* s = SessionOf(t);
    return s ? s->EndTransaction(1) : S_OK;
}

HRESULT HandleRollback(HostRequest* r, OleTransaction* t) {
    r->returnCode = 0;
    r->result = 0;
    OleSession* s = SessionOf(t);
    return s ? s->EndTransaction(0) : S_OK;
}

HRESULT HandleBeginTransaction(HostRequest* r, OleTransaction* t) {
    r->returnCode = 0;
    r->result = 0;
    OleSession* s = SessionOf(t);
    if (!s) return S_OK;
    int32_t autoCommit = 1;
    HRESULT hr = s->CheckLocalTransactions(&autoCommit);
    if (FAILED(hr) || autoCommit) {
        // No local transactions: the host must not believe one began.
        if (OleErrorHolder* holder = s->GetErrorHolder()) holder->LoadMessage(kMsgNoTransactions);
        else r->returnCode = 999;
        return FAILED(hr) ? hr : E_FAIL;
    }
    return s->BeginTransaction();
}

HRESULT HandleDdlInTransactions(HostRequest* r, OleTransaction* t) {
    r->returnCode = 0;
    r->result = 1;
    OleSession* s = SessionOf(t);
    if (!s) return S_OK;
    // A property that cannot be read counts as no support, not as a failure.
    int32_t flag = 0;
    s->SupportsDdlInTransactions(&flag);
    r->result = flag ? 0 : 1;
    return S_OK;
}

// Answers from what the connection learned at connect (0 without one;
// StaticBind is 1 until a connection says otherwise).
HRESULT AnswerConnectionValue(HostRequest* r, OleTransaction* t) {
    r->returnCode = 0;
    OleConnection* c = ConnectionOf(t);
    int32_t value = r->requestCode == kRequestStaticBind ? 1 : 0;
    if (c) {
        switch (r->requestCode) {
        case kRequestCasePreserved: c->IsIdentifierCasePreserved(&value); break;
        case kRequestMaxTableName: c->GetMaxTableNameLength(&value); break;
        case kRequestMaxOwnerName: c->GetMaxOwnerNameLength(&value); break;
        case kRequestSyntaxQualifiers: value = c->GetSqlSyntaxQualifiers(); break;
        case kRequestStaticBind: c->GetStaticBind(&value); break;
        default: break;
        }
    }
    r->result = value;
    return S_OK;
}
