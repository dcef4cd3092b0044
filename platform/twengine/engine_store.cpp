#include "engine_store.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sodium.h>
#include <sqlite3.h>

namespace twengine {

namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// An identifier in double quotes, inner quotes doubled.
std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// A prepared statement, finalized when it goes.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) {
        sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    void text(int index, const std::string& s) {
        sqlite3_bind_text(stmt_, index, s.data(), int(s.size()), SQLITE_TRANSIENT);
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

void bind_value(sqlite3_stmt* stmt, int index, const wire::Value& v) {
    switch (v.type) {
    case wire::Value::integer: sqlite3_bind_int64(stmt, index, v.integer_value); break;
    case wire::Value::real: sqlite3_bind_double(stmt, index, v.real_value); break;
    case wire::Value::text:
        sqlite3_bind_text(stmt, index, v.bytes.data(), int(v.bytes.size()), SQLITE_TRANSIENT);
        break;
    case wire::Value::blob:
        sqlite3_bind_blob(stmt, index, v.bytes.data(), int(v.bytes.size()), SQLITE_TRANSIENT);
        break;
    default: sqlite3_bind_null(stmt, index); break;
    }
}

wire::Value column_value(sqlite3_stmt* stmt, int index) {
    wire::Value v;
    switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER:
        v.type = wire::Value::integer;
        v.integer_value = sqlite3_column_int64(stmt, index);
        break;
    case SQLITE_FLOAT:
        v.type = wire::Value::real;
        v.real_value = sqlite3_column_double(stmt, index);
        break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        v.type = sqlite3_column_type(stmt, index) == SQLITE_TEXT ? wire::Value::text : wire::Value::blob;
        const void* data = sqlite3_column_blob(stmt, index);
        int n = sqlite3_column_bytes(stmt, index);
        if (data && n > 0) v.bytes.assign(static_cast<const char*>(data), size_t(n));
        break;
    }
    default: break;
    }
    return v;
}

} // namespace

bool parse_connect_string(const char* text, ConnectInfo& info, std::string& problem) {
    info = ConnectInfo{};
    std::string all = trim(text ? text : "");
    if (all.find('=') == std::string::npos) {
        info.file = all;
    } else {
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find(';', start);
            if (end == std::string::npos) end = all.size();
            std::string item = trim(all.substr(start, end - start));
            start = end + 1;
            if (item.empty()) continue;
            size_t eq = item.find('=');
            std::string name = lower(trim(item.substr(0, eq)));
            std::string value = eq == std::string::npos ? "" : trim(item.substr(eq + 1));
            if (name == "dbf") {
                info.file = value;
            } else if (name == "dbn") {
                info.name = value;
            } else {
                problem = name;
                return false;
            }
        }
    }
    if (info.file.empty()) {
        problem = "DBF";
        return false;
    }
    if (info.name.empty()) {
        size_t slash = info.file.find_last_of('/');
        info.name = info.file.substr(slash == std::string::npos ? 0 : slash + 1);
        size_t dot = info.name.find_last_of('.');
        if (dot != std::string::npos && dot > 0) info.name.resize(dot);
    }
    return true;
}

std::unique_ptr<Store> Store::open(const std::string& file, std::string& error) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<Store> store(new Store(db));
    sqlite3_busy_timeout(db, 10000);
    if (!store->exec("CREATE TABLE IF NOT EXISTS tw_users ("
                     " name TEXT PRIMARY KEY NOT NULL,"
                     " password_hash TEXT,"
                     " changed TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)")) {
        error = store->last_error();
        return nullptr;
    }
    return store;
}

Store::~Store() { sqlite3_close(db_); }

const char* Store::last_error() const { return sqlite3_errmsg(db_); }

bool Store::exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

