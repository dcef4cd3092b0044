// Server cursors: dbcursoropen and the calls on its cursor. A cursor runs
// its select as a statement of its own on the session's database, between
// the connection's batches, and never holds the result: a keyset cursor
// keeps the row ids of its rows and reads each row by its id when it is
// fetched; the other cursors step the select to the row a fetch asks for
// (stepping it again from the start to go back). A select of plain columns
// of one table (a keyed select) can update and delete the fetched rows.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "dbserver/cursor_text.h"
#include "internal.h"
#include "dbserver/rows.h"

namespace dblib {
namespace {

// Library errors of the cursor calls.
constexpr int kCursorState = 10085;   // the cursor or its connection cannot do this now
constexpr int kFetchOutside = 10086;  // a fetch outside the cursor's rows
constexpr int kColumnRange = 10087;   // no such column
constexpr int kNotUpdatable = 10088;  // the cursor cannot change its rows
constexpr int kRowGone = 16934;       // the row changed by the cursor is no longer there

Message not_a_select() {
    return server_message(16950, 16, "A cursor can only be opened on a select statement.");
}

bool not_wanted(const void* p) { return p == nullptr || reinterpret_cast<intptr_t>(p) == -1; }

struct CursorBind {
    int type = 0;
    DBINT length = 0;
    DBINT* outlen = nullptr;
    uint8_t* address = nullptr;
};

// The size of a variable of a fixed bind type; 0 for the types whose
// variables take the length given to the bind.
size_t fixed_bind_size(int vartype) {
    int size = fixed_length(bind_server_type(vartype));
    return size > 0 ? static_cast<size_t>(size) : 0;
}

} // namespace

} // namespace dblib

struct DBCURSOR {
    DBPROCESS* dbproc = nullptr;  // null once the connection closed or changed its database
    dblib::Session* session = nullptr;
    uint64_t generation = 0;      // the session's database the statements belong to
    int scroll = CUR_FORWARD;
    int concurrency = CUR_READONLY;
    size_t nrows = 1;
    DBINT* status = nullptr;      // nrows words of the caller's
    std::vector<dblib::Column> columns;
    std::vector<dblib::CursorBind> binds;

    // The select; a keyed one has the row id as its first column.
    sqlite3_stmt* rows = nullptr;
    int first = 0;                // the statement's index of column 1
    bool keyed = false;
    std::string schema, table;    // the table of a keyed select
    // A keyset cursor: the row ids, and the select of one row by its id.
    bool keyset = false;
    std::vector<int64_t> keys;
    sqlite3_stmt* by_key = nullptr;

    long stepped = 0;             // rows the select has stepped over
    long count = -1;              // rows of the result, once known
    long position = 0;            // row number of the first buffer row, 0 before the first
    std::vector<int64_t> buffer_keys;
    std::vector<bool> filled;     // the buffer rows a fetch found
    dblib::RowBlock row;          // the row being read, in the server's format

    ~DBCURSOR() { finalize(); }
    void finalize() {
        sqlite3_finalize(rows);
        sqlite3_finalize(by_key);
        rows = by_key = nullptr;
    }
};

