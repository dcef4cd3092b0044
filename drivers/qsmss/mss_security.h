// The security administration of the driver: the record every
// administration dialog keeps, the requests that list, drop and release
// users, groups and logins, the menu of request 72, the list fillers the
// dialogs share, and the conventions of their statements (names as string
// literals or in brackets, passwords wiped once sent, failures in a box
// titled "Database Administration").
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "host_request.h"
#include "mss_catalog.h"   // MssBracketed, a name in brackets
#include "wait_cursor.h"
#include "w32/window.h"

#define QSMSS_EXPORT extern "C" __attribute__((visibility("default")))

struct DBPROCESS;

// owner "." name of the longest names the server gives (128 characters
// each), and a grantee line: two blanks and a name.
constexpr size_t kMssTableTextSize = 2 * 128 + 2;
constexpr size_t kMssGranteeSize = 2 + 128 + 1;

// The privileges of one column of the table shown in the table security
// dialog: 'G' granted, 'R' revoked, blank when nothing was read.
struct ColumnPrivilege {
    HostColumnDef* column;
    char userSelect;
    char userUpdate;
    char groupUpdate;
    char groupSelect;
    char publicUpdate;
    char publicSelect;
    char update;
    char select;
    char serverUpdate;
    char serverSelect;
};

// What an administration dialog keeps from its initialisation to its
// destruction, found by its window.
struct DialogState {
    int32_t modified;
    char tableText[kMssTableTextSize];
    char groupName[kHostAccountNameSize];
    char chosenDatabase[kHostDatabaseNameSize];
    char granteeName[kMssGranteeSize];
    HWND window;
    int32_t granteeCount;
    HostRequest* request;
    HostList* tableList;     // of HostTableDef (request 7)
    intptr_t connectArgs;    // the record's requestArgs at 0x4c0
    HostList* loginList;     // of login names (host heap)
    char* selectedLogin;
    HostList* userList;      // of UserEntry (host heap)
    UserEntry* selectedUser;
    HostList* columnFlags;   // of ColumnPrivilege (host heap)
    HostTableDef* currentTable;
    int32_t columnMode;      // 1 update, 0 select
    char serverFlags[4];
};

// Every open dialog's record; null while none is open.
extern HostList* dialogStates;
// The record the next administration dialog works on.
extern HostRequest* currentDialogRequest;

DialogState* DialogStateCreate(HostRequest* record, HWND window);
DialogState* DialogStateFind(HWND window);
void DialogStateDestroy(HWND window);
void DialogStateFreeUsers(DialogState* state);
void DialogStateFreeColumnFlags(DialogState* state);

// 1 after the connection went to the database, 0 when it could not.
int MssUseDatabase(HostRequest* record, const char* database);
// Reads in a database: the connection goes there (returnCode cleared) and
// comes back to the record's own; a database it cannot go to is reported
// in the record.
void MssReadIn(HostRequest* record, const char* database, const std::function<void()>& read);
// The lists of requests 300, 304 and 308 (AdminListItem items), null when
// empty or on a failure (reported in the record).
HostList* MssListUsers(HostRequest* record, const char* database);
HostList* MssListGroups(HostRequest* record, const char* database);
HostList* MssListLogins(HostRequest* record);
void MssFreeUserList(HostList* list);
void MssFreeGroupList(HostList* list);
void MssFreeLoginList(HostList* list);

// Request handlers.
void MssAddSecurityMenu(HostRequest* record);        // 72
void MssListUsersRequest(HostRequest* record);       // 300
void MssDropUser(HostRequest* record);               // 301
void MssFreeUserListRequest(HostRequest* record);    // 302
void MssListGroupsRequest(HostRequest* record);      // 304
void MssDropGroup(HostRequest* record);              // 305
void MssFreeGroupListRequest(HostRequest* record);   // 306
void MssListLoginsRequest(HostRequest* record);      // 308
void MssDropLogin(HostRequest* record);              // 309
void MssFreeLoginListRequest(HostRequest* record);   // 310
void MssTableSecurityRequest(HostRequest* record);   // 314
void MssCommandSecurityRequest(HostRequest* record); // 315
void MssCreateExtensionObject(HostRequest* record);  // 298: a user, group or login object
void ConnectWithPrompt(HostRequest* record);          // 67

