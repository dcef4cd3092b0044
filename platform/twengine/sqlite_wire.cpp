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

RowStore::~RowStore() {
    for (sqlite3_stmt* stmt : {single_, batch_, any_, find_, update_}) sqlite3_finalize(stmt);
}

namespace {

// Whether the table has triggers, and whether an insert of it meets other
// rules that an update of the same row does not: a CHECK constraint (met
// with the defaults of the columns an insert leaves out), STRICT typing, a
// conflict clause of its own, a generated column. Read from the schema's
// text, so a word that only looks like one (a column called "checked")
// errs on the side of care; so does a schema that cannot be read.
void table_rules(sqlite3* db, const std::string& table, bool& triggers, bool& others) {
    triggers = others = true;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'trigger'"
                           " AND tbl_name = ?1 COLLATE NOCASE),"
                           " EXISTS (SELECT 1 FROM pragma_table_xinfo(?1) WHERE hidden > 0)"
                           " OR EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE"
                           " AND (sql LIKE '%CHECK%' OR sql LIKE '%STRICT%' OR sql LIKE '%CONFLICT%'))",
                           -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, table.data(), int(table.size()), SQLITE_STATIC);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            triggers = sqlite3_column_int(stmt, 0) != 0;
            others = sqlite3_column_int(stmt, 1) != 0;
        }
    }
    sqlite3_finalize(stmt);
}

// The first column of the table, in its order, that an insert must give
// a value and the columns leave out: NOT NULL without a default, or with a
// default of NULL; "" when there is none. A column that is the table's
// rowid (the one column of its primary key, declared INTEGER, of a table
// with rowids: no index holds its key) gets a value of its own.
std::string needed_column(sqlite3* db, const std::string& table, const std::vector<std::string>& columns) {
    sqlite3_stmt* stmt = nullptr;
    std::string needed;
    if (sqlite3_prepare_v2(db,
                           "SELECT name FROM pragma_table_info(?1) WHERE \"notnull\""
                           " AND (dflt_value IS NULL OR upper(trim(dflt_value, '( )')) = 'NULL')"
                           " AND NOT (pk = 1 AND upper(type) = 'INTEGER'"
                           " AND (SELECT count(*) FROM pragma_table_info(?1) WHERE pk > 0) = 1"
                           " AND NOT EXISTS (SELECT 1 FROM pragma_index_list(?1) WHERE origin = 'pk'))"
                           " ORDER BY cid",
                           -1, &stmt, nullptr) != SQLITE_OK)
        return needed;
    sqlite3_bind_text(stmt, 1, table.data(), int(table.size()), SQLITE_STATIC);
    while (needed.empty() && sqlite3_step(stmt) == SQLITE_ROW) {
        std::string name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        if (std::none_of(columns.begin(), columns.end(),
                         [&](const std::string& column) { return sqlite3_stricmp(column.c_str(), name.c_str()) == 0; }))
            needed = name;
    }
    sqlite3_finalize(stmt);
    return needed;
}

} // namespace

