// Synchronizations checked against a model. Each case makes random tables on
// the remote and the consolidated side (a key of one column, of two, or
// none; NOT NULL columns with and without defaults; CHECK and UNIQUE
// constraints; insert and update triggers that log, ignore the row or
// refuse it), gives both sides a random history of rows, and runs twclient
// against a running twserver a few times, with the options that change what
// is sent (-u, -d, -n, -i). Before each run the model below, written from
// what the README says a synchronization does, works out what both
// databases must hold afterwards and how the run must end; after it both
// databases, the exit code and the messages are compared with that.
//
// The model, in short: the remote tables that take part (all but tw_...,
// or those of -n) must each have a primary key, and no row of them a NULL
// in it (exit 13). Every row of them is uploaded: a consolidated row with
// its key takes the columns the remote table has and keeps its others; a
// row without one is added, with the defaults in the columns it lacks (a
// new row that lacks a NOT NULL column without a default is refused). The
// server matches rows by its table's primary key when the rows carry all
// of it, else by a unique column they carry; a table with neither is
// refused. Then every row of the consolidated tables of the same names is
// downloaded and stored the same way in the remote database, without the
// columns the remote table lacks. A row that breaks a constraint, or a
// trigger that refuses it, fails the run: an upload is stored whole or not
// at all (exit 16), and a run that fails leaves the remote database as it
// was, -i's changes undone (exit 18 when the downloaded rows could not be
// stored). A trigger that ignores a row leaves that row as it was. A
// stored row is an update when its key exists, an insert when not, and
// fires the triggers of what it is.
//
// Where the README says nothing, the expectations follow what the users of
// a synchronization must be able to rely on; each such place is marked
// "Open in the README" and is easy to change.
//
// Cases are made from a seed: SYNC_MODEL_CASES sets how many run (default
// 320, spread over the shards), SYNC_MODEL_SEED the first seed, and
// SYNC_MODEL_CASE=<seed> runs one case alone, which a failure names.
// SYNC_MODEL_SHOW=1 prints every case's statements and outcomes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "site.h"

namespace {

using tw::test::RunResult;

const int kShards = 8;

// ----------------------------------------------------------------------
// Values as SQLite holds them.

struct Value {
    enum Kind { Null, Int, Real, Text } kind = Null;
    int64_t i = 0;
    double r = 0;
    std::string t;

    static Value integer(int64_t v) { return {Int, v, 0, {}}; }
    static Value real(double v) { return {Real, 0, v, {}}; }
    static Value text(std::string v) { return {Text, 0, 0, std::move(v)}; }
    bool null() const { return kind == Null; }
    // The value as an SQL literal, written as SQLite's quote() writes it.
    std::string sql() const {
        switch (kind) {
        case Null: return "NULL";
        case Int: return std::to_string(i);
        case Real: {
            char b[40];
            std::snprintf(b, sizeof b, "%.15g", r);
            std::string s = b;
            if (s.find_first_of(".e") == std::string::npos) s += ".0";
            return s;
        }
        case Text: {
            std::string s = "'";
            for (char c : t) s += c == '\'' ? std::string("''") : std::string(1, c);
            return s + "'";
        }
        }
        return "?";
    }
    bool operator==(const Value& o) const { return kind == o.kind && i == o.i && r == o.r && t == o.t; }
};

// SQL's "=": unknown (false here) when either side is NULL.
bool sql_equal(const Value& a, const Value& b) {
    if (a.null() || b.null()) return false;
    if (a.kind == Value::Text || b.kind == Value::Text) return a.kind == b.kind && a.t == b.t;
    double x = a.kind == Value::Int ? double(a.i) : a.r, y = b.kind == Value::Int ? double(b.i) : b.r;
    return x == y;
}

using Row = std::vector<Value>;

std::string row_text(const Row& row) {
    std::string s;
    for (size_t k = 0; k < row.size(); ++k) s += (k ? "|" : "") + row[k].sql();
    return s;
}

// ----------------------------------------------------------------------
// Schemas.

enum class Type { Integer, Text, Real };

const char* type_name(Type t) { return t == Type::Integer ? "INTEGER" : t == Type::Text ? "TEXT" : "REAL"; }

struct Column {
    Column(std::string n, Type t) : name(std::move(n)), type(t) {}
    std::string name;
    Type type = Type::Integer;
    bool notNull = false;
    bool hasDefault = false;
    Value def;
    bool unique = false;
    bool check = false; // INTEGER >= 0, TEXT <> 'no', REAL > -1
};

struct Trigger {
    enum Event { BeforeInsert, AfterInsert, BeforeUpdate, AfterUpdate } event;
    enum Action { Audit, Ignore, Raise } action;
    std::string column; // the condition NEW.column = when, or none
    Value when;
};

const char* event_code(Trigger::Event e) {
    static const char* const codes[] = {"bi", "ai", "bu", "au"};
    return codes[e];
}

struct Table {
    std::string name;
    std::vector<Column> columns;
    std::vector<std::string> key; // the primary key's columns; none: no key
    bool integerKey = false;      // the key is an INTEGER PRIMARY KEY (the rowid)
    std::optional<std::pair<std::string, std::string>> less; // CHECK (first < second)
    std::vector<Trigger> triggers;

