#include "ole_dispatch.h"

#include <array>
#include <cstdio>
#include <initializer_list>

#include "ole_catalog_handlers.h"
#include "ole_datasource_dialog.h"
#include "ole_driver_info.h"
#include "ole_error_holder.h"
#include "ole_handlers.h"
#include "ole_module.h"
#include "ole_transaction.h"
#include "qsvm/qsvm.h"
#include "w32/resource.h"

namespace {

// Request 191's answer: "{" and the empty text that ends the list; valid
// for the life of the driver.
const char* const g_keywordList[2] = {"{", ""};

// Requests answered by a constant.
template <intptr_t value>
HRESULT AnswerConstant(HostRequest* r, OleTransaction*) {
    r->result = value;
    return S_OK;
}

HRESULT ClearAnswer(HostRequest* r, OleTransaction*) {
    r->returnCode = 0;
    r->result = 0;
    return S_OK;
}

HRESULT AnswerKeywordList(HostRequest* r, OleTransaction*) {
    r->result = reinterpret_cast<intptr_t>(g_keywordList);
    return S_OK;
}

HRESULT HandOverNativeHandle(HostRequest* r, OleTransaction*) {
    r->requestArgs[1] = reinterpret_cast<intptr_t>(r->nativeHandle);
    return S_OK;
}

HRESULT EchoArgument(HostRequest* r, OleTransaction*) {
    r->result = r->requestArgs[1];
    return S_OK;
}

HRESULT AnswerHostMode(HostRequest* r, OleTransaction*) {
    r->result = qsvm_GetMode() == 2 ? 1 : 0;
    return S_OK;
}

// Requests 60 and 118 answer 999 without a message after a failed request.
bool PreviousRequestFailed(HostRequest* r) {
    if (r->sqlCode != -1) return false;
    r->returnCode = 999;
    r->messageText[0] = 0;
    return true;
}

HRESULT CheckPreviousStatus(HostRequest* r, OleTransaction*) {
    PreviousRequestFailed(r);
    r->result = 1;
    return S_OK;
}

bool HasConnection(HostRequest* r);

// After a failed request 60 answers 999 without a message; otherwise the
// dropped table's attributes are deleted on the record's connection.
HRESULT DeleteDroppedTableAttributes(HostRequest* r, OleTransaction* t) {
    if (PreviousRequestFailed(r)) return S_OK;
    if (!HasConnection(r)) {
        LoadRequestMessage(r, kMsgNeedsConnection);
        return E_FAIL;
    }
    return HandleDeleteAttributes(r, t);
}

// Every code the driver serves, each given its handler in Build or by the
// Register functions (RequestNotAvailable is set first as a placeholder,
// and a test checks that no served code keeps it).
constexpr std::initializer_list<int> kServed = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17, 19, 21, 22, 23, 25, 26, 28, 29, 30, 35, 37, 38, 39, 45, 49,
    52, 53, 54, 55, 56, 57, 58, 60, 61, 64, 67, 70, 71, 73, 74, 75, 76, 77, 78, 81, 84, 86, 88, 89,
    90, 94, 95, 96, 97, 101, 102, 103, 104, 105, 106, 107, 109, 110, 112, 116, 118, 120, 121, 122,
    123, 124, 125, 126, 127, 128, 129, 130, 131, 133, 135, 136, 139, 140, 143, 144, 145, 146, 147,
    148, 155, 157, 170, 171, 172, 173, 175, 176, 177, 181, 182, 183, 189, 191, 192, 193, 194, 195,
    196, 197, 198, 199, 200, 201, 203, 204, 205, 206, 207, 208, 209, 210, 212, 213, 214, 215, 217,
    218, 223, 224, 226, 227, 229, 230, 232, 233, 234, 235, 239, 242, 243, 244, 245, 246, 248, 249,
    252, 253, 275, 276, 279, 280, 283, 296, 298, 317, 318, 319, 320, 321, 322, 323, 324, 325, 326,
    327, 328, 329, 330, 331, 332, 337, 344, 346,
};

using Table = std::array<RequestHandler, kLastRequestCode + 1>;