namespace dblib {
namespace {

std::mutex g_cursor_mutex;
// The open cursors of each connection. A plain object of the library: the
// driver loads and unloads the library, and a block made once per load
// would be lost at each unload.
std::map<DBPROCESS*, std::set<DBCURSOR*>> g_cursor_map;
std::map<DBPROCESS*, std::set<DBCURSOR*>>* const g_cursors = &g_cursor_map;

void fail(DBPROCESS* dbproc, int number, const std::string& text) {
    deliver_message(dbproc, library_error(number, EXPROGRAM, text));
}

// The cursor's connection when it can work now (no batch results pending).
// A batch's use statement may have changed the database since the cursor
// opened: its statements then go, and only dbcursorclose remains.
Session* usable(DBCURSOR* c) {
    if (!c) return nullptr;
    if (c->dbproc && c->rows && c->session->generation() != c->generation) c->finalize();
    if (!c->dbproc || !c->rows) {
        fail(c->dbproc, kCursorState, "The cursor's connection was closed or changed its database.");
        return nullptr;
    }
    return session_for_new_operation(c->dbproc);
}

bool prepare(Session& session, const std::string& sql, sqlite3_stmt** st) {
    Session::Compiling compiling(session, sql);
    return sqlite3_prepare_v2(session.database_handle(), sql.c_str(), -1, st, nullptr) == SQLITE_OK && *st;
}

// The select with the row id of its one table in front, when every column
// is a plain column of that table; false otherwise.
bool prepare_keyed(DBCURSOR* c, Session& session, const std::string& sql) {
    std::string lower = lowered(sql);
    size_t at = lower.find_first_not_of(" \t\r\n");
    if (at == std::string::npos || lower.compare(at, 6, "select") != 0 ||
        has_word(lower, {"distinct", "group", "union", "intersect", "except", "having"}))
        return false;
    at += 6;
    sqlite3_stmt* st = nullptr;
    if (!prepare(session, sql.substr(0, at) + " _rowid_," + sql.substr(at), &st)) {
        sqlite3_finalize(st);
        return false;
    }
    int n = sqlite3_column_count(st);
    const char* table = n > 1 ? sqlite3_column_table_name(st, 1) : nullptr;
    const char* schema = n > 1 ? sqlite3_column_database_name(st, 1) : nullptr;
    bool plain = table && schema;
    for (int i = 1; plain && i < n; ++i) {
        const char* t = sqlite3_column_table_name(st, i);
        const char* s = sqlite3_column_database_name(st, i);
        plain = t && s && sqlite3_column_origin_name(st, i) && std::strcmp(t, table) == 0 && std::strcmp(s, schema) == 0;
    }
    if (!plain) {
        sqlite3_finalize(st);
        return false;
    }
    c->rows = st;
    c->first = 1;
    c->keyed = true;
    c->table = table;
    c->schema = schema;
    return true;
}

// Reads the select's rows from the start up to row n; false when the
// result ends before it (count is then known) or fails.
bool step_to(DBCURSOR* c, long n, Message& failure) {
    if (n <= c->stepped) {
        sqlite3_reset(c->rows);
        c->stepped = 0;
    }
    while (c->stepped < n) {
        int rc = sqlite3_step(c->rows);
        if (rc == SQLITE_ROW) {
            ++c->stepped;
            continue;
        }
        if (rc != SQLITE_DONE) {
            failure = c->session->sqlite_message();
            sqlite3_reset(c->rows);
            c->stepped = 0;
            return false;
        }
        c->count = c->stepped;
        // Stepped past the end: the next read starts again.
        c->stepped = LONG_MAX;
        return false;
    }
    return true;
}

long row_count(DBCURSOR* c, Message& failure, bool& failed) {
    failed = false;
    if (c->keyset) return static_cast<long>(c->keys.size());
    if (c->count < 0 && step_to(c, LONG_MAX - 1, failure)) return LONG_MAX - 1;
    if (c->count < 0) failed = true;
    return c->count;
}

enum class Read { Row, End, Missing, Failed };

// Row n into c->row (and its key): a stepped statement is left on the row.
Read read_row(DBCURSOR* c, long n, int64_t& key, Message& failure) {
    sqlite3_stmt* st;
    int first;
    if (c->keyset) {
        if (n < 1 || n > static_cast<long>(c->keys.size())) return Read::End;
        key = c->keys[static_cast<size_t>(n - 1)];
        st = c->by_key;
        first = 0;
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, key);
        int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) return Read::Missing;
        if (rc != SQLITE_ROW) {
            failure = c->session->sqlite_message();
            return Read::Failed;
        }
    } else {
        if (n < 1 || (c->count >= 0 && n > c->count)) return Read::End;
        if (!step_to(c, n, failure)) return c->count >= 0 ? Read::End : Read::Failed;
        st = c->rows;
        first = c->first;
        key = c->keyed ? sqlite3_column_int64(st, 0) : 0;
    }
    bool converted = convert_statement_row(st, first, c->columns, c->session->textsize(), c->row, failure);
    // A row read by its id leaves no statement open between fetches.
    if (c->keyset) sqlite3_reset(st);
    return converted ? Read::Row : Read::Failed;
}

