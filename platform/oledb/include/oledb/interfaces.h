// OLE DB interfaces in their documented method order, with their interface
// ids; local transactions; the service components (data initialisation,
// prompting, data conversion, enumerators); schema rowset and dialect GUIDs.
#pragma once

#include "com/errors.h"
#include "com/moniker.h"
#include "com/object.h"
#include "oledb/properties.h"
#include "oledb/results.h"
#include "oledb/types.h"

struct ISequentialStream : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG size, ULONG* written) = 0;
};

// Data source.

struct IDBInitialize : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Initialize() = 0;
    virtual HRESULT STDMETHODCALLTYPE Uninitialize() = 0;
};

struct IDBProperties : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetProperties(ULONG id_set_count, const DBPROPIDSET id_sets[],
                                                    ULONG* set_count, DBPROPSET** sets) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPropertyInfo(ULONG id_set_count, const DBPROPIDSET id_sets[],
                                                      ULONG* info_set_count, DBPROPINFOSET** info_sets,
                                                      OLECHAR** descriptions) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProperties(ULONG set_count, DBPROPSET sets[]) = 0;
};

struct IDBInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetKeywords(LPOLESTR* keywords) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLiteralInfo(ULONG literal_count, const DBLITERAL literals[],
                                                     ULONG* info_count, DBLITERALINFO** info,
                                                     OLECHAR** char_buffer) = 0;
};

struct IDBCreateSession : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateSession(IUnknown* outer, REFIID iid, IUnknown** session) = 0;
};

// Session.

struct IGetDataSource : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDataSource(REFIID iid, IUnknown** data_source) = 0;
};

struct ISessionProperties : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetProperties(ULONG id_set_count, const DBPROPIDSET id_sets[],
                                                    ULONG* set_count, DBPROPSET** sets) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProperties(ULONG set_count, DBPROPSET sets[]) = 0;
};

struct IDBCreateCommand : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateCommand(IUnknown* outer, REFIID iid, IUnknown** command) = 0;
};

struct IOpenRowset : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OpenRowset(IUnknown* outer, DBID* table_id, DBID* index_id, REFIID iid,
                                                 ULONG set_count, DBPROPSET sets[], IUnknown** rowset) = 0;
};

struct IDBSchemaRowset : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetRowset(IUnknown* outer, REFGUID schema, ULONG restriction_count,
                                                const VARIANT restrictions[], REFIID iid, ULONG set_count,
                                                DBPROPSET sets[], IUnknown** rowset) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSchemas(ULONG* schema_count, GUID** schemas,
                                                 ULONG** restriction_support) = 0;
};

struct ITableDefinition : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateTable(IUnknown* outer, DBID* table_id, DBORDINAL column_count,
                                                  const struct tagDBCOLUMNDESC columns[], REFIID iid,
                                                  ULONG set_count, DBPROPSET sets[], DBID** new_table_id,
                                                  IUnknown** rowset) = 0;
    virtual HRESULT STDMETHODCALLTYPE DropTable(DBID* table_id) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddColumn(DBID* table_id, struct tagDBCOLUMNDESC* column,
                                                DBID** column_id) = 0;
    virtual HRESULT STDMETHODCALLTYPE DropColumn(DBID* table_id, DBID* column_id) = 0;
};

struct IIndexDefinition : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateIndex(DBID* table_id, DBID* index_id, DBORDINAL column_count,
                                                  const struct tagDBINDEXCOLUMNDESC columns[], ULONG set_count,
                                                  DBPROPSET sets[], DBID** new_index_id) = 0;
    virtual HRESULT STDMETHODCALLTYPE DropIndex(DBID* table_id, DBID* index_id) = 0;
};

