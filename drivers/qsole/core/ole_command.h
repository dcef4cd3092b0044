// One SQL statement on the session: the provider's command object, its
// preparation and execution, the rowset it produced, its further results
// and the rows it affected.
#pragma once

#include "com/base.h"
#include "host_request.h"
#include "com/variant.h"
#include "oledb/api.h"

class OleConnection;
class OleErrorHolder;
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

    // The output values of a procedure call (the procedure-call requests
    // fill them); without any, the fetch ends at once.
    HRESULT DeliverOutputValues();
    HRESULT DeliverOutputColumns();

    int32_t GetProcedureCallFlag() const { return procedureCall; }
    int32_t GetOutputsDelivered() const { return outputsDelivered; }
    ICommandText* GetCommandText() const { return commandText; }
    OleErrorHolder* GetErrorHolder() const { return errorHolder; }

private:
    HRESULT ExecuteWanted();
    HRESULT TableFallback(const char* text);
    HRESULT SetText(const OLECHAR* text);
    HRESULT SetRowsetProperty(DBPROPID id, const VARIANT& value);
    void ReportMissingInterface(const char* name);
    void FreeBlock(void*& block);
    HRESULT ReplaceRowset(IRowset* rowset);
    HRESULT CopyParameterValue(ParameterSlot* slot, const ParameterSlot* item, bool* lengthChanged);
    HRESULT BindParameterList(HostList* slots);
    HRESULT CreateParameterAccessor(DBCOUNTITEM count);
    void ParameterTooBig(const ParameterSlot* item, int32_t firstCall);

    IUnknown* sessionInterface = nullptr;
    IAccessor* parameterAccessor = nullptr;
    IColumnsInfo* columnInfo = nullptr;
    ICommand* cancelInterface = nullptr;
    ICommandProperties* properties = nullptr;
    IOpenRowset* openRowset = nullptr;
    ICommandText* commandText = nullptr;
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
};
