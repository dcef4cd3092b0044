// The system tables and the catalog's functions on a session's connection.
#pragma once

struct sqlite3;

namespace dbserver {

class Session;

// Makes sysobjects, syscolumns, syscomments, sysindexes, sysconstraints and
// systypes and the functions object_id, object_name, col_name, index_col,
// user_name, db_name, db_id and has_dbaccess known to a connection of the
// session (before it becomes the session's); false when SQLite refused one.
bool install_catalog(sqlite3* db, const Session* session);

} // namespace dbserver
