// The one OLE DB session that a connection opens on its data source: its
// interfaces, the connection's current command and current rowset, the
// restriction values of the next schema rowset and the state of the local
// transaction (requests 58, 1 and 6).
#pragma once

#include "com/variant.h"
#include "host_request.h"
#include "ole_command.h"

struct IOpenRowset;
struct IDBCreateCommand;
struct ICommandText;
struct ITransactionLocal;
struct ITableDefinition;
struct IIndexDefinition;
struct IDBSchemaRowset;
class OleConnection;
class OleCommand;
class OleRowset;
class OleErrorHolder;
class RestrictionHelper;

// Isolation levels of a local transaction.
constexpr int32_t kIsolationChaos = 0x10;
constexpr int32_t kIsolationReadUncommitted = 0x100;
constexpr int32_t kIsolationReadCommitted = 0x1000;
constexpr int32_t kIsolationRepeatableRead = 0x10000;
constexpr int32_t kIsolationSerializable = 0x100000;
constexpr int32_t kIsolationUnspecified = -1;

constexpr int kMaxRestrictions = 10;

class OleSession {
public:
    // A new session over the provider's session object (a reference is
    // taken), or, with none, one that shares another session's interfaces
    // (ShareInterfaces). Null when there is no memory.
    static OleSession* Create(HostRequest* record, OleConnection* connection, IUnknown* session);
    // Runs the teardown, gives the memory back and answers the teardown's HRESULT.
    static HRESULT Destroy(OleSession* session);

    OleSession(HostRequest* record, OleConnection* connection, IUnknown* session);
    ~OleSession();
    OleSession(const OleSession&) = delete;
    OleSession& operator=(const OleSession&) = delete;

    // Releases the current command and rowset, then every interface; the
    // first failure while closing the command or the rowset is the answer.
    HRESULT Teardown();
    HRESULT ShareInterfaces(OleSession* source);

    OleConnection* GetConnection() const { return connection; }
    HostRequest* GetRecord() const { return record; }
    OleErrorHolder* GetErrorHolder() const { return errorHolder; }
    IUnknown* GetSessionObject() const { return session; }
    IOpenRowset* GetOpenRowset() const { return openRowset; }
    // Without an added reference.
    IDBCreateCommand* GetCommandCreation() const { return commandCreation; }

    // --- Command and rowset (defined with the command and the rowset) ------
    // The current command, made on first use over the command-creation
    // interface, else the open-rowset interface; E_NOINTERFACE with message
    // 1234 and " IDBCreateCommand" when the session has neither.
    HRESULT GetCommand(OleCommand** command);
    // A new command that does not become the current one.
    HRESULT CreateCommand(OleCommand** command);
    HRESULT ReleaseCommand(OleCommand* command);
    HRESULT ReleaseCurrentCommand();
    HRESULT GetRowset(OleRowset** rowset);
    HRESULT ReleaseRowset(OleRowset* rowset);
    HRESULT ReleaseCurrentRowset();
    // Whether the current command ran a procedure whose output values have
    // not been fetched yet; an end of transaction then does nothing.
    bool CommandOutputsPending();
    OleCommand* CurrentCommand() const { return currentCommand; }
    void SetCurrentCommand(OleCommand* command) { currentCommand = command; }
    OleRowset* CurrentRowset() const { return currentRowset; }
    void SetCurrentRowset(OleRowset* rowset) { currentRowset = rowset; }
    // The provider's command object of a freed command that was only given
    // texts and run, kept (with its reference) for the next command rather
    // than made anew for every statement; null when there is none.
    ICommandText* TakeSpareCommand();
    void KeepSpareCommand(ICommandText* command);

    // --- Definition and schema interfaces -----------------------------------
    // With a reference for the caller; queried from the session on first use.
    HRESULT GetTableDefinition(ITableDefinition** out);
    HRESULT GetIndexDefinition(IIndexDefinition** out);
    // Makes sure the schema-rowset interface is held.
    HRESULT GetSchemaRowset();
    IDBSchemaRowset* SchemaRowset() const { return schemaRowset; }
    VARIANT* Restrictions() { return restrictions; }
    int32_t& RestrictionCount() { return restrictionCount; }

