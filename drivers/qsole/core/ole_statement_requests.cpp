// The handlers of the statement requests: prepare, execute, describe, bind,
// fetch, next result, cancel, row count, identifier check.

#include "ole_command.h"
#include "ole_connection.h"
#include "ole_handlers.h"
#include "ole_rowset.h"
#include "ole_session.h"
#include "ole_transaction.h"

namespace {

HRESULT Reach(HostRequest* r, OleTransaction* t, OleConnection** c) { return ReachConnection(r, t, c); }

HRESULT Reach(HostRequest* r, OleTransaction* t, OleConnection** c, OleSession** s) {
    HRESULT hr = Reach(r, t, c);
    if (FAILED(hr)) return hr;
    *s = nullptr;
    (*c)->GetSession(s);
    return *s ? S_OK : E_FAIL;
}

// The session's current command (made when there is none).
HRESULT Reach(HostRequest* r, OleTransaction* t, OleSession** s, OleCommand** command) {
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c, s);
    if (FAILED(hr)) return hr;
    *command = nullptr;
    hr = (*s)->GetCommand(command);
    return FAILED(hr) || !*command ? (FAILED(hr) ? hr : E_FAIL) : S_OK;
}

HRESULT Prepare(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    return FAILED(hr) ? hr : c->PrepareStatement(r->statementText, 1, 0);
}

HRESULT PrepareWithParameters(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    return FAILED(hr) ? hr : c->PrepareStatement(r->statementText, r->requestArgs[0] == 0 ? 1 : 0, 1);
}

HRESULT PrepareReleasingLists(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    if (FAILED(hr)) return hr;
    c->ReleaseSlotList();
    c->ReleaseOutputList();
    return c->PrepareStatement(r->statementText, 1, 1);
}

// Request 224: a fresh prepared statement whose host parameters (the list
// of requestArgs word 1) are bound for the execution that follows.
HRESULT PrepareForParameters(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    OleSession* s;
    HRESULT hr = Reach(r, t, &c, &s);
    if (FAILED(hr)) return hr;
    c->ReleaseSlotList();
    c->ReleaseOutputList();
    hr = s->ReleaseCurrentCommand();
    if (FAILED(hr)) return hr;
    hr = c->PrepareStatement(r->statementText, 1, 1);
    if (FAILED(hr)) return hr;
    OleCommand* command = nullptr;
    hr = s->GetCommand(&command);
    if (FAILED(hr) || !command) return FAILED(hr) ? hr : E_FAIL;
    return command->BindHostParameters(1);
}

// Request 244: new values for the parameters of the prepared statement.
HRESULT BindNewParameters(HostRequest* r, OleTransaction* t) {
    OleSession* s;
    OleCommand* command;
    HRESULT hr = Reach(r, t, &s, &command);
    return FAILED(hr) ? hr : command->BindHostParameters(0);
}

HRESULT ExecutePrepared(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    return FAILED(hr) ? hr : c->ExecutePrepared(r->statementText);
}

HRESULT ExecuteStatement(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    return FAILED(hr) ? hr : c->ExecuteStatement(r->statementText);
}

HRESULT ParseStatement(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    return FAILED(hr) ? hr : c->ParseStatement(r->statementText);
}

HRESULT Describe(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    return FAILED(hr) ? hr : c->DescribeResult();
}

HRESULT CheckIdentifier(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    return FAILED(hr) ? hr : c->CheckIdentifier(0);
}

HRESULT RowCount(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    if (FAILED(hr)) return hr;
    if (t->GetPrevious()) {
        r->result = 1;
        return S_OK;
    }
    int32_t count = 0;
    hr = c->GetRowCount(&count);
    r->result = count;
    return hr;
}

// Without a connection there is no statement to cancel, and the cancel is
// accepted.
HRESULT Cancel(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    return FAILED(hr) ? S_OK : c->CancelStatement();
}

HRESULT ReleaseSlots(HostRequest*, OleTransaction* t) {
    OleConnection* c = nullptr;
    if (t) t->GetConnection(&c);
    return c ? c->ReleaseSlotList() : S_OK;
}

HRESULT Bind(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    OleSession* s;
    HRESULT hr = Reach(r, t, &c, &s);
    if (FAILED(hr)) return hr;
    OleCommand* command = s->CurrentCommand();
    OleRowset* rowset = nullptr;
    if (!command || FAILED(command->GetRowset(&rowset))) return S_OK;
    return command->AllocateRowBuffer();
}

HRESULT FetchIntoBuffers(HostRequest* r, OleTransaction* t) {
    OleSession* s;
    OleCommand* command;
    HRESULT hr = Reach(r, t, &s, &command);
    if (FAILED(hr)) return hr;
    OleRowset* rowset = nullptr;
    if (SUCCEEDED(command->GetRowset(&rowset))) hr = rowset->FetchNextIntoColumnBuffers();
    else if (command->GetProcedureCallFlag()) hr = command->DeliverOutputColumns();
    else r->returnCode = 1;
    if (r->returnCode == 1) {
        // The host's next fetch goes on with the next result; a result that
        // fails to come is the fetch's answer, never a quiet end.
        command->ReleaseRowset();
        HRESULT next = command->NextResult();
        if (FAILED(next)) return next;
        r->returnCode = 1;
    }
    return hr;
}

