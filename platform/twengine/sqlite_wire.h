// Values of the exchange to and from SQLite statements, shared by the
// engine (the consolidated database) and the client side (the remote
// database): each value goes between a statement and a frame in one step.
#pragma once

#include <string>

#include "exchange_wire.h"

struct sqlite3_stmt;

namespace twengine::wire {

// An identifier in double quotes, inner quotes doubled.
std::string quoted(const std::string& name);

// Binds the value to the parameter; a text or blob is bound in place, so
// its bytes must stay until the statement has stepped.
void bind_value(sqlite3_stmt* stmt, int index, const ValueRef& v);

// Writes the statement's column as a value of its own type.
void write_column(Writer& out, sqlite3_stmt* stmt, int index);

} // namespace twengine::wire
