// Who may do what on the embedded server: the user a login is in each
// database, the system procedures that keep logins, users and groups,
// GRANT and REVOKE, setuser, and the checks the session's authorizer makes
// for a login's SQL. What the server writes here it writes as its own SQL.
#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "catalog.h"
#include "internal.h"
#include "procedures.h"
#include "pwhash.h"
#include "dbserver/rows.h"
#include "security.h"
#include "view_texts.h"

namespace dblib {

namespace {

// Any change of users, groups, permissions or owners made by any session
// of the process: the others read theirs again before their next
// statement.
std::atomic<uint64_t> g_security_epoch{1};

void security_changed() { g_security_epoch.fetch_add(1, std::memory_order_acq_rel); }

struct User {
    std::string name;
    int gid = 0;
    int suid = 0;
};

struct ProtectRow {
    int uid = 0;
    int type = kProtectGrant;
    std::string column;   // lower case; empty for the whole object
};

// Who the session is in a database.
struct Identity {
    bool access = false;
    bool dbo = false;
    int uid = -1;
    int gid = 0;
    std::string name;
};

} // namespace

// An object: its kind (kKindTable ...) and its name in lower case.
using ObjectKey = std::pair<std::string, std::string>;

ObjectKey key_of(const std::string& kind, const std::string& name) { return {kind, lowered(name)}; }

// What the session knows of one database: its users and groups, its
// objects, their owners and its permissions, and who the login is there.
struct SecurityView {
    std::string database;   // as the server names it
    std::map<int, User> users;
    std::map<ObjectKey, int> owners;   // object -> uid, of the objects not dbo's
    // The tables, views, triggers and procedures of the database, each
    // trigger with its table (lower case).
    std::map<ObjectKey, std::string> objects;
    // object (empty kind and name for statements) and action -> rows
    std::map<std::pair<ObjectKey, int>, std::vector<ProtectRow>> rows;
    Identity real;
    std::optional<Identity> acting;   // setuser