Table Build() {
    Table table{};
    for (int code : kServed) table[size_t(code)] = RequestNotAvailable;
    for (int code : {77, 78, 103, 105, 109, 112, 129, 135, 192, 193, 203, 204, 280, 344, 346})
        table[size_t(code)] = AnswerConstant<1>;
    for (int code : {86, 95, 104, 131, 157, 175, 176, 177, 181, 223, 242}) table[size_t(code)] = AnswerConstant<0>;
    for (int code : {52, 155, 253}) table[size_t(code)] = ClearAnswer;
    table[126] = AnswerConstant<35>;
    table[kRequestKeywordList] = AnswerKeywordList;
    table[kRequestNativeHandle] = HandOverNativeHandle;
    table[kRequestEchoArgument] = EchoArgument;
    table[kRequestHostMode] = AnswerHostMode;
    table[kRequestPreviousStatus] = CheckPreviousStatus;
    table[kRequestDeleteAttributes] = DeleteDroppedTableAttributes;
    table[kRequestConnect] = HandleConnect;
    table[kRequestConnectWithText] = HandleConnectWithText;
    table[kRequestSetUpConnection] = HandleSetUpConnection;
    table[kRequestSecondConnection] = HandleSecondConnection;
    table[kRequestConnectWithPrompt] = HandleConnectWithPrompt;
    table[kRequestReadParameters] = HandleReadParameters;
    table[kRequestFillUserName] = HandleFillUserName;
    table[kRequestDisconnect] = HandleDisconnect;
    table[kRequestDisconnectRelease] = HandleDisconnect;
    table[kRequestDataSourceAction] = HandleDataSourceAction;
    table[kRequestProviderList] = HandleProviderList;
    table[kRequestProviderDataSources] = HandleProviderDataSources;
    table[kRequestDataSourcesDialog] = OleRunDataSourceDialog;
    table[kRequestExtensionObject] = HandleExtensionObject;
    table[kRequestDriverInfoItem] = HandleDriverInfoItem;
    table[kRequestCommit] = HandleCommit;
    table[kRequestRollback] = HandleRollback;
    table[kRequestBeginTransaction] = HandleBeginTransaction;
    table[kRequestDdlInTransactions] = HandleDdlInTransactions;
    for (int code : {kRequestCasePreserved, kRequestMaxTableName, kRequestMaxOwnerName, kRequestSyntaxQualifiers,
                     kRequestStaticBind})
        table[size_t(code)] = AnswerConnectionValue;
    RegisterStatementHandlers(table.data());
    RegisterCatalogHandlers(table.data());
    RegisterDdlHandlers(table.data());
    RegisterRequestHandlers(table.data());
    return table;
}

Table& Handlers() {
    static Table table = Build();
    return table;
}

bool MakesTransaction(int32_t code) {
    for (int c : {kRequestConnect, kRequestConnectWithPrompt, kRequestDataSourcesDialog, kRequestConnectWithText,
                  kRequestProviderList, kRequestProviderDataSources})
        if (c == code) return true;
    return false;
}

// A message through the record's error holder, or a holder of the moment
// when the record has no transaction.
void Refuse(HostRequest* r, UINT id) {
    auto* t = static_cast<OleTransaction*>(r->driverObject);
    if (t && t->GetErrorHolder()) {
        t->GetErrorHolder()->LoadMessage(id);
        return;
    }
    OleErrorHolder holder(r);
    holder.LoadMessage(id);
}

// Makes the record's transaction before a connect-type request runs; false
// when there is no memory for it (the record keeps what it held).
bool PrepareTransaction(HostRequest* r) {
    int32_t code = r->requestCode;
    if (code != kRequestSecondConnection && (!MakesTransaction(code) || r->driverObject)) return true;
    OleTransaction* made = OleTransaction::Create(r);
    if (!made) {
        OleErrorHolder holder(r);
        holder.ReportSystemError(E_OUTOFMEMORY);
        return false;
    }
    if (code == kRequestSecondConnection) made->SetPrevious(static_cast<OleTransaction*>(r->driverObject));
    r->driverObject = made;
    return true;
}

} // namespace

RequestHandler FindRequestHandler(int32_t code) {
    return code >= kFirstRequestCode && code <= kLastRequestCode ? Handlers()[size_t(code)] : nullptr;
}

RequestHandler ReplaceRequestHandler(int32_t code, RequestHandler handler) {
    if (!FindRequestHandler(code)) return nullptr;
    RequestHandler old = Handlers()[size_t(code)];
    Handlers()[size_t(code)] = handler;
    return old;
}

