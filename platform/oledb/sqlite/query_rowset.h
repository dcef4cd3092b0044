// The rowset of a query: it steps the query's SQLite statement as the
// consumer fetches, so that a result of any size costs the memory of the
// rows the consumer holds. Values go from the statement to the bound types
// in one conversion.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "oledb/table_rowset.h"
#include "provider.h"

namespace oledb {

// One row copied out of its statement: each value's storage class, its
// number, or where its bytes (a text as SQLite's UTF-8) lie in the row's
// byte store.
struct StoredValue {
    int storage = SQLITE_NULL;
    int64_t integer = 0;
    double real = 0;
    size_t offset = 0;
    size_t length = 0;
};

struct StoredRow {
    std::vector<StoredValue> values;
    std::vector<uint8_t> bytes;
    // Copies the statement's current row, reusing the row's storage.
    void copy_from(sqlite3_stmt* stmt, int columns);
};

// The columns of a compiled statement. Columns of a table take its declared
// type and nullability; an expression is typed from the rows given (the
// rows read ahead, or none before the statement ran).
std::vector<ResultColumn> describe_statement(sqlite3* db, sqlite3_stmt* stmt, const std::vector<StoredRow>* rows);

// How many rows a query is read ahead to type the expressions among its
// columns: a longer text further on is longer than the column's size, and a
// consumer that binds by the size gets it cut (DBSTATUS_S_TRUNCATED).
constexpr size_t kTypingRows = 100;

// What makes the rows of a query changeable: the one table all its
// columns read and, for each column, the table's column it reads. The
// query then runs with the row's rowid as its first column, which the
// rowset keeps to itself (keyed_query_text).
struct RowKey {
    std::string schema;
    std::string table;
    std::vector<std::string> columns;
};

// The text of one SELECT with rowid put first among its columns; empty
// when the text is not a SELECT.
std::string keyed_query_text(const std::string& text);
// The key of a statement compiled from keyed_query_text; false when its
// columns do not all read columns of one table.
bool statement_row_key(sqlite3_stmt* stmt, RowKey* key);

// A rowset over a query whose statement has been bound and stepped once
// (first is that step's SQLITE_ROW or SQLITE_DONE). The rowset owns the
// statement and gives it back to the session's cache, under key (the text
// from the statement's start to the end of the command text), when it is
// done with it. With whole set, every row is read now: the query's rows are
// then those of the moment it ran, whatever runs after it.
// source is the command (a reference is held, which keeps the session).
// With a row key, the rowset also offers IRowsetChange, and long values
// through ISequentialStream, both by the rows' rowids. With bookmarks it
// has a bookmark column 0 (bookmark_column), each row's position.
// On failure the statement has been given back and the error reported.
HRESULT make_query_rowset(SessionContext* session, sqlite3_stmt* stmt, std::string key, int first, bool whole,
                          IUnknown* source, com::Ptr<IUnknown>* rowset, const RowKey* rowKey = nullptr,
                          bool bookmarks = false);

} // namespace oledb