    int index(const std::string& column) const {
        for (size_t k = 0; k < columns.size(); ++k)
            if (columns[k].name == column) return int(k);
        return -1;
    }
    bool has(const std::string& column) const { return index(column) >= 0; }
};

struct Schema {
    std::vector<Table> tables;
    const Table* find(const std::string& name) const {
        for (const Table& t : tables)
            if (t.name == name) return &t;
        return nullptr;
    }
};

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// The statements that make the table and its triggers.
std::vector<std::string> create_sql(const Table& t) {
    std::string sql = "CREATE TABLE " + quoted(t.name) + " (";
    for (size_t k = 0; k < t.columns.size(); ++k) {
        const Column& c = t.columns[k];
        sql += (k ? ", " : "") + quoted(c.name) + " " + type_name(c.type);
        if (t.integerKey && t.key[0] == c.name) sql += " PRIMARY KEY";
        if (c.notNull) sql += " NOT NULL";
        if (c.hasDefault) sql += " DEFAULT " + c.def.sql();
        if (c.unique) sql += " UNIQUE";
        if (c.check)
            sql += " CHECK (" + quoted(c.name) +
                   (c.type == Type::Integer ? " >= 0)" : c.type == Type::Text ? " <> 'no')" : " > -1)");
    }
    if (!t.key.empty() && !t.integerKey) {
        sql += ", PRIMARY KEY (";
        for (size_t k = 0; k < t.key.size(); ++k) sql += (k ? ", " : "") + quoted(t.key[k]);
        sql += ")";
    }
    if (t.less) sql += ", CHECK (" + quoted(t.less->first) + " < " + quoted(t.less->second) + ")";
    std::vector<std::string> out{sql + ")"};
    for (size_t k = 0; k < t.triggers.size(); ++k) {
        const Trigger& g = t.triggers[k];
        static const char* const when[] = {"BEFORE INSERT", "AFTER INSERT", "BEFORE UPDATE", "AFTER UPDATE"};
        std::string s = "CREATE TRIGGER " + quoted(t.name + "_g" + std::to_string(k)) + " " + when[g.event] + " ON " +
                        quoted(t.name);
        if (!g.column.empty()) s += " WHEN NEW." + quoted(g.column) + " = " + g.when.sql();
        s += " BEGIN ";
        if (g.action == Trigger::Ignore) {
            s += "SELECT RAISE(IGNORE);";
        } else if (g.action == Trigger::Raise) {
            s += "SELECT RAISE(ABORT, 'refused by " + t.name + "');";
        } else {
            std::string key;
            const std::vector<std::string> keyColumns = t.key.empty() ? std::vector{t.columns[0].name} : t.key;
            for (size_t j = 0; j < keyColumns.size(); ++j)
                key += (j ? " || ',' || " : "") + std::string("quote(NEW.") + quoted(keyColumns[j]) + ")";
            s += "INSERT INTO tw_audit VALUES ('" + std::string(event_code(g.event)) + "', '" + t.name + "', " + key +
                 ");";
        }
        out.push_back(s + " END");
    }
    return out;
}

// ----------------------------------------------------------------------
// What a database holds: each table's rows in the order SQLite reads them,
// and the log its triggers keep ("event|table|key").

struct State {
    std::map<std::string, std::vector<Row>> tables;
    std::vector<std::string> audit;

    // Rows and log as sorted texts: what is compared.
    std::string text() const {
        std::string s;
        for (const auto& [name, rows] : tables) {
            std::vector<std::string> lines;
            for (const Row& r : rows) lines.push_back(row_text(r));
            std::sort(lines.begin(), lines.end());
            s += name + ":";
            for (const std::string& l : lines) s += " (" + l + ")";
            s += "\n";
        }
        std::vector<std::string> log = audit;
        std::sort(log.begin(), log.end());
        s += "log:";
        for (const std::string& l : log) s += " " + l;
        return s + "\n";
    }
};

Value column_value(sqlite3_stmt* stmt, int k) {
    switch (sqlite3_column_type(stmt, k)) {
    case SQLITE_INTEGER: return Value::integer(sqlite3_column_int64(stmt, k));
    case SQLITE_FLOAT: return Value::real(sqlite3_column_double(stmt, k));
    case SQLITE_NULL: return {};
    default:
        return Value::text(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, k)),
                                       size_t(sqlite3_column_bytes(stmt, k))));
    }
}

