// Offsets and sizes of the shared records on a 32-bit target. Compiled with
// g++ -m32 -fsyntax-only; a wrong layout fails the compilation.
#include <cstddef>

#include "stream_bind.h"
#include "stream_plugin.h"
#include "w32/windows.h"

#define CHECK_OFFSET(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)
#define CHECK_SIZE(type, size) static_assert(sizeof(type) == (size), "size of " #type)

static_assert(sizeof(void*) == 4, "compile this check with -m32");

CHECK_SIZE(CPINFO, 20);
CHECK_OFFSET(CPINFO, DefaultChar, 4);
CHECK_OFFSET(CPINFO, LeadByte, 6);

CHECK_SIZE(SECURITY_ATTRIBUTES, 12);
CHECK_OFFSET(SECURITY_ATTRIBUTES, bInheritHandle, 8);

#include "com/com.h"

CHECK_SIZE(GUID, 16);
CHECK_SIZE(DECIMAL, 16);
CHECK_OFFSET(DECIMAL, Hi32, 4);
CHECK_OFFSET(DECIMAL, Lo64, 8);
CHECK_SIZE(VARIANT, 16);
CHECK_OFFSET(VARIANT, lVal, 8);
CHECK_OFFSET(VARIANT, dblVal, 8);
CHECK_SIZE(ERRORINFO, 44);

CHECK_SIZE(a_stream_error, 16);
CHECK_OFFSET(a_stream_error, errorText, 8);
CHECK_OFFSET(a_stream_error, errorTextSize, 12);

CHECK_SIZE(a_stream_entries, 64);
CHECK_OFFSET(a_stream_entries, Register, 0);
CHECK_OFFSET(a_stream_entries, Create, 12);
CHECK_OFFSET(a_stream_entries, Open, 24);
CHECK_OFFSET(a_stream_entries, GetFlags, 48);
CHECK_OFFSET(a_stream_entries, Flush, 52);
CHECK_OFFSET(a_stream_entries, StatsInit, 56);
CHECK_OFFSET(a_stream_entries, StatsFini, 60);
CHECK_OFFSET(a_stream_api, entries, 4);

CHECK_SIZE(a_sync_stream, 12);
CHECK_OFFSET(a_sync_stream, connection, 4);
CHECK_OFFSET(a_sync_stream, context, 8);

#include "sync_engine.h"

CHECK_SIZE(a_engine_parms, 120);
CHECK_OFFSET(a_engine_parms, argv, 4);
CHECK_OFFSET(a_engine_parms, reserved8, 8);
CHECK_OFFSET(a_engine_parms, verbose, 12);
CHECK_OFFSET(a_engine_parms, verboseMore, 13);
CHECK_OFFSET(a_engine_parms, hiFlags, 16);
CHECK_OFFSET(a_engine_parms, bcSize, 20);
CHECK_OFFSET(a_engine_parms, bnSize, 24);
CHECK_OFFSET(a_engine_parms, uploadSize, 28);
CHECK_OFFSET(a_engine_parms, cnCount, 32);
CHECK_OFFSET(a_engine_parms, crCount, 36);
CHECK_OFFSET(a_engine_parms, workerCount, 40);
CHECK_OFFSET(a_engine_parms, wuCount, 44);
CHECK_OFFSET(a_engine_parms, hwLetters, 48);
CHECK_OFFSET(a_engine_parms, reserved52, 52);
CHECK_OFFSET(a_engine_parms, connectString, 56);
CHECK_OFFSET(a_engine_parms, isolation, 60);
CHECK_OFFSET(a_engine_parms, retryCount, 62);
CHECK_OFFSET(a_engine_parms, retryDelay, 64);
CHECK_OFFSET(a_engine_parms, sValue, 66);
CHECK_OFFSET(a_engine_parms, reserved68, 68);
CHECK_OFFSET(a_engine_parms, reserved69, 69);
CHECK_OFFSET(a_engine_parms, autoFlag, 70);
CHECK_OFFSET(a_engine_parms, reserved71, 71);
CHECK_OFFSET(a_engine_parms, hlText, 72);
CHECK_OFFSET(a_engine_parms, charsetId, 76);
CHECK_OFFSET(a_engine_parms, userFile, 80);
CHECK_OFFSET(a_engine_parms, userName, 84);
CHECK_OFFSET(a_engine_parms, userPassword, 88);
CHECK_OFFSET(a_engine_parms, msgCallback, 92);
CHECK_OFFSET(a_engine_parms, errorCallback, 96);
CHECK_OFFSET(a_engine_parms, logCallback, 100);
CHECK_OFFSET(a_engine_parms, titleCallback, 104);
CHECK_OFFSET(a_engine_parms, streams, 108);
CHECK_OFFSET(a_engine_parms, zuFlag, 112);
CHECK_OFFSET(a_engine_parms, shutdownRequest, 113);
CHECK_OFFSET(a_engine_parms, zsFlag, 114);
CHECK_OFFSET(a_engine_parms, cpuCount, 116);

