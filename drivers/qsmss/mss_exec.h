// The statement road: execution, transactions, the syntax check, result
// sets, rows affected, cancel and the asynchronous wait.
#pragma once

#include <cstdint>

#include "dblib/dblib.h"
#include "host_request.h"

// The record's DB-Library connection.
inline PDBPROCESS ConnectionOf(const HostRequest* r) { return static_cast<PDBPROCESS>(r->nativeHandle); }

void ExecCommandText(HostRequest* record, const char* text);
void ExecuteStatement(HostRequest* record, const char* text, intptr_t mode);
void CheckStatementSyntax(HostRequest* record, const char* text);
void ExecuteToResultSet(HostRequest* record, const char* text);
void OpenStatementCursor(HostRequest* record, const char* text);
// A DB-Library status: the server's verdict after a wait that can be
// cancelled, or FAIL.
int32_t WaitForServer(HostRequest* record);
void CancelAndFlush(HostRequest* record);
// Describe-only mode ("set FMTONLY ON" of request 21 in mode 0) lasts for
// the describe of that select only: every other statement on the
// connection first calls this, which ends the mode (CancelAndFlush) when
// it is still on, so that the statement runs rather than being described.
void EndDescribeOnly(HostRequest* record);
void GetRowsAffected(HostRequest* record);
// Reads away every row of the current result.
void ReadAllRows(PDBPROCESS dbproc);
// dbresults until the end or a failure, without reading rows; the last
// answer.
RETCODE DrainResults(PDBPROCESS dbproc);
void NextResultSet(HostRequest* record);

// The request handlers of the dispatch table.
void CommitRequest(HostRequest* record);         // 1
void RollbackRequest(HostRequest* record);       // 6
void BeginTransactionRequest(HostRequest* record); // 58
void ExecuteRequest(HostRequest* record);        // 5, 88
void ExecuteWithModeRequest(HostRequest* record); // 21
void ResultSetRequest(HostRequest* record);      // 75
void SyntaxCheckRequest(HostRequest* record);    // 76
void CancelRequest(HostRequest* record);         // 71

// The server messages a statement runs on after (3902, 3903, 4035); the
// host asks the same with request 294.
bool IsIgnorableMessage(intptr_t number);

// Statements that begin with "exec " or "execute" (blanks skipped): they
// go to the parameter rewriting first (mss_rewrite.h).
bool IsExecStatement(const char* text);