// Fills the buffer from row `target` on; false after a failure.
bool fill_buffer(DBCURSOR* c, long target, Message& failure) {
    for (size_t i = 0; i < c->nrows; ++i) {
        int64_t key = 0;
        Read got = read_row(c, target + static_cast<long>(i), key, failure);
        if (got == Read::Failed) return false;
        c->filled[i] = got == Read::Row;
        c->buffer_keys[i] = key;
        c->status[i] = got == Read::Row ? FTC_SUCCEED : got == Read::Missing ? FTC_MISSING : FTC_ENDOFRESULTS;
        if (got != Read::Row) continue;
        for (size_t k = 0; k < c->binds.size() && k < c->columns.size(); ++k) {
            const CursorBind& b = c->binds[k];
            if (!b.address && !b.outlen) continue;
            // Row i's variable follows the ones of the rows before it.
            size_t stride = fixed_bind_size(b.type) ? fixed_bind_size(b.type) : static_cast<size_t>(b.length);
            const RowBlock::Cell& value = c->row.cell(0, k);
            DBINT length = static_cast<DBINT>(value.length);
            if (b.address)
                length = store_bound(c->dbproc, b.type, b.length, b.address + i * stride, c->columns[k],
                                     c->row.data(value), value.length, value.null);
            // A null is -1, so that an empty value (0) is told from it.
            if (b.outlen) b.outlen[i] = value.null ? -1 : length;
        }
    }
    return true;
}

// The keyed statement that changes the rows of the buffer (bufno 0: all
// its rows); the number of rows changed, or -1 after a failure.
long change_rows(DBCURSOR* c, int bufno, const std::string& sql) {
    sqlite3* db = c->session->database_handle();
    c->session->start_statement_security();
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    Session::Compiling compiling(*c->session, sql);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, &tail) != SQLITE_OK || !st) {
        sqlite3_finalize(st);
        deliver_message(c->dbproc, c->session->sqlite_message());
        return -1;
    }
    if (!changes_only_its_row(st, tail)) {
        sqlite3_finalize(st);
        fail(c->dbproc, kNotUpdatable, "An update through the cursor takes a set clause and nothing more.");
        return -1;
    }
    long changed = 0;
    for (size_t i = 0; i < c->nrows; ++i) {
        if (bufno != 0 && static_cast<size_t>(bufno - 1) != i) continue;
        if (!c->filled[i]) continue;
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, c->buffer_keys[i]);
        if (sqlite3_step(st) != SQLITE_DONE) {
            deliver_message(c->dbproc, c->session->sqlite_message());
            sqlite3_finalize(st);
            return -1;
        }
        if (sqlite3_changes(db) == 0) {
            deliver_message(c->dbproc, server_message(kRowGone, 16, "The row of the cursor is no longer in its table."));
            sqlite3_finalize(st);
            return -1;
        }
        ++changed;
        c->filled[i] = false;
    }
    sqlite3_finalize(st);
    return changed;
}

} // namespace

RETCODE cursor_colinfo(DBCURSOR* c, DBINT column, DBCOL& info) {
    if (!c || column < 1 || column > static_cast<DBINT>(c->columns.size())) return FAIL;
    fill_dbcol(c->columns[static_cast<size_t>(column - 1)], info);
    return SUCCEED;
}

void close_cursors(DBPROCESS* dbproc) {
    std::set<DBCURSOR*> cursors;
    {
        std::lock_guard<std::mutex> lock(g_cursor_mutex);
        auto it = g_cursors->find(dbproc);
        if (it == g_cursors->end()) return;
        cursors = std::move(it->second);
        g_cursors->erase(it);
    }
    for (DBCURSOR* c : cursors) {
        c->finalize();
        c->dbproc = nullptr;
        c->session = nullptr;
    }
}

} // namespace dblib

using dblib::fail;

