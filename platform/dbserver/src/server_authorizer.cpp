// The embedded server's authorizer: what SQLite may do for a login's
// statement, the server's own tables kept from it.
#include <sqlite3.h>

#include "catalog.h"
#include "internal.h"
#include "procedures.h"
#include "dbserver/rows.h"
#include "view_texts.h"

namespace dblib {

bool server_own_table(const char* name) {
    return name && (same_word(name, procedure_store::kTable) || same_word(name, view_texts::kTable));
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
                                                 (table ? table : "") + "', database '" +
                                                 (server_own_table(table) ? s.database_ : std::string("master")) +
                                                 "', owner 'dbo'.");
        return SQLITE_DENY;
    };
    auto guarded = [&](const char* table) { return (in_master && system_table(table)) || server_own_table(table); };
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
        return (named(a, s.master_schema_) && system_table(b)) || server_own_table(b) ? object("ALTER", b) : SQLITE_OK;
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TRIGGER:
        return guarded(b) ? object("ALTER", b) : SQLITE_OK;
    case SQLITE_CREATE_TEMP_TRIGGER:
        // A trigger of the connection on the login table would see what the
        // server's procedures write there.
        return system_table(b) || server_own_table(b) ? object("ALTER", b) : SQLITE_OK;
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


} // namespace dblib
