#include "sqlite_wire.h"

#include <algorithm>
#include <sqlite3.h>

namespace twengine::wire {

std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

void bind_value(sqlite3_stmt* stmt, int index, const ValueRef& v) {
    // A null pointer would bind NULL, so an empty text or blob gets "".
    const char* bytes = v.bytes.data() ? v.bytes.data() : "";
    switch (v.type) {
    case Value::integer: sqlite3_bind_int64(stmt, index, v.integer_value); break;
    case Value::real: sqlite3_bind_double(stmt, index, v.real_value); break;
    case Value::text: sqlite3_bind_text(stmt, index, bytes, int(v.bytes.size()), SQLITE_STATIC); break;
    case Value::blob: sqlite3_bind_blob(stmt, index, bytes, int(v.bytes.size()), SQLITE_STATIC); break;
    default: sqlite3_bind_null(stmt, index); break;
    }
}

ValueRef column_value(sqlite3_stmt* stmt, int index) {
    sqlite3_value* value = sqlite3_column_value(stmt, index);
    ValueRef out;
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
        out.type = Value::integer;
        out.integer_value = sqlite3_value_int64(value);
        break;
    case SQLITE_FLOAT:
        out.type = Value::real;
        out.real_value = sqlite3_value_double(value);
        break;
    case SQLITE_TEXT:
        out.type = Value::text;
        out.bytes = {reinterpret_cast<const char*>(sqlite3_value_text(value)), size_t(sqlite3_value_bytes(value))};
        break;
    case SQLITE_BLOB: {
        out.type = Value::blob;
        const void* data = sqlite3_value_blob(value);
        out.bytes = {static_cast<const char*>(data), size_t(sqlite3_value_bytes(value))};
        break;
    }
    default: break;
    }
    return out;
}

void write_column(Writer& out, sqlite3_stmt* stmt, int index) {
    // The column's value read once, then its type and contents from it:
    // each sqlite3_column_ call looks the column up again. The connections
    // that read rows are each used by one thread at a time (opened without
    // SQLite's locks), so the value needs no protection of its own.
    sqlite3_value* value = sqlite3_column_value(stmt, index);
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER: out.integer(sqlite3_value_int64(value)); break;
    case SQLITE_FLOAT: out.real(sqlite3_value_double(value)); break;
    case SQLITE_TEXT: {
        const unsigned char* text = sqlite3_value_text(value);
        out.text({reinterpret_cast<const char*>(text), size_t(sqlite3_value_bytes(value))});
        break;
    }
    case SQLITE_BLOB: {
        const void* data = sqlite3_value_blob(value);
        out.blob({static_cast<const char*>(data), size_t(sqlite3_value_bytes(value))});
        break;
    }
    default: out.null(); break;
    }
}

namespace {

// Rows a batch holds at most, and values: past a few dozen rows or some
// hundreds of values a step's own cost no longer shows, and the statement
// stays small however wide the table.
constexpr size_t kBatchRows = 64, kBatchValues = 2048;

sqlite3_stmt* prepare_rows(sqlite3* db, const std::string& into, int width, size_t rows, const std::string& tail) {
    std::string one = "(";
    for (int i = 0; i < width; ++i) one += i ? ", ?" : "?";
    one += ")";
    std::string sql = into + " VALUES ";
    sql.reserve(sql.size() + rows * (one.size() + 2) + tail.size());
    for (size_t r = 0; r < rows; ++r) (sql += r ? ", " : "") += one;
    sql += tail;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v3(db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    return stmt;
}

} // namespace

RowInserter::~RowInserter() {
    sqlite3_finalize(batch_);
    sqlite3_finalize(single_);
}

bool RowInserter::prepare(sqlite3* db, const std::string& into, int width, const std::string& tail) {
    width_ = width;
    single_ = prepare_rows(db, into, width, 1, tail);
    if (!single_) return false;
    // No more values than a statement may have parameters.
    size_t limit = std::min(kBatchValues, size_t(std::max(sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1), 0)));
    batch_rows_ = std::min(kBatchRows, limit / size_t(std::max(width, 1)));
    if (batch_rows_ < 2) {
        batch_rows_ = 0;
        return true;
    }
    batch_ = prepare_rows(db, into, width, batch_rows_, tail);
    // A database that refuses the batch still stores row by row.
    if (!batch_) batch_rows_ = 0;
    return true;
}

bool RowInserter::step(sqlite3_stmt* stmt, const ValueRef* values, size_t rows, size_t columns,
                       const std::vector<int>& target) {
    for (size_t r = 0; r < rows; ++r)
        for (size_t i = 0; i < columns; ++i) {
            int to = target.empty() ? int(i) + 1 : target[i];
            if (to) bind_value(stmt, int(r) * width_ + to, values[r * columns + i]);
        }
    bool done = sqlite3_step(stmt) == SQLITE_DONE;
    if (!done) error_ = sqlite3_errmsg(sqlite3_db_handle(stmt));
    sqlite3_reset(stmt);
    return done;
}

RowInserter::Result RowInserter::store(Reader& reader, uint32_t rows, size_t columns, const std::vector<int>& target,
                                       uint32_t& stored) {
    values_.resize(std::max<size_t>(batch_rows_, 1) * columns);
    Result result = Result::stored;
    for (uint32_t left = rows; left > 0 && result == Result::stored;) {
        size_t now = batch_rows_ && left >= batch_rows_ ? batch_rows_ : 1;
        for (size_t k = 0; k < now * columns; ++k)
            if (!reader.value(values_[k])) {
                result = Result::bad_frame;
                break;
            }
        if (result != Result::stored) break;
        if (!step(now > 1 ? batch_ : single_, values_.data(), now, columns, target)) {
            result = Result::failed;
            break;
        }
        stored += uint32_t(now);
        left -= uint32_t(now);
    }
    // The bindings point into the payload, which goes after this call.
    release();
    return result;
}

void RowInserter::release() {
    if (batch_) sqlite3_clear_bindings(batch_);
    if (single_) sqlite3_clear_bindings(single_);
}

} // namespace twengine::wire
