// The texts clients wrote for their views and triggers (view_texts.h).
#include "view_texts.h"

#include <sqlite3.h>

#include <vector>

#include "catalog_text.h"
#include "internal.h"

namespace dbserver {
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

} // namespace

bool tidy(sqlite3* db) {
    const std::string table = std::string("main.") + kTable;
    return run(db,
               "create table if not exists " + table +
                   " (name text primary key collate nocase, kept text not null, written text not null)",
               {}) &&
           run(db,
               "delete from " + table +
                   " where name not in (select name from main.sqlite_schema where type in ('view', 'trigger'))",
               {});
}

bool keep(sqlite3* db, const std::string& stored, std::string_view written) {
    // The statement as written, without trailing blanks.
    size_t start = written.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return false;
    std::string text(written.substr(start));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
        text.pop_back();
    const std::string table = std::string("main.") + kTable;
    return tidy(db) &&
           run(db,
               "insert or replace into " + table +
                   " (name, kept, written) select name, sql, ?2 from main.sqlite_schema"
                   " where type in ('view', 'trigger') and name = ?1 collate nocase",
               {stored, text});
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
} // namespace dbserver
