// The command side of the SQLite provider: command objects of a session
// (ICommandText, ICommandPrepare, ICommandProperties,
// ICommandWithParameters, IColumnsInfo and a parameter IAccessor) whose
// Execute runs the statements of their text on the session's database and
// answers a rowset (IRowset), every result in order (IMultipleResults) or
// nothing, with the rows affected.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "oledb/api.h"
#include "oledb/table_rowset.h"

namespace oledb {

// A new command on the database of a session. The command holds a reference
// on the session (GetDBSession answers it), which keeps the database open.
__attribute__((visibility("default"))) HRESULT create_sqlite_command(IUnknown* session, sqlite3* db, IUnknown* outer,
                                                                     REFIID iid, IUnknown** command);

// The OLE DB type, size, precision, scale and flags a column of the
// declared type has (the declared text as SQLite keeps it; null or empty for
// an expression). Precision and scale are 255 where they do not apply.
struct DeclaredType {
    DBTYPE type = DBTYPE_WSTR;
    DBLENGTH size = 0;
    BYTE precision = 255;
    BYTE scale = 255;
    DBCOLUMNFLAGS flags = 0; // fixed length, long, row version
};
__attribute__((visibility("default"))) DeclaredType map_declared_type(const char* declared);

// Makes a SQLite failure the thread's error object: one record with the
// failing HRESULT, SQLite's message, a SQLSTATE and SQLite's extended result
// code as the native error. Answers hr.
HRESULT report_sqlite_error(sqlite3* db, int rc, HRESULT hr, REFIID iid);

} // namespace oledb
