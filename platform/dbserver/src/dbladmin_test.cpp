// dbladmin run as a person runs it: what it says, what it refuses, and
// that running login again changes only what it is given.
#define GTEST_DONT_DEFINE_FAIL 1
#define GTEST_DONT_DEFINE_SUCCEED 1
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "dblib/dblib.h"
#include "test_support.h"

namespace {

std::string dbladmin() { return tw::test::bin_dir() + "/dbladmin"; }

// The login's row in the master database: whether it has a password, its
// default database, language and trust.
std::string login_row(const std::string& server, const std::string& name) {
    std::string row;
    sqlite3* db = nullptr;
    std::string file = tw::test::stand_in_root() + "/servers/" + server + "/master.db";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db,
                               "select case when password is null then 'none' else 'hash' end || ' ' || dbname || "
                               "' ' || language || ' ' || trusted from syslogins where name = ?",
                               -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW) row = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return row;
}

bool logs_in(const std::string& server, const char* name, const char* password) {
    dbinit();
    PLOGINREC login = dblogin();
    dbsetlname(login, name, DBSETUSER);
    dbsetlname(login, password, DBSETPWD);
    PDBPROCESS d = dbopen(login, server.c_str());
    dbfreelogin(login);
    if (d) dbclose(d);
    return d != nullptr;
}

TEST(Dbladmin, SaysWhatItDidAndRefusesWhatItCannotDo) {
    struct Step {
        std::vector<std::string> args;
        std::string input;
        int exit_code;
        std::string out, err;
    } steps[] = {
        {{"yard", "create"}, "", 0, "created server yard\n", ""},
        {{"yard", "create"}, "", 0, "server yard exists already; left as it is\n", ""},
        {{"yard", "database", "sales"}, "", 0, "created database sales on server yard, owned by sa\n", ""},
        {{"yard", "database", "Sales"}, "", 0, "database Sales exists already on server yard; left as it is\n", ""},
        {{"nowhere", "database", "sales"}, "", 1, "", "dbladmin: no server named nowhere (create it first)\n"},
        {{"nowhere", "login", "sa"}, "pw-Good1\n", 1, "", "dbladmin: no server named nowhere (create it first)\n"},
        {{"yard", "login", "clerk", "--database", "sales"}, "Clerk-pw9\r\n", 0,
         "created login clerk on server yard: default database sales, language us_english\n", ""},
        // Again with no password and nothing else: nothing changes.
        {{"yard", "login", "clerk"}, "", 0,
         "login clerk on server yard is unchanged: default database sales, language us_english\n", ""},
        {{"yard", "login", "clerk", "--language", "German"}, "\n", 0,
         "changed login clerk on server yard (language): default database sales, language Deutsch\n", ""},
        {{"yard", "login", "clerk", "--language", "Klingon"}, "", 1, "",
         "dbladmin: unknown language Klingon (the server knows us_english, Deutsch, Français, Japanese, Dansk, "
         "Español, Italiano, Nederlands)\n"},
        {{"yard", "login", "clerk", "--database", "nosuchdb"}, "", 1, "", "dbladmin: no database nosuchdb on server yard\n"},
        {{"yard", "login", "newbie"}, "", 1, "", "dbladmin: a new login needs a password, unless it is trusted\n"},
        // A password line that does not end (a device, a runaway pipe) is
        // refused once it passes the bound, not read on.
        {{"yard", "login", "flood"}, std::string(size_t(1) << 20, 'x'), 1, "",
         "dbladmin: the password line is longer than 1024 bytes\n"},
        {{"yard", "login", "clerk", "--colour"}, "", 2, "", ""},
        {{"yard", "drop"}, "", 2, "", ""},
    };
    for (const Step& s : steps) {
        auto run = tw::test::run_program(dbladmin(), s.args, {}, s.input);
        std::string what = s.args[0] + " " + s.args[1] + (s.args.size() > 2 ? " " + s.args[2] : "");
        EXPECT_EQ(run.exit_code, s.exit_code) << what << "\n" << run.err;
        EXPECT_EQ(run.out, s.out) << what;
        if (s.exit_code == 2) EXPECT_NE(run.err.find("usage: dbladmin"), std::string::npos) << what;
        else EXPECT_EQ(run.err, s.err) << what;
    }
    // The refused changes left the login as the last good one made it, and
    // its password still logs in.
    EXPECT_EQ(login_row("yard", "clerk"), "hash sales Deutsch 0");
    EXPECT_EQ(login_row("yard", "newbie"), "");
    EXPECT_EQ(login_row("yard", "flood"), "");
    EXPECT_TRUE(logs_in("yard", "clerk", "Clerk-pw9"));
}

TEST(Dbladmin, PasswordsAndTrust) {
    ASSERT_EQ(tw::test::run_program(dbladmin(), {"gate", "create"}).exit_code, 0);
    auto run = tw::test::run_program(dbladmin(), {"gate", "login", "keeper"}, {}, "Old-pw1\n");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    run = tw::test::run_program(dbladmin(), {"gate", "login", "keeper"}, {}, "New-pw2\n");
    EXPECT_EQ(run.out, "changed login keeper on server gate (password): default database master, language "
                       "us_english\n");
    EXPECT_FALSE(logs_in("gate", "keeper", "Old-pw1"));
    EXPECT_TRUE(logs_in("gate", "keeper", "New-pw2"));

    // A trusted login: the note says which OS account can use it.
    run = tw::test::run_program(dbladmin(), {"gate", "login", "porter", "--trusted"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
              "created login porter on server gate: default database master, language us_english, trusted\n");
    EXPECT_NE(run.out.find("only an account named porter can use this login without a password"), std::string::npos)
        << run.out;
    EXPECT_EQ(login_row("gate", "porter"), "none master us_english 1");
    // Without trust it would have no way in: refused.
    run = tw::test::run_program(dbladmin(), {"gate", "login", "porter", "--untrusted"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "dbladmin: login porter would have neither a password nor trust\n");
    EXPECT_EQ(login_row("gate", "porter"), "none master us_english 1");
    run = tw::test::run_program(dbladmin(), {"gate", "login", "porter", "--untrusted"}, {}, "Porter-pw3\n");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "changed login porter on server gate (password, trusted): default database master, "
                       "language us_english\n");
    EXPECT_EQ(login_row("gate", "porter"), "hash master us_english 0");
}

} // namespace
