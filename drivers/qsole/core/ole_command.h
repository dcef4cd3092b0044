// One SQL statement on the session: the provider's command object, its
// preparation and execution, the rowset it produced, its further results
// and the rows it affected.
#pragma once

#include <string>

#include "com/base.h"
#include "host_request.h"
#include "com/variant.h"
#include "oledb/api.h"

class OleConnection;
class OleErrorHolder;
namespace exec_text {
struct ExecError;
}
class OleRowset;
class OleSession;
struct ColumnMetadataRow;

class OleCommand {
public:
    // A new command from the host's object memory, or null; the construction
    // result goes to *status.
    static OleCommand* Create(HostRequest* record, OleSession* owner, IUnknown* session, HRESULT* status);
    // ReleaseAll and, when that succeeded, destruction and the memory given
    // back; a failing release leaves the object. Answers the release.
    static HRESULT Free(OleCommand* command);

    // What a finished command hands on to the session's next statement: its
    // memory and the provider's command with the interfaces asked of it, so
    // that a statement does not make and destroy them all again. The prepare
    // interface is not among them: holding it says the statement was
    // prepared.
    struct Spare {
        void* memory = nullptr;
        IUnknown* sessionInterface = nullptr;
        IDBCreateCommand* commandCreation = nullptr;
        ICommandText* commandText = nullptr;
        ICommandTextUtf8* utf8Text = nullptr;
        bool utf8Asked = false;
        ICommandWithParameters* parameters = nullptr;
        ICommand* cancelInterface = nullptr;
        OleErrorHolder* errorHolder = nullptr;
    };
    // Ends the command as Free does, but into *spare (which must be empty):
    // S_OK when it was kept there, S_FALSE when it cannot be reused (its
    // properties were set, it had a parameter accessor, ...), when Free is
    // the way; a failure leaves the object, as Free's does.
    static HRESULT Retire(OleCommand* command, Spare* spare);
    // A new command in the memory of *spare, with its provider objects; the
    // spare is left empty. Every other field is as a new command's.
    static OleCommand* Revive(HostRequest* record, OleSession* owner, Spare* spare);
    // Gives back what *spare holds and leaves it empty.
    static void DropSpare(Spare* spare);

    OleCommand(HostRequest* record, OleSession* owner, IUnknown* session, HRESULT* status);
    ~OleCommand();
    OleCommand(const OleCommand&) = delete;
    OleCommand& operator=(const OleCommand&) = delete;

    HRESULT ReleaseAll();
    HRESULT Cancel();
    HRESULT SetRowsetWanted();
    HRESULT SetMultipleResultsWanted();
    HRESULT Prepare(const char* text, int32_t describe);
    HRESULT Execute();
    HRESULT ExecuteText(const char* text);
    // Runs the text for a rowset that can change its rows; it becomes the
    // current rowset, keeping the change interface.
    HRESULT ExecuteForChange(const char* text);
    HRESULT NextResult();
    HRESULT SetOpened(int32_t flag);
    HRESULT GetRowset(OleRowset** rowset);
    HRESULT ReleaseRowset();
    HRESULT AllocateRowBuffer();
    HRESULT GetConnection(OleConnection** connection);
    HRESULT GetRowsAffected(int32_t* count);
    HRESULT GetParameterCount(uint32_t* count);
    HRESULT HasParameterInterface(int32_t* flag);
    HRESULT SetRowsetBoolProperty(DBPROPID id, int32_t flag);
    HRESULT SetRowsetLongProperty(DBPROPID id, int32_t value);
    int32_t IsRowsetPropertySupported(DBPROPID id);
    HRESULT GetColumnInfo(DBORDINAL* count, DBCOLUMNINFO** info, OLECHAR** strings);
    HRESULT GetColumnMetadata(ColumnMetadataRow* rows);
    HRESULT RecheckRowCount();
    HRESULT PrepareParameterData();

    // --- Host parameters (requests 224 and 244) ------------------------------
    // Binds the host's parameter list of requestArgs word 1 for the next
    // execution: 1 on the first call after a preparation (request 224), 0
    // for new values of the same statement (request 244).
    HRESULT BindHostParameters(int32_t firstCall);
    // Releases the parameter accessor and the bindings.
    HRESULT ReleaseParameterAccessor();

    // --- Procedure calls (request 248 and exec statements) ---------------------
    // Calls the procedure with the host's arguments (either list may be
    // null); the records stay the caller's unless owned is set, when the
    // command frees them after delivering the outputs.
    HRESULT CallProcedure(const char* name, HostList* arguments, ProcedureParameter* returnValue, bool owned = false);
    // The output values once the result sets are read: into the
    // descriptors (request 23) or the column buffers (request 56).
    HRESULT DeliverOutputValues();
    HRESULT DeliverOutputColumns();
    // --- Exec statements (ole_exec_parse.cpp) ---------------------------------
    // Reads an exec statement into the arguments of a call: the name at
    // requestArgs word 2, the return value at word 3 and the argument list
    // in *list (null without arguments). On failure nothing is left, the
    // reason stays in messageText and returnCode is 0, so that the text
    // runs as written.
    HRESULT ParseProcedureCall(const char* text, HostList** list);
    // The formal parameters of the procedure named by the HostProcedureItem
    // at requestArgs word 1, as descriptors; E_FAIL when it has none.
    HRESULT LookupProcedureParameters(HostList** descriptors, const char* dbms);
    HRESULT LookupInSystemDatabase(HostList** descriptors, const char* database);
    // Makes the database current through the data source's catalog property.
    HRESULT UseDatabase(const char* name);
    void ProcedureCallError(const exec_text::ExecError& error, const char* procedure);
    // Frees a parsed list and the call's name and return value (words 2, 3).
    void FreeProcedureParameters(HostList** list);

