// The one place the catalog learns about procedures: which procedures a
// database holds, a procedure's text by its object id, and its parameters.
// sp_stored_procedures, sysobjects, syscolumns and syscomments read them
// from here. Three kinds are known:
//   - the system procedures of the catalog (sp_tables ...), held by master;
//   - the procedures tests register as C++ functions (dbserver/testhook.h), held
//     by the database their declaration names, else by master;
//   - the procedures a database stores itself (create procedure), kept in
//     its procedure store (procedures.h).
// Ids: every procedure's id is at or above kFirstProcedureId (the catalog
// gives its other objects ids below it), except the system procedures',
// which are small and fixed. Registered procedures have
// kFirstRegisteredProcedureId plus their registration number; a database's
// store numbers its own from kFirstStoredProcedureId, below those.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dbserver {

class Session;

namespace catalog {

constexpr int32_t kFirstProcedureId = int32_t(1) << 29;
// A database's store numbers its procedures from here on.
constexpr int32_t kFirstStoredProcedureId = 1000000000;
constexpr int32_t kFirstRegisteredProcedureId = int32_t(1) << 30;
static_assert(kFirstProcedureId < kFirstStoredProcedureId && kFirstStoredProcedureId < kFirstRegisteredProcedureId);

struct ProcedureEntry {
    int32_t id = 0;
    std::string name;
    std::string owner = "dbo";
    int number = 1;   // the group number (name;number)
};

struct ProcedureParameterEntry {
    std::string name;   // with its @
    std::string type;   // as declared: int, varchar(20), money ...
    bool output = false;
};

// The procedures of the session's current database.
std::vector<ProcedureEntry> list_procedures(const Session& session);
// The source text of a procedure of the current database; none for an id
// it does not hold (or a procedure without text).
std::optional<std::string> procedure_text(const Session& session, int32_t id, int number);
// Its parameters in order.
std::vector<ProcedureParameterEntry> procedure_parameters(const Session& session, int32_t id, int number);

} // namespace catalog
} // namespace dbserver
