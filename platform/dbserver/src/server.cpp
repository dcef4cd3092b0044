// The embedded SQL server: a login's session over the SQLite files of a
// server's databases, and the batches it runs.
#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <tuple>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <set>
#include <thread>

#include "catalog.h"
#include "catalog_tables.h"
#include "ddl_text.h"
#include "dbserver/cursor_text.h"
#include "internal.h"
#include "procedures.h"
#include "pwhash.h"
#include "dbserver/rows.h"
#include "security.h"
#include "system_procedures.h"
#include "view_texts.h"

namespace dblib {

namespace {

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Sleeps up to ms, ending early on a cancel.
void cancellable_sleep(long ms, const std::atomic<bool>& cancel) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cancel.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::string strip_schema(const std::string& name) {
    size_t dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// dblib_datetime(value, small): a date value in the form the server keeps
// (yyyy-mm-dd hh:mm:ss.mmm), read in the session's date order; small
// rounds to the minute and keeps the small range.
void datetime_function(sqlite3_context* ctx, int, sqlite3_value** args) {
    const Session* session = static_cast<const Session*>(sqlite3_user_data(ctx));
    int type = sqlite3_value_type(args[0]);
    if (type == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    DBDATETIME dt{};
    bool ok;
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        // A number counts days from 1 January 1900.
        double days = sqlite3_value_double(args[0]);
        dt.dtdays = static_cast<DBINT>(std::floor(days));
        dt.dttime = static_cast<uint32_t>(std::llround((days - std::floor(days)) * 86400.0 * 300.0));
        ok = dt.dtdays >= -53690 && dt.dtdays <= 2958463;
    } else {
        const char* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
        ok = text && datetime_from_text(text, dt, session->dateformat());
    }
    if (!ok) {
        sqlite3_result_error(ctx, "Syntax error converting datetime from character string.", -1);
        return;
    }
    if (sqlite3_value_int(args[1]) && !to_small(dt)) {
        sqlite3_result_error(ctx, "The conversion of a datetime value to smalldatetime resulted in an overflow.", -1);
        return;
    }
    char out[40];
    sqlite3_result_text(ctx, out, static_cast<int>(datetime_to_chars(dt, out)), SQLITE_TRANSIENT);
}



// dblib_typed(value, type, precision, scale): a value an insert or update
// writes into a numeric column, converted as the column's type takes it;
// one that does not convert fails the statement with the server's
// conversion message. The common case, a number of the column's kind, is
// passed on as it stands.
void typed_function(sqlite3_context* ctx, int, sqlite3_value** args) {
    const int kind = sqlite3_value_type(args[0]);
    const int type = sqlite3_value_int(args[1]);
    if (kind == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    if (kind == SQLITE_INTEGER) {
        int64_t v = sqlite3_value_int64(args[0]);
        if ((type == SQLINT4 && v >= INT32_MIN && v <= INT32_MAX) || (type == SQLINT2 && v >= INT16_MIN && v <= INT16_MAX) ||
            (type == SQLINT1 && v >= 0 && v <= 255) || type == SQLFLT8) {
            sqlite3_result_value(ctx, args[0]);
            return;
        }
    } else if (kind == SQLITE_FLOAT && type == SQLFLT8) {
        sqlite3_result_value(ctx, args[0]);
        return;
    }
    Column column;
    column.type = type;
    column.precision = static_cast<uint8_t>(sqlite3_value_int(args[2]));
    column.scale = static_cast<uint8_t>(sqlite3_value_int(args[3]));
    column.length = fixed_length(type);
    RawValue v;
    v.type = kind;
    if (kind == SQLITE_INTEGER) v.i = sqlite3_value_int64(args[0]);
    else if (kind == SQLITE_FLOAT) v.d = sqlite3_value_double(args[0]);
    else {
        v.p = kind == SQLITE_BLOB ? static_cast<const char*>(sqlite3_value_blob(args[0]))
                                  : reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
        v.n = static_cast<size_t>(sqlite3_value_bytes(args[0]));
    }
    Raw out;
    Message error;
    if (!assign_value(v, column, out, error)) {
        sqlite3_result_error(ctx, error.text.c_str(), -1);
        return;
    }
    if (out.type == SQLITE_INTEGER) sqlite3_result_int64(ctx, out.i);
    else if (out.type == SQLITE_FLOAT) sqlite3_result_double(ctx, out.d);
    else sqlite3_result_null(ctx);
}

} // namespace

void Session::timestamp_function(sqlite3_context* ctx, int, sqlite3_value**) {
    // Timestamps grow across the server's sessions: one counter for the
    // process, from the time it first counted.
    static std::atomic<uint64_t> counter{static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count())};
    Session* s = static_cast<Session*>(sqlite3_user_data(ctx));
    uint64_t value = counter.fetch_add(1) + 1;
    s->new_timestamp_ = value;
    ++s->timestamps_made_;
    unsigned char bytes[8];
    for (int k = 0; k < 8; ++k) bytes[k] = static_cast<unsigned char>(value >> ((7 - k) * 8));
    sqlite3_result_blob(ctx, bytes, 8, SQLITE_TRANSIENT);
}

Message translate_sqlite_error(int code, const std::string& text, bool& abort_batch) {
    abort_batch = false;
    auto after = [&](const char* prefix) { return text.substr(std::strlen(prefix)); };
    auto starts = [&](const char* prefix) { return text.rfind(prefix, 0) == 0; };
    if (starts("near \"")) {
        abort_batch = true;
        std::string near = text.substr(6, text.find('"', 6) - 6);
        return server_message(102, 15, "Incorrect syntax near '" + near + "'.");
    }
    if (text == "incomplete input" || starts("unrecognized token")) {
        abort_batch = true;
        return server_message(102, 15, "Incorrect syntax near the end of the statement.");
    }
    if (starts("no such table: ")) {
        abort_batch = true;
        return server_message(208, 16, "Invalid object name '" + strip_schema(after("no such table: ")) + "'.");
    }
    if (starts("no such column: ")) {
        abort_batch = true;
        return server_message(207, 16, "Invalid column name '" + after("no such column: ") + "'.");
    }
    if (text.find(" has no column named ") != std::string::npos) {
        abort_batch = true;
        return server_message(207, 16, "Invalid column name '" +
                                           text.substr(text.find(" has no column named ") + 21) + "'.");
    }
    if (starts("no such function: ")) {
        abort_batch = true;
        return server_message(195, 15, "'" + after("no such function: ") +
                                           "' is not a recognized built-in function name.");
    }
    if ((starts("table ") || starts("view ") || starts("trigger ")) &&
        text.find(" already exists") != std::string::npos) {
        size_t a = text.find(' ') + 1;
        std::string name = text.substr(a, text.find(" already exists") - a);
        if (name.size() > 1 && name.front() == '"') name = name.substr(1, name.size() - 2);
        return server_message(2714, 16, "There is already an object named '" + strip_schema(name) +
                                            "' in the database.");
    }
    if (starts("index ") && text.find(" already exists") != std::string::npos) {
        std::string name = text.substr(6, text.find(" already exists") - 6);
        return server_message(1913, 16, "There is already an index named '" + name + "'.");
    }
    if (text.find(" may not be modified") != std::string::npos)
        return server_message(259, 16, "Ad hoc updates to system catalogs are not allowed.");
    if (starts("no such index: ")) {
        return server_message(3703, 11, "Cannot drop the index '" + after("no such index: ") +
                                            "', because it does not exist in the system catalog.");
    }
    if (code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_ROWID) {
        std::string cols = text.substr(text.find(": ") == std::string::npos ? 0 : text.find(": ") + 2);
        return server_message(2627, 14, "Violation of PRIMARY KEY constraint. Cannot insert duplicate key in object '" +
                                            cols.substr(0, cols.find('.')) + "'.");
    }
    if (code == SQLITE_CONSTRAINT_UNIQUE) {
        std::string cols = text.substr(text.find(": ") == std::string::npos ? 0 : text.find(": ") + 2);
        return server_message(2601, 14, "Cannot insert duplicate key row in object '" +
                                            cols.substr(0, cols.find('.')) + "' with unique index.");
    }
    if (code == SQLITE_CONSTRAINT_NOTNULL) {
        std::string tc = text.substr(text.find(": ") + 2);
        size_t dot = tc.find('.');
        return server_message(515, 16, "Cannot insert the value NULL into column '" + tc.substr(dot + 1) +
                                           "', table '" + tc.substr(0, dot) +
                                           "'; column does not allow nulls. INSERT fails.");
    }
    if (code == SQLITE_CONSTRAINT_FOREIGNKEY)
        return server_message(547, 16, "The statement conflicted with a FOREIGN KEY constraint.");
    if (code == SQLITE_CONSTRAINT_CHECK)
        return server_message(547, 16, "The statement conflicted with a CHECK constraint.");
    if (text.find(" values were supplied") != std::string::npos ||
        text.find("values for ") != std::string::npos) {
        abort_batch = true;
        return server_message(213, 16, "Insert error: column name or number of supplied values does not match table definition.");
    }
    if (starts("Syntax error converting datetime"))
        return server_message(241, 16, text);
    if (starts("Syntax error converting the "))
        return server_message(245, 16, text);
    if (starts("The conversion of a datetime value to smalldatetime"))
        return server_message(298, 16, text);
    if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED)
        return server_message(1205, 13, "Your transaction was deadlocked with another process and has been chosen as the deadlock victim. Rerun your transaction.");
    if ((code & 0xff) == SQLITE_MISMATCH)
        return server_message(245, 16, "Syntax error converting a value to the column's data type.");
    if ((code & 0xff) == SQLITE_INTERRUPT)
        return server_message(3617, 16, "The query was cancelled.");
    if ((code & 0xff) == SQLITE_AUTH)
        return server_message(262, 14, "Permission denied.");
    return server_message(0, 16, "The statement could not be run: " + text);
}

Session::~Session() {
    cache_.clear();
    if (db_) sqlite3_close_v2(db_);
}

Session* Session::open(const std::string& server, const std::string& login,
                       const std::string& password, bool trusted, const std::string& language,
                       std::vector<Message>& messages) {
    std::string dir = server_dir(server);
    sqlite3* master = nullptr;
    if (dir.empty() || !file_exists(dir + "/master.db") ||
        sqlite3_open_v2((dir + "/master.db").c_str(), &master, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK) {
        sqlite3_close(master);
        messages.push_back(library_error(SQLECONN, EXCOMM,
                                         "Unable to connect: SQL Server is unavailable or does not exist."));
        return nullptr;
    }
    sqlite3_busy_timeout(master, 5000);

    std::string name = login;
    if (trusted) {
        struct passwd* pw = getpwuid(getuid());
        name = pw ? pw->pw_name : "";
    }
    bool ok = false, found = false, trusted_login = false;
    std::string dbname = "master", lang = "us_english", hash;
    sqlite3_stmt* st = nullptr;
    if (!name.empty() &&
        sqlite3_prepare_v2(master, "select password, dbname, language, trusted, name from syslogins where name = ?",
                           -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            found = true;
            if (const unsigned char* text = sqlite3_column_text(st, 0)) hash = reinterpret_cast<const char*>(text);
            trusted_login = sqlite3_column_int(st, 3) != 0;
            dbname = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            lang = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
            name = reinterpret_cast<const char*>(sqlite3_column_text(st, 4));
        }
    }
    sqlite3_finalize(st);
    if (trusted) {
        ok = found && trusted_login;
    } else {
        // One check for every login asked for: an unknown name or a login
        // without a password is checked against a stand-in and refused,
        // so the time taken tells nothing about which logins exist.
        const pwhash::Limits& limits = login_hash_limits();
        bool rehash = false;
        pwhash::Check check =
            pwhash::verify(hash.c_str(), password.data(), password.size(), limits, pwhash::kLoginWait, &rehash);
        ok = found && check == pwhash::Check::accepted;
        if (ok && rehash) {
            // A hash of other limits becomes one of today's; a password
            // changed meanwhile is kept. The login stands either way.
            pwhash::Hash fresh;
            if (pwhash::make(password.data(), password.size(), fresh, limits) &&
                sqlite3_prepare_v2(master, "update syslogins set password = ?1 where name = ?2 and password = ?3", -1,
                                   &st, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(st, 1, fresh, -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(st, 3, hash.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(st);
                sqlite3_finalize(st);
                st = nullptr;
            }
            sodium_memzero(fresh, sizeof fresh);
        }
    }
    sodium_memzero(hash.data(), hash.size());
    if (!ok) {
        sqlite3_close(master);
        messages.push_back(server_message(4002, 14, "Login failed"));
        messages.push_back(library_error(SQLEPWD, EXSERVER, "Login incorrect."));
        return nullptr;
    }

    Session* s = new Session;
    s->server_ = server;
    s->dir_ = dir;
    s->login_ = name;
    // The login's language, or the one the login record asks for.
    std::string wanted = language.empty() ? lang : language;
    if (sqlite3_prepare_v2(master, "select langid, dateformat, name from syslanguages where name = ?1 or alias = ?1",
                           -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, wanted.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            s->options_.langid = sqlite3_column_int(st, 0);
            s->options_.dateformat = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            lang = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(master);

    std::vector<Message> use_messages;
    if (!s->open_database(dbname, use_messages) &&
        !s->open_database("master", use_messages)) {
        messages.insert(messages.end(), use_messages.begin(), use_messages.end());
        delete s;
        return nullptr;
    }
    messages.push_back(server_message(5701, 0, "Changed database context to '" + s->database_ + "'."));
    messages.push_back(server_message(5703, 0, "Changed language setting to " + lang + "."));
    return s;
}

bool Session::open_database(const std::string& name, std::vector<Message>& messages) {
    std::string lower = lowered(name);
    std::string file = dir_ + "/" + lower + ".db";
    sqlite3* master = nullptr;
    std::string owner, proper = name;
    bool known = false;
    if (valid_name(name) && file_exists(file) &&
        sqlite3_open_v2((dir_ + "/master.db").c_str(), &master, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(master, "select name, owner from sysdatabases where name = ?", -1, &st,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW) {
                known = true;
                proper = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                owner = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(master);
    if (!known) {
        messages.push_back(server_message(
            911, 16, "Attempt to locate entry in Sysdatabases for database '" + name +
                         "' by name failed - no entry found under that name. Make sure that the name is entered properly."));
        return false;
    }
    sqlite3* db = nullptr;
    // One thread uses the connection at a time (the worker, or the client
    // while the worker is idle), so SQLite need not lock it on every call.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        messages.push_back(server_message(946, 14, "Cannot open database '" + name + "'."));
        return false;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_progress_handler(db, 1000, progress, this);
    sqlite3_create_function(db, "dblib_datetime", 2, SQLITE_UTF8, this, datetime_function, nullptr,
                            nullptr);
    sqlite3_create_function(db, "dblib_typed", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, typed_function,
                            nullptr, nullptr);
    sqlite3_create_function(db, "dblib_timestamp", 0, SQLITE_UTF8, this, timestamp_function, nullptr, nullptr);
    if (!install_catalog(db, this)) {
        sqlite3_close(db);
        messages.push_back(server_message(946, 14, "Cannot open database '" + name + "'."));
        return false;
    }
    if (lower != "master") {
        std::string attach = "attach database " + literal(dir_ + "/master.db") + " as master";
        if (sqlite3_exec(db, attach.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            messages.push_back(server_message(946, 14, "Cannot open database 'master'."));
            return false;
        }
    }
    // The login's user in the database; a login that may not use it goes
    // no further.
    std::shared_ptr<SecurityState> security;
    if (!enter_database(db, lower, proper, owner, security, messages)) {
        sqlite3_close(db);
        return false;
    }
    // From here on the connection runs logins' SQL: the authorizer checks it.
    sqlite3_set_authorizer(db, authorize, this);
    cache_.clear();
    master_schema_ = lower == "master" ? "main" : "master";
    if (db_) {
        if (trancount_ > 0) sqlite3_exec(db_, "rollback", nullptr, nullptr, nullptr);
        std::lock_guard<std::mutex> lock(db_mutex_);
        // A server cursor may still hold a statement of the database: the
        // handle goes when that is finalized, and the cursor stops working.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        generation_.fetch_add(1, std::memory_order_release);
    }
    trancount_ = 0;
    {
        std::lock_guard<std::mutex> lock(db_mutex_);
        db_ = db;
        database_ = proper;
    }
    db_owner_ = owner;
    security_ = std::move(security);
    return true;
}

std::string Session::database() const {
    std::lock_guard<std::mutex> lock(db_mutex_);
    return database_;
}

sqlite3_stmt* StatementCache::find(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
}

void StatementCache::put(const std::string& key, sqlite3_stmt* statement) {
    if (index_.count(key)) return;
    if (order_.size() >= kSize) {
        sqlite3_finalize(order_.back().second);
        index_.erase(order_.back().first);
        order_.pop_back();
    }
    order_.emplace_front(key, statement);
    index_[key] = order_.begin();
}

void StatementCache::erase(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    sqlite3_finalize(it->second->second);
    order_.erase(it->second);
    index_.erase(it);
}

void StatementCache::clear() {
    for (auto& [key, statement] : order_) sqlite3_finalize(statement);
    order_.clear();
    index_.clear();
}

bool Session::use(const std::string& name, std::vector<Message>& messages) {
    if (!open_database(name, messages)) return false;
    messages.push_back(server_message(5701, 0, "Changed database context to '" + database_ + "'."));
    return true;
}

int Session::progress(void* self) {
    const std::atomic<bool>* cancel = static_cast<Session*>(self)->cancel_;
    return cancel && cancel->load(std::memory_order_relaxed) ? 1 : 0;
}

std::string Session::user_name() const { return security_user_name(); }

void Session::version(int& major, int& minor) const {
    parse_version(version_text(server_), major, minor);
}

std::vector<std::pair<int64_t, std::string>> Session::database_ids() const {
    std::vector<std::pair<int64_t, std::string>> out;
    sqlite3_stmt* st = nullptr;
    std::string sql = "select dbid, name from " + ident(master_schema_) + ".sysdatabases order by dbid";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const char* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            if (name && valid_name(name) && file_exists(database_file(name)))
                out.emplace_back(sqlite3_column_int64(st, 0), name);
        }
    }
    sqlite3_finalize(st);
    return out;
}

std::vector<std::string> Session::databases() const {
    std::vector<std::string> out;
    for (auto& [id, name] : database_ids()) out.push_back(name);
    return out;
}

std::string Session::database_file(const std::string& name) const { return dir_ + "/" + lowered(name) + ".db"; }

void Session::attach(const std::vector<std::string>& names) {
    Internal own(*this);
    for (const std::string& name : names) {
        if (!valid_name(name)) continue;
        std::string file = dir_ + "/" + lowered(name) + ".db";
        if (!file_exists(file)) continue;   // the statement then names an unknown object
        sqlite3_stmt* st = nullptr;
        bool attached = false;
        if (sqlite3_prepare_v2(db_, "select 1 from pragma_database_list where name = ?", -1, &st,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, lowered(name).c_str(), -1, SQLITE_TRANSIENT);
            attached = sqlite3_step(st) == SQLITE_ROW;
        }
        sqlite3_finalize(st);
        if (!attached) {
            std::string sql = "attach database " + literal(file) + " as " + ident(lowered(name));
            if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) enter_attached(lowered(name));
        }
    }
}

std::vector<std::pair<std::string, int>> Session::column_kinds(const std::string& schema,
                                                               const std::string& table) {
    Internal own(*this);
    std::vector<std::pair<std::string, int>> out;
    sqlite3_stmt* st = nullptr;
    const char* sql = schema.empty() ? "select name, lower(type) from pragma_table_info(?1)"
                                     : "select name, lower(type) from pragma_table_info(?1, ?2)";
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        if (!schema.empty()) sqlite3_bind_text(st, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
            const char* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            const char* type = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            // Only the server's own type names are checked; a column made
            // with another name keeps what SQLite's affinity makes of it.
            Column column;
            int kind = type && declared_type(type, column) ? column_kind(column) : 0;
            out.emplace_back(name ? name : "", kind);
        }
    }
    sqlite3_finalize(st);
    return out;
}

std::string Session::normalise_values(const std::string& sql) {
    return dblib::normalise_values(sql, [this](const std::string& schema, const std::string& table) {
        return column_kinds(schema, table);
    });
}

std::string Session::normalise_defaults(const std::string& sql) {
    return dblib::normalise_defaults(sql, options_.dateformat);
}

TranslateContext Session::translate_context(std::vector<std::string>* databases) const {
    TranslateContext ctx;
    ctx.version_text = version_text(server_);
    ctx.user_name = user_name();
    ctx.login = login_;
    ctx.app_name = app_;
    ctx.host_name = host_;
    ctx.database = database_;
    ctx.owners = {"dbo", login_, ctx.user_name};
    ctx.langid = options_.langid;
    ctx.trancount = trancount_;
    ctx.identity = identity_;
    ctx.rowcount = rowcount_;
    ctx.error = error_;
    ctx.servername = server_;
    ctx.databases = databases;
    return ctx;
}

void Session::sqlite_failure(ResultHead& result, bool& abort_batch) {
    result.messages.push_back(sqlite_message(abort_batch));
    result.failed = true;
}

std::string Session::to_sqlite(const std::string& text) {
    refresh_security();
    std::vector<std::string> others;
    std::string sql = translate_statement(text, translate_context(&others));
    attach(others);
    return sql;
}

Message Session::sqlite_message(bool& abort_batch) {
    abort_batch = false;
    std::optional<Message> refusal = std::move(refusal_);
    refusal_.reset();
    // The authorizer's refusal made the statement fail.
    if (refusal) return *refusal;
    return translate_sqlite_error(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), abort_batch);
}

bool Session::exec_simple(const char* sql) {
    Internal own(*this);
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

namespace {

bool named(const char* name, std::string_view lower) { return name && same_word(name, lower); }

// The system tables of master: logins, languages and databases change only
// through the server's own procedures and dbladmin.
bool system_table(const char* name) {
    return named(name, "syslogins") || named(name, "sysdatabases") || named(name, "syslanguages");
}

// The server's own tables in every database (the procedure store, the
// texts of views): only the server writes them.
bool server_table(const char* name) { return named(name, procedure_store::kTable) || named(name, view_texts::kTable); }

// PRAGMAs that only read the catalog; every other one changes files or
// settings of the connection.
bool reading_pragma(const char* name) {
    for (std::string_view p : {"table_info", "table_xinfo", "index_list", "index_info", "index_xinfo",
                               "foreign_key_list", "foreign_key_check", "integrity_check", "quick_check"})
        if (named(name, p)) return true;
    return false;
}

} // namespace

int Session::authorize(void* self, int action, const char* a, const char* b, const char* database,
                       const char* trigger) {
    Session& s = *static_cast<Session*>(self);
    if (s.internal_) return SQLITE_OK;
    // What the login's user may do, by its permissions.
    if (int verdict = s.check_permission(action, a, b, database, trigger); verdict != SQLITE_OK) return verdict;
    const bool in_master = database && same_word(database, s.master_schema_);
    auto object = [&](const char* verb, const char* table) {
        s.refusal_ = server_message(229, 14, std::string(verb) + " permission denied on object '" +
                                                 (table ? table : "") + "', database '" +
                                                 (server_table(table) ? s.database_ : std::string("master")) +
                                                 "', owner 'dbo'.");
        return SQLITE_DENY;
    };
    auto guarded = [&](const char* table) { return (in_master && system_table(table)) || server_table(table); };
    auto statement = [&](const char* what) {
        s.refusal_ = server_message(262, 14, std::string(what) + " permission denied in database '" +
                                                 s.database_ + "'.");
        return SQLITE_DENY;
    };
    switch (action) {
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_VIEW:
        // A table or view of a system table's name would stand in its
        // place for every session of the database.
        if (a && catalog::is_system_table(a, false)) {
            s.refusal_ = server_message(2714, 16, std::string("There is already an object named '") + a +
                                                      "' in the database.");
            return SQLITE_DENY;
        }
        return SQLITE_OK;
    case SQLITE_READ:
        // Login names and ids stay readable; the password hashes do not.
        return in_master && named(a, "syslogins") && named(b, "password") ? SQLITE_IGNORE : SQLITE_OK;
    case SQLITE_INSERT:
        return guarded(a) ? object("INSERT", a) : SQLITE_OK;
    case SQLITE_UPDATE:
        return guarded(a) ? object("UPDATE", a) : SQLITE_OK;
    case SQLITE_DELETE:
        return guarded(a) ? object("DELETE", a) : SQLITE_OK;
    case SQLITE_DROP_TABLE:
        return guarded(a) ? object("DROP", a) : SQLITE_OK;
    case SQLITE_ALTER_TABLE:
        return (named(a, s.master_schema_) && system_table(b)) || server_table(b) ? object("ALTER", b) : SQLITE_OK;
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TRIGGER:
        return guarded(b) ? object("ALTER", b) : SQLITE_OK;
    case SQLITE_CREATE_TEMP_TRIGGER:
        // A trigger of the connection on the login table would see what the
        // server's procedures write there.
        return system_table(b) || server_table(b) ? object("ALTER", b) : SQLITE_OK;
    case SQLITE_ATTACH:
        return statement("ATTACH DATABASE");
    case SQLITE_DETACH:
        return statement("DETACH DATABASE");
    case SQLITE_PRAGMA:
        return reading_pragma(a) ? SQLITE_OK : statement("PRAGMA");
    case SQLITE_FUNCTION:
        return named(b, "load_extension") || named(b, "fts3_tokenizer") ? statement("EXECUTE") : SQLITE_OK;
    default:
        return SQLITE_OK;
    }
}

// The batch's own sink in front of the worker's: the opening goes first,
// and the result of the first statement waits until it is known whether
// that statement refused the whole batch. It also notes the last error of
// each statement for @@error.
class TopSink final : public ResultSink {
public:
    TopSink(BatchSink& out, std::vector<Message> opening) : out_(out), opening_(std::move(opening)) {}

    void begin(ResultHead head) override {
        note(head.messages);
        if (!opened_ && !head.streams && !held_) {
            held_ = std::move(head);
            return;
        }
        open();
        out_.begin(std::move(head));
    }
    RowBlock& block() override { return out_.block(); }
    bool row_done() override { return out_.row_done(); }
    void end(ResultEnd end) override {
        note(end.messages);
        out_.end(std::move(end));
    }

    void start_statement() { error_ = 0; }
    int error() const { return error_; }
    // After the first statement; true when it refused the batch.
    bool first_done(bool abort_batch) {
        if (!opened_ && abort_batch && held_) {
            opened_ = true;
            opening_.insert(opening_.end(), held_->messages.begin(), held_->messages.end());
            held_.reset();
            out_.opening(true, std::move(opening_));
            return true;
        }
        open();
        return false;
    }
    void open() {
        if (opened_) return;
        opened_ = true;
        out_.opening(false, std::move(opening_));
        if (held_) out_.begin(std::move(*held_));
        held_.reset();
    }
    // Refuses the whole batch before anything ran (a batch the server
    // cannot read).
    void refuse(Message why) {
        opened_ = refused_ = true;
        opening_.push_back(std::move(why));
        out_.opening(true, std::move(opening_));
    }
    bool refused() const { return refused_; }
    void set_refused() { refused_ = true; }

private:
    void note(const std::vector<Message>& messages) {
        for (const Message& m : messages)
            if (m.severity > 10) error_ = m.number;
    }

    BatchSink& out_;
    std::vector<Message> opening_;
    std::optional<ResultHead> held_;
    bool opened_ = false;
    bool refused_ = false;
    int error_ = 0;
};

namespace {

// A procedure's sink: its selects are its results; the messages of its
// other statements go with the next of them, the rest with its end.
class ProcedureSink final : public ResultSink {
public:
    explicit ProcedureSink(ResultSink& out) : out_(out) {}

    void begin(ResultHead head) override {
        if (!head.select) {
            pending.insert(pending.end(), std::make_move_iterator(head.messages.begin()),
                           std::make_move_iterator(head.messages.end()));
            return;
        }
        head.messages.insert(head.messages.begin(), std::make_move_iterator(pending.begin()),
                             std::make_move_iterator(pending.end()));
        pending.clear();
        out_.begin(std::move(head));
    }
    RowBlock& block() override { return out_.block(); }
    bool row_done() override { return out_.row_done(); }
    void end(ResultEnd end) override { out_.end(std::move(end)); }

    std::vector<Message> pending;

private:
    ResultSink& out_;
};

// Rows read ahead to type expression columns: those of one block.
constexpr size_t kTypingRows = kBlockRows;

} // namespace

void Session::run(const std::string& batch, const std::atomic<bool>& cancel, BatchSink& out) {
    run(split_batch(batch), cancel, out);
}

namespace {

// While it lives, the session runs a batch: its cancel for progress(), its
// top sink and its frame of variables.
template <typename Fields>
class Running {
public:
    Running(Fields fields) : fields_(fields) {}
    ~Running() { fields_(); }

private:
    Fields fields_;
};

} // namespace

template <typename Body>
void Session::serve_batch(const std::atomic<bool>& cancel, BatchSink& out, Body body) {
    Injection injected = take_injection(server_, database());
    cancel_ = &cancel;
    if (injected.delay_ms > 0) cancellable_sleep(injected.delay_ms, cancel);
    TopSink top(out, std::move(injected.messages));
    Frame frame;
    top_ = &top;
    frame_ = &frame;
    Running done([this] {
        cancel_ = nullptr;
        top_ = nullptr;
        frame_ = nullptr;
    });
    body(top, frame);
    if (!top.refused()) top.open();
}

void Session::run(const std::vector<Statement>& statements, const std::atomic<bool>& cancel,
                  BatchSink& out) {
    serve_batch(cancel, out, [&](TopSink& top, Frame& frame) {
        // The server reads the whole batch before it runs any of it.
        std::vector<Node> nodes;
        Message unreadable;
        if (!statements.empty() && unterminated_comment(statements.back().text)) {
            top.refuse(server_message(113, 15, "Missing end comment mark '*/'."));
        } else if (!build_nodes(statements, nodes, unreadable)) {
            top.refuse(unreadable);
        } else {
            run_nodes(statements, nodes, top, cancel, frame);
        }
    });
}

void Session::run(const ProcedureCall& call, const std::atomic<bool>& cancel, BatchSink& out) {
    serve_batch(cancel, out, [&](TopSink& top, Frame&) {
        top.start_statement();
        if (!cancel.load()) run_procedure(call, top, cancel);
        error_ = top.error();
    });
}

Session::Flow Session::run_nodes(const std::vector<Statement>& statements, const std::vector<Node>& nodes,
                                 ResultSink& sink, const std::atomic<bool>& cancel, Frame& frame) {
    for (const Node& node : nodes) {
        Flow flow = run_node(statements, node, sink, cancel, frame);
        if (flow != Flow::Next) return flow;
    }
    return Flow::Next;
}

Session::Flow Session::run_node(const std::vector<Statement>& statements, const Node& node, ResultSink& sink,
                                const std::atomic<bool>& cancel, Frame& frame) {
    if (cancel.load() || (top_ && top_->refused())) return Flow::Abort;
    // The node's statements see the frame's variables.
    Frame* outer = frame_;
    frame_ = &frame;
    Running restore([this, outer] { frame_ = outer; });
    // After each statement: @@error, and a first statement that fails so
    // that the batch cannot run refuses it whole.
    auto statement_done = [&](bool abort_batch) {
        if (top_) {
            error_ = top_->error();
            if (top_->first_done(abort_batch)) {
                top_->set_refused();
                return Flow::Abort;
            }
        }
        if (abort_batch) return Flow::Abort;
        return frame.returned ? Flow::Return : Flow::Next;
    };
    switch (node.kind) {
    case Node::Block:
        return run_nodes(statements, node.children, sink, cancel, frame);
    case Node::If: {
        const Statement& statement = statements[node.statement];
        if (top_) top_->start_statement();
        if (options_.noexec || options_.parseonly) {
            // Compiled only: both branches are.
            for (const Node& branch : node.children)
                if (Flow flow = run_node(statements, branch, sink, cancel, frame); flow != Flow::Next) return flow;
            return Flow::Next;
        }
        ResultHead result;
        bool abort_batch = false;
        Raw truth;
        std::string condition = "case when (" + std::string(if_condition(statement)) + ") then 1 else 0 end";
        if (!evaluate(condition, truth, result, abort_batch)) {
            sink.begin(std::move(result));
            return statement_done(abort_batch) == Flow::Next ? Flow::Next : Flow::Abort;
        }
        if (truth.type == SQLITE_INTEGER && truth.i == 1) return run_node(statements, node.children[0], sink, cancel, frame);
        if (node.children.size() > 1) return run_node(statements, node.children[1], sink, cancel, frame);
        return Flow::Next;
    }
    case Node::Plain:
    default: {
        if (top_) top_->start_statement();
        return statement_done(run_statement(statements[node.statement], sink, cancel));
    }
    }
}

bool Session::run_statement(const Statement& statement, ResultSink& sink,
                            const std::atomic<bool>& cancel) {
    refusal_.reset();
    start_statement_security();
    ResultHead result;
    bool abort_batch = false;
    auto answer = [&] {
        sink.begin(std::move(result));
        return abort_batch;
    };
    // A select, insert, update or delete prepared before runs again at once.
    StatementShape shape = statement_shape(statement);
    if (shape.reusable && !options_.noexec && !options_.parseonly &&
        (!options_.fmtonly || shape.verb == "select")) {
        if (sqlite3_stmt* st = cache_.find(shape.text); st && !sqlite3_stmt_busy(st)) {
            bool streamed = false;
            run_kept(st, shape, shape.verb, result, streamed, abort_batch, cancel, sink);
            return streamed ? abort_batch : answer();
        }
    }

    const std::string text(statement.text);
    std::vector<std::string> w = statement.leading_words(8);
    if (w.empty()) return answer();
    const std::string& first = w[0];
    if (first == "set" && !(w.size() > 1 && w[1][0] == '@')) {
        if (!run_set(w, result)) abort_batch = true;
        return answer();
    }
    if (options_.noexec || options_.parseonly) {
        // Compiled only: a syntax error still counts.
        if (first == "begin" || first == "commit" || first == "rollback" || first == "save" ||
            first == "use" || first == "print" || first == "exec" || first == "execute" ||
            first == "declare" || first == "set" || first == "return" || first == "waitfor" ||
            ((first == "create" || first == "drop") && w.size() > 1 && (w[1] == "procedure" || w[1] == "proc")))
            return answer();
        std::vector<std::string> assigned;
        std::string select;
        Message mixed;
        const std::string& compiled = select_assignments(statement, assigned, select, mixed) ? select : text;
        std::vector<std::string> others;
        TranslateContext ctx = translate_context(&others);
        sqlite3_stmt* st = nullptr;
        std::string sql = translate_statement(compiled, ctx);
        attach(others);
        if (mixed.number) {
            result.failed = true;
            result.messages.push_back(mixed);
        } else if (Compiling c(*this, sql); sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            // Names are resolved when the statement is compiled, so unknown
            // objects count as well as syntax errors.
            sqlite_failure(result, abort_batch);
        } else if (options_.showplan) {
            plan_messages(sql, first, result.messages);
        }
        sqlite3_finalize(st);
        return answer();
    }
    if (run_procedural(statement, w, result, abort_batch)) return answer();
    if ((first == "begin" && w.size() > 1 && (w[1] == "tran" || w[1] == "transaction")) ||
        first == "commit" || first == "rollback" || first == "save") {
        run_transaction(w, result);
        return answer();
    }
    if (first == "use") {
        std::string name = w.size() > 1 ? w[1] : "";
        if (name.size() > 1 && name.front() == '[') name = name.substr(1, name.size() - 2);
        if (!use(name, result.messages)) result.failed = true;
        return answer();
    }
    if (first == "grant" || first == "revoke") {
        run_permission_statement(statement, result);
        return answer();
    }
    if (first == "checkpoint" || first == "dump") return answer();
    if (first == "waitfor") {
        // waitfor delay 'hh:mm[:ss[.mmm]]' waits that long, waitfor time
        // '...' until that time of day; a cancel ends the wait.
        const bool delay = statement.tokens.size() == 3 && w[1] == "delay";
        const bool until = statement.tokens.size() == 3 && w[1] == "time";
        if ((!delay && !until) || statement.tokens[2].kind != Tok::String) {
            result.failed = true;
            abort_batch = true;
            result.messages.push_back(server_message(
                102, 15, "Incorrect syntax near '" +
                             std::string(statement.token(std::min<size_t>(statement.tokens.size() - 1, 2))) + "'."));
            return answer();
        }
        long ms = 0;
        if (!waitfor_time(statement.token(2), ms)) {
            result.failed = true;
            result.messages.push_back(server_message(
                148, 15, "Incorrect time syntax in time string '" + unquoted_literal(statement.token(2)) +
                             "' used with WAITFOR."));
            return answer();
        }
        if (until) {
            std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            long since_midnight = ((local.tm_hour * 60L + local.tm_min) * 60 + local.tm_sec) * 1000;
            ms = ms >= since_midnight ? ms - since_midnight : ms + 86400000L - since_midnight;
        }
        cancellable_sleep(ms, cancel);
        if (cancel.load()) {
            result.failed = true;
            result.messages.push_back(server_message(3617, 16, "The query was cancelled."));
        }
        return answer();
    }
    if (first == "print" || first == "raiserror") {
        // The arguments are evaluated as a select list.
        std::string args = text.substr(text.find_first_not_of(" \t\r\n") + first.size());
        size_t a = args.find_first_not_of(" \t\r\n");
        if (first == "raiserror" && a != std::string::npos && args[a] == '(') {
            size_t b = args.rfind(')');
            args = args.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        }
        CollectSink values;
        ResultHead failure;
        bool streamed = false, ignored_abort = false;
        bool ok = run_sqlite("select " + translate_statement(args, translate_context(nullptr)), failure,
                             streamed, ignored_abort, cancel, values);
        const CollectSink::Result* r = values.results.empty() ? nullptr : &values.results.front();
        if (!ok || !r || r->rows.rows() == 0 || r->end.failed) {
            result.messages = ok && r ? r->end.messages : failure.messages;
            result.failed = true;
            abort_batch = ignored_abort;
            return answer();
        }
        RowBlock row;
        Message unconverted;
        if (!convert_row(r->rows, 0, r->head, row, unconverted)) {
            result.messages.push_back(unconverted);
            result.failed = true;
            return answer();
        }
        auto text_of = [&](size_t col) -> std::string {
            if (col >= r->head.columns.size() || row.cell(0, col).null) return "";
            std::string out;
            const RowBlock::Cell& c = row.cell(0, col);
            to_bytes(r->head.columns[col].type, reinterpret_cast<const uint8_t*>(row.data(c)),
                     static_cast<DBINT>(c.length), SQLCHAR, 0, 0, out);
            return out;
        };
        if (first == "print") {
            result.messages.push_back(server_message(0, 0, text_of(0)));
        } else {
            Message m = server_message(50000, static_cast<int>(std::strtol(text_of(1).c_str(), nullptr, 10)),
                                       text_of(0));
            m.state = static_cast<int>(std::strtol(text_of(2).c_str(), nullptr, 10));
            result.messages.push_back(m);
        }
        return answer();
    }
    bool call = first == "exec" || first == "execute";
    auto argument_start = [&](size_t i) {
        if (w.size() <= i) return true;
        unsigned char c = static_cast<unsigned char>(w[i][0]);
        return c == '\'' || c == '"' || c == '[' || c == '@' || c == '-' || std::isdigit(c) ||
               ((std::isalpha(c) || c == '_') && (w.size() == i + 1 || w[i + 1] == ","));
    };
    if (call || first == "setuser" ||
        (!is_statement_word(first) && (std::isalpha(static_cast<unsigned char>(first[0])) || first[0] == '_') &&
         argument_start(1))) {
        // A procedure call; the first statement of a batch needs no exec.
        ProcedureCall procedure = parse_procedure_call(text);
        if (procedure.name.empty()) {
            result.failed = true;
            abort_batch = true;
            result.messages.push_back(server_message(102, 15, "Incorrect syntax near '" + first + "'."));
            return answer();
        }
        return run_procedure(procedure, sink, cancel);
    }

    if (options_.fmtonly && first != "select") return answer();   // described only: nothing runs
    if (first == "alter" || first == "drop") {
        cache_.clear();
        if (run_ddl(statement, result, abort_batch)) {
            // A timestamp column added to a table is renewed by updates as
            // one the table was made with.
            if (!result.failed && first == "alter" && w.size() > 1 && w[1] == "table") keep_timestamps(statement);
            return answer();
        }
    }
    if (first == "alter" && w.size() > 1 && w[1] == "table") {
        // ALTER TABLE ... RENAME TO name: SQLite looks only at the names of
        // tables, views and indexes; a trigger's or procedure's is taken too.
        for (size_t k = 3; k + 2 < statement.tokens.size(); ++k) {
            if (!same_word(statement.token(k), "rename") || !same_word(statement.token(k + 1), "to")) continue;
            const Lexeme& named = statement.tokens[k + 2];
            std::string name(statement.token(k + 2));
            if (named.kind == Tok::Quoted) name = bracketed_name(name);
            Message refusal;
            if (!name_free(kKindTable, name, refusal)) {
                result.failed = true;
                result.messages.push_back(std::move(refusal));
                return answer();
            }
            break;
        }
    }
    const bool drop_table = first == "drop" && w.size() > 2 && w[1] == "table";
    const bool truncate = first == "truncate" && w.size() > 1 && w[1] == "table";
    auto missing_table = [&] {
        // A table that is not there to drop is the server's own message.
        if (drop_table && !result.messages.empty() && result.messages.back().number == 208) {
            abort_batch = false;
            result.messages.back() = server_message(
                3701, 11, "Cannot drop the table '" + w[2] + "', because it does not exist in the system catalog.");
        }
    };
    if (first == "drop" && w.size() > 2 && w[1] == "trigger" && w[2].rfind("dblib_", 0) == 0) {
        // The server's own triggers (the timestamps of updated rows) go
        // only with their table.
        result.failed = true;
        result.messages.push_back(server_message(229, 14, "DROP permission denied on object '" + w[2] +
                                                              "', database '" + database_ + "', owner 'dbo'."));
        return answer();
    }
    if (first == "create" || first == "drop" || first == "alter") cache_.clear();   // the schema changes

    const std::string& source = shape.reusable ? shape.text : text;
    sqlite3_stmt* st = nullptr;
    bool row_ids = false;   // the select's rows carry their row ids (text pointers)
    {
        std::vector<std::string> others;
        std::string sql = translate_statement(source, translate_context(&others));
        attach(others);
        if (truncate) {
            size_t at = lowered(sql).find("table");
            sql = "delete from" + sql.substr(at + 5);
        }
        if (first == "insert" || first == "update") sql = normalise_values(sql);
        if (first == "create" && w.size() > 1 && w[1] == "table") sql = name_defaults(normalise_defaults(sql));
        const char* tail = nullptr;
        st = nullptr;
        Compiling compiling(*this, sql);
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, &tail) != SQLITE_OK) {
            sqlite_failure(result, abort_batch);
            missing_table();
            return answer();
        }
        if (options_.showplan && st) plan_messages(sql, first, result.messages);
        if (tail && std::string_view(tail).find_first_not_of(" \t\r\n;") != std::string_view::npos) {
            // More than one statement in the translation: each in turn.
            sqlite3_finalize(st);
            bool streamed = false;
            bool ran = run_sqlite(sql, result, streamed, abort_batch, cancel, sink);
            if (!ran) missing_table();
            settle_objects(ran);
            return streamed ? abort_batch : answer();
        }
        if (!st) return answer();   // blanks or a comment
        if (first == "select" && !options_.fmtonly) st = with_row_ids(sql, st, row_ids);
        if (!bind_variables(st, result, abort_batch)) {
            sqlite3_finalize(st);
            return answer();
        }
    }
    bool streamed = false, ok;
    const std::string_view verb = truncate ? "delete" : std::string_view(first);
    if (shape.reusable && !row_ids && !cache_.find(source) && !sqlite3_stmt_busy(st)) {
        cache_.put(source, st);
        ok = run_kept(st, shape, verb, result, streamed, abort_batch, cancel, sink);
    } else {
        text_row_ids_ = row_ids;
        ok = run_prepared(st, verb, result, streamed, abort_batch, cancel, sink);
        text_row_ids_ = false;
        sqlite3_finalize(st);
    }
    if (!ok) missing_table();
    if (ok && first == "create" && w.size() > 1 && w[1] == "table") keep_timestamps(statement);
    if (ok && first == "create" && w.size() > 1 && w[1] == "view") {
        Internal own(*this);
        view_texts::keep(db_, statement);
    }
    settle_objects(ok);
    return streamed ? abort_batch : answer();
}

sqlite3_stmt* Session::with_row_ids(const std::string& sql, sqlite3_stmt* st, bool& added) {
    added = false;
    const int n = sqlite3_column_count(st);
    std::string table, schema;
    for (int c = 0; c < n; ++c) {
        const char* decl = sqlite3_column_decltype(st, c);
        if (!decl) continue;
        Column column;
        column_type_from_decl(decl, column);
        if (column.type != SQLTEXT && column.type != SQLIMAGE) continue;
        const char* t = sqlite3_column_table_name(st, c);
        const char* d = sqlite3_column_database_name(st, c);
        if (!t || !d || (!table.empty() && (table != t || schema != d))) return st;
        table = t;
        schema = d;
    }
    if (table.empty() || has_word(lowered(sql), {"distinct", "group", "union", "intersect", "except", "having"}))
        return st;
    // The row id goes in front of the first FROM outside parentheses.
    size_t from = std::string::npos;
    int depth = 0;
    for (size_t i = 0; i < sql.size() && from == std::string::npos;) {
        Lexeme k = scan_token(sql, i);
        std::string_view t(sql.data() + k.begin, k.end - k.begin);
        if (k.kind == Tok::Op && t == "(") ++depth;
        else if (k.kind == Tok::Op && t == ")") --depth;
        else if (k.kind == Tok::Word && depth == 0 && same_word(t, "from")) from = k.begin;
        i = k.end;
    }
    if (from == std::string::npos) return st;
    std::string with = sql.substr(0, from) + ", _rowid_ " + sql.substr(from);
    sqlite3_stmt* other = nullptr;
    Compiling compiling(*this, with);
    if (sqlite3_prepare_v2(db_, with.c_str(), -1, &other, nullptr) != SQLITE_OK || !other ||
        sqlite3_column_count(other) != n + 1 || !sqlite3_column_table_name(other, n) ||
        table != sqlite3_column_table_name(other, n) || schema != sqlite3_column_database_name(other, n)) {
        sqlite3_finalize(other);
        return st;
    }
    sqlite3_finalize(st);
    added = true;
    return other;
}

bool Session::write_text(const std::string& table, const std::string& column, int64_t row, const uint8_t* value,
                         size_t length, std::vector<Message>& messages) {
    refusal_.reset();
    // Image columns keep bytes, the others text.
    bool bytes = false;
    {
        Internal own(*this);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, "select lower(type) from pragma_table_info(?1) where name = ?2 collate nocase", -1,
                               &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, column.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW) {
                const char* type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                bytes = type && std::string_view(type) == "image";
            }
        }
        sqlite3_finalize(st);
    }
    // A login's write like any other: the authorizer has its say.
    std::string sql = "update " + ident(table) + " set " + ident(column) + " = ?1 where _rowid_ = ?2";
    start_statement_security();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        messages.push_back(sqlite_message());
        return false;
    }
    const char* data = reinterpret_cast<const char*>(value ? value : reinterpret_cast<const uint8_t*>(""));
    if (bytes) sqlite3_bind_blob64(st, 1, data, length, SQLITE_STATIC);
    else sqlite3_bind_text64(st, 1, data, length, SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_int64(st, 2, row);
    int rc = sqlite3_step(st);
    bool ok = rc == SQLITE_DONE;
    if (!ok) messages.push_back(sqlite_message());
    else if (sqlite3_changes(db_) == 0) {
        ok = false;
        messages.push_back(server_message(7123, 16, "Invalid text pointer value: the row is no longer there."));
    } else {
        rowcount_ = 1;
    }
    sqlite3_finalize(st);
    return ok;
}

void Session::keep_timestamps(const Statement& statement) {
    // The table's name: the last part of [db.][owner.]name.
    std::string table;
    size_t parts = 0;
    for (size_t k = 2; k < statement.tokens.size(); ++k) {
        const Lexeme& t = statement.tokens[k];
        if (t.kind != Tok::Word && t.kind != Tok::Quoted) break;
        table = std::string(statement.token(k));
        if (t.kind == Tok::Quoted) table = bracketed_name(table);
        ++parts;
        if (!(k + 1 < statement.tokens.size() && statement.token(k + 1) == ".")) break;
        ++k;
    }
    if (table.empty() || table[0] == '#' || parts > 2) return;
    Internal own(*this);
    std::vector<std::string> columns;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "select name from pragma_table_info(?1) where lower(type) in ('timestamp', 'rowversion')",
                           -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    // An update gives each row it changes a new timestamp, which the
    // client reads with dbtsnewval.
    for (const std::string& column : columns) {
        std::string sql = "create trigger " + ident("dblib_ts_" + table + "_" + column) + " after update on " +
                          ident(table) + " begin update " + ident(table) + " set " + ident(column) +
                          " = dblib_timestamp() where rowid = new.rowid; end";
        sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    }
    if (!columns.empty()) objects_changed();
}

bool Session::run_kept(sqlite3_stmt* st, const StatementShape& shape, std::string_view verb,
                       ResultHead& result, bool& streamed, bool& abort_batch,
                       const std::atomic<bool>& cancel, ResultSink& sink) {
    for (size_t i = 0; i < shape.values.size(); ++i) {
        const Literal& v = shape.values[i];
        int at = static_cast<int>(i + 1);
        if (v.kind == Literal::Integer) {
            sqlite3_bind_int64(st, at, v.integer);
        } else if (v.kind == Literal::Real) {
            sqlite3_bind_double(st, at, v.real);
        } else if (v.doubled) {
            std::string text = unquoted_literal("'" + std::string(v.text) + "'");
            sqlite3_bind_text(st, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        } else {
            // The statement's text outlives the run; the bindings go after it.
            sqlite3_bind_text(st, at, v.text.data(), static_cast<int>(v.text.size()), SQLITE_STATIC);
        }
    }
    bool ok = run_prepared(st, verb, result, streamed, abort_batch, cancel, sink);
    if (!shape.values.empty()) sqlite3_clear_bindings(st);
    // A statement SQLite had to prepare again met a schema another session
    // changed: the next one is translated anew.
    if (sqlite3_stmt_status(st, SQLITE_STMTSTATUS_REPREPARE, 1) > 0) cache_.erase(shape.text);
    return ok;
}

namespace {

// A remote call's argument as the registered procedures receive it: its
// value as text.
test::ProcedureArgument text_argument(const test::ProcedureArgument& argument, const ProcedureCall::Value& value) {
    test::ProcedureArgument out = argument;
    out.null = value.null;
    out.quoted = true;
    out.value.clear();
    if (!value.null)
        to_bytes(value.type, reinterpret_cast<const uint8_t*>(value.bytes.data()),
                 static_cast<DBINT>(value.bytes.size()), SQLCHAR, 0, 0, out.value);
    return out;
}

Message undeclared(const std::string& name) {
    return server_message(137, 15, "Must declare the variable '" + name + "'.");
}

} // namespace

bool Session::run_procedure(const ProcedureCall& call, ResultSink& sink,
                            const std::atomic<bool>& cancel) {
    const std::string& name = call.name;
    ResultHead result;
    auto fail = [&](Message m) {
        result.failed = true;
        result.messages.push_back(std::move(m));
        sink.begin(std::move(result));
        return false;
    };
    if (proc_depth_ >= 16) return fail(server_message(217, 16, "Maximum stored procedure nesting level exceeded (limit 16)."));
    Frame* caller = frame_;
    Variable* status_variable = nullptr;
    if (!call.status_variable.empty() && !(caller && (status_variable = caller->find(call.status_variable))))
        return fail(undeclared(call.status_variable));
    auto set_status = [&](DBINT status) {
        if (!status_variable) return;
        status_variable->value = Raw{};
        status_variable->value.type = SQLITE_INTEGER;
        status_variable->value.i = status;
    };
    bool abort_batch = false;
    // The values of a remote call reach the server's own procedures and the
    // registered ones as text.
    auto text_arguments = [&] {
        std::vector<test::ProcedureArgument> arguments = call.arguments;
        for (size_t i = 0; i < call.values.size() && i < arguments.size(); ++i)
            arguments[i] = text_argument(arguments[i], call.values[i]);
        return arguments;
    };
    // A variable given to the server's own procedures passes its value, as
    // a string, like a literal would.
    ProcedureCall given = call;
    for (test::ProcedureArgument& a : given.arguments) {
        if (!a.variable || a.output) continue;
        Variable* source = caller ? caller->find(a.value) : nullptr;
        if (!source) return fail(undeclared(a.value));
        Column text;
        text.length = INT32_MAX;
        Raw value;
        Message error;
        if (!assign_value(source->value.view(), text, value, error)) return fail(error);
        a.variable = false;
        a.quoted = true;
        a.null = value.type == SQLITE_NULL;
        a.value = a.null ? std::string() : value.s;
    }
    // The catalog procedures come first: a procedure a database stores or a
    // test registers under one of their names never hides them.
    auto with_text_arguments = [&](auto run) {
        if (call.values.empty()) return run(given);
        ProcedureCall as_text = call;
        as_text.arguments = text_arguments();
        return run(as_text);
    };
    if (with_text_arguments([&](const ProcedureCall& c) { return run_system_procedure(*this, c, sink); })) {
        set_status(0);
        return false;
    }
    // So are the procedures of logins, users, groups and permissions, and
    // setuser.
    DBINT security_status = 0;
    if (with_text_arguments(
            [&](const ProcedureCall& c) { return run_security_procedure(c, sink, cancel, security_status); })) {
        set_status(security_status);
        return false;
    }
    // sp_rename is the server's own: no procedure of a database or of a
    // test takes its name from it.
    if (same_word(name, "sp_rename")) {
        ProcedureCall rename = given;
        if (!call.values.empty()) rename.arguments = text_arguments();
        run_rename(rename, result);
    } else if (test::Procedure procedure = find_procedure(server_, name)) {
        std::vector<test::ProcedureArgument> arguments = text_arguments();
        test::ProcedureAnswer answer;
        try {
            answer = procedure(arguments);
        } catch (const std::exception& e) {
            return fail(server_message(0, 16, std::string("Procedure failed: ") + e.what()));
        }
        ProcedureSink inner(sink);
        Frame frame;
        frame.procedure = true;
        std::vector<Statement> statements = split_batch(answer.batch);
        std::vector<Node> nodes;
        Message unreadable;
        ++proc_depth_;
        if (!build_nodes(statements, nodes, unreadable)) inner.pending.push_back(unreadable);
        else run_nodes(statements, nodes, inner, cancel, frame);
        --proc_depth_;
        frame_ = caller;
        result.messages = std::move(inner.pending);
        result.has_status = true;
        result.status = answer.status;
    } else {
        Message error;
        std::shared_ptr<CompiledProcedure> stored = stored_procedure(name, error);
        if (!stored) return fail(error);
        // Who runs a stored procedure needs EXECUTE on it; what it does runs
        // with the caller's own permissions.
        if (!may_execute(stored->definition.name, error)) return fail(error);
        run_stored(call, *stored, sink, cancel, result, abort_batch);
        if (result.failed) {
            sink.begin(std::move(result));
            return abort_batch;
        }
    }
    set_status(result.status);
    sink.begin(std::move(result));
    return abort_batch;
}

std::shared_ptr<CompiledProcedure> Session::stored_procedure(const std::string& name, Message& error) {
    std::optional<StoredProcedure> stored;
    {
        Internal own(*this);
        stored = procedure_store::find(db_, name);
    }
    if (!stored) {
        error = server_message(2812, 16, "Could not find stored procedure '" + name + "'.");
        return nullptr;
    }
    // Compiled once, and again when another session changed its text.
    std::shared_ptr<CompiledProcedure>& kept = procedures_[lowered(name)];
    if (!kept || kept->text != stored->text) {
        kept = compile_procedure(stored->text, error);
        if (!kept) {
            procedures_.erase(lowered(name));
            return nullptr;
        }
    }
    return kept;
}

void Session::run_stored(const ProcedureCall& call, const CompiledProcedure& procedure, ResultSink& sink,
                         const std::atomic<bool>& cancel, ResultHead& result, bool& abort_batch) {
    const ProcedureDefinition& definition = procedure.definition;
    const std::vector<ProcedureParameter>& parameters = definition.parameters;
    Frame* caller = frame_;
    auto fail = [&](Message m) {
        result.failed = true;
        result.messages.push_back(std::move(m));
    };
    Frame frame;
    frame.procedure = true;
    for (const ProcedureParameter& p : parameters) {
        Variable v{p.type, Raw{}};
        Message error;
        if (p.has_default && !assign_value(literal_value(p.default_text.front() == '\'' ? unquoted_literal(p.default_text)
                                                                                       : p.default_text,
                                                         p.default_text.front() == '\'')
                                               .view(),
                                           p.type, v.value, error))
            return fail(error);
        frame.variables[lowered(p.name)] = std::move(v);
    }
    // The arguments: positional ones first, then by name.
    std::vector<int> parameter_of(call.arguments.size(), -1);
    std::vector<bool> given(parameters.size(), false);
    size_t position = 0;
    bool named = false;
    for (size_t i = 0; i < call.arguments.size(); ++i) {
        const test::ProcedureArgument& a = call.arguments[i];
        int index = -1;
        if (!a.name.empty()) {
            named = true;
            for (size_t k = 0; k < parameters.size(); ++k)
                if (same_word(a.name, lowered(parameters[k].name))) index = static_cast<int>(k);
            if (index < 0)
                return fail(server_message(8145, 16, a.name + " is not a parameter for procedure " + definition.name + "."));
        } else {
            if (named)
                return fail(server_message(119, 15, "Must pass parameter number " + std::to_string(i + 1) +
                                                        " and subsequent parameters as '@name = value'. After the form "
                                                        "'@name = value' has been used, all subsequent parameters "
                                                        "must be passed in the form '@name = value'."));
            if (position >= parameters.size())
                return fail(server_message(8144, 16, "Procedure " + definition.name + " has too many arguments specified."));
            index = static_cast<int>(position++);
        }
        const ProcedureParameter& p = parameters[static_cast<size_t>(index)];
        if (a.output && !p.output)
            return fail(server_message(8162, 16, "The formal parameter \"" + p.name +
                                                     "\" was not declared as an OUTPUT parameter, but the actual "
                                                     "parameter passed in requested output."));
        parameter_of[i] = index;
        given[static_cast<size_t>(index)] = true;
        Raw value;
        if (i < call.values.size()) {
            const ProcedureCall::Value& v = call.values[i];
            if (!v.null && !raw_from_server(v.type, reinterpret_cast<const uint8_t*>(v.bytes.data()), v.bytes.size(), value))
                return fail(server_message(8114, 16, std::string("Error converting data type ") + type_name(v.type) +
                                                         " to " + type_name(p.type.type) + "."));
        } else if (a.null) {
        } else if (a.variable) {
            Variable* source = caller ? caller->find(a.value) : nullptr;
            if (!source) return fail(undeclared(a.value));
            value = source->value;
        } else if (!a.quoted && same_word(a.value, "default")) {
            given[static_cast<size_t>(index)] = p.has_default;
            if (!p.has_default)
                return fail(server_message(201, 16, "Procedure '" + definition.name + "' expects parameter '" + p.name +
                                                        "', which was not supplied."));
            continue;
        } else {
            value = literal_value(a.value, a.quoted);
        }
        Message error;
        Variable& target = frame.variables[lowered(p.name)];
        if (!assign_value(value.view(), p.type, target.value, error)) {
            const char* from = value.type == SQLITE_INTEGER ? "int" : value.type == SQLITE_FLOAT ? "float"
                               : value.type == SQLITE_BLOB  ? "varbinary" : "varchar";
            return fail(server_message(8114, 16, std::string("Error converting data type ") +
                                                     (i < call.values.size() ? type_name(call.values[i].type) : from) +
                                                     " to " + type_name(p.type.type) + "."));
        }
    }
    for (size_t k = 0; k < parameters.size(); ++k)
        if (!given[k] && !parameters[k].has_default)
            return fail(server_message(201, 16, "Procedure '" + definition.name + "' expects parameter '" +
                                                    parameters[k].name + "', which was not supplied."));

    ProcedureSink inner(sink);
    ++proc_depth_;
    Flow flow = run_nodes(procedure.statements, procedure.nodes, inner, cancel, frame);
    --proc_depth_;
    frame_ = caller;
    if (flow == Flow::Abort) abort_batch = !cancel.load();
    result.messages = std::move(inner.pending);
    result.has_status = true;
    result.status = frame.status;

    // The output parameters go back to the caller's variables, and to a
    // remote caller as return values.
    for (size_t i = 0; i < call.arguments.size(); ++i) {
        const test::ProcedureArgument& a = call.arguments[i];
        if (!a.output || parameter_of[i] < 0) continue;
        const ProcedureParameter& p = parameters[static_cast<size_t>(parameter_of[i])];
        const Raw& value = frame.variables[lowered(p.name)].value;
        if (i < call.values.size()) {
            ResultHead::Return r;
            r.name = p.name;
            r.type = p.type.type;
            r.null = value.type == SQLITE_NULL;
            if (!r.null) {
                RowBlock block;
                block.reset(1);
                std::string failed;
                if (append_value(value.view(), p.type, LONG_MAX, block, failed)) {
                    const RowBlock::Cell& c = block.cell(0, 0);
                    r.bytes.assign(block.data(c), c.length);
                    DBINT maxlen = call.values[i].maxlen;
                    if (fixed_length(r.type) < 0 && maxlen > 0 && r.bytes.size() > static_cast<size_t>(maxlen))
                        r.bytes.resize(static_cast<size_t>(maxlen));
                } else {
                    r.null = true;
                }
            }
            result.returns.push_back(std::move(r));
        } else if (a.variable && caller) {
            if (Variable* target = caller->find(a.value)) {
                Message error;
                if (!assign_value(value.view(), target->type, target->value, error)) result.messages.push_back(error);
            }
        }
    }
}

bool Session::run_procedural(const Statement& statement, const std::vector<std::string>& w, ResultHead& result,
                             bool& abort_batch) {
    const std::string& first = w[0];
    auto fail = [&](Message m, bool abort = false) {
        result.failed = true;
        result.messages.push_back(std::move(m));
        abort_batch = abort;
        return true;
    };
    Frame* frame = frame_;
    if (first == "declare") {
        std::vector<Declaration> declared;
        Message error;
        if (!parse_declare(statement, declared, error)) return fail(error, true);
        if (!frame) return true;
        for (Declaration& d : declared) {
            if (frame->find(d.name))
                return fail(server_message(134, 15, "The variable name '" + d.name +
                                                        "' has already been declared. Variable names must be unique "
                                                        "within a query batch or stored procedure."),
                            true);
            frame->variables[lowered(d.name)] = Variable{d.type, Raw{}};
        }
        return true;
    }
    if (first == "set" && w.size() > 1 && w[1][0] == '@') {
        std::string name, expression;
        if (!set_variable(statement, name, expression))
            return fail(server_message(102, 15, "Incorrect syntax near '" + w[1] + "'."), true);
        Variable* v = frame ? frame->find(name) : nullptr;
        if (!v) return fail(undeclared(name), true);
        Raw value;
        if (!evaluate(expression, value, result, abort_batch)) return true;
        Message error;
        if (!assign_value(value.view(), v->type, v->value, error)) return fail(error);
        return true;
    }
    if (first == "select") {
        std::vector<std::string> names;
        std::string select;
        Message mixed;
        if (!select_assignments(statement, names, select, mixed)) {
            if (mixed.number) return fail(mixed, true);
            return false;
        }
        std::vector<Variable*> targets;
        for (const std::string& n : names) {
            Variable* v = frame ? frame->find(n) : nullptr;
            if (!v) return fail(undeclared(n), true);
            targets.push_back(v);
        }
        std::vector<std::string> others;
        std::string sql = translate_statement(select, translate_context(&others));
        attach(others);
        sqlite3_stmt* st = nullptr;
        // A refusal (a permission the user lacks) leaves no statement
        // either: SQLite's failure is the message, not the syntax.
        Compiling compiling(*this, sql);
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            sqlite_failure(result, abort_batch);
            return true;
        }
        if (!st) return fail(server_message(102, 15, "Incorrect syntax near 'select'."), true);
        if (!bind_variables(st, result, abort_batch)) {
            sqlite3_finalize(st);
            return true;
        }
        // Each row assigns in turn: the last one's values stay.
        DBINT rows = 0;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            ++rows;
            for (size_t c = 0; c < targets.size(); ++c) {
                Message error;
                Raw value;
                if (!assign_value(column_value(st, static_cast<int>(c)), targets[c]->type, value, error)) {
                    sqlite3_finalize(st);
                    return fail(error);
                }
                targets[c]->value = std::move(value);
            }
            if (options_.rowcount > 0 && rows >= options_.rowcount) break;
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) sqlite_failure(result, abort_batch);
        sqlite3_finalize(st);
        rowcount_ = rows;
        if (!result.failed) result.count = options_.nocount ? -1 : rows;
        return true;
    }
    if (first == "return") {
        if (!frame) return true;
        DBINT status = 0;
        if (statement.tokens.size() > 1) {
            if (!frame->procedure)
                return fail(server_message(178, 15, "A RETURN statement with a return value cannot be used in this context."),
                            true);
            Raw value;
            std::string expression(statement.text.substr(statement.tokens[1].begin));
            if (!evaluate(expression, value, result, abort_batch)) return true;
            Column type;
            type.type = SQLINT4;
            type.length = 4;
            Raw whole;
            Message error;
            if (!assign_value(value.view(), type, whole, error)) return fail(error);
            status = whole.type == SQLITE_INTEGER ? static_cast<DBINT>(whole.i) : 0;
        }
        frame->returned = true;
        frame->status = status;
        return true;
    }
    if (first == "create" && w.size() > 1 && (w[1] == "procedure" || w[1] == "proc")) {
        std::string text(statement.text.substr(statement.tokens[0].begin));
        while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
            text.pop_back();
        Message error;
        std::shared_ptr<CompiledProcedure> compiled = compile_procedure(text, error);
        if (!compiled) return fail(error, true);
        const std::string& name = compiled->definition.name;
        int owner = kUidDbo;
        StoredProcedure stored;
        if (!procedure_owner(compiled->definition.owner, owner, stored.owner, error)) return fail(error);
        Internal own(*this);
        bool exists = procedure_store::find(db_, name).has_value();
        sqlite3_stmt* st = nullptr;
        if (!exists && sqlite3_prepare_v2(db_, "select 1 from main.sqlite_master where type in ('table', 'view', 'trigger') and name = ?1 collate nocase",
                                          -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            exists = sqlite3_step(st) == SQLITE_ROW;
        }
        sqlite3_finalize(st);
        if (exists) return fail(server_message(2714, 16, "There is already an object named '" + name + "' in the database."));
        stored.name = name;
        char now[40];
        std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        std::strftime(now, sizeof now, "%Y-%m-%d %H:%M:%S.000", &local);
        stored.created = now;
        stored.text = text;
        std::string why;
        if (!procedure_store::add(db_, stored, why)) {
            bool ignored;
            return fail(translate_sqlite_error(sqlite3_extended_errcode(db_), why, ignored));
        }
        procedures_[lowered(name)] = compiled;
        procedure_stored(name, owner);
        return true;
    }
    if (first == "drop" && w.size() > 1 && (w[1] == "procedure" || w[1] == "proc")) {
        std::vector<std::string> names;
        if (!parse_drop_procedure(statement, names))
            return fail(server_message(102, 15, "Incorrect syntax near '" + w[1] + "'."), true);
        for (const std::string& name : names) {
            std::optional<StoredProcedure> stored;
            {
                Internal own(*this);
                stored = procedure_store::find(db_, name);
            }
            Message refusal;
            if (!stored) {
                result.messages.push_back(server_message(
                    3701, 11, "Cannot drop the procedure '" + name + "', because it does not exist in the system catalog."));
            } else if (!may_drop_procedure(stored->name, refusal)) {
                result.messages.push_back(std::move(refusal));
            } else {
                procedures_.erase(lowered(name));
                Internal own(*this);
                procedure_store::remove(db_, stored->name);
                procedure_dropped(stored->name);
            }
        }
        result.failed = !result.messages.empty();
        return true;
    }
    return false;
}

bool Session::evaluate(const std::string& expression, Raw& value, ResultHead& result, bool& abort_batch) {
    std::vector<std::string> others;
    std::string sql = translate_statement("select " + expression, translate_context(&others));
    attach(others);
    sqlite3_stmt* st = nullptr;
    Compiling compiling(*this, sql);
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        sqlite_failure(result, abort_batch);
        return false;
    }
    if (!st || sqlite3_column_count(st) < 1) {
        sqlite3_finalize(st);
        result.failed = abort_batch = true;
        result.messages.push_back(server_message(102, 15, "Incorrect syntax near the end of the statement."));
        return false;
    }
    if (!bind_variables(st, result, abort_batch)) {
        sqlite3_finalize(st);
        return false;
    }
    int rc = sqlite3_step(st);
    value = rc == SQLITE_ROW ? Raw(column_value(st, 0)) : Raw{};
    bool ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
    if (!ok) sqlite_failure(result, abort_batch);
    sqlite3_finalize(st);
    return ok;
}

bool Session::bind_variables(sqlite3_stmt* st, ResultHead& result, bool& abort_batch) {
    const int count = sqlite3_bind_parameter_count(st);
    for (int i = 1; i <= count; ++i) {
        const char* name = sqlite3_bind_parameter_name(st, i);
        if (!name || name[0] != '@') continue;
        Variable* v = frame_ ? frame_->find(name) : nullptr;
        if (!v) {
            result.failed = abort_batch = true;
            result.messages.push_back(undeclared(name));
            return false;
        }
        const Raw& r = v->value;
        switch (r.type) {
        case SQLITE_INTEGER: sqlite3_bind_int64(st, i, r.i); break;
        case SQLITE_FLOAT: sqlite3_bind_double(st, i, r.d); break;
        case SQLITE_TEXT: sqlite3_bind_text(st, i, r.s.data(), static_cast<int>(r.s.size()), SQLITE_TRANSIENT); break;
        case SQLITE_BLOB: sqlite3_bind_blob(st, i, r.s.data(), static_cast<int>(r.s.size()), SQLITE_TRANSIENT); break;
        default: sqlite3_bind_null(st, i); break;
        }
    }
    return true;
}

void Session::plan_messages(const std::string& sql, std::string_view verb, std::vector<Message>& out) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, ("explain query plan " + sql).c_str(), -1, &st, nullptr) != SQLITE_OK || !st) {
        sqlite3_finalize(st);
        return;
    }
    std::string kind(verb);
    for (char& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out.push_back(server_message(6201, 0, "STEP 1"));
    out.push_back(server_message(6202, 0, "The type of query is " + kind + "."));
    while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* detail = sqlite3_column_text(st, 3);
        if (detail) out.push_back(server_message(6203, 0, reinterpret_cast<const char*>(detail)));
    }
    sqlite3_finalize(st);
}

