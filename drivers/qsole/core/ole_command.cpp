// The statement object of a session, and the session's current command and
// rowset.

#include "ole_command.h"

#include <cstring>
#include <new>
#include <utility>
#include <string>

#include "com/variant.h"
#include "dbcs.h"
#include "ole_connection.h"
#include "ole_error_holder.h"
#include "ole_module.h"
#include "ole_rowset.h"
#include "ole_session.h"
#include "ole_text.h"
#include "qsvm/qsvm.h"
#include "w32/mbstring.h"

namespace {

// The DBMS name of the connection, upper-cased, in a 128-byte buffer.
void UpperDbmsName(OleConnection* connection, char* buffer) {
    buffer[0] = 0;
    if (!connection) return;
    connection->CopyDbmsName(buffer, 128);
    if (IsMultiByteCodePage()) DbcsStrUpper(buffer);
    else _strupr(buffer);
}

// Message 1234 naming the interface, through the holder when there is one.
void MissingInterface(OleErrorHolder* holder, HostRequest* r, const char* name) {
    if (holder) holder->ReportMissingInterface(name);
    else r->returnCode = 999;
}

bool MultipleResultsSupported(OleConnection* connection) {
    int32_t value = 0;
    return connection &&
           SUCCEEDED(connection->GetLongProperty(DBPROP_MULTIPLERESULTS, DBPROPSET_DATASOURCEINFO, &value)) &&
           (value & DBPROPVAL_MR_SUPPORTED);
}

} // namespace

// --- The session's current command and rowset ----------------------------------------