    const Identity& identity() const { return acting ? *acting : real; }
    // A table or view of the database, by its name: a view when one of
    // the name is there (the two share their names).
    const char* relation_kind(const std::string& name) const {
        return objects.count(key_of(kKindView, name)) ? kKindView : kKindTable;
    }
    bool has(const std::string& kind, const std::string& name) const { return objects.count(key_of(kind, name)) > 0; }
    // Who owns an object: the user the server recorded, dbo for one of the
    // database's catalog it has no record of, nobody for anything else. A
    // trigger acts for its table's owner.
    int owner_of(const std::string& kind, const std::string& name) const {
        auto object = objects.find(key_of(kind, name));
        if (object == objects.end()) return kUidNobody;
        if (kind == kKindTrigger) return owner_of(relation_kind(object->second), object->second);
        auto it = owners.find(object->first);
        return it == owners.end() ? kUidDbo : it->second;
    }
    int owner_of_relation(const std::string& name) const { return owner_of(relation_kind(name), name); }
    std::string user_name(int uid) const {
        auto it = users.find(uid);
        return it == users.end() ? (uid == kUidDbo ? "dbo" : std::to_string(uid)) : it->second.name;
    }
    // A user or group by name (case ignored), or -1.
    int find(const std::string& name, bool users_only = false) const {
        std::string wanted = lowered(name);
        for (const auto& [uid, u] : users)
            if (lowered(u.name) == wanted && (!users_only || (uid > 0 && uid < kFirstGroupUid))) return uid;
        return -1;
    }
};

// An object a statement made, dropped or changed, settled once it ran:
// one of the database's, or of the session's temporary schema.
struct PendingObject {
    enum Kind { Created, Dropped, Altered, Trigger } kind;
    std::string type;    // kKindTable, kKindView, kKindTrigger
    std::string name;
    std::string table;   // of a trigger
    bool temp = false;
};

struct SecurityState {
    uint64_t epoch = 0;
    bool sa = false;
    int suid = 0;   // the login's
    std::map<std::string, SecurityView> views;   // by SQLite schema: main, master, attached names
    std::vector<PendingObject> pending;
    // The session's temporary tables, views and triggers: the uid of the
    // user who made them in the session's database. They act for that
    // user, never for the owner of a database object of their name.
    std::map<ObjectKey, int> temp;
    int temp_owner(const std::string& kind, const std::string& name) const {
        auto it = temp.find(key_of(kind, name));
        return it == temp.end() ? kUidNobody : it->second;
    }
};

namespace {

// Messages of the security procedures and checks.
Message error16(int number, const std::string& text) { return server_message(number, 16, text); }

Message permission_error(int number, const std::string& text) { return server_message(number, 14, text); }

std::string q(const std::string& schema) { return ident(schema); }

// The tables only the server's procedures write.
bool security_table(const char* name) {
    return name && (same_word(name, "sysusers") || same_word(name, "sysprotects") || same_word(name, "tw_owners"));
}

// The tables the server keeps beside a database's own: the procedure
// store and the views' texts as written.
bool server_own_table(const char* name) {
    return name && (same_word(name, procedure_store::kTable) || same_word(name, view_texts::kTable));
}

// Tables of the catalog every login may read: the system tables of every
// database and master's, the owners behind sysobjects' uid, the procedure
// store behind sysobjects' procedures and syscomments, and the views' texts
// behind syscomments (the login table's password hashes stay hidden by the
// authorizer's own rule).
bool catalog_table(const char* name) {
    if (!name) return true;
    std::string l = lowered(name);
    if (l.rfind("sqlite_", 0) == 0 || l.rfind("pragma_", 0) == 0) return true;
    return catalog::is_system_table(l, true) || security_table(name) || server_own_table(name);
}

// Runs one statement of the server's own with text parameters; false on
// failure. Rows go to each (one call per row).
template <class Each>
bool query(sqlite3* db, const std::string& sql, const std::vector<std::string>& parameters, Each each) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
    for (size_t i = 0; i < parameters.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i + 1), parameters[i].c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) each(st);
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

bool execute(sqlite3* db, const std::string& sql, const std::vector<std::string>& parameters = {}) {
    return query(db, sql, parameters, [](sqlite3_stmt*) {});
}

std::string text_at(sqlite3_stmt* st, int column) {
    const unsigned char* t = sqlite3_column_text(st, column);
    return t ? reinterpret_cast<const char*>(t) : "";
}

bool tables_present(sqlite3* db, const std::string& schema) {
    int n = 0;
    query(db,
          "select count(*) from " + q(schema) +
              ".sqlite_master where type = 'table' and name in ('sysusers', 'sysprotects', 'tw_owners')",
          {}, [&](sqlite3_stmt* st) { n = sqlite3_column_int(st, 0); });
    return n == 3;
}

// Reads a database's users, owners and permissions.
void load_tables(sqlite3* db, const std::string& schema, SecurityView& v) {
    v.users.clear();
    v.owners.clear();
    v.objects.clear();
    v.rows.clear();
    bool read = query(db, "select uid, gid, suid, name from " + q(schema) + ".sysusers", {}, [&](sqlite3_stmt* st) {
        v.users[sqlite3_column_int(st, 0)] = User{text_at(st, 3), sqlite3_column_int(st, 1), sqlite3_column_int(st, 2)};
    });
    if (!read) {
        // A database made before it kept users: public and dbo only.
        v.users = {{kUidPublic, User{"public", 0, kSuidGroup}}, {kUidDbo, User{"dbo", 0, kSuidNoOwner}}};
        return;
    }
    query(db, "select kind, name, uid from " + q(schema) + ".tw_owners", {}, [&](sqlite3_stmt* st) {
        v.owners[key_of(text_at(st, 0), text_at(st, 1))] = sqlite3_column_int(st, 2);
    });
    query(db, "select kind, object, uid, action, protecttype, columnname from " + q(schema) + ".sysprotects", {},
          [&](sqlite3_stmt* st) {
              v.rows[{key_of(text_at(st, 0), text_at(st, 1)), sqlite3_column_int(st, 3)}].push_back(
                  ProtectRow{sqlite3_column_int(st, 2), sqlite3_column_int(st, 4), lowered(text_at(st, 5))});
          });
    query(db,
          "select case type when 'view' then 'V' when 'trigger' then 'TR' else 'U' end, name, tbl_name from " +
              q(schema) + ".sqlite_master where type in ('table', 'view', 'trigger')",
          {}, [&](sqlite3_stmt* st) { v.objects[key_of(text_at(st, 0), text_at(st, 1))] = lowered(text_at(st, 2)); });
    query(db, "select name from " + q(schema) + "." + procedure_store::kTable, {},
          [&](sqlite3_stmt* st) { v.objects[key_of(kKindProcedure, text_at(st, 0))] = ""; });
}

// Who the login is in a database it reads the tables of.
Identity identify(const SecurityView& v, const std::string& login, int suid, bool sa, const std::string& owner) {
    Identity id;
    if (sa || (!owner.empty() && lowered(owner) == lowered(login))) {
        id.access = id.dbo = true;
        id.uid = kUidDbo;
        id.name = v.user_name(kUidDbo);
        return id;
    }
    for (const auto& [uid, u] : v.users) {
        if (uid > kUidDbo && uid < kFirstGroupUid && u.suid == suid && suid > 0) {
            id.access = true;
            id.uid = uid;
            id.gid = u.gid;
            id.name = u.name;
            return id;
        }
    }
    auto guest = v.users.find(kUidGuest);
    if (guest != v.users.end()) {
        id.access = true;
        id.uid = kUidGuest;
        id.gid = guest->second.gid;
        id.name = guest->second.name;
    }
    return id;
}

// The verdict of one level's rows for a column: 1 granted, 0 revoked, -1
// nothing said. The column's own row decides before the whole object's.
int level_verdict(const std::vector<ProtectRow>& rows, int uid, const std::string& column) {
    const ProtectRow* whole = nullptr;
    for (const ProtectRow& r : rows) {
        if (r.uid != uid) continue;
        if (r.column == column) return r.type == kProtectGrant ? 1 : 0;
        if (r.column.empty()) whole = &r;
    }
    return whole ? (whole->type == kProtectGrant ? 1 : 0) : -1;
}

// The user's own rows first, then its group's, then public's. An empty
// column asks whether any column may be reached: one that a row names, or
// any other.
bool allowed_by_rows(const std::vector<ProtectRow>& rows, int uid, int gid, const std::string& column) {
    if (column.empty()) {
        if (allowed_by_rows(rows, uid, gid, std::string(1, '\x01'))) return true;
        for (const ProtectRow& r : rows)
            if (!r.column.empty() && allowed_by_rows(rows, uid, gid, r.column)) return true;
        return false;
    }
    std::vector<int> levels{uid};
    if (gid != uid && gid != kUidPublic) levels.push_back(gid);
    if (uid != kUidPublic) levels.push_back(kUidPublic);
    for (int level : levels) {
        int v = level_verdict(rows, level, column);
        if (v >= 0) return v == 1;
    }
    return false;
}

const std::vector<ProtectRow>& rows_of(const SecurityView& v, const std::string& kind, const std::string& object,
                                       int action) {
    static const std::vector<ProtectRow> none;
    auto it = v.rows.find({key_of(kind, object), action});
    return it == v.rows.end() ? none : it->second;
}

// Whether the session's user may act on an object (kind and name; both
// empty for a statement permission).
bool permitted(const SecurityView& v, const std::string& kind, const std::string& object, int action,
               const std::string& column) {
    const Identity& id = v.identity();
    if (id.dbo) return true;
    if (!object.empty() && v.owner_of(kind, object) == id.uid) return true;
    return allowed_by_rows(rows_of(v, kind, object, action), id.uid, id.gid, lowered(column));
}

// The owner of the object may change it, and dbo.
bool may_alter(const SecurityView& v, const std::string& kind, const std::string& object) {
    const Identity& id = v.identity();
    return id.dbo || v.owner_of(kind, object) == id.uid;
}

// The arguments of a procedure by position, named ones put in their place;
// false with the server's message for an unknown name or too many.
bool arguments(const ProcedureCall& call, std::initializer_list<const char*> names,
               std::vector<std::optional<std::string>>& out, Message& failure) {
    std::vector<std::string> wanted(names.begin(), names.end());
    out.assign(wanted.size(), std::nullopt);
    size_t position = 0;
    for (const test::ProcedureArgument& a : call.arguments) {
        size_t at = position;
        if (!a.name.empty()) {
            at = wanted.size();
            for (size_t i = 0; i < wanted.size(); ++i)
                if (same_word(a.name, wanted[i])) at = i;
            if (at == wanted.size()) {
                failure = error16(8145, a.name + " is not a parameter for procedure " + call.name + ".");
                return false;
            }
        } else {
            ++position;
        }
        if (at >= wanted.size()) {
            failure = error16(8144, "Procedure " + call.name + " has too many arguments specified.");
            return false;
        }
        if (!a.null) out[at] = a.value;
    }
    return true;
}

// A value given and not empty.
bool given(const std::optional<std::string>& v) { return v && !v->empty(); }

constexpr const char* kNoPermission = "User does not have permission to perform this action.";

// An action as the server's messages name it: "CREATE TABLE".
std::string action_word(int action) {
    std::string word = action_name(action);
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return word;
}

// An object of the database that permissions name: a table, a view or a
// stored procedure, as the database names it, and its type ("table",
// "view", "procedure"). False when there is none. The caller reads as
// the server.
bool find_object(sqlite3* db, const std::string& name, std::string& object, std::string& type) {
    query(db, "select name, type from sqlite_master where type in ('table', 'view') and name = ?1 collate nocase",
          {name}, [&](sqlite3_stmt* s) {
              object = text_at(s, 0);
              type = text_at(s, 1);
          });
    if (!object.empty()) return true;
    if (std::optional<StoredProcedure> p = procedure_store::find(db, name)) {
        object = p->name;
        type = "procedure";
        return true;
    }
    return false;
}

// One name for one object of the database, whatever its kind: whether an
// object of another kind than the one to be made bears the name. SQLite
// keeps tables and views apart from triggers, and procedures are the
// server's.
bool name_in_use(const SecurityView& v, std::string_view kind, const std::string& name) {
    const bool relation = kind == kKindTable || kind == kKindView;
    return (!relation && (v.has(kKindTable, name) || v.has(kKindView, name))) ||
           (kind != kKindTrigger && v.has(kKindTrigger, name)) || (kind != kKindProcedure && v.has(kKindProcedure, name));
}

// The kind of an object find_object found, by its type.
const char* kind_of_type(const std::string& type) {
    return type == "procedure" ? kKindProcedure : type == "view" ? kKindView : kKindTable;
}

// An object made anew or gone: no permission or owner of one of its kind
// that bore its name carries over. A table and a view share their names.
void forget_object(sqlite3* db, const std::string& kind, const std::string& name) {
    const bool relation = kind == kKindTable || kind == kKindView;
    const std::string kinds = relation ? "kind in ('U', 'V')" : "kind = ?2";
    std::vector<std::string> parameters{name};
    if (!relation) parameters.push_back(kind);
    execute(db, "delete from main.sysprotects where object = ?1 and " + kinds, parameters);
    execute(db, "delete from main.tw_owners where name = ?1 and " + kinds, parameters);
}

// The owner of an object the server records: none for dbo's.
void record_owner(sqlite3* db, const std::string& kind, const std::string& name, int uid) {
    if (uid != kUidDbo)
        execute(db, "insert or replace into main.tw_owners (kind, name, uid) values (?1, ?2, ?3)",
                {kind, name, std::to_string(uid)});
}

} // namespace

