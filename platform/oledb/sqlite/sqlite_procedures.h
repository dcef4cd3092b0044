// The stored procedures of a SQLite data source (see procedure_text.h for
// their texts): kept in the table tw_procedures of the database.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "procedure_text.h"
#include "provider.h"

namespace oledb {

// The procedures' own table, which the catalog rowsets leave out.
constexpr char kProcedureTable[] = "tw_procedures";

// Stores the procedure a CREATE PROCEDURE text defines; a name in use or a
// text that does not read is an error of the command (DB_E_ERRORSINCOMMAND
// with its record).
HRESULT create_procedure(sqlite3* db, const std::string& text);
HRESULT drop_procedure(sqlite3* db, const std::string& name);
// Every procedure, by name.
std::vector<ProcedureDef> list_procedures(sqlite3* db);
// The procedure of that name (case ignored); false when there is none.
bool find_procedure(sqlite3* db, const std::string& name, ProcedureDef* def);

} // namespace oledb