// What request 67 and the database dialog call to make the
// extended-attribute catalog (MssCreateCatalogTables, which leaves
// returnCode non-zero when a table could not be made), replaced for the
// tests; null puts MssCreateCatalogTables back. Answers the one replaced.
using MssCatalogCreator = void (*)(HostRequest* record);
MssCatalogCreator MssReplaceCatalogCreator(MssCatalogCreator creator);

// --- Conventions of the administration ----------------------------------------

// The record's message in the error box over the dialog.
void MssShowAdminError(HWND dialog, HostRequest* record);

// A text as a string literal: in single quotes, each one inside doubled
// (qsvm_SqlQuote); a null text is the keyword NULL.
std::string MssLiteral(HostRequest* record, const char* text);
// A system procedure's batch: its name and its arguments as string
// literals, separated by commas (a null argument is NULL).
std::string MssProcedureCall(HostRequest* record, const char* procedure, std::initializer_list<const char*> arguments);
// Runs a statement with ExecCommandText, returnCode cleared first; true when
// it succeeded. A statement that carries a password is wiped once sent,
// and so is DB-Library's command buffer.
bool MssRunStatement(HostRequest* record, std::string& text, bool secret = false);
// The same under the wait cursor, a failure shown in the error box over
// the dialog.
bool MssRunShown(HWND dialog, HostRequest* record, std::string& text, bool secret = false);
inline bool MssRunShown(HWND dialog, HostRequest* record, std::string&& text) {
    return MssRunShown(dialog, record, text);
}

// Copies a name into a field of size bytes, cut so that no double-byte
// character is split.
void MssCopyName(char* field, size_t size, const char* text);
// Case-sensitive and case-blind comparisons of names, by whole characters
// on a double-byte code page.
bool MssSameName(const char* a, const char* b);
bool MssSameNameNoCase(const char* a, const char* b);

// Whether sp_helpuser gives the group and login second and third (servers
// from 6.50 on), else third and fourth.
bool MssNewHelpUserLayout(HostRequest* record);

// Runs another request on the record as the host would send it (the
// driver's own requests 7, 9 and 20), keeping what the host had put in the
// record: its code, arguments, statement text and owner come back. Answers
// the request's result; returnCode and messageText hold its outcome.
intptr_t MssRunRequest(HostRequest* record, int32_t code, intptr_t argument0, intptr_t argument1,
                       const char* statementText, const char* ownerName);

// --- The lists the administration dialogs share ------------------------------

// Sends the batch and hands each of its results that has rows to the
// reader, which binds and fetches them; every result is read to its end.
// False when the batch failed or the server sent an error, which is then
// reported in the record and the rest of the batch cancelled.
bool MssReadResults(HostRequest* record, const char* batch, const std::function<void(DBPROCESS* dbproc)>& read);
// Sends the batch and reads the columns of its rows as names of 31 bytes
// (of the first result with rows only, when asked; every result is read);
// each row's names go to each. False when the batch failed or the server
// sent an error, which is then reported in the record.
bool MssReadNames(HostRequest* record, const char* batch, std::initializer_list<int> columns, bool firstResultOnly,
                  const std::function<void(const char* const* names)>& each);

void MssClearListBox(HWND dialog, int list);
void MssRedrawListBox(HWND dialog, int list);
int MssFillGroupNames(HWND dialog, int list, DialogState* state);
int MssFillUserNames(HWND dialog, int list, DialogState* state);
void MssFillDatabaseNames(HWND dialog, int list, DialogState* state);
void MssFillGroupMembers(HWND dialog, int list, DialogState* state);
void MssFillLoginsWithoutUser(HWND dialog, int list, DialogState* state);
HostList* MssLoadGroupNames(DialogState* state);
void MssLoadGrantees(DialogState* state);
UserEntry* MssFindUser(DialogState* state, const char* name);
// Fills the grantee list of the security dialogs: each group, then its
// members as lines that begin with two blanks.
void MssFillGranteeList(HWND dialog, int list, DialogState* state);
// Enables or disables a control of the dialog.
void MssEnable(HWND dialog, int id, bool on);
// Adds a line to a list and makes it the current one.
void MssAddAndChoose(HWND dialog, int list, const char* text);
// The text of a list's current line, empty when none is chosen.
std::string MssChosenText(HWND dialog, int list);
// The texts of a list's selected lines, in list order.
std::vector<std::string> MssSelectedLines(HWND dialog, int list);
// The user or group a grantee line names: a user's line without its two
// blanks; and in brackets, for a statement.
std::string MssGranteeText(const std::string& line);
std::string MssGranteeName(const std::string& line);
// The user of a grantee line that begins with a blank, null for a group's.
UserEntry* MssGranteeUser(DialogState* state, const std::string& line);
// A privilege box clicked while grantees are chosen: unchecked goes to
// indeterminate with several grantees and to checked with one,
// indeterminate to checked, checked to unchecked. Answers the new state.
UINT MssClickPrivilegeBox(HWND dialog, int box, int32_t granteeCount);
// The four privilege boxes from the first id on, all indeterminate.
void MssIndeterminateBoxes(HWND dialog, int first);
// The privileges read: the four boxes from the first id on checked where
// the flag is 'G', else unchecked; or, when the record holds a failure,
// its message in the error box and the boxes left as they are.
void MssShowPrivileges(HWND dialog, HostRequest* record, int first, const char (&flags)[4]);