namespace {

std::string sysprotects_table(const std::string& s, const std::string& name) {
    return "create table if not exists " + s + "." + name + " (kind varchar(2) not null default '',"
           " object varchar(128) not null collate nocase, uid smallint not null, action smallint not null,"
           " protecttype tinyint not null, columnname varchar(128) not null default '' collate nocase,"
           " grantor smallint not null default 1, primary key (kind, object, uid, action, columnname));";
}

std::string owners_table(const std::string& s, const std::string& name) {
    return "create table if not exists " + s + "." + name + " (kind varchar(2) not null, name varchar(128) not null collate nocase,"
           " uid smallint not null, primary key (kind, name));";
}

// Keys the rows of tables made before objects had kinds by the kind of
// the object each names (see create_security_tables).
bool add_kinds(sqlite3* db, const std::string& schema, std::string& error) {
    bool keyed = false;
    query(db, "select 1 from pragma_table_info('tw_owners', ?1) where name = 'kind'", {schema},
          [&](sqlite3_stmt*) { keyed = true; });
    if (keyed) return true;
    const std::string s = q(schema);
    bool procedures = false;
    query(db, "select 1 from " + s + ".sqlite_master where type = 'table' and name = ?1", {procedure_store::kTable},
          [&](sqlite3_stmt*) { procedures = true; });
    // Whether an object of a kind bears the name of the row x.
    auto bears = [&](const char* type) {
        return "exists (select 1 from " + s + ".sqlite_master m where m.type = '" + type +
               "' and m.name = x.name collate nocase)";
    };
    const std::string procedure = procedures ? "exists (select 1 from " + s + "." + procedure_store::kTable +
                                                   " p where p.name = x.name collate nocase)"
                                             : std::string("0");
    const std::string view = bears("view"), table = bears("table"), trigger = bears("trigger");
    const std::string owners_kind = "case when " + view + " then 'V' when " + table + " then 'U' when " + trigger +
                                    " then 'TR' when " + procedure + " then 'P' end";
    const std::string owners_count = "(" + view + ") + (" + table + ") + (" + trigger + ") + (" + procedure + ")";
    // A permission's action says a procedure's from a table's or view's.
    const std::string protects_kind = "case when x.name = '' then '' when x.action = " +
                                      std::to_string(kActionExecute) + " then case when " + procedure +
                                      " then 'P' end else case when " + view + " then 'V' when " + table +
                                      " then 'U' end end";
    std::string sql = "savepoint tw_kinds;" + owners_table(s, "tw_owners_kinds") + "insert into " + s +
                      ".tw_owners_kinds (kind, name, uid) select " + owners_kind + ", x.name, x.uid from " + s +
                      ".tw_owners x where " + owners_count + " = 1;" + "drop table " + s + ".tw_owners;" +
                      "alter table " + s + ".tw_owners_kinds rename to tw_owners;" +
                      sysprotects_table(s, "sysprotects_kinds") + "insert into " + s +
                      ".sysprotects_kinds (kind, object, uid, action, protecttype, columnname, grantor) select k,"
                      " name, uid, action, protecttype, columnname, grantor from (select " + protects_kind +
                      " as k, x.* from (select object as name, * from " + s + ".sysprotects) x) where k is not null;" +
                      "drop table " + s + ".sysprotects;" + "alter table " + s +
                      ".sysprotects_kinds rename to sysprotects;" + "release tw_kinds;";
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message ? message : "the security tables cannot be keyed by kind";
    sqlite3_free(message);
    execute(db, "rollback to tw_kinds");
    execute(db, "release tw_kinds");
    return false;
}

} // namespace

bool create_security_tables(sqlite3* db, const std::string& schema, bool master, std::string& error) {
    if (tables_present(db, schema)) return add_kinds(db, schema, error);
    const std::string s = q(schema);
    auto keyed = [&] { return add_kinds(db, schema, error); };
    std::string sql =
        "create table if not exists " + s + ".sysusers (suid integer not null, uid smallint primary key,"
        " gid smallint not null default 0, name varchar(30) not null unique collate nocase);" +
        sysprotects_table(s, "sysprotects") + owners_table(s, "tw_owners") +
        "insert or ignore into " + s + ".sysusers (suid, uid, gid, name) values (" + std::to_string(kSuidGroup) +
        ", 0, 0, 'public'), (" + std::to_string(kSuidNoOwner) + ", 1, 0, 'dbo');";
    // Every login may use master, as its guest.
    if (master) sql += "insert or ignore into " + s + ".sysusers (suid, uid, gid, name) values (-1, 2, 0, 'guest');";
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return keyed();
    error = message ? message : "the security tables cannot be made";
    sqlite3_free(message);
    return false;
}

bool Session::enter_database(sqlite3* db, const std::string& lower, const std::string& name,
                             const std::string& owner, std::shared_ptr<SecurityState>& state,
                             std::vector<Message>& messages) {
    const bool master = lower == "master";
    const std::string master_schema = master ? "main" : "master";
    std::string error;
    create_security_tables(db, "main", master, error);
    if (!master) create_security_tables(db, master_schema, true, error);

    auto st = std::make_shared<SecurityState>();
    st->epoch = g_security_epoch.load(std::memory_order_acquire);
    st->sa = lowered(login_) == "sa";
    query(db, "select suid from " + q(master_schema) + ".syslogins where name = ?1", {login_},
          [&](sqlite3_stmt* s) { st->suid = sqlite3_column_int(s, 0); });

    // dbo is the owner's login: its suid keeps the owner from the logins
    // without a user.
    int owner_suid = kSuidNoOwner;
    query(db, "select suid from " + q(master_schema) + ".syslogins where name = ?1", {owner},
          [&](sqlite3_stmt* s) { owner_suid = sqlite3_column_int(s, 0); });
    int kept = owner_suid;
    query(db, "select suid from main.sysusers where uid = 1", {}, [&](sqlite3_stmt* s) { kept = sqlite3_column_int(s, 0); });
    if (kept != owner_suid) execute(db, "update main.sysusers set suid = ?1 where uid = 1", {std::to_string(owner_suid)});

    SecurityView& v = st->views["main"];
    v.database = name;
    load_tables(db, "main", v);
    v.real = identify(v, login_, st->suid, st->sa, owner);
    if (!v.real.access) {
        messages.push_back(server_message(916, 14, "Server user '" + login_ + "' is not a valid user in database '" +
                                                       name + "'."));
        return false;
    }
    if (!master) {
        SecurityView& m = st->views["master"];
        m.database = "master";
        load_tables(db, "master", m);
        m.real = identify(m, login_, st->suid, st->sa, "sa");
    }
    // user_id('name') answers from the session's users.
    sqlite3_create_function(
        db, "user_id", -1, SQLITE_UTF8, this,
        [](sqlite3_context* ctx, int argc, sqlite3_value** args) {
            const Session* s = static_cast<const Session*>(sqlite3_user_data(ctx));
            if (argc > 1) {
                sqlite3_result_error(ctx, "user_id takes at most one argument", -1);
                return;
            }
            int uid;
            if (argc == 0) {
                uid = s->user_id("");
            } else {
                const unsigned char* text = sqlite3_value_text(args[0]);
                uid = text ? s->user_id(reinterpret_cast<const char*>(text)) : -1;
            }
            if (uid < 0) sqlite3_result_null(ctx);
            else sqlite3_result_int(ctx, uid);
        },
        nullptr, nullptr);
    state = std::move(st);
    return true;
}

void Session::enter_attached(const std::string& lower) {
    if (!security_ || lower == "master") return;
    SecurityView& v = security_->views[lower];
    std::string owner;
    query(db_, "select name, owner from " + q(master_schema_) + ".sysdatabases where name = ?1", {lower},
          [&](sqlite3_stmt* s) {
              v.database = text_at(s, 0);
              owner = text_at(s, 1);
          });
    Internal own(*this);
    // An attached database made before objects had kinds.
    std::string error;
    if (tables_present(db_, lower)) add_kinds(db_, lower, error);
    load_tables(db_, lower, v);
    v.real = identify(v, login_, security_->suid, security_->sa, owner);
}

int Session::user_id(const std::string& name) const {
    if (!security_) return -1;
    auto it = security_->views.find("main");
    if (it == security_->views.end()) return -1;
    if (name.empty()) return it->second.identity().uid;
    return it->second.find(name);
}

std::string Session::security_user_name() const {
    if (!security_) return login_;
    auto it = security_->views.find("main");
    return it == security_->views.end() ? login_ : it->second.identity().name;
}

int Session::object_owner(const std::string& kind, const std::string& object) const {
    if (!security_) return kUidDbo;
    auto it = security_->views.find("main");
    if (it == security_->views.end()) return kUidDbo;
    const SecurityView& v = it->second;
    // The catalog asks of objects it found in the database, the server's
    // own procedures among them (which the store does not hold): one the
    // session has not read yet is its recorded owner's, or dbo's.
    if (int uid = v.owner_of(kind, object); uid != kUidNobody) return uid;
    auto owner = v.owners.find(key_of(kind, object));
    return owner == v.owners.end() ? kUidDbo : owner->second;
}

std::optional<std::string> Session::uid_name(int uid) const {
    if (!security_) return uid == kUidDbo ? std::optional<std::string>("dbo") : std::nullopt;
    auto it = security_->views.find("main");
    if (it == security_->views.end()) return std::nullopt;
    auto u = it->second.users.find(uid);
    if (u == it->second.users.end()) return std::nullopt;
    return u->second.name;
}

