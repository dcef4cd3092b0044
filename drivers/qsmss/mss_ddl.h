// DDL text: the statements that create, change, rename and drop tables,
// views, indexes, keys and defaults, written into the host's buffer and
// handed over; the host decides what to run. Every name is delimited
// ([name], a "]" doubled) and names longer than the server holds are
// refused, so that no name can change what a statement does.
#pragma once

#include "host_request.h"

void DdlCreateTable(HostRequest* record);        // 139
void DdlAddColumns(HostRequest* record);         // 147
void DdlDropTable(HostRequest* record);          // 148
void DdlCreateIndex(HostRequest* record);        // 140
void DdlDropIndex(HostRequest* record);          // 145
void DdlRenameTable(HostRequest* record);        // 141
void DdlRenameColumns(HostRequest* record);      // 142
void DdlAppendPrimaryKey(HostRequest* record);   // 205
void DdlAppendForeignKeys(HostRequest* record);  // 208
void DdlReplacePrimaryKey(HostRequest* record);  // 206
void DdlReplaceForeignKeys(HostRequest* record); // 209
void DdlReplaceDefaults(HostRequest* record);    // 143

// The first item of the list at requestArgs[1], the table a DDL or catalog
// request is about; null when there is none.
HostTableDef* FirstTableArgument(const HostRequest* record);

// One ALTER TABLE statement each, in a buffer of their own.
void DdlDropConstraint(HostRequest* record, const HostTableDef* table, const char* name);
void DdlAddPrimaryKey(HostRequest* record, const HostPrimaryKeyDef* key);
void DdlAddForeignKey(HostRequest* record, const HostForeignKeyDef* key);

// Whether two foreign keys say the same: name, key columns, referenced
// table and owner, and delete rules.
bool SameForeignKey(const HostForeignKeyDef& a, const HostForeignKeyDef& b);