HRESULT NextResult(HostRequest* r, OleTransaction* t) {
    OleSession* s;
    OleCommand* command;
    HRESULT hr = Reach(r, t, &s, &command);
    if (FAILED(hr)) return hr;
    if (command->GetOutputsDelivered()) {
        r->returnCode = 3;
        return S_OK;
    }
    hr = command->ReleaseRowset();
    if (SUCCEEDED(hr)) hr = command->NextResult();
    if (hr == DB_S_NORESULT) {
        // No further rowset: the end of the results, unless a procedure's
        // output values are still to come.
        r->returnCode = command->GetProcedureCallFlag() ? 0 : 3;
        return S_OK;
    }
    // A statement of the batch that failed is reported with its message
    // (the error holder wrote it), never passed off as the end of the
    // results.
    if (SUCCEEDED(hr)) r->returnCode = 0;
    return hr;
}

HRESULT ColumnCount(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    if (FAILED(hr)) return hr;
    int32_t count = 0;
    hr = c->GetColumnCount(&count);
    if (SUCCEEDED(hr)) r->result = count;
    return hr;
}

HRESULT DescribeColumnBuffers(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    return FAILED(hr) ? hr : c->DescribeColumnBuffers();
}

HRESULT BindColumnBuffers(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    return FAILED(hr) ? hr : c->BindColumnBuffers();
}

// Request 248: the procedure of word 2 with the argument list of word 1 and
// the return value of word 3; the records stay the host's.
HRESULT CallProcedure(HostRequest* r, OleTransaction* t) {
    OleSession* s;
    OleCommand* command;
    HRESULT hr = Reach(r, t, &s, &command);
    if (FAILED(hr)) return hr;
    return command->CallProcedure(reinterpret_cast<const char*>(r->requestArgs[2]),
                                  reinterpret_cast<HostList*>(r->requestArgs[1]),
                                  reinterpret_cast<ProcedureParameter*>(r->requestArgs[3]));
}

// Requests 120 and 121: a long value of the row the statement tail selects
// read into a block, or a block written into the rows it selects.
HRESULT ReadLongValue(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    return FAILED(hr) ? hr : c->ReadLongValue();
}

HRESULT WriteLongValue(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    return FAILED(hr) ? hr : c->WriteLongValue();
}

} // namespace

HRESULT HandleFetch(HostRequest* r, OleTransaction* t) {
    OleSession* s;
    OleCommand* command;
    HRESULT hr = Reach(r, t, &s, &command);
    if (FAILED(hr)) return hr;
    OleRowset* rowset = nullptr;
    if (SUCCEEDED(command->GetRowset(&rowset))) hr = rowset->FetchNext();
    else if (command->GetProcedureCallFlag() && !command->GetOutputsDelivered()) hr = command->DeliverOutputValues();
    else r->returnCode = 1;
    if (r->returnCode == 1 && !command->GetProcedureCallFlag()) s->ReleaseCommand(command);
    return hr;
}

void RegisterStatementHandlers(RequestHandler* table) {
    table[kRequestReadLongValue] = ReadLongValue;
    table[kRequestWriteLongValue] = WriteLongValue;
    table[kRequestPrepare] = Prepare;
    table[kRequestPrepareWithMode] = PrepareWithParameters;
    table[kRequestPrepareReleasingLists] = PrepareReleasingLists;
    table[kRequestPrepareForParameters] = PrepareForParameters;
    table[kRequestBindParameters] = BindNewParameters;
    table[kRequestExecutePrepared] = ExecutePrepared;
    table[kRequestExecuteAgain] = ExecutePrepared;
    table[kRequestExecuteBound] = ExecutePrepared;
    table[kRequestExecute] = ExecuteStatement;
    table[kRequestExecuteStatement] = ExecuteStatement;
    table[kRequestSyntaxCheck] = ParseStatement;
    table[kRequestDescribe] = Describe;
    table[kRequestCheckIdentifier] = CheckIdentifier;
    table[kRequestRowCount] = RowCount;
    table[kRequestCancel] = Cancel;
    table[kRequestReleaseSlotList] = ReleaseSlots;
    table[kRequestBind] = Bind;
    table[kRequestFetch] = HandleFetch;
    table[kRequestFetchIntoBuffers] = FetchIntoBuffers;
    table[kRequestNextResult] = NextResult;
    table[kRequestColumnCount] = ColumnCount;
    table[kRequestDescribeBuffers] = DescribeColumnBuffers;
    table[kRequestBindBuffers] = BindColumnBuffers;
    table[kRequestCallProcedure] = CallProcedure;
}
