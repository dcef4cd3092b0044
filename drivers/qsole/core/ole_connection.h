// The driver's connection to one OLE DB data source on behalf of one
// request record: the data source's interfaces, the settings taken from the
// connect parameters, what the provider supports and says about itself
// after connecting, the session and the syntax manager. The record's
// OleTransaction owns it; the provider entry that made it keeps a counted
// reference as well.
#pragma once

#include <string>

#include "com/base.h"
#include "host_request.h"
#include "oledb/api.h"

struct IDBInitialize;
struct IDBProperties;
struct IDBCreateSession;
struct IDBInfo;
class OleErrorHolder;
class OleSession;
class OleSyntaxManager;
class OleDataSourceInfo;
class OleCommand;
class OleRowset;
struct ProviderTypeRow;
struct ColumnRow;

// Support flags of the initialisation properties (initSupport), one per
// property in the alphabetical order of the property names.
enum InitSupport : uint32_t {
    kInitCacheAuthInfo = 0x1,
    kInitEncryptPassword = 0x2,
    kInitIntegrated = 0x4,
    kInitMaskPassword = 0x8,
    kInitPassword = 0x10,
    kInitPersistEncrypted = 0x20,
    kInitPersistSensitive = 0x40,
    kInitUserId = 0x80,
    kInitAsynch = 0x100,
    kInitCatalog = 0x200,
    kInitDataSource = 0x400,
    kInitHwnd = 0x800,
    kInitImpersonationLevel = 0x1000,
    kInitLcid = 0x2000,
    kInitLocation = 0x4000,
    kInitMode = 0x8000,
    kInitOleDbServices = 0x10000,
    kInitPrompt = 0x20000,
    kInitProtectionLevel = 0x40000,
    kInitProviderString = 0x80000,
    kInitTimeout = 0x100000,
};

// Support flags of the data-source properties (dataSourceSupport).
enum DataSourceSupport : uint32_t {
    kDsCurrentCatalog = 0x1,
    kDsMultipleConnections = 0x2,
};

// Support flags of the data-source information properties (infoSupport).
enum InfoSupport : uint32_t {
    kInfoDataSourceName = 0x1,
    kInfoDataSourceReadOnly = 0x2,
    kInfoDbmsName = 0x4,
    kInfoIdentifierCase = 0x8,
    kInfoProviderName = 0x10,
    kInfoSqlSupport = 0x20,
    kInfoStructuredStorage = 0x40,
    kInfoTableTerm = 0x80,
    kInfoUserName = 0x100,
    kInfoDbmsVersion = 0x200,
    kInfoSupportedTxnIsoLevels = 0x400,
};

// Support flags of the rowset properties (rowsetSupport).
enum RowsetSupport : uint32_t {
    kRowsetIRowsetUpdate = 0x1,
    kRowsetISequentialStream = 0x2,
};

// The largest binary value bound in one piece unless the parameters or the
// syntax profile ask for more.
constexpr int32_t kDefaultMaxBlobSize = 327670;

class OleConnection {
public:
    // New connections from the host's object memory (null when there is
    // none); the status of the common initialisation goes to *status when
    // status is given. Plain, for a data-link file, or for a provider's
    // moniker and parse name.
    static OleConnection* Create(HostRequest* record, HRESULT* status);
    static OleConnection* CreateForDataLink(HostRequest* record, const OLECHAR* dataLinkFile, HRESULT* status);
    static OleConnection* CreateForMoniker(HostRequest* record, IUnknown* moniker, const OLECHAR* parseName,
                                           HRESULT* status);

    OleConnection(HostRequest* record, HRESULT* status);
    OleConnection(HostRequest* record, const OLECHAR* dataLinkFile, HRESULT* status);
    OleConnection(HostRequest* record, IUnknown* moniker, const OLECHAR* parseName, HRESULT* status);
    ~OleConnection();
    OleConnection(const OleConnection&) = delete;
    OleConnection& operator=(const OleConnection&) = delete;

