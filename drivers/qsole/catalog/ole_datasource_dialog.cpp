/*
 * Lets the user pick a provider and a data source in a dialog and leaves the resulting connect
 * text in the request record. The transaction pointer comes in with WM_INITDIALOG and is kept in a
 * window property, where later WM_COMMAND messages find it. A change of provider refills the data
 * source list. OK stores the text in the record's result, and the value given to EndDialog tells
 * OleRunDataSourceDialog which HRESULT to return. CreateDataLink shares none of this state and
 * only shows the data-link file prompt.
 */
#include "ole_datasource_dialog.h"

#include <cstring>

#include "ole_connect_text.h"
#include "ole_connection.h"
#include "ole_error_holder.h"
#include "ole_module.h"
#include "ole_provider_list.h"
#include "ole_resources.h"
#include "ole_transaction.h"
#include "oledb/api.h"
#include "qsvm/qsvm.h"
#include "w32/localmem.h"

namespace {

// How the dialog ends: Cancel, OK, or OK without memory for the text.
constexpr INT_PTR kEndCancel = 0;
constexpr INT_PTR kEndAccepted = 1;
constexpr INT_PTR kEndNoMemory = 2;

// The window property that carries the transaction through the dialog, in
// a movable global block.
constexpr char kDialogProperty[] = "OLEDB_DSN_DIALOG";

// Null before WM_INITDIALOG has attached the property and after DetachTransaction, so callers must
// test it. The block holds the bytes of the pointer, not the transaction itself.
OleTransaction* TransactionOf(HWND dialog) {
    HGLOBAL block = GetPropA(dialog, kDialogProperty);
    void* data = block ? GlobalLock(block) : nullptr;
    if (!data) return nullptr;
    OleTransaction* transaction;
    memcpy(&transaction, data, sizeof transaction);
    GlobalUnlock(block);
    return transaction;
}

// Once SetPropA succeeds the block belongs to the window property until DetachTransaction frees
// it. If a step fails, the block is freed here and the dialog runs on without a transaction: later
// commands then get null, and OK ends the dialog like Cancel.
void AttachTransaction(HWND dialog, OleTransaction* transaction) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof transaction);
    void* data = block ? GlobalLock(block) : nullptr;
    if (!data) {
        GlobalFree(block);
        return;
    }
    memcpy(data, &transaction, sizeof transaction);
    GlobalUnlock(block);
    if (!SetPropA(dialog, kDialogProperty, block)) GlobalFree(block);
}

void DetachTransaction(HWND dialog) {
    // RemovePropA gives the block back and forgets it, so a second call finds nothing to free.
    if (HGLOBAL block = RemovePropA(dialog, kDialogProperty)) GlobalFree(block);
}

void FillProviders(HWND dialog, OleTransaction* t) {
    HostRequest* r = t->GetRecord();
    // ListProviders leaves its list in the record's result, which therefore holds a list pointer
    // while the dialog is open, until Accept replaces it.
    if (FAILED(t->ListProviders()) || !r->result) return;
    auto* list = reinterpret_cast<HostList*>(r->result);
    for (HostListNode* n = list->first; n; n = n->next) {
        char* name = nullptr;
        static_cast<ProviderEntry*>(n->item)->GetName(&name);
        if (!name) continue;
        SendDlgItemMessageA(dialog, kDataSourcesProvider, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
        // GetName hands over a host-heap string for each entry, and it has to be freed on every
        // turn.
        qsvm_HeapFree(r->hostHeap, name);
    }
}

void SelectProviderOfParameters(HWND dialog, OleTransaction* t) {
    char* name = nullptr;
    t->GetProviderName(&name);
    if (!name) return;
    // A start index of -1 searches the whole list from its first entry.
    LRESULT at = SendDlgItemMessageA(dialog, kDataSourcesProvider, CB_FINDSTRINGEXACT, WPARAM(-1),
                                     reinterpret_cast<LPARAM>(name));
    qsvm_HeapFree(t->GetRecord()->hostHeap, name);
    if (at == CB_ERR) return;
    SendDlgItemMessageA(dialog, kDataSourcesProvider, CB_SETCURSEL, WPARAM(at), 0);
    // CB_SETCURSEL sends no CBN_SELCHANGE by itself. The notification is sent by hand so that
    // OLEDB_DataSourceProc fills the data sources as if the user had picked the provider.
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(kDataSourcesProvider, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, kDataSourcesProvider)));
}

void FillDataSources(HWND dialog, OleTransaction* t) {
    HCURSOR old = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    // Emptied before the listing, so that a provider whose listing fails shows no names left from
    // the one before.
    SendDlgItemMessageA(dialog, kDataSourcesName, CB_RESETCONTENT, 0, 0);
    char provider[200];
    GetDlgItemTextA(dialog, kDataSourcesProvider, provider, sizeof provider);
    HostRequest* r = t->GetRecord();
    if (SUCCEEDED(t->ListProviderDataSources(provider)) && r->result) {
        auto* list = reinterpret_cast<HostList*>(r->result);
        for (HostListNode* n = list->first; n; n = n->next) {
            auto* item = static_cast<HostDataSourceItem*>(n->item);
            if (item && item->name)
                SendDlgItemMessageA(dialog, kDataSourcesName, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item->name));
        }
    }
    // Preselects the data source the connection already names, provided the new list contains it;
    // otherwise nothing is selected.
    OleConnection* connection = nullptr;
    t->GetConnection(&connection);
    if (connection) {
        char* name = nullptr;
        connection->GetDataSourceName(&name);
        if (name) {
            LRESULT at = SendDlgItemMessageA(dialog, kDataSourcesName, CB_FINDSTRINGEXACT, WPARAM(-1),
                                             reinterpret_cast<LPARAM>(name));
            if (at != CB_ERR) SendDlgItemMessageA(dialog, kDataSourcesName, CB_SETCURSEL, WPARAM(at), 0);
            qsvm_HeapFree(connection->GetHeap(), name);
        }
    }
    SetCursor(old);
}

