// DB-Library's own declarations shared by its client calls and its
// server cursors.
#pragma once

#include "dblib/dblib.h"
#include "dbserver/session.h"

// The server's names, which DB-Library's code uses as its own.
namespace dblib {
using namespace dbserver;
}

namespace dblib {

// The client side (client.cpp), for the server cursors.
// The connection's session when it can start a new operation; with results
// still pending the library error is raised and null answered.
Session* session_for_new_operation(DBPROCESS* dbproc);
// Hands a message or error to the installed handler.
int deliver_message(DBPROCESS* dbproc, const Message& message);
// Writes a value (its bytes in the server's format of the column) into a
// bound variable as a bind of vartype and varlen does; answers the value's
// length, 0 for null.
DBINT store_bound(DBPROCESS* dbproc, int vartype, DBINT varlen, uint8_t* address, const Column& column,
                  const char* value, size_t length, bool is_null);
// Whether a bind type and length can be bound.
bool valid_bind(int vartype, DBINT varlen);
// The server type a bind type converts to.
int bind_server_type(int vartype);
// A column's description as dbcolinfo answers it.
void fill_dbcol(const Column& column, DBCOL& info);

// The server cursors (cursor.cpp).
// dbcolinfo of a cursor's column (CI_CURSOR).
RETCODE cursor_colinfo(DBCURSOR* cursor, DBINT column, DBCOL& info);
// A connection closes or changes its database: its cursors stop working
// (their statements are finalized) and only dbcursorclose remains.
void close_cursors(DBPROCESS* dbproc);
} // namespace dblib
