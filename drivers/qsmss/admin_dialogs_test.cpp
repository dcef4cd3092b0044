// The login, group and user administration dialogs, answered by scripts
// as a user would answer them, against the embedded server; what they did
// is read back from the server.
#include "admin_test_support.h"

namespace mss_test {
namespace {

struct Dialogs : Admin {
    std::string db() const { return database; }
    Rows logins() { return as_sa("select name from master.dbo.syslogins where name not in ('sa', 'alice') order by name"); }
    Rows users() { return as_dbo("select u.name, coalesce(g.name, 'public') from sysusers u left join sysusers g on g.uid = u.gid "
                                 "and u.gid <> 0 where u.uid > 0 and u.uid < 16384 order by u.name"); }
    Rows groups() { return as_dbo("select name from sysusers where uid = 0 or uid >= 16384 order by name"); }
    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
    // The entries of a list as the dialog last showed it.
    static std::vector<std::string> entries(const std::string& shown, int list) {
        std::string tag = "[" + std::to_string(list) + "] list:\n      entries: ";
        size_t at = shown.rfind(tag);
        std::vector<std::string> out;
        if (at == std::string::npos) return out;
        std::string line = shown.substr(at + tag.size(), shown.find('\n', at + tag.size()) - at - tag.size());
        for (size_t start = 0; start <= line.size();) {
            size_t bar = line.find(" | ", start);
            out.push_back(line.substr(start + 4, bar == std::string::npos ? std::string::npos : bar - start - 4));
            if (bar == std::string::npos) break;
            start = bar + 3;
        }
        return out;
    }
};

// Maintain Logins: sa and probe cannot be deleted; a login is deleted at
// once, without a question; New... makes a login, already chosen; Change
// Password... sets its password. Passwords never reach the batch log.
TEST_F(Dialogs, MaintainLoginsDeletesCreatesAndChangesPasswords) {
    as_sa("exec sp_addlogin 'bob', 'Bob-pw1' exec sp_addlogin 'carol', 'Carol-pw1' exec sp_addlogin 'probe', 'Probe-pw1'");
    as_dbo("exec sp_adduser 'carol'");
    set(&r->loginId, "sa");
    set(&r->loginPassword, "sa-Pass1");
    connected();
    take_batches();
    std::string shown;
    int32_t ended = dialog(kMssMaintainLoginsDialog, MSS_LoginBoxProc,
                           "show\n"
                           "select 315 probe\nshow\n"
                           "select 315 bob\nclick 316\n"
                           "select 315 carol\nclick 316\n"
                           "click 317\n"
                           "text 312 averyveryverylongloginname\ntext 313 First-pw1\ntext 314 Other-pw2\nok\n"
                           "show\ntext 313 Good-pw1\ntext 314 Good-pw1\nok\n"
                           "show\n"
                           "click 310\nshow\ntext 313 New-pw2\ntext 314 New-pw2\nok\n"
                           "click 317\ntext 312 nopass\nok\n"
                           "cancel\n",
                           0, &shown);
    EXPECT_EQ(ended, 0);
    std::vector<std::string> sent = take_batches();
    // At first nothing is chosen; probe may have its password changed only.
    EXPECT_TRUE(has(shown, "Maintain Logins\n")) << shown;
    EXPECT_TRUE(has(shown, "[316] <&Delete> (disabled)\n  [310] <&Change Password...> (disabled)")) << shown;
    EXPECT_TRUE(has(shown, "[316] <&Delete> (disabled)\n  [310] <&Change Password...>\n")) << shown;
    // The passwords that differ were emptied, the login id was cut at 17.
    EXPECT_TRUE(has(shown, "[312] edit: averyveryverylong\n")) << shown;
    EXPECT_TRUE(has(shown, "[313] edit: \n")) << shown;
    // The new login is chosen, both buttons enabled; Change Password shows it.
    EXPECT_TRUE(has(shown, "[x] averyveryverylong")) << shown;
    EXPECT_TRUE(has(shown, "Change Password\n  Login ID:\n  averyveryverylong\n")) << shown;

    EXPECT_EQ(box_texts(), (std::vector<std::string>{
                               "Login 'carol' is aliased or mapped to a user in one or more database(s). Drop the user "
                               "or alias before dropping the login.",
                               "Your passwords don't match. PLease try again"}));
    EXPECT_EQ(g_boxes[0].caption, "Database Administration");
    EXPECT_EQ(g_boxes[0].type, UINT(MB_ICONHAND));
    Rows now = logins();
    for (const char* name : {"averyveryverylong", "carol", "nopass", "probe"})
        EXPECT_NE(std::find(now.begin(), now.end(), std::vector<std::string>{name}), now.end()) << name;
    EXPECT_EQ(std::find(now.begin(), now.end(), std::vector<std::string>{"bob"}), now.end());
    EXPECT_TRUE(logs_in("averyveryverylong", "New-pw2"));
    EXPECT_FALSE(logs_in("averyveryverylong", "Good-pw1"));
    // A login made without a password cannot log in until it has one.
    EXPECT_FALSE(logs_in("nopass", ""));
    EXPECT_EQ(sent, (std::vector<std::string>{
                                  "use master", "select name from master.dbo.syslogins", "use " + db(),
                                  "sp_droplogin 'bob'", "sp_droplogin 'carol'",
                                  "sp_addlogin '***', '***'", "sp_password NULL, '***', '***'",
                                  "sp_addlogin '***'"}));
    EXPECT_STREQ(dbname(static_cast<PDBPROCESS>(r->nativeHandle)), db().c_str());
}

// An empty new password is none: NULL goes to the server.
TEST_F(Dialogs, AnEmptyPasswordIsSentAsNull) {
    as_sa("exec sp_addlogin 'bob', 'Bob-pw1'");
    set(&r->loginId, "sa");
    set(&r->loginPassword, "sa-Pass1");
    connected();
    take_batches();
    dialog(kMssMaintainLoginsDialog, MSS_LoginBoxProc, "select 315 bob\nclick 310\nok\ncancel\n");
    std::vector<std::string> sent = take_batches();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "sp_password NULL, NULL, '***'"), sent.end());
    EXPECT_FALSE(logs_in("bob", "Bob-pw1"));
    EXPECT_TRUE(g_boxes.empty());
}