State read_state(const std::string& file, const Schema& schema) {
    State state;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << file;
    sqlite3_busy_timeout(db, 10000);
    auto rows = [&](const std::string& sql, size_t width) {
        std::vector<Row> out;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            Row r;
            for (size_t k = 0; k < width; ++k) r.push_back(column_value(stmt, int(k)));
            out.push_back(r);
        }
        sqlite3_finalize(stmt);
        return out;
    };
    for (const Table& t : schema.tables) {
        std::string sql = "SELECT ";
        for (size_t k = 0; k < t.columns.size(); ++k) sql += (k ? ", " : "") + quoted(t.columns[k].name);
        state.tables[t.name] = rows(sql + " FROM " + quoted(t.name) + " ORDER BY rowid", t.columns.size());
    }
    // The log of the consolidated database is shared by the cases of a
    // shard: each reads the lines of its own tables.
    std::string tables;
    for (const Table& t : schema.tables) tables += (tables.empty() ? "'" : ", '") + t.name + "'";
    for (const Row& r : rows("SELECT op, tbl, k FROM tw_audit WHERE tbl IN (" + tables + ") ORDER BY rowid", 3))
        state.audit.push_back(r[0].t + "|" + r[1].t + "|" + r[2].t);
    sqlite3_close(db);
    return state;
}

// Runs the statements one by one; a statement that fails (a constraint, a
// trigger that refuses) is passed over, as a user's failed statement is.
void run_statements(const std::string& file, const std::vector<std::string>& statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK) << file;
    sqlite3_busy_timeout(db, 10000);
    for (const std::string& sql : statements) sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// ----------------------------------------------------------------------
// The model.

enum class Store { Done, Ignored, Failed };

struct Stored {
    Store how;
    std::string why;
};

// Whether the row breaks a constraint of the table; `self` is the row's own
// place among the rows (skipped in the unique checks), or -1.
std::optional<std::string> broken(const Table& t, const std::vector<Row>& rows, const Row& row, int self) {
    for (size_t k = 0; k < t.columns.size(); ++k) {
        const Column& c = t.columns[k];
        const Value& v = row[k];
        if (c.notNull && v.null()) return "NOT NULL " + c.name;
        if (c.check && !v.null()) {
            bool ok = c.type == Type::Integer ? v.i >= 0 : c.type == Type::Text ? v.t != "no" : v.r > -1;
            if (!ok) return "CHECK " + c.name;
        }
    }
    if (t.less) {
        const Value& a = row[size_t(t.index(t.less->first))];
        const Value& b = row[size_t(t.index(t.less->second))];
        if (!a.null() && !b.null() && !(a.i < b.i)) return "CHECK " + t.less->first + " < " + t.less->second;
    }
    for (size_t j = 0; j < rows.size(); ++j) {
        if (int(j) == self) continue;
        if (!t.key.empty()) {
            bool same = true;
            for (const std::string& k : t.key) same = same && sql_equal(rows[j][size_t(t.index(k))], row[size_t(t.index(k))]);
            if (same) return "the key of another row";
        }
        for (size_t k = 0; k < t.columns.size(); ++k)
            if (t.columns[k].unique && sql_equal(rows[j][k], row[k])) return "UNIQUE " + t.columns[k].name;
    }
    return std::nullopt;
}

std::string audit_key(const Table& t, const Row& row) {
    const std::vector<std::string> keyColumns = t.key.empty() ? std::vector{t.columns[0].name} : t.key;
    std::string key;
    for (size_t j = 0; j < keyColumns.size(); ++j) key += (j ? "," : "") + row[size_t(t.index(keyColumns[j]))].sql();
    return key;
}

// Fires the triggers of one event on the row: Ignored or Failed when one of
// them says so, else Done.
Store fire(const Table& t, Trigger::Event event, const Row& row, std::vector<std::string>& audit) {
    for (const Trigger& g : t.triggers) {
        if (g.event != event) continue;
        if (!g.column.empty() && !sql_equal(row[size_t(t.index(g.column))], g.when)) continue;
        if (g.action == Trigger::Ignore) return Store::Ignored;
        if (g.action == Trigger::Raise) return Store::Failed;
        audit.push_back(std::string(event_code(event)) + "|" + t.name + "|" + audit_key(t, row));
    }
    return Store::Done;
}

// The columns by which rows that carry the named columns are matched in the
// table: its primary key when they carry all of it, else the first of its
// unique columns they carry (each is an index of one column); none when
// there is neither.
std::vector<std::string> row_key(const Table& t, const std::vector<std::string>& names) {
    auto named = [&](const std::string& c) { return std::find(names.begin(), names.end(), c) != names.end(); };
    if (!t.key.empty() && std::all_of(t.key.begin(), t.key.end(), named)) return t.key;
    for (const Column& c : t.columns)
        if (c.unique && named(c.name)) return {c.name};
    return {};
}