bool Session::has_access(const std::string& database) const {
    if (!security_) return true;
    const std::string lower = lowered(database);
    if (lower == lowered(this->database())) return true;   // the session is in it
    if (auto it = security_->views.find(lower); it != security_->views.end()) return it->second.real.access;
    // Another database: its own users, read on a connection of their own,
    // so that the question changes nothing on the session's.
    auto read = [&](const std::string& file, auto each) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 2000);
            each(db);
        }
        sqlite3_close(db);
    };
    std::string owner;
    read(database_file("master"), [&](sqlite3* db) {
        query(db, "select owner from sysdatabases where name = ?1", {lower},
              [&](sqlite3_stmt* s) { owner = text_at(s, 0); });
    });
    SecurityView v;
    read(database_file(lower), [&](sqlite3* db) { load_tables(db, "main", v); });
    return identify(v, login_, security_->suid, security_->sa, lower == "master" ? "sa" : owner).access;
}

void Session::refresh_security() {
    if (!security_ || !db_) return;
    uint64_t now = g_security_epoch.load(std::memory_order_acquire);
    if (security_->epoch == now) return;
    Internal own(*this);
    security_->epoch = now;
    for (auto& [schema, v] : security_->views) {
        std::optional<Identity> acting = v.acting;
        load_tables(db_, schema, v);
        std::string owner;
        query(db_, "select owner from " + q(master_schema_) + ".sysdatabases where name = ?1", {v.database},
              [&](sqlite3_stmt* s) { owner = text_at(s, 0); });
        v.real = identify(v, login_, security_->suid, security_->sa, schema == "master" ? "sa" : owner);
        v.real.access = v.real.access || schema == "main";   // the session stays in its database
        v.acting.reset();
        if (acting) {
            auto u = v.users.find(acting->uid);
            if (u != v.users.end()) v.acting = Identity{true, false, acting->uid, u->second.gid, u->second.name};
        }
    }
    // Statements kept prepared were checked under the old permissions.
    cache_.clear();
}

void Session::start_statement_security() {
    if (!security_) return;
    security_->pending.clear();
    refresh_security();
}

int Session::check_permission(int action, const char* a, const char* b, const char* database, const char* trigger) {
    if (!security_) return SQLITE_OK;
    SecurityState& st = *security_;
    const std::string schema = database ? lowered(database) : "main";
    auto found = st.views.find(schema == "temp" ? "main" : schema);
    SecurityView* v = found == st.views.end() ? nullptr : &found->second;
    auto deny = [&](Message m) {
        refusal_ = std::move(m);
        return SQLITE_DENY;
    };
    auto owner_name = [&](const std::string& object) {
        return v ? v->user_name(v->owner_of_relation(object)) : "dbo";
    };
    auto on_object = [&](const char* verb, const std::string& object) {
        return deny(permission_error(229, std::string(verb) + " permission denied on object '" + object +
                                              "', database '" + (v ? v->database : schema) + "', owner '" +
                                              owner_name(object) + "'."));
    };
    auto on_column = [&](const char* verb, const std::string& column, const std::string& object) {
        return deny(permission_error(230, std::string(verb) + " permission denied on column '" + column +
                                              "' of object '" + object + "', database '" + v->database +
                                              "', owner '" + owner_name(object) + "'."));
    };
    auto no_access = [&] {
        return deny(permission_error(916, "Server user '" + login_ + "' is not a valid user in database '" +
                                              (v ? v->database : schema) + "'."));
    };
    auto not_yours = [&](const std::string& object) {
        return deny(permission_error(3704, "User does not have permission to perform this operation on table '" +
                                               object + "'."));
    };
    auto taken = [&](const std::string& name) {
        return deny(error16(2714, "There is already an object named '" + name + "' in the database."));
    };
    // Reached through a view or trigger of the object's owner: the owner's
    // own permission carries. The name may stand for the session's
    // temporary view or trigger as well as for the database's: each of
    // them must be the owner's, and an object of no known owner chains
    // nothing.
    auto chained = [&](const std::string& object) {
        if (!trigger || !v) return false;
        const int owner = v->owner_of_relation(object);
        if (owner == kUidNobody) return false;
        bool any = false;
        for (const char* kind : {kKindView, kKindTrigger}) {
            if (st.temp.count(key_of(kind, trigger))) {
                any = true;
                if (schema != "main" || st.temp_owner(kind, trigger) != owner) return false;
            }
            if (v->has(kind, trigger)) {
                any = true;
                if (v->owner_of(kind, trigger) != owner) return false;
            }
        }
        if (!any) return false;
        if (!own_subqueries_) own_subqueries_ = own_subquery_names(compiling_);
        return std::find(own_subqueries_->begin(), own_subqueries_->end(), lowered(trigger)) == own_subqueries_->end();
    };
    auto note = [&](PendingObject::Kind kind, const char* type, const char* name, const char* table) {
        if ((schema == "main" || schema == "temp") && name)
            st.pending.push_back(PendingObject{kind, type, name, table ? table : "", schema == "temp"});
    };
    // A table the statement makes is its maker's, who owns it once the
    // statement ran: making the indexes of its keys reads and indexes it.
    auto being_made = [&](const char* table) {
        if (schema != "main" || !table) return false;
        for (const PendingObject& p : st.pending)
            if (p.kind == PendingObject::Created && !p.temp && same_word(p.name, table)) return true;
        return false;
    };
    auto object_check = [&](const char* verb, int act, const char* table, const char* column) {
        if (!table || being_made(table)) return SQLITE_OK;
        if (!v) return no_access();
        if (!v->identity().access) return no_access();
        const std::string object = table;
        if (chained(object)) return SQLITE_OK;
        std::string col = column ? column : "";
        if (same_word(col, "rowid")) col.clear();
        const char* kind = v->relation_kind(object);
        if (permitted(*v, kind, object, act, col)) return SQLITE_OK;
        if (col.empty() || !permitted(*v, kind, object, act, "")) return on_object(verb, object);
        return on_column(verb, col, object);
    };
    // The catalog is read by every login, but written only as its owner's.
    auto write_check = [&](const char* verb, int act, const char* table, const char* column) {
        if (!table) return SQLITE_OK;
        if (security_table(table)) return on_object(verb, table);
        if (lowered(table).rfind("sqlite_", 0) == 0) return SQLITE_OK;
        return object_check(verb, act, table, column);
    };
    auto name_used = [&](const char* kind, const char* name) { return v && name && name_in_use(*v, kind, name); };
    auto statement_check = [&](int act, const char* kind, const char* name) {
        if (!v || !v->identity().access) return no_access();
        if (security_table(name)) return on_object("CREATE", name ? name : "");
        // The server makes its own tables when it first needs them; a
        // login's object of such a name would be taken for the server's.
        if (server_own_table(name)) return taken(name);
        if (!permitted(*v, "", "", act, ""))
            return deny(permission_error(262, action_word(act) + " permission denied in database '" + v->database + "'."));
        return name_used(kind, name) ? taken(name) : SQLITE_OK;
    };
    auto alter_check = [&](const char* table) {
        if (!table) return SQLITE_OK;
        if (security_table(table)) return on_object("ALTER", table);
        if (!v || !v->identity().access) return no_access();
        return may_alter(*v, v->relation_kind(table), table) ? SQLITE_OK : not_yours(table);
    };

    switch (action) {
    // The session's temporary objects. None takes the name of a table of
    // the server's, which its own SQL would then reach.
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_VIEW:
        if (a && catalog_table(a)) return taken(a);
        note(PendingObject::Created, action == SQLITE_CREATE_TEMP_VIEW ? kKindView : kKindTable, a, nullptr);
        return SQLITE_OK;
    case SQLITE_CREATE_TEMP_TRIGGER: {
        // On a table of the session's own, or on a table of the database
        // its user may change (the trigger fires in every statement of the
        // session there, the server's own too); any other is refused.
        if (!b) return SQLITE_OK;
        if (catalog_table(b)) return on_object("ALTER", b);
        if (v && (v->has(kKindTable, b) || v->has(kKindView, b))) {
            if (int verdict = alter_check(b); verdict != SQLITE_OK) return verdict;
        } else if (!st.temp.count(key_of(kKindTable, b)) && !st.temp.count(key_of(kKindView, b))) {
            return not_yours(b);
        }
        note(PendingObject::Trigger, kKindTrigger, a, b);
        return SQLITE_OK;
    }
    case SQLITE_DROP_TEMP_TABLE: note(PendingObject::Dropped, kKindTable, a, nullptr); return SQLITE_OK;
    case SQLITE_DROP_TEMP_VIEW: note(PendingObject::Dropped, kKindView, a, nullptr); return SQLITE_OK;
    case SQLITE_DROP_TEMP_TRIGGER: note(PendingObject::Dropped, kKindTrigger, a, nullptr); return SQLITE_OK;
    default: break;
    }
    if (schema == "temp") return SQLITE_OK;

    switch (action) {
    case SQLITE_READ:
        if (!a || catalog_table(a)) return SQLITE_OK;
        return object_check("SELECT", kActionSelect, a, b);
    case SQLITE_INSERT: return write_check("INSERT", kActionInsert, a, nullptr);
    case SQLITE_UPDATE: return write_check("UPDATE", kActionUpdate, a, b);
    case SQLITE_DELETE: return write_check("DELETE", kActionDelete, a, nullptr);
    case SQLITE_CREATE_TABLE:
        if (int verdict = statement_check(kActionCreateTable, kKindTable, a); verdict != SQLITE_OK) return verdict;
        note(PendingObject::Created, kKindTable, a, nullptr);
        return SQLITE_OK;
    case SQLITE_CREATE_VIEW:
        if (int verdict = statement_check(kActionCreateView, kKindView, a); verdict != SQLITE_OK) return verdict;
        note(PendingObject::Created, kKindView, a, nullptr);
        return SQLITE_OK;
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_VIEW:
        if (!a) return SQLITE_OK;
        if (security_table(a) || catalog_table(a)) return on_object("DROP", a);
        if (int verdict = alter_check(a); verdict != SQLITE_OK) return verdict;
        note(PendingObject::Dropped, action == SQLITE_DROP_VIEW ? kKindView : kKindTable, a, nullptr);
        return SQLITE_OK;
    case SQLITE_ALTER_TABLE: {
        // a is the schema here, b the table.
        const std::string alter_schema = a ? lowered(a) : "main";
        if (alter_schema == "temp") return SQLITE_OK;
        auto f = st.views.find(alter_schema);
        v = f == st.views.end() ? nullptr : &f->second;
        if (int verdict = alter_check(b); verdict != SQLITE_OK) return verdict;
        if (alter_schema == "main" && b)
            st.pending.push_back(PendingObject{PendingObject::Altered, v->relation_kind(b), b, "", false});
        return SQLITE_OK;
    }
    case SQLITE_CREATE_INDEX:
        if (being_made(b)) return SQLITE_OK;
        return alter_check(b);
    case SQLITE_DROP_INDEX: return alter_check(b);
    case SQLITE_CREATE_TRIGGER:
        if (name_used(kKindTrigger, a)) return taken(a);
        if (int verdict = alter_check(b); verdict != SQLITE_OK) return verdict;
        note(PendingObject::Trigger, kKindTrigger, a, b);
        return SQLITE_OK;
    case SQLITE_DROP_TRIGGER:
        if (int verdict = alter_check(b); verdict != SQLITE_OK) return verdict;
        note(PendingObject::Dropped, kKindTrigger, a, nullptr);
        return SQLITE_OK;
    default: return SQLITE_OK;
    }
}