bool RowStore::prepare(sqlite3* db, const std::string& table, const std::vector<std::string>& columns,
                       const std::vector<size_t>& key) {
    db_ = db;
    columns_ = columns;
    key_ = key;
    // A new row is refused, naming such a column.
    required_ = needed_column(db, table, columns);
    const std::string& required = required_;
    width_ = columns.size();
    // Each statement numbers a row's values as the columns come, so one
    // row binds the same way to all of them.
    std::string into = "INSERT INTO " + quoted(table) + " (", sets, excluded, where, matched, target;
    for (size_t i = 0; i < width_; ++i) {
        std::string column = quoted(columns[i]), parameter = "?" + std::to_string(i + 1);
        into += (i ? ", " : "") + column;
        if (std::find(key.begin(), key.end(), i) == key.end()) {
            sets += (sets.empty() ? "" : ", ") + column + " = " + parameter;
            excluded += (excluded.empty() ? "" : ", ") + column + " = excluded." + column;
        } else {
            where += (where.empty() ? "" : " AND ") + column + " = " + parameter;
            matched += std::string(matched.empty() ? "" : " AND ") + "stored." + column + " = batch.column" +
                       std::to_string(std::find(key.begin(), key.end(), i) - key.begin() + 1);
        }
    }
    into += ")";
    for (size_t k : key) target += (target.empty() ? "" : ", ") + quoted(columns[k]);
    auto make = [&](const std::string& sql, sqlite3_stmt*& stmt) {
        if (sqlite3_prepare_v3(db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) == SQLITE_OK)
            return true;
        error_ = sqlite3_errmsg(db);
        return false;
    };
    // No more values than a statement may have parameters.
    size_t limit = std::min(kBatchValues, size_t(std::max(sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1), 0)));
    batch_rows_ = std::min(kBatchRows, limit / std::max<size_t>(width_, 1));
    if (batch_rows_ < 2) batch_rows_ = 0;
    bool triggers = true, others = true;
    table_rules(db, table, triggers, others);
    // Where an insert meets nothing that the update of the same row does
    // not (no trigger, no other rule, and the columns left out need no
    // value), the upsert of a batch stores each row whose key is stored as
    // that update, in order, in one step.
    plain_ = !triggers && !others && required.empty();
    if (plain_) {
        std::string tail = " ON CONFLICT (" + target + ") DO " + (excluded.empty() ? "NOTHING" : "UPDATE SET " + excluded);
        single_ = prepare_rows(db, into, int(width_), 1, tail);
        if (!single_) {
            error_ = sqlite3_errmsg(db);
            return false;
        }
        if (batch_rows_ && !(batch_ = prepare_rows(db, into, int(width_), batch_rows_, tail))) batch_rows_ = 0;
        return true;
    }
    // Elsewhere a stored row is updated and a new one inserted, each by its
    // own statement.
    if (!make("SELECT 1 FROM " + quoted(table) + " WHERE " + where, find_) ||
        (!sets.empty() && !make("UPDATE " + quoted(table) + " SET " + sets + " WHERE " + where, update_)))
        return false;
    single_ = prepare_rows(db, into, int(width_), 1, "");
    if (!single_) {
        error_ = sqlite3_errmsg(db);
        return false;
    }
    // Rows that leave out a column an insert needs can only update: they
    // go one by one.
    if (!batch_rows_ || !required.empty()) {
        batch_rows_ = 0;
        return true;
    }
    // New rows are inserted a batch at a time by one statement that stops
    // at any conflict, whatever the table says: a key stored already or
    // twice within the batch, or any rule broken, undoes the statement, and
    // its rows then go one by one. Only a trigger could let a row whose key
    // is stored pass (one that ignores the insert): where the table has
    // triggers, the batch's keys are looked up first, in one more step.
    batch_ = prepare_rows(db, "INSERT OR ABORT" + into.substr(6), int(width_), batch_rows_, "");
    std::string one = "(";
    for (size_t i = 0; i < key.size(); ++i) one += i ? ", ?" : "?";
    one += ")";
    // (Each key of the batch is looked up by the table's index: a list of
    // row values after IN would scan the table for a key of two columns.)
    std::string any = "SELECT 1 FROM (VALUES ";
    for (size_t r = 0; r < batch_rows_; ++r) (any += r ? ", " : "") += one;
    any += ") AS batch WHERE EXISTS (SELECT 1 FROM " + quoted(table) + " AS stored WHERE " + matched + ") LIMIT 1";
    // A database that refuses the batch still stores row by row.
    if (!batch_ || (triggers && !make(any, any_))) {
        sqlite3_finalize(batch_);
        batch_ = nullptr;
        batch_rows_ = 0;
    }
    return true;
}

void RowStore::bind_row(sqlite3_stmt* stmt, const ValueRef* values, size_t first) {
    for (size_t i = 0; i < width_; ++i) bind_value(stmt, int(first + i + 1), values[i]);
}

// Steps a statement once: row tells whether it gave a row. False when it
// failed (error_ tells why).
bool RowStore::step(sqlite3_stmt* stmt, bool& row) {
    int rc = sqlite3_step(stmt);
    row = rc == SQLITE_ROW;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) error_ = sqlite3_errmsg(db_);
    sqlite3_reset(stmt);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

