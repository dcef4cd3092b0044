// The host's extended-attribute catalog in the server: five tables in the
// schema of the connection's catalog owner (qscattbl and qscatcol for
// tables and columns, qscatfmt, qscatvld and qscatedt for display
// formats, validation rules and edit styles). They are created when
// missing, read into the host's definitions and style tables, and written
// as statements the host runs.
#pragma once

#include "host_request.h"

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