void Session::settle_objects(bool ran) {
    if (!security_ || security_->pending.empty()) return;
    std::vector<PendingObject> pending;
    pending.swap(security_->pending);
    if (!ran) return;
    Internal own(*this);
    SecurityView& v = security_->views["main"];
    const Identity& id = v.identity();
    auto exists = [&](const PendingObject& p) {
        const char* type = p.type == kKindView ? "view" : p.type == kKindTrigger ? "trigger" : "table";
        bool found = false;
        query(db_,
              std::string("select 1 from ") + (p.temp ? "temp" : "main") +
                  ".sqlite_master where type = ?2 and name = ?1 collate nocase",
              {p.name, type}, [&](sqlite3_stmt*) { found = true; });
        return found;
    };
    for (const PendingObject& p : pending) {
        if (p.temp) {
            // The session's own: its user's, until it goes.
            if (p.kind == PendingObject::Dropped) {
                if (!exists(p)) security_->temp.erase(key_of(p.type, p.name));
            } else if (exists(p)) {
                security_->temp[key_of(p.type, p.name)] = id.uid;
            }
            continue;
        }
        switch (p.kind) {
        case PendingObject::Created:
            // A new object: no permission of an object that bore its name
            // before carries over; it belongs to who made it.
            if (!exists(p)) break;
            forget_object(db_, p.type, p.name);
            if (!id.dbo) record_owner(db_, p.type, p.name, id.uid);
            break;
        case PendingObject::Trigger:
            // A trigger acts for its table's owner: nothing of its own.
            if (exists(p)) forget_object(db_, p.type, p.name);
            break;
        case PendingObject::Dropped:
        case PendingObject::Altered:
            // Gone (an altered table renamed): its permissions go with it.
            if (!exists(p)) forget_object(db_, p.type, p.name);
            break;
        }
    }
    security_changed();
    refresh_security();
}

bool Session::name_free(const char* kind, const std::string& name, Message& refusal) {
    if (!security_) return true;
    if (!name_in_use(security_->views["main"], kind, name)) return true;
    refusal = error16(2714, "There is already an object named '" + name + "' in the database.");
    return false;
}

void Session::objects_changed() {
    if (!security_) return;
    security_changed();
    refresh_security();
}

bool Session::may_change_table(const std::string& table) {
    refusal_.reset();
    // The authorizer's own question for an ALTER TABLE of the table: a is
    // the schema there, b the table.
    bool may = authorize(this, SQLITE_ALTER_TABLE, "main", table.c_str(), nullptr, nullptr) == SQLITE_OK;
    if (security_) security_->pending.clear();
    return may;
}

bool Session::procedure_owner(const std::string& written, int& uid, std::string& name, Message& refusal) {
    if (!security_) {
        uid = kUidDbo;
        name = written.empty() ? user_name() : written;
        return true;
    }
    SecurityView& v = security_->views["main"];
    const Identity& id = v.identity();
    if (!id.access) {
        refusal = permission_error(916, "Server user '" + login_ + "' is not a valid user in database '" + v.database + "'.");
        return false;
    }
    if (!permitted(v, "", "", kActionCreateProcedure, "")) {
        refusal = permission_error(262, action_word(kActionCreateProcedure) + " permission denied in database '" +
                                            v.database + "'.");
        return false;
    }
    // The owner written must be a user of the database: the creator
    // itself, or anyone when dbo creates it.
    uid = written.empty() ? id.uid : v.find(written, true);
    if (uid < 0 || (uid != id.uid && !id.dbo)) {
        refusal = error16(2760, "Specified owner name '" + written +
                                    "' either does not exist or you do not have permission to use it.");
        return false;
    }
    if (id.dbo && written.empty()) uid = kUidDbo;
    name = v.user_name(uid);
    return true;
}

void Session::procedure_stored(const std::string& name, int owner) {
    if (!security_) return;
    Internal own(*this);
    forget_object(db_, kKindProcedure, name);
    record_owner(db_, kKindProcedure, name, owner);
    security_changed();
    refresh_security();
}

bool Session::may_drop_procedure(const std::string& name, Message& refusal) {
    if (!security_) return true;
    const SecurityView& v = security_->views["main"];
    if (v.identity().access && may_alter(v, kKindProcedure, name)) return true;
    refusal = permission_error(3704, "User does not have permission to perform this operation on procedure '" + name + "'.");
    return false;
}

void Session::procedure_dropped(const std::string& name) {
    if (!security_) return;
    Internal own(*this);
    forget_object(db_, kKindProcedure, name);
    security_changed();
    refresh_security();
}

bool Session::may_execute(const std::string& name, Message& refusal) {
    if (!security_) return true;
    const SecurityView& v = security_->views["main"];
    if (v.identity().access && permitted(v, kKindProcedure, name, kActionExecute, "")) return true;
    refusal = permission_error(229, "EXECUTE permission denied on object '" + name + "', database '" + v.database +
                                        "', owner '" + v.user_name(v.owner_of(kKindProcedure, name)) + "'.");
    return false;
}

void Session::carry_security(const std::string& table, const std::string& column, const std::string& new_name) {
    if (!security_) return;
    Internal own(*this);
    const std::string kind = security_->views["main"].relation_kind(table);
    if (column.empty()) {
        execute(db_, "update or replace main.sysprotects set object = ?2 where object = ?1 and kind = ?3",
                {table, new_name, kind});
        execute(db_, "update or replace main.tw_owners set name = ?2 where name = ?1 and kind = ?3",
                {table, new_name, kind});
    } else {
        execute(db_,
                "update or replace main.sysprotects set columnname = ?3 where object = ?1 and kind = ?4 and columnname = ?2",
                {table, column, new_name, kind});
    }
    security_changed();
    refresh_security();
}