// --- Running the dialogs --------------------------------------------------------

// Runs one of the driver's dialogs over the owner window, the argument
// handed to its WM_INITDIALOG; answers the code the dialog ended with (0
// when it could not be shown).
int32_t MssRunDialog(int32_t id, HWND owner, DLGPROC procedure, intptr_t argument = 0);
// The part of a dialog procedure that every dialog with a record shares:
// WM_DESTROY frees the dialog's record, and a WM_COMMAND finds it. Answers
// the record for a WM_COMMAND, null for every other message or when the
// dialog has none.
DialogState* MssCommandState(HWND dialog, UINT message);

// --- The dialogs' procedures, exported for the host ---------------------------

QSMSS_EXPORT INT_PTR CALLBACK MSS_LoginProc(HWND dialog, UINT message, WPARAM w, LPARAM l);
QSMSS_EXPORT INT_PTR CALLBACK MSS_DatabaseProc(HWND dialog, UINT message, WPARAM w, LPARAM l);
QSMSS_EXPORT INT_PTR CALLBACK MSS_LoginBoxProc(HWND dialog, UINT message, WPARAM w, LPARAM l);
QSMSS_EXPORT INT_PTR CALLBACK MSS_NewLoginBoxProc(HWND dialog, UINT message, WPARAM w, LPARAM l);
QSMSS_EXPORT INT_PTR CALLBACK MSS_ChangePasswordBoxProc(HWND dialog, UINT message, WPARAM w, LPARAM l);
QSMSS_EXPORT INT_PTR CALLBACK MSS_GroupBoxProc(HWND dialog, UINT message, WPARAM w, LPARAM l);
QSMSS_EXPORT INT_PTR CALLBACK MSS_NewGroupBoxProc(HWND dialog, UINT message, WPARAM w, LPARAM l);
QSMSS_EXPORT INT_PTR CALLBACK MSS_UserBoxProc(HWND dialog, UINT message, WPARAM w, LPARAM l);
QSMSS_EXPORT INT_PTR CALLBACK MSS_NewUserBoxProc(HWND dialog, UINT message, WPARAM w, LPARAM l);
QSMSS_EXPORT INT_PTR CALLBACK MSS_ChangeGroupBoxProc(HWND dialog, UINT message, WPARAM w, LPARAM l);
QSMSS_EXPORT INT_PTR CALLBACK MSS_SecurityBoxProc(HWND dialog, UINT message, WPARAM w, LPARAM l);
QSMSS_EXPORT INT_PTR CALLBACK MSS_ColumnBoxProc(HWND dialog, UINT message, WPARAM w, LPARAM l);
QSMSS_EXPORT INT_PTR CALLBACK MSS_CommandBoxProc(HWND dialog, UINT message, WPARAM w, LPARAM l);

// Dialog template ids.
constexpr int32_t kMssTableSecurityDialog = 1102;
constexpr int32_t kMssDatabaseDialog = 1103;
constexpr int32_t kMssLoginDialog = 1104;
constexpr int32_t kMssMaintainLoginsDialog = 1105;
constexpr int32_t kMssCreateLoginDialog = 1106;
constexpr int32_t kMssCreateGroupDialog = 1107;
constexpr int32_t kMssMaintainGroupsDialog = 1108;
constexpr int32_t kMssMaintainUsersDialog = 1109;
constexpr int32_t kMssCreateUserDialog = 1110;
constexpr int32_t kMssColumnSecurityDialog = 1112;
constexpr int32_t kMssChangePasswordDialog = 1113;
constexpr int32_t kMssChangeGroupDialog = 1114;
constexpr int32_t kMssCommandsSecurityDialog = 1115;