// Stores one row sent with the named columns into the table, matched by the
// columns `match`: an update of the row with that key, or an insert.
Stored store(const Table& t, std::vector<Row>& rows, std::vector<std::string>& audit,
             const std::vector<std::string>& names, const Row& values, const std::vector<std::string>& match) {
    for (size_t k = 0; k < names.size(); ++k)
        if (values[k].null() && std::find(match.begin(), match.end(), names[k]) != match.end())
            return {Store::Failed, "a row has no value in its key column " + names[k]};
    int found = -1;
    for (size_t j = 0; j < rows.size() && found < 0; ++j) {
        bool same = true;
        for (size_t k = 0; k < names.size(); ++k)
            if (std::find(match.begin(), match.end(), names[k]) != match.end())
                same = same && sql_equal(rows[j][size_t(t.index(names[k]))], values[k]);
        if (same) found = int(j);
    }
    // The row as an insert would make it: the named values and the defaults.
    Row inserted(t.columns.size());
    for (size_t k = 0; k < t.columns.size(); ++k)
        if (t.columns[k].hasDefault) inserted[k] = t.columns[k].def;
    for (size_t k = 0; k < names.size(); ++k) inserted[size_t(t.index(names[k]))] = values[k];

    if (found >= 0) {
        Row updated = rows[size_t(found)];
        for (size_t k = 0; k < names.size(); ++k) updated[size_t(t.index(names[k]))] = values[k];
        Store before = fire(t, Trigger::BeforeUpdate, updated, audit);
        if (before != Store::Done) return {before, "a BEFORE UPDATE trigger of " + t.name};
        if (auto why = broken(t, rows, updated, found)) return {Store::Failed, *why};
        rows[size_t(found)] = updated;
        fire(t, Trigger::AfterUpdate, updated, audit);
        return {Store::Done, {}};
    }
    // A new row that leaves out a column an insert must fill (NOT NULL
    // without a default other than NULL; an INTEGER PRIMARY KEY takes a
    // value of its own) is refused before any trigger runs.
    for (const Column& c : t.columns)
        if (c.notNull && (!c.hasDefault || c.def.null()) && !(t.integerKey && c.name == t.key[0]) &&
            std::find(names.begin(), names.end(), c.name) == names.end())
            return {Store::Failed, "a new row leaves out the column " + c.name + ", which needs a value"};
    Store before = fire(t, Trigger::BeforeInsert, inserted, audit);
    if (before != Store::Done) return {before, "a BEFORE INSERT trigger of " + t.name};
    if (auto why = broken(t, rows, inserted, -1)) return {Store::Failed, *why};
    rows.push_back(inserted);
    // An INTEGER PRIMARY KEY is the rowid: SQLite reads such rows in key order.
    if (t.integerKey) {
        size_t k = size_t(t.index(t.key[0]));
        std::stable_sort(rows.begin(), rows.end(), [k](const Row& a, const Row& b) { return a[k].i < b[k].i; });
    }
    fire(t, Trigger::AfterInsert, inserted, audit);
    return {Store::Done, {}};
}

struct Options {
    bool upload = true;
    bool download = true;
    std::vector<std::string> only; // -n
    std::vector<std::string> initial; // the -i statements
    std::vector<std::string> words() const {
        std::vector<std::string> w;
        if (!upload) w.push_back("-d");
        if (!download) w.push_back("-u");
        for (const std::string& n : only) w.insert(w.end(), {"-n", n});
        return w;
    }
};

// One way a run may end: the exit code, both databases afterwards, texts
// the output must hold and must not hold.
struct Outcome {
    std::set<int> codes;
    State remote, consolidated;
    std::vector<std::string> says, saysNot;
    std::string what;
};

struct Sides {
    const Schema& remote;
    const Schema& consolidated;
};

bool has_null_key(const Table& t, const std::vector<Row>& rows, const std::vector<std::string>& key) {
    for (const Row& r : rows)
        for (const std::string& k : key)
            if (r[size_t(t.index(k))].null()) return true;
    return false;
}

