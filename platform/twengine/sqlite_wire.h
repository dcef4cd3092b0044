// Values of the exchange to and from SQLite statements, shared by the
// engine (the consolidated database) and the client side (the remote
// database): each value goes between a statement and a frame in one step.
#pragma once

#include <string>
#include <vector>

#include "exchange_wire.h"

struct sqlite3;
struct sqlite3_stmt;

namespace twengine::wire {

// An identifier in double quotes, inner quotes doubled.
std::string quoted(const std::string& name);

// Binds the value to the parameter; a text or blob is bound in place, so
// its bytes must stay until the statement has stepped.
void bind_value(sqlite3_stmt* stmt, int index, const ValueRef& v);

// The statement's column as a value of its own type; a text or blob points
// into the statement's row, valid until it steps again.
ValueRef column_value(sqlite3_stmt* stmt, int index);

// Writes the statement's column as a value of its own type. The
// statement's connection is one that a single thread uses at a time.
void write_column(Writer& out, sqlite3_stmt* stmt, int index);

// Stores the rows of frames through one INSERT, prepared twice: for a
// batch of rows at once (VALUES (...), (...), ...) and for a single row.
// A frame's rows go in order, a batch per step while a whole batch is
// left, so a row meets the rows before it exactly as it would one
// statement a row; a step costs SQLite far more than a row within it.
// The values are bound in place, so the payload must stay until store
// returns, and they are let go before it returns.
class RowInserter {
public:
    RowInserter() = default;
    ~RowInserter();
    RowInserter(const RowInserter&) = delete;
    RowInserter& operator=(const RowInserter&) = delete;

    // into: "INSERT INTO t (a, b)", width values a row; then the rows'
    // VALUES, then tail (an ON CONFLICT clause, or ""). False when a
    // statement cannot be prepared (sqlite3_errmsg tells why).
    bool prepare(sqlite3* db, const std::string& into, int width, const std::string& tail);
    explicit operator bool() const { return single_ != nullptr; }

    enum class Result { stored, bad_frame, failed };
    // Reads `rows` rows of `columns` values each and stores them; value
    // i of a row goes to the statement's value target[i] (from 1), or
    // nowhere when it is 0 (target empty: value i to value i + 1).
    // stored counts the rows stored. failed: a statement failed, and
    // error() tells why.
    Result store(Reader& reader, uint32_t rows, size_t columns, const std::vector<int>& target, uint32_t& stored);
    // Stores one row read already (its values as store takes them); false
    // when the statement failed. release() lets go of its values.
    bool insert(const ValueRef* values, size_t columns, const std::vector<int>& target) {
        return step(single_, values, 1, columns, target);
    }
    void release();
    // SQLite's account of the last failure.
    const std::string& error() const { return error_; }

private:
    bool step(sqlite3_stmt* stmt, const ValueRef* values, size_t rows, size_t columns, const std::vector<int>& target);
    sqlite3_stmt* batch_ = nullptr;
    sqlite3_stmt* single_ = nullptr;
    int width_ = 0;
    size_t batch_rows_ = 0; // rows a batch holds; 0 when every row steps alone
    std::vector<ValueRef> values_;
    std::string error_;
};

} // namespace twengine::wire