bool Session::run_sqlite(const std::string& sql, ResultHead& result, bool& streamed,
                         bool& abort_batch, const std::atomic<bool>& cancel, ResultSink& sink) {
    std::vector<std::string> verb = leading_words(sql, 1);
    const char* tail = sql.c_str();
    while (tail && *tail && !cancel.load()) {
        sqlite3_stmt* st = nullptr;
        Compiling compiling(*this, tail);
        if (sqlite3_prepare_v2(db_, tail, -1, &st, &tail) != SQLITE_OK) {
            sqlite_failure(result, abort_batch);
            return false;
        }
        if (!st) continue;   // blanks or a comment
        if (!bind_variables(st, result, abort_batch)) {
            sqlite3_finalize(st);
            return false;
        }
        bool ok = run_prepared(st, verb.empty() ? "" : verb[0], result, streamed, abort_batch, cancel, sink);
        sqlite3_finalize(st);
        if (!ok) return false;
    }
    return true;
}

bool Session::run_prepared(sqlite3_stmt* st, std::string_view verb, ResultHead& result,
                           bool& streamed, bool& abort_batch, const std::atomic<bool>& cancel,
                           ResultSink& sink) {
    const int ncols = sqlite3_column_count(st);
    if (ncols == 0) {
        int rc;
        const uint64_t made = timestamps_made_;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {}
        if (timestamps_made_ != made) {
            // The row's new timestamp (dbtsnewval), most significant byte first.
            for (int k = 7; k >= 0; --k) result.new_timestamp += static_cast<char>((new_timestamp_ >> (k * 8)) & 0xff);
        }
        if (rc != SQLITE_DONE) {
            sqlite_failure(result, abort_batch);
            sqlite3_reset(st);
            return false;
        }
        if (!sqlite3_stmt_readonly(st) && (verb == "insert" || verb == "update" || verb == "delete")) {
            rowcount_ = sqlite3_changes(db_);
            result.count = options_.nocount ? -1 : rowcount_;
            if (verb == "insert") identity_ = sqlite3_last_insert_rowid(db_);
        }
        sqlite3_reset(st);
        return true;
    }

    std::vector<Column> columns(static_cast<size_t>(ncols));
    std::vector<bool> declared(static_cast<size_t>(ncols), false);
    bool all_declared = true;
    for (int c = 0; c < ncols; ++c) {
        Column& column = columns[static_cast<size_t>(c)];
        declared[static_cast<size_t>(c)] = describe_column(db_, st, c, column);
        // A variable selected alone is of its declared type (its column
        // has no name).
        if (!declared[static_cast<size_t>(c)] && frame_ && !column.name.empty() && column.name[0] == '@') {
            if (const Variable* v = frame_->find(column.name)) {
                column = v->type;
                column.name.clear();
                declared[static_cast<size_t>(c)] = true;
            }
        }
        if (!declared[static_cast<size_t>(c)]) all_declared = false;
    }
    if (options_.fmtonly) {
        // Described only: the columns without rows.
        result.select = true;
        result.columns = std::move(columns);
        rowcount_ = 0;
        result.count = options_.nocount ? -1 : 0;
        sqlite3_reset(st);
        return true;
    }

    // The first row (or, for expression columns, the first block of rows)
    // is read before the result begins: a statement that fails at once is
    // a failed result, and expression columns take their type from it.
    const size_t limit = options_.rowcount > 0 ? static_cast<size_t>(options_.rowcount) : SIZE_MAX;
    std::vector<std::vector<Raw>> ahead;
    int rc = sqlite3_step(st);
    if (!all_declared) {
        while (rc == SQLITE_ROW) {
            std::vector<Raw> row;
            row.reserve(static_cast<size_t>(ncols));
            for (int c = 0; c < ncols; ++c) row.emplace_back(column_value(st, c));
            ahead.push_back(std::move(row));
            if (ahead.size() >= kTypingRows || ahead.size() >= limit || cancel.load()) break;
            rc = sqlite3_step(st);
        }
        for (int c = 0; c < ncols; ++c)
            if (!declared[static_cast<size_t>(c)]) type_from_values(columns[static_cast<size_t>(c)], ahead, static_cast<size_t>(c));
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        sqlite_failure(result, abort_batch);
        sqlite3_reset(st);
        return false;
    }

    ResultHead head;
    head.messages = std::move(result.messages);
    head.select = true;
    head.streams = true;
    head.has_rows = !ahead.empty() || rc == SQLITE_ROW;
    // The rows' ids follow their values, unseen, for their text pointers.
    head.hidden = text_row_ids_ ? 1 : 0;
    head.columns.assign(columns.begin(), columns.end() - head.hidden);
    head.textsize = options_.textsize;
    sink.begin(std::move(head));
    streamed = true;

    // The values go as SQLite gives them (the reader converts each one
    // once); text and image are cut at the text size here already.
    std::vector<bool> cut(static_cast<size_t>(ncols));
    for (int c = 0; c < ncols; ++c)
        cut[static_cast<size_t>(c)] = columns[static_cast<size_t>(c)].type == SQLTEXT ||
                                      columns[static_cast<size_t>(c)].type == SQLIMAGE;
    const size_t textsize = static_cast<size_t>(options_.textsize);
    ResultEnd end;
    size_t sent = 0;
    auto write_row = [&](auto value_of) {
        RowBlock& block = sink.block();
        for (int c = 0; c < ncols; ++c) {
            RawValue v = value_of(c);
            if (cut[static_cast<size_t>(c)] && v.n > textsize) v.n = textsize;
            block.add_raw(v);
        }
        ++sent;
        return sink.row_done();
    };
    bool going = true;
    for (const auto& row : ahead) {
        if (!(going = write_row([&](int c) { return row[static_cast<size_t>(c)].view(); }))) break;
    }
    if (going && rc == SQLITE_ROW) {
        if (!ahead.empty()) rc = sent < limit ? sqlite3_step(st) : SQLITE_DONE;
        while (rc == SQLITE_ROW) {
            if (!write_row([&](int c) { return column_value(st, c); })) {
                going = false;
                break;
            }
            if (sent >= limit || cancel.load(std::memory_order_relaxed)) break;
            rc = sqlite3_step(st);
        }
    }
    if (going && rc != SQLITE_ROW && rc != SQLITE_DONE) {
        bool abort_after = false;
        end.messages.push_back(translate_sqlite_error(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), abort_after));
        end.failed = true;
        abort_batch = abort_after;
    }
    sqlite3_reset(st);
    rowcount_ = static_cast<DBINT>(sent);
    end.count = options_.nocount ? -1 : rowcount_;
    bool failed = end.failed;
    sink.end(std::move(end));
    return !failed;
}

