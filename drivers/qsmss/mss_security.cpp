// The state of the administration dialogs, the user, group and login
// lists and drops of requests 300 to 310, the menu of request 72, and the
// conventions every administration statement follows.
#include "mss_security.h"

#include <cstdio>
#include <functional>
#include <cstring>
#include <string.h>

#include "dbcs.h"
#include "dblib/dblib.h"
#include "mss_context.h"
#include "mss_dispatch.h"
#include "mss_exec.h"
#include "mss_messages.h"
#include "mss_module.h"
#include "mss_resources.h"
#include "qsvm/qsvm.h"
#include "w32/mbstring.h"

// Keeps one DialogState for each open administration dialog, and lists and drops SQL Server users,
// groups and logins. Request handlers take their inputs from the record's requestArgs and leave a
// list in result, or an outcome in returnCode and messageText. Lists go out as AdminListItem
// wrappers and must come back through the matching free request. A drop asks the user first, then
// builds its batch with MssProcedureCall and runs it with MssRunStatement. Users and groups belong
// to a database, so their calls move the connection there and back again, while logins need no
// move.
HostList* dialogStates = nullptr;
HostRequest* currentDialogRequest = nullptr;

namespace {

constexpr const char kAdminCaption[] = "Database Administration";

// T must be a plain structure, since it is cleared by memset and no constructor runs. Blocks from
// here are released with qsvm_Delete, not with qsvm_HeapFree as the dialog records are.
template <class T>
T* NewZeroed() {
    void* block = qsvm_New(sizeof(T));
    if (block) memset(block, 0, sizeof(T));
    return static_cast<T*>(block);
}

// Appends an item over the entry to the list; false (the entry freed) when
// there is no memory.
bool AppendItem(HostList* list, void* entry) {
    auto* item = NewZeroed<AdminListItem>();
    if (!item) {
        qsvm_Delete(entry);
        return false;
    }
    item->size = sizeof(AdminListItem);
    item->entry = entry;
    // Both pointers name the same block, so FreeItems releases it through entry alone; releasing
    // entryAgain as well would free it twice.
    item->entryAgain = entry;
    qsvm_ListAppend(list, item);
    return true;
}

// Frees the entry, then its wrapper, and the list last. The nodes belong to the list and stay
// valid until qsvm_ListDestroy, which is why n->next can still be read after the item is gone.
void FreeItems(HostList* list) {
    if (!list) return;
    for (HostListNode* n = list->first; n; n = n->next) {
        auto* item = static_cast<AdminListItem*>(n->item);
        if (!item) continue;
        qsvm_Delete(item->entry);
        qsvm_Delete(item);
    }
    qsvm_ListDestroy(list);
}

// An empty list is no list.
HostList* NullWhenEmpty(HostList* list) {
    if (list && qsvm_ListCount(list) == 0) {
        qsvm_ListDestroy(list);
        return nullptr;
    }
    return list;
}

// Asks the drop's confirmation with the template of the string and the
// name; true for yes.
bool Confirmed(UINT stringId, const char* name) {
    char format[200];
    MssLoadString(stringId, format, sizeof format);
    // The two lengths and the terminator are enough when the name takes the place of one
    // placeholder in the template; snprintf cuts the text at size in any case.
    size_t size = strlen(format) + strlen(name) + 1;
    auto* text = static_cast<char*>(qsvm_New(size));
    // Without memory for the question the answer counts as no, so nothing is dropped unasked. The
    // second button, No, is also the default in the box.
    if (!text) return false;
    snprintf(text, size, format, name);
    int answer = MessageBoxA(nullptr, text, name, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    qsvm_Delete(text);
    return answer == IDYES;
}

// A drop that failed is shown with the object's name as caption.
void ShowDropFailure(HostRequest* r, const char* name) { MessageBoxA(nullptr, r->messageText, name, MB_ICONHAND); }

const char* DatabaseOf(HostRequest* r) { return r->databaseName ? r->databaseName : ""; }

} // namespace

// --- Dialog state -----------------------------------------------------------------

DialogState* DialogStateCreate(HostRequest* r, HWND window) {
    if (!r) return nullptr;
    auto* state = static_cast<DialogState*>(qsvm_HeapAlloc(r->hostHeap, sizeof(DialogState), 0));
    if (!state) return nullptr;
    memset(state, 0, sizeof *state);
    state->request = r;
    state->window = window;
    if (!dialogStates) dialogStates = qsvm_ListCreate(r->hostHeap, 0);
    if (!dialogStates) {
        qsvm_HeapFree(r->hostHeap, state);
        return nullptr;
    }
    qsvm_ListAppend(dialogStates, state);
    return state;
}

// Walks with the list's own cursor and stops on the match, which leaves that item current.
// DialogStateDestroy depends on this to remove the right one.
DialogState* DialogStateFind(HWND window) {
    if (!dialogStates) return nullptr;
    for (void* item = qsvm_ListFirst(dialogStates); item; item = qsvm_ListNext(dialogStates)) {
        auto* state = static_cast<DialogState*>(item);
        if (state->window == window) return state;
    }
    return nullptr;
}

// The items here are entries taken directly from the host heap, without the AdminListItem wrapper
// of MssListUsers, so MssFreeUserList does not fit this list. May be called again at any time,
// since the pointer is cleared afterwards.
void DialogStateFreeUsers(DialogState* state) {
    if (!state || !state->userList) return;
    HostHeap* heap = state->request->hostHeap;
    for (HostListNode* n = state->userList->first; n; n = n->next) qsvm_HeapFree(heap, n->item);
    qsvm_ListDestroy(state->userList);
    state->userList = nullptr;
    // The selection goes with the list, or it could still point at an entry just freed.
    state->selectedUser = nullptr;
}

void DialogStateFreeColumnFlags(DialogState* state) {
    if (!state || !state->columnFlags) return;
    HostHeap* heap = state->request->hostHeap;
    for (HostListNode* n = state->columnFlags->first; n; n = n->next) qsvm_HeapFree(heap, n->item);
    qsvm_ListDestroy(state->columnFlags);
    state->columnFlags = nullptr;
}

// Releases the record and everything it owns when its window goes. The heap is reached through
// state->request, so the request must outlive the dialog. A window without a record is ignored.
void DialogStateDestroy(HWND window) {
    DialogState* state = DialogStateFind(window);
    if (!state) return;
    // Removes the item DialogStateFind has just stopped on; no other walk of dialogStates may come
    // between the two calls.
    qsvm_ListRemoveCurrent(dialogStates);
    HostHeap* heap = state->request->hostHeap;
    if (state->tableList) qsvm_TableListFree(heap, state->tableList);
    if (state->loginList) {
        for (HostListNode* n = state->loginList->first; n; n = n->next) qsvm_HeapFree(heap, n->item);
        qsvm_ListDestroy(state->loginList);
    }
    DialogStateFreeUsers(state);
    DialogStateFreeColumnFlags(state);
    qsvm_HeapFree(heap, state);
    if (qsvm_ListCount(dialogStates) == 0) {
        qsvm_ListDestroy(dialogStates);
        // Null tells DialogStateCreate to make a new list for the next dialog.
        dialogStates = nullptr;
    }
}

// --- Conventions ----------------------------------------------------------------------

void MssShowAdminError(HWND dialog, HostRequest* r) { MessageBoxA(dialog, r->messageText, kAdminCaption, MB_ICONHAND); }

namespace {

// The length of a text as a literal: in quotes with each quote doubled, or
// the keyword NULL.
size_t LiteralLength(const char* text) {
    if (!text) return 4;
    size_t n = 2;
    for (const char* p = text; *p; ++p) n += *p == '\'' ? 2 : 1;
    return n;
}

// Appends a text as a literal. The quoted copy is wiped before it is freed
// (the text may be a password); out has the room, so it grows into no new
// block and leaves no copy behind in an old one.
void AppendLiteral(HostRequest* r, std::string& out, const char* text) {
    // The keyword stands without quotes, so a null argument stays distinct from the text "NULL",
    // which is sent as 'NULL'.
    if (!text) {
        out += "NULL";
        return;
    }
    out += '\'';
    char* copy = nullptr;
    if (qsvm_SqlQuote(r, text, &copy) == 0 && copy) {
        out += copy;
        explicit_bzero(copy, strlen(copy));
        qsvm_HeapFree(r->hostHeap, copy);
    }
    out += '\'';
}

} // namespace

std::string MssLiteral(HostRequest* r, const char* text) {
    std::string out;
    // Reserving first keeps the promise AppendLiteral relies on: the text grows in one block and
    // leaves no partial copy elsewhere.
    out.reserve(LiteralLength(text));
    AppendLiteral(r, out, text);
    return out;
}

std::string MssProcedureCall(HostRequest* r, const char* procedure, std::initializer_list<const char*> arguments) {
    // Made in one block of its whole length: the caller wipes that block
    // once the statement is sent, and there is no other.
    size_t length = strlen(procedure);
    // Two characters for each separator, although the first is a single blank. For sp_changegroup
    // with public and bob: 14 + (2 + 8) + (2 + 5) = 31, one more than the 30 characters written.
    for (const char* argument : arguments) length += 2 + LiteralLength(argument);
    std::string text;
    text.reserve(length);
    text += procedure;
    const char* separator = " ";
    for (const char* argument : arguments) {
        text += separator;
        AppendLiteral(r, text, argument);
        separator = ", ";
    }
    return text;
}

// Success is read from returnCode, so an earlier request's code and message are cleared first.
// With secret set, text comes back empty whether or not the statement succeeded, and cannot be
// sent again.
bool MssRunStatement(HostRequest* r, std::string& text, bool secret) {
    r->returnCode = 0;
    r->messageText[0] = 0;
    ExecCommandText(r, text.c_str());
    if (secret) {
        dbfreebuf(ConnectionOf(r));
        explicit_bzero(text.data(), text.size());
        text.clear();
    }
    return r->returnCode == 0;
}

bool MssRunShown(HWND dialog, HostRequest* r, std::string& text, bool secret) {
    bool ok;
    {
        WaitCursor wait;
        ok = MssRunStatement(r, text, secret);
    }
    if (!ok) MssShowAdminError(dialog, r);
    return ok;
}

int32_t MssRunDialog(int32_t id, HWND owner, DLGPROC procedure, intptr_t argument) {
    int32_t ended = 0;
    qsvm_DialogBoxParam(DriverInstance(), id, owner, procedure, argument, &ended);
    return ended;
}

DialogState* MssCommandState(HWND dialog, UINT message) {
    if (message == WM_DESTROY) DialogStateDestroy(dialog);
    return message == WM_COMMAND ? DialogStateFind(dialog) : nullptr;
}

// Always ends the field with a zero; a null text gives an empty one. With a field of 4 bytes, 3
// are usable, so of two double-byte characters only the first is copied: n is 2 and field[2] the
// terminator.
void MssCopyName(char* field, size_t size, const char* text) {
    if (!field || size == 0) return;
    size_t length = text ? strlen(text) : 0;
    size_t n = DbcsFittingLength(text ? text : "", length, size - 1);
    if (n) memcpy(field, text, n);
    field[n] = 0;
}

bool MssSameName(const char* a, const char* b) {
    // Two nulls are the same name; a null and a text are not, even when the text is empty.
    if (!a || !b) return a == b;
    if (IsMultiByteCodePage())
        return _mbscmp(reinterpret_cast<const unsigned char*>(a), reinterpret_cast<const unsigned char*>(b)) == 0;
    return strcmp(a, b) == 0;
}

bool MssSameNameNoCase(const char* a, const char* b) { return a && b ? DbcsEqualNoCase(a, b) : a == b; }

bool MssNewHelpUserLayout(HostRequest* r) {
    DBPROCINFO info{};
    info.SizeOfStruct = sizeof info;
    // A server whose version cannot be read is taken for a newer one. Otherwise 6.50 and 7.0
    // answer true, 6.0 false.
    if (dbprocinfo(ConnectionOf(r), &info) == FAIL) return true;
    return info.ServerMajor > 6 || (info.ServerMajor == 6 && info.ServerMinor >= 50);
}

// Borrows the host's record for a nested request. Only the first two arguments are replaced, so
// the request sees the host's values in the others. The result field is not put back and keeps the
// nested request's answer.
intptr_t MssRunRequest(HostRequest* r, int32_t code, intptr_t argument0, intptr_t argument1, const char* statementText,
                       const char* ownerName) {
    // What the host put in the record comes back after the request.
    int32_t savedCode = r->requestCode;
    intptr_t savedArgs[7];
    memcpy(savedArgs, r->requestArgs, sizeof savedArgs);
    char* savedText = r->statementText;
    char* savedOwner = r->ownerName;
    // The texts are copied to the host heap because the record's fields are freed there after the
    // request; the caller's own strings are left alone.
    r->statementText = statementText ? qsvm_HeapStrDup(r->hostHeap, statementText, 0) : nullptr;
    r->ownerName = ownerName ? qsvm_HeapStrDup(r->hostHeap, ownerName, 0) : nullptr;
    r->requestArgs[0] = argument0;
    r->requestArgs[1] = argument1;
    r->requestCode = code;
    MssDispatchRequest(r);
    intptr_t answer = r->result;
    // The request's own texts go; whatever it left there is freed.
    qsvm_HeapFree(r->hostHeap, r->statementText);
    qsvm_HeapFree(r->hostHeap, r->ownerName);
    r->statementText = savedText;
    r->ownerName = savedOwner;
    memcpy(r->requestArgs, savedArgs, sizeof savedArgs);
    r->requestCode = savedCode;
    return answer;
}

// --- The lists of requests 300, 304 and 308 ----------------------------------------

int MssUseDatabase(HostRequest* r, const char* database) {
    if (!ContextOf(r) || !database || !*database) return 1;
    EndDescribeOnly(r);
    return dbuse(ConnectionOf(r), database) == FAIL ? 0 : 1;
}

// When the database cannot be reached, read is not called at all. The way back is tried in both
// cases.
void MssReadIn(HostRequest* r, const char* database, const std::function<void()>& read) {
    if (MssUseDatabase(r, database)) {
        r->returnCode = 0;
        read();
    } else {
        ReportServerMessage(r);
    }
    MssUseDatabase(r, DatabaseOf(r));
}

HostList* MssListUsers(HostRequest* r, const char* database) {
    HostList* list = qsvm_ListCreate(r->hostHeap, 0);
    if (!list || !ContextOf(r)) return NullWhenEmpty(list);
    bool newLayout = MssNewHelpUserLayout(r);
    MssReadIn(r, database, [&] {
        // The names arrive in the order of the column list: user, group, login. A 6.50 server is
        // read at columns 1, 2 and 3, a 6.0 server at 1, 3 and 4. Only the first result with rows
        // holds the users wanted.
        MssReadNames(r, "sp_helpuser", {1, newLayout ? 2 : 3, newLayout ? 3 : 4}, true, [&](const char* const* names) {
            auto* entry = NewZeroed<UserEntry>();
            if (!entry) return;
            MssCopyName(entry->name, sizeof entry->name, names[0]);
            MssCopyName(entry->groupName, sizeof entry->groupName, names[1]);
            MssCopyName(entry->loginName, sizeof entry->loginName, names[2]);
            MssCopyName(entry->databaseName, sizeof entry->databaseName, database);
            AppendItem(list, entry);
        });
    });
    return NullWhenEmpty(list);
}

HostList* MssListGroups(HostRequest* r, const char* database) {
    HostList* list = qsvm_ListCreate(r->hostHeap, 0);
    if (!list || !ContextOf(r)) return NullWhenEmpty(list);
    MssReadIn(r, database, [&] {
        MssReadNames(r, "sp_helpgroup", {1}, false, [&](const char* const* names) {
            auto* entry = NewZeroed<GroupEntry>();
            if (!entry) return;
            MssCopyName(entry->name, sizeof entry->name, names[0]);
            // The entry remembers its database because DropInDatabase reads it from there to know
            // where the drop must run.
            MssCopyName(entry->databaseName, sizeof entry->databaseName, database);
            AppendItem(list, entry);
        });
    });
    return NullWhenEmpty(list);
}

// The table is named with its database, so the connection need not move. MssReadIn is therefore
// not used, and returnCode has to be cleared here.
HostList* MssListLogins(HostRequest* r) {
    HostList* list = qsvm_ListCreate(r->hostHeap, 0);
    if (!list || !ContextOf(r)) return NullWhenEmpty(list);
    r->returnCode = 0;
    MssReadNames(r, "select name from master.dbo.syslogins", {1}, false, [&](const char* const* names) {
        if (!names[0][0]) return;
        // A login's entry is the bare text in a block of its own length, not a structure with
        // fixed fields as for users and groups.
        auto* copy = static_cast<char*>(qsvm_New(strlen(names[0]) + 1));
        if (!copy) return;
        strcpy(copy, names[0]);
        AppendItem(list, copy);
    });
    return NullWhenEmpty(list);
}

// One release serves all three lists, because each entry is a single qsvm_New block that owns no
// other memory.
void MssFreeUserList(HostList* list) { FreeItems(list); }
void MssFreeGroupList(HostList* list) { FreeItems(list); }
void MssFreeLoginList(HostList* list) { FreeItems(list); }

// --- Requests ----------------------------------------------------------------------------

void MssAddSecurityMenu(HostRequest* r) {
    auto menu = reinterpret_cast<HMENU>(r->requestArgs[0]);
    if (!menu) return;
    char text[201];
    for (UINT id : {kMssMenuLogins, kMssMenuGroups, kMssMenuUsers, kMssMenuTableSecurity, kMssMenuCommands}) {
        MssLoadString(id, text, sizeof text);
        // Each entry is put in at the top, so they end up in reverse: commands first, then table
        // security, users, groups, and logins directly above what the menu held before.
        InsertMenuA(menu, 0, MF_BYPOSITION, id, text);
    }
    // Only dbo maintains logins, groups, users and commands.
    if (r->userName && DbcsEqualNoCase(r->userName, "dbo")) return;
    // Table security is not in this list and stays enabled for everyone. A record without a user
    // name is treated like a user other than dbo.
    for (UINT id : {kMssMenuLogins, kMssMenuGroups, kMssMenuUsers, kMssMenuCommands})
        EnableMenuItem(menu, id, MF_BYCOMMAND | MF_GRAYED);
}

// The database name comes in requestArgs[1]. The list in result belongs to the receiver, who hands
// it back in the same argument of request 302.
void MssListUsersRequest(HostRequest* r) {
    r->result = reinterpret_cast<intptr_t>(MssListUsers(r, reinterpret_cast<const char*>(r->requestArgs[1])));
}
void MssListGroupsRequest(HostRequest* r) {
    r->result = reinterpret_cast<intptr_t>(MssListGroups(r, reinterpret_cast<const char*>(r->requestArgs[1])));
}
void MssListLoginsRequest(HostRequest* r) { r->result = reinterpret_cast<intptr_t>(MssListLogins(r)); }
void MssFreeUserListRequest(HostRequest* r) { MssFreeUserList(reinterpret_cast<HostList*>(r->requestArgs[1])); }
void MssFreeGroupListRequest(HostRequest* r) { MssFreeGroupList(reinterpret_cast<HostList*>(r->requestArgs[1])); }
void MssFreeLoginListRequest(HostRequest* r) { MssFreeLoginList(reinterpret_cast<HostList*>(r->requestArgs[1])); }

namespace {

// A drop of request 301 or 305 once the user confirmed it: the connection
// goes to the entry's database for it and comes back, and the record keeps
// the drop's outcome. Without a name, an entry or a connection, or when
// the user says no, returnCode is -1.
template <class Entry, class Drop>
void DropInDatabase(HostRequest* r, UINT confirmation, Drop drop) {
    auto* name = reinterpret_cast<const char*>(r->requestArgs[1]);
    auto* entry = reinterpret_cast<const Entry*>(r->requestArgs[4]);
    // The tests run in this order so that the user is asked only when the drop can be tried, and
    // Confirmed never gets a null name.
    if (!name || !entry || !ContextOf(r) || !Confirmed(confirmation, name)) {
        r->returnCode = -1;
        return;
    }
    if (!MssUseDatabase(r, entry->databaseName)) {
        ReportServerMessage(r);
        return;
    }
    drop(name, entry->databaseName);
    // Taken before the way back, so that nothing the move does to the record can replace the
    // drop's outcome. The drops show their message themselves, before this point.
    int32_t code = r->returnCode;
    MssUseDatabase(r, DatabaseOf(r));
    r->returnCode = code;
}

} // namespace

void MssDropUser(HostRequest* r) {
    DropInDatabase<UserEntry>(r, kMssConfirmDropUser, [&](const char* name, const char*) {
        std::string text = MssProcedureCall(r, "sp_dropuser", {name});
        if (!MssRunStatement(r, text)) ShowDropFailure(r, name);
    });
}

void MssDropGroup(HostRequest* r) {
    DropInDatabase<GroupEntry>(r, kMssConfirmDropGroup, [&](const char* name, const char* database) {
        // Its members go to public first, in the group's database; a member
        // that cannot be moved keeps the group.
        HostList* users = MssListUsers(r, database);
        // MssListUsers has sent the connection back to the record's own database, so it must go to
        // the group's again before any member is moved.
        MssUseDatabase(r, database);
        bool moved = true;
        // A null list means no members to move, and the drop goes ahead. The first failed move
        // ends the loop and leaves its code and message in the record.
        for (HostListNode* n = users ? users->first : nullptr; n && moved; n = n->next) {
            // Unlike the entry in requestArgs[4], list items are wrappers, so the user is one step
            // further in.
            auto* user = static_cast<UserEntry*>(static_cast<AdminListItem*>(n->item)->entry);
            if (!MssSameName(user->groupName, name)) continue;
            std::string move = MssProcedureCall(r, "sp_changegroup", {"public", user->name});
            moved = MssRunStatement(r, move);
        }
        if (moved) {
            std::string text = MssProcedureCall(r, "sp_dropgroup", {name});
            MssRunStatement(r, text);
        }
        // One box covers both cases: the record holds the last statement run, either the move that
        // failed or sp_dropgroup itself.
        if (r->returnCode != 0) ShowDropFailure(r, name);
        MssFreeUserList(users);
    });
}

// Logins belong to the server rather than to a database, so this needs neither an entry nor a
// change of database. As with the other drops, -1 means nothing was sent.
void MssDropLogin(HostRequest* r) {
    auto* name = reinterpret_cast<const char*>(r->requestArgs[1]);
    if (!name || !ContextOf(r) || !Confirmed(kMssConfirmDropLogin, name)) {
        r->returnCode = -1;
        return;
    }
    std::string text = MssProcedureCall(r, "sp_droplogin", {name});
    if (!MssRunStatement(r, text)) ShowDropFailure(r, name);
}
