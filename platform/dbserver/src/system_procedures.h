// The catalog procedures of the server (sp_tables, sp_columns,
// sp_statistics, sp_pkeys, sp_fkeys, sp_stored_procedures, sp_databases),
// run natively over the catalog with the result columns clients of the
// dialect read. They live in master, and any database may call them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "procedure_catalog.h"

namespace dbserver {

class Session;
class ResultSink;
struct ProcedureCall;

struct SystemProcedure {
    const char* name;
    int32_t id;
    std::vector<catalog::ProcedureParameterEntry> parameters;
};
const std::vector<SystemProcedure>& system_procedures();

// Runs the call when it names a system procedure; false when it does not.
bool run_system_procedure(Session& session, const ProcedureCall& call, ResultSink& sink);

} // namespace dbserver
