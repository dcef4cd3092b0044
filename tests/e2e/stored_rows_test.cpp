// What a synchronization stores, run as a person runs it (twserver, twusers
// and twclient on SQLite files) and checked row by row in both databases
// afterwards: a row whose key is stored updates that row and nothing else,
// a new row is inserted, and a row that cannot be matched is refused with
// the table's name rather than stored again at every run.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "site.h"

namespace {

using tw::test::RunResult;
using tw::test::rows_of;
using tw::test::run_sql;

class Stored : public tw::test::Site {
protected:
    void SetUp() override {
        Site::SetUp();
        running = server({"-w", "2"});
        ASSERT_TRUE(waiting(*running, 2)) << running->out() << running->err();
    }
    void TearDown() override {
        auto halt = tw::test::run_program(tw::test::bin_dir() + "/twhalt", {}, {{"TNSOCK_PORT", port}});
        EXPECT_EQ(halt.exit_code, 0);
        EXPECT_EQ(running->finish(), 0);
    }
    // A new remote database made by the statements.
    std::string remote_with(const std::string& sql) {
        std::string file = dir.file("stored-" + std::to_string(++made_) + ".db");
        run_sql(file, sql);
        return file;
    }
    // Every row of the table, in the order of its values.
    static std::vector<std::string> all(const std::string& file, const std::string& table) {
        std::vector<std::string> rows = rows_of(file, "SELECT * FROM " + table);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    std::unique_ptr<tw::test::Process> running;

private:
    int made_ = 0;
};

TEST_F(Stored, AConsolidatedTableWithoutAKeyIsRefusedAndAUniqueIndexServesAsOne) {
    run_sql(database, "CREATE TABLE loose (id INTEGER, note TEXT);"
                      "CREATE TABLE coded (cid INTEGER PRIMARY KEY, code TEXT UNIQUE, note TEXT)");
    struct Case {
        std::string table, remote; // the remote database's table
        int code;
        std::string said;
        std::vector<std::string> consolidated; // after every run
    } cases[] = {
        {"loose", "CREATE TABLE loose (id INTEGER PRIMARY KEY, note TEXT); INSERT INTO loose VALUES (1, 'one'), (2, 'two')",
         16,
         "The server refused the synchronization: table loose has no primary key or unique index among the columns "
         "sent, so its rows cannot be matched",
         {}},
        // The remote's key is the consolidated table's unique column.
        {"coded", "CREATE TABLE coded (code TEXT PRIMARY KEY, note TEXT); INSERT INTO coded VALUES ('a', 'one'), ('b', 'two')",
         0, done(2, 2), {"1|a|one", "2|b|two"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const std::string& table = c.table;
        std::string file = remote_with(c.remote);
        const std::vector<std::string> remote = all(file, table);
        for (int run = 0; run < 3; ++run) {
            RunResult r = client(file, {"-n", table});
            EXPECT_EQ(r.exit_code, c.code) << r.out;
            EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
            EXPECT_EQ(all(database, table), c.consolidated);
            EXPECT_EQ(all(file, table), remote);
        }
    }
}

TEST_F(Stored, ARemoteTableOfOnlyTheKeyNeedsNoStoreForAStoredRowAndIsRefusedANewOne) {
    run_sql(database, "CREATE TABLE keyed (id INTEGER PRIMARY KEY, owner TEXT NOT NULL);"
                      "INSERT INTO keyed VALUES (1, 'ann')");
    struct Case {
        std::string ids;
        int code;
        std::string said;
    } cases[] = {
        {"(1)", 0, done(1, 1)},
        {"(1), (2)", 16,
         "The server refused the synchronization: table keyed: a new row leaves out the column owner, which needs a "
         "value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ids);
        std::string file = remote_with("CREATE TABLE keyed (id INTEGER PRIMARY KEY); INSERT INTO keyed VALUES " + c.ids);
        const std::vector<std::string> remote = all(file, "keyed");
        RunResult r = client(file);
        EXPECT_EQ(r.exit_code, c.code) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_EQ(all(database, "keyed"), std::vector<std::string>{"1|ann"});
        EXPECT_EQ(all(file, "keyed"), remote);
    }
}

TEST_F(Stored, ARowWithoutAValueInItsKeyIsRefusedNamingTheTableBeforeAnythingIsStored) {
    // SQLite lets every column of a composite key hold NULL; no stored row
    // ever matches such a row.
    const std::string table = "CREATE TABLE pairs (a TEXT, b TEXT, note TEXT, PRIMARY KEY (a, b));";
    run_sql(database, table + "INSERT INTO pairs VALUES ('c', '1', 'kept')");
    struct Case {
        const char* name;
        std::string remote_rows, consolidated_rows; // added for the case
        std::vector<std::string> words;
        int code;
        std::string said;
    } cases[] = {
        {"the remote database's row", "('r', NULL, 'remote')", "", {}, 13,
         "The table pairs has a row without a value in its key column b: such a row cannot be matched"},
        {"the consolidated database's row", "", "('n', NULL, 'cons')", {"-d"}, 18,
         "The downloaded rows of table pairs could not be stored in the remote database: a row has no value in its"
         " key column b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.consolidated_rows.empty()) run_sql(database, "INSERT INTO pairs VALUES " + c.consolidated_rows);
        std::string file = remote_with(table + "INSERT INTO pairs VALUES ('a', '1', 'one')" +
                                       (c.remote_rows.empty() ? "" : ", " + c.remote_rows));
        const std::vector<std::string> consolidated = all(database, "pairs"), remote = all(file, "pairs");
        for (int run = 0; run < 2; ++run) {
            RunResult r = client(file, c.words);
            EXPECT_EQ(r.exit_code, c.code) << r.out;
            EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("The remote database is unchanged."), std::string::npos) << r.out;
            EXPECT_EQ(all(database, "pairs"), consolidated);
            EXPECT_EQ(all(file, "pairs"), remote);
        }
    }
}

} // namespace