    // Request 22 and 54 when only the output values are left: "RETURN_VALUE"
    // for the return value, "PARAMETER1", ... for the outputs.
    HRESULT DescribeOutputValues();
    HRESULT DescribeOutputColumns();

    int32_t GetProcedureCallFlag() const { return procedureCall; }
    int32_t GetOutputsDelivered() const { return outputsDelivered; }
    ICommandText* GetCommandText() const { return commandText; }
    OleErrorHolder* GetErrorHolder() const { return errorHolder; }

private:
    OleCommand(HostRequest* record, OleSession* owner, Spare* spare);
    HRESULT ExecuteWanted();
    // Runs an exec statement as a procedure call; *called stays false when
    // the text cannot be read as one.
    HRESULT CallExecStatement(const char16_t* text, bool* called);
    HRESULT TableFallback(const char* text);
    HRESULT SetText(const OLECHAR* text);
    // The statement text of the host (ANSI): plain ASCII goes to a provider
    // that takes UTF-8 as it is, anything else through UTF-16.
    HRESULT SetAnsiText(const char* text);
    HRESULT SetRowsetProperty(DBPROPID id, const VARIANT& value);
    void ReportMissingInterface(const char* name);
    void FreeBlock(void*& block);
    HRESULT ReplaceRowset(IRowset* rowset);
    HRESULT CopyParameterValue(ParameterSlot* slot, const ParameterSlot* item, bool* lengthChanged);
    HRESULT BindParameterList(HostList* slots);
    HRESULT CreateParameterAccessor(DBCOUNTITEM count);
    void ParameterTooBig(const ParameterSlot* item, int32_t firstCall);
    HRESULT BindProcedureParameter(DBBINDING* bindings, uint32_t index, ProcedureParameter* parameter,
                                   DBPARAMBINDINFO* info, DB_UPARAMS* ordinals, DBBYTEOFFSET* offset,
                                   uint8_t** row);
    // A binary value lands in the record as the host holds one: its
    // 32-bit count and bytes, within the record's size.
    // A value it cannot read answers DB_E_DATAOVERFLOW when it is beyond
    // the host type, DB_E_CANTCONVERTVALUE otherwise.
    HRESULT ReadOutputParameter(uint32_t index, ProcedureParameter* parameter);
    // The message and 999 for the output (from 1, the return value first)
    // that ReadOutputParameter could not read.
    void UnreadOutputError(uint32_t output, HRESULT hr);
    // Each output value in order (the return value first) with its binding.
    template <class Visit>
    HRESULT ForEachOutput(Visit visit);
    void ReleaseCall();

    IUnknown* sessionInterface = nullptr;
    IAccessor* parameterAccessor = nullptr;
    IColumnsInfo* columnInfo = nullptr;
    ICommand* cancelInterface = nullptr;
    ICommandProperties* properties = nullptr;
    IOpenRowset* openRowset = nullptr;
    ICommandText* commandText = nullptr;
    ICommandTextUtf8* utf8Text = nullptr; // the provider's UTF-8 entry, when it has one
    bool utf8Asked = false;
    std::string asciiText;                // the text last set through utf8Text
    bool asciiSet = false;
    ICommandWithParameters* parameters = nullptr;
    ICommandPrepare* prepare = nullptr;
    IDBCreateCommand* commandCreation = nullptr;
    IDataConvert* dataConvert = nullptr;
    OleSession* owner = nullptr;
    IMultipleResults* multipleResults = nullptr;
    OleRowset* currentRowset = nullptr;
    IUnknown* outerObject = nullptr;
    IID wantedInterface = GUID_NULL;
    DBPARAMS parameterBlock{};
    DBROWCOUNT* rowsAffectedTarget = nullptr;
    DBROWCOUNT rowsAffected = -1;
    DBPARAMINFO* parameterInfo = nullptr;
    uint32_t parameterCount = 0;
    void* rowBuffer = nullptr;
    DBBINDING* parameterBindings = nullptr;
    HACCESSOR parameterAccessorHandle = DB_NULL_HACCESSOR;
    void* parameterData = nullptr;
    void* bindingStatus = nullptr;
    uint32_t parameterRowSize = 0;
    void* freshParameterData = nullptr;
    int32_t opened = 0;
    HostHeap* heap = nullptr;
    uint32_t heapTag = 0;
    HostRequest* record = nullptr;
    OleErrorHolder* errorHolder = nullptr;
    IMalloc* taskAllocator = nullptr;
    int32_t procedureCall = 0;
    int32_t outputsDelivered = 1;
    bool plainCommand = true; // no property was set on the provider's command
    // The exec statement whose call text the provider's command now holds;
    // empty once another text is set.
    std::u16string execStatement;
    // What a procedure call keeps until its outputs are delivered.
    HostList* callArguments = nullptr;
    ProcedureParameter* callReturn = nullptr;
    bool callOwned = false;
    uint8_t* callRow = nullptr;
    DBBINDING* callBindings = nullptr;
    uint32_t callBindingCount = 0;
    HACCESSOR callAccessor = DB_NULL_HACCESSOR;
    IAccessor* callAccessorInterface = nullptr;
};