// The run with the rows stored in the order SQLite reads them (or the
// reverse). Adds the outcomes to `out`.
void simulate(const Sides& s, const State& r0, const State& c0, const Options& o, bool reverse,
              std::vector<Outcome>& out) {
    auto failed = [&](int code, const State& remote, const State& consolidated, std::string what,
                      std::vector<std::string> says = {}) {
        out.push_back({{code}, remote, consolidated, std::move(says), {}, std::move(what)});
    };
    for (const std::string& name : o.only)
        if (!s.remote.find(name))
            return failed(13, r0, c0, "-n names no table", {"The publication " + name + " names no publication or table"});
    std::vector<const Table*> taking;
    for (const Table& t : s.remote.tables)
        if (o.only.empty() || std::find(o.only.begin(), o.only.end(), t.name) != o.only.end()) taking.push_back(&t);
    if (taking.empty()) return failed(13, r0, c0, "no table takes part");
    for (const Table* t : taking)
        if (t->key.empty())
            return failed(13, r0, c0, "a remote table without a key", {"The table " + t->name + " has no primary key"});
    // A row whose key is NULL could never be matched: its table is refused,
    // naming it, before anything is stored.
    for (const Table* t : taking)
        if (o.upload && has_null_key(*t, r0.tables.at(t->name), t->key))
            return failed(13, r0, c0, "a remote row whose key is NULL", {"The table " + t->name + " has a row without a value"});

    uint32_t uploaded = 0, downloaded = 0;
    State c1 = c0;
    if (o.upload) {
        for (const Table* t : taking) {
            const Table* c = s.consolidated.find(t->name);
            if (!c) return failed(16, r0, c0, "a table the server lacks");
            for (const Column& col : t->columns)
                if (!c->has(col.name)) return failed(16, r0, c0, "a column the server lacks");
            std::vector<std::string> names;
            for (const Column& col : t->columns) names.push_back(col.name);
            const std::vector<std::string> match = row_key(*c, names);
            if (match.empty())
                return failed(16, r0, c0, "a consolidated table without a key among the columns sent",
                              {"table " + c->name + " has no primary key or unique index"});
            std::vector<Row> sent = r0.tables.at(t->name);
            if (reverse) std::reverse(sent.begin(), sent.end());
            for (const Row& row : sent) {
                Stored st = store(*c, c1.tables[c->name], c1.audit, names, row, match);
                if (st.how == Store::Failed) return failed(16, r0, c0, "an uploaded row is refused: " + st.why);
                ++uploaded;
            }
        }
    }
    State r1 = r0;
    if (o.download) {
        for (const Table* t : taking) {
            const Table* c = s.consolidated.find(t->name);
            if (!c) return failed(16, r0, c1, "a table the server lacks");
            std::vector<std::string> names;
            std::vector<size_t> from;
            for (size_t k = 0; k < c->columns.size(); ++k)
                if (t->has(c->columns[k].name)) {
                    names.push_back(c->columns[k].name);
                    from.push_back(k);
                }
            const std::vector<std::string> match = row_key(*t, names);
            if (has_null_key(*c, c1.tables.at(c->name), match)) {
                // Refused as the remote's rows are, naming the table.
                // Open in the README: whether the upload is kept then.
                out.push_back({{13, 18}, r0, c0, {t->name}, {}, "a consolidated row whose key is NULL"});
                out.push_back({{13, 18}, r0, c1, {t->name}, {}, "a consolidated row whose key is NULL"});
                return;
            }
            std::vector<Row> sent = c1.tables.at(c->name);
            if (reverse) std::reverse(sent.begin(), sent.end());
            for (const Row& row : sent) {
                Row values;
                for (size_t k : from) values.push_back(row[k]);
                Stored st = store(*t, r1.tables[t->name], r1.audit, names, values, match);
                if (st.how == Store::Failed) return failed(18, r0, c1, "a downloaded row is refused: " + st.why);
                ++downloaded;
            }
        }
    }
    // The rows counted are the rows sent each way, whatever a trigger did
    // with them.
    out.push_back({{0},
                   r1,
                   c1,
                   {"done: " + std::to_string(uploaded) + " rows uploaded, " + std::to_string(downloaded) +
                    " rows downloaded."},
                   {},
                   "done"});
}

std::vector<Outcome> model(const Sides& s, const State& r0, const State& c0, const Options& o) {
    std::vector<Outcome> out;
    simulate(s, r0, c0, o, false, out);
    // The order in which rows are stored decides whether a row may take a
    // unique value another row gives up in the same run: either order is
    // right then.
    std::vector<Outcome> other;
    simulate(s, r0, c0, o, true, other);
    for (Outcome& x : other) {
        bool known = false;
        for (const Outcome& y : out)
            known = known || (y.codes == x.codes && y.remote.text() == x.remote.text() &&
                              y.consolidated.text() == x.consolidated.text());
        if (!known) out.push_back(std::move(x));
    }
    return out;
}

// ----------------------------------------------------------------------
// Random cases.

struct Rng {
    std::mt19937_64 g;
    explicit Rng(uint64_t seed) : g(seed) {}
    int below(int n) { return int(g() % uint64_t(n)); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        return v[size_t(below(int(v.size())))];
    }
};

Value random_value(Rng& rng, Type type, int nulls = 12) {
    if (rng.chance(nulls)) return {};
    switch (type) {
    case Type::Integer: return Value::integer(rng.pick(std::vector<int64_t>{-1, 0, 1, 2, 3, 7}));
    case Type::Text: return Value::text(rng.pick(std::vector<std::string>{"a", "b", "no", "it's"}));
    case Type::Real: return Value::real(rng.pick(std::vector<double>{0.5, 2.25, -1.5}));
    }
    return {};
}

