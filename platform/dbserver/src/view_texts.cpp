// The texts clients wrote for their views (view_texts.h).
#include "view_texts.h"

#include <sqlite3.h>

#include <vector>

#include "catalog_text.h"
#include "internal.h"

namespace dblib {
namespace view_texts {
namespace {

bool run(sqlite3* db, const std::string& sql, const std::vector<std::string>& values) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
    for (size_t i = 0; i < values.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i + 1), values[i].data(), static_cast<int>(values[i].size()),
                          SQLITE_STATIC);
    const bool ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    return ok;
}

// The name of the view a CREATE VIEW makes, without its owner or database:
// the parts after the words CREATE VIEW, joined by periods.
std::string view_name(const Statement& s) {
    if (s.tokens.size() < 3) return {};
    size_t last = 2;
    while (last + 2 < s.tokens.size() && s.token(last + 1) == "." &&
           (s.tokens[last + 2].kind == Tok::Word || s.tokens[last + 2].kind == Tok::Quoted))
        last += 2;
    std::vector<std::string> parts;
    const std::string_view name =
        s.text.substr(s.tokens[2].begin, s.tokens[last].end - s.tokens[2].begin);
    if (!split_object_name(name, parts) || parts.empty()) return {};
    return parts.back();
}

} // namespace

bool keep(sqlite3* db, const Statement& create_view) {
    const std::string name = view_name(create_view);
    if (name.empty()) return false;
    // The statement as written, from its first word, without trailing blanks.
    std::string text(create_view.text.substr(create_view.tokens[0].begin));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
        text.pop_back();
    const std::string table = std::string("main.") + kTable;
    return run(db,
               "create table if not exists " + table +
                   " (name text primary key collate nocase, kept text not null, written text not null)",
               {}) &&
           run(db, "delete from " + table + " where name not in (select name from main.sqlite_schema where type = 'view')",
               {}) &&
           run(db,
               "insert or replace into " + table +
                   " (name, kept, written) select name, sql, ?2 from main.sqlite_schema"
                   " where type = 'view' and name = ?1 collate nocase",
               {name, text});
}

std::optional<std::string> written(sqlite3* db, const std::string& name, const std::string& sqlite_text) {
    const std::string sql = std::string("select written from main.") + kTable + " where name = ?1 and kept = ?2";
    sqlite3_stmt* st = nullptr;
    // Without the table no view has a text of its own yet.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return std::nullopt;
    sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 2, sqlite_text.data(), static_cast<int>(sqlite_text.size()), SQLITE_STATIC);
    std::optional<std::string> out;
    if (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(st, 0);
        out = std::string(t ? reinterpret_cast<const char*>(t) : "",
                          static_cast<size_t>(sqlite3_column_bytes(st, 0)));
    }
    sqlite3_finalize(st);
    return out;
}

} // namespace view_texts
} // namespace dblib