    LONG AddRef();
    // At 0 the connection is destroyed and its memory given back.
    LONG Release();
    // The answer of the destructor's teardown (the first failing step).
    HRESULT Teardown();

    HRESULT SetDataLinkFile(const OLECHAR* name);
    HRESULT SetProviderParseName(const OLECHAR* name);

    // --- Connect -----------------------------------------------------------
    // Creates and initialises the data source, reads what it says about
    // itself, creates the session and gives the record its native handle.
    HRESULT Connect();
    HRESULT CreateSession();
    HRESULT ReleaseSession(OleSession* session);

    // --- Second connection (ole_second_connection.cpp) ----------------------
    // Takes over the first connection's provider interfaces, settings and
    // type lists (shared and counted, so that either connection may end
    // first), with a session of its own over the same provider session.
    HRESULT CloneFrom(OleConnection* first);
    HRESULT SetSharedLists(int32_t flag);
    HRESULT SetSecondConnectionFlag(int32_t flag);

    // --- Connect parameters ------------------------------------------------
    HRESULT ReadConnectParameters();
    HRESULT SetTableCriteria(const HostParmEntry* entry);
    HRESULT SetUserId(const char* text);
    HRESULT SetPassword(const char* text);

    // --- Initialisation properties and property support -------------------
    HRESULT LoadInitPropertySupport();
    HRESULT LoadDataSourcePropertySupport();
    HRESULT LoadInfoPropertySupport();
    HRESULT LoadRowsetPropertySupport();
    HRESULT SetInitProperties();
    HRESULT ParseModeValue(int32_t* value);
    HRESULT ParseServicesValue(int32_t* value);
    HRESULT SetPromptProperties(OleDataSourceInfo* description, intptr_t window, int32_t prompt);
    HRESULT PromptDataSource(OleDataSourceInfo* description, intptr_t window, int32_t prompt);

    // --- After connect -----------------------------------------------------
    HRESULT ReadDataSourceSettings();
    HRESULT ReadObjectIdsSetting();
    // The provider's types and the special types of the syntax profile; a
    // connection without them goes on without a type list.
    HRESULT LoadSpecialDataTypes();
    HRESULT LoadProviderTypes();
    void FreeProviderTypes();
    void FreeSpecialTypes();
    // Maps one provider type to its host type; the load ordinal is its
    // place among the rows read.
    HRESULT MapProviderType(ProviderTypeRow* row, uint32_t loadOrdinal);
    // Adds a row named "<type> identity" for every auto-increment type.
    HRESULT AddIdentityTypes(uint16_t nextCode);
    HRESULT HasProviderType(const char16_t* name, int32_t* flag);

    // --- Table and column lists (catalog/ole_table_lists.cpp) ---------------
    // The catalog's services on the connection: defined in catalog/ and
    // called only from there (the core links without them).
    // Requests 7 and 8: the tables statementText or the table criteria
    // name; null when there is none.
    HRESULT ListTables(HostList** list);
    // Request 70: the same, with the extended attributes of the first table.
    HRESULT ListTablesWithAttributes(HostList** list);
    // Request 9: the columns of the HostTableDef at requestArgs word 1, whose
    // column count it sets; null when there is none.
    HRESULT ListColumns(HostList** list);
    // Request 107: the extended attributes of that table and its columns.
    HRESULT ReadExtendedAttributes();
    // The provider type of a column of the COLUMNS schema rowset and the
    // host type it answers (1 without one).
    int16_t FindProviderTypeForColumn(const ColumnRow& column, ProviderTypeRow** chosen) const;
    // Request 64: a list of one copy of the descriptor at requestArgs word 1
    // with the extended attributes of its column of the table statementText
    // names (owner ownerName).
    HRESULT ReadColumnAttributes();
    // Requests 74 and 97 (catalog/ole_source_texts.cpp): the source text as
    // one host-heap block, every line ended by CR LF.
    HRESULT GetProcedureText(char** text);
    HRESULT GetViewText(char** text);

