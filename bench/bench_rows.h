// Tables of rows for the benchmarks that read rows: written straight into
// a SQLite file, in one transaction, with one prepared insert; and the
// baselines' connections.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>

namespace bench {

// A baseline's connection, opened as the project's own connections open
// theirs: read and write, without SQLite's lock on every call (each is
// used by one thread at a time). Null when the file cannot be opened.
sqlite3* open_sqlite(const std::string& file, bool create = false);

// A date-time text with a fraction of a second for row i, the same for
// every benchmark that stores dates: "2024-mm-dd hh:mm:ss.fff".
std::string date_time_of(long i);

// One row of an (integer, text, real, date text) table.
struct TableRow {
    int64_t id = 0;
    std::string name;
    double amount = 0;
    std::string date;
};

// Inserts of as many rows a statement as the engine stores (64), and of
// one row for the rest: `into` is "INSERT [OR ...] INTO table (columns)"
// of `width` columns. Row r of a statement binds its values from
// r * width + 1 on.
class RowBatches {
public:
    static constexpr long kRows = 64;
    RowBatches(sqlite3* db, const std::string& into, int width);
    ~RowBatches();
    RowBatches(const RowBatches&) = delete;
    RowBatches& operator=(const RowBatches&) = delete;
    bool ok() const { return batch_ && single_; }
    // The insert for the next rows when `left` rows are still to go, and
    // how many rows it takes.
    sqlite3_stmt* next(long left, long& rows) {
        rows = left >= kRows ? kRows : 1;
        return rows > 1 ? batch_ : single_;
    }

private:
    sqlite3_stmt* batch_ = nullptr;
    sqlite3_stmt* single_ = nullptr;
};

// Runs `prepare` (statements that make the table) on the file, then
// `insert` (four parameters) once for each of rows 0 to n - 1 as row(i)
// gives it; false when any of it fails.
bool fill_table(const std::string& file, const std::string& prepare, const std::string& insert, long n,
                const std::function<TableRow(long)>& row);

}  // namespace bench