// What IAlterTable::AlterColumn changes of a column.
typedef DWORD DBCOLUMNDESCFLAGS;
enum {
    DBCOLUMNDESCFLAGS_TYPENAME = 0x1,
    DBCOLUMNDESCFLAGS_ITYPEINFO = 0x2,
    DBCOLUMNDESCFLAGS_PROPERTIES = 0x4,
    DBCOLUMNDESCFLAGS_CLSID = 0x8,
    DBCOLUMNDESCFLAGS_COLSIZE = 0x10,
    DBCOLUMNDESCFLAGS_DBCID = 0x20,
    DBCOLUMNDESCFLAGS_WTYPE = 0x40,
    DBCOLUMNDESCFLAGS_PRECISION = 0x80,
    DBCOLUMNDESCFLAGS_SCALE = 0x100,
};

struct IAlterTable : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AlterColumn(DBID* table_id, DBID* column_id, DBCOLUMNDESCFLAGS flags,
                                                  struct tagDBCOLUMNDESC* column) = 0;
    virtual HRESULT STDMETHODCALLTYPE AlterTable(DBID* table_id, DBID* new_table_id, ULONG set_count,
                                                 DBPROPSET sets[]) = 0;
};

#pragma pack(push, 8)
typedef struct tagDBCOLUMNDESC {
    LPOLESTR pwszTypeName;
    ITypeInfo* pTypeInfo;
    DBPROPSET* rgPropertySets;
    CLSID* pclsid;
    ULONG cPropertySets;
    DBLENGTH ulColumnSize;
    DBID dbcid;
    DBTYPE wType;
    BYTE bPrecision;
    BYTE bScale;
} DBCOLUMNDESC;

typedef struct tagDBINDEXCOLUMNDESC {
    DBID* pColumnID;
    DBINDEX_COL_ORDER eIndexColOrder;
} DBINDEXCOLUMNDESC;
#pragma pack(pop)

// Local transactions.

typedef LONG ISOLEVEL;

enum ISOLATIONLEVEL {
    ISOLATIONLEVEL_UNSPECIFIED = -1,
    ISOLATIONLEVEL_CHAOS = 0x10,
    ISOLATIONLEVEL_READUNCOMMITTED = 0x100,
    ISOLATIONLEVEL_BROWSE = 0x100,
    ISOLATIONLEVEL_CURSORSTABILITY = 0x1000,
    ISOLATIONLEVEL_READCOMMITTED = 0x1000,
    ISOLATIONLEVEL_REPEATABLEREAD = 0x10000,
    ISOLATIONLEVEL_SERIALIZABLE = 0x100000,
    ISOLATIONLEVEL_ISOLATED = 0x100000,
};

enum XACTTC {
    XACTTC_NONE = 0,
    XACTTC_SYNC_PHASEONE = 1,
    XACTTC_SYNC_PHASETWO = 2,
    XACTTC_SYNC = 2,
    XACTTC_ASYNC_PHASEONE = 4,
    XACTTC_ASYNC = 4,
};

typedef struct BOID {
    BYTE rgb[16];
} BOID;
typedef BOID XACTUOW;

typedef struct XACTTRANSINFO {
    XACTUOW uow;
    ISOLEVEL isoLevel;
    ULONG isoFlags;
    DWORD grfTCSupported;
    DWORD grfRMSupported;
    DWORD grfTCSupportedRetaining;
    DWORD grfRMSupportedRetaining;
} XACTTRANSINFO;

typedef struct XACTOPT {
    ULONG ulTimeout;
    char szDescription[40];
} XACTOPT;

struct ITransactionOptions : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetOptions(XACTOPT* options) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOptions(XACTOPT* options) = 0;
};

struct ITransaction : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Commit(BOOL retaining, DWORD tc_flags, DWORD rm_flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Abort(BOID* reason, BOOL retaining, BOOL async) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTransactionInfo(XACTTRANSINFO* info) = 0;
};

struct ITransactionLocal : ITransaction {
    virtual HRESULT STDMETHODCALLTYPE GetOptionsObject(ITransactionOptions** options) = 0;
    virtual HRESULT STDMETHODCALLTYPE StartTransaction(ISOLEVEL level, ULONG flags, ITransactionOptions* options,
                                                       ULONG* transaction_level) = 0;
};

// Commands.

