// Servers, databases and logins of the embedded SQL server.
#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>

#include "dbserver/admin.h"
#include "internal.h"
#include "pwhash.h"
#include "security.h"
#include "w32/system.h"

namespace dbserver {

bool valid_name(const std::string& name) {
    if (name.empty() || name.size() > 30) return false;
    if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

std::string server_dir(const std::string& server, bool create) {
    if (!valid_name(server)) return "";
    std::string lower = lowered(server);
    if (!create) return w32::root() + "/servers/" + lower;
    std::string marker = w32::root("servers/" + lower + "/master.db");   // makes the directories
    return marker.substr(0, marker.rfind('/'));
}

void parse_version(const std::string& text, int& major, int& minor) {
    major = 0;
    minor = 0;
    size_t i = 0;
    while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        major = major * 10 + (text[i++] - '0');
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            minor = minor * 10 + (text[i++] - '0');
    }
}

// Passwords are kept as Argon2id hashes with their salt.
bool hash_password(const std::string& password, bool quick, std::string& hash, std::string& error) {
    pwhash::Hash out;
    if (!pwhash::make(password.data(), password.size(), out, quick ? pwhash::kQuick : login_hash_limits())) {
        error = "out of memory while hashing the password";
        return false;
    }
    hash = out;
    sodium_memzero(out, sizeof out);
    return true;
}

const pwhash::Limits& login_hash_limits() { return quick_hashes_wanted() ? pwhash::kQuick : pwhash::kLogin; }

void use_write_ahead_log(sqlite3* db, const std::string& schema) {
    const std::string sql = "pragma " + ident(schema) + ".journal_mode";
    std::string mode;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        if (const unsigned char* text = sqlite3_column_text(st, 0)) mode = reinterpret_cast<const char*>(text);
    sqlite3_finalize(st);
    if (mode != "wal") sqlite3_exec(db, (sql + " = wal").c_str(), nullptr, nullptr, nullptr);
}

namespace admin {
namespace {

// A file just made, with nothing in it yet: it is made in the format of
// stored names; one that holds objects keeps its own until a session
// opens it.
std::string format_of_new(sqlite3* db) {
    int objects = -1;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "select count(*) from sqlite_master", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        objects = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return objects == 0 ? "pragma user_version = " + std::to_string(kStoredNamesFormat) + ";" : "";
}

// The master database's tables and the languages the server knows.
const char* const kMasterSchema =
    "create table if not exists syslogins ("
    " suid integer primary key, name varchar(30) not null unique collate nocase,"
    " password varchar(128), dbname varchar(30) not null default 'master',"
    " language varchar(30) not null default 'us_english', trusted bit not null default 0);"
    "create table if not exists syslanguages ("
    " langid smallint primary key, dateformat char(3) not null, datefirst tinyint not null,"
    " name varchar(30) not null unique collate nocase, alias varchar(30) not null collate nocase);"
    "create table if not exists sysdatabases ("
    " dbid smallint primary key, name varchar(30) not null unique collate nocase,"
    " owner varchar(30) not null default 'sa');"
    "insert or ignore into syslanguages values"
    " (0, 'mdy', 7, 'us_english', 'English'),"
    " (1, 'dmy', 1, 'Deutsch', 'German'),"
    " (2, 'dmy', 1, 'Français', 'French'),"
    " (3, 'ymd', 7, 'Japanese', 'Japanese'),"
    " (4, 'dmy', 1, 'Dansk', 'Danish'),"
    " (5, 'dmy', 1, 'Español', 'Spanish'),"
    " (6, 'dmy', 1, 'Italiano', 'Italian'),"
    " (7, 'dmy', 1, 'Nederlands', 'Dutch');"
    "insert or ignore into sysdatabases (dbid, name, owner) values (1, 'master', 'sa');";

bool exec(sqlite3* db, const char* sql, std::string& error) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
    error = msg ? msg : "database error";
    sqlite3_free(msg);
    return false;
}

sqlite3* open_master(const std::string& server, std::string& error, bool create) {
    std::string dir = server_dir(server, create);
    if (dir.empty()) {
        error = "invalid server name: " + server;
        return nullptr;
    }
    std::string file = dir + "/master.db";
    struct stat st;
    if (!create && stat(file.c_str(), &st) != 0) {
        error = "no server named " + server + " (create it first)";
        return nullptr;
    }
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : "cannot open " + file;
        sqlite3_close(db);
        return nullptr;
    }
    chmod(file.c_str(), 0600);
    sqlite3_busy_timeout(db, 5000);
    // Logins and databases are found by their names as sessions find them.
    use_text_collation(db);
    return db;
}

} // namespace

