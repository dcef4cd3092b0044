// Exec statements whose output parameters or return status the host wants
// back: rewritten into a batch of four texts (declarations of variables,
// assignments of the input values, the exec with those variables marked
// output, and a select of every output value) whose last result is one row
// holding the outputs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host_request.h"

struct MssContext;

// One token of an exec statement at *position (blanks skipped first): its
// length, 0 at the end, -1 for a quoted token that is never closed; the
// position moves to the token. With a keyword, tokens that do not begin
// with it (without regard to case) are passed over and the first one that
// does is answered; 0 when none does.
int32_t NextExecToken(const char** position, const char* keyword);

// The four texts of a rewritten exec statement, each with its separating
// blanks.
struct ExecRewrite {
    std::string declareText; // DECLARE @P001 int, @x varchar(10)
    std::string assignText;  // SELECT @P001 = 5 (empty when no input is assigned)
    std::string execText;    // exec p @a = @P001 output, @b = @x output
    std::string resultText;  // SELECT @P001, @x
};

// The declared type of a procedure's parameter as type text
// ("varchar(20)"), empty when it cannot be found: (owner or empty,
// procedure name, parameter name).
using ParamTypeLookup = std::function<std::string(const std::string& owner, const std::string& procedure,
                                                  const std::string& parameter)>;

// Reads an exec statement (from its first non-blank character); true with
// the batch when it has output parameters or a return-status variable and
// reads cleanly, false when it is to run as it stands.
bool RewriteExecText(const char* text, const ParamTypeLookup& lookup, ExecRewrite& out);

// The record's side: RewriteExecStatement leaves the four buffers of the
// context filled and the flags directExec and procRewritten set, or
// nothing; ExecRunRewritten runs them as one batch and frees them.
void RewriteExecStatement(HostRequest* record, const char* text);
void ExecRunRewritten(HostRequest* record, const char* text);
// Mode 1 makes the four buffers (procTextSize bytes each) and answers
// procTextSize; mode 2 frees them, clears procAssigns and procRewritten
// and answers -1.
intptr_t RewriteBuffers(HostRequest* record, MssContext* context, int mode);
// The declared type of a parameter as type text in the work area, its
// address in result; 0 when the server's catalog does not know it.
void LookupParamType(HostRequest* record, const char* procedure, const char* parameter);