struct ICommand : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE Execute(IUnknown* outer, REFIID iid, DBPARAMS* params,
                                              DBROWCOUNT* rows_affected, IUnknown** rowset) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDBSession(REFIID iid, IUnknown** session) = 0;
};

struct ICommandText : ICommand {
    virtual HRESULT STDMETHODCALLTYPE GetCommandText(GUID* dialect, LPOLESTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCommandText(REFGUID dialect, LPCOLESTR text) = 0;
};

// This provider's own: a command's text handed over as UTF-8, as a consumer
// whose text is plain ASCII has it, without the round trip through UTF-16
// (GetCommandText still answers in UTF-16).
struct ICommandTextUtf8 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetCommandTextUtf8(REFGUID dialect, const char* text) = 0;
};

// This provider's own: the next row of a rowset read through an accessor
// straight into the consumer's buffer, as GetNextRows of one row, GetData
// and ReleaseRows would together, with no row handle in between. S_OK or
// GetData's answers for the row read (a row whose values failed is passed
// all the same); DB_S_ENDOFROWSET, nothing written, when no row is left;
// DB_E_BADACCESSORHANDLE, no row passed, for an accessor that cannot read
// rows; GetNextRows's failures otherwise.
struct IRowsetNextData : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetNextData(HACCESSOR accessor, void* data) = 0;
};

struct ICommandPrepare : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Prepare(ULONG expected_runs) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unprepare() = 0;
};

struct ICommandProperties : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetProperties(ULONG id_set_count, const DBPROPIDSET id_sets[],
                                                    ULONG* set_count, DBPROPSET** sets) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProperties(ULONG set_count, DBPROPSET sets[]) = 0;
};

struct ICommandWithParameters : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetParameterInfo(DB_UPARAMS* param_count, DBPARAMINFO** info,
                                                       OLECHAR** names) = 0;
    virtual HRESULT STDMETHODCALLTYPE MapParameterNames(DB_UPARAMS name_count, const OLECHAR* names[],
                                                        DB_LPARAMS ordinals[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetParameterInfo(DB_UPARAMS param_count, const DB_UPARAMS ordinals[],
                                                       const DBPARAMBINDINFO bind_info[]) = 0;
};

struct IMultipleResults : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetResult(IUnknown* outer, DBRESULTFLAG flags, REFIID iid,
                                                DBROWCOUNT* rows_affected, IUnknown** rowset) = 0;
};

// Rowsets.

