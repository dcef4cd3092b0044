#include "ole_statement_query.h"

#include "ole_command.h"
#include "ole_connection.h"
#include "ole_rowset.h"
#include "ole_session.h"
#include "qsvm/qsvm.h"

StatementQuery::StatementQuery(OleConnection* c, HostRequest* r)
    : connection(c), record(r), savedDescriptors(r->resultDescriptors) {
    record->resultDescriptors = nullptr;
}

StatementQuery::~StatementQuery() {
    Close();
    record->resultDescriptors = savedDescriptors;
}

HRESULT StatementQuery::Close() {
    rowset = nullptr;
    if (!command) return S_OK;
    HRESULT hr = session->ReleaseCommand(command);
    command = nullptr;
    return hr;
}

HRESULT StatementQuery::MakeCommand() {
    if (command) return S_OK;
    connection->GetSession(&session);
    if (!session) return E_FAIL;
    HRESULT hr = session->CreateCommand(&command);
    if (FAILED(hr)) {
        // A command whose construction failed is released with its message
        // kept in the record.
        if (command) session->ReleaseCommand(command);
        command = nullptr;
    }
    return hr;
}

HRESULT StatementQuery::Open(const char* text) {
    HRESULT hr = MakeCommand();
    if (SUCCEEDED(hr)) hr = command->SetRowsetWanted();
    if (SUCCEEDED(hr)) hr = command->ExecuteText(text);
    if (SUCCEEDED(hr)) hr = command->GetRowset(&rowset);
    if (SUCCEEDED(hr)) hr = command->AllocateRowBuffer();
    return hr;
}

HRESULT StatementQuery::Execute(const char* text) {
    HRESULT hr = MakeCommand();
    return SUCCEEDED(hr) ? command->ExecuteText(text) : hr;
}

HRESULT StatementQuery::Next(bool* found) {
    *found = false;
    if (!rowset) return E_FAIL;
    HRESULT hr = rowset->FetchNext();
    if (FAILED(hr)) return hr;
    if (record->returnCode == 1) {
        record->returnCode = 0;
        record->result = 0;
        return S_OK;
    }
    *found = true;
    return S_OK;
}

DBCOUNTITEM StatementQuery::Columns() const { return rowset ? rowset->GetBoundColumnCount() : 0; }

HRESULT StatementQuery::Converted() { return record->returnCode == 999 ? E_FAIL : S_OK; }

HRESULT StatementQuery::Text(DBORDINAL k, char* buffer, size_t size) {
    if (!rowset || k >= Columns() || size < 2) return E_FAIL;
    // A buffer whose first byte is set receives a copy (the conversion's
    // rule); a null value leaves it empty.
    buffer[0] = ' ';
    buffer[1] = 0;
    HRESULT hr = rowset->ConvertToHost(buffer, DBTYPE_STR, uint32_t(size - 1), rowset->GetRowBuffer(), k,
                                       rowset->GetBindings(), 0);
    return FAILED(hr) ? hr : Converted();
}

HRESULT StatementQuery::TakeText(DBORDINAL k, char** text) {
    *text = nullptr;
    if (!rowset || k >= Columns()) return E_FAIL;
    HRESULT hr = rowset->ConvertToHost(text, DBTYPE_STR, 0, rowset->GetRowBuffer(), k, rowset->GetBindings(), 0);
    return FAILED(hr) ? hr : Converted();
}

HRESULT StatementQuery::Number(DBORDINAL k, DBTYPE type, void* value) {
    if (!rowset || k >= Columns()) return E_FAIL;
    HRESULT hr = rowset->ConvertToHost(value, type, 0, rowset->GetRowBuffer(), k, rowset->GetBindings(), 0);
    return FAILED(hr) ? hr : Converted();
}
