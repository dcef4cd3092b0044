// What a statement may reach (reach.h): the objects the resolver found,
// and those the stored definitions of its views and of its tables'
// triggers name, as SQLite keeps them.
#include <sqlite3.h>

#include "catalog.h"
#include "ddl_text.h"
#include "internal.h"
#include "reach.h"
#include "resolve.h"
#include "security_rows.h"

namespace dbserver {

namespace {

using Names = std::vector<std::pair<std::string, std::string>>;

// The names of objects users made that a definition the server wrote
// holds, each with its schema: the one written before it (a temporary
// view's or trigger's), else the definition's own. And the names it gives
// queries of its own (a name before AS ( or before its columns and AS (),
// lower-cased, each with an empty schema.
Names names_in(std::string_view sql, const std::string& schema) {
    Names out;
    const std::vector<Lexeme> t = solid_lexemes(sql);
    auto text = [&](size_t k) { return sql.substr(t[k].begin, t[k].end - t[k].begin); };
    auto op = [&](size_t k, std::string_view o) { return k < t.size() && t[k].kind == Tok::Op && text(k) == o; };
    auto word = [&](size_t k, std::string_view w) { return k < t.size() && t[k].kind == Tok::Word && same_word(text(k), w); };
    std::vector<size_t> close(t.size(), t.size()), open;
    for (size_t k = 0; k < t.size(); ++k) {
        if (op(k, "(")) open.push_back(k);
        else if (op(k, ")") && !open.empty()) {
            close[open.back()] = k;
            open.pop_back();
        }
    }
    for (size_t k = 0; k < t.size(); ++k) {
        if (t[k].kind == Tok::Word || t[k].kind == Tok::Quoted) {
            size_t j = k + 1;
            if (op(j, "(")) j = close[j] + 1;
            if (word(j, "as")) {
                ++j;
                if (word(j, "not")) ++j;
                if (word(j, "materialized")) ++j;
                if (op(j, "(")) out.emplace_back("", lowered(unquoted_name(text(k))));
            }
        }
        if (t[k].kind != Tok::Quoted || sql[t[k].begin] != '"') continue;
        std::string name = unquoted_name(text(k));
        if (catalog::is_system_table(name, true)) name = lowered(name);
        else if (!users_object(name)) continue;
        std::string in = schema;
        if (k >= 2 && t[k - 1].kind == Tok::Op && sql.substr(t[k - 1].begin, 1) == "." && t[k - 2].kind == Tok::Word)
            in = lowered(std::string(sql.substr(t[k - 2].begin, t[k - 2].end - t[k - 2].begin)));
        out.emplace_back(std::move(in), std::move(name));
    }
    return out;
}

// The column the server's timestamp trigger sets: the name after SET.
std::string stamped_column(std::string_view sql) {
    const std::vector<Lexeme> t = solid_lexemes(sql);
    for (size_t k = 0; k + 1 < t.size(); ++k)
        if (t[k].kind == Tok::Word && same_word(sql.substr(t[k].begin, t[k].end - t[k].begin), "set"))
            return unquoted_name(sql.substr(t[k + 1].begin, t[k + 1].end - t[k + 1].begin));
    return {};
}

constexpr const char kStampPrefix[] = "dblib_ts_";
constexpr const char kIdentityPrefix[] = "dblib_id_";

} // namespace

std::shared_ptr<const StatementReach> Session::reach_of(const std::vector<FoundObject>& objects,
                                                      const std::vector<std::string>& queries) {
    auto reach = std::make_shared<StatementReach>();
    reach->queries.insert(queries.begin(), queries.end());
    if (!security_) return reach;
    Internal own(*this);
    // Read once until the schema changes: a definition's names, a table's
    // triggers, a timestamp trigger's column.
    auto remembered = [&](const std::string& schema, const std::string& key, auto read) -> const Names& {
        auto at = definitions_.find({schema, key});
        if (at == definitions_.end()) at = definitions_.emplace(std::make_pair(schema, key), read()).first;
        return at->second;
    };
    auto definition = [&](const std::string& schema, const std::string& stored) -> const Names& {
        return remembered(schema, stored, [&] {
            Names names;
            query(db_, "select sql from " + q(schema) + ".sqlite_master where name = ?1 and type in ('view', 'trigger')",
                  {stored}, [&](sqlite3_stmt* st) { names = names_in(text_at(st, 0), schema); });
            return names;
        });
    };
    auto triggers = [&](const std::string& schema, const std::string& table) -> const Names& {
        return remembered(schema, std::string(1, '\x01') + table, [&] {
            Names found;
            // A temporary trigger may fire on a table of the database.
            for (const std::string& in : schema == "temp" ? std::vector<std::string>{"temp"}
                                                           : std::vector<std::string>{schema, "temp"})
                query(db_, "select name from " + q(in) + ".sqlite_master where type = 'trigger' and tbl_name = ?1",
                      {table}, [&](sqlite3_stmt* st) { found.emplace_back(in, text_at(st, 0)); });
            return found;
        });
    };
    auto stamped = [&](const std::string& schema, const std::string& trigger) -> std::string {
        const Names& column = remembered(schema, std::string(1, '\x02') + trigger, [&] {
            Names c;
            query(db_, "select sql from " + q(schema) + ".sqlite_master where type = 'trigger' and name = ?1", {trigger},
                  [&](sqlite3_stmt* st) { c.emplace_back(stamped_column(text_at(st, 0)), ""); });
            return c;
        });
        return column.empty() ? std::string() : column[0].first;
    };

    struct Item {
        std::string schema, stored;
        bool named;
    };
    std::vector<Item> work;
    work.reserve(objects.size());
    for (const FoundObject& o : objects)
        if (o.kind != kKindIndex) work.push_back({o.schema, o.stored, true});
    while (!work.empty()) {
        Item it = std::move(work.back());
        work.pop_back();
        const bool named = it.named;
        const StatementReach::Key key{std::move(it.schema), std::move(it.stored)};
        const std::string& schema = key.first;
        const std::string& stored = key.second;
        // Each object is looked into once: the first time it is named or
        // reached through another.
        if (!(named ? reach->named : reach->through).insert(key).second ||
            (named ? reach->through : reach->named).count(key))
            continue;
        // What the object is, and whom it belongs to, as the session knows.
        std::string name;
        bool temp = false;
        int stored_owner = kUidDbo;
        if (!users_object(stored, &name, &temp, &stored_owner) || temp != (schema == "temp")) continue;
        const char* kind = nullptr;
        int owner = kUidNobody;
        if (temp) {
            for (const char* k : {kKindView, kKindTable})
                if (const TempObject* t = security_->temp_object(k, name); t && !kind) {
                    kind = k;
                    owner = t->uid;
                }
        } else if (auto v = security_->views.find(schema); v != security_->views.end()) {
            const SecurityView& view = v->second;
            kind = view.has(kKindView, stored_owner, name)    ? kKindView
                   : view.has(kKindTable, stored_owner, name) ? kKindTable
                                                              : nullptr;
            owner = stored_owner;
        }
        if (!kind) continue;
        // A view or trigger acts for its owner on what its definition names.
        auto agent = [&](const StatementReach::Key& at, int acts_for) {
            StatementReach::Agent& a = reach->agents[at];
            a.owner = acts_for;
            for (const auto& [in, object] : definition(at.first, at.second)) {
                if (in.empty()) {
                    a.queries.insert(object);
                    continue;
                }
                a.names.insert({in, object});
                work.push_back({in, object, false});
            }
        };
        if (std::string_view(kind) == kKindView) {
            agent(key, owner);
            continue;
        }
        for (const auto& [in, trigger] : triggers(schema, stored)) {
            if (trigger.rfind(kStampPrefix, 0) == 0) {
                StatementReach::Agent& stamp = reach->agents[{in, trigger}];
                stamp.owner = owner;
                stamp.stamps = stored;
                stamp.column = stamped(in, trigger);
                continue;
            }
            if (trigger == kIdentityPrefix + stored) {
                StatementReach::Agent& check = reach->agents[{in, trigger}];
                check.owner = owner;
                check.checks = stored;
                continue;
            }
            std::string trigger_name;
            bool temp_trigger = false;
            if (!users_object(trigger, &trigger_name, &temp_trigger)) continue;
            int acts_for = owner;
            if (temp_trigger) {
                const TempObject* t = security_->temp_object(kKindTrigger, trigger_name);
                if (!t) continue;
                acts_for = t->uid;
            }
            agent({in, trigger}, acts_for);
        }
    }
    return reach;
}

} // namespace dbserver