    // --- Key and index queries (ole_key_queries.cpp) ------------------------
    HRESULT ListIndexes(HostList** list);            // request 10
    HRESULT HasPrimaryKey(int32_t* flag);            // request 182
    HRESULT GetPrimaryKey(HostPrimaryKeyDef** key);  // request 199
    HRESULT ListForeignKeys(HostList** list);        // request 200
    HRESULT ListReferencingTables(HostList** list);  // request 210
    HRESULT GetKeyColumnNames(char** block);         // request 61

    // --- Procedures and views (ole_procedure_queries.cpp) -------------------
    HRESULT ListProcedures(HostList** list);          // request 73
    // Request 30: the parameters of the HostProcedureItem at requestArgs
    // word 1 (its return value marked in the item when procedureFlag is set).
    HRESULT ListProcedureParameters(HostList** list);
    HRESULT PrepareProcedureCall(const char* text);  // request 75
    // Runs the query and joins the first column of its rows; the command
    // goes afterwards.
    HRESULT RunTextQuery(const char* query, std::string* text);

    // --- Provider type answers (ole_provider_types.cpp) ---------------------
    // The first row whose code (as a signed 16-bit value) or OLE DB type is
    // the id; null when none.
    ProviderTypeRow* FindProviderTypeById(int32_t id) const;
    uint32_t GetProviderTypeCount() const { return providerTypes ? providerTypes->count : 0; }
    // The maximum scale of the first decimal or numeric type, 0 when none.
    int32_t GetMaxDecimalScale() const;
    // A new host list of HostTypeItem, one per provider type (also empty).
    HRESULT ListProviderTypes(HostList** list);
    // The provider type for a column of the host: its type id, else the
    // closest size of its host type.
    HRESULT FindProviderType(const HostColumnDef* column, ProviderTypeRow** row);
    // The last row of that name; nothing stored when none.
    HRESULT FindProviderTypeByName(const char16_t* name, ProviderTypeRow** row);

    // --- Services for requests ----------------------------------------------
    // The provider's user name into a 128-byte buffer ("public" for an empty one).
    HRESULT GetUserName(char* buffer);
    // Request 3: the record's userName and the catalog owner.
    HRESULT FillUserName();
    // The isolation level the record's lockText asks for.
    HRESULT GetIsolationLevel(int32_t* level);
    // Replaces the style 'P' (the host's own) by the one the syntax profile
    // or the provider's SQL support gives: 'I', 'N', 'A' or 'E'.
    HRESULT SettleOuterJoinStyle();
    // Request 84: the outer-join condition of the host's block at
    // statementText, written by the host (styles 'A', 'E') or from the
    // profile's pattern ('I'); message 1250 when there is none.
    HRESULT OuterJoinSyntax();
    // The place of the column named in requestArgs word 2 (after its first
    // "."; case ignored) among the columns; E_FAIL when none.
    HRESULT FindColumnOrdinal(const DBCOLUMNINFO* columns, DBORDINAL count, DBORDINAL* index);
    // Request 276's statement: the profile's GetIdentity pattern, read once.
    const char* GetIdentityStatement();