Store::UserResult Store::set_user(const std::string& name, const std::string* password,
                                  std::string& error) {
    std::string hash;
    if (password) {
        char out[crypto_pwhash_STRBYTES];
        if (crypto_pwhash_str(out, password->data(), password->size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
            error = "the password cannot be hashed";
            return UserResult::failed;
        }
        hash = out;
    }
    auto failed = [&] {
        error = last_error();
        rollback();
        return UserResult::failed;
    };
    if (!begin()) return failed();
    bool exists = false;
    {
        Statement find(db_, "SELECT 1 FROM tw_users WHERE name = ?");
        if (!find) return failed();
        find.text(1, name);
        exists = sqlite3_step(find.get()) == SQLITE_ROW;
    }
    UserResult result = exists ? UserResult::changed : UserResult::added;
    const char* sql = nullptr;
    if (!exists)
        sql = "INSERT INTO tw_users (name, password_hash) VALUES (?, ?)";
    else if (password)
        sql = "UPDATE tw_users SET password_hash = ?2, changed = CURRENT_TIMESTAMP WHERE name = ?1";
    else
        result = UserResult::kept;
    if (sql) {
        Statement store(db_, sql);
        if (!store) return failed();
        store.text(1, name);
        if (password) store.text(2, hash);
        else sqlite3_bind_null(store.get(), 2);
        if (sqlite3_step(store.get()) != SQLITE_DONE) return failed();
    }
    if (!commit()) return failed();
    return result;
}

Store::Login Store::check_login(const std::string& name, const std::string& password) {
    Statement find(db_, "SELECT password_hash FROM tw_users WHERE name = ?");
    if (!find) return Login::refused;
    find.text(1, name);
    if (sqlite3_step(find.get()) != SQLITE_ROW) return Login::refused;
    if (sqlite3_column_type(find.get(), 0) == SQLITE_NULL) return Login::no_password;
    std::string hash = reinterpret_cast<const char*>(sqlite3_column_text(find.get(), 0));
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0
               ? Login::accepted
               : Login::refused;
}

bool Store::begin() { return exec("BEGIN IMMEDIATE"); }

bool Store::commit() { return exec("COMMIT"); }

void Store::rollback() {
    if (!sqlite3_get_autocommit(db_)) exec("ROLLBACK");
}

std::string Store::synchronized_table(const std::string& name, std::string& error) {
    std::string lowered = lower(name);
    if (lowered.rfind("tw_", 0) == 0 || lowered.rfind("sqlite_", 0) == 0) {
        error = "table " + name + " is not synchronized";
        return {};
    }
    Statement find(db_, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name = ? COLLATE NOCASE");
    if (!find) {
        error = last_error();
        return {};
    }
    find.text(1, name);
    if (sqlite3_step(find.get()) != SQLITE_ROW) {
        error = "no table " + name;
        return {};
    }
    return reinterpret_cast<const char*>(sqlite3_column_text(find.get(), 0));
}

namespace {

// The column names of a table, in their order.
std::vector<std::string> columns_of(sqlite3* db, const std::string& table) {
    std::vector<std::string> names;
    Statement info(db, "SELECT name FROM pragma_table_info(?) ORDER BY cid");
    if (!info) return names;
    info.text(1, table);
    while (sqlite3_step(info.get()) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 0)));
    return names;
}

} // namespace

std::string Store::insert_statement(const wire::Table& table, std::string& error) {
    std::string stored = synchronized_table(table.name, error);
    if (stored.empty()) return {};
    std::set<std::string> known;
    for (const auto& c : columns_of(db_, stored)) known.insert(lower(c));
    std::set<std::string> seen;
    std::string names, marks;
    for (const auto& c : table.columns) {
        if (!known.count(lower(c)) || !seen.insert(lower(c)).second) {
            error = "table " + stored + " has no column " + c + " to fill";
            return {};
        }
        names += (names.empty() ? "" : ", ") + quoted(c);
        marks += marks.empty() ? "?" : ", ?";
    }
    return "INSERT OR REPLACE INTO " + quoted(stored) + " (" + names + ") VALUES (" + marks + ")";
}

bool Store::check_upload(const wire::Table& table, std::string& error) {
    return !insert_statement(table, error).empty();
}

bool Store::upload(const wire::Table& table, std::string& error) {
    std::string sql = insert_statement(table, error);
    if (sql.empty()) return false;
    Statement insert(db_, sql);
    if (!insert) {
        error = last_error();
        return false;
    }
    for (const auto& row : table.rows) {
        sqlite3_reset(insert.get());
        for (size_t i = 0; i < row.size(); ++i) bind_value(insert.get(), int(i + 1), row[i]);
        if (sqlite3_step(insert.get()) != SQLITE_DONE) {
            error = "table " + table.name + ": " + last_error();
            return false;
        }
    }
    return true;
}

bool Store::download(const std::string& name, wire::Table& out, std::string& error) {
    std::string stored = synchronized_table(name, error);
    if (stored.empty()) return false;
    out = wire::Table{};
    out.name = stored;
    out.columns = columns_of(db_, stored);
    std::string names;
    for (const auto& c : out.columns) names += (names.empty() ? "" : ", ") + quoted(c);
    Statement select(db_, "SELECT " + names + " FROM " + quoted(stored));
    if (!select) {
        error = last_error();
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        std::vector<wire::Value> row;
        for (int i = 0; i < int(out.columns.size()); ++i) row.push_back(column_value(select.get(), i));
        out.rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        error = last_error();
        return false;
    }
    return true;
}

} // namespace twengine
