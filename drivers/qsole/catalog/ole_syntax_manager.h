// The per-connection keeper of what depends on the DBMS behind the
// provider: the syntax ini file qsodb.ini beside the driver, read anew at
// every lookup, with its DBMS sections (data source, provider, DBMS name),
// its syntax sections and its patterns, and the catalog owner.
#pragma once

#include "com/base.h"
#include "com/variant.h"
#include "host_request.h"

class OleConnection;
class OleErrorHolder;

// An entry of the keyed table that leads from a column's catalog row to
// the host's column record; the key is the column name.
struct ColumnAttributeKey {
    char columnName[129];
    char tableName[129];
    char ownerName[129];
    HostColumnDef* column;
};

constexpr size_t kIniPathSize = 260;
constexpr size_t kPatternSize = 513; // 511 characters of a pattern

class OleSyntaxManager {
public:
    // A new manager from the host's object memory, or null.
    static OleSyntaxManager* Create(HostRequest* record, OleConnection* connection);
    // Destroys the manager and gives its memory back.
    static void Destroy(OleSyntaxManager* manager);

    OleSyntaxManager(HostRequest* record, OleConnection* connection);
    ~OleSyntaxManager();
    OleSyntaxManager(const OleSyntaxManager&) = delete;
    OleSyntaxManager& operator=(const OleSyntaxManager&) = delete;

    // The full path of qsodb.ini: the driver module's path with its file
    // name replaced.
    HRESULT GetIniPath(char* buffer, size_t size);
    // One key of one section, empty when absent; keeps at most size - 2
    // characters.
    HRESULT ReadIniString(const char* section, const char* key, char* buffer, size_t size);
    HRESULT ReadIniInt(const char* section, const char* key, int16_t* value, int32_t fallback);
    // A key of the DBMS sections: the data source section, then the provider
    // section when it has keys, else the DBMS section.
    HRESULT ReadDbmsString(const char* key, char* buffer, size_t size);
    HRESULT ReadDbmsInt(const char* key, int16_t* value, int32_t fallback);
    HRESULT DbmsKeyEquals(const char* key, const char* expected, int32_t* flag);
    // The conformance section's name as a host-heap copy the caller frees.
    HRESULT GetConformanceSection(char** name);
    // 1 when the key has a pattern (copied into buffer, size bytes, with the
    // section it was found in copied into section, 33 bytes), else 0. A
    // pattern of one blank means the statement is not supported.
    int32_t GetSyntaxPattern(const char* key, char* buffer, char* section, size_t size);
    HRESULT ReadCatalogTableFlags();

    // The catalog owner, null when unset or empty.
    const char* CatalogOwner() const { return catalogOwner && *catalogOwner ? catalogOwner : nullptr; }
    HRESULT CopyCatalogOwner(char** text);
    HRESULT SetCatalogOwner(const char* text);

    // --- Catalog owner and catalog reads (ole_catalog_owner.cpp) -----------
    // When the provider has owners and none is set: the record's user name,
    // else the provider's.
    HRESULT DetermineCatalogOwner();
    // The owner as it goes into a statement: a name in the connection's
    // quote characters (a quote inside doubled); without quote characters
    // only a regular identifier is taken, anything else is refused with a
    // message (returnCode 999).
    HRESULT QuoteOwner(const char* owner, char* out, size_t size);
    // 1 for the catalog's tables and their (column, table) pairs, without
    // regard to case.
    static void IsCatalogTable(const char* name, int32_t* flag);
    static void IsCatalogColumn(const char* column, const char* table, int32_t* flag);
    HRESULT IsProviderTypeSupported(uint16_t type, int32_t* flag);
    // Frees the column and index lists of a table record the driver built.
    void FreeTableDefLists(HostTableDef* table);
    HRESULT BuildTableRestrictions(const char* catalog, const char* schema, const char* table, VARIANT* values,
                                   int count);
    // result 1 when the TABLES schema rowset restricted by the names has a row.
    HRESULT TableExists(const char* catalog, const char* schema, const char* table);
    // Requests 89, 90, 215: the display formats, validation rules or edit
    // styles as a keyed table of HostStyleRow, null after a failure.
    HRESULT ReadCatalogStyles(int32_t kind, HostHashTable** table);
    // The extended attributes of a table and of its columns (through the
    // keyed table of ColumnAttributeKey, or only the one column).
    HRESULT ReadTableAttributes(HostTableDef* table);
    HRESULT ReadColumnAttributes(HostTableDef* table, HostHashTable* keys, HostColumnDef* column);

    // --- Texts from patterns (ole_text_queries.cpp) ------------------------
    // Requests 74 and 97: the query that reads an object's source text, made
    // from the key's pattern with &ObjectName, &ObjectOwner and
    // &ObjectNumber (the part of a procedure's name after ";", else number,
    // else 1) as escaped literals inside the pattern's quotes and as quoted
    // names outside them; a new 513-byte host-heap text the caller frees,
    // null without a pattern. A variable it does not know, or a query too
    // long for the text, leaves returnCode -1.
    HRESULT ProcTextQuery(const char* key, const char* name, const char* owner, uint32_t number, char** text);
    // Request 84 with the style 'I': the condition of the host's block from
    // the QSOuterJoin pattern and the operator; 0, or returnCode (999)
    // after message 1214.
    HRESULT OuterJoinSyntax(const char* pattern, const char* outerJoinOperator, HostOuterJoinRequest* request);

    OleConnection* GetConnection() const { return connection; }
    OleErrorHolder* GetErrorHolder() const { return errorHolder; }

    // Tests point the manager at an ini file of their own (null: the file
    // beside the driver again).
    static void OverrideIniPath(const char* path);

private:
    // The three DBMS section names as host-heap copies; null for a name the
    // connection cannot give.
    struct SectionNames {
        char* dataSource = nullptr;
        char* provider = nullptr;
        char* dbms = nullptr;
    };
    HRESULT GetSectionNames(SectionNames* names);
    void FreeSectionNames(SectionNames* names);
    bool SectionHasKeys(const char* section);

    HostList* functionList = nullptr;
    HostList* aggregateFunctionList = nullptr;
    char* catalogOwner = nullptr;
    OleConnection* connection;
    HostHeap* heap;
    uint32_t heapTag;
    HostRequest* record;
    IUnknown* tableDefinition = nullptr;
    IUnknown* indexDefinition = nullptr;
    void* deleteRules = nullptr;
    char* deleteRuleTexts[3] = {};
    OleErrorHolder* errorHolder = nullptr;
    LONG refCount = 1;
};