#include "tntools.h"

CHECK_SIZE(a_client_parms, 118);
CHECK_OFFSET(a_client_parms, version, 0);
CHECK_OFFSET(a_client_parms, connectString, 2);
CHECK_OFFSET(a_client_parms, publication, 6);
CHECK_OFFSET(a_client_parms, argument, 10);
CHECK_OFFSET(a_client_parms, eValue, 14);
CHECK_OFFSET(a_client_parms, iValue, 18);
CHECK_OFFSET(a_client_parms, hirValue, 22);
CHECK_OFFSET(a_client_parms, hoFile, 26);
CHECK_OFFSET(a_client_parms, confirmCallback, 30);
CHECK_OFFSET(a_client_parms, errorCallback, 34);
CHECK_OFFSET(a_client_parms, messageCallback, 38);
CHECK_OFFSET(a_client_parms, logCallback, 42);
CHECK_OFFSET(a_client_parms, reserved46, 46);
CHECK_OFFSET(a_client_parms, wValue, 50);
CHECK_OFFSET(a_client_parms, flags1, 54);
CHECK_OFFSET(a_client_parms, flags2, 55);
CHECK_OFFSET(a_client_parms, titleCallback, 56);
CHECK_OFFSET(a_client_parms, programTitle, 60);
CHECK_OFFSET(a_client_parms, messageQueueCallback, 64);
CHECK_OFFSET(a_client_parms, progressTextCallback, 68);
CHECK_OFFSET(a_client_parms, progressIndexCallback, 72);
CHECK_OFFSET(a_client_parms, argv, 76);
CHECK_OFFSET(a_client_parms, reserved80, 80);
CHECK_OFFSET(a_client_parms, flags3, 84);
CHECK_OFFSET(a_client_parms, flags4, 85);
CHECK_OFFSET(a_client_parms, dialogShown, 86);
CHECK_OFFSET(a_client_parms, mpValue, 90);
CHECK_OFFSET(a_client_parms, mnValue, 94);
CHECK_OFFSET(a_client_parms, mvValue, 98);
CHECK_OFFSET(a_client_parms, publicationCount, 102);
CHECK_OFFSET(a_client_parms, publications, 106);
CHECK_OFFSET(a_client_parms, usageCallback, 110);
CHECK_OFFSET(a_client_parms, xSize, 114);
CHECK_SIZE(a_tntools_record, 4);

CHECK_OFFSET(a_stat_counter, active, 4);
CHECK_OFFSET(a_stat_counter, idle, 8);
CHECK_OFFSET(a_engine_global, parms, 4);
CHECK_OFFSET(a_engine_instance, global, 0);
CHECK_SIZE(a_stream_counter, 8);

CHECK_SIZE(a_opt_list, 12);
CHECK_OFFSET(a_opt_list, first, 4);
CHECK_OFFSET(a_opt_list, last, 8);
CHECK_OFFSET(a_opt_pair, value, 4);
CHECK_OFFSET(a_opt_pair, next, 8);

// The request record and the host's records.
#include "host_request.h"

