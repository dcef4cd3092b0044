// The where and having clauses of a select split into their conditions,
// for the host to show and edit one by one (request 238).
#pragma once

#include "host_request.h"

// Which clause requestArgs[4] asks for.
constexpr intptr_t kWhereClause = 3;
constexpr intptr_t kHavingClause = 4;

// Request 238: the statementText's clause as a HostList of ClauseCondition
// (host heap, the host's once answered), or 0 when the statement has no
// such clause or it cannot be split. Once an outer-join comparison has
// been read, a clause that cannot be split further answers the complete
// conditions with returnCode 999.
void ScanClauseConditions(HostRequest* record);

// Frees a list of request 238 with its conditions and their texts.
void FreeClauseConditions(HostRequest* record, HostList* list);
