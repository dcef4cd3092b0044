// The lists the administration dialogs fill from the server: groups, users
// and their groups, databases, logins without a user, and the grantees of
// the security dialogs.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "dblib/dblib.h"
#include "mss_catalog.h"
#include "mss_context.h"
#include "mss_exec.h"
#include "mss_messages.h"
#include "mss_security.h"
#include "qsvm/qsvm.h"

namespace {

constexpr int kFillerDatabaseList = 20;

void AddString(HWND dialog, int list, const char* text) {
    SendDlgItemMessageA(dialog, list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
}

// A new UserEntry of the dialog's list (host heap; its database left empty).
UserEntry* NewUser(DialogState* state, const char* name, const char* group, const char* login) {
    HostHeap* heap = state->request->hostHeap;
    if (!state->userList) state->userList = qsvm_ListCreate(heap, 0);
    auto* entry = static_cast<UserEntry*>(qsvm_HeapAlloc(heap, sizeof(UserEntry), 0));
    if (!state->userList || !entry) {
        qsvm_HeapFree(heap, entry);
        return nullptr;
    }
    memset(entry, 0, sizeof *entry);
    MssCopyName(entry->name, sizeof entry->name, name);
    MssCopyName(entry->groupName, sizeof entry->groupName, group);
    MssCopyName(entry->loginName, sizeof entry->loginName, login);
    qsvm_ListAppend(state->userList, entry);
    return entry;
}

} // namespace

bool MssReadResults(HostRequest* r, const char* batch, const std::function<void(PDBPROCESS dbproc)>& read) {
    // Every result is read to its end, so that the connection is free for
    // the next statement (a switch of database).
    MssCatalogQuery query(r);
    if (query.Run(batch))
        while (query.NextResult()) read(query.Connection());
    if (query.Failed() || TakeWorstMessage(r)) {
        ReportServerMessage(r);
        dbcancel(query.Connection());
        return false;
    }
    return true;
}

bool MssReadNames(HostRequest* r, const char* batch, std::initializer_list<int> columns, bool firstResultOnly,
                  const std::function<void(const char* const* names)>& each) {
    std::vector<std::array<char, kHostAccountNameSize>> buffers(columns.size());
    std::vector<const char*> names;
    for (auto& b : buffers) names.push_back(b.data());
    bool taken = false;
    return MssReadResults(r, batch, [&](PDBPROCESS dbproc) {
        if (taken && firstResultOnly) return;
        taken = true;
        size_t i = 0;
        bool bound = true;
        for (int column : columns) {
            buffers[i].fill(0);
            bound = bound && dbbind(dbproc, column, NTBSTRINGBIND, kHostAccountNameSize,
                                    reinterpret_cast<BYTE*>(buffers[i++].data())) != FAIL;
        }
        for (STATUS s = bound ? dbnextrow(dbproc) : NO_MORE_ROWS; s != NO_MORE_ROWS && s != FAIL; s = dbnextrow(dbproc))
            each(names.data());
    });
}

void MssClearListBox(HWND dialog, int list) {
    HWND box = GetDlgItem(dialog, list);
    int count = int(LOWORD(SendMessageA(box, LB_GETCOUNT, 0, 0)));
    for (int i = 0; i < count; ++i) SendMessageA(box, LB_DELETESTRING, 0, 0);
    SendMessageA(box, WM_SETREDRAW, FALSE, 0);
}

void MssRedrawListBox(HWND dialog, int list) {
    HWND box = GetDlgItem(dialog, list);
    SendMessageA(box, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(box, nullptr, TRUE);
    UpdateWindow(box);
}

int MssFillGroupNames(HWND dialog, int list, DialogState* state) {
    HostRequest* r = state->request;
    MssClearListBox(dialog, list);
    r->returnCode = 0;
    std::vector<std::string> groups;
    {
        WaitCursor wait;
        MssReadNames(r, "sp_helpgroup", {1}, false, [&](const char* const* names) { groups.emplace_back(names[0]); });
    }
    for (const std::string& group : groups) AddString(dialog, list, group.c_str());
    MssRedrawListBox(dialog, list);
    return int(groups.size());
}

int MssFillUserNames(HWND dialog, int list, DialogState* state) {
    HostRequest* r = state->request;
    bool newLayout = MssNewHelpUserLayout(r);
    r->returnCode = 0;
    MssClearListBox(dialog, list);
    DialogStateFreeUsers(state);
    {
        WaitCursor wait;
        MssReadNames(r, "sp_helpuser", {1, newLayout ? 2 : 3, newLayout ? 3 : 4}, true,
                     [&](const char* const* names) { NewUser(state, names[0], names[1], names[2]); });
    }
    int count = 0;
    for (HostListNode* n = state->userList ? state->userList->first : nullptr; n; n = n->next, ++count)
        AddString(dialog, list, static_cast<UserEntry*>(n->item)->name);
    MssRedrawListBox(dialog, list);
    return count;
}

void MssFillDatabaseNames(HWND dialog, int list, DialogState* state) {
    HostRequest* r = state->request;
    r->returnCode = 0;
    auto* block = reinterpret_cast<char*>(MssRunRequest(r, kFillerDatabaseList, 0, 0, nullptr, nullptr));
    if (r->returnCode != 0) {
        MssShowAdminError(dialog, r);
        return;
    }
    for (const char* name = block; name && *name; name += strlen(name) + 1) AddString(dialog, list, name);
    if (block) qsvm_RecordBlockFree(r, block);
}

void MssFillGroupMembers(HWND dialog, int list, DialogState* state) {
    MssClearListBox(dialog, list);
    for (HostListNode* n = state->userList ? state->userList->first : nullptr; n; n = n->next) {
        auto* user = static_cast<UserEntry*>(n->item);
        if (MssSameName(user->groupName, state->groupName)) AddString(dialog, list, user->name);
    }
    MssRedrawListBox(dialog, list);
}

void MssFillLoginsWithoutUser(HWND dialog, int list, DialogState* state) {
    HostRequest* r = state->request;
    MssClearListBox(dialog, list);
    r->returnCode = 0;
    {
        WaitCursor wait;
        MssReadNames(r,
                     "select m.name from master.dbo.syslogins m where m.suid not in  (select sysusers.suid from "
                     "sysusers) ",
                     {1}, false, [&](const char* const* names) { AddString(dialog, list, names[0]); });
    }
    MssRedrawListBox(dialog, list);
}

HostList* MssLoadGroupNames(DialogState* state) {
    HostRequest* r = state->request;
    r->returnCode = 0;
    HostList* groups = nullptr;
    MssReadNames(r, "sp_helpgroup", {1}, false, [&](const char* const* names) {
        if (!groups) groups = qsvm_ListCreate(r->hostHeap, 0);
        if (char* copy = groups ? qsvm_HeapStrDup(r->hostHeap, names[0], 0) : nullptr) qsvm_ListAppend(groups, copy);
    });
    if (r->returnCode != 0) MssShowAdminError(state->window, r);
    return groups;
}

void MssLoadGrantees(DialogState* state) {
    HostRequest* r = state->request;
    bool newLayout = MssNewHelpUserLayout(r);
    r->returnCode = 0;
    DialogStateFreeUsers(state);
    // The users other than dbo and the connected user.
    MssReadNames(r, "sp_helpuser", {1, newLayout ? 2 : 3}, true, [&](const char* const* names) {
        if (MssSameName(names[0], "dbo") || (r->userName && MssSameName(names[0], r->userName))) return;
        NewUser(state, names[0], names[1], "");
    });
    if (r->returnCode != 0) MssShowAdminError(state->window, r);
}

UserEntry* MssFindUser(DialogState* state, const char* name) {
    if (!state || !name) return nullptr;
    for (HostListNode* n = state->userList ? state->userList->first : nullptr; n; n = n->next) {
        auto* user = static_cast<UserEntry*>(n->item);
        if (MssSameName(user->name, name)) return user;
    }
    return nullptr;
}

void MssFillGranteeList(HWND dialog, int list, DialogState* state) {
    HostRequest* r = state->request;
    HostList* groups = MssLoadGroupNames(state);
    if (r->returnCode == 0) MssLoadGrantees(state);
    if (r->returnCode == 0) {
        for (HostListNode* g = groups ? groups->first : nullptr; g; g = g->next) {
            auto* group = static_cast<const char*>(g->item);
            AddString(dialog, list, group);
            for (HostListNode* n = state->userList ? state->userList->first : nullptr; n; n = n->next) {
                auto* user = static_cast<UserEntry*>(n->item);
                if (MssSameName(user->groupName, group)) AddString(dialog, list, ("  " + std::string(user->name)).c_str());
            }
        }
    }
    if (groups) {
        for (HostListNode* g = groups->first; g; g = g->next) qsvm_HeapFree(r->hostHeap, g->item);
        qsvm_ListDestroy(groups);
    }
}

void MssEnable(HWND dialog, int id, bool on) { EnableWindow(GetDlgItem(dialog, id), on ? TRUE : FALSE); }

void MssAddAndChoose(HWND dialog, int list, const char* text) {
    LRESULT at = SendDlgItemMessageA(dialog, list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    SendDlgItemMessageA(dialog, list, LB_SETCURSEL, WPARAM(at), 0);
}

namespace {

// The text of a list's line; false when there is no such line.
bool LineText(HWND box, LRESULT at, std::string& text) {
    LRESULT length = at < 0 ? LB_ERR : SendMessageA(box, LB_GETTEXTLEN, WPARAM(at), 0);
    if (length < 0) return false;
    text.assign(size_t(length) + 1, '\0');
    SendMessageA(box, LB_GETTEXT, WPARAM(at), reinterpret_cast<LPARAM>(text.data()));
    text.resize(strlen(text.c_str()));
    return true;
}

} // namespace

std::string MssChosenText(HWND dialog, int list) {
    HWND box = GetDlgItem(dialog, list);
    std::string text;
    LineText(box, SendMessageA(box, LB_GETCURSEL, 0, 0), text);
    return text;
}

std::vector<std::string> MssSelectedLines(HWND dialog, int list) {
    HWND box = GetDlgItem(dialog, list);
    LRESULT n = SendMessageA(box, LB_GETSELCOUNT, 0, 0);
    std::vector<std::string> out;
    if (n <= 0) return out;
    std::vector<int> at(static_cast<size_t>(n));
    n = SendMessageA(box, LB_GETSELITEMS, WPARAM(n), reinterpret_cast<LPARAM>(at.data()));
    std::string text;
    for (LRESULT i = 0; i < n; ++i)
        if (LineText(box, at[size_t(i)], text)) out.push_back(text);
    return out;
}

std::string MssGranteeText(const std::string& line) { return line.rfind("  ", 0) == 0 ? line.substr(2) : line; }

UserEntry* MssGranteeUser(DialogState* state, const std::string& line) {
    return line.rfind(" ", 0) == 0 ? MssFindUser(state, line.c_str() + 2) : nullptr;
}

std::string MssGranteeName(const std::string& line) { return MssBracketed(MssGranteeText(line).c_str()); }

UINT MssClickPrivilegeBox(HWND dialog, int box, int32_t granteeCount) {
    UINT now = IsDlgButtonChecked(dialog, box);
    UINT next = now == BST_CHECKED         ? BST_UNCHECKED
                : now == BST_INDETERMINATE ? BST_CHECKED
                : granteeCount > 1         ? BST_INDETERMINATE
                                           : BST_CHECKED;
    CheckDlgButton(dialog, box, next);
    return next;
}

void MssIndeterminateBoxes(HWND dialog, int first) {
    for (int id = first; id < first + 4; ++id) CheckDlgButton(dialog, id, BST_INDETERMINATE);
}

void MssShowPrivileges(HWND dialog, HostRequest* r, int first, const char (&flags)[4]) {
    if (r->returnCode != 0) {
        MssShowAdminError(dialog, r);
        return;
    }
    for (int i = 0; i < 4; ++i) CheckDlgButton(dialog, first + i, flags[i] == 'G' ? BST_CHECKED : BST_UNCHECKED);
}