CHECK_SIZE(HostRequest, 1405);
CHECK_OFFSET(HostRequest, messageText, 0x000);
CHECK_OFFSET(HostRequest, requestCode, 0x400);
CHECK_OFFSET(HostRequest, returnCode, 0x404);
CHECK_OFFSET(HostRequest, nativeHandle, 0x408);
CHECK_OFFSET(HostRequest, result, 0x40c);
CHECK_OFFSET(HostRequest, recordCreateArea, 0x418);
CHECK_OFFSET(HostRequest, loginId, 0x498);
CHECK_OFFSET(HostRequest, serverName, 0x49c);
CHECK_OFFSET(HostRequest, loginPassword, 0x4a0);
CHECK_OFFSET(HostRequest, statementText, 0x4a4);
CHECK_OFFSET(HostRequest, databaseName, 0x4a8);
CHECK_OFFSET(HostRequest, connectOption, 0x4ac);
CHECK_OFFSET(HostRequest, userName, 0x4b0);
CHECK_OFFSET(HostRequest, lockText, 0x4b4);
CHECK_OFFSET(HostRequest, connectParameters, 0x4b8);
CHECK_OFFSET(HostRequest, requestArgs, 0x4bc);
CHECK_OFFSET(HostRequest, requestArgs[1], 0x4c0);
CHECK_OFFSET(HostRequest, requestArgs[2], 0x4c4);
CHECK_OFFSET(HostRequest, requestArgs[3], 0x4c8);
CHECK_OFFSET(HostRequest, requestArgs[4], 0x4cc);
CHECK_OFFSET(HostRequest, requestArgs[5], 0x4d0);
CHECK_OFFSET(HostRequest, requestArgs[6], 0x4d4);
CHECK_OFFSET(HostRequest, resultDescriptors, 0x4d8);
CHECK_OFFSET(HostRequest, columnBufferCount, 0x4dc);
CHECK_OFFSET(HostRequest, columnBuffers, 0x4e0);
CHECK_OFFSET(HostRequest, ownerName, 0x4e8);
CHECK_OFFSET(HostRequest, catalogRowTable, 0x4ec);
CHECK_OFFSET(HostRequest, editStyleArg, 0x4f4);
CHECK_OFFSET(HostRequest, storedStyleRows, 0x4f4);
CHECK_OFFSET(HostRequest, sqlCode, 0x4f8);
CHECK_OFFSET(HostRequest, hostHeap, 0x4fc);
CHECK_OFFSET(HostRequest, driverObject, 0x500);
CHECK_OFFSET(HostRequest, statementList, 0x504);
CHECK_OFFSET(HostRequest, asyncFlag, 0x50c);
CHECK_OFFSET(HostRequest, asyncRequested, 0x50c);
CHECK_OFFSET(HostRequest, busyState, 0x510);
CHECK_OFFSET(HostRequest, ddlTypeFlag, 0x514);
CHECK_OFFSET(HostRequest, keepColumnTypes, 0x514);
CHECK_OFFSET(HostRequest, promptFlag, 0x51a);
CHECK_OFFSET(HostRequest, plainIdentifierFlag, 0x51b);
CHECK_OFFSET(HostRequest, connectFlag, 0x51b);
CHECK_OFFSET(HostRequest, storedRowCount, 0x51e);
CHECK_OFFSET(HostRequest, dataSourceText, 0x523);
CHECK_OFFSET(HostRequest, catalogFound, 0x527);
CHECK_OFFSET(HostRequest, catalogNoCreate, 0x527);
CHECK_OFFSET(HostRequest, catalogChecked, 0x528);
CHECK_OFFSET(HostRequest, hostFlags, 0x529);
CHECK_OFFSET(HostRequest, heapTag, 0x52d);
CHECK_OFFSET(HostRequest, procedureList, 0x531);
CHECK_OFFSET(HostRequest, parentRequest, 0x535);
CHECK_OFFSET(HostRequest, procedureFlag, 0x53d);
CHECK_OFFSET(HostRequest, procedureCall, 0x53d);
CHECK_OFFSET(HostRequest, catalogCreating, 0x53f);
CHECK_OFFSET(HostRequest, editStyleQuote, 0x543);
CHECK_OFFSET(HostRequest, editStyleOwnerQuote, 0x543);
CHECK_OFFSET(HostRequest, hostEnvironment, 0x550);
CHECK_OFFSET(HostRequest, secondRecord, 0x554);
CHECK_OFFSET(HostRequest, blobRecord, 0x554);
CHECK_OFFSET(HostRequest, keyAttributes, 0x55c);
CHECK_OFFSET(HostRequest, keyAttributes.statementCount, 0x560);
CHECK_OFFSET(HostRequest, keyStatementPosition, 0x55c);
CHECK_OFFSET(HostRequest, decimalSeparator, 0x562);

CHECK_SIZE(HostConnectPrompt, 0x2a);
CHECK_OFFSET(HostConnectPrompt, serverName, 0x08);
CHECK_OFFSET(HostConnectPrompt, loginId, 0x0c);
CHECK_OFFSET(HostConnectPrompt, password, 0x10);
CHECK_OFFSET(HostConnectPrompt, caption, 0x20);
CHECK_OFFSET(HostConnectPrompt, promptMode, 0x24);
CHECK_OFFSET(HostConnectPrompt, ownerWindow, 0x26);