// Maintain Groups: public and groups with members stay; a group is made
// in the chosen database; dbo is no group's member on the list.
TEST_F(Dialogs, MaintainGroupsMakesAndDeletesGroups) {
    as_sa("exec sp_addlogin 'bob', 'Bob-pw1'");
    as_dbo("exec sp_addgroup 'clerks' exec sp_addgroup 'idle' exec sp_adduser 'bob', 'bob', 'clerks'");
    connected();
    std::string shown;
    int32_t ended = dialog(kMssMaintainGroupsDialog, MSS_GroupBoxProc,
                           "show\n"
                           "select 321 " + db() + "\n"
                           "select 320 public\nshow\n"
                           "select 320 clerks\nshow\n"
                           "select 320 idle\nclick 323\n"
                           "click 322\nshow\ntext 330 clerks\nok\ntext 330 night'shift\nok\n"
                           "show\ncancel\n",
                           0, &shown);
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(has(shown, "[322] <&New...> (disabled)\n  [323] <&Delete> (disabled)")) << shown;
    EXPECT_TRUE(has(shown, "entries: [ ] clerks | [ ] idle | [x] public")) << shown;
    EXPECT_TRUE(has(shown, "[ ] bob\n")) << shown;   // the members of clerks
    EXPECT_EQ(shown.find("[ ] dbo"), std::string::npos) << shown;
    EXPECT_TRUE(has(shown, "Create Group\n  &Database:\n  " + db() + "\n")) << shown;
    EXPECT_TRUE(has(shown, "entries: [ ] clerks | [x] night'shift | [ ] public")) << shown;
    EXPECT_TRUE(has(shown, "[323] <&Delete>\n")) << shown;
    EXPECT_EQ(box_texts(),
              (std::vector<std::string>{"User or group 'clerks' already exists in the current database."}));
    EXPECT_EQ(groups(), (Rows{{"clerks"}, {"night'shift"}, {"public"}}));
    EXPECT_STREQ(dbname(static_cast<PDBPROCESS>(r->nativeHandle)), db().c_str());
}