Value random_key(Rng& rng, Type type) {
    // NULL keys are rare: SQLite lets such a key be NULL.
    if (type != Type::Integer && rng.chance(4)) return {};
    if (type == Type::Integer) return Value::integer(1 + rng.below(6));
    return Value::text("k" + std::to_string(1 + rng.below(5)));
}

struct Case {
    uint64_t seed;
    Schema remote, consolidated;
    std::vector<std::string> remoteSql, consolidatedSql; // schema and first rows
    struct Run {
        std::vector<std::string> remoteSql, consolidatedSql; // changes before the run
        Options options;
    };
    std::vector<Run> runs;
};

void randomize_column(Rng& rng, Column& c, bool keyColumn) {
    c.notNull = keyColumn ? rng.chance(30) : rng.chance(25);
    if (keyColumn) return;
    if (rng.chance(40)) {
        c.hasDefault = true;
        c.def = random_value(rng, c.type, 15);
    }
    c.unique = rng.chance(12);
    c.check = rng.chance(15);
}

void add_triggers(Rng& rng, Table& t) {
    for (Trigger::Event e : {Trigger::BeforeInsert, Trigger::AfterInsert, Trigger::BeforeUpdate, Trigger::AfterUpdate}) {
        if (!rng.chance(18)) continue;
        Trigger g{e, Trigger::Audit, {}, {}};
        if ((e == Trigger::BeforeInsert || e == Trigger::BeforeUpdate) && rng.chance(60)) {
            g.action = rng.chance(50) ? Trigger::Ignore : Trigger::Raise;
            const Column& c = t.columns[size_t(rng.below(int(t.columns.size())))];
            g.column = c.name;
            g.when = random_value(rng, c.type, 0);
        }
        t.triggers.push_back(g);
    }
}

std::string insert_sql(const Table& t, const Row& row) {
    std::string sql = "INSERT INTO " + quoted(t.name) + " (";
    for (size_t k = 0; k < t.columns.size(); ++k) sql += (k ? ", " : "") + quoted(t.columns[k].name);
    sql += ") VALUES (";
    for (size_t k = 0; k < row.size(); ++k) sql += (k ? ", " : "") + row[k].sql();
    return sql + ")";
}

Row random_row(Rng& rng, const Table& t) {
    Row row;
    for (const Column& c : t.columns) {
        bool key = std::find(t.key.begin(), t.key.end(), c.name) != t.key.end();
        row.push_back(key ? random_key(rng, c.type) : random_value(rng, c.type));
    }
    return row;
}

// A change a user makes: a row added, a column of a row changed, a row
// deleted.
std::string random_change(Rng& rng, const Table& t) {
    std::string where;
    const std::vector<std::string> keyColumns = t.key.empty() ? std::vector{t.columns[0].name} : t.key;
    for (const std::string& k : keyColumns) {
        const Column& c = t.columns[size_t(t.index(k))];
        where += (where.empty() ? " WHERE " : " AND ") + quoted(k) + " = " + random_key(rng, c.type).sql();
    }
    switch (rng.below(3)) {
    case 0: return insert_sql(t, random_row(rng, t));
    case 1: {
        const Column& c = t.columns[size_t(rng.below(int(t.columns.size())))];
        if (std::find(t.key.begin(), t.key.end(), c.name) != t.key.end()) return insert_sql(t, random_row(rng, t));
        return "UPDATE " + quoted(t.name) + " SET " + quoted(c.name) + " = " + random_value(rng, c.type).sql() + where;
    }
    default: return "DELETE FROM " + quoted(t.name) + where;
    }
}

