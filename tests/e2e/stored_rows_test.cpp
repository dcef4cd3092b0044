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

class Stored : public tw::test::RunningSite {
protected:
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

private:
    int made_ = 0;
};

TEST_F(Stored, ARowWhoseKeyIsStoredIsAnUpdateThatNoRuleOrTriggerOfInsertsSees) {
    // The side that stores holds the table with its rules and the row
    // (1, 'old', ...); the other side sends (id, name) rows, among them
    // (1, 'new'). The texts call the table $T; $T_trail, when a case makes
    // it, records what the triggers saw.
    struct Case {
        const char* name;
        std::string columns, rules, stored, sent;
        std::vector<std::string> after, trail;
    } cases[] = {
        {"NOT NULL with a NULL default", ", owner TEXT NOT NULL DEFAULT NULL", "", "(1, 'old', 'ann')", "(1, 'new')",
         {"1|new|ann"}, {}},
        {"CHECK met by the defaults", ", lo INTEGER DEFAULT 0, hi INTEGER DEFAULT 0, CHECK (lo < hi)", "",
         "(1, 'old', 1, 2)", "(1, 'new')", {"1|new|1|2"}, {}},
        {"triggers of inserts and updates", "",
         "CREATE TABLE $T_trail (what TEXT, id INTEGER);"
         "CREATE TRIGGER $T_in BEFORE INSERT ON $T BEGIN INSERT INTO $T_trail VALUES ('insert', new.id); END;"
         "CREATE TRIGGER $T_up AFTER UPDATE ON $T BEGIN INSERT INTO $T_trail VALUES ('update', new.id); END;",
         "(1, 'old')", "(1, 'new'), (2, 'two')", {"1|new", "2|two"}, {"insert|2", "update|1"}},
        {"a trigger that ignores an insert of a stored key", "",
         "CREATE TRIGGER $T_once BEFORE INSERT ON $T WHEN EXISTS (SELECT 1 FROM $T WHERE id = new.id)"
         " BEGIN SELECT RAISE(IGNORE); END;",
         "(1, 'old')", "(1, 'new'), (2, 'two')", {"1|new", "2|two"}, {}},
    };
    auto named = [](std::string text, const std::string& table) {
        for (size_t at = text.find("$T"); at != std::string::npos; at = text.find("$T", at)) text.replace(at, 2, table);
        return text;
    };
    for (const Case& c : cases)
        for (bool up : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (up ? ", uploaded" : ", downloaded"));
            std::string table = std::string(up ? "up" : "down") + std::to_string(&c - cases);
            std::string strict = named("CREATE TABLE $T (id INTEGER PRIMARY KEY, name TEXT" + c.columns +
                                           "); INSERT INTO $T VALUES " + c.stored + ";" + c.rules,
                                       table);
            std::string plain =
                named("CREATE TABLE $T (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO $T VALUES " + c.sent, table);
            run_sql(database, up ? strict : plain);
            std::string file = remote_with(up ? plain : strict);
            RunResult r = client(file, {up ? "-u" : "-d", "-n", table});
            int rows = int(c.after.size());
            EXPECT_EQ(r.exit_code, 0) << r.out;
            EXPECT_NE(r.out.find(up ? done(rows, 0) : done(0, rows)), std::string::npos) << r.out;
            const std::string& stored_in = up ? database : file;
            EXPECT_EQ(all(stored_in, table), c.after);
            if (!c.trail.empty()) {
                EXPECT_EQ(all(stored_in, table + "_trail"), c.trail);
            }
        }
}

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
    // A default of NULL is no value for a NOT NULL column either.
    run_sql(database, "CREATE TABLE keyed (id INTEGER PRIMARY KEY, owner TEXT NOT NULL);"
                      "CREATE TABLE keyed_null (id INTEGER PRIMARY KEY, owner TEXT NOT NULL DEFAULT (NULL));"
                      "INSERT INTO keyed VALUES (1, 'ann'); INSERT INTO keyed_null VALUES (1, 'ann')");
    struct Case {
        std::string ids;
        int code;
        std::string said;
    } cases[] = {
        {"(1)", 0, done(1, 1)},
        {"(1), (2)", 16, "The server refused the synchronization: table $T: a new row leaves out the column owner, "
                         "which needs a value"},
    };
    for (const std::string table : {"keyed", "keyed_null"})
        for (const Case& c : cases) {
            SCOPED_TRACE(table + " " + c.ids);
            std::string file =
                remote_with("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY); INSERT INTO " + table + " VALUES " + c.ids);
            const std::vector<std::string> remote = all(file, table);
            RunResult r = client(file);
            std::string said = c.said;
            if (size_t at = said.find("$T"); at != std::string::npos) said.replace(at, 2, table);
            EXPECT_EQ(r.exit_code, c.code) << r.out;
            EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
            EXPECT_EQ(all(database, table), std::vector<std::string>{"1|ann"});
            EXPECT_EQ(all(file, table), remote);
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