    // --- Accessors (null out places are ignored) ---------------------------
    HRESULT GetSession(OleSession** out);
    HRESULT GetDataSourceName(char** out);
    HRESULT GetProviderName(char** out);
    HRESULT GetDbmsName(char** out);
    HRESULT CopyDbmsName(char* buffer, size_t size);
    HRESULT CopyDbmsVersion(char* buffer, size_t size);
    HRESULT CopyUserName(char* buffer, size_t size);
    HRESULT GetMaxBlobSize(int32_t* out);
    HRESULT GetMaxOwnerNameLength(int32_t* out);
    HRESULT GetMaxTableNameLength(int32_t* out);
    HRESULT GetBlockSize(int32_t* out);
    HRESULT SetBlockSize(int32_t size);
    // Limits the rows per fetch for a catalog query (1 when the Block
    // parameter was given, else at most limit); answers the value to put
    // back with SetBlockSize.
    int32_t LimitBlockSize(int32_t limit);
    HRESULT IsIdentifierUpperCase(int32_t* out);
    HRESULT IsIdentifierLowerCase(int32_t* out);
    HRESULT IsIdentifierCasePreserved(int32_t* out);
    HRESULT GetSqlSupport(int32_t* out);
    HRESULT GetStaticBind(int32_t* out);
    HRESULT GetInitPropertyMask(uint32_t* out);
    HRESULT GetDataSourcePropertyMask(uint32_t* out);
    HRESULT GetInfoPropertyMask(uint32_t* out);
    HRESULT GetRowsetPropertyMask(uint32_t* out);
    HRESULT GetStringProperty(uint32_t id, REFGUID set, char** text);
    HRESULT GetLongProperty(uint32_t id, REFGUID set, int32_t* value);
    // A value of any integer type of up to 32 bits; *delivered is 0 (and
    // the value 0) when the provider gave none.
    HRESULT GetIntegerProperty(uint32_t id, REFGUID set, int32_t* value, int32_t* delivered);
    // The ids of the properties of a set (DBPROPSET_DBINIT, _DATASOURCE,
    // _DATASOURCEINFO or _ROWSET) that the provider supports, at most room.
    HRESULT GetSupportedPropertyIds(REFGUID set, DBPROPID* ids, ULONG room, ULONG* count);
    HRESULT GetBoolProperty(uint32_t id, REFGUID set, int32_t* flag);
    // Sets the data source's current catalog (DBPROP_CURRENTCATALOG).
    HRESULT SetCurrentCatalog(const char* name);
    // The syntax manager, made on first use (null when there is no memory).
    OleSyntaxManager* GetSyntaxManager();
    // True when the DBMS name, upper-cased, contains part (an upper-case text).
    bool DbmsNameContains(const char* part) const;
    char GetQuoteChar() const { return quoteChar; }
    // The provider's identifier quote (its DBLITERAL_QUOTE), 0 when it has none.
    char GetProviderQuoteChar() const { return providerQuoteChar; }
    // The quote of names the driver writes into its own statements: the
    // connection's, else the provider's; 0 when there is none.
    char GetNameQuoteChar() const { return quoteChar ? quoteChar : providerQuoteChar; }
    char GetOuterJoinStyle() const { return outerJoinStyle; }
    int32_t GetIdentifierCase() const { return identifierCase; }
    int32_t GetTrimCharColumns() const { return trimCharColumns; }
    int32_t GetRecheckRows() const { return recheckRows; }
    int32_t GetSqlSyntaxQualifiers() const { return sqlSyntaxQualifiers; }
    int32_t GetQualifierIsOwner() const { return qualifierIsOwner; }
    void SetQualifierIsOwner(int32_t flag) { qualifierIsOwner = flag; }
    int32_t GetObjectIds() const { return objectIds; }
    int32_t GetDelimitIdentifiers() const { return delimitIdentifiers; }
    int32_t GetBlockGiven() const { return blockGiven; }
    void SetCatNdxIsTblName(int32_t flag) { catNdxIsTblName = flag; }
    void SetFileManager(int32_t flag) { fileManager = flag; }
    void SetNoRequiredFields(int32_t flag) { noRequiredFields = flag; }
    void SetConCatIndex(int32_t flag) { conCatIndex = flag; }
    int32_t GetCatNdxIsTblName() const { return catNdxIsTblName; }
    int32_t GetFileManager() const { return fileManager; }
    int32_t GetNoRequiredFields() const { return noRequiredFields; }
    int32_t GetConCatIndex() const { return conCatIndex; }
    // TableCriteria: part 0 to 3, null when not given.
    const char* GetTableCriteria(int part) const { return part >= 0 && part < 4 ? tableCriteria[part] : nullptr; }
    int32_t GetTableCriteriaGiven() const { return tableCriteriaGiven; }
    const char* GetDateFormat() const { return dateFormat; }
    const char* GetDateTimeFormat() const { return dateTimeFormat; }
    const char* GetTimeFormat() const { return timeFormat; }
    IDBInitialize* GetDataSource() const { return dataSource; }
    HostList* GetProviderTypes() const { return providerTypes; }
    HostList* GetSpecialTypes() const { return specialTypes; }
    HostRequest* GetRecord() const { return record; }
    HostHeap* GetHeap() const { return heap; }
    uint32_t GetHeapTag() const { return heapTag; }
    OleErrorHolder* GetErrorHolder() const { return errorHolder; }

