/*
 * Opens SQLite files, builds insert statements and fills tables for the benchmarks. fill_table
 * opens and closes a connection of its own, while RowBatches borrows its caller's and owns just
 * its two statements. Failures come back as null or false, without SQLite's message.
 */
#include "bench_rows.h"

#include <cstdio>

namespace bench {

sqlite3* open_sqlite(const std::string& file, bool create) {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) == SQLITE_OK) return db;
    // A failed open usually still yields a handle, which has to be closed; closing null does
    // nothing.
    sqlite3_close(db);
    return nullptr;
}

std::string date_time_of(long i) {
    char text[32];
    // Days stop at 28, so they fit every month. Row 61 gives "2024-02-06 13:01:01.183".
    std::snprintf(text, sizeof text, "2024-%02ld-%02ld %02ld:%02ld:%02ld.%03ld", i % 12 + 1, i % 28 + 1, i % 24,
                  i % 60, (i / 60) % 60, (i % 333) * 3);
    return text;
}

namespace {

sqlite3_stmt* prepare_rows(sqlite3* db, const std::string& into, int width, long rows) {
    std::string one = "(";
    for (int i = 0; i < width; ++i) one += i ? ", ?" : "?";
    one += ")";
    std::string sql = into + " VALUES ";
    // Width 2 and two rows end in "VALUES (?, ?), (?, ?)".
    for (long r = 0; r < rows; ++r) (sql += r ? ", " : "") += one;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v3(db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    return stmt;
}

} // namespace

RowBatches::RowBatches(sqlite3* db, const std::string& into, int width)
    : batch_(prepare_rows(db, into, width, kRows)), single_(prepare_rows(db, into, width, 1)) {}

// Must run before the connection is closed, since sqlite3_close refuses while statements remain.
RowBatches::~RowBatches() {
    sqlite3_finalize(batch_);
    sqlite3_finalize(single_);
}

bool fill_table(const std::string& file, const std::string& prepare, const std::string& insert, long n,
                const std::function<TableRow(long)>& row) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    bool ok = sqlite3_exec(db, prepare.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "begin", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    ok = ok && sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr) == SQLITE_OK;
    for (long i = 0; ok && i < n; ++i) {
        TableRow r = row(i);
        sqlite3_bind_int64(st, 1, r.id);
        // SQLite copies the text, as r is gone after this pass.
        sqlite3_bind_text(st, 2, r.name.data(), static_cast<int>(r.name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 3, r.amount);
        sqlite3_bind_text(st, 4, r.date.data(), static_cast<int>(r.date.size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
        // Without the reset, the next row's binds would be refused.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) == SQLITE_OK;
    // After a failed row the transaction is still open, and closing rolls it back.
    sqlite3_close(db);
    return ok;
}

}  // namespace bench