CHECK_SIZE(UserEntry, 193);
CHECK_OFFSET(UserEntry, groupName, 31);
CHECK_OFFSET(UserEntry, loginName, 62);
CHECK_OFFSET(UserEntry, databaseName, 93);
CHECK_SIZE(GroupEntry, 131);
CHECK_OFFSET(GroupEntry, databaseName, 31);
CHECK_SIZE(AdminListItem, 12);
CHECK_OFFSET(AdminListItem, entry, 4);
CHECK_OFFSET(AdminListItem, entryAgain, 8);

CHECK_OFFSET(HostList, first, 0x00);
CHECK_OFFSET(HostList, last, 0x04);
CHECK_OFFSET(HostList, cursor, 0x08);
CHECK_OFFSET(HostList, count, 0x14);
CHECK_OFFSET(HostListNode, next, 0x04);
CHECK_OFFSET(HostListNode, item, 0x08);

CHECK_OFFSET(HostSqlText, base, 0x00);
CHECK_OFFSET(HostSqlText, cursor, 0x04);
CHECK_OFFSET(HostSqlText, limit, 0x0c);
CHECK_OFFSET(HostSqlText, statementStart, 0x10);
CHECK_OFFSET(HostSqlText, statementCount, 0x22);
CHECK_OFFSET(HostSqlText, listPosition, 0x26);

CHECK_SIZE(HostDecimal, 16);
CHECK_OFFSET(HostDecimal, scale, 2);
CHECK_OFFSET(HostDecimal, magnitude, 4);
CHECK_SIZE(HostDateTime, 12);
CHECK_OFFSET(HostDateTime, year, 4);
CHECK_OFFSET(HostDateTime, month, 6);
CHECK_OFFSET(HostDateTime, day, 7);
CHECK_OFFSET(HostDateTime, hour, 8);
CHECK_OFFSET(HostDateTime, minute, 9);
CHECK_OFFSET(HostDateTime, second, 10);
CHECK_OFFSET(HostTraceContext, enabled, 4);

// The Windows LOGFONTA layout.
CHECK_SIZE(HostFont, 60);
CHECK_OFFSET(HostFont, lfWidth, 0x04);
CHECK_OFFSET(HostFont, lfEscapement, 0x08);
CHECK_OFFSET(HostFont, lfOrientation, 0x0c);
CHECK_OFFSET(HostFont, lfStrikeOut, 0x16);
CHECK_OFFSET(HostFont, lfOutPrecision, 0x18);
CHECK_OFFSET(HostFont, lfClipPrecision, 0x19);
CHECK_OFFSET(HostFont, lfQuality, 0x1a);
CHECK_OFFSET(HostFont, lfWeight, 0x10);
CHECK_OFFSET(HostFont, lfItalic, 0x14);
CHECK_OFFSET(HostFont, lfUnderline, 0x15);
CHECK_OFFSET(HostFont, lfCharSet, 0x17);
CHECK_OFFSET(HostFont, lfPitchAndFamily, 0x1b);
CHECK_OFFSET(HostFont, lfFaceName, 0x1c);

CHECK_SIZE(HostProcedureItem, 348);
CHECK_SIZE(HostProcedureItem, 348);
CHECK_OFFSET(HostProcedureItem, owner, 0x104);
CHECK_OFFSET(HostProcedureItem, number, 0x10c);
CHECK_OFFSET(HostProcedureItem, inMaster, 0x110);
CHECK_OFFSET(HostProcedureItem, returnHostType, 0x114);
CHECK_OFFSET(HostProcedureItem, hasReturnValue, 0x118);