PDBCURSOR dbcursoropen(PDBPROCESS dbproc, const char* stmt, int scrollopt, int concuropt, unsigned nrows,
                       LPDBINT pstatus) {
    if (!dbproc || !stmt || nrows == 0 || !pstatus || concuropt < CUR_READONLY || concuropt > CUR_OPTCCVAL) {
        if (dbproc) fail(dbproc, dblib::kCursorState, "dbcursoropen: a statement, a row count and a status array are needed.");
        return nullptr;
    }
    dblib::Session* session = dblib::session_for_new_operation(dbproc);
    if (!session) return nullptr;
    dblib::log_batch(*session, stmt);
    std::vector<std::string> words = dblib::leading_words(stmt, 1);
    if (words.empty() || words[0] != "select") {
        dblib::deliver_message(dbproc, dblib::not_a_select());
        return nullptr;
    }
    auto c = std::make_unique<DBCURSOR>();
    c->dbproc = dbproc;
    c->session = session;
    c->generation = session->generation();
    c->scroll = scrollopt;
    c->concurrency = concuropt;
    c->nrows = nrows;
    c->status = pstatus;
    c->filled.assign(nrows, false);
    c->buffer_keys.assign(nrows, 0);
    std::fill(pstatus, pstatus + nrows, 0);

    sqlite3* db = session->database_handle();
    std::string sql = session->to_sqlite(stmt);
    session->start_statement_security();
    if (!dblib::prepare_keyed(c.get(), *session, sql) && !dblib::prepare(*session, sql, &c->rows)) {
        dblib::deliver_message(dbproc, sqlite3_errcode(db) == SQLITE_OK ? dblib::not_a_select() : session->sqlite_message());
        return nullptr;
    }
    if (sqlite3_column_count(c->rows) <= c->first) {
        dblib::deliver_message(dbproc, dblib::not_a_select());
        return nullptr;
    }
    // Columns without a declared type are typed from their first rows, as
    // the columns of a select's result are.
    const int ncols = sqlite3_column_count(c->rows) - c->first;
    c->columns.resize(static_cast<size_t>(ncols));
    std::vector<size_t> untyped;
    for (int i = 0; i < ncols; ++i)
        if (!dblib::describe_column(db, c->rows, c->first + i, c->columns[static_cast<size_t>(i)]))
            untyped.push_back(static_cast<size_t>(i));
    int rc = SQLITE_DONE;
    if (!untyped.empty()) {
        std::vector<std::vector<dblib::Raw>> first_rows;
        while (first_rows.size() < dblib::kBlockRows && (rc = sqlite3_step(c->rows)) == SQLITE_ROW) {
            std::vector<dblib::Raw>& values = first_rows.emplace_back();
            for (int i = 0; i < ncols; ++i) values.emplace_back(dblib::column_value(c->rows, c->first + i));
        }
        for (size_t i : untyped) dblib::type_from_values(c->columns[i], first_rows, i);
        sqlite3_reset(c->rows);
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        dblib::deliver_message(dbproc, session->sqlite_message());
        return nullptr;
    }
    c->binds.resize(c->columns.size());

    // A keyset cursor takes the ids of its rows now and reads the rows by
    // id; a select that is not keyed scrolls through the result instead.
    if (c->keyed && (scrollopt == CUR_KEYSET || scrollopt == CUR_INSENSITIVE || scrollopt > CUR_DYNAMIC)) {
        std::string columns;
        for (int i = 1; i < sqlite3_column_count(c->rows); ++i)
            columns += std::string(columns.empty() ? "" : ", ") + dblib::ident(sqlite3_column_origin_name(c->rows, i));
        std::string by_key = "select " + columns + " from " + dblib::ident(c->schema) + "." + dblib::ident(c->table) +
                             " where _rowid_ = ?";
        if (!dblib::prepare(*session, by_key, &c->by_key)) {
            dblib::deliver_message(dbproc, session->sqlite_message());
            return nullptr;
        }
        while ((rc = sqlite3_step(c->rows)) == SQLITE_ROW) c->keys.push_back(sqlite3_column_int64(c->rows, 0));
        sqlite3_reset(c->rows);
        if (rc != SQLITE_DONE) {
            dblib::deliver_message(dbproc, session->sqlite_message());
            return nullptr;
        }
        c->keyset = true;
    }
    std::lock_guard<std::mutex> lock(dblib::g_cursor_mutex);
    (*dblib::g_cursors)[dbproc].insert(c.get());
    return c.release();
}

