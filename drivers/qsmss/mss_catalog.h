// The catalog of the driver. Its answers to the host's catalog questions
// (tables, columns and databases, indexes and keys, procedures and views),
// read through the server's catalog procedures and system tables and
// handed to the host as its records on the record's host heap; and the
// host's extended-attribute catalog in the server: five tables in the
// schema of the connection's catalog owner (qscattbl and qscatcol for
// tables and columns, qscatfmt, qscatvld and qscatedt for display formats,
// validation rules and edit styles), created when missing, read into the
// host's definitions and style tables, and written as statements the host
// runs.
#pragma once

#include <cstdint>
#include <string>

#include "dblib/dblib.h"
#include "host_request.h"

// One catalog statement over the record's connection, read the driver's
// way: dbresults until no more results or a failure; a result is read only
// when dbcmdrow and dbrows are both true; rows until no more rows or a
// failed read. Whatever is left unread is read away when it goes, so the
// connection is free for the next statement.
class MssCatalogQuery {
public:
    explicit MssCatalogQuery(HostRequest* record);
    ~MssCatalogQuery();
    MssCatalogQuery(const MssCatalogQuery&) = delete;
    MssCatalogQuery& operator=(const MssCatalogQuery&) = delete;

    // Sends the statement (ending describe-only mode first); false when
    // the server did not take it.
    bool Run(const std::string& text);
    // Moves to the next result; with rows only, to the next one that has
    // rows. False at the end, or when a result failed (Failed()).
    bool NextResult(bool withRows = true);
    bool Bind(int column, int type, DBINT length, void* target);
    // The next row of the current result; false at its end or when the read
    // failed (RowFailed()).
    bool NextRow();
    // The rest of the current result's rows, read away.
    void SkipRows();
    PDBPROCESS Connection() const { return dbproc_; }
    // Whether sending, a result or a bind failed; a row that could not be
    // read.
    bool Failed() const { return failed_; }
    bool RowFailed() const { return rowFailed_; }

private:
    HostRequest* record_;
    PDBPROCESS dbproc_;
    bool sent_ = false;
    bool done_ = false;
    bool failed_ = false;
    bool rowFailed_ = false;
};

// A text as a literal of the dialect, each single quote doubled
// (qsvm_SqlQuote); empty quotes when the text is null.
std::string MssQuoted(HostRequest* record, const char* text);
// A name as a bracketed identifier, each ] doubled.
std::string MssBracketed(const char* name);
// A name for a catalog procedure's name pattern: the pattern characters
// % _ [ stand for themselves.
std::string MssPatternOf(const char* name);
// The object an id question names: [owner].[name], or [name] without an
// owner.
std::string MssObjectName(const char* owner, const char* name);
// The owner of a key question: ownerName, else userName; null when neither
// is given.
const char* MssKeyOwner(const HostRequest* record);

// An object's id, or a column's id within an object (number not negative);
// 0 when the server knows none.
int32_t MssObjectIdOf(HostRequest* record, const char* name, int32_t number);

// The request handlers.
void MssTableList(HostRequest* record);             // 7, 8
void MssTableWithAttributes(HostRequest* record);   // 70
void MssColumnList(HostRequest* record);            // 9
void MssColumnWithAttributes(HostRequest* record);  // 64
void MssDatabaseList(HostRequest* record);          // 20
void MssObjectId(HostRequest* record);              // 59
void MssDefaultValueList(HostRequest* record);      // 283
void MssIndexList(HostRequest* record);             // 10
void MssHasPrimaryKey(HostRequest* record);         // 182
void MssPrimaryKey(HostRequest* record);            // 199
void MssForeignKeys(HostRequest* record);           // 200
void MssReferencingTables(HostRequest* record);     // 210
void MssUniqueKeyColumns(HostRequest* record);      // 61
void MssProcedureList(HostRequest* record);         // 73
void MssProcedureParameters(HostRequest* record);   // 30
void MssProcedureSource(HostRequest* record);       // 74
void MssViewSource(HostRequest* record);            // 97

// The extended-attribute catalog.

// The schema of the catalog tables: the context's catalog owner, "dbo"
// without a context.
const char* MssCatalogOwner(const HostRequest* record);

// Creates what is missing of the catalog: a table that exists is never
// dropped, so no row is lost. With catalogNoCreate set nothing is made and
// catalogChecked becomes 1 when a table is missing. A failing statement
// ends the creation with returnCode and messageText set.
void MssCreateCatalogTables(HostRequest* record);
// The table's fonts and comment from its catalog row; without a row they
// stay as they are.
void MssReadTableAttributes(HostRequest* record, HostTableDef* table);
// The column's attributes from its catalog row.
void MssReadColumnAttributes(HostRequest* record, const char* tableName, const char* owner, HostColumnDef* column);

// The extended-attribute catalog's names (the five catalog tables and the
// 61 columns they are made of); whole texts, case-sensitive.
bool MssIsCatalogTableName(const char* name);
bool MssIsCatalogColumnName(const char* column, const char* table);

void MssIsCatalogTable(HostRequest* record);  // 42
void MssIsCatalogColumn(HostRequest* record); // 47
void MssReadFormats(HostRequest* record);     // 89
void MssReadRules(HostRequest* record);       // 90
void MssReadEditStyles(HostRequest* record);  // 215
// The display formats ('f'), validation rules ('v') or edit styles ('e')
// as a HostHashTable of HostStyleRow keyed by name, or null.
void MssReadCatalogStyles(HostRequest* record, char kind);
// The key of a HostStyleRow: its name.
const char* MssStyleKey(const void* row);

void MssSaveAttributes(HostRequest* record);   // 45
void MssDeleteAttributes(HostRequest* record); // 60, 150
void MssPurgeAttributes(HostRequest* record);  // 153
void MssWriteEditStyle(HostRequest* record);   // 217
void MssDeleteEditStyle(HostRequest* record);  // 218