CHECK_SIZE(HostColumnDef, 365);
CHECK_OFFSET(HostColumnDef, comment, 0x008);
CHECK_OFFSET(HostColumnDef, typeName, 0x00c);
CHECK_OFFSET(HostColumnDef, length, 0x010);
CHECK_OFFSET(HostColumnDef, typeCode, 0x014);
CHECK_OFFSET(HostColumnDef, hostType, 0x018);
CHECK_OFFSET(HostColumnDef, scale, 0x020);
CHECK_OFFSET(HostColumnDef, columnNumber, 0x024);
CHECK_OFFSET(HostColumnDef, nullMode, 0x028);
CHECK_OFFSET(HostColumnDef, label, 0x02c);
CHECK_OFFSET(HostColumnDef, labelPosition, 0x030);
CHECK_OFFSET(HostColumnDef, heading, 0x034);
CHECK_OFFSET(HostColumnDef, headingPosition, 0x038);
CHECK_OFFSET(HostColumnDef, justification, 0x03c);
CHECK_OFFSET(HostColumnDef, mask, 0x040);
CHECK_OFFSET(HostColumnDef, letterCase, 0x044);
CHECK_OFFSET(HostColumnDef, height, 0x048);
CHECK_OFFSET(HostColumnDef, width, 0x04c);
CHECK_OFFSET(HostColumnDef, pattern, 0x050);
CHECK_OFFSET(HostColumnDef, initialValue, 0x054);
CHECK_OFFSET(HostColumnDef, needsDelimiters, 0x058);
CHECK_OFFSET(HostColumnDef, hasLength, 0x05c);
CHECK_OFFSET(HostColumnDef, bitmap, 0x060);
CHECK_OFFSET(HostColumnDef, table, 0x064);
CHECK_OFFSET(HostColumnDef, data, 0x068);
CHECK_OFFSET(HostColumnDef, indicator, 0x06c);
CHECK_OFFSET(HostColumnDef, fixedValue1, 0x070);
CHECK_OFFSET(HostColumnDef, fixedValue2, 0x074);
CHECK_OFFSET(HostColumnDef, precision, 0x07a);
CHECK_OFFSET(HostColumnDef, tableName, 0x07e);
CHECK_OFFSET(HostColumnDef, isSystem, 0x0ff);
CHECK_OFFSET(HostColumnDef, oldName, 0x103);
CHECK_OFFSET(HostColumnDef, editStyle, 0x10f);
CHECK_OFFSET(HostColumnDef, argumentGiven, 0x11b);
CHECK_OFFSET(HostColumnDef, isOutput, 0x123);
CHECK_OFFSET(HostColumnDef, isIdentity, 0x127);
CHECK_OFFSET(HostColumnDef, defaultText, 0x12f);

CHECK_SIZE(HostTableDef, 559);
CHECK_OFFSET(HostTableDef, owner, 0x085);
CHECK_OFFSET(HostTableDef, comment, 0x08d);
CHECK_OFFSET(HostTableDef, columnCount, 0x091);
CHECK_OFFSET(HostTableDef, indexCount, 0x095);
CHECK_OFFSET(HostTableDef, dataFont, 0x099);
CHECK_OFFSET(HostTableDef, headingFont, 0x0d5);
CHECK_OFFSET(HostTableDef, labelFont, 0x111);
CHECK_OFFSET(HostTableDef, columns, 0x14d);
CHECK_OFFSET(HostTableDef, indexes, 0x151);
CHECK_OFFSET(HostTableDef, oldName, 0x155);
CHECK_OFFSET(HostTableDef, isView, 0x1e7);
CHECK_OFFSET(HostTableDef, isSystem, 0x1eb);
CHECK_OFFSET(HostTableDef, attributesRead, 0x1f3);

CHECK_SIZE(HostIndexDef, 475);
CHECK_OFFSET(HostIndexDef, columnCount, 0x081);
CHECK_OFFSET(HostIndexDef, columnNumbers, 0x085);
CHECK_OFFSET(HostIndexDef, fromServer, 0x105);
CHECK_OFFSET(HostIndexDef, isUnique, 0x109);
CHECK_OFFSET(HostIndexDef, ascending, 0x105);
CHECK_OFFSET(HostIndexDef, isClustered, 0x10d);
CHECK_OFFSET(HostIndexDef, owner, 0x119);
CHECK_OFFSET(HostIndexDef, isPrimaryKey, 0x19a);

