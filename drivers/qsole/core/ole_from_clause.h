// The table references of a SELECT statement's FROM clause, outer-join
// escapes ({oj ...}) included, for the host whose own parser does not read
// the escapes (request 189).
#pragma once

#include "com/base.h"
#include "host_request.h"

// Scans the record's statementText. result: a HostList of HostTableEntry
// (the host's from then on), or 0 when the clause could not be read whole;
// requestArgs word 0: 1 when it could. A statement without "{" answers 0
// and leaves requestArgs alone. Keyword lists of the host's dialect come
// through qsvm_RequestRun; the record's requestCode is 189 again after.
HRESULT ListTableReferences(HostRequest* record);
