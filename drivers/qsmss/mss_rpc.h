// Requests that run one statement of a special kind and hand back one
// value: a stored procedure called as a remote procedure call with typed
// parameters, its outputs and return status (248); the identity value of
// the last insert (276); the new timestamp of an updated row (99); the
// query plan of a statement (98). And the scan that tells whether a
// procedure's text declares a parameter OUTPUT.
#pragma once

#include <cstdint>

#include "host_request.h"

struct ProcedureParameter;

// Calls the procedure with the parameters in list order (positionally);
// writes the output values back into the parameters' buffers, each within
// its length, and the return status into the status parameter and
// requestArgs 0x4d0.
void CallProcedureRpc(HostRequest* record, const char* name, HostList* parameters, ProcedureParameter* status);

void CallProcedureRequest(HostRequest* record); // 248
void GetIdentityValue(HostRequest* record);     // 276
void GetNewTimestamp(HostRequest* record);      // 99
void ShowPlan(HostRequest* record);             // 98

// Space, tab, carriage return and line feed.
bool IsSqlBlank(char c);
// Two hexadecimal digits (either case) as one byte; false for anything else.
bool HexPairToByte(const char* pair, uint8_t* target);
// At a position in the upper-cased text of a procedure just behind a
// parameter's name: 1 when the parameter's declaration says OUT or OUTPUT,
// else 0 (the declaration ends at a comma outside parentheses or at the AS
// that opens the body; comments and quoted texts are passed over whole).
int ParamDeclaresOutput(const char* position);