    // --- Statement requests ------------------------------------------------
    HRESULT PrepareStatement(const char* text, int32_t prepareFlag, int32_t parametersFlag);
    HRESULT ExecuteImmediate(const char* text);
    HRESULT ExecutePrepared(const char* text);
    HRESULT ExecuteStatement(const char* text);
    HRESULT ParseStatement(const char* text);
    HRESULT DescribeResult();
    HRESULT DescribeColumn(DBORDINAL index, HostDescriptor* descriptor, OleRowset* rowset,
                           const DBCOLUMNINFO* column);
    HRESULT CheckIdentifier(int32_t withExtraCharacters);
    HRESULT CancelStatement();
    HRESULT GetRowCount(int32_t* count);
    HRESULT IsTypeNotSearchable(uint16_t type, int32_t* flag);
    HRESULT IsSelectStatement(const char* text, int32_t* flag);
    HRESULT IsExecStatement(const char* text, int32_t* flag);
    HRESULT IsNotUpdateOrDelete(const char* text, int32_t* flag);
    HRESULT GetCommand(OleCommand** command);
    // --- Long values (requests 120 and 121, ole_long_values.cpp) -------------
    HRESULT ReadLongValue();
    HRESULT WriteLongValue();
    HRESULT PrepareLongValueSelect(OleCommand* command, OleRowset** rowset, DBCOLUMNINFO** info, OLECHAR** strings,
                                   DBORDINAL* column, int32_t* streamWanted);
    int32_t GetLongValueRowCount() const { return longValueRowCount; }
    // --- The host's column buffers (requests 53, 54, 55) ---------------------
    HRESULT GetColumnCount(int32_t* count);
    HRESULT DescribeColumnBuffers();
    HRESULT DescribeProcedureColumnBuffers(OleCommand* command);
    HRESULT BindColumnBuffers();
    static HRESULT GetBindTypeForHostType(uint32_t hostType, uint16_t* type, uint32_t* defaultLength);
    const char* GetIdentifierCharacters() const { return reinterpret_cast<const char*>(extraIdentifierChars); }
    HRESULT ReleaseSlotList();
    HRESULT ReleaseOutputList();
    HostList* GetSlotList() const { return slotList; }
    HRESULT SetSlotList(HostList* list);
    int32_t GetParametersBound() const { return parametersBound; }
    void SetParametersBound(int32_t flag) { parametersBound = flag; }
    void SetSlotListReplaced(int32_t flag) { slotListReplaced = flag; }
    void SetDynamic(int32_t flag) { dynamicStatements = flag; }
    int32_t GetDynamic() const { return dynamicStatements; }
    int32_t GetResultSetNumber() const { return resultSetNumber; }
    int32_t GetSpecialTypesUsed() const { return specialTypesUsed; }
    void SetNoSmallIntFlag() { noSmallInt = 1; }

private:
    friend struct OleConnectionTestAccess;

    HRESULT AcquireTaskAllocator();
    // Releases the data source with its session and the interfaces asked of it.
    void ReleaseDataSource();
    HRESULT CreateFromDataLink();
    HRESULT CreateFromClassId();
    HRESULT CreateFromMoniker();
    // properties, queried from the data source when it is null.
    HRESULT EnsureProperties();
    // Loads one support set from the provider's property information.
    HRESULT LoadPropertySupport(int family);
    void ReplaceText(char** field, const char* text);
    void FreeText(char** field);
    // The type lists of the first connection, counted (ShareTypeListsOf);
    // UnshareTypeLists drops this connection's use and answers true when
    // another connection still uses them (the pointers are then cleared).
    HRESULT ShareTypeListsOf(OleConnection* first);
    bool UnshareTypeLists();
    // Reads the profile's outer-join pattern and operator into the fields
    // that are still unset.
    void ReadOuterJoinProfile();

