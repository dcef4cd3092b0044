// The server cursors' texts: the input is a cursor's update text, and
// lower-cased it is also the select whose words decide whether a cursor
// can change rows. The set clause taken from it makes the row update; when
// the update is accepted it runs for row 2 of an in-memory table of three
// rows, inside a savepoint that is undone again, and no other row may
// change. SQLite's work for one input is bounded, so that a text that
// loops or grows stops early.

#include <sqlite3.h>
#include <strings.h>

#include <cctype>

#include "dbserver/cursor_text.h"
#include "fuzz_support.h"

namespace {

sqlite3* g_db = nullptr;
int g_steps = 0;

// Stops a statement of the input after some 200,000 steps.
int bounded(void*) { return ++g_steps > 2000; }
void bound(bool on) {
    g_steps = 0;
    sqlite3_progress_handler(g_db, 100, on ? bounded : nullptr, nullptr);
}

void exec(const char* sql) {
    if (sqlite3_exec(g_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) tw::fuzz::fail(sqlite3_errmsg(g_db));
}

// Every row but the cursor's, as one text.
std::string other_rows() {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(g_db, "select quote(id) || quote(name) from t where _rowid_ <> 2 order by _rowid_", -1,
                           &st, nullptr) != SQLITE_OK)
        tw::fuzz::fail(sqlite3_errmsg(g_db));
    while (sqlite3_step(st) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (sqlite3_open(":memory:", &g_db) != SQLITE_OK) tw::fuzz::fail("sqlite3_open");
    sqlite3_limit(g_db, SQLITE_LIMIT_LENGTH, 100000);
    exec("create table t (id integer, name text); insert into t values (1, 'a'), (2, 'b'), (3, 'c')");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = tw::fuzz::text_of(data, size);
    std::string lower = text;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    (void)dbserver::has_word(lower, {"distinct", "group", "union", "intersect", "except", "having"});

    std::string set = dbserver::assignments(text);
    if (strncasecmp(set.c_str(), "set", 3) != 0) tw::fuzz::fail("the assignments do not begin with set");
    std::string sql = dbserver::row_update("\"main\".\"t\"", set);

    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    bound(true);
    int rc = sqlite3_prepare_v2(g_db, sql.c_str(), -1, &st, &tail);
    bound(false);
    if (rc != SQLITE_OK || !st) {
        sqlite3_finalize(st);
        return 0;
    }
    if (dbserver::changes_only_its_row(st, tail)) {
        exec("savepoint fuzz");
        std::string before = other_rows();
        sqlite3_bind_int64(st, 1, 2);
        bound(true);
        while (sqlite3_step(st) == SQLITE_ROW) {
        }
        bound(false);
        if (other_rows() != before) tw::fuzz::fail("an update of the cursor's row changed another row");
        exec("rollback to fuzz; release fuzz");
    }
    sqlite3_finalize(st);
    return 0;
}
