// The texts clients wrote for their views. SQLite keeps a view as the
// server translated it (names in double quotes, the dialect's words made
// SQLite's); syscomments shows the view as its maker wrote it. Each text is
// kept in the table dblib_view_texts of the database's SQLite file, which
// only the server writes, beside SQLite's text of the view as it was made,
// and is answered only while SQLite's text is still that one: a view SQLite
// has rewritten since (a table or column it names renamed) is shown as
// SQLite now has it.
#pragma once

#include <optional>
#include <string>

struct sqlite3;

namespace dblib {

struct Statement;

namespace view_texts {

constexpr const char kTable[] = "dblib_view_texts";

// After a CREATE VIEW ran: keeps its text as written for the view it made
// in the main database; the texts of views no longer there go. The caller
// lets its SQL past the authorizer. False when nothing was kept.
bool keep(sqlite3* db, const Statement& create_view);

// The text written for a view of the main database, while sqlite_text is
// still SQLite's text of it.
std::optional<std::string> written(sqlite3* db, const std::string& name, const std::string& sqlite_text);

} // namespace view_texts
} // namespace dblib
