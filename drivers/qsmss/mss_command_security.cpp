// Request 315's "Commands Security" dialog: the statement privileges
// CREATE TABLE, CREATE VIEW, CREATE PROCEDURE and CREATE RULE of groups
// and users, read from sysprotects and changed with GRANT and REVOKE.
#include <cstring>
#include <string>
#include <vector>

#include "dblib/dblib.h"
#include "mss_context.h"
#include "mss_exec.h"
#include "mss_messages.h"
#include "mss_security.h"
#include "qsvm/qsvm.h"

namespace {

constexpr int kGranteeList = 340;
constexpr int kFirstBox = 380;
constexpr int kUpdateButton = 384;

// The index of a row is also the position in the four-character flag sets and in the grant and
// revoke arrays, so rows, boxes 380 to 383 and flags must stay in one order.
struct StatementPrivilege {
    int box;
    int16_t action;
    const char* keyword;
};

const StatementPrivilege kPrivileges[4] = {{380, 198, "CREATE TABLE "},
                                           {381, 207, "CREATE VIEW "},
                                           {382, 222, "CREATE PROCEDURE "},
                                           {383, 236, "CREATE RULE "}};

// The id of a user or group by name; 0 when there is none.
int16_t UserId(HostRequest* r, const char* name) {
    PDBPROCESS dbproc = ConnectionOf(r);
    std::string text = "select user_id(" + MssLiteral(r, name) + ")";
    dbcmd(dbproc, text.c_str());
    // Stays 0 when the statement fails or no row arrives, which is how the caller learns that
    // there is no such id.
    DBSMALLINT id = 0;
    if (dbsqlexec(dbproc) == FAIL) return 0;
    for (RETCODE rc = dbresults(dbproc); rc != NO_MORE_RESULTS && rc != FAIL; rc = dbresults(dbproc)) {
        if (dbcmdrow(dbproc) == SUCCEED && dbrows(dbproc) == SUCCEED)
            dbbind(dbproc, 1, SMALLBIND, 0, reinterpret_cast<BYTE*>(&id));
        // The body is empty because dbnextrow itself writes the bound id; reading to the end also
        // leaves the connection free for the next command.
        for (STATUS s = dbnextrow(dbproc); s != NO_MORE_ROWS && s != FAIL; s = dbnextrow(dbproc)) {
        }
    }
    return id;
}

// The flags of the statement privileges of the one grantee chosen.
void MssReadCommandProtections(HWND dialog, DialogState* state, const std::string& grantee) {
    HostRequest* r = state->request;
    // The flags of several grantees cannot be shown in one set of boxes, so nothing is read unless
    // exactly one line is selected.
    if (SendDlgItemMessageA(dialog, kGranteeList, LB_GETSELCOUNT, 0, 0) != 1) return;
    UserEntry* user = MssGranteeUser(state, grantee);
    const std::string chosen = MssGranteeText(grantee);
    const bool isPublic = MssSameName(chosen.c_str(), "public");
    r->returnCode = 0;
    EndDescribeOnly(r);
    // In each set 'G' means granted, 'R' a row of another type, and a blank that sysprotects has
    // no row for that privilege.
    char userFlags[4], groupFlags[4], publicFlags[4], effective[4];
    for (char* set : {userFlags, groupFlags, publicFlags, effective}) memset(set, ' ', 4);
    int16_t groupId = 0, userId = 0;
    // The group id stays 0 for public itself and for a user whose group is public: the rows of uid
    // 0 are in the query anyway.
    if (!isPublic && !(user && MssSameName(user->groupName, "public")))
        groupId = UserId(r, user ? user->groupName : chosen.c_str());
    if (user) userId = UserId(r, user->name);

    std::string text = "select uid, action, protecttype from dbo.sysprotects where  (uid = 0 ";
    if (!isPublic) {
        if (groupId != 0) text += " or uid = " + std::to_string(uint16_t(groupId)) + " ";
        if (user) text += " or uid = " + std::to_string(uint16_t(userId)) + " ";
    }
    text += ") ";
    bool ok = MssReadResults(r, text.c_str(), [&](PDBPROCESS dbproc) {
        DBSMALLINT uid = 0, action = 0, type = 0;
        dbbind(dbproc, 1, SMALLBIND, 0, reinterpret_cast<BYTE*>(&uid));
        dbbind(dbproc, 2, SMALLBIND, 0, reinterpret_cast<BYTE*>(&action));
        dbbind(dbproc, 3, SMALLBIND, 0, reinterpret_cast<BYTE*>(&type));
        for (STATUS s = dbnextrow(dbproc); s != NO_MORE_ROWS && s != FAIL; s = dbnextrow(dbproc)) {
            for (int i = 0; i < 4; ++i) {
                if (kPrivileges[i].action != action) continue;
                char flag = type == 205 ? 'G' : 'R';
                // The user's own id is tested first; of the other rows, a uid other than 0 can
                // only be the group's, since the query asks for no more.
                if (user && uid == userId) userFlags[i] = flag;
                else if (uid != 0) groupFlags[i] = flag;
                else publicFlags[i] = flag;
            }
        }
        for (int i = 0; i < 4; ++i) {
            // The nearest setting wins: public fills the gaps of the group, and the user's own
            // flag goes before both. With public 'G', group blank and user 'R' the result is 'R';
            // with the user blank too it is 'G'.
            if (isPublic || groupFlags[i] == ' ') groupFlags[i] = publicFlags[i];
            effective[i] = user && userFlags[i] != ' ' ? userFlags[i] : groupFlags[i];
        }
    });
    // After a failed read serverFlags keeps the blanks set by MssLoadCommandPrivileges, so later
    // changes are not compared with half-read flags.
    if (ok) memcpy(state->serverFlags, effective, sizeof effective);
    MssShowPrivileges(dialog, r, kFirstBox, effective);
}

void MssLoadCommandPrivileges(HWND dialog, DialogState* state) {
    std::vector<std::string> lines = MssSelectedLines(dialog, kGranteeList);
    std::string grantee = lines.empty() ? "" : lines.front();
    // The stored name works as a cache key: the same grantee is not read twice unless a caller has
    // emptied granteeName first.
    if (grantee == state->granteeName) return;
    WaitCursor wait;
    MssCopyName(state->granteeName, sizeof state->granteeName, grantee.c_str());
    // Blanked before the read, so that the flags of the grantee shown before cannot survive a
    // failure.
    memset(state->serverFlags, ' ', sizeof state->serverFlags);
    MssReadCommandProtections(dialog, state, grantee);
}

void MssApplyCommandPrivileges(HWND dialog, DialogState* state) {
    HostRequest* r = state->request;
    if (!state->modified) return;
    state->modified = 0;
    std::vector<std::string> grantees = MssSelectedLines(dialog, kGranteeList);
    if (grantees.empty()) return;
    WaitCursor wait;
    bool grant[4], revoke[4];
    for (int i = 0; i < 4; ++i) {
        // An indeterminate box counts as not checked; where the server flag is blank it therefore
        // causes neither a grant nor a revoke.
        bool checked = IsDlgButtonChecked(dialog, kPrivileges[i].box) == BST_CHECKED;
        // Only differences are sent. With flags 'G', blank, 'R', 'G' and the first two boxes
        // checked, CREATE VIEW is granted and CREATE RULE revoked; the other two stay as they are.
        grant[i] = (state->serverFlags[i] == 'R' || state->serverFlags[i] == ' ') && checked;
        revoke[i] = state->serverFlags[i] == 'G' && !checked;
    }
    bool ok = true;
    auto statements = [&](const char* verb, const bool (&which)[4], const char* to) {
        std::string keywords;
        for (int i = 0; i < 4; ++i) {
            if (!which[i]) continue;
            if (!keywords.empty()) keywords += ", ";
            keywords += kPrivileges[i].keyword;
        }
        // Without a keyword there would be no valid statement, so this verb is left out.
        if (keywords.empty()) return;
        for (const std::string& g : grantees) {
            std::string text = verb + keywords + to + MssGranteeName(g);
            // ok is shared by both calls: after the first failure the remaining grantees are
            // skipped, and so are the revokes when a grant failed.
            if (ok) ok = MssRunStatement(r, text);
        }
    };
    statements("GRANT ", grant, " TO ");
    statements("REVOKE ", revoke, " FROM ");
    if (r->returnCode != 0) MssShowAdminError(dialog, r);
}

void GranteesChanged(HWND dialog, DialogState* state) {
    int32_t n = int32_t(SendDlgItemMessageA(dialog, kGranteeList, LB_GETSELCOUNT, 0, 0));
    if (n == 1) MssLoadCommandPrivileges(dialog, state);
    // Going from one grantee to two, the boxes still show the first one's flags, which do not hold
    // for both, so they are reset.
    if (n == 0 || (n == 2 && state->granteeCount == 1)) {
        if (n == 2) memset(state->serverFlags, ' ', sizeof state->serverFlags);
        // Changes not applied yet are dropped.
        state->modified = 0;
        MssIndeterminateBoxes(dialog, kFirstBox);
    }
    // Stored last, because the test above needs the count from before this change.
    state->granteeCount = n;
    // The next single selection reads again.
    state->granteeName[0] = 0;
}

} // namespace

