// The table, column and commands security dialogs of requests 314 and 315,
// answered by scripts against the embedded server: the statements they
// send, word for word, and what the grantees may do afterwards.
#include <algorithm>

#include "admin_test_support.h"

namespace mss_test {
namespace {

struct Security : Admin {
    void SetUp() override {
        Admin::SetUp();
        as_sa("exec sp_addlogin 'bob', 'Bob-pw1' exec sp_addlogin 'carol', 'Carol-pw1' "
              "exec sp_addlogin 'o]neil', 'Neil-pw1'");
        as_dbo("create table stock (id int, name varchar(20), price money) "
               "insert stock values (1, 'bolt', 0.5) "
               "exec sp_addgroup 'clerks' exec sp_adduser 'bob', 'bob', 'clerks' exec sp_adduser 'carol' "
               "exec sp_adduser 'o]neil' grant create table to bob");
        as("bob", "Bob-pw1", "create table orders (id int, qty int)");
        connected();
    }
    // Runs request 314 (or 315) with the script; the statements the dialog
    // sent that change privileges or the user it acts as, and what the
    // script asked to be shown.
    std::vector<std::string> run(int32_t code, const std::string& script, std::string* shown = nullptr) {
        take_batches();
        w32_set_dialog_script(script.c_str());
        testing::internal::CaptureStdout();
        r->requestArgs[1] = 0;
        send(code);
        std::string out = testing::internal::GetCapturedStdout();
        if (shown) *shown = out;
        w32_set_dialog_script(nullptr);
        std::vector<std::string> changes;
        for (const std::string& b : take_batches())
            if (b.rfind("GRANT", 0) == 0 || b.rfind("REVOKE", 0) == 0 || b.rfind("setuser", 0) == 0) changes.push_back(b);
        return changes;
    }
    // The errors a batch meets as the login.
    std::vector<int> tried(const char* login, const char* password, const std::string& batch) {
        std::vector<int> errors;
        as(login, password, batch, &errors);
        return errors;
    }
    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

// DELETE and SELECT granted whole, UPDATE narrowed to one column in the
// column dialog; the user may then do just that.
TEST_F(Security, GrantsForOneUserWithColumns) {
    std::string shown;
    auto sent = run(314,
                    "show\n"
                    "select 340   bob\nselect 365 stock\nshow\n"
                    "check 363\ncheck 361\n"
                    "click 366\nshow\nselect 370 name\nok\n"
                    "show\nok\n",
                    &shown);
    // Groups with their members; the tables that are no system tables, a
    // table of another owner with its owner.
    EXPECT_TRUE(has(shown, "[340] list:\n      entries: [ ] clerks | [ ]   bob | [ ] public | [ ]   carol | [ ]   o]neil\n"))
        << shown;
    EXPECT_TRUE(has(shown, "[365] list:\n      entries: [ ] bob.orders | [ ] stock (disabled)\n")) << shown;
    EXPECT_TRUE(has(shown, "[361] [?] &Delete\n  [362] [?] &Insert\n  [363] [?] &Select\n  [364] [?] &Update")) << shown;
    EXPECT_TRUE(has(shown, "[361] [ ] &Delete\n  [362] [ ] &Insert\n  [363] [ ] &Select\n  [364] [ ] &Update")) << shown;
    EXPECT_TRUE(has(shown, "Column Security - Update\n  Owner:\n  dbo\n  Table:\n  stock\n")) << shown;
    EXPECT_TRUE(has(shown, "[370] list:\n      entries: [ ] id | [ ] name | [ ] price")) << shown;
    EXPECT_TRUE(has(shown, "[361] [x] &Delete\n  [362] [ ] &Insert\n  [363] [x] &Select\n  [364] [x] &Update")) << shown;
    EXPECT_EQ(sent, (std::vector<std::string>{"GRANT DELETE ON [dbo].[stock] TO [bob]",
                                              "GRANT SELECT ON [dbo].[stock]  TO [bob]",
                                              "REVOKE UPDATE ON [dbo].[stock] ([id], [price])  FROM [bob]",
                                              "GRANT UPDATE ON [dbo].[stock] ([name])  TO [bob]"}));
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_EQ(tried("bob", "Bob-pw1", "select id, name, price from stock update stock set name = 'nut' delete from stock where id = 9"),
              std::vector<int>{});
    EXPECT_FALSE(tried("bob", "Bob-pw1", "update stock set price = 1").empty());
    EXPECT_FALSE(tried("bob", "Bob-pw1", "insert stock (id) values (2)").empty());
}

// What the server says of the user, its group and public is shown; SELECT
// narrowed to two of three columns revokes the third and grants the two.
TEST_F(Security, TheUsersGroupAndPublicAreReadAndColumnsNarrowed) {
    as_dbo("grant select on stock to clerks revoke select on stock (price) from bob grant insert on stock to public");
    std::string shown;
    auto sent = run(314,
                    "select 340   bob\nselect 365 stock\nshow\n"
                    "click 367\nshow\nselect 370 price\nunselect 370 name\nok\nok\n",
                    &shown);
    EXPECT_TRUE(has(shown, "[361] [ ] &Delete\n  [362] [x] &Insert\n  [363] [x] &Select\n  [364] [ ] &Update")) << shown;
    EXPECT_TRUE(has(shown, "Column Security - Select\n")) << shown;
    EXPECT_TRUE(has(shown, "[370] list:\n      entries: [x] id | [x] name | [ ] price")) << shown;
    EXPECT_EQ(sent, (std::vector<std::string>{"REVOKE SELECT ON [dbo].[stock] ([name])  FROM [bob]",
                                              "GRANT SELECT ON [dbo].[stock] ([id], [price])  TO [bob]"}));
    EXPECT_EQ(tried("bob", "Bob-pw1", "select id, price from stock"), std::vector<int>{});
    EXPECT_FALSE(tried("bob", "Bob-pw1", "select name from stock").empty());
    // Checking Select for a table whose columns were all revoked grants it
    // whole.
    as_dbo("revoke select on stock from bob revoke select on stock from clerks");
    sent = run(314, "select 340   bob\nselect 365 stock\ncheck 363\nok\n");
    EXPECT_EQ(sent, (std::vector<std::string>{"GRANT SELECT ON [dbo].[stock]  TO [bob]"}));
}

// With several grantees the boxes start indeterminate and each statement
// goes to each grantee in list order; dbo grants on another owner's table
// in the owner's name.
TEST_F(Security, SeveralGranteesAndAnotherOwnersTable) {
    // The host's own texts in the record come through the dialog's
    // requests for the table and column lists.
    set(&r->statementText, "the host's statement");
    set(&r->ownerName, "someone");
    char* text = r->statementText;
    std::string shown;
    auto sent = run(314, "select 340 clerks\nselect 340   carol\nselect 365 bob.orders\nshow\ncheck 362\nok\n", &shown);
    EXPECT_EQ(r->statementText, text);
    EXPECT_STREQ(r->statementText, "the host's statement");
    EXPECT_STREQ(r->ownerName, "someone");
    EXPECT_TRUE(has(shown, "[361] [?] &Delete\n  [362] [?] &Insert\n  [363] [?] &Select\n  [364] [?] &Update")) << shown;
    EXPECT_EQ(sent, (std::vector<std::string>{"setuser 'bob'", "GRANT INSERT ON [bob].[orders] TO [clerks]",
                                              "GRANT INSERT ON [bob].[orders] TO [carol]", "setuser"}));
    EXPECT_EQ(as_dbo("sp_helprotect 'bob.orders'"), (Rows{{"Grant", "Insert", "carol", ".", "orders", "bob"},
                                                     {"Grant", "Insert", "clerks", ".", "orders", "bob"}}));
    // The owner of a table may do everything with it: no query is made.
    take_batches();
    sent = run(314, "select 340   bob\nselect 365 bob.orders\nshow\ncancel\n", &shown);
    EXPECT_TRUE(has(shown, "[361] [x] &Delete\n  [362] [x] &Insert\n  [363] [x] &Select\n  [364] [x] &Update")) << shown;
    EXPECT_TRUE(sent.empty());
}

// Names that users make go into every statement as names: brackets
// doubled, quotes in literals doubled.
TEST_F(Security, HostileNamesStayNames) {
    as_dbo("create table [we'ird]]t] ([c]]1] int)");
    auto sent = run(314, "select 340   o]neil\nselect 365 we'ird]t\nclick 367\nselect 370 c]1\nok\nok\n");
    EXPECT_EQ(sent, (std::vector<std::string>{"GRANT SELECT ON [dbo].[we'ird]]t]  TO [o]]neil]"}));
    EXPECT_EQ(as("o]neil", "Neil-pw1", "select count([c]]1]) from [we'ird]]t]"), (Rows{{"0"}}));
    EXPECT_EQ(as_dbo("select count(*) from stock"), (Rows{{"1"}}));
}

// Statement privileges: "&Update" applies and stays, Done applies and
// closes; a user in public is read with uid 0 and its own only.
TEST_F(Security, CommandsSecurity) {
    std::string shown;
    auto sent = run(315,
                    "select 340   carol\ncheck 380\ncheck 383\nclick 384\nshow\nuncheck 380\nok\n", &shown);
    EXPECT_EQ(sent, (std::vector<std::string>{"GRANT CREATE TABLE , CREATE RULE  TO [carol]",
                                              "REVOKE CREATE TABLE  FROM [carol]"}));
    EXPECT_TRUE(has(shown, "[380] [x] Create &Table\n  [381] [ ] Create &View\n  [382] [ ] Create &Procedure\n"
                           "  [383] [x] Create &Rule")) << shown;
    EXPECT_EQ(as_dbo("sp_helprotect null, 'carol'"), (Rows{{"Grant", "Create Rule", "carol", ".", ".", "dbo"}}));
    EXPECT_FALSE(tried("carol", "Carol-pw1", "create table mine (id int)").empty());

    // Read back: bob's own flags, then his group's.
    as_dbo("grant create view to clerks");
    take_batches();
    run(315, "select 340   bob\nshow\ncancel\n", &shown);
    EXPECT_TRUE(has(shown, "[380] [x] Create &Table\n  [381] [x] Create &View")) << shown;

    // public's rows alone; several grantees each get the grant.
    sent = run(315, "select 340 public\nselect 340 clerks\ncheck 382\nok\n");
    EXPECT_EQ(sent, (std::vector<std::string>{"GRANT CREATE PROCEDURE  TO [clerks]", "GRANT CREATE PROCEDURE  TO [public]"}));
}

// The queries of the commands dialog: public reads uid 0 only, a user of
// public its own uid besides.
TEST_F(Security, CommandsSecurityReadsTheRowsOfTheGrantee) {
    auto reads = [&](const std::string& script) {
        take_batches();
        w32_set_dialog_script(script.c_str());
        r->requestArgs[1] = 0;
        send(315);
        w32_set_dialog_script(nullptr);
        std::vector<std::string> out;
        for (const std::string& b : take_batches())
            if (b.find("sysprotects") != std::string::npos || b.find("user_id") != std::string::npos) out.push_back(b);
        return out;
    };
    EXPECT_EQ(reads("select 340 public\ncancel\n"),
              (std::vector<std::string>{"select uid, action, protecttype from dbo.sysprotects where  (uid = 0 ) "}));
    EXPECT_EQ(reads("select 340   carol\ncancel\n"),
              (std::vector<std::string>{"select user_id('carol')",
                                        "select uid, action, protecttype from dbo.sysprotects where  (uid = 0  or uid = 4 ) "}));
    EXPECT_EQ(reads("select 340   bob\ncancel\n"),
              (std::vector<std::string>{"select user_id('clerks')", "select user_id('bob')",
                                        "select uid, action, protecttype from dbo.sysprotects where  (uid = 0  or uid = 16384  or uid = 3 ) "}));
}

// The driver's table list (request 7) names each table's owner as the
// server's catalog keeps it: the user who made it, else dbo; the server's
// security tables are system tables, its note of owners no table at all.
TEST_F(Security, TheTableListNamesTheUserWhoMadeEachTable) {
    send(7);
    ASSERT_EQ(r->returnCode, 0) << message();
    auto* list = reinterpret_cast<HostList*>(r->result);
    std::vector<std::string> tables;
    for (HostListNode* n = list ? list->first : nullptr; n; n = n->next) {
        auto* t = static_cast<HostTableDef*>(n->item);
        tables.push_back(std::string(t->owner ? t->owner : "?") + "." + t->name + (t->isSystem ? " system" : ""));
    }
    qsvm_TableListFree(heap, list);
    for (const char* wanted : {"bob.orders", "dbo.stock", "dbo.sysusers system", "dbo.sysprotects system"})
        EXPECT_NE(std::find(tables.begin(), tables.end(), wanted), tables.end()) << wanted;
    for (const std::string& t : tables) EXPECT_EQ(t.find("tw_owners"), std::string::npos) << t;
}

} // namespace
} // namespace mss_test
