// The texts of the server cursors: the words that keep a select from
// being keyed, and the statements that change the row a cursor fetched.
// Kept apart from the cursors, so that tests and the fuzz build reach
// them without a server.
#pragma once

#include <initializer_list>
#include <string>

struct sqlite3_stmt;

namespace dbserver {

// Whether a lower-cased SQLite text has one of the words outside quotes
// and comments.
bool has_word(const std::string& lower, std::initializer_list<const char*> words);

// The part of a cursor's update text that is its assignments: from "set"
// up to a where clause, or to a semicolon that only blanks and comments
// follow (the whole text, with "set" in front, when it has no "set").
std::string assignments(const std::string& values);

// The parameter that takes the row id of the row to change.
inline constexpr const char* kCursorRowParameter = ":cursor_row";

// The statement that updates the row of table (a quoted name) whose row id
// is bound to kCursorRowParameter, with assignments in SQLite's dialect;
// and the one that deletes it.
std::string row_update(const std::string& table, const std::string& assignments);
std::string row_delete(const std::string& table);

// Whether a compiled row statement, given the text SQLite left after it,
// is the whole text with the row's parameter as its only one. An update
// text that ends the where clause early (a comment, a semicolon) or brings
// parameters or statements of its own makes it false: such a statement
// could change other rows than the cursor's.
bool changes_only_its_row(sqlite3_stmt* statement, const char* tail);

} // namespace dbserver