std::string default_version_text() {
    static const std::string text = std::string("Embedded SQL Server 6.50.201 on SQLite ") + sqlite3_libversion();
    return text;
}

bool create_server(const std::string& server, std::string& error) {
    sqlite3* db = open_master(server, error, true);
    if (!db) return false;
    const std::string format = format_of_new(db);
    bool ok = exec(db, (format + kMasterSchema).c_str(), error) && create_security_tables(db, "main", true, error);
    if (ok) use_write_ahead_log(db);
    sqlite3_close(db);
    return ok;
}

bool create_database(const std::string& server, const std::string& name,
                     const std::string& owner, std::string& error) {
    if (!valid_name(name)) {
        error = "invalid database name: " + name;
        return false;
    }
    sqlite3* master = open_master(server, error, false);
    if (!master) return false;
    bool ok = true;
    std::string lower = lowered(name);
    if (lower != "master") {
        sqlite3* db = nullptr;
        std::string file = server_dir(server) + "/" + lower + ".db";
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            error = db ? sqlite3_errmsg(db) : "cannot create " + file;
            ok = false;
        } else {
            const std::string format = format_of_new(db);
            ok = (format.empty() || exec(db, format.c_str(), error)) && create_security_tables(db, "main", false, error);
            if (ok) use_write_ahead_log(db);
            chmod(file.c_str(), 0600);
        }
        sqlite3_close(db);
        sqlite3_stmt* st = nullptr;
        if (ok && sqlite3_prepare_v2(master,
                                     "insert or ignore into sysdatabases (dbid, name, owner) "
                                     "values ((select max(dbid) + 1 from sysdatabases), ?, ?)",
                                     -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, owner.empty() ? "sa" : owner.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) != SQLITE_DONE) {
                error = sqlite3_errmsg(master);
                ok = false;
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(master);
    return ok;
}

namespace {

// The first column of the row a one-parameter query finds; false when it
// finds none.
bool find_text(sqlite3* db, const char* sql, const std::string& key, std::string& out) {
    sqlite3_stmt* st = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(st, 0);
            out = text ? reinterpret_cast<const char*>(text) : "";
            found = true;
        }
    }
    sqlite3_finalize(st);
    return found;
}

std::string language_names(sqlite3* db) {
    std::string names;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "select name from syslanguages order by langid", -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
            names += (names.empty() ? "" : ", ") + std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return names;
}