CHECK_SIZE(HostPrimaryKeyDef, 426);
CHECK_OFFSET(HostPrimaryKeyDef, columnCount, 0x081);
CHECK_OFFSET(HostPrimaryKeyDef, columnNumbers, 0x085);
CHECK_OFFSET(HostPrimaryKeyDef, table, 0x105);
CHECK_OFFSET(HostPrimaryKeyDef, tableOwner, 0x109);
CHECK_OFFSET(HostPrimaryKeyDef, isClustered, 0x18a);
CHECK_SIZE(HostForeignKeyDef, 688);
CHECK_SIZE(HostDeleteRuleList, 12);
CHECK_OFFSET(HostDeleteRuleList, title, 2);
CHECK_OFFSET(HostDeleteRuleList, labels, 6);
CHECK_OFFSET(HostForeignKeyDef, refTable, 0x18a);
CHECK_OFFSET(HostForeignKeyDef, refOwner, 0x20b);
CHECK_OFFSET(HostForeignKeyDef, columnCount, 0x081);
CHECK_OFFSET(HostForeignKeyDef, columnNumbers, 0x085);
CHECK_OFFSET(HostForeignKeyDef, table, 0x105);
CHECK_OFFSET(HostForeignKeyDef, tableOwner, 0x109);
CHECK_OFFSET(HostForeignKeyDef, deleteRuleFlags, 0x28c);
CHECK_OFFSET(HostForeignKeyDef, noActionRule, 0x28f);
CHECK_OFFSET(HostForeignKeyDef, changed, 0x290);
CHECK_OFFSET(HostForeignKeyDef, partner, 0x291);

CHECK_OFFSET(HostProcedureItem, owner, 0x104);
CHECK_OFFSET(HostProcedureItem, number, 0x10c);
CHECK_OFFSET(HostProcedureItem, returnHostType, 0x114);
CHECK_OFFSET(HostProcedureItem, hasReturnValue, 0x118);

CHECK_SIZE(HostStyleRow, 58);
CHECK_OFFSET(HostStyleRow, text, 0x04);
CHECK_OFFSET(HostStyleRow, type, 0x08);
CHECK_OFFSET(HostStyleRow, counter, 0x0c);
CHECK_OFFSET(HostStyleRow, flag, 0x10);
CHECK_OFFSET(HostStyleRow, sequence, 0x14);
CHECK_OFFSET(HostStyleRow, secondText, 0x16);
CHECK_OFFSET(HostStyleRow, host01a, 0x1a);

CHECK_SIZE(ClauseCondition, 18);
CHECK_OFFSET(ClauseCondition, value, 0x04);
CHECK_OFFSET(ClauseCondition, connector, 0x08);
CHECK_OFFSET(ClauseCondition, comparison, 0x0c);
CHECK_OFFSET(ClauseCondition, outerJoin, 0x10);

CHECK_SIZE(HostTypeItem, 157);
CHECK_OFFSET(HostTypeItem, typeId, 0x81);
CHECK_OFFSET(HostTypeItem, hostType, 0x85);
CHECK_OFFSET(HostTypeItem, hasCreateParams, 0x89);
CHECK_OFFSET(HostTypeItem, twoCreateParams, 0x8d);

CHECK_SIZE(HostColumnBuffer, 68);
CHECK_OFFSET(HostColumnBuffer, indicator, 0x04);
CHECK_OFFSET(HostColumnBuffer, lengthOut, 0x04);
CHECK_OFFSET(HostColumnBuffer, length, 0x08);
CHECK_OFFSET(HostColumnBuffer, hostType, 0x0c);
CHECK_OFFSET(HostColumnBuffer, oledbType, 0x10);
CHECK_OFFSET(HostColumnBuffer, typeCode, 0x10);
CHECK_OFFSET(HostColumnBuffer, rowVersionMark, 0x14);
CHECK_OFFSET(HostColumnBuffer, scale, 0x18);
CHECK_OFFSET(HostColumnBuffer, boundHostType, 0x1c);
CHECK_OFFSET(HostColumnBuffer, boundType, 0x1c);

CHECK_SIZE(HostTypeEntry, 157);
CHECK_OFFSET(HostTypeEntry, typeCode, 129);
CHECK_OFFSET(HostTypeEntry, hostType, 133);
CHECK_OFFSET(HostTypeEntry, takesLength, 137);
CHECK_OFFSET(HostTypeEntry, takesScale, 141);

CHECK_SIZE(HostOuterJoinRequest, 20);
CHECK_OFFSET(HostOuterJoinRequest, right, 4);
CHECK_OFFSET(HostOuterJoinRequest, comparison, 8);
CHECK_OFFSET(HostOuterJoinRequest, outerSide, 12);
CHECK_OFFSET(HostOuterJoinRequest, output, 16);