struct IAccessor : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddRefAccessor(HACCESSOR accessor, DBREFCOUNT* ref_count) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateAccessor(DBACCESSORFLAGS flags, DBCOUNTITEM binding_count,
                                                     const DBBINDING bindings[], DBLENGTH row_size,
                                                     HACCESSOR* accessor, DBBINDSTATUS status[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBindings(HACCESSOR accessor, DBACCESSORFLAGS* flags,
                                                  DBCOUNTITEM* binding_count, DBBINDING** bindings) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleaseAccessor(HACCESSOR accessor, DBREFCOUNT* ref_count) = 0;
};

struct IRowset : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddRefRows(DBCOUNTITEM row_count, const HROW rows[], DBREFCOUNT ref_counts[],
                                                 DBROWSTATUS status[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetData(HROW row, HACCESSOR accessor, void* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNextRows(HCHAPTER chapter, DBROWOFFSET offset, DBROWCOUNT row_count,
                                                  DBCOUNTITEM* obtained, HROW** rows) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleaseRows(DBCOUNTITEM row_count, const HROW rows[], DBROWOPTIONS options[],
                                                  DBREFCOUNT ref_counts[], DBROWSTATUS status[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE RestartPosition(HCHAPTER chapter) = 0;
};

struct IRowsetInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetProperties(ULONG id_set_count, const DBPROPIDSET id_sets[],
                                                    ULONG* set_count, DBPROPSET** sets) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetReferencedRowset(DBORDINAL ordinal, REFIID iid, IUnknown** rowset) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSpecification(REFIID iid, IUnknown** specification) = 0;
};

struct IRowsetChange : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE DeleteRows(HCHAPTER chapter, DBCOUNTITEM row_count, const HROW rows[],
                                                 DBROWSTATUS status[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetData(HROW row, HACCESSOR accessor, void* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE InsertRow(HCHAPTER chapter, HACCESSOR accessor, void* data, HROW* row) = 0;
};

struct IRowsetUpdate : IRowsetChange {
    virtual HRESULT STDMETHODCALLTYPE GetOriginalData(HROW row, HACCESSOR accessor, void* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPendingRows(HCHAPTER chapter, DBPENDINGSTATUS which, DBCOUNTITEM* count,
                                                     HROW** rows, DBPENDINGSTATUS** status) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRowStatus(HCHAPTER chapter, DBCOUNTITEM count, const HROW rows[],
                                                   DBPENDINGSTATUS status[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE Undo(HCHAPTER chapter, DBCOUNTITEM count, const HROW rows[],
                                           DBCOUNTITEM* undone_count, HROW** undone, DBROWSTATUS** status) = 0;
    virtual HRESULT STDMETHODCALLTYPE Update(HCHAPTER chapter, DBCOUNTITEM count, const HROW rows[],
                                             DBCOUNTITEM* updated_count, HROW** updated, DBROWSTATUS** status) = 0;
};

struct IColumnsInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetColumnInfo(DBORDINAL* column_count, DBCOLUMNINFO** info,
                                                    OLECHAR** strings) = 0;
    virtual HRESULT STDMETHODCALLTYPE MapColumnIDs(DBORDINAL id_count, const DBID ids[], DBORDINAL ordinals[]) = 0;
};

struct IColumnsRowset : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetAvailableColumns(DBORDINAL* count, DBID** columns) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetColumnsRowset(IUnknown* outer, DBORDINAL optional_count,
                                                       const DBID optional_columns[], REFIID iid, ULONG set_count,
                                                       DBPROPSET sets[], IUnknown** rowset) = 0;
};

// Enumerators and services.

struct ISourcesRowset : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetSourcesRowset(IUnknown* outer, REFIID iid, ULONG set_count,
                                                       DBPROPSET sets[], IUnknown** rowset) = 0;
};

struct IDataInitialize : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDataSource(IUnknown* outer, DWORD context, LPCOLESTR init_string,
                                                    REFIID iid, IUnknown** data_source) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInitializationString(IUnknown* data_source, BOOLEAN include_password,
                                                              LPOLESTR* init_string) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateDBInstance(REFCLSID provider, IUnknown* outer, DWORD context,
                                                       LPOLESTR reserved, REFIID iid, IUnknown** data_source) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateDBInstanceEx(REFCLSID provider, IUnknown* outer, DWORD context,
                                                         LPOLESTR reserved, COSERVERINFO* server, ULONG count,
                                                         struct MULTI_QI* results) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadStringFromStorage(LPCOLESTR file_name, LPOLESTR* init_string) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteStringToStorage(LPCOLESTR file_name, LPCOLESTR init_string,
                                                           DWORD creation) = 0;
};

struct IDBPromptInitialize : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE PromptDataSource(IUnknown* outer, HWND parent, DBPROMPTOPTIONS options,
                                                       ULONG filter_count, DBSOURCETYPE filter[],
                                                       LPCOLESTR provider_filter, REFIID iid,
                                                       IUnknown** data_source) = 0;
    virtual HRESULT STDMETHODCALLTYPE PromptFileName(HWND parent, DBPROMPTOPTIONS options, LPCOLESTR directory,
                                                     LPCOLESTR file, LPOLESTR* selected) = 0;
};

struct IDataConvert : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE DataConvert(DBTYPE src_type, DBTYPE dst_type, DBLENGTH src_length,
                                                  DBLENGTH* dst_length, void* src, void* dst, DBLENGTH dst_max_length,
                                                  DBSTATUS src_status, DBSTATUS* dst_status, BYTE precision,
                                                  BYTE scale, DBDATACONVERT flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE CanConvert(DBTYPE src_type, DBTYPE dst_type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConversionSize(DBTYPE src_type, DBTYPE dst_type, DBLENGTH* src_length,
                                                        DBLENGTH* dst_length, void* src) = 0;
};

// Creation dispositions of WriteStringToStorage.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4

// Interface ids of the OLE DB interfaces share one tail.
#define TW_OLEDB_IID(name, first) \
    inline constexpr IID name = {first, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}}
TW_OLEDB_IID(IID_IRowsetChange, 0x0C733A05);
TW_OLEDB_IID(IID_IColumnsRowset, 0x0C733A10);
TW_OLEDB_IID(IID_IColumnsInfo, 0x0C733A11);
TW_OLEDB_IID(IID_IDBCreateCommand, 0x0C733A1D);
TW_OLEDB_IID(IID_ISourcesRowset, 0x0C733A1E);
TW_OLEDB_IID(IID_ICommandPrepare, 0x0C733A26);
TW_OLEDB_IID(IID_ICommandText, 0x0C733A27);
TW_OLEDB_IID(IID_ISequentialStream, 0x0C733A30);
TW_OLEDB_IID(IID_IRowsetInfo, 0x0C733A55);
TW_OLEDB_IID(IID_IDBCreateSession, 0x0C733A5D);
TW_OLEDB_IID(IID_ITransactionLocal, 0x0C733A5F);
TW_OLEDB_IID(IID_ICommand, 0x0C733A63);
TW_OLEDB_IID(IID_ICommandWithParameters, 0x0C733A64);
TW_OLEDB_IID(IID_IIndexDefinition, 0x0C733A68);
TW_OLEDB_IID(IID_IOpenRowset, 0x0C733A69);
inline constexpr IID IID_ICommandTextUtf8 = {0x7D3E5A10, 0x5C21, 0x4B8E, {0x9A, 0x41, 0x2F, 0x6B, 0x11, 0xD0, 0x7E, 0x93}};
inline constexpr IID IID_IRowsetNextData = {0x7D3E5A11, 0x5C21, 0x4B8E, {0x9A, 0x41, 0x2F, 0x6B, 0x11, 0xD0, 0x7E, 0x93}};
TW_OLEDB_IID(IID_IRowsetUpdate, 0x0C733A6D);
TW_OLEDB_IID(IID_IGetDataSource, 0x0C733A75);
TW_OLEDB_IID(IID_ICommandProperties, 0x0C733A79);
TW_OLEDB_IID(IID_IDBSchemaRowset, 0x0C733A7B);
TW_OLEDB_IID(IID_IRowset, 0x0C733A7C);
TW_OLEDB_IID(IID_ISessionProperties, 0x0C733A85);
TW_OLEDB_IID(IID_ITableDefinition, 0x0C733A86);
TW_OLEDB_IID(IID_IDBInfo, 0x0C733A89);
TW_OLEDB_IID(IID_IDBProperties, 0x0C733A8A);
TW_OLEDB_IID(IID_IDBInitialize, 0x0C733A8B);
TW_OLEDB_IID(IID_IAccessor, 0x0C733A8C);
TW_OLEDB_IID(IID_IDataConvert, 0x0C733A8D);
TW_OLEDB_IID(IID_IMultipleResults, 0x0C733A90);
TW_OLEDB_IID(IID_IAlterTable, 0x0C733AA5);

inline constexpr IID IID_ITransaction = {0x0FB15084, 0xAF41, 0x11CE, {0xBD, 0x2B, 0x20, 0x4C, 0x4F, 0x4F, 0x50, 0x20}};
inline constexpr IID IID_ITransactionOptions = {
    0x3A6AD9E0, 0x23B9, 0x11CF, {0xAD, 0x60, 0x00, 0xAA, 0x00, 0xA7, 0x4C, 0xCD}};
inline constexpr IID IID_IDBPromptInitialize = {
    0x2206CCB0, 0x19C1, 0x11D1, {0x89, 0xE0, 0x00, 0xC0, 0x4F, 0xD7, 0xA8, 0x29}};
inline constexpr IID IID_IDataInitialize = {
    0x2206CCB1, 0x19C1, 0x11D1, {0x89, 0xE0, 0x00, 0xC0, 0x4F, 0xD7, 0xA8, 0x29}};

// The service components.
inline constexpr CLSID CLSID_MSDAINITIALIZE = {
    0x2206CDB0, 0x19C1, 0x11D1, {0x89, 0xE0, 0x00, 0xC0, 0x4F, 0xD7, 0xA8, 0x29}};
inline constexpr CLSID CLSID_DataLinks = {
    0x2206CDB2, 0x19C1, 0x11D1, {0x89, 0xE0, 0x00, 0xC0, 0x4F, 0xD7, 0xA8, 0x29}};
TW_OLEDB_SET(CLSID_OLEDB_ENUMERATOR, 0xC8B522D0);
TW_OLEDB_SET(CLSID_OLEDB_CONVERSIONLIBRARY, 0xC8B522D1);

// Command dialects.
TW_OLEDB_SET(DBGUID_DEFAULT, 0xC8B521FB);
TW_OLEDB_SET(DBGUID_SQL, 0xC8B522D7);

// Schema rowsets.
TW_OLEDB_SET(DBSCHEMA_ASSERTIONS, 0xC8B52210);
TW_OLEDB_SET(DBSCHEMA_CATALOGS, 0xC8B52211);
TW_OLEDB_SET(DBSCHEMA_CHARACTER_SETS, 0xC8B52212);
TW_OLEDB_SET(DBSCHEMA_COLLATIONS, 0xC8B52213);
TW_OLEDB_SET(DBSCHEMA_COLUMNS, 0xC8B52214);
TW_OLEDB_SET(DBSCHEMA_CHECK_CONSTRAINTS, 0xC8B52215);
TW_OLEDB_SET(DBSCHEMA_CONSTRAINT_COLUMN_USAGE, 0xC8B52216);
TW_OLEDB_SET(DBSCHEMA_CONSTRAINT_TABLE_USAGE, 0xC8B52217);
TW_OLEDB_SET(DBSCHEMA_KEY_COLUMN_USAGE, 0xC8B52218);
TW_OLEDB_SET(DBSCHEMA_REFERENTIAL_CONSTRAINTS, 0xC8B52219);
TW_OLEDB_SET(DBSCHEMA_TABLE_CONSTRAINTS, 0xC8B5221A);
TW_OLEDB_SET(DBSCHEMA_INDEXES, 0xC8B5221E);
TW_OLEDB_SET(DBSCHEMA_COLUMN_PRIVILEGES, 0xC8B52221);
TW_OLEDB_SET(DBSCHEMA_TABLE_PRIVILEGES, 0xC8B52222);
TW_OLEDB_SET(DBSCHEMA_PROCEDURES, 0xC8B52224);
TW_OLEDB_SET(DBSCHEMA_SCHEMATA, 0xC8B52225);
TW_OLEDB_SET(DBSCHEMA_STATISTICS, 0xC8B52227);
TW_OLEDB_SET(DBSCHEMA_TABLES, 0xC8B52229);
TW_OLEDB_SET(DBSCHEMA_PROVIDER_TYPES, 0xC8B5222C);
TW_OLEDB_SET(DBSCHEMA_VIEWS, 0xC8B5222D);
TW_OLEDB_SET(DBSCHEMA_PROCEDURE_PARAMETERS, 0xC8B522B8);
TW_OLEDB_SET(DBSCHEMA_FOREIGN_KEYS, 0xC8B522C4);
TW_OLEDB_SET(DBSCHEMA_PRIMARY_KEYS, 0xC8B522C5);
TW_OLEDB_SET(DBSCHEMA_PROCEDURE_COLUMNS, 0xC8B522C9);

// Optional columns of a columns rowset: kind DBKIND_GUID_PROPID in this set.
inline constexpr GUID DBCOLUMN_GUID = {0x0C733A81, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
#define DBCOLUMN_PROPID_ISAUTOINCREMENT 17
#define DBCOLUMN_PROPID_ISCASESENSITIVE 18
#define DBCOLUMN_PROPID_ISSEARCHABLE 19
#define DBCOLUMN_PROPID_OCTETLENGTH 20
#define DBCOLUMN_PROPID_ISUNIQUE 21
inline DBID dbcolumn_id(ULONG propid) {
    DBID id{};
    id.uGuid.guid = DBCOLUMN_GUID;
    id.eKind = DBKIND_GUID_PROPID;
    id.uName.ulPropid = propid;
    return id;
}
inline const DBID DBCOLUMN_ISAUTOINCREMENT = dbcolumn_id(DBCOLUMN_PROPID_ISAUTOINCREMENT);

// The id of a rowset's bookmark column (ordinal 0): property 2 of the
// special columns.
TW_OLEDB_SET(DBCOL_SPECIALCOL, 0xC8B52232);
inline DBID dbcolumn_bookmark_id() {
    DBID id{};
    id.uGuid.guid = DBCOL_SPECIALCOL;
    id.eKind = DBKIND_GUID_PROPID;
    id.uName.ulPropid = 2;
    return id;
}

// The empty column id of a property.
inline const DBID DB_NULLID = {};

COM_INTERFACE_ID(ISequentialStream, IID_ISequentialStream)
COM_INTERFACE_ID(IDBInitialize, IID_IDBInitialize)
COM_INTERFACE_ID(IDBProperties, IID_IDBProperties)
COM_INTERFACE_ID(IDBInfo, IID_IDBInfo)
COM_INTERFACE_ID(IDBCreateSession, IID_IDBCreateSession)
COM_INTERFACE_ID(IGetDataSource, IID_IGetDataSource)
COM_INTERFACE_ID(ISessionProperties, IID_ISessionProperties)
COM_INTERFACE_ID(IDBCreateCommand, IID_IDBCreateCommand)
COM_INTERFACE_ID(IOpenRowset, IID_IOpenRowset)
COM_INTERFACE_ID(IDBSchemaRowset, IID_IDBSchemaRowset)
COM_INTERFACE_ID(ITableDefinition, IID_ITableDefinition)
COM_INTERFACE_ID(IIndexDefinition, IID_IIndexDefinition)
COM_INTERFACE_ID(IAlterTable, IID_IAlterTable)
COM_INTERFACE_ID(ITransactionOptions, IID_ITransactionOptions)
COM_INTERFACE_ID(ITransaction, IID_ITransaction)
COM_INTERFACE_ID(ITransactionLocal, IID_ITransactionLocal)
COM_INTERFACE_ID(ICommand, IID_ICommand)
COM_INTERFACE_ID(ICommandText, IID_ICommandText)
COM_INTERFACE_ID(ICommandTextUtf8, IID_ICommandTextUtf8)
COM_INTERFACE_ID(IRowsetNextData, IID_IRowsetNextData)
COM_INTERFACE_ID(ICommandPrepare, IID_ICommandPrepare)
COM_INTERFACE_ID(ICommandProperties, IID_ICommandProperties)
COM_INTERFACE_ID(ICommandWithParameters, IID_ICommandWithParameters)
COM_INTERFACE_ID(IMultipleResults, IID_IMultipleResults)
COM_INTERFACE_ID(IAccessor, IID_IAccessor)
COM_INTERFACE_ID(IRowset, IID_IRowset)
COM_INTERFACE_ID(IRowsetInfo, IID_IRowsetInfo)
COM_INTERFACE_ID(IRowsetChange, IID_IRowsetChange)
COM_INTERFACE_ID(IRowsetUpdate, IID_IRowsetUpdate)
COM_INTERFACE_ID(IColumnsInfo, IID_IColumnsInfo)
COM_INTERFACE_ID(IColumnsRowset, IID_IColumnsRowset)
COM_INTERFACE_ID(ISourcesRowset, IID_ISourcesRowset)
COM_INTERFACE_ID(IDataInitialize, IID_IDataInitialize)
COM_INTERFACE_ID(IDBPromptInitialize, IID_IDBPromptInitialize)
COM_INTERFACE_ID(IDataConvert, IID_IDataConvert)