RETCODE dbcursorbind(PDBCURSOR cursor, int column, int vartype, DBINT varlen, LPDBINT poutlen, uint8_t* pvaraddr) {
    if (!cursor) return FAIL;
    // With more than one row in the buffer, a variable's length finds the
    // next row's.
    if (column < 1 || column > static_cast<int>(cursor->columns.size()) ||
        (pvaraddr && !dblib::valid_bind(vartype, varlen)) ||
        (pvaraddr && cursor->nrows > 1 && varlen == 0 && dblib::fixed_bind_size(vartype) == 0)) {
        fail(cursor->dbproc, dblib::kColumnRange, "Bind of a cursor column failed: no such column or bind type.");
        return FAIL;
    }
    dblib::CursorBind& b = cursor->binds[static_cast<size_t>(column - 1)];
    b.type = pvaraddr ? vartype : 0;
    b.length = varlen;
    b.outlen = poutlen;
    b.address = pvaraddr;
    return SUCCEED;
}

RETCODE dbcursorfetch(PDBCURSOR cursor, int fetchtype, int rownum) {
    dblib::Session* session = dblib::usable(cursor);
    if (!session) return FAIL;
    DBCURSOR* c = cursor;
    long n = static_cast<long>(c->nrows);
    if (c->scroll == CUR_FORWARD && fetchtype != FETCH_NEXT && fetchtype != FETCH_FIRST) {
        fail(c->dbproc, dblib::kFetchOutside, "A forward-only cursor fetches only the next rows.");
        return FAIL;
    }
    dblib::Message failure;
    long target;
    switch (fetchtype) {
    case FETCH_FIRST: target = 1; break;
    case FETCH_NEXT: target = c->position == 0 ? 1 : c->position + n; break;
    case FETCH_PREV: target = c->position - n; break;
    case FETCH_RANDOM: target = rownum; break;
    case FETCH_RELATIVE: target = c->position + rownum; break;
    case FETCH_LAST: {
        bool failed;
        long count = dblib::row_count(c, failure, failed);
        if (failed) {
            dblib::deliver_message(c->dbproc, failure);
            return FAIL;
        }
        target = std::max(1L, count - n + 1);
        break;
    }
    default: fail(c->dbproc, dblib::kFetchOutside, "Unknown fetch type."); return FAIL;
    }
    // Only the next rows may lie past the end: every other fetch names a
    // row of the result.
    if (fetchtype != FETCH_NEXT) {
        long known = c->keyset ? static_cast<long>(c->keys.size()) : c->count;
        if (target < 1 || (known >= 0 && target > known)) {
            fail(c->dbproc, dblib::kFetchOutside, "The fetch is outside the cursor's rows.");
            return FAIL;
        }
    }
    if (!dblib::fill_buffer(c, target, failure)) {
        dblib::deliver_message(c->dbproc, failure);
        return FAIL;
    }
    if (fetchtype != FETCH_NEXT && c->status[0] == FTC_ENDOFRESULTS) {
        fail(c->dbproc, dblib::kFetchOutside, "The fetch is outside the cursor's rows.");
        return FAIL;
    }
    // Past the end, the position stays just behind the last row.
    long known = c->keyset ? static_cast<long>(c->keys.size()) : c->count;
    c->position = known >= 0 ? std::min(target, known + 1) : target;
    return SUCCEED;
}