    // --- Schema rowsets (ole_restrictions.cpp) -------------------------------
    // Each opens its schema rowset, restricted by what the record names, as
    // the current rowset; after a failure there is no current rowset and
    // the record holds the message.
    HRESULT OpenTableListRowset();    // statementText or the table criteria
    HRESULT OpenColumnsRowset();      // the HostTableDef at requestArgs word 1
    HRESULT OpenIndexesRowset();      // ownerName, the table at requestArgs word 1
    HRESULT OpenPrimaryKeysRowset();  // ownerName, the table at requestArgs word 1
    HRESULT OpenForeignKeysOfTableRowset(); // keys of the table at requestArgs word 1
    HRESULT OpenReferencingKeysRowset();    // keys that refer to statementText
    HRESULT OpenProcedureParametersRowset(); // the HostProcedureItem at requestArgs word 1
    HRESULT OpenProceduresRowset();
    HRESULT OpenProviderTypesRowset();
    // The caller's restriction values, as they are.
    HRESULT OpenTablesRowset(VARIANT* values, ULONG count);
    // Requests 136 and 249: 1 when the provider offers the procedures
    // schema with some restriction, asked anew every time.
    HRESULT SupportsProceduresSchema(int32_t* flag);

    // --- Transactions ---------------------------------------------------------
    HRESULT CheckLocalTransactions(int32_t* autoCommit);
    HRESULT BeginTransaction();
    // Ends the transaction; the current command is released first unless
    // the driver ends a transaction of its own, which leaves the host's
    // statement alone.
    HRESULT EndTransaction(int32_t commit, bool releaseCommand = true);
    HRESULT IsAutoCommit(int32_t* flag);
    HRESULT SupportsDdlInTransactions(int32_t* flag);
    int32_t TransactionOpen() const { return transactionOpen; }

private:
    typedef HRESULT (OleRowset::*SchemaOpener)(IDBSchemaRowset* schema, ULONG count, VARIANT* restrictions);
    typedef HRESULT (OleSession::*RestrictionRule)(RestrictionHelper* helper);
    HRESULT OpenSchema(SchemaOpener open, RestrictionRule rule);
    HRESULT OpenCurrentRowset(SchemaOpener open, ULONG count, VARIANT* values);
    HRESULT SetOwnerRestriction(RestrictionHelper* helper, int position, const char* owner);
    HRESULT TableListRule(RestrictionHelper* helper);
    HRESULT ColumnsRule(RestrictionHelper* helper);
    HRESULT IndexesRule(RestrictionHelper* helper);
    HRESULT PrimaryKeysRule(RestrictionHelper* helper);
    HRESULT ForeignKeysOfTableRule(RestrictionHelper* helper);
    HRESULT ReferencingKeysRule(RestrictionHelper* helper);
    HRESULT ProcedureNameRule(RestrictionHelper* helper);
    HRESULT NoRestrictions(RestrictionHelper* helper);

    IUnknown* session = nullptr;
    IOpenRowset* openRowset = nullptr;
    IDBCreateCommand* commandCreation = nullptr;
    ITransactionLocal* localTransaction = nullptr;
    ITableDefinition* tableDefinition = nullptr;
    IIndexDefinition* indexDefinition = nullptr;
    IDBSchemaRowset* schemaRowset = nullptr;
    int32_t shareCount = 0;
    OleRowset* currentRowset = nullptr;
    OleCommand* currentCommand = nullptr;
    ICommandText* spareCommand = nullptr;
    // The last finished command, kept for the next statement.
    OleCommand::Spare spareObject;
    int32_t autoCommit = 0;
    VARIANT restrictions[kMaxRestrictions];
    int32_t restrictionCount = 0;
    uint32_t supportedIsolationLevels = 0xFFFFFFFF;
    OleConnection* connection;
    HostHeap* heap;
    uint32_t heapTag;
    HostRequest* record;
    int32_t transactionOpen = 0;
    OleErrorHolder* errorHolder = nullptr;
    LONG refCount = 1;
};
