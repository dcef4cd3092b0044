// The embedded SQL server: a login's session over the SQLite files of a
// server's databases, and the batches it runs.
#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <tuple>
#include <cstring>
#include <pwd.h>
#include <set>
#include <thread>

#include "catalog.h"
#include "catalog_tables.h"
#include "ddl_text.h"
#include "internal.h"
#include "rows.h"
#include "system_procedures.h"
#include "worker.h"

namespace dblib {

Message server_message(int number, int severity, const std::string& text) {
    Message m;
    m.kind = kServerMessage;
    m.number = number;
    m.severity = severity;
    m.text = text;
    return m;
}

Message library_error(int number, int severity, const std::string& text) {
    Message m = server_message(number, severity, text);
    m.kind = kLibraryError;
    return m;
}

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



} // namespace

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
    bool ok = false;
    std::string dbname = "master", lang = "us_english";
    sqlite3_stmt* st = nullptr;
    if (!name.empty() &&
        sqlite3_prepare_v2(master, "select password, dbname, language, trusted, name from syslogins where name = ?",
                           -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            const char* hash = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            if (trusted) {
                ok = sqlite3_column_int(st, 3) != 0;
            } else if (hash && sodium_init() >= 0) {
                ok = crypto_pwhash_str_verify(hash, password.data(), password.size()) == 0;
            }
            dbname = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            lang = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
            name = reinterpret_cast<const char*>(sqlite3_column_text(st, 4));
        }
    }
    sqlite3_finalize(st);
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

std::vector<std::pair<std::string, int>> Session::date_columns(const std::string& schema,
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
            std::string_view kind = type ? type : "";
            out.emplace_back(name ? name : "", kind == "datetime" ? 1 : kind == "smalldatetime" ? 2 : 0);
        }
    }
    sqlite3_finalize(st);
    return out;
}

std::string Session::normalise_dates(const std::string& sql) {
    return dblib::normalise_dates(sql, [this](const std::string& schema, const std::string& table) {
        return date_columns(schema, table);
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
                                                 (table ? table : "") + "', database 'master', owner 'dbo'.");
        return SQLITE_DENY;
    };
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
        return in_master && system_table(a) ? object("INSERT", a) : SQLITE_OK;
    case SQLITE_UPDATE:
        return in_master && system_table(a) ? object("UPDATE", a) : SQLITE_OK;
    case SQLITE_DELETE:
        return in_master && system_table(a) ? object("DELETE", a) : SQLITE_OK;
    case SQLITE_DROP_TABLE:
        return in_master && system_table(a) ? object("DROP", a) : SQLITE_OK;
    case SQLITE_ALTER_TABLE:
        return named(a, s.master_schema_) && system_table(b) ? object("ALTER", b) : SQLITE_OK;
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TRIGGER:
        return in_master && system_table(b) ? object("ALTER", b) : SQLITE_OK;
    case SQLITE_CREATE_TEMP_TRIGGER:
        // A trigger of the connection on the login table would see what the
        // server's procedures write there.
        return system_table(b) ? object("ALTER", b) : SQLITE_OK;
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

namespace {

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

private:
    void note(const std::vector<Message>& messages) {
        for (const Message& m : messages)
            if (m.severity > 10) error_ = m.number;
    }

    BatchSink& out_;
    std::vector<Message> opening_;
    std::optional<ResultHead> held_;
    bool opened_ = false;
    int error_ = 0;
};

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

void Session::run(const std::vector<Statement>& statements, const std::atomic<bool>& cancel,
                  BatchSink& out) {
    struct Running {   // the batch's cancel, for progress()
        Session& s;
        Running(Session& session, const std::atomic<bool>& cancel) : s(session) { s.cancel_ = &cancel; }
        ~Running() { s.cancel_ = nullptr; }
    } running(*this, cancel);
    Injection injected = take_injection(server_, database());
    if (injected.delay_ms > 0) cancellable_sleep(injected.delay_ms, cancel);
    TopSink top(out, std::move(injected.messages));
    for (size_t i = 0; i < statements.size() && !cancel.load(); ++i) {
        top.start_statement();
        bool abort_batch = run_statement(statements[i], top, cancel);
        error_ = top.error();
        if (i == 0 && top.first_done(abort_batch)) return;   // refused before anything ran
        if (abort_batch) break;
    }
    top.open();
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
    if (first == "set") {
        if (!run_set(w, result)) abort_batch = true;
        return answer();
    }
    if (options_.noexec || options_.parseonly) {
        // Compiled only: a syntax error still counts.
        if (first == "begin" || first == "commit" || first == "rollback" || first == "save" ||
            first == "use" || first == "print" || first == "exec" || first == "execute")
            return answer();
        std::vector<std::string> others;
        TranslateContext ctx = translate_context(&others);
        sqlite3_stmt* st = nullptr;
        std::string sql = translate_statement(text, ctx);
        attach(others);
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            // Names are resolved when the statement is compiled, so unknown
            // objects count as well as syntax errors.
            sqlite_failure(result, abort_batch);
        }
        sqlite3_finalize(st);
        return answer();
    }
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
        // waitfor delay 'hh:mm:ss[.mmm]'
        size_t q = text.find('\'');
        if (w.size() > 1 && w[1] == "delay" && q != std::string::npos) {
            DBDATETIME t{};
            if (datetime_from_text("1900-01-01 " + text.substr(q + 1, text.find('\'', q + 1) - q - 1), t)) {
                cancellable_sleep(static_cast<long>(t.dttime) * 10 / 3, cancel);
                return answer();
            }
        }
        result.failed = true;
        abort_batch = true;
        result.messages.push_back(server_message(102, 15, "Incorrect syntax near 'waitfor'."));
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
        if (!run_security_procedure(procedure, sink, cancel)) run_procedure(procedure, sink, cancel);
        return false;
    }

    if (options_.fmtonly && first != "select") return answer();   // described only: nothing runs
    if (first == "alter" || first == "drop") {
        cache_.clear();
        if (run_ddl(statement, result, abort_batch)) return answer();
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
    if (first == "create" || first == "drop" || first == "alter") cache_.clear();   // the schema changes

    const std::string& source = shape.reusable ? shape.text : text;
    sqlite3_stmt* st = nullptr;
    {
        std::vector<std::string> others;
        std::string sql = translate_statement(source, translate_context(&others));
        attach(others);
        if (truncate) {
            size_t at = lowered(sql).find("table");
            sql = "delete from" + sql.substr(at + 5);
        }
        if (first == "insert" || first == "update") sql = normalise_dates(sql);
        if (first == "create" && w.size() > 1 && w[1] == "table") sql = name_defaults(normalise_defaults(sql));
        const char* tail = nullptr;
        st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, &tail) != SQLITE_OK) {
            sqlite_failure(result, abort_batch);
            missing_table();
            return answer();
        }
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
    }
    bool streamed = false, ok;
    const std::string_view verb = truncate ? "delete" : std::string_view(first);
    if (shape.reusable && !cache_.find(source) && !sqlite3_stmt_busy(st)) {
        cache_.put(source, st);
        ok = run_kept(st, shape, verb, result, streamed, abort_batch, cancel, sink);
    } else {
        ok = run_prepared(st, verb, result, streamed, abort_batch, cancel, sink);
        sqlite3_finalize(st);
    }
    if (!ok) missing_table();
    settle_objects(ok);
    return streamed ? abort_batch : answer();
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