Case make_case(uint64_t seed) {
    Rng rng(seed);
    Case cs;
    cs.seed = seed;
    const int tables = rng.chance(30) ? 2 : 1;
    for (int n = 0; n < tables; ++n) {
        Table r;
        // Each case has tables of its own on the server: their names carry
        // the case's seed, so that the cases of a shard share one server.
        r.name = "c" + std::to_string(seed) + "_t" + std::to_string(n + 1);
        // The key: an INTEGER PRIMARY KEY, a text key, two columns, or none.
        int keyKind = rng.below(100);
        if (keyKind < 35) {
            r.columns.push_back(Column("id", Type::Integer));
            r.key = {"id"};
            r.integerKey = true;
        } else if (keyKind < 60) {
            r.columns.push_back(Column("code", Type::Text));
            r.key = {"code"};
        } else if (keyKind < 96) {
            r.columns.push_back(Column("a", Type::Integer));
            r.columns.push_back(Column("b", Type::Text));
            r.key = {"a", "b"};
        } else {
            r.columns.push_back(Column("id", Type::Integer));
        }
        const int values = 1 + rng.below(3);
        for (int k = 0; k < values; ++k)
            r.columns.push_back(Column("v" + std::to_string(k + 1), Type(rng.below(3))));
        Table c = r;
        // The consolidated table may have columns of its own, and (rarely)
        // no key; the remote table (rarely) a column the server lacks.
        const int extra = rng.below(3);
        for (int k = 0; k < extra; ++k) c.columns.push_back(Column("x" + std::to_string(k + 1), Type(rng.below(3))));
        if (!c.key.empty() && rng.chance(5)) {
            c.key.clear();
            c.integerKey = false;
        }
        if (rng.chance(4)) r.columns.push_back(Column("r1", Type::Integer));
        for (Table* t : {&r, &c}) {
            for (Column& col : t->columns)
                randomize_column(rng, col, std::find(t->key.begin(), t->key.end(), col.name) != t->key.end());
            std::vector<std::string> integers;
            for (const Column& col : t->columns)
                if (col.type == Type::Integer && std::find(t->key.begin(), t->key.end(), col.name) == t->key.end())
                    integers.push_back(col.name);
            if (integers.size() >= 2 && rng.chance(25)) t->less = {integers[0], integers[1]};
            add_triggers(rng, *t);
        }
        cs.remote.tables.push_back(r);
        // Rarely the server lacks the table.
        if (!rng.chance(3)) cs.consolidated.tables.push_back(c);
    }
    for (auto [schema, sql] : {std::pair{&cs.remote, &cs.remoteSql}, std::pair{&cs.consolidated, &cs.consolidatedSql}}) {
        sql->push_back("CREATE TABLE IF NOT EXISTS tw_audit (op TEXT, tbl TEXT, k TEXT)");
        for (const Table& t : schema->tables)
            for (const std::string& s : create_sql(t)) sql->push_back(s);
        for (const Table& t : schema->tables)
            for (int k = rng.below(5); k > 0; --k) sql->push_back(insert_sql(t, random_row(rng, t)));
    }
    const int runs = 1 + rng.below(3);
    for (int n = 0; n < runs; ++n) {
        Case::Run run;
        if (n > 0)
            for (auto [schema, sql] :
                 {std::pair{&cs.remote, &run.remoteSql}, std::pair{&cs.consolidated, &run.consolidatedSql}})
                for (int k = rng.below(4); k > 0 && !schema->tables.empty(); --k)
                    sql->push_back(random_change(rng, schema->tables[size_t(rng.below(int(schema->tables.size())))]));
        int o = rng.below(100);
        Options& opt = run.options;
        if (o < 55) {
        } else if (o < 65) {
            opt.download = false;
        } else if (o < 75) {
            opt.upload = false;
        } else if (o < 87) {
            opt.only.push_back(cs.remote.tables[size_t(rng.below(int(cs.remote.tables.size())))].name);
            if (rng.chance(20)) opt.only.push_back("nosuch");
            if (rng.chance(30)) opt.download = false;
        } else {
            const Table& t = cs.remote.tables[size_t(rng.below(int(cs.remote.tables.size())))];
            opt.initial.push_back(random_change(rng, t));
        }
        cs.runs.push_back(run);
    }
    return cs;
}

// ----------------------------------------------------------------------
// The test.

uint64_t env_number(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 0) : fallback;
}

std::string joined(const std::vector<std::string>& lines, const char* sep = "\n") {
    std::string s;
    for (const std::string& l : lines) s += (s.empty() ? "" : sep) + l;
    return s;
}