// Maintain Users: dbo and guest stay; Create User offers the logins
// without a user and the group public, and adds a user of public with two
// arguments, of another group with three; Change Group does not offer the
// user's own group.
TEST_F(Dialogs, MaintainUsersAddsMovesAndDeletesUsers) {
    as_sa("exec sp_addlogin 'bob', 'Bob-pw1' exec sp_addlogin 'carol', 'Carol-pw1' exec sp_addlogin 'dave', 'Dave-pw1'");
    as_dbo("exec sp_addgroup 'clerks' exec sp_adduser 'bob', 'bob', 'clerks'");
    connected();
    take_batches();
    std::string shown;
    dialog(kMssMaintainUsersDialog, MSS_UserBoxProc,
           "select 321 " + db() + "\n"
           "select 340 dbo\nshow\n"
           "select 340 bob\nshow\n"
           "click 341\nshow\nselect 315 carol\nshow\nok\n"
           "click 341\nselect 315 dave\ntext 350 dave2\nselect 320 clerks\nok\n"
           "click 343\nshow\nselect 320 public\nok\n"
           "show\n"
           "select 340 bob\nclick 342\n"
           "cancel\n",
           0, &shown);
    EXPECT_TRUE(has(shown, "User's Group:\n  public\n")) << shown;
    EXPECT_TRUE(has(shown, "[342] <&Delete> (disabled)")) << shown;
    EXPECT_TRUE(has(shown, "User's Group:\n  clerks\n")) << shown;
    // Create User: the logins without a user here (alice is dbo), public chosen.
    std::vector<std::string> offered = entries(shown.substr(0, shown.find("[350] edit: carol")), 315);
    for (const char* login : {"carol", "dave", "sa"})
        EXPECT_NE(std::find(offered.begin(), offered.end(), login), offered.end()) << login;
    for (const char* login : {"alice", "bob"})
        EXPECT_EQ(std::find(offered.begin(), offered.end(), login), offered.end()) << login;
    EXPECT_TRUE(has(shown, "entries: [ ] clerks | [x] public\n")) << shown;
    EXPECT_TRUE(has(shown, "[350] edit: carol\n")) << shown;
    // Change Group of dave2: clerks is not offered.
    EXPECT_TRUE(has(shown, "Change Group\n")) << shown;
    EXPECT_TRUE(has(shown, "[320] list:\n      entries: [ ] public\n")) << shown;
    EXPECT_TRUE(has(shown, "User's Group:\n  public\n  User Names: \n  [340] list:\n      entries: [ ] bob | [ ] carol | "
                           "[x] dave2 | [ ] dbo")) << shown;
    EXPECT_TRUE(g_boxes.empty()) << box_texts()[0];
    EXPECT_EQ(users(), (Rows{{"carol", "public"}, {"dave2", "public"}, {"dbo", "public"}}));
    std::vector<std::string> sent = take_batches();
    for (const char* statement : {"sp_adduser 'carol', 'carol'", "sp_adduser 'dave', 'dave2', 'clerks'",
                                  "sp_changegroup 'public', 'dave2'", "sp_dropuser 'bob'"})
        EXPECT_NE(std::find(sent.begin(), sent.end(), statement), sent.end()) << statement;
}

// Against a 6.0 server the user's group comes from the third column of
// sp_helpuser.
TEST_F(Dialogs, TheUsersGroupByTheServersVersion) {
    as_sa("exec sp_addlogin 'bob', 'Bob-pw1'");
    as_dbo("exec sp_addgroup 'clerks' exec sp_adduser 'bob', 'bob', 'clerks'");
    dbserver::test::set_version_text(kServer, "SQL Server 6.00.121");
    connected();
    std::string shown;
    dialog(kMssMaintainUsersDialog, MSS_UserBoxProc, "select 321 " + db() + "\nselect 340 bob\nshow\ncancel\n", 0,
           &shown);
    dbserver::test::set_version_text(kServer, "");
    EXPECT_TRUE(has(shown, "User's Group:\n  clerks\n")) << shown;
}

} // namespace
} // namespace mss_test
