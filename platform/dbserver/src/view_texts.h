// The texts clients wrote for their views and triggers. SQLite keeps them
// as the server translated them (names resolved to the stored names of
// their objects, the dialect's words made SQLite's); syscomments shows
// them as their makers wrote them. Each text is kept in the table
// dblib_view_texts of the database's SQLite file, which only the server
// writes, under the object's stored name beside SQLite's text of it as it
// was made, and is answered only while SQLite's text is still that one: an
// object SQLite has rewritten since (a table or column it names renamed)
// is shown as SQLite now has it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace dbserver {

namespace view_texts {

constexpr const char kTable[] = "dblib_view_texts";

// After a CREATE VIEW or CREATE TRIGGER ran: keeps its text as written
// (from its first word) for the object SQLite keeps as stored in the main
// database; the texts of objects no longer there go. The caller lets its
// SQL past the authorizer. False when nothing was kept.
bool keep(sqlite3* db, const std::string& stored, std::string_view written);
// The texts of objects no longer there go.
bool tidy(sqlite3* db);

// The text written for a view or trigger of the main database, while
// sqlite_text is still SQLite's text of it.
std::optional<std::string> written(sqlite3* db, const std::string& stored, const std::string& sqlite_text);

} // namespace view_texts
} // namespace dbserver