RETCODE dbcursor(PDBCURSOR cursor, int optype, int bufno, const char* table, const char* values) {
    dblib::Session* session = dblib::usable(cursor);
    if (!session) return FAIL;
    DBCURSOR* c = cursor;
    if (bufno < 0 || static_cast<size_t>(bufno) > c->nrows) {
        fail(c->dbproc, dblib::kCursorState, "No such row in the cursor's buffer.");
        return FAIL;
    }
    if (optype == CRS_LOCKCC) return SUCCEED; // the change itself is atomic; no row lock is kept
    if (optype == CRS_REFRESH) {
        dblib::Message failure;
        if (c->position > 0 && !dblib::fill_buffer(c, c->position, failure)) {
            dblib::deliver_message(c->dbproc, failure);
            return FAIL;
        }
        return SUCCEED;
    }
    if (optype != CRS_UPDATE && optype != CRS_DELETE) {
        fail(c->dbproc, dblib::kNotUpdatable, "The cursor cannot insert rows.");
        return FAIL;
    }
    if (!c->keyed || c->concurrency == CUR_READONLY ||
        (table && *table && dblib::lowered(table) != dblib::lowered(c->table))) {
        fail(c->dbproc, dblib::kNotUpdatable, "The cursor's rows cannot be changed: it is read-only or not on one table.");
        return FAIL;
    }
    std::string target = dblib::ident(c->schema) + "." + dblib::ident(c->table);
    std::string sql;
    if (optype == CRS_UPDATE) {
        if (!values || !*values) {
            fail(c->dbproc, dblib::kNotUpdatable, "An update through the cursor needs its values.");
            return FAIL;
        }
        dblib::log_batch(*session, values);
        sql = session->with_kept_dates(dblib::row_update(target, session->to_sqlite(dblib::assignments(values))));
    } else {
        sql = dblib::row_delete(target);
    }
    std::vector<int64_t> changed_keys;
    for (size_t i = 0; i < c->nrows; ++i)
        if (c->filled[i] && (bufno == 0 || static_cast<size_t>(bufno - 1) == i)) changed_keys.push_back(c->buffer_keys[i]);
    if (changed_keys.empty()) {
        fail(c->dbproc, dblib::kCursorState, "The cursor's buffer holds no fetched row to change.");
        return FAIL;
    }
    long changed = dblib::change_rows(c, bufno, sql);
    if (changed < 0) return FAIL;
    if (optype == CRS_DELETE) {
        // The rows after the deleted ones move up: the next fetch goes on
        // with the row that followed.
        for (int64_t key : changed_keys) {
            auto it = std::find(c->keys.begin(), c->keys.end(), key);
            if (it != c->keys.end()) c->keys.erase(it);
        }
        c->position -= changed;
        if (c->position < 0) c->position = 0;
    }
    // The select starts again at the next fetch, which sees the change.
    if (!c->keyset) {
        sqlite3_reset(c->rows);
        c->stepped = 0;
        c->count = -1;
    }
    return SUCCEED;
}

RETCODE dbcursorcolinfo(PDBCURSOR cursor, int column, char* colname, int* coltype, LPDBINT collen, int* usertype) {
    if (!cursor) return FAIL;
    if (column < 1 || column > static_cast<int>(cursor->columns.size())) {
        fail(cursor->dbproc, dblib::kColumnRange, "Column number out of range.");
        return FAIL;
    }
    const dblib::Column& col = cursor->columns[static_cast<size_t>(column - 1)];
    if (!dblib::not_wanted(colname)) {
        // At most 128 characters and the terminator.
        size_t n = std::min<size_t>(col.name.size(), 128);
        std::memcpy(colname, col.name.data(), n);
        colname[n] = 0;
    }
    if (!dblib::not_wanted(coltype)) *coltype = col.type;
    if (!dblib::not_wanted(collen)) *collen = col.length;
    if (!dblib::not_wanted(usertype)) *usertype = col.usertype;
    return SUCCEED;
}

void dbcursorclose(PDBHANDLE handle) {
    auto* c = static_cast<DBCURSOR*>(handle);
    if (!c) return;
    {
        std::lock_guard<std::mutex> lock(dblib::g_cursor_mutex);
        if (c->dbproc) {
            auto it = dblib::g_cursors->find(c->dbproc);
            if (it != dblib::g_cursors->end()) {
                it->second.erase(c);
                if (it->second.empty()) dblib::g_cursors->erase(it);
            }
        }
    }
    delete c;
}