bool RowStore::store_row(const ValueRef* values) {
    bool found = false, row = false;
    if (update_ && !expect_new_) {
        // Expected stored: the update finds the row; only when it changed
        // none is the key looked up (a trigger may have left the row as it
        // was), and inserted when it is not there.
        bind_row(update_, values, 0);
        if (!step(update_, row)) return false;
        found = sqlite3_changes(db_) > 0;
    }
    if (!found) {
        for (size_t k : key_) bind_value(find_, int(k + 1), values[k]);
        if (!step(find_, found)) return false;
        if (found && update_ && expect_new_) {
            bind_row(update_, values, 0);
            if (!step(update_, row)) return false;
        }
    }
    if (found) {
        expect_new_ = false;
        new_in_a_row_ = 0;
        return true;
    }
    if (!required_.empty()) {
        error_ = "a new row leaves out the column " + required_ + ", which needs a value";
        return false;
    }
    bind_row(single_, values, 0);
    if (!step(single_, row)) return false;
    if (batch_rows_ && ++new_in_a_row_ >= batch_rows_) expect_new_ = true;
    return true;
}

bool RowStore::upsert(size_t rows) {
    sqlite3_stmt* stmt = rows > 1 ? batch_ : single_;
    for (size_t r = 0; r < rows; ++r) bind_row(stmt, &values_[r * width_], r * width_);
    bool row = false;
    return step(stmt, row);
}

bool RowStore::store_batch() {
    bool any = false;
    if (any_) {
        for (size_t r = 0; r < batch_rows_; ++r)
            for (size_t k = 0; k < key_.size(); ++k)
                bind_value(any_, int(r * key_.size() + k + 1), values_[r * width_ + key_[k]]);
        if (!step(any_, any)) return false;
    }
    if (!any) {
        for (size_t r = 0; r < batch_rows_; ++r) bind_row(batch_, &values_[r * width_], r * width_);
        int rc = sqlite3_step(batch_);
        sqlite3_reset(batch_);
        if (rc == SQLITE_DONE) return true;
        // A transaction that the failure ended (a trigger's ROLLBACK)
        // leaves nothing to store into.
        if (sqlite3_get_autocommit(db_)) {
            error_ = sqlite3_errmsg(db_);
            return false;
        }
    }
    // Some keys are stored, or the batch broke a rule: row by row.
    for (size_t r = 0; r < batch_rows_; ++r)
        if (!store_row(&values_[r * width_])) return false;
    return true;
}

RowStore::Result RowStore::store(Reader& reader, uint32_t rows, size_t columns, const std::vector<int>& target,
                                 uint32_t& stored) {
    values_.assign(std::max<size_t>(batch_rows_, 1) * width_, ValueRef{});
    ValueRef skipped;
    Result result = Result::stored;
    for (uint32_t left = rows; left > 0 && result == Result::stored;) {
        size_t now = batch_rows_ && (plain_ || expect_new_) && left >= batch_rows_ ? batch_rows_ : 1;
        for (size_t r = 0; r < now && result == Result::stored; ++r)
            for (size_t i = 0; i < columns; ++i) {
                int to = target.empty() ? int(i) + 1 : target[i];
                if (!reader.value(to ? values_[r * width_ + size_t(to - 1)] : skipped)) {
                    result = Result::bad_frame;
                    break;
                }
            }
        if (result != Result::stored) break;
        for (size_t r = 0; r < now && result == Result::stored; ++r)
            for (size_t k : key_)
                if (values_[r * width_ + k].type == Value::null) {
                    error_ = "a row has no value in its key column " + columns_[k];
                    result = Result::failed;
                    break;
                }
        if (result != Result::stored) break;
        if (!(plain_ ? upsert(now) : now > 1 ? store_batch() : store_row(values_.data()))) {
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

void RowStore::release() {
    for (sqlite3_stmt* stmt : {single_, batch_, any_, find_, update_})
        if (stmt) sqlite3_clear_bindings(stmt);
}

} // namespace twengine::wire
