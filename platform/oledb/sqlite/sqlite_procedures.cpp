// The provider's stored procedures are kept in the database itself, in the
// table tw_procedures (name, definition), which the TABLES rowset leaves
// out. A definition is the text that created it (procedure_text.h).

#include "sqlite_procedures.h"

#include "com/errors.h"

namespace oledb {

namespace {

constexpr char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS tw_procedures(name TEXT PRIMARY KEY COLLATE NOCASE, definition TEXT NOT NULL)";

bool table_exists(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'tw_procedures'", -1, &st,
                           nullptr) == SQLITE_OK)
        found = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    return found;
}

} // namespace

HRESULT create_procedure(sqlite3* db, const std::string& text) {
    ProcedureDef def;
    std::string error;
    if (!parse_procedure_definition(text, &def, &error))
        return report_error(DB_E_ERRORSINCOMMAND, IID_ICommandText, widen(error), "42000");
    int rc = sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return report_sqlite(db, rc, IID_ICommandText);
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v2(db, "INSERT INTO tw_procedures(name, definition) VALUES (?, ?)", -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(st, 1, def.name.c_str(), int(def.name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
        rc = sqlite3_step(st);
    }
    sqlite3_finalize(st);
    if (rc == SQLITE_CONSTRAINT)
        return report_error(DB_E_ERRORSINCOMMAND, IID_ICommandText,
                            widen("There is already a procedure named " + def.name + "."), "42S01");
    if (rc != SQLITE_DONE) return report_sqlite(db, rc, IID_ICommandText);
    return S_OK;
}

HRESULT drop_procedure(sqlite3* db, const std::string& name) {
    int changes = 0;
    if (table_exists(db)) {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db, "DELETE FROM tw_procedures WHERE name = ?", -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(st, 1, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
            rc = sqlite3_step(st);
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) return report_sqlite(db, rc, IID_ICommandText);
        changes = sqlite3_changes(db);
    }
    if (!changes)
        return report_error(DB_E_ERRORSINCOMMAND, IID_ICommandText, widen("There is no procedure named " + name + "."),
                            "42000");
    return S_OK;
}

std::vector<ProcedureDef> list_procedures(sqlite3* db) {
    std::vector<ProcedureDef> out;
    if (!table_exists(db)) return out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT definition FROM tw_procedures ORDER BY name", -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            ProcedureDef def;
            std::string error;
            if (text && parse_procedure_definition(text, &def, &error)) out.push_back(std::move(def));
        }
    }
    sqlite3_finalize(st);
    return out;
}

bool find_procedure(sqlite3* db, const std::string& name, ProcedureDef* def) {
    if (!table_exists(db)) return false;
    sqlite3_stmt* st = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "SELECT definition FROM tw_procedures WHERE name = ?", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            std::string error;
            found = text && parse_procedure_definition(text, def, &error);
        }
    }
    sqlite3_finalize(st);
    return found;
}

} // namespace oledb