    int32_t resultSetNumber = 0;
    int32_t recheckRows = -1;
    IDBProperties* properties = nullptr;
    IDBInitialize* dataSource = nullptr;
    IDBCreateSession* sessionFactory = nullptr;
    IUnknown* providerMoniker = nullptr;
    IDBInfo* dbInfo = nullptr;
    int32_t trimCharColumns = -1;
    char* dataSourceName = nullptr;
    char* providerName = nullptr;
    char* dbmsName = nullptr;
    char* dbmsVersion = nullptr;
    char* providerUserName = nullptr;
    int32_t maxOwnerNameLength = 0;
    int32_t maxTableNameLength = 0;
    int32_t identifierCase = 0;
    char* tableTerm = nullptr;
    int32_t sqlSupport = 0;
    char outerJoinStyle = 0;
    char* userId = nullptr;
    char* password = nullptr; // wiped before it is freed
    int32_t blockSize = 0;
    int32_t blockGiven = 0;
    char* tableCriteria[4] = {};
    int32_t tableCriteriaGiven = 0;
    int32_t delimitIdentifiers = 0;
    char quoteChar = 0;
    char providerQuoteChar = 0;
    // Initialisation settings.
    int32_t cacheAuthentication = 0;
    int32_t encryptPassword = 0;
    char* integratedSecurity = nullptr;
    int32_t maskPassword = 0;
    int32_t persistEncrypted = 0;
    int32_t persistSensitive = 0;
    char* impersonationLevel = nullptr;
    int32_t lcid = 0;
    char* location = nullptr;
    char* mode = nullptr;
    char* services = nullptr;
    char* initPrompt = nullptr;
    char* protectionLevel = nullptr;
    char* providerString = nullptr;
    int32_t timeout = 0;
    char* dateFormat = nullptr;
    char* dateTimeFormat = nullptr;
    char* timeFormat = nullptr;
    int32_t staticBind = 1;
    uint32_t initSupport = 0;
    uint32_t dataSourceSupport = 0;
    uint32_t infoSupport = 0;
    uint32_t rowsetSupport = 0;
    int32_t catNdxIsTblName = 0;
    int32_t fileManager = 0;
    int32_t noRequiredFields = 0;
    int32_t conCatIndex = 0;
    int32_t qualifierIsOwner = 0;
    int32_t sqlSyntaxQualifiers = 0;
    int32_t extraIdentifierChars[1] = {};
    int32_t maxBlobSize = kDefaultMaxBlobSize;
    int16_t useProcedureOwner = -1;
    HostList* providerTypes = nullptr;
    HostList* specialTypes = nullptr;
    int32_t specialTypesUsed = 0;
    int32_t sharedLists = 0;
    LONG* typeListUsers = nullptr; // the connections using the type lists, when shared
    char* outerJoinPattern = nullptr;
    char* outerJoinOperator = nullptr;
    char* identityStatement = nullptr;
    IMalloc* taskAllocator = nullptr;
    OleSession* session = nullptr;
    OleSyntaxManager* syntaxManager = nullptr;
    int32_t objectIds = 0;
    CLSID providerClassId = GUID_NULL;
    BSTR providerParseName = nullptr;
    BSTR dataLinkFile = nullptr;
    HostHeap* heap = nullptr;
    uint32_t heapTag = 0;
    HostRequest* record = nullptr;
    OleErrorHolder* errorHolder = nullptr;
    int32_t returnSessionHandle = 0;
    int32_t returnCommandHandle = 0;
    LONG refCount = 1;
    // Statement state kept between requests.
    HostList* slotList = nullptr;
    HostList* outputList = nullptr;
    int32_t dynamicStatements = 0;
    int32_t parametersBound = 0;
    int32_t slotListReplaced = 0;
    int32_t procedureMode = 0;
    int32_t reSetText = 0;
    int32_t noSmallInt = 0;
    int32_t longValueRowCount = 0;
};