void MssCommandSecurityRequest(HostRequest* r) {
    // The record travels as the dialog's creation parameter and comes back as l in WM_INITDIALOG.
    MssRunDialog(kMssCommandsSecurityDialog, reinterpret_cast<HWND>(r->requestArgs[1]), MSS_CommandBoxProc, reinterpret_cast<intptr_t>(r));
}

QSMSS_EXPORT INT_PTR CALLBACK MSS_CommandBoxProc(HWND dialog, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_INITDIALOG) {
        DialogState* state = DialogStateCreate(reinterpret_cast<HostRequest*>(l), dialog);
        SetFocus(GetDlgItem(dialog, IDOK));
        if (state) {
            WaitCursor wait;
            MssFillGranteeList(dialog, kGranteeList, state);
        }
        MssIndeterminateBoxes(dialog, kFirstBox);
        qsvm_DialogInit(dialog);
        // FALSE tells Windows to leave the focus where SetFocus put it.
        return FALSE;
    }
    DialogState* state = MssCommandState(dialog, message);
    if (!state) return FALSE;
    int id = LOWORD(w);
    switch (id) {
    case kGranteeList:
        if (HIWORD(w) == LBN_SELCHANGE) GranteesChanged(dialog, state);
        return TRUE;
    case 380:
    case 381:
    case 382:
    case 383:
        if (HIWORD(w) != BN_CLICKED || state->granteeCount < 1) return TRUE;
        state->modified = 1;
        MssClickPrivilegeBox(dialog, id, state->granteeCount);
        return TRUE;
    case kUpdateButton:
        MssApplyCommandPrivileges(dialog, state);
        // The dialog stays: what the server now holds is read again, so
        // that later changes are made against it, not against the flags
        // read before.
        if (state->granteeCount == 1) {
            // The load after an earlier update stored this name; unless it is emptied, the next
            // load would return without reading.
            state->granteeName[0] = 0;
            MssLoadCommandPrivileges(dialog, state);
        }
        return TRUE;
    case IDOK:
        MssApplyCommandPrivileges(dialog, state);
        // After an error the dialog stays open, so the user can correct the choice or cancel.
        if (state->request->returnCode == 0) EndDialog(dialog, 1);
        return TRUE;
    case IDCANCEL:
        EndDialog(dialog, 2);
        return TRUE;
    default: return FALSE;
    }
}