class SyncModel : public tw::test::Site, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        Site::SetUp();
        running = server();
        ASSERT_TRUE(waiting(*running, 1)) << running->out() << running->err();
    }
    void TearDown() override {
        if (!running) return;
        auto halt = tw::test::run_program(tw::test::bin_dir() + "/twhalt", {}, {{"TNSOCK_PORT", port}});
        EXPECT_EQ(halt.exit_code, 0);
        EXPECT_EQ(running->finish(), 0);
    }

    // Runs one case; false when it failed (the failure is reported).
    bool run_case(const Case& cs) {
        const std::string tag = "c" + std::to_string(cs.seed);
        const std::string remoteFile = dir.file(tag + ".db");
        const Case& c = cs;
        run_statements(remoteFile, c.remoteSql);
        run_statements(database, c.consolidatedSql);
        const bool show = std::getenv("SYNC_MODEL_SHOW") != nullptr;
        std::string story = "case SYNC_MODEL_CASE=" + std::to_string(cs.seed) + "\nremote:\n  " +
                            joined(c.remoteSql, "\n  ") + "\nconsolidated:\n  " + joined(c.consolidatedSql, "\n  ") + "\n";
        for (size_t n = 0; n < c.runs.size(); ++n) {
            const Case::Run& run = c.runs[n];
            run_statements(remoteFile, run.remoteSql);
            run_statements(database, run.consolidatedSql);
            State r0 = read_state(remoteFile, c.remote);
            State c0 = read_state(database, c.consolidated);
            // The -i statements, run by hand on a copy: what the remote
            // database holds when the run begins.
            std::vector<std::string> words = run.options.words();
            State r0i = r0;
            bool initialFails = false;
            if (!run.options.initial.empty()) {
                std::string copy = dir.file(tag + "-i.db"), statements = dir.file(tag + ".sql");
                std::filesystem::copy_file(remoteFile, copy, std::filesystem::copy_options::overwrite_existing);
                sqlite3* db = nullptr;
                sqlite3_open(copy.c_str(), &db);
                initialFails = sqlite3_exec(db, run.options.initial[0].c_str(), nullptr, nullptr, nullptr) != SQLITE_OK;
                sqlite3_close(db);
                r0i = read_state(copy, c.remote);
                tw::test::write_file(statements, run.options.initial[0] + ";\n");
                words.insert(words.end(), {"-i", statements});
            }
            std::vector<Outcome> expected;
            if (initialFails) {
                expected.push_back({{11}, r0, c0, {}, {}, "the -i statement fails"});
            } else {
                expected = model({c.remote, c.consolidated}, r0i, c0, run.options);
                // The -i statements run within the synchronization: a run
                // that fails undoes them too.
                for (Outcome& e : expected)
                    if (!e.codes.count(0)) e.remote = r0;
            }
            RunResult got = client(remoteFile, words);
            State r1 = read_state(remoteFile, c.remote);
            State c1 = read_state(database, c.consolidated);
            story += "run " + std::to_string(n + 1) + ": twclient " + joined(words, " ") +
                     (run.options.initial.empty() ? "" : " (" + run.options.initial[0] + ")") + "\n  changes first: " +
                     joined(run.remoteSql, "; ") + " / " + joined(run.consolidatedSql, "; ") + "\n  remote before:\n" +
                     r0.text() + "  consolidated before:\n" + c0.text();
            auto matches = [&](const Outcome& e) {
                if (!e.codes.count(got.exit_code)) return false;
                if (e.remote.text() != r1.text() || e.consolidated.text() != c1.text()) return false;
                for (const std::string& s : e.says)
                    if (got.out.find(s) == std::string::npos) return false;
                for (const std::string& s : e.saysNot)
                    if (got.out.find(s) != std::string::npos) return false;
                return true;
            };
            bool ok = std::any_of(expected.begin(), expected.end(), matches);
            if (show)
                std::fprintf(stderr, "%s  exit %d, %s\n%s", story.c_str(), got.exit_code, ok ? "as the model says" : "NOT as the model says",
                             got.out.c_str());
            if (ok) continue;
            std::string wanted;
            for (const Outcome& e : expected) {
                wanted += "  - " + e.what + ": exit";
                for (int code : e.codes) wanted += " " + std::to_string(code);
                wanted += "; saying \"" + joined(e.says, "\", \"") + "\"" +
                          (e.saysNot.empty() ? "" : " and not \"" + joined(e.saysNot, "\", \"") + "\"") + "\n    remote:\n" +
                          e.remote.text() + "    consolidated:\n" + e.consolidated.text();
            }
            ADD_FAILURE() << story << "  expected one of:\n"
                          << wanted << "  got exit " << got.exit_code << ":\n" << got.out << got.err << "    remote:\n"
                          << r1.text() << "    consolidated:\n" << c1.text();
            return false;
        }
        return true;
    }

    std::unique_ptr<tw::test::Process> running;
};

TEST_P(SyncModel, RunsEndAsTheModelSays) {
    const int shard = GetParam();
    std::vector<uint64_t> seeds;
    if (uint64_t one = env_number("SYNC_MODEL_CASE", 0)) {
        if (shard == 0) seeds.push_back(one);
    } else {
        const uint64_t cases = env_number("SYNC_MODEL_CASES", 320), first = env_number("SYNC_MODEL_SEED", 1);
        for (uint64_t k = uint64_t(shard); k < cases; k += kShards) seeds.push_back(first + k);
    }
    if (seeds.empty()) GTEST_SKIP() << "no case in this shard";
    const auto start = std::chrono::steady_clock::now();
    int failed = 0, done = 0;
    for (uint64_t seed : seeds) {
        ++done;
        if (run_case(make_case(seed))) continue;
        std::printf("case %d of the shard failed after %.1f s\n", done,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (++failed >= 3) break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu cases in %.1f s\n", seeds.size(), seconds);
}

INSTANTIATE_TEST_SUITE_P(Shards, SyncModel, ::testing::Range(0, kShards));

} // namespace
