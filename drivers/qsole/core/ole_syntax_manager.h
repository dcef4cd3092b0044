// The per-connection keeper of what depends on the DBMS behind the
// provider: the syntax ini file qsodb.ini beside the driver, read anew at
// every lookup, with its DBMS sections (data source, provider, DBMS name),
// its syntax sections and its patterns, and the catalog owner. Its second
// part, defined in catalog/, keeps the extended-attribute catalog and
// writes the DDL of the patterns.
#pragma once

#include <string>

#include "com/base.h"
#include "w32/base.h"
#include "com/variant.h"
#include "host_request.h"

class GeneratedSql;
class OleConnection;
class OleErrorHolder;
struct PatternToken;
struct ITableDefinition;
struct IIndexDefinition;
struct tagDBCOLUMNDESC;

// An entry of the keyed table that leads from a column's catalog row to
// the host's column record; the key is the column name.
struct ColumnAttributeKey {
    char columnName[129];
    char tableName[129];
    char ownerName[129];
    HostColumnDef* column;
};

// The kinds of the catalog's columns and the provider types chosen for
// them: fixed and variable texts go as DBTYPE_STR with their size; small
// and whole numbers as the first of 2-byte, 4-byte integer and double the
// provider has, else numeric of 5 or 10 digits.
enum CatalogKind { kCatalogChar, kCatalogVarchar, kCatalogSmallint, kCatalogInt };
struct CatalogType {
    uint16_t type;     // OLE DB type
    uint32_t hostType; // host type code
    uint32_t size;     // 0, or the digits of a numeric
};
struct CatalogTypeChoice {
    CatalogType text;
    CatalogType smallint;
    CatalogType integer;
};
// The default rows a new catalog table is filled with.
enum CatalogDefaults { kNoDefaults, kDefaultFormats, kDefaultEditStyles };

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

    // The tokens of a pattern on this manager's heap; null after a syntax
    // error (message 1210).
    HostList* ParsePattern(const char* pattern);

    // --- Lists of the syntax ini file (ole_syntax_lists.cpp) ---------------
    HRESULT FunctionList(char*** names);          // request 29
    HRESULT AggregateFunctionList(char*** names); // request 28
    // The names of one key, split at commas outside parentheses; null when
    // the key is empty. The array and its text belong to the caller's host.
    char** ReadNameList(const char* section, const char* key);
    // Request 84: the join condition of request into its output buffer.
    HRESULT OuterJoinSyntax(const char* pattern, const char* outerJoinOperator, HostOuterJoinRequest* request);
    // Request 283: the default values the DBMS offers, null and E_FAIL when none.
    HRESULT DefaultValueList(HostList** list);

    // === The catalog's part =================================================
    // The members from here to the accessors are the catalog's: defined in
    // catalog/ (in the files each group names) and called only from there;
    // the core links without them.

    // --- Catalog owner and catalog reads (ole_catalog_owner.cpp) -----------
    // When the provider has owners and none is set: the record's user name,
    // else the provider's.
    HRESULT DetermineCatalogOwner();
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

    // --- Catalog reads (ole_catalog_reads.cpp) --------------------------------
    // None of them reads anything for a record whose catalogChecked is set.
    // Requests 89, 90, 215: the display formats, validation rules or edit
    // styles as a keyed table of HostStyleRow, null after a failure.
    HRESULT ReadCatalogStyles(int32_t kind, HostHashTable** table);
    // The fonts and comment of a table from its qscattbl row (the last row
    // of its name and owner); a table without one is left as it is.
    HRESULT ReadTableAttributes(HostTableDef* table);
    // The column records, found through the keyed table of
    // ColumnAttributeKey (upper-cased names unless the provider keeps
    // them sensitive or mixed), from the qscatcol rows of the table and the
    // record's ownerName; with a column, only that column's row.
    HRESULT ReadColumnAttributes(HostTableDef* table, HostHashTable* keys, HostColumnDef* column);
    // Request 110: the same for the tables of the host's list at requestArgs
    // word 1 (HostTableEntry), through the keyed table in statementText,
    // which is freed; a display format becomes the text of the format of
    // that name in the record's catalogRowTable.
    HRESULT ReadColumnAttributesOfTables();
    HRESULT ReadColumnAttributeRows(HostHashTable* keys, const char* statement, int32_t lookup);

    // --- The catalog's tables (ole_catalog_tables.cpp, _defaults.cpp) --------
    // Makes every catalog table that is missing, each whole or not at all,
    // in a transaction of its own when the provider has transactions.
    HRESULT CreateCatalogTables();
    // Request 67 after a successful connect, unless the record's
    // catalogChecked is set: the tables made; a failure is shown as a
    // warning (message 1218) in a message box over owner, catalogChecked
    // becomes 1 and the connection stays (returnCode 0).
    HRESULT CreateCatalogAfterConnect(HWND owner, const char* caption);
    HRESULT ChooseCatalogTypes(CatalogTypeChoice* choice);
    // The rows of 20 display formats or 21 edit styles.
    static size_t DefaultRowCount(CatalogDefaults which);
    HRESULT InsertDefaultRows(CatalogDefaults which, const std::string& qualifiedName, IUnknown* rowset);

    // --- Catalog writes (ole_catalog_writes.cpp) -------------------------------
    // Request 45: the statements that bring the catalog rows of the table
    // and of each of its columns up to date, handed to the host; the table's,
    // owner's and columns' names follow the identifier case rule in place.
    // result: the statements handed over.
    HRESULT SaveAttributes(HostTableDef* table);
    // Request 60: the statements that delete a dropped table's rows.
    HRESULT DeleteAttributes(HostTableDef* table);
    // Request 217: the statements that make the stored lines of an edit
    // style (storedStyleRows) the new ones (the list at requestArgs word 1).
    HRESULT WriteEditStyle();
    // Request 218: deletes the edit style statementText names.
    HRESULT DeleteEditStyle();

    // --- Statements from syntax patterns (ole_ddl_statements.cpp) ----------
    // One column's expansion of an element's tokens, appended to out. section
    // is where nested elements are read (table and column statements), index
    // the index being created (index statements); both null in a nested
    // element. Answers the record's returnCode (999 after a message).
    int32_t ExpandElement(HostList* tokens, const HostTableDef* table, const HostColumnDef* column,
                          const char* section, const HostIndexDef* index, const char* elementName, std::string* out);
    // The column's type as the DBMS writes it ("varchar(20)", "numeric(10,2)");
    // empty when no provider type fits. At most 255 characters.
    HRESULT DataTypeText(const HostColumnDef* column, std::string* text);
    HRESULT CreateTableStatement(HostTableDef* table);  // request 139
    HRESULT CreateIndexStatement(HostTableDef* table);  // request 140
    HRESULT AlterColumnStatements(HostTableDef* table); // requests 143, 144, 147 (by requestCode)

    // --- Key statements and delete rules (ole_key_statements.cpp) ----------
    // The delete rules the DBMS offers (key ForeignKeyDeleteRule), parsed
    // once; null when it offers none.
    HRESULT GetDeleteRules(HostDeleteRuleList** list);
    // Request 206: the old key dropped, the new one written.
    HRESULT AlterPrimaryKeyStatements(HostPrimaryKeyDef* newKey, HostPrimaryKeyDef* oldKey);
    // Request 209: old and new foreign keys paired by name; vanished keys
    // dropped, changed keys dropped and written anew.
    HRESULT AlterForeignKeyStatements(HostList* oldKeys, HostList* newKeys);
    // The words a foreign key's delete rule writes: the first rule byte set
    // (cascade, set default, set null, no action) gives the DBMS's word for
    // that rule; empty when none is set.
    std::string DeleteRuleWord(const HostForeignKeyDef* key) const;

    // --- Statements of their own variables (ole_pattern_statements.cpp) ---
    // 1 in flag when the key's pattern contains keyword (case kept).
    HRESULT PatternContains(const char* key, const char* keyword, int32_t* flag);
    // Requests 145 ("DropIndex") and 148 ("DropTable", "DropView" for a view).
    HRESULT DropObjectStatement(const char* key);
    // The query that reads a procedure's or a view's source text, as a
    // host-heap text in *text (null when the key has no usable pattern).
    HRESULT ProcTextQuery(const char* key, const char* name, const char* owner, uint32_t number, char** text);
    // Requests 205 and 208: key clauses added to the last CREATE TABLE.
    HRESULT CreatePrimaryKeyStatement();
    HRESULT CreateForeignKeyStatement();

    // --- Definition changes through the provider (ole_provider_ddl.cpp) ---
    HRESULT CreateTableViaProvider(HostTableDef* table);   // 323
    HRESULT DropTableViaProvider(HostTableDef* table);     // 324
    HRESULT AddColumnsViaProvider(HostTableDef* table);    // 325
    HRESULT DropColumnsViaProvider(HostTableDef* table);   // 326
    HRESULT RenameColumnsViaProvider(HostTableDef* table); // 327
    HRESULT ModifyColumnsViaProvider(HostTableDef* table); // 328
    HRESULT CreateIndexViaProvider(HostTableDef* table);   // 329
    HRESULT DropIndexViaProvider(HostTableDef* table);     // 331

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
    // A name between the connection's quote characters (else the
    // provider's) appended to out, the closing one doubled inside; without
    // quote characters only a regular identifier, else false.
    bool AppendName(const char* name, std::string* out);
    // true when the provider has owner names.
    bool OwnersSupported();
    // Message id, then key (when given) and the question (when asked).
    void PatternMessage(UINT id, const char* key, bool question);
    // Hands text over as one statement of the generated-SQL buffer, with the
    // room check of the host after every 120 bytes; result gets the
    // statement count, and keyPosition the buffer's position when asked.
    HRESULT HandOverStatement(const std::string& text, int32_t lineEstimate, bool keyPosition);
    // The text of the last statement of statementList, taken out of it, with
    // its last ")" cut off; false when there is none to complete.
    bool TakeLastStatement(std::string* text);
    // Hands text over (at the host's place of the last CREATE TABLE) and
    // then takes the statement it completes, replaced, out of the list.
    HRESULT ReplaceLastStatement(const std::string& text, int32_t lineEstimate, HostListNode* replaced);
    enum { kBuildTable, kBuildIndex, kBuildColumns };
    HRESULT BuildTableStatement(HostTableDef* table, int builder, const char* key, const char* pattern,
                                const char* section);
    // Every column of the table through the element token t; false after a
    // message that stops the statement.
    bool ExpandColumns(const PatternToken& t, HostTableDef* table, int builder, const char* key, const char* section,
                       const HostIndexDef* index, std::string* text);
    // Statement of one key (request 206, 209).
    HRESULT KeyStatement(const void* key, bool foreign, const char* patternKey, int32_t lineEstimate);
    // The key's columns by their positions, each quoted; false after a message.
    bool AppendKeyColumns(const PatternToken& token, const HostTableDef* table, int32_t count,
                          const void* numbers, const char* key, std::string* out);
    // The table and index definition interfaces, asked once; null after
    // message 6118 or 1245.
    ITableDefinition* TableDefinition();
    IIndexDefinition* IndexDefinition();
    HRESULT AddColumnViaProvider(HostTableDef* table, const HostColumnDef* column);
    HRESULT DropColumnViaProvider(HostTableDef* table, const char* columnName);
    // Each column renamed (from its oldName) or changed in place.
    HRESULT AlterColumnsViaProvider(HostTableDef* table, bool rename);
    void FreeSectionNames(SectionNames* names);
    // The catalog's tables: found (as stored, or in upper case), made, filled,
    // indexed and granted. position is the table's place among the five.
    HRESULT CatalogTableExists(const char* name, bool* found);
    HRESULT CreateCatalogTable(int position, const std::string& qualifiedName, IUnknown** rowset);
    HRESULT CreateCatalogIndex(int position, const std::string& qualifiedName);
    HRESULT GrantCatalogTable(const std::string& qualifiedName);
    HRESULT CreateWholeCatalogTable(int position, const std::string& qualifiedName, bool inTransaction);
    HRESULT InsertDefaultRowsAsStatements(CatalogDefaults which, const std::string& qualifiedName);
    // The owner that qualifies the catalog's tables: none when the provider
    // has no owner names, else the catalog owner, else the record's user.
    const char* QualifyingOwner();
    // That owner as it goes before a catalog table's name: quoted, and "."
    // (nothing without an owner); false after message 1293.
    bool CatalogQualifier(std::string* out);
    // The catalog writers' statements.
    // A catalog statement the driver runs: upper-cased as a whole when the
    // provider keeps identifiers in upper case; E_OUTOFMEMORY (reported)
    // when one of its literals could not be made (quoted false).
    HRESULT CatalogStatement(bool quoted, std::string* statement);
    HRESULT RowExists(std::string statement, bool quoted, bool* exists);
    HRESULT TableRowExists(const HostTableDef* table, const std::string& qualifier, bool* exists);
    HRESULT ColumnRowExists(const HostTableDef* table, const HostColumnDef* column, const std::string& qualifier,
                            bool* exists);
    void UpdateTableRow(const HostTableDef* table, const std::string& qualifier, GeneratedSql& sql);
    void InsertTableRow(const HostTableDef* table, const std::string& qualifier, GeneratedSql& sql);
    void UpdateColumnRow(const HostTableDef* table, const HostColumnDef* column, const std::string& qualifier,
                         GeneratedSql& sql);
    void InsertColumnRow(const HostTableDef* table, const HostColumnDef* column, const std::string& qualifier,
                         GeneratedSql& sql);
    void InsertEditStyleRow(const HostStyleRow* row, const std::string& qualifier, GeneratedSql& sql);
    // The new row's counter becomes the stored one's plus one, as written.
    void UpdateEditStyleRow(HostStyleRow* row, const HostStyleRow* stored, const std::string& qualifier,
                            GeneratedSql& sql);
    void DeleteEditStyleRow(const HostStyleRow* stored, const std::string& qualifier, GeneratedSql& sql);
    void EditStyleRowCondition(const HostStyleRow* stored, GeneratedSql& sql);
    // E_OUTOFMEMORY, reported.
    HRESULT OutOfMemory();
    // The identifier case rule, in place: upper-case identifiers upper,
    // case-sensitive or mixed ones as they are, any other lower.
    void ApplyIdentifierCase(char* text);
    bool SectionHasKeys(const char* section);

    char** functionList = nullptr;
    char** aggregateFunctionList = nullptr;
    char* catalogOwner = nullptr;
    OleConnection* connection;
    HostHeap* heap;
    uint32_t heapTag;
    HostRequest* record;
    ITableDefinition* tableDefinition = nullptr;
    IIndexDefinition* indexDefinition = nullptr;
    HostDeleteRuleList* deleteRules = nullptr;
    // The DBMS's words for the delete rules, in the order of the rule bytes.
    char* deleteRuleTexts[4] = {};
    OleErrorHolder* errorHolder = nullptr;
    LONG refCount = 1;
};
