// The login administration dialogs: "Maintain Logins" lists the server's
// logins and deletes one, "Create Login" adds one with an optional password
// and "Change Password" sets a login's password.
#include <cstring>
#include <string>
#include <string.h>

#include "dblib/dblib.h"
#include "mss_context.h"
#include "mss_exec.h"
#include "mss_messages.h"
#include "mss_module.h"
#include "mss_resources.h"
#include "mss_security.h"
#include "qsvm/qsvm.h"

namespace {

constexpr int kLoginList = 315;
constexpr int kDeleteButton = 316;
constexpr int kNewButton = 317;
constexpr int kPasswordButton = 310;
constexpr int kLoginField = 312;
constexpr int kPasswordField = 313;
constexpr int kAgainField = 314;
constexpr WPARAM kTypedLimit = 17;
constexpr int kPasswordRoom = 31;   // 30 characters and the terminator


// The two passwords typed, when they are the same; otherwise the user is
// told, both fields are emptied and the first gets the focus. The buffers
// are the caller's, wiped by it.
bool PasswordsMatch(HWND dialog, char (&first)[kPasswordRoom], char (&again)[kPasswordRoom]) {
    GetDlgItemTextA(dialog, kPasswordField, first, kPasswordRoom);
    GetDlgItemTextA(dialog, kAgainField, again, kPasswordRoom);
    if (strcmp(first, again) == 0) return true;
    char text[100];
    MssLoadString(kMssPasswordsDiffer, text, sizeof text);
    MessageBoxA(dialog, text, "Database Administration", MB_ICONHAND);
    SetDlgItemTextA(dialog, kPasswordField, "");
    SetDlgItemTextA(dialog, kAgainField, "");
    SetFocus(GetDlgItem(dialog, kPasswordField));
    return false;
}

void Wipe(char (&first)[kPasswordRoom], char (&again)[kPasswordRoom]) {
    explicit_bzero(first, sizeof first);
    explicit_bzero(again, sizeof again);
}

// The login entry of the list with exactly that name.
char* FindLogin(DialogState* state, const char* name) {
    for (HostListNode* n = state->loginList ? state->loginList->first : nullptr; n; n = n->next)
        if (MssSameName(static_cast<char*>(n->item), name)) return static_cast<char*>(n->item);
    return nullptr;
}

void FillLogins(HWND dialog, DialogState* state) {
    HostRequest* r = state->request;
    // The logins are read in master.
    MssReadIn(r, "master", [&] {
        WaitCursor wait;
        MssReadNames(r, "select name from master.dbo.syslogins", {1}, false, [&](const char* const* names) {
            if (!state->loginList) state->loginList = qsvm_ListCreate(r->hostHeap, 0);
            auto* entry = static_cast<char*>(qsvm_HeapAlloc(r->hostHeap, kHostAccountNameSize, 0));
            if (!state->loginList || !entry) return;
            MssCopyName(entry, kHostAccountNameSize, names[0]);
            SendDlgItemMessageA(dialog, kLoginList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
            qsvm_ListAppend(state->loginList, entry);
        });
    });
    if (r->returnCode != 0) MssShowAdminError(dialog, r);
}

void DeleteLogin(HWND dialog, DialogState* state) {
    HostRequest* r = state->request;
    if (!state->selectedLogin) return;
    if (!MssRunShown(dialog, r, MssProcedureCall(r, "sp_droplogin", {state->selectedLogin}))) return;
    for (void* item = qsvm_ListFirst(state->loginList); item; item = qsvm_ListNext(state->loginList)) {
        if (item != state->selectedLogin) continue;
        qsvm_ListRemoveCurrent(state->loginList);
        qsvm_HeapFree(r->hostHeap, item);
        break;
    }
    state->selectedLogin = nullptr;
    HWND list = GetDlgItem(dialog, kLoginList);
    SendMessageA(list, LB_DELETESTRING, WPARAM(SendMessageA(list, LB_GETCURSEL, 0, 0)), 0);
    MssEnable(dialog, kDeleteButton, false);
    MssEnable(dialog, kPasswordButton, false);
}

} // namespace

QSMSS_EXPORT INT_PTR CALLBACK MSS_LoginBoxProc(HWND dialog, UINT message, WPARAM w, LPARAM) {
    if (message == WM_INITDIALOG) {
        DialogState* state = DialogStateCreate(currentDialogRequest, dialog);
        MssEnable(dialog, kDeleteButton, false);
        MssEnable(dialog, kPasswordButton, false);
        if (state) FillLogins(dialog, state);
        qsvm_DialogInit(dialog);
        return TRUE;
    }
    DialogState* state = MssCommandState(dialog, message);
    if (!state) return FALSE;
    switch (LOWORD(w)) {
    case kLoginList: {
        if (HIWORD(w) != LBN_SELCHANGE) return TRUE;
        std::string name = MssChosenText(dialog, kLoginList);
        if (name.empty()) return TRUE;
        state->selectedLogin = FindLogin(state, name.c_str());
        // sa and probe stay.
        MssEnable(dialog, kDeleteButton, !MssSameName(name.c_str(), "sa") && !MssSameName(name.c_str(), "probe"));
        MssEnable(dialog, kPasswordButton, true);
        return TRUE;
    }
    case kDeleteButton:
        DeleteLogin(dialog, state);
        return TRUE;
    case kNewButton:
        if (MssRunDialog(kMssCreateLoginDialog, dialog, MSS_NewLoginBoxProc) == 1 && state->selectedLogin) {
            MssAddAndChoose(dialog, kLoginList, state->selectedLogin);
            MssEnable(dialog, kDeleteButton, true);
            MssEnable(dialog, kPasswordButton, true);
        }
        return TRUE;
    case kPasswordButton:
        MssRunDialog(kMssChangePasswordDialog, dialog, MSS_ChangePasswordBoxProc);
        return TRUE;
    case IDCANCEL:
        EndDialog(dialog, 0);
        return TRUE;
    default: return FALSE;
    }
}

QSMSS_EXPORT INT_PTR CALLBACK MSS_NewLoginBoxProc(HWND dialog, UINT message, WPARAM w, LPARAM) {
    if (message == WM_INITDIALOG) {
        SendDlgItemMessageA(dialog, kLoginField, EM_LIMITTEXT, kTypedLimit, 0);
        SendDlgItemMessageA(dialog, kPasswordField, EM_LIMITTEXT, kTypedLimit, 0);
        MssEnable(dialog, IDOK, false);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    switch (LOWORD(w)) {
    case kLoginField:
        if (HIWORD(w) == EN_CHANGE) MssEnable(dialog, IDOK, GetWindowTextLengthA(GetDlgItem(dialog, kLoginField)) > 0);
        return TRUE;
    case IDOK: {
        DialogState* state = DialogStateFind(GetParent(dialog));
        if (!state) return TRUE;
        HostRequest* r = state->request;
        char password[kPasswordRoom], again[kPasswordRoom];
        if (!PasswordsMatch(dialog, password, again)) {
            Wipe(password, again);
            return TRUE;
        }
        auto* entry = static_cast<char*>(qsvm_HeapAlloc(r->hostHeap, kHostAccountNameSize, 0));
        if (!entry) {
            Wipe(password, again);
            return TRUE;
        }
        GetDlgItemTextA(dialog, kLoginField, entry, int(kHostAccountNameSize));
        // Without a password the login is made with its name alone.
        std::string text = password[0] ? MssProcedureCall(r, "sp_addlogin", {entry, password})
                                       : MssProcedureCall(r, "sp_addlogin", {entry});
        Wipe(password, again);
        if (!MssRunShown(dialog, r, text, true)) {
            qsvm_HeapFree(r->hostHeap, entry);
            return TRUE;
        }
        if (!state->loginList) state->loginList = qsvm_ListCreate(r->hostHeap, 0);
        qsvm_ListAppend(state->loginList, entry);
        state->selectedLogin = entry;
        EndDialog(dialog, 1);
        return TRUE;
    }
    case IDCANCEL:
        EndDialog(dialog, 0);
        return TRUE;
    default: return FALSE;
    }
}

QSMSS_EXPORT INT_PTR CALLBACK MSS_ChangePasswordBoxProc(HWND dialog, UINT message, WPARAM w, LPARAM) {
    DialogState* state = DialogStateFind(GetParent(dialog));
    if (message == WM_INITDIALOG) {
        if (state && state->selectedLogin) SetDlgItemTextA(dialog, kLoginField, state->selectedLogin);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    switch (LOWORD(w)) {
    case IDOK: {
        if (!state || !state->selectedLogin) return TRUE;
        HostRequest* r = state->request;
        char password[kPasswordRoom], again[kPasswordRoom];
        if (!PasswordsMatch(dialog, password, again)) {
            Wipe(password, again);
            return TRUE;
        }
        // No old password: the connected administrator sets it; an empty
        // password is none.
        std::string text =
            MssProcedureCall(r, "sp_password", {nullptr, password[0] ? password : nullptr, state->selectedLogin});
        Wipe(password, again);
        if (MssRunShown(dialog, r, text, true)) EndDialog(dialog, 1);
        return TRUE;
    }
    case IDCANCEL:
        EndDialog(dialog, 0);
        return TRUE;
    default: return FALSE;
    }
}