bool Session::run_set(const std::vector<std::string>& w, ResultHead& result) {
    auto syntax = [&](const std::string& near) {
        result.failed = true;
        result.messages.push_back(server_message(102, 15, "Incorrect syntax near '" + near + "'."));
        return false;
    };
    if (w.size() < 2) return syntax("set");
    const std::string& opt = w[1];
    std::string value = w.size() > 2 ? w[2] : "";
    auto on_off = [&](bool& flag) {
        if (value == "on") flag = true;
        else if (value == "off") flag = false;
        else return syntax(value.empty() ? opt : value);
        return true;
    };
    bool ignored = false;
    static const std::set<std::string> longer = {"transaction", "identity_insert", "statistics"};
    if (w.size() > 3 && !longer.count(opt)) return syntax(w[3]);
    if (opt == "fmtonly") return on_off(options_.fmtonly);
    if (opt == "noexec") return on_off(options_.noexec);
    if (opt == "parseonly") return on_off(options_.parseonly);
    if (opt == "nocount") return on_off(options_.nocount);
    if (opt == "showplan") return on_off(options_.showplan);
    if (opt == "textsize") {
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
            return syntax(value.empty() ? opt : value);
        long n = std::strtol(value.c_str(), nullptr, 10);
        options_.textsize = n <= 0 ? 4096 : n;
        return true;
    }
    if (opt == "transaction") {
        std::string level;
        for (size_t i = 4; i < w.size(); ++i) level += (level.empty() ? "" : " ") + w[i];
        if (w.size() < 5 || w[2] != "isolation" || w[3] != "level" ||
            (level != "read uncommitted" && level != "read committed" &&
             level != "repeatable read" && level != "serializable"))
            return syntax(w.size() > 4 ? w[4] : opt);
        options_.isolation = level;
        return true;
    }
    if (opt == "rowcount") {
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
            return syntax(value.empty() ? opt : value);
        options_.rowcount = std::strtol(value.c_str(), nullptr, 10);
        return true;
    }
    if (opt == "datefirst" || opt == "lock_timeout" ||
        opt == "deadlock_priority" || opt == "identity_insert" || opt == "statistics")
        return true;
    if (opt == "dateformat") {
        if (value != "mdy" && value != "dmy" && value != "ymd" && value != "ydm" &&
            value != "myd" && value != "dym")
            return syntax(value.empty() ? opt : value);
        options_.dateformat = value;
        return true;
    }
    static const std::set<std::string> flags = {
        "quoted_identifier", "ansi_nulls", "ansi_warnings", "ansi_padding", "ansi_defaults",
        "arithabort", "arithignore", "concat_null_yields_null", "implicit_transactions",
        "xact_abort", "ansi_null_dflt_on", "ansi_null_dflt_off", "cursor_close_on_commit",
        "forceplan", "numeric_roundabort", "nocount", "remote_proc_transactions"};
    if (flags.count(opt)) return on_off(ignored);
    result.failed = true;
    result.messages.push_back(server_message(195, 15, "'" + opt + "' is not a recognized SET option."));
    return false;
}