// The login's settings in the master database, and what is to be written.
bool write_login(sqlite3* db, const std::string& server, const std::string& name, const LoginChange& change,
                 LoginState& state, std::string& error) {
    sqlite3_stmt* st = nullptr;
    bool exists = false, had_password = false;
    state = LoginState{};
    state.default_database = "master";
    state.language = "us_english";
    if (sqlite3_prepare_v2(db, "select password is not null, dbname, language, trusted from syslogins where name = ?",
                           -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            exists = true;
            had_password = sqlite3_column_int(st, 0) != 0;
            state.default_database = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            state.language = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
            state.trusted = sqlite3_column_int(st, 3) != 0;
        }
    }
    sqlite3_finalize(st);
    state.created = !exists;

    std::string value;
    if (change.default_database) {
        if (!find_text(db, "select name from sysdatabases where name = ?", *change.default_database, value)) {
            error = "no database " + *change.default_database + " on server " + server;
            return false;
        }
        if (value != state.default_database) state.changed.push_back("default database");
        state.default_database = value;
    }
    if (change.language) {
        if (!find_text(db, "select name from syslanguages where name = ?1 or alias = ?1", *change.language, value)) {
            error = "unknown language " + *change.language + " (the server knows " + language_names(db) + ")";
            return false;
        }
        if (value != state.language) state.changed.push_back("language");
        state.language = value;
    }
    if (change.trusted && *change.trusted != state.trusted) {
        state.trusted = *change.trusted;
        state.changed.push_back("trusted");
    }
    bool has_password = change.password ? !change.password->empty() : had_password;
    if (!has_password && !state.trusted) {
        error = exists ? "login " + name + " would have neither a password nor trust"
                       : "a new login needs a password, unless it is trusted";
        return false;
    }
    std::string hash;
    if (change.password) {
        if (!change.password->empty() && !hash_password(*change.password, change.quick_hash, hash, error))
            return false;
        state.changed.insert(state.changed.begin(), "password");
    }
    bool ok = sqlite3_prepare_v2(db,
                                 "insert into syslogins (name, password, dbname, language, trusted) "
                                 "values (?1, ?2, ?3, ?4, ?5) on conflict(name) do update set "
                                 "password = case when ?6 then ?2 else password end, "
                                 "dbname = ?3, language = ?4, trusted = ?5",
                                 -1, &st, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (hash.empty()) sqlite3_bind_null(st, 2);
        else sqlite3_bind_text(st, 2, hash.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, state.default_database.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, state.language.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 5, state.trusted ? 1 : 0);
        sqlite3_bind_int(st, 6, change.password ? 1 : 0);
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    if (!ok) error = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    return ok;
}

// A login may work in its default database: unless it owns it, it is
// made a user there (in the group public) when it is not one yet. Master
// takes every login as its guest.
bool make_user(sqlite3* master, const std::string& server, const std::string& login, const std::string& database,
               std::string& error) {
    if (lowered(database) == "master") return true;
    std::string owner, suid;
    if (!find_text(master, "select owner from sysdatabases where name = ?", database, owner) ||
        !find_text(master, "select suid from syslogins where name = ?", login, suid))
        return true;
    if (lowered(owner) == lowered(login) || lowered(login) == "sa") return true;
    sqlite3* db = nullptr;
    std::string file = server_dir(server) + "/" + lowered(database) + ".db";
    bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              create_security_tables(db, "main", false, error);
    std::string found;
    if (ok && !find_text(db, "select name from sysusers where suid = ?", suid, found)) {
        if (find_text(db, "select name from sysusers where name = ?", login, found)) {
            error = "database " + database + " has a user or group named " + found + " already";
            ok = false;
        } else {
            // Sessions of the database read its users again at their next
            // statement.
            ok = exec(db, ("savepoint tw_user; insert into sysusers (suid, uid, gid, name) select " + suid +
                           ", max(max(uid) + 1, 3), 0, " + literal(login) + " from sysusers where uid < 16384; "
                           "update " + std::string(kVersionTable) + " set n = n + 1; release tw_user")
                              .c_str(),
                      error);
        }
    } else if (!ok && error.empty()) {
        error = db ? sqlite3_errmsg(db) : "cannot open " + file;
    }
    sqlite3_close(db);
    return ok;
}

} // namespace

bool set_login(const std::string& server, const std::string& name, const LoginChange& change, LoginState& state,
               std::string& error) {
    if (!valid_name(name)) {
        error = "invalid login name: " + name;
        return false;
    }
    sqlite3* db = open_master(server, error, false);
    if (!db) return false;
    bool ok = write_login(db, server, name, change, state, error) &&
              make_user(db, server, name, state.default_database, error);
    sqlite3_close(db);
    return ok;
}

bool add_login(const std::string& server, const std::string& name, const std::string& password,
               const LoginOptions& options, std::string& error) {
    LoginChange change;
    change.password = password;
    change.default_database = options.default_database;
    change.language = options.language;
    change.trusted = options.trusted;
    change.quick_hash = options.quick_hash;
    LoginState state;
    return set_login(server, name, change, state, error);
}

bool server_exists(const std::string& server) {
    std::string dir = server_dir(server);
    struct stat st;
    return !dir.empty() && stat((dir + "/master.db").c_str(), &st) == 0;
}

bool database_exists(const std::string& server, const std::string& name) {
    std::string error, found;
    sqlite3* db = server_exists(server) ? open_master(server, error, false) : nullptr;
    bool exists = db && find_text(db, "select name from sysdatabases where name = ?", name, found);
    sqlite3_close(db);
    return exists;
}

} // namespace admin
} // namespace dbserver