HRESULT OleSession::GetCommand(OleCommand** command) {
    if (command) *command = currentCommand;
    if (currentCommand) return S_OK;
    IUnknown* source = commandCreation ? static_cast<IUnknown*>(commandCreation) : openRowset;
    if (!source) {
        MissingInterface(errorHolder, record, "IDBCreateCommand");
        return E_NOINTERFACE;
    }
    HRESULT status = S_OK;
    OleCommand* made = OleCommand::Revive(record, this, &spareObject);
    if (!made) made = OleCommand::Create(record, this, session ? session : source, &status);
    if (!made) {
        if (errorHolder) errorHolder->ReportSystemError(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    currentCommand = made;
    if (command) *command = made;
    return status;
}

HRESULT OleSession::CreateCommand(OleCommand** command) {
    if (command) *command = nullptr;
    if (!commandCreation) {
        MissingInterface(errorHolder, record, "IDBCreateCommand");
        return E_NOINTERFACE;
    }
    HRESULT status = S_OK;
    OleCommand* made = OleCommand::Revive(record, this, &spareObject);
    if (!made) made = OleCommand::Create(record, this, session ? session : commandCreation, &status);
    if (command) *command = made;
    return made ? status : E_OUTOFMEMORY;
}

HRESULT OleSession::ReleaseCommand(OleCommand* command) {
    if (!command) return S_OK;
    HRESULT hr = OleCommand::Retire(command, &spareObject);
    if (hr == S_FALSE) hr = OleCommand::Free(command);
    if (FAILED(hr)) return hr;
    if (command == currentCommand) currentCommand = nullptr;
    return hr;
}

HRESULT OleSession::ReleaseCurrentCommand() { return ReleaseCommand(currentCommand); }

ICommandText* OleSession::TakeSpareCommand() {
    ICommandText* command = spareCommand;
    spareCommand = nullptr;
    return command;
}

void OleSession::KeepSpareCommand(ICommandText* command) {
    if (spareCommand) command->Release();
    else spareCommand = command;
}

HRESULT OleSession::GetRowset(OleRowset** rowset) {
    if (rowset) *rowset = currentRowset;
    return S_OK;
}

HRESULT OleSession::ReleaseRowset(OleRowset* rowset) {
    if (!rowset) return S_OK;
    HRESULT hr = OleRowset::Free(rowset);
    if (FAILED(hr)) return hr;
    if (rowset == currentRowset) currentRowset = nullptr;
    return hr;
}

HRESULT OleSession::ReleaseCurrentRowset() { return ReleaseRowset(currentRowset); }

bool OleSession::CommandOutputsPending() {
    return currentCommand && currentCommand->GetProcedureCallFlag() && !currentCommand->GetOutputsDelivered();
}

// --- The command ----------------------------------------------------------------------

OleCommand* OleCommand::Create(HostRequest* r, OleSession* owner, IUnknown* session, HRESULT* status) {
    void* memory = qsvm_New(sizeof(OleCommand));
    if (!memory) return nullptr;
    HRESULT ignored;
    return new (memory) OleCommand(r, owner, session, status ? status : &ignored);
}

HRESULT OleCommand::Free(OleCommand* command) {
    if (!command) return S_OK;
    HRESULT hr = command->ReleaseAll();
    if (FAILED(hr)) return hr;
    command->~OleCommand();
    qsvm_Delete(command);
    return hr;
}

OleCommand::OleCommand(HostRequest* r, OleSession* session, IUnknown* sessionObject, HRESULT* status)
    : owner(session), rowsAffectedTarget(&rowsAffected), heap(r->hostHeap), heapTag(r->heapTag), record(r) {
    errorHolder = OleErrorHolder::Create(r);
    sessionInterface = sessionObject;
    if (sessionInterface) sessionInterface->AddRef();
    HRESULT hr = S_OK;
    if (sessionInterface &&
        SUCCEEDED(sessionInterface->QueryInterface(IID_IDBCreateCommand, reinterpret_cast<void**>(&commandCreation)))) {
        commandText = owner ? owner->TakeSpareCommand() : nullptr;
        if (!commandText)
            hr = commandCreation->CreateCommand(nullptr, IID_ICommandText, reinterpret_cast<IUnknown**>(&commandText));
        if (FAILED(hr)) {
            commandText = nullptr;
            if (errorHolder) errorHolder->ReportOleError(commandCreation, IID_IDBCreateCommand);
        } else {
            hr = commandText->QueryInterface(IID_ICommandWithParameters, reinterpret_cast<void**>(&parameters));
            if (FAILED(hr)) {
                // Without it there is no usable command; the host is told so
                // rather than reading the failed statement as done.
                parameters = nullptr;
                ReportMissingInterface("ICommandWithParameters");
            }
        }
    } else {
        commandCreation = nullptr;
        if (sessionInterface &&
            FAILED(sessionInterface->QueryInterface(IID_IOpenRowset, reinterpret_cast<void**>(&openRowset))))
            openRowset = nullptr;
    }
    parameterBlock = DBPARAMS{};
    if (FAILED(hr)) ReleaseAll();
    *status = FAILED(hr) ? hr : S_OK;
}

OleCommand::OleCommand(HostRequest* r, OleSession* session, Spare* spare)
    : owner(session), rowsAffectedTarget(&rowsAffected), heap(r->hostHeap), heapTag(r->heapTag), record(r) {
    sessionInterface = std::exchange(spare->sessionInterface, nullptr);
    commandCreation = std::exchange(spare->commandCreation, nullptr);
    commandText = std::exchange(spare->commandText, nullptr);
    utf8Text = std::exchange(spare->utf8Text, nullptr);
    utf8Asked = std::exchange(spare->utf8Asked, false);
    parameters = std::exchange(spare->parameters, nullptr);
    cancelInterface = std::exchange(spare->cancelInterface, nullptr);
    errorHolder = std::exchange(spare->errorHolder, nullptr);
    spare->memory = nullptr;
}

HRESULT OleCommand::Retire(OleCommand* c, Spare* spare) {
    if (!c || spare->memory || !c->commandText || !c->owner || !c->plainCommand || !c->commandCreation ||
        !c->parameters || !c->errorHolder || c->parameterAccessor)
        return S_FALSE;
    // The statement's own state goes as in ReleaseAll; a rowset that cannot
    // be released takes Free's way, which reports it.
    if (c->prepare) c->prepare->Unprepare();
    HRESULT hr = c->Cancel();
    if (FAILED(hr)) return hr;
    if (FAILED(c->ReleaseRowset())) return S_FALSE;
    c->FreeBlock(c->rowBuffer);
    c->FreeBlock(c->parameterData);
    c->FreeBlock(c->freshParameterData);
    c->FreeBlock(c->bindingStatus);
    c->ReleaseCall();
    if (c->parameterInfo) CoTaskMemFree(c->parameterInfo);
    c->parameterInfo = nullptr;
    c->ReleaseParameterAccessor();
    ReleaseInterface(c->columnInfo);
    ReleaseInterface(c->properties);
    ReleaseInterface(c->multipleResults);
    ReleaseInterface(c->dataConvert);
    ReleaseInterface(c->openRowset);
    // The provider's command keeps no text: one that cannot be cleared is
    // released with the rest.
    if (FAILED(c->commandText->SetCommandText(DBGUID_DEFAULT, nullptr))) return S_FALSE;
    spare->sessionInterface = std::exchange(c->sessionInterface, nullptr);
    spare->commandCreation = std::exchange(c->commandCreation, nullptr);
    spare->commandText = std::exchange(c->commandText, nullptr);
    spare->utf8Text = std::exchange(c->utf8Text, nullptr);
    spare->utf8Asked = c->utf8Asked;
    spare->parameters = std::exchange(c->parameters, nullptr);
    ReleaseInterface(c->prepare);
    spare->cancelInterface = std::exchange(c->cancelInterface, nullptr);
    spare->errorHolder = std::exchange(c->errorHolder, nullptr);
    c->~OleCommand();
    spare->memory = c;
    return S_OK;
}

OleCommand* OleCommand::Revive(HostRequest* r, OleSession* owner, Spare* spare) {
    if (!spare->memory) return nullptr;
    return new (spare->memory) OleCommand(r, owner, spare);
}

void OleCommand::DropSpare(Spare* spare) {
    ReleaseInterface(spare->cancelInterface);
    ReleaseInterface(spare->parameters);
    ReleaseInterface(spare->utf8Text);
    ReleaseInterface(spare->commandText);
    ReleaseInterface(spare->commandCreation);
    ReleaseInterface(spare->sessionInterface);
    if (spare->errorHolder) spare->errorHolder->Release();
    spare->errorHolder = nullptr;
    spare->utf8Asked = false;
    if (spare->memory) qsvm_Delete(spare->memory);
    spare->memory = nullptr;
}

OleCommand::~OleCommand() { ReleaseAll(); }

void OleCommand::FreeBlock(void*& block) {
    if (block) qsvm_HeapFree(heap, block);
    block = nullptr;
}

void OleCommand::ReportMissingInterface(const char* name) { MissingInterface(errorHolder, record, name); }

HRESULT OleCommand::ReleaseAll() {
    if (prepare) prepare->Unprepare();
    // A command without a command text object has nothing to cancel; its
    // release goes on, or it could never be freed.
    HRESULT hr = commandText ? Cancel() : S_OK;
    if (FAILED(hr)) return hr;
    hr = ReleaseRowset();
    FreeBlock(rowBuffer);
    FreeBlock(parameterData);
    FreeBlock(freshParameterData);
    FreeBlock(bindingStatus);
    ReleaseCall();
    if (parameterInfo) CoTaskMemFree(parameterInfo);
    parameterInfo = nullptr;
    ReleaseParameterAccessor();
    ReleaseInterface(columnInfo);
    ReleaseInterface(properties);
    // A provider command that was only given texts and run goes back to the
    // session, its text cleared, for the next statement: every statement
    // would otherwise make and destroy one. One whose properties were set
    // or that had a parameter accessor is released.
    ReleaseInterface(utf8Text);
    utf8Asked = false;
    asciiSet = false;
    if (commandText && owner && plainCommand && !parameterAccessor &&
        SUCCEEDED(commandText->SetCommandText(DBGUID_DEFAULT, nullptr))) {
        owner->KeepSpareCommand(commandText);
        commandText = nullptr;
    }
    ReleaseInterface(commandText);
    ReleaseInterface(cancelInterface);
    ReleaseInterface(parameters);
    ReleaseInterface(prepare);
    ReleaseInterface(commandCreation);
    ReleaseInterface(dataConvert);
    ReleaseInterface(openRowset);
    ReleaseInterface(sessionInterface);
    ReleaseInterface(multipleResults);
    if (errorHolder) errorHolder->Release();
    errorHolder = nullptr;
    return hr;
}

HRESULT OleCommand::Cancel() {
    if (!commandText) return E_FAIL;
    if (!cancelInterface &&
        FAILED(commandText->QueryInterface(IID_ICommand, reinterpret_cast<void**>(&cancelInterface)))) {
        cancelInterface = nullptr;
        return E_FAIL;
    }
    HRESULT hr = cancelInterface->Cancel();
    if (SUCCEEDED(hr) || hr == DB_E_CANTCANCEL) return S_OK;
    if (errorHolder) errorHolder->ReportOleError(cancelInterface, IID_ICommand);
    return hr;
}

HRESULT OleCommand::SetRowsetWanted() {
    wantedInterface = IID_IRowset;
    parameterBlock = DBPARAMS{};
    return S_OK;
}

HRESULT OleCommand::SetMultipleResultsWanted() {
    OleConnection* connection = nullptr;
    GetConnection(&connection);
    wantedInterface = MultipleResultsSupported(connection) ? IID_IMultipleResults : IID_IRowset;
    parameterBlock = DBPARAMS{};
    return S_OK;
}

HRESULT OleCommand::SetOpened(int32_t flag) {
    opened = flag;
    return S_OK;
}

HRESULT OleCommand::GetRowset(OleRowset** rowset) {
    if (!rowset || !currentRowset) return E_FAIL;
    *rowset = currentRowset;
    return S_OK;
}

HRESULT OleCommand::ReleaseRowset() {
    if (!currentRowset) return S_OK;
    HRESULT hr = OleRowset::Free(currentRowset);
    if (SUCCEEDED(hr)) currentRowset = nullptr;
    return hr;
}

HRESULT OleCommand::ReplaceRowset(IRowset* rowset) {
    HRESULT hr = ReleaseRowset();
    if (FAILED(hr)) return hr;
    if (rowset) currentRowset = OleRowset::Create(record, this, rowset);
    return S_OK;
}

HRESULT OleCommand::GetConnection(OleConnection** connection) {
    if (connection) *connection = owner ? owner->GetConnection() : nullptr;
    return S_OK;
}

HRESULT OleCommand::GetRowsAffected(int32_t* count) {
    if (count) *count = rowsAffected == -1 ? 1 : int32_t(rowsAffected);
    return S_OK;
}

HRESULT OleCommand::GetParameterCount(uint32_t* count) {
    if (count) *count = parameterCount;
    return S_OK;
}

HRESULT OleCommand::HasParameterInterface(int32_t* flag) {
    if (flag) *flag = parameters ? 1 : 0;
    return S_OK;
}

HRESULT OleCommand::SetText(const OLECHAR* text) {
    // A new text: the statement is no longer the exec statement last run.
    execStatement.clear();
    asciiSet = false;
    HRESULT hr = commandText->SetCommandText(DBGUID_DEFAULT, text);
    if (FAILED(hr) && errorHolder) errorHolder->ReportOleError(commandText, IID_ICommandText);
    return hr;
}

HRESULT OleCommand::SetAnsiText(const char* text) {
    bool ascii = true;
    for (const char* p = text; *p && ascii; ++p) ascii = static_cast<unsigned char>(*p) < 0x80;
    if (ascii && !utf8Asked) {
        utf8Asked = true;
        if (FAILED(commandText->QueryInterface(IID_ICommandTextUtf8, reinterpret_cast<void**>(&utf8Text))))
            utf8Text = nullptr;
    }
    if (ascii && utf8Text) {
        execStatement.clear();
        HRESULT hr = utf8Text->SetCommandTextUtf8(DBGUID_DEFAULT, text);
        asciiSet = SUCCEEDED(hr);
        if (asciiSet) asciiText.assign(text);
        else if (errorHolder) errorHolder->ReportOleError(commandText, IID_ICommandText);
        return hr;
    }
    char16_t* wide = qsvm_AnsiToWide(heap, text, heapTag);
    HRESULT hr = SetText(wide);
    qsvm_HeapFree(heap, wide);
    return hr;
}

HRESULT OleCommand::Prepare(const char* text, int32_t describe) {
    if (opened) return S_OK;
    if (!commandText) {
        if (openRowset) {
            HRESULT hr = TableFallback(text);
            if (SUCCEEDED(hr)) opened = 1;
            return hr;
        }
        return S_OK;
    }
    HRESULT hr = SetAnsiText(text);
    if (FAILED(hr)) return hr;
    // Procedure calls are not prepared.
    if (_strnicmp(text, "exec", 4) == 0) return S_OK;
    if (!prepare) {
        hr = commandText->QueryInterface(IID_ICommandPrepare, reinterpret_cast<void**>(&prepare));
        if (FAILED(hr)) {
            prepare = nullptr;
            if (hr == E_NOINTERFACE) ReportMissingInterface("ICommandPrepare");
            else if (errorHolder) errorHolder->ReportOleError(commandText, IID_ICommandText);
            return hr;
        }
    }
    hr = prepare->Prepare(0);
    if (FAILED(hr)) {
        if (errorHolder) errorHolder->ReportOleError(prepare, IID_ICommandPrepare);
        return hr;
    }
    if (!describe) return hr;
    hr = ReleaseRowset();
    if (FAILED(hr)) return hr;
    void* memory = qsvm_New(sizeof(OleRowset));
    currentRowset = memory ? new (memory) OleRowset(record, this) : nullptr;
    // SQL Server after version 7 describes a prepared query only once its
    // columns have been asked for.
    auto* environment = static_cast<const uint8_t*>(record->hostEnvironment);
    int32_t suppressed = 0;
    if (environment) memcpy(&suppressed, environment + 0xee, sizeof suppressed);
    OleConnection* connection = nullptr;
    GetConnection(&connection);
    if (!suppressed && connection) {
        int32_t select = 0;
        connection->IsSelectStatement(text, &select);
        record->returnCode = 0;
        char dbms[128];
        UpperDbmsName(connection, dbms);
        char version[128] = {};
        connection->CopyDbmsVersion(version, sizeof version);
        if (select && OleContains(dbms, "SQL SERVER") && version[0] && strncmp(version, "07.", 3) != 0) {
            DBORDINAL count = 0;
            DBCOLUMNINFO* info = nullptr;
            OLECHAR* strings = nullptr;
            GetColumnInfo(&count, &info, &strings);
            CoTaskMemFree(info);
            CoTaskMemFree(strings);
        }
    }
    return S_OK;
}

HRESULT OleCommand::TableFallback(const char* text) {
    HRESULT hr = ReleaseRowset();
    if (FAILED(hr)) return hr;
    PrepareParameterData();
    char16_t* wide = qsvm_AnsiToWide(heap, text, heapTag);
    DBID table{};
    table.eKind = DBKIND_NAME;
    table.uName.pwszName = reinterpret_cast<LPOLESTR>(wide);
    IRowset* rowset = nullptr;
    hr = openRowset->OpenRowset(nullptr, &table, nullptr, IID_IRowset, 0, nullptr, reinterpret_cast<IUnknown**>(&rowset));
    qsvm_HeapFree(heap, wide);
    if (FAILED(hr)) {
        if (errorHolder) errorHolder->ReportOleError(openRowset, IID_IOpenRowset);
        return hr;
    }
    opened = 1;
    rowsAffected = -1;
    if (rowset) {
        currentRowset = OleRowset::Create(record, this, rowset);
        rowset->Release();
    }
    return hr;
}

HRESULT OleCommand::PrepareParameterData() {
    OleConnection* connection = nullptr;
    GetConnection(&connection);
    if (!connection || !connection->GetParametersBound()) return S_OK;
    if (parameterData) {
        parameterBlock.pData = parameterData;
    } else {
        FreeBlock(freshParameterData);
        freshParameterData = qsvm_HeapAlloc(heap, parameterRowSize ? parameterRowSize : 8, 0);
        parameterBlock.pData = freshParameterData;
    }
    parameterBlock.cParamSets = 1;
    parameterBlock.hAccessor = parameterAccessorHandle;
    return S_OK;
}

HRESULT OleCommand::ExecuteWanted() {
    HRESULT hr;
    if (wantedInterface == IID_IRowset) {
        hr = ReleaseRowset();
        if (FAILED(hr)) return hr;
        IRowset* rowset = nullptr;
        hr = commandText->Execute(outerObject, IID_IRowset, &parameterBlock, rowsAffectedTarget,
                                  reinterpret_cast<IUnknown**>(&rowset));
        if (SUCCEEDED(hr) && rowset) {
            currentRowset = OleRowset::Create(record, this, rowset);
            rowset->Release();
        }
    } else if (wantedInterface == IID_IMultipleResults) {
        ReleaseInterface(multipleResults);
        hr = commandText->Execute(outerObject, IID_IMultipleResults, &parameterBlock, rowsAffectedTarget,
                                  reinterpret_cast<IUnknown**>(&multipleResults));
        if (SUCCEEDED(hr)) return NextResult();
        multipleResults = nullptr;
    } else {
        hr = commandText->Execute(outerObject, IID_NULL, &parameterBlock, rowsAffectedTarget, nullptr);
    }
    if (FAILED(hr) && errorHolder) errorHolder->ReportOleError(commandText, IID_ICommandText);
    return hr;
}

HRESULT OleCommand::Execute() {
    if (opened) return S_OK;
    if (!commandText) {
        ReportMissingInterface("ICommandText");
        return E_NOINTERFACE;
    }
    OleConnection* connection = nullptr;
    GetConnection(&connection);
    char dbms[128];
    UpperDbmsName(connection, dbms);
    CoGetMalloc(1, &taskAllocator);
    GUID dialect = DBGUID_DEFAULT;
    LPOLESTR text = nullptr;
    // Only the statement's first word is looked at. Its ASCII letters are
    // the same in every ANSI code page, so the start of the text is read as
    // it is rather than the whole text converted. A text set as ASCII is
    // read from here; an exec statement is read back in UTF-16 for its call.
    char statement[8] = {};
    bool fromAscii = asciiSet && execStatement.empty() && !asciiText.empty();
    if (fromAscii) {
        const char* a = asciiText.c_str();
        while (*a == ' ' || *a == '\t' || *a == '\r' || *a == '\n') ++a;
        for (size_t k = 0; k + 1 < sizeof statement && a[k]; ++k) statement[k] = a[k];
        fromAscii = !OleStartsWith(statement, "exec");
    }
    HRESULT hr = S_OK;
    if (!fromAscii) {
        hr = commandText->GetCommandText(&dialect, &text);
        // A command that was given no text has nothing to run, and says so.
        if (FAILED(hr) && errorHolder) errorHolder->ReportOleError(commandText, IID_ICommandText);
    }
    bool recheck = false;
    if (SUCCEEDED(hr)) {
        // An exec statement that ran as a call left the call text in the
        // provider's command; the statement itself runs again, so that the
        // call is made with its arguments every time.
        const char16_t* statementText = !execStatement.empty() ? execStatement.c_str()
                                        : text                  ? reinterpret_cast<const char16_t*>(text)
                                                                : u"";
        if (!fromAscii) {
            const char16_t* w = statementText;
            while (*w == u' ' || *w == u'\t' || *w == u'\r' || *w == u'\n') ++w;
            for (size_t k = 0; k + 1 < sizeof statement && w[k] && w[k] < 0x80; ++k) statement[k] = char(w[k]);
        }
        if (connection && connection->GetRecheckRows() == 1 && OleContains(dbms, "MICROSOFT SQL SERVER") &&
            (OleStartsWith(statement, "update") || OleStartsWith(statement, "insert") ||
             OleStartsWith(statement, "delete")))
            recheck = true;
        bool called = false;
        if (OleStartsWith(statement, "exec")) {
            // A procedure call in the DBMS's words runs as a call with its
            // arguments bound; one that cannot be read runs as written.
            hr = CallExecStatement(statementText, &called);
            if (!called && !execStatement.empty()) {
                // The provider still holds the last call's text; the
                // statement itself is what runs as written.
                const std::u16string kept = execStatement;
                hr = SetText(reinterpret_cast<const OLECHAR*>(kept.c_str()));
            }
            if (!called && SUCCEEDED(hr)) {
                wantedInterface = MultipleResultsSupported(connection) ? IID_IMultipleResults : IID_IRowset;
                procedureCall = 1;
                outputsDelivered = 0;
                parameterCount = 0;
                record->requestArgs[1] = 0;
            }
        }
        if (!called && SUCCEEDED(hr)) {
            PrepareParameterData();
            rowsAffected = -1;
            hr = ExecuteWanted();
        }
        if (SUCCEEDED(hr) && connection && connection->GetResultSetNumber() && !currentRowset) {
            snprintf(record->messageText, kHostMessageSize, "Requested result set number %u not found.",
                     unsigned(connection->GetResultSetNumber()));
            record->returnCode = 999;
            hr = E_FAIL;
        }
    }
    if (text && taskAllocator) taskAllocator->Free(text);
    else CoTaskMemFree(text);
    ReleaseInterface(taskAllocator);
    if (SUCCEEDED(hr) && rowsAffected == 0 && recheck) RecheckRowCount();
    return hr;
}

HRESULT OleCommand::CallExecStatement(const char16_t* text, bool* called) {
    *called = false;
    // Kept for the next execution; the text may be the kept statement
    // itself, which setting the call text clears.
    std::u16string statement = text;
    char* ansi = qsvm_WideToAnsi(heap, text, heapTag);
    if (!ansi) return S_OK;
    // The parse lends the record's call arguments; the host's own words
    // are put back whatever it gives.
    intptr_t saved[3] = {record->requestArgs[1], record->requestArgs[2], record->requestArgs[3]};
    HostList* arguments = nullptr;
    HRESULT hr = ParseProcedureCall(OleSkipWhite(ansi), &arguments);
    qsvm_HeapFree(heap, ansi);
    char* name = reinterpret_cast<char*>(record->requestArgs[2]);
    auto* returned = reinterpret_cast<ProcedureParameter*>(record->requestArgs[3]);
    memcpy(&record->requestArgs[1], saved, sizeof saved);
    if (FAILED(hr)) return S_OK;
    *called = true;
    // The command owns the parsed records from here and frees them once
    // the outputs are delivered. The records hold this execution's values
    // (outputs overwrite the inputs), so a later execution reads the
    // statement again rather than reusing them.
    hr = CallProcedure(name, arguments, returned, true);
    qsvm_HeapFree(heap, name);
    execStatement = std::move(statement);
    return hr;
}

HRESULT OleCommand::ExecuteText(const char* text) {
    if (commandText) {
        HRESULT hr = SetAnsiText(text);
        if (FAILED(hr)) return hr;
        return Execute();
    }
    if (openRowset) return TableFallback(text);
    ReportMissingInterface("ICommandText");
    return S_OK;
}

HRESULT OleCommand::NextResult() {
    if (!multipleResults) return DB_S_NORESULT;
    for (;;) {
        IRowset* rowset = nullptr;
        HRESULT hr = multipleResults->GetResult(outerObject, 0, IID_IRowset, rowsAffectedTarget,
                                                reinterpret_cast<IUnknown**>(&rowset));
        if (hr == DB_S_NORESULT) {
            ReleaseInterface(multipleResults);
            return hr;
        }
        if (FAILED(hr)) {
            if (errorHolder) errorHolder->ReportOleError(commandText, IID_ICommandText);
            for (int k = 0; k < 20; ++k) {
                IUnknown* rest = nullptr;
                HRESULT more = multipleResults->GetResult(outerObject, 0, IID_IRowset, nullptr, &rest);
                if (rest) rest->Release();
                if (more == DB_S_NORESULT) break;
            }
            ReleaseInterface(multipleResults);
            return hr;
        }
        if (rowset) {
            HRESULT released = ReleaseRowset();
            if (SUCCEEDED(released)) currentRowset = OleRowset::Create(record, this, rowset);
            rowset->Release();
            return hr;
        }
    }
}

HRESULT OleCommand::RecheckRowCount() {
    // A command of its own, so that the host's statement stays as prepared.
    if (!commandCreation) return S_OK;
    ICommandText* count = nullptr;
    HRESULT hr = commandCreation->CreateCommand(nullptr, IID_ICommandText, reinterpret_cast<IUnknown**>(&count));
    if (FAILED(hr)) return hr;
    IRowset* rowset = nullptr;
    hr = count->SetCommandText(DBGUID_DEFAULT, u"select @@rowcount");
    if (SUCCEEDED(hr)) hr = count->Execute(nullptr, IID_IRowset, nullptr, nullptr, reinterpret_cast<IUnknown**>(&rowset));
    if (SUCCEEDED(hr) && rowset) {
        IAccessor* acc = nullptr;
        if (SUCCEEDED(rowset->QueryInterface(IID_IAccessor, reinterpret_cast<void**>(&acc)))) {
            DBBINDING b{};
            b.iOrdinal = 1;
            b.dwPart = DBPART_VALUE;
            b.dwMemOwner = DBMEMOWNER_CLIENTOWNED;
            b.cbMaxLen = 4;
            b.wType = DBTYPE_UI4;
            HACCESSOR h = 0;
            if (SUCCEEDED(acc->CreateAccessor(DBACCESSOR_ROWDATA, 1, &b, 0, &h, nullptr))) {
                DBCOUNTITEM got = 0;
                HROW* rows = nullptr;
                if (SUCCEEDED(rowset->GetNextRows(DB_NULL_HCHAPTER, 0, 1, &got, &rows)) && got) {
                    uint32_t value = 0;
                    if (SUCCEEDED(rowset->GetData(rows[0], h, &value))) rowsAffected = DBROWCOUNT(value);
                    rowset->ReleaseRows(got, rows, nullptr, nullptr, nullptr);
                }
                CoTaskMemFree(rows);
                acc->ReleaseAccessor(h, nullptr);
            }
            acc->Release();
        }
        rowset->Release();
    }
    count->Release();
    return hr;
}

HRESULT OleCommand::AllocateRowBuffer() {
    record->returnCode = 0;
    record->result = 0;
    if (!currentRowset) return E_FAIL;
    FreeBlock(rowBuffer);
    currentRowset->SetRowBuffer(nullptr);
    DBCOUNTITEM count = 0;
    DBBINDING* bindings = nullptr;
    DBLENGTH size = 0;
    HRESULT hr = currentRowset->BindResultColumns(&count, &bindings, &size);
    if (FAILED(hr)) return hr;
    rowBuffer = qsvm_HeapAlloc(heap, size ? size_t(size) : 8, 0);
    if (!rowBuffer) {
        if (errorHolder) errorHolder->ReportSystemError(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    memset(rowBuffer, 0, size ? size_t(size) : 8);
    currentRowset->SetRowBuffer(static_cast<uint8_t*>(rowBuffer));
    return hr;
}

int32_t OleCommand::IsRowsetPropertySupported(DBPROPID id) {
    OleConnection* connection = nullptr;
    GetConnection(&connection);
    uint32_t mask = 0;
    if (connection) connection->GetRowsetPropertyMask(&mask);
    uint32_t flag = 0;
    if (id == DBPROP_IRowsetUpdate) flag = kRowsetIRowsetUpdate;
    else if (id == DBPROP_ISequentialStream) flag = kRowsetISequentialStream;
    return flag && (mask & flag) ? 1 : 0;
}

// One rowset property of the command, required.
HRESULT OleCommand::SetRowsetProperty(DBPROPID id, const VARIANT& value) {
    plainCommand = false;
    IsRowsetPropertySupported(id);
    if (!properties) {
        if (!commandText ||
            FAILED(commandText->QueryInterface(IID_ICommandProperties, reinterpret_cast<void**>(&properties)))) {
            properties = nullptr;
            if (commandText && errorHolder) errorHolder->ReportOleError(commandText, IID_ICommandText);
            return S_OK;
        }
    }
    DBPROP prop{};
    prop.dwPropertyID = id;
    prop.dwOptions = DBPROPOPTIONS_REQUIRED;
    prop.colid = DB_NULLID;
    prop.vValue = value;
    DBPROPSET set{&prop, 1, DBPROPSET_ROWSET};
    HRESULT hr = properties->SetProperties(1, &set);
    if (FAILED(hr) && errorHolder) errorHolder->ReportOleError(properties, IID_ICommandProperties);
    return hr;
}

HRESULT OleCommand::SetRowsetBoolProperty(DBPROPID id, int32_t flag) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
    return SetRowsetProperty(id, v);
}

HRESULT OleCommand::SetRowsetLongProperty(DBPROPID id, int32_t value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return SetRowsetProperty(id, v);
}

HRESULT OleCommand::GetColumnInfo(DBORDINAL* count, DBCOLUMNINFO** info, OLECHAR** strings) {
    HRESULT hr = S_OK;
    if (prepare) {
        hr = prepare->QueryInterface(IID_IColumnsInfo, reinterpret_cast<void**>(&columnInfo));
        if (FAILED(hr)) {
            columnInfo = nullptr;
            if (errorHolder) errorHolder->ReportOleError(prepare, IID_ICommandPrepare);
            return hr;
        }
        if (currentRowset) {
            hr = currentRowset->TakeColumnInfo(info, count, strings, columnInfo);
        } else {
            hr = columnInfo->GetColumnInfo(count, info, strings);
            if (FAILED(hr) && errorHolder) errorHolder->ReportOleError(columnInfo, IID_IColumnsInfo);
        }
    } else if (currentRowset) {
        hr = currentRowset->GetColumnInfo(count, info, strings);
    } else {
        // A statement that gave no rowset (an insert, say) has no columns;
        // no interface is missing, so nothing is reported.
        if (count) *count = 0;
    }
    ReleaseInterface(columnInfo);
    return hr;
}

HRESULT OleCommand::GetColumnMetadata(ColumnMetadataRow* rows) {
    if (!currentRowset) return E_FAIL;
    return currentRowset->ReadColumnMetadata(rows, commandText);
}