void Session::run_transaction(const std::vector<std::string>& w, ResultHead& result) {
    const std::string& first = w[0];
    auto fail = [&](int number, const std::string& text) {
        result.messages.push_back(server_message(number, 16, text));
    };
    if (first == "begin") {
        if (trancount_ == 0 && !exec_simple("begin")) {
            bool abort_batch;
            sqlite_failure(result, abort_batch);
            return;
        }
        ++trancount_;
        return;
    }
    if (first == "save") {
        if (trancount_ == 0) {
            fail(628, "Cannot issue SAVE TRANSACTION when there is no active transaction.");
            return;
        }
        if (w.size() > 2) exec_simple(("savepoint " + ident(w[2])).c_str());
        return;
    }
    if (first == "commit") {
        if (trancount_ == 0) {
            fail(3902, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
            return;
        }
        if (trancount_ == 1 && !exec_simple("commit")) {
            bool abort_batch;
            sqlite_failure(result, abort_batch);
            return;
        }
        --trancount_;
        return;
    }
    // rollback [tran[saction]] [name]
    if (trancount_ == 0) {
        fail(3903, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
        return;
    }
    size_t name_at = (w.size() > 1 && (w[1] == "tran" || w[1] == "transaction")) ? 2 : 1;
    if (w.size() > name_at && w[name_at] != "work" && w[name_at] != ";") {
        std::string sql = "rollback to " + ident(w[name_at]);
        if (exec_simple(sql.c_str())) return;   // back to a save point
    }
    exec_simple("rollback");
    trancount_ = 0;
}

} // namespace dblib