void Session::run_procedure(const ProcedureCall& call, ResultSink& sink,
                            const std::atomic<bool>& cancel) {
    const std::string& name = call.name;
    if (run_system_procedure(*this, call, sink)) return;
    ResultHead result;
    if (same_word(name, "sp_rename")) {
        run_rename(call, result);
        sink.begin(std::move(result));
        return;
    }
    test::Procedure procedure = find_procedure(server_, name);
    if (!procedure) {
        result.failed = true;
        result.messages.push_back(server_message(2812, 16, "Could not find stored procedure '" + name + "'."));
        sink.begin(std::move(result));
        return;
    }
    if (proc_depth_ >= 16) {
        result.failed = true;
        result.messages.push_back(server_message(217, 16, "Maximum stored procedure nesting level exceeded (limit 16)."));
        sink.begin(std::move(result));
        return;
    }
    test::ProcedureAnswer answer;
    try {
        answer = procedure(call.arguments);
    } catch (const std::exception& e) {
        result.failed = true;
        result.messages.push_back(server_message(0, 16, std::string("Procedure failed: ") + e.what()));
        sink.begin(std::move(result));
        return;
    }
    ProcedureSink inner(sink);
    ++proc_depth_;
    for (const Statement& statement : split_batch(answer.batch)) {
        if (cancel.load()) break;
        if (run_statement(statement, inner, cancel)) break;
    }
    --proc_depth_;
    result.messages = std::move(inner.pending);
    result.has_status = true;
    result.status = answer.status;
    sink.begin(std::move(result));
}

bool Session::run_sqlite(const std::string& sql, ResultHead& result, bool& streamed,
                         bool& abort_batch, const std::atomic<bool>& cancel, ResultSink& sink) {
    std::vector<std::string> verb = leading_words(sql, 1);
    const char* tail = sql.c_str();
    while (tail && *tail && !cancel.load()) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, tail, -1, &st, &tail) != SQLITE_OK) {
            sqlite_failure(result, abort_batch);
            return false;
        }
        if (!st) continue;   // blanks or a comment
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
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {}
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
        declared[static_cast<size_t>(c)] = describe_column(db_, st, c, columns[static_cast<size_t>(c)]);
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
    head.columns = columns;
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
