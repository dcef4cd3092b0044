// Tables of rows for the benchmarks that read rows: written straight into
// a SQLite file, in one transaction, with one prepared insert.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace bench {

// One row of an (integer, text, real, date text) table.
struct TableRow {
    int64_t id = 0;
    std::string name;
    double amount = 0;
    std::string date;
};

// Runs `prepare` (statements that make the table) on the file, then
// `insert` (four parameters) once for each of rows 0 to n - 1 as row(i)
// gives it; false when any of it fails.
bool fill_table(const std::string& file, const std::string& prepare, const std::string& insert, long n,
                const std::function<TableRow(long)>& row);

}  // namespace bench