// OK: the three texts as the user left them become the connect text.
void Accept(HWND dialog, OleTransaction* t) {
    char provider[400], dataSource[400], extended[500];
    // GetDlgItemTextA cuts a text to its buffer, ending zero included: at most 399 characters of
    // provider and data source and 499 of the extended properties.
    GetDlgItemTextA(dialog, kDataSourcesProvider, provider, sizeof provider);
    GetDlgItemTextA(dialog, kDataSourcesName, dataSource, sizeof dataSource);
    GetDlgItemTextA(dialog, kDataSourcesExtended, extended, sizeof extended);
    // Without a data source the dialog stays open and the transaction stays attached, so the user
    // can choose one and press OK again.
    if (!dataSource[0]) {
        char text[200];
        LoadStringA(DriverInstance(), kMsgSelectDataSource, text, sizeof text);
        MessageBoxA(nullptr, text, "OLEDB", MB_ICONEXCLAMATION);
        return;
    }
    HostRequest* r = t->GetRecord();
    char* connectText = OleBuildConnectText(r->hostHeap, provider, dataSource, extended);
    // The texts may carry a password among the extended properties.
    memset(extended, 0, sizeof extended);
    // The block comes from the host heap, so it outlives the dialog. After a failed allocation
    // result is left as it was, and OleRunDataSourceDialog clears it.
    if (connectText) r->result = reinterpret_cast<intptr_t>(connectText);
    // EndDialog only marks the dialog to be closed, so the window still exists when the property
    // is removed on the next line.
    EndDialog(dialog, connectText ? kEndAccepted : kEndNoMemory);
    DetachTransaction(dialog);
}

} // namespace

extern "C" INT_PTR CALLBACK OLEDB_DataSourceProc(HWND dialog, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_INITDIALOG) {
        auto* t = reinterpret_cast<OleTransaction*>(l);
        AttachTransaction(dialog, t);
        if (t) {
            FillProviders(dialog, t);
            SelectProviderOfParameters(dialog, t);
        }
        qsvm_DialogInit(dialog);
        return 1;
    }
    if (message != WM_COMMAND) return 0;
    OleTransaction* t = TransactionOf(dialog);
    switch (LOWORD(w)) {
    case kDataSourcesProvider:
        // Reached both when the user changes the provider and through the message sent by
        // SelectProviderOfParameters during WM_INITDIALOG. That works only because the transaction
        // is attached before the lists are filled.
        if (HIWORD(w) == CBN_SELCHANGE && t) FillDataSources(dialog, t);
        return 1;
    case IDOK:
        if (t) Accept(dialog, t);
        else EndDialog(dialog, kEndCancel);
        return 1;
    case IDCANCEL:
        EndDialog(dialog, kEndCancel);
        DetachTransaction(dialog);
        return 1;
    default: return 0;
    }
}

HRESULT OleRunDataSourceDialog(HostRequest* r, OleTransaction* t) {
    r->returnCode = 0;
    r->result = 0;
    if (!t) return E_FAIL;
    int32_t ended = 0;
    // A nonzero return means that the dialog could not be run; how the user ended it comes back
    // separately in ended.
    if (qsvm_DialogBoxParam(DriverInstance(), kDataSourcesDialog, GetActiveWindow(), OLEDB_DataSourceProc,
                            reinterpret_cast<intptr_t>(t), &ended) != 0) {
        if (t->GetErrorHolder()) t->GetErrorHolder()->ReportSystemError(E_FAIL);
        return E_FAIL;
    }
    // What the lists reported while the dialog was open is over.
    r->returnCode = 0;
    r->messageText[0] = 0;
    if (ended == kEndAccepted) return S_OK;
    // Without OK, result can still hold the list pointer left by the last listing, which must not
    // reach the host as a connect text.
    r->result = 0;
    if (ended == kEndNoMemory) {
        if (t->GetErrorHolder()) t->GetErrorHolder()->ReportSystemError(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

extern "C" HRESULT CreateDataLink(intptr_t, HWND owner) {
    CoInitialize(nullptr);
    IDBPromptInitialize* prompt = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_DataLinks, nullptr, CLSCTX_INPROC_SERVER, IID_IDBPromptInitialize,
                                  reinterpret_cast<void**>(&prompt));
    if (SUCCEEDED(hr)) {
        LPOLESTR file = nullptr;
        hr = prompt->PromptFileName(owner, 0, nullptr, nullptr, &file);
        // The file name is allocated by the component and freed by the caller. After a cancel it
        // is still null, which CoTaskMemFree accepts.
        CoTaskMemFree(file);
        prompt->Release();
        // Folds other success codes into S_OK, so callers see either S_OK or a failure.
        if (SUCCEEDED(hr)) hr = S_OK;
    }
    CoUninitialize();
    return hr;
}