namespace {

// The statement and transaction requests work on the record's connection:
// without one they fail, rather than answer a success that did nothing.
// Cancel (71) and the release of the slot list (246) stay harmless.
// A table by code, as each fetch asks.
constexpr std::array<bool, kLastRequestCode + 1> kNeedsConnection = [] {
    std::array<bool, kLastRequestCode + 1> needs{};
    for (int c : {kRequestCommit, kRequestPrepare, kRequestExecutePrepared, kRequestRollback,
                  kRequestCheckIdentifier, kRequestPrepareWithMode, kRequestDescribe, kRequestFetch, kRequestBind,
                  kRequestExecute, kRequestRowCount, kRequestSaveAttributes, kRequestFetchIntoBuffers,
                  kRequestBeginTransaction, kRequestSyntaxCheck, kRequestExecuteStatement, kRequestNextResult,
                  kRequestExecuteAgain, kRequestColumnAttributesOfTables, kRequestReadLongValue,
                  kRequestWriteLongValue, kRequestWriteEditStyle, kRequestDeleteEditStyle,
                  kRequestPrepareForParameters, kRequestPrepareReleasingLists, kRequestExecuteBound})
        needs[size_t(c)] = true;
    return needs;
}();

bool NeedsConnection(int32_t code) { return code >= 0 && code <= kLastRequestCode && kNeedsConnection[size_t(code)]; }

bool HasConnection(HostRequest* r) {
    OleConnection* connection = nullptr;
    if (auto* t = static_cast<OleTransaction*>(r->driverObject)) t->GetConnection(&connection);
    return connection != nullptr;
}

// A handler that failed without a word (often because the object it works
// on is not there) must not look like a success to the host: 999, with the
// reason when the record has no connection, else the system's text.
void ReportSilentFailure(HostRequest* r, HRESULT hr) {
    if (r->returnCode != 0 || r->messageText[0]) return;
    if (!HasConnection(r)) {
        LoadRequestMessage(r, kMsgNeedsConnection);
        return;
    }
    char format[kHostMessageSize];
    LoadStringA(DriverInstance(), kMsgRequestFailed, format, sizeof format);
    int n = snprintf(r->messageText, sizeof r->messageText, format, int(r->requestCode));
    if (n < 0 || size_t(n) >= sizeof r->messageText) n = 0;
    if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, DWORD(hr), 0, r->messageText + n,
                        DWORD(sizeof r->messageText - size_t(n) - 1), nullptr))
        snprintf(r->messageText + n, sizeof r->messageText - size_t(n), "0x%08X", unsigned(hr));
    r->returnCode = 999;
    r->result = 0;
}

} // namespace

HRESULT RequestNotAvailable(HostRequest* r, OleTransaction*) {
    LoadRequestMessage(r, kMsgRequestNotAvailable);
    return E_NOTIMPL;
}

void DispatchRequest(HostRequest* r) {
    if (!r) return;
    int32_t kept = r->parentRequest ? r->parentRequest->requestCode : r->requestCode;
    if (kept != kRequestReleaseSlotList && kept != kRequestKeepAnswer) {
        r->returnCode = 0;
        r->result = 0;
        r->messageText[0] = 0;
    }
    int32_t code = r->requestCode;
    switch (r->busyState) {
    case kBusyCancelled:
        // A cancel that failed must not trap the record for good: another
        // cancel and the disconnect still reach it.
        if (code != kRequestCancel && code != kRequestDisconnect && code != kRequestDisconnectRelease) return;
        break;
    case kBusyRowsPending:
        if (code != kRequestCancel && code != kRequestFetchIntoBuffers && code != kRequestFetch) {
            Refuse(r, kMsgRowsPending);
            return;
        }
        break;
    case kBusyResponsePending:
        if (code != kRequestCancel) {
            Refuse(r, kMsgResponsePending);
            return;
        }
        break;
    default: break;
    }
    RequestHandler handler = FindRequestHandler(code);
    if (code < kFirstRequestCode || code > kLastRequestCode) {
        // Not a request of the host: never a silent success.
        LoadRequestMessage(r, kMsgRequestNotSupported);
    } else if (handler && handler != RequestNotAvailable && NeedsConnection(code) && !HasConnection(r)) {
        LoadRequestMessage(r, kMsgNeedsConnection);
    } else if (handler) {
        bool ready = handler == RequestNotAvailable || PrepareTransaction(r);
        if (ready) {
            int32_t busy = r->busyState;
            HRESULT hr = handler(r, static_cast<OleTransaction*>(r->driverObject));
            if (code == kRequestIdentityValue && SUCCEEDED(hr)) r->result = 1;
            if (FAILED(hr)) ReportSilentFailure(r, hr);
            if (code == kRequestCancel && handler != RequestNotAvailable)
                r->busyState = hr == S_OK ? kBusyIdle : busy == kBusyResponsePending ? kBusyCancelled : kBusyIdle;
        }
    }
    if (r->requestCode != kRequestViewText)
        r->sqlCode = r->returnCode == 0 ? 0 : r->returnCode == 1 || r->returnCode == 3 ? 100 : -1;
}