CHECK_SIZE(ProcedureParameter, 0x50);
CHECK_OFFSET(ProcedureParameter, nullIndicator, 0x04);
CHECK_OFFSET(ProcedureParameter, size, 0x08);
CHECK_OFFSET(ProcedureParameter, hostType, 0x10);
CHECK_OFFSET(ProcedureParameter, oledbType, 0x14);
CHECK_OFFSET(ProcedureParameter, precision, 0x1c);
CHECK_OFFSET(ProcedureParameter, scale, 0x20);
CHECK_OFFSET(ProcedureParameter, outputFlag, 0x28);
CHECK_OFFSET(ProcedureParameter, numericText, 0x2e);
CHECK_OFFSET(ProcedureParameter, position, 0x44);
CHECK_OFFSET(ProcedureParameter, serverType, 0x14);
CHECK_OFFSET(ProcedureParameter, workBuffer, 0x4c);
CHECK_SIZE(ParameterSlot, 0x62);
CHECK_OFFSET(ParameterSlot, length, 0x08);
CHECK_OFFSET(ParameterSlot, hostType, 0x10);
CHECK_OFFSET(ParameterSlot, oledbType, 0x14);
CHECK_OFFSET(ParameterSlot, name, 0x18);
CHECK_OFFSET(ParameterSlot, precision, 0x46);
CHECK_OFFSET(ParameterSlot, scale, 0x4a);
CHECK_OFFSET(ParameterSlot, bufferSize, 0x4e);
CHECK_OFFSET(ParameterSlot, limit, 0x52);

CHECK_SIZE(HostTableEntry, 426);
CHECK_OFFSET(HostTableEntry, alias, 0x081);
CHECK_OFFSET(HostTableEntry, owner, 0x102);
CHECK_OFFSET(HostTableEntry, position, 0x183);
CHECK_OFFSET(HostTableEntry, holdlock, 0x187);

#include "dblib/dblib.h"

CHECK_SIZE(DBCOL, 122);
CHECK_OFFSET(DBCOL, Type, 98);
CHECK_OFFSET(DBCOL, Precision, 108);
CHECK_OFFSET(DBCOL, Identity, 118);
CHECK_SIZE(DBPROCINFO, 556);
CHECK_OFFSET(DBPROCINFO, ServerMajor, 6);
CHECK_OFFSET(DBPROCINFO, ServerMinor, 8);
CHECK_SIZE(DBNUMERIC, 19);
CHECK_SIZE(DBMONEY, 8);
CHECK_SIZE(DBDATETIME, 8);
CHECK_SIZE(DBDATETIM4, 4);
CHECK_SIZE(DBDATEREC, 48);

CHECK_SIZE(HostDataSourceItem, 8);
CHECK_OFFSET(HostDataSourceItem, connection, 4);
CHECK_OFFSET(HostDataSourceAction, kind, 4);
CHECK_OFFSET(HostDataSourceAction, providerName, 8);
CHECK_OFFSET(HostDataSourceAction, dataSourceName, 12);

#include "host_objects.h"
#include "profile.h"

CHECK_OFFSET(HostPropertyRequest, target, 12);
CHECK_OFFSET(TVITEMA, iSelectedImage, 28);
CHECK_OFFSET(TVITEMA, lParam, 36);
CHECK_SIZE(TVITEMA, 40);
CHECK_OFFSET(TVINSERTSTRUCTA, item, 8);

CHECK_SIZE(ProfileControl, 94);
CHECK_OFFSET(ProfileControl, controlId, 4);
CHECK_OFFSET(ProfileControl, key, 8);
CHECK_OFFSET(ProfileControl, kind, 38);
CHECK_OFFSET(ProfileControl, defaultValue, 42);
CHECK_OFFSET(ProfileControl, value, 82);
CHECK_OFFSET(ProfileControl, handler, 86);
CHECK_OFFSET(ProfileControl, reserved, 90);
CHECK_SIZE(ProfileControlQuery, 32);
CHECK_OFFSET(ProfileControlQuery, answer, 4);
CHECK_OFFSET(ProfileControlQuery, pageValue, 8);
CHECK_OFFSET(ProfileControlQuery, pageWindow, 12);
CHECK_OFFSET(ProfileControlQuery, valueOwner, 16);
CHECK_OFFSET(ProfileControlQuery, firstControlId, 20);
CHECK_OFFSET(ProfileControlQuery, controlCount, 24);
CHECK_OFFSET(ProfileControlQuery, controls, 28);
CHECK_OFFSET(ProfileValueOwner, valueHeap, 16);
