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
#include "security_rows.h"

namespace dblib {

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

namespace {

// The version of the database's rights and objects, made when missing.
bool keep_version(sqlite3* db, const std::string& schema, std::string& error) {
    if (read_version(db, schema) >= 0) return true;
    const std::string s = q(schema);
    const std::string sql = "create table if not exists " + s + "." + kVersionTable + " (n integer not null);"
                            "insert into " + s + "." + kVersionTable + " (n) select 1 where not exists (select 1 from " +
                            s + "." + kVersionTable + ");";
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message ? message : "the version table cannot be made";
    sqlite3_free(message);
    return false;
}

} // namespace

bool create_security_tables(sqlite3* db, const std::string& schema, bool master, std::string& error) {
    if (tables_present(db, schema)) return add_kinds(db, schema, error) && keep_version(db, schema, error);
    const std::string s = q(schema);
    auto keyed = [&] { return add_kinds(db, schema, error) && keep_version(db, schema, error); };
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
    v.version = read_version(db, "main");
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
        m.version = read_version(db, "master");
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
    if (tables_present(db_, lower)) add_kinds(db_, lower, error) && keep_version(db_, lower, error);
    v.version = read_version(db_, lower);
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
    Internal own(*this);
    // The versions of every database the session knows, in one statement
    // kept prepared: the version is read before the tables, so that a
    // change made in between is read again next time.
    std::string wanted;
    for (const auto& [schema, v] : security_->views)
        wanted += std::string(wanted.empty() ? "select " : ", ") + "(select n from " + q(schema) + "." + kVersionTable + ")";
    if (wanted != versions_sql_) {
        sqlite3_finalize(versions_);
        versions_ = nullptr;
        versions_sql_ = wanted;
        sqlite3_prepare_v2(db_, wanted.c_str(), -1, &versions_, nullptr);
    }
    std::vector<int64_t> now;
    if (versions_ && sqlite3_step(versions_) == SQLITE_ROW)
        for (int c = 0; c < sqlite3_column_count(versions_); ++c)
            now.push_back(sqlite3_column_type(versions_, c) == SQLITE_NULL ? -1 : sqlite3_column_int64(versions_, c));
    if (versions_) sqlite3_reset(versions_);
    size_t at = 0;
    bool changed = now.size() != security_->views.size();
    for (auto& [schema, v] : security_->views) {
        const int64_t version = at < now.size() ? now[at] : -2;
        ++at;
        if (version == v.version && version != -2) continue;
        changed = true;
        v.version = version;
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
    if (changed) cache_.clear();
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
    bump_version(db_, "main");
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
    bump_version(db_, "main");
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
    bump_version(db_, "main");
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
    bump_version(db_, "main");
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
    bump_version(db_, "main");
    refresh_security();
}

} // namespace dblib
