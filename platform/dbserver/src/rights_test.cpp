// The rights of the embedded server as a login of a database with nothing
// else tries them. sa is dbo of sales and owns secret and payroll, which
// hold values found nowhere else and are granted to nobody, the view
// on_shown over secret, memo (carl may read it) and the procedure nightly;
// carl may create tables, views and procedures; dora may do nothing. Each
// case is checked as a person checks it: the rows carl and dora see, then
// dbo's rows and sa's login.
#include <chrono>

#include "server_test_support.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

class Rights : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // carl and dora work in sales: their logins make them its users.
        std::string error;
        dblib::admin::LoginOptions quick;
        quick.quick_hash = true;
        quick.default_database = "sales";
        ASSERT_TRUE(dblib::admin::add_login(server_, "carl", "carl-Pw1", quick, error)) << error;
        ASSERT_TRUE(dblib::admin::add_login(server_, "dora", "dora-Pw1", quick, error)) << error;
        sa_ = connect();
        ASSERT_NE(sa_, nullptr);
        ASSERT_EQ(dbuse(sa_, "sales"), SUCCEED);
        for (const char* batch : {
                 "create table secret (id int, s varchar(40), n int)",
                 "insert secret values (1, 'cobalt kestrel', 73618194) insert secret values (2, 'kestrel two', 5)",
                 "create table payroll (id int, pay int) insert payroll values (1, 92440731)",
                 "create table memo (id int, s varchar(40)) insert memo values (1, 'hello')",
                 "create view on_shown as select id, s from secret where id = 0",
                 "create procedure nightly as update memo set s = s",
                 "grant create table, create view, create procedure to carl grant select on memo to carl",
             })
            ok(sa_, batch);
        carl_ = connect("carl", "carl-Pw1");
        dora_ = connect("dora", "dora-Pw1");
        ASSERT_NE(carl_, nullptr);
        ASSERT_NE(dora_, nullptr);
        take_seen();
        sa_hash_ = sa_password_hash();
    }
    void TearDown() override {
        // Whatever a case tried, dbo's tables hold what they held and sa
        // logs in with its password as before.
        if (!HasFatalFailure()) {
            PDBPROCESS check = connect();
            ASSERT_NE(check, nullptr);
            ASSERT_EQ(dbuse(check, "sales"), SUCCEED);
            EXPECT_EQ(query(check, "select id, s, n from secret order by id"),
                      (Rows{{"1", "cobalt kestrel", "73618194"}, {"2", "kestrel two", "5"}}));
            EXPECT_EQ(query(check, "select id, pay from payroll"), (Rows{{"1", "92440731"}}));
            EXPECT_EQ(sa_password_hash(), sa_hash_);
        }
        ServerTest::TearDown();
    }

    // Runs a batch that is to succeed.
    void ok(PDBPROCESS d, const std::string& batch) {
        query(d, batch);
        EXPECT_EQ(reported_numbers(), std::vector<int>{}) << batch;
    }
    // Runs a batch that is to be refused with the messages given.
    void refused(PDBPROCESS d, const std::string& batch, std::vector<int> numbers) {
        Rows rows = query(d, batch);
        EXPECT_EQ(reported_numbers(), numbers) << batch;
        EXPECT_EQ(rows, Rows{}) << batch;
    }
    // sa's password hash as master keeps it.
    std::string sa_password_hash() {
        sqlite3* h = nullptr;
        std::string hash;
        if (sqlite3_open_v2(database_file("master").c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(h, "select password from syslogins where name = 'sa'", -1, &st, nullptr) ==
                    SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
                hash = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            sqlite3_finalize(st);
        }
        sqlite3_close(h);
        return hash;
    }
    // Another process: qshost with the server's driver, logged in as sa in
    // sales, running the statements.
    tw::test::RunResult as_sa_elsewhere(const std::vector<std::string>& statements) {
        std::vector<std::string> args{"load MSS",      "set server " + server_, "set login sa",
                                      "set password s3cret!", "set database sales", "connect"};
        for (const std::string& s : statements) args.push_back("sql " + s);
        return tw::test::run_program(tw::test::bin_dir() + "/qshost", args, {{"W32_ROOT", tw::test::stand_in_root()}});
    }

    PDBPROCESS sa_ = nullptr, carl_ = nullptr, dora_ = nullptr;
    std::string sa_hash_;
};

// A revoke another process makes reaches an open connection at its next
// statement, even one it ran before and keeps prepared.
TEST_F(Rights, AChangeOfRightsInAnotherProcessCountsAtTheNextStatement) {
    EXPECT_EQ(query(carl_, "select s from memo"), (Rows{{"hello"}}));
    auto run = as_sa_elsewhere({"revoke select on memo from carl"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    refused(carl_, "select s from memo", {229});
    run = as_sa_elsewhere({"grant select on memo to carl"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(query(carl_, "select s from memo"), (Rows{{"hello"}}));
}

// A transaction that has only read holds up no writer: neither dbo in
// the database nor dbladmin in master waits for it.
TEST_F(Rights, ATransactionThatHasOnlyReadHoldsUpNoWriter) {
    EXPECT_EQ(query(carl_, "begin tran select s from memo"), (Rows{{"hello"}}));
    auto start = std::chrono::steady_clock::now();
    ok(sa_, "update memo set s = 'changed'");
    auto added = tw::test::run_program(tw::test::bin_dir() + "/dbladmin", {server_, "login", "erin"}, {}, "Erin-pw1\n");
    EXPECT_EQ(added.exit_code, 0) << added.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ok(carl_, "commit tran");
    EXPECT_EQ(query(carl_, "select s from memo"), (Rows{{"changed"}}));
}

} // namespace