// The procedures.

bool Session::run_security_procedure(const ProcedureCall& call, ResultSink& sink, const std::atomic<bool>& cancel,
                                     DBINT& status) {
    static const std::set<std::string> names = {"sp_addlogin",   "sp_droplogin", "sp_password",   "sp_adduser",
                                                "sp_dropuser",   "sp_addgroup",  "sp_dropgroup",  "sp_changegroup",
                                                "sp_helpuser",   "sp_helpgroup", "sp_helprotect", "setuser"};
    const std::string name = lowered(call.name);
    if (!names.count(name) || !security_) return false;

    Internal own(*this);
    SecurityView& v = security_->views["main"];
    const Identity& id = v.identity();
    const std::string m = q(master_schema_);
    ResultHead done;
    done.has_status = true;
    bool changed = false;
    auto fail = [&](Message message) {
        done.messages.push_back(std::move(message));
        done.status = 1;
    };
    auto print = [&](const char* text) { done.messages.push_back(server_message(0, 0, text)); };
    auto finish = [&] {
        if (changed) {
            security_changed();
            refresh_security();
        }
        status = done.status;
        sink.begin(std::move(done));
        return true;
    };
    // The procedure ends with the message.
    auto refuse = [&](Message message) {
        fail(std::move(message));
        return finish();
    };
    // The rows of a query of the server's own, as the procedure's result.
    auto result = [&](const std::string& sql) {
        ResultHead failure;
        bool streamed = false, abort_batch = false;
        if (!run_sqlite(sql, failure, streamed, abort_batch, cancel, sink))
            done.messages.insert(done.messages.end(), failure.messages.begin(), failure.messages.end());
    };
    std::vector<std::optional<std::string>> arg;
    Message bad;
    auto take = [&](std::initializer_list<const char*> parameters) {
        if (arguments(call, parameters, arg, bad)) return true;
        fail(bad);
        return false;
    };
    auto need = [&](size_t i, const char* parameter) {
        if (given(arg[i])) return true;
        fail(error16(201, "Procedure " + call.name + " expects parameter " + parameter + ", which was not supplied."));
        return false;
    };
    auto login_suid = [&](const std::string& login, std::string* proper = nullptr) {
        int suid = 0;
        query(db_, "select suid, name from " + m + ".syslogins where name = ?1", {login}, [&](sqlite3_stmt* s) {
            suid = sqlite3_column_int(s, 0);
            if (proper) *proper = text_at(s, 1);
        });
        return suid;
    };
    auto only_dbo = [&] {
        if (id.dbo) return true;
        fail(error16(15247, kNoPermission));
        return false;
    };
    auto group_uid = [&](const std::string& group) {
        if (same_word(group, "public")) return kUidPublic;
        int uid = v.find(group);
        return uid >= kFirstGroupUid ? uid : -1;
    };

    if (name == "setuser") {
        if (!take({"@username"})) return finish();
        if (!v.real.dbo) {
            fail(error16(15247, kNoPermission));
            return finish();
        }
        if (!given(arg[0])) {
            v.acting.reset();
        } else {
            int uid = v.find(*arg[0], true);
            if (uid < 0) {
                fail(error16(15008, "User '" + *arg[0] + "' does not exist in the current database."));
                return finish();
            }
            if (uid == kUidDbo) v.acting.reset();
            else v.acting = Identity{true, false, uid, v.users[uid].gid, v.users[uid].name};
        }
        // Statements kept prepared were checked as the user before.
        cache_.clear();
        return finish();
    }

    if (name == "sp_addlogin") {
        if (!take({"@loginame", "@passwd", "@defdb", "@deflanguage"}) || !need(0, "@loginame")) return finish();
        if (!security_->sa) return refuse(error16(15247, kNoPermission));
        const std::string& login = *arg[0];
        if (!valid_account_name(login)) return refuse(error16(15006, "'" + login + "' is not a valid name."));
        if (login_suid(login) != 0) return refuse(error16(15025, "The login '" + login + "' already exists."));
        std::string database = given(arg[2]) ? *arg[2] : "master", language = given(arg[3]) ? *arg[3] : "us_english";
        std::string proper_db, proper_language;
        query(db_, "select name from " + m + ".sysdatabases where name = ?1", {database},
              [&](sqlite3_stmt* s) { proper_db = text_at(s, 0); });
        if (proper_db.empty()) return refuse(error16(15010, "The database '" + database + "' does not exist."));
        query(db_, "select name from " + m + ".syslanguages where name = ?1 or alias = ?1", {language},
              [&](sqlite3_stmt* s) { proper_language = text_at(s, 0); });
        if (proper_language.empty())
            return refuse(error16(15033, "'" + language + "' is not a valid official language name."));
        // A login made without a password has none: it cannot log in with a
        // password until one is set.
        std::string hash, error;
        if (given(arg[1]) && !hash_password(*arg[1], false, hash, error)) return refuse(error16(0, error));
        sqlite3_stmt* st = nullptr;
        bool ok = sqlite3_prepare_v2(db_, ("insert into " + m + ".syslogins (name, password, dbname, language) values (?1, ?2, ?3, ?4)").c_str(), -1, &st, nullptr) == SQLITE_OK;
        if (ok) {
            sqlite3_bind_text(st, 1, login.c_str(), -1, SQLITE_TRANSIENT);
            if (hash.empty()) sqlite3_bind_null(st, 2);
            else sqlite3_bind_text(st, 2, hash.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, proper_db.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 4, proper_language.c_str(), -1, SQLITE_TRANSIENT);
            ok = sqlite3_step(st) == SQLITE_DONE;
        }
        sqlite3_finalize(st);
        sodium_memzero(hash.data(), hash.size());
        if (!ok) return refuse(sqlite_message());
        print("New login created.");
        return finish();
    }

    if (name == "sp_droplogin") {
        if (!take({"@loginame"}) || !need(0, "@loginame")) return finish();
        if (!security_->sa) return refuse(error16(15247, kNoPermission));
        std::string login;
        int suid = login_suid(*arg[0], &login);
        if (suid == 0) return refuse(error16(15007, "The login '" + *arg[0] + "' does not exist."));
        if (same_word(login, "sa") || lowered(login) == lowered(login_))
            return refuse(error16(15190, "The login '" + login + "' is in use and cannot be dropped."));
        bool owns = false;
        std::vector<std::string> databases;
        query(db_, "select name, owner from " + m + ".sysdatabases", {}, [&](sqlite3_stmt* s) {
            databases.push_back(text_at(s, 0));
            if (lowered(text_at(s, 1)) == lowered(login)) owns = true;
        });
        if (owns)
            return refuse(error16(15174, "Login '" + login + "' owns one or more database(s). Change the owner of the "
                                       "database(s) before dropping the login."));
        // A user left without its login would pass to the next login that
        // takes its suid.
        bool user = false;
        for (const std::string& database : databases) {
            const std::string l = lowered(database);
            std::string sql = "select 1 from main.sysusers where suid = ?1";
            sqlite3* h = db_;
            sqlite3* opened = nullptr;
            if (l == "master" && master_schema_ == "master") {
                sql = "select 1 from master.sysusers where suid = ?1";
            } else if (l != lowered(this->database())) {
                if (!valid_name(l) ||
                    sqlite3_open_v2((dir_ + "/" + l + ".db").c_str(), &opened, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
                    sqlite3_close(opened);
                    continue;
                }
                h = opened;
            }
            query(h, sql, {std::to_string(suid)}, [&](sqlite3_stmt*) { user = true; });
            sqlite3_close(opened);
            if (user) break;
        }
        if (user)
            return refuse(error16(15175, "Login '" + login + "' is aliased or mapped to a user in one or more "
                                       "database(s). Drop the user or alias before dropping the login."));
        if (!execute(db_, "delete from " + m + ".syslogins where suid = ?1", {std::to_string(suid)}))
            return refuse(sqlite_message());
        print("Login dropped.");
        return finish();
    }

    if (name == "sp_password") {
        if (!take({"@old", "@new", "@loginame"})) return finish();
        std::string target = given(arg[2]) ? *arg[2] : login_;
        bool own = lowered(target) == lowered(login_);
        if (!own && !security_->sa) return refuse(error16(15247, kNoPermission));
        std::string login, hash;
        bool found = false;
        query(db_, "select name, password from " + m + ".syslogins where name = ?1", {target}, [&](sqlite3_stmt* s) {
            found = true;
            login = text_at(s, 0);
            hash = text_at(s, 1);
        });
        if (!found) return refuse(error16(15007, "The login '" + target + "' does not exist."));
        if (own) {
            // The login proves it knows its password; sa need not know
            // another's.
            const std::string old = arg[0] ? *arg[0] : "";
            bool known = hash.empty() ? old.empty()
                                      : pwhash::verify(hash.c_str(), old.data(), old.size(), login_hash_limits(),
                                                       pwhash::kLoginWait) == pwhash::Check::accepted;
            if (!known)
                return refuse(error16(15211, "Old (current) password incorrect for user. The password was not changed."));
        }
        std::string fresh, error;
        if (given(arg[1]) && !hash_password(*arg[1], false, fresh, error)) return refuse(error16(0, error));
        sqlite3_stmt* st = nullptr;
        bool ok = sqlite3_prepare_v2(db_, ("update " + m + ".syslogins set password = ?1 where name = ?2").c_str(), -1,
                                     &st, nullptr) == SQLITE_OK;
        if (ok) {
            if (fresh.empty()) sqlite3_bind_null(st, 1);
            else sqlite3_bind_text(st, 1, fresh.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, login.c_str(), -1, SQLITE_TRANSIENT);
            ok = sqlite3_step(st) == SQLITE_DONE;
        }
        sqlite3_finalize(st);
        sodium_memzero(fresh.data(), fresh.size());
        sodium_memzero(hash.data(), hash.size());
        if (!ok) return refuse(sqlite_message());
        print("Password changed.");
        return finish();
    }

    if (name == "sp_adduser") {
        if (!take({"@loginame", "@name_in_db", "@grpname"}) || !need(0, "@loginame") || !only_dbo()) return finish();
        std::string login;
        int suid = login_suid(*arg[0], &login);
        bool guest = suid == 0 && same_word(*arg[0], "guest");
        if (guest) {
            suid = kSuidGuest;
            login = "guest";
        } else if (suid == 0) {
            return refuse(error16(15007, "The login '" + *arg[0] + "' does not exist."));
        }
        bool mapped = same_word(login, "sa");
        for (const auto& [uid, u] : v.users)
            if (uid > kUidPublic && uid < kFirstGroupUid && u.suid == suid) mapped = true;
        if (mapped)
            return refuse(error16(15063, "The login already has an account under a different user name."));
        std::string user = guest ? "guest" : given(arg[1]) ? *arg[1] : login;
        if (!valid_account_name(user)) return refuse(error16(15006, "'" + user + "' is not a valid name."));
        if (v.find(user) >= 0)
            return refuse(error16(15023, "User or group '" + user + "' already exists in the current database."));
        int gid = kUidPublic;
        if (given(arg[2])) {
            gid = group_uid(*arg[2]);
            if (gid < 0) return refuse(error16(15014, "The group '" + *arg[2] + "' does not exist in this database."));
        }
        int uid = kUidGuest;
        if (!guest) {
            uid = kUidGuest + 1;
            for (const auto& [u, entry] : v.users)
                if (u >= uid && u < kFirstGroupUid) uid = u + 1;
            if (uid >= kFirstGroupUid) return refuse(error16(15065, "All user IDs have been assigned."));
        }
        if (!execute(db_, "insert into main.sysusers (suid, uid, gid, name) values (?1, ?2, ?3, ?4)",
                 {std::to_string(suid), std::to_string(uid), std::to_string(gid), user}))
            return refuse(sqlite_message());
        changed = true;
        print("New user added.");
        return finish();
    }

    if (name == "sp_dropuser") {
        if (!take({"@name_in_db"}) || !need(0, "@name_in_db") || !only_dbo()) return finish();
        int uid = v.find(*arg[0], true);
        if (uid < 0) return refuse(error16(15008, "User '" + *arg[0] + "' does not exist in the current database."));
        if (uid == kUidDbo) return refuse(error16(15150, "Cannot drop the database owner."));
        if (uid == kUidGuest && master_schema_ == "main")
            return refuse(error16(15150, "Cannot drop the guest user from master."));
        for (const auto& [object, owner] : v.owners)
            if (owner == uid)
                return refuse(error16(15183, "The user owns objects in the database and cannot be dropped."));
        execute(db_, "delete from main.sysprotects where uid = ?1", {std::to_string(uid)});
        if (!execute(db_, "delete from main.sysusers where uid = ?1", {std::to_string(uid)})) return refuse(sqlite_message());
        changed = true;
        print("User has been dropped from current database.");
        return finish();
    }

    if (name == "sp_addgroup") {
        if (!take({"@grpname"}) || !need(0, "@grpname") || !only_dbo()) return finish();
        const std::string& group = *arg[0];
        if (!valid_account_name(group)) return refuse(error16(15006, "'" + group + "' is not a valid name."));
        if (v.find(group) >= 0)
            return refuse(error16(15023, "User or group '" + group + "' already exists in the current database."));
        int uid = kFirstGroupUid;
        for (const auto& [u, entry] : v.users)
            if (u >= uid) uid = u + 1;
        if (uid > 32767) return refuse(error16(15065, "All group IDs have been assigned."));
        if (!execute(db_, "insert into main.sysusers (suid, uid, gid, name) values (?1, ?2, ?2, ?3)",
                 {std::to_string(kSuidGroup), std::to_string(uid), group}))
            return refuse(sqlite_message());
        changed = true;
        print("New group added.");
        return finish();
    }

    if (name == "sp_dropgroup") {
        if (!take({"@grpname"}) || !need(0, "@grpname") || !only_dbo()) return finish();
        if (same_word(*arg[0], "public")) return refuse(error16(15050, "Cannot drop the group 'public'."));
        int gid = group_uid(*arg[0]);
        if (gid < 0) return refuse(error16(15014, "The group '" + *arg[0] + "' does not exist in this database."));
        for (const auto& [uid, u] : v.users)
            if (uid != gid && u.gid == gid)
                return refuse(error16(15048, "Group has members. It must be empty before it can be dropped."));
        execute(db_, "delete from main.sysprotects where uid = ?1", {std::to_string(gid)});
        if (!execute(db_, "delete from main.sysusers where uid = ?1", {std::to_string(gid)})) return refuse(sqlite_message());
        changed = true;
        print("Group has been dropped.");
        return finish();
    }

    if (name == "sp_changegroup") {
        if (!take({"@grpname", "@username"}) || !need(0, "@grpname") || !need(1, "@username") || !only_dbo())
            return finish();
        int gid = group_uid(*arg[0]);
        if (gid < 0) return refuse(error16(15014, "The group '" + *arg[0] + "' does not exist in this database."));
        int uid = v.find(*arg[1], true);
        if (uid < 0) return refuse(error16(15008, "User '" + *arg[1] + "' does not exist in the current database."));
        if (!execute(db_, "update main.sysusers set gid = ?1 where uid = ?2", {std::to_string(gid), std::to_string(uid)}))
            return refuse(sqlite_message());
        changed = true;
        print("Group changed.");
        return finish();
    }

    if (name == "sp_helpuser") {
        if (!take({"@name_in_db"})) return finish();
        std::string filter;
        if (given(arg[0])) {
            if (v.find(*arg[0], true) < 0)
                return refuse(error16(15008, "User '" + *arg[0] + "' does not exist in the current database."));
            filter = " and u.name = " + literal(*arg[0]);
        }
        int major = 0, minor = 0;
        version(major, minor);
        const std::string group = "case when u.gid = 0 then 'public' else g.name end";
        const std::string login = "case when u.uid = 1 then (select owner from " + m + ".sysdatabases where name = " +
                                  literal(v.database) + ") else l.name end";
        const std::string from = " from main.sysusers u left join main.sysusers g on g.uid = u.gid and u.gid <> 0 left join " + m +
                                 ".syslogins l on l.suid = u.suid and u.suid > 0 where u.uid > 0 and u.uid < 16384" +
                                 filter + " order by u.name";
        // Servers before 6.50 give the user's id second.
        if (major > 6 || (major == 6 && minor >= 50))
            result("select u.name as UserName, " + group + " as GroupName, " + login +
                   " as LoginName, l.dbname as DefDBName, u.uid as UserID, u.suid as SUserID" + from);
        else
            result("select u.name as Users_name, u.uid as ID_in_db, " + group + " as Group_name, " + login +
                   " as Login_name, l.dbname as Default_db" + from);
        return finish();
    }

    if (name == "sp_helpgroup") {
        if (!take({"@grpname"})) return finish();
        if (!given(arg[0])) {
            result("select name as Group_name, uid as Group_id from main.sysusers where uid = 0 or uid >= 16384 order by name");
            return finish();
        }
        int gid = group_uid(*arg[0]);
        if (gid < 0) return refuse(error16(15014, "The group '" + *arg[0] + "' does not exist in this database."));
        result("select g.name as Group_name, g.uid as Group_id, u.name as Users_in_group, u.uid as Userid"
               " from main.sysusers g join main.sysusers u on u.gid = g.uid and u.uid > 0 and u.uid < 16384 where g.uid = " +
               std::to_string(gid) + " order by u.name");
        return finish();
    }

    // sp_helprotect [name [, username]]
    if (!take({"@name", "@username"})) return finish();
    std::string where = " where 1 = 1";
    if (given(arg[0])) {
        std::string written, object, type;
        if (!object_name(*arg[0], written) || !find_object(db_, written, object, type))
            return refuse(error16(15009, "The object '" + *arg[0] + "' does not exist in database '" + v.database + "'."));
        where += " and p.kind = " + literal(kind_of_type(type)) + " and p.object = " + literal(object);
    }
    if (given(arg[1])) where += " and u.name = " + literal(*arg[1]);
    std::string action = "case p.action";
    for (int a : {kActionReferences, kActionSelect, kActionInsert, kActionDelete, kActionUpdate, kActionCreateTable,
                  kActionCreateDatabase, kActionCreateView, kActionCreateProcedure, kActionExecute,
                  kActionDumpDatabase, kActionCreateDefault, kActionDumpTransaction, kActionCreateRule})
        action += " when " + std::to_string(a) + " then " + literal(action_name(a));
    action += " else '?' end";
    result("select case p.protecttype when 205 then 'Grant' else 'Revoke' end as type, " + action +
           " as action, coalesce(u.name, '?') as \"user\", case when p.columnname <> '' then p.columnname"
           " when p.action in (193, 197, 26) then 'All' else '.' end as \"column\","
           " case when p.object = '' then '.' else p.object end as object, coalesce(gr.name, 'dbo') as grantor"
           " from main.sysprotects p left join main.sysusers u on u.uid = p.uid left join main.sysusers gr on gr.uid = p.grantor" +
           where + " order by p.object, \"user\", p.action, p.columnname");
    return finish();
}

void Session::run_permission_statement(const Statement& statement, ResultHead& result) {
    auto fail = [&](Message m) {
        result.failed = true;
        result.messages.push_back(std::move(m));
    };
    PermissionStatement p;
    int number = 0;
    std::string error;
    if (!parse_permission_statement(statement.text, p, number, error)) {
        fail(server_message(number, number == 102 ? 15 : 16, error));
        return;
    }
    if (!security_) return;
    Internal own(*this);
    SecurityView& v = security_->views["main"];
    const Identity& id = v.identity();
    const char* verb = p.grant ? "GRANT" : "REVOKE";

    // What is granted or revoked: each action with its columns.
    std::vector<PermissionItem> items = p.items;
    std::string object, kind;
    if (p.on_object) {
        std::string type;
        if (!find_object(db_, p.object, object, type)) return fail(error16(208, "Invalid object name '" + p.object + "'."));
        kind = kind_of_type(type);
        if (!may_alter(v, kind, object))
            return fail(permission_error(229, std::string(verb) + " permission denied on object '" + object +
                                                  "', database '" + v.database + "', owner '" +
                                                  v.user_name(v.owner_of(kind, object)) + "'."));
        if (p.all) {
            items.clear();
            if (type == "procedure") {
                items.push_back({kActionExecute, {}});
            } else {
                for (int a : {kActionSelect, kActionInsert, kActionDelete, kActionUpdate}) items.push_back({a, {}});
                if (type == "table") items.push_back({kActionReferences, {}});
            }
        }
        // A procedure is executed, a table or view read and written.
        for (const PermissionItem& item : items)
            if ((item.action == kActionExecute) != (type == "procedure") ||
                (type == "procedure" && !p.object_columns.empty()))
                return fail(error16(4606, "Granted or revoked privilege " + action_word(item.action) +
                                              " is not compatible with object."));
        std::set<std::string> columns;
        query(db_, "select name from pragma_table_info(?1)", {object},
              [&](sqlite3_stmt* s) { columns.insert(lowered(text_at(s, 0))); });
        for (PermissionItem& item : items) {
            if (item.columns.empty() && item.action != kActionInsert && item.action != kActionDelete &&
                item.action != kActionExecute)
                item.columns = p.object_columns;
            for (std::string& c : item.columns) {
                if (!columns.count(lowered(c))) return fail(error16(207, "Invalid column name '" + c + "'."));
                // The column as the table names it.
                query(db_, "select name from pragma_table_info(?1) where name = ?2 collate nocase", {object, c},
                      [&](sqlite3_stmt* s) { c = text_at(s, 0); });
            }
        }
    } else {
        if (!id.dbo) return fail(error16(15247, kNoPermission));
        const bool master = master_schema_ == "main";
        if (p.all) {
            items.clear();
            for (int a : {kActionCreateTable, kActionCreateView, kActionCreateProcedure, kActionCreateDefault,
                          kActionCreateRule, kActionDumpDatabase, kActionDumpTransaction})
                items.push_back({a, {}});
            if (master) items.push_back({kActionCreateDatabase, {}});
        }
        for (const PermissionItem& item : items)
            if (item.action == kActionCreateDatabase && !master)
                return fail(error16(4616, "CREATE DATABASE permission can only be granted in the master database."));
    }
    std::vector<int> grantees;
    for (const std::string& g : p.grantees) {
        int uid = same_word(g, "public") ? kUidPublic : v.find(g);
        if (uid < 0) return fail(error16(4604, "There is no such user or group '" + g + "'."));
        grantees.push_back(uid);
    }

    // All or nothing, inside a transaction of the session's or not.
    if (!execute(db_, "savepoint tw_permissions")) return fail(sqlite_message());
    bool ok = true;
    const std::string grantor = std::to_string(id.uid);
    for (int uid : grantees) {
        const std::string u = std::to_string(uid);
        int gid = uid < kFirstGroupUid && v.users.count(uid) ? v.users[uid].gid : uid;
        for (const PermissionItem& item : items) {
            const std::string a = std::to_string(item.action);
            std::vector<std::string> columns = item.columns;
            if (columns.empty()) columns.push_back("");
            for (const std::string& c : columns) {
                if (c.empty())
                    ok = ok && execute(db_, "delete from main.sysprotects where kind = ?4 and object = ?1 and uid = ?2 and action = ?3",
                                       {object, u, a, kind});
                else
                    ok = ok && execute(db_,
                                       "delete from main.sysprotects where kind = ?5 and object = ?1 and uid = ?2 and"
                                       " action = ?3 and columnname = ?4",
                                       {object, u, a, c, kind});
                bool write = p.grant;
                if (!p.grant && uid != kUidPublic) {
                    // A revoke is kept only where a broader grant (the
                    // grantee's own for the whole object, its group's or
                    // public's) would still let it through.
                    std::vector<ProtectRow> rows;
                    query(db_,
                          "select uid, protecttype, columnname from main.sysprotects where kind = ?3 and object = ?1"
                          " and action = ?2",
                          {object, a, kind}, [&](sqlite3_stmt* s) {
                              rows.push_back(ProtectRow{sqlite3_column_int(s, 0), sqlite3_column_int(s, 1),
                                                        lowered(text_at(s, 2))});
                          });
                    write = allowed_by_rows(rows, uid, gid, lowered(c));
                }
                if (write)
                    ok = ok && execute(db_,
                                   "insert into main.sysprotects (kind, object, uid, action, protecttype, columnname,"
                                   " grantor) values (?7, ?1, ?2, ?3, ?4, ?5, ?6)",
                                   {object, u, a, std::to_string(p.grant ? kProtectGrant : kProtectRevoke), c, grantor,
                                    kind});
            }
        }
    }
    if (!ok) {
        Message m = sqlite_message();
        execute(db_, "rollback to tw_permissions");
        execute(db_, "release tw_permissions");
        return fail(m);
    }
    execute(db_, "release tw_permissions");
    security_changed();
    refresh_security();
}

} // namespace dblib
