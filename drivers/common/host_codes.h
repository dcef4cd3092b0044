// The host's codes: its request codes and its type codes. Both drivers use
// one numbering of requests, each serving its own subset; where the two
// answer a code differently, its comment says so. Codes that a driver only
// answers with a constant (whose meaning for the host is the host's) keep
// their numbers in the drivers' request tables.
#pragma once

#include <cstdint>

constexpr int32_t kFirstRequestCode = 1;
constexpr int32_t kLastRequestCode = 346;

// --- Connections and transactions ------------------------------------------
constexpr int32_t kRequestCommit = 1;
constexpr int32_t kRequestSetUpConnection = 3; // after the connect: user, database, isolation
constexpr int32_t kRequestDisconnect = 4;
constexpr int32_t kRequestRollback = 6;
constexpr int32_t kRequestConnect = 35;
constexpr int32_t kRequestBeginTransaction = 58;
constexpr int32_t kRequestConnectWithPrompt = 67;
constexpr int32_t kRequestSecondConnection = 116; // qsmss: a cursor context on another record's connection
constexpr int32_t kRequestReadParameters = 170;
constexpr int32_t kRequestFillUserName = 171;
constexpr int32_t kRequestDataSourcesDialog = 227;
constexpr int32_t kRequestConnectWithText = 229;
constexpr int32_t kRequestDisconnectRelease = 230;
constexpr int32_t kRequestProviderList = 233;
constexpr int32_t kRequestProviderDataSources = 234;
constexpr int32_t kRequestDataSourceAction = 235;
constexpr int32_t kRequestCurrentUser = 268; // qsmss, as 171
constexpr int32_t kRequestDdlInTransactions = 337;

// --- Statements, results and procedures -------------------------------------
constexpr int32_t kRequestPrepare = 2;
constexpr int32_t kRequestExecutePrepared = 5; // qsmss: executes statementText (mode 1)
// qsole: prepares with parameters, the prepare flag from requestArgs word 0;
// qsmss: executes statementText with the mode in word 0.
constexpr int32_t kRequestPrepareWithMode = 21;
constexpr int32_t kRequestDescribe = 22;
constexpr int32_t kRequestFetch = 23;
constexpr int32_t kRequestBind = 25;
constexpr int32_t kRequestExecute = 26;
constexpr int32_t kRequestRowCount = 38;
constexpr int32_t kRequestColumnCount = 53;
constexpr int32_t kRequestDescribeBuffers = 54;
constexpr int32_t kRequestBindBuffers = 55;
constexpr int32_t kRequestFetchIntoBuffers = 56;
constexpr int32_t kRequestCancel = 71;
// qsole: the call text of an exec statement; qsmss: runs statementText and
// keeps the result set of the number in requestArgs word 0.
constexpr int32_t kRequestProcedureCall = 75;
constexpr int32_t kRequestSyntaxCheck = 76;
constexpr int32_t kRequestExecuteStatement = 88; // as 26 (qsole) or 5 (qsmss)
constexpr int32_t kRequestNextResult = 96;
constexpr int32_t kRequestShowPlan = 98;
constexpr int32_t kRequestNewTimestamp = 99;
constexpr int32_t kRequestExecuteAgain = 102; // qsole, as 5
constexpr int32_t kRequestFetchAcrossResults = 117;
constexpr int32_t kRequestPreviousStatus = 118;
constexpr int32_t kRequestReadLongValue = 120;
constexpr int32_t kRequestWriteLongValue = 121;
constexpr int32_t kRequestScrollFirst = 164;
constexpr int32_t kRequestScrollPrevious = 165;
constexpr int32_t kRequestScrollRandom = 166;
constexpr int32_t kRequestScrollRelative = 167;
constexpr int32_t kRequestScrollLast = 168;
constexpr int32_t kRequestPrepareForParameters = 224;
constexpr int32_t kRequestNativeHandle = 226;
constexpr int32_t kRequestKeepAnswerMss = 241;
constexpr int32_t kRequestPrepareReleasingLists = 243;
constexpr int32_t kRequestBindParameters = 244;
constexpr int32_t kRequestExecuteBound = 245; // qsole, as 5
constexpr int32_t kRequestReleaseSlotList = 246;
constexpr int32_t kRequestKeepAnswer = 247;
constexpr int32_t kRequestCallProcedure = 248;
constexpr int32_t kRequestIdentityValue = 276;

// --- Catalog and types -------------------------------------------------------
constexpr int32_t kRequestAllTables = 7; // the table list, statementText cleared first
constexpr int32_t kRequestTableList = 8;
constexpr int32_t kRequestColumnList = 9;
constexpr int32_t kRequestIndexList = 10;
constexpr int32_t kRequestSelectTypeInControl = 12;
constexpr int32_t kRequestTypeOfControlSelection = 13;
constexpr int32_t kRequestTypeNameText = 14;
constexpr int32_t kRequestTypeForToken = 15;
constexpr int32_t kRequestFillTypeControl = 16;
constexpr int32_t kRequestTypeSize = 17; // qsole: the column size; qsmss: the maximum length
constexpr int32_t kRequestCheckIdentifier = 19;
constexpr int32_t kRequestDatabaseList = 20;
constexpr int32_t kRequestProcedureParameters = 30;
constexpr int32_t kRequestTypeHostType = 37;
constexpr int32_t kRequestTypeDefaultLength = 39; // qsole: the host size
constexpr int32_t kRequestIsCatalogTable = 42;
constexpr int32_t kRequestIsCatalogColumn = 47;
constexpr int32_t kRequestDriverInfoItem = 57;
constexpr int32_t kRequestObjectId = 59;
constexpr int32_t kRequestUniqueKeyColumns = 61;
constexpr int32_t kRequestColumnAttributes = 64;
constexpr int32_t kRequestTablesWithAttributes = 70;
constexpr int32_t kRequestProcedureList = 73;
constexpr int32_t kRequestProcedureText = 74;
constexpr int32_t kRequestDisplayFormats = 89;
constexpr int32_t kRequestValidationRules = 90;
constexpr int32_t kRequestCatalogOwner = 94;
constexpr int32_t kRequestViewText = 97;
constexpr int32_t kRequestCasePreserved = 101;
constexpr int32_t kRequestEchoArgument = 106;
constexpr int32_t kRequestTableAttributes = 107;
constexpr int32_t kRequestColumnAttributesOfTables = 110;
constexpr int32_t kRequestMaxTableName = 122;
constexpr int32_t kRequestMaxOwnerName = 123;
constexpr int32_t kRequestProviderTypeCount = 124;
constexpr int32_t kRequestMaxDecimalScale = 125;
constexpr int32_t kRequestProceduresSchema = 136; // qsole
constexpr int32_t kRequestTextLimit = 169;
constexpr int32_t kRequestHasPrimaryKey = 182;
constexpr int32_t kRequestPrimaryKey = 199;
constexpr int32_t kRequestForeignKeys = 200;
constexpr int32_t kRequestReferencingTables = 210;
constexpr int32_t kRequestEditStyles = 215;
constexpr int32_t kRequestSyntaxQualifiers = 239;
// qsole: as 136; qsmss: the host's record of syntax limits filled.
constexpr int32_t kRequestSyntaxLimits = 249;
constexpr int32_t kRequestTypeList = 252;
constexpr int32_t kRequestStaticBind = 275;

// --- Syntax and SQL text -------------------------------------------------------
constexpr int32_t kRequestAggregateFunctions = 28;
constexpr int32_t kRequestFunctions = 29;
constexpr int32_t kRequestDateTimeLiteral = 49;
constexpr int32_t kRequestClusteredIndex = 81; // qsole: the CreateIndex pattern has &Clustered
constexpr int32_t kRequestOuterJoin = 84;
constexpr int32_t kRequestQuoteName = 172;
constexpr int32_t kRequestOuterJoinProfile = 173; // qsole: ANSI, escape or the profile's own style
constexpr int32_t kRequestOuterJoinStyle = 183;
constexpr int32_t kRequestComputeWords = 184;
constexpr int32_t kRequestHoldlockWords = 185;
constexpr int32_t kRequestTableReferences = 189;
constexpr int32_t kRequestKeywordList = 191;
constexpr int32_t kRequestDateTimeNotSearchable = 194;
constexpr int32_t kRequestOuterJoinStyleToo = 207; // as 183
constexpr int32_t kRequestNamesPrimaryKeys = 212;
constexpr int32_t kRequestTimeNotSearchable = 232;
constexpr int32_t kRequestConditions = 238;
constexpr int32_t kRequestNonClusteredPrimaryKey = 279;
constexpr int32_t kRequestDefaultValues = 283;
constexpr int32_t kRequestIgnorableMessage = 294;
constexpr int32_t kRequestHostMode = 296;

// --- DDL and the extended-attribute catalog ----------------------------------
constexpr int32_t kRequestSaveAttributes = 45;
constexpr int32_t kRequestDeleteAttributes = 60;
constexpr int32_t kRequestCanRenameTable = 127;
constexpr int32_t kRequestCanRenameColumn = 128;
constexpr int32_t kRequestCanModifyColumn = 130;
constexpr int32_t kRequestIndexColumnsDescend = 133;
constexpr int32_t kRequestCreateTable = 139;
constexpr int32_t kRequestCreateIndex = 140;
constexpr int32_t kRequestRenameTable = 141;
constexpr int32_t kRequestRenameColumns = 142;
// qsole: the ModifyColumn statements; qsmss: the defaults of the columns.
constexpr int32_t kRequestModifyColumns = 143;
constexpr int32_t kRequestDeleteColumns = 144;
constexpr int32_t kRequestDropIndex = 145;
constexpr int32_t kRequestCanModifyColumnToo = 146; // as 130
constexpr int32_t kRequestAddColumns = 147;
constexpr int32_t kRequestDropTable = 148;
constexpr int32_t kRequestDeleteAttributesToo = 150; // qsmss, as 60
constexpr int32_t kRequestPurgeAttributes = 153;
constexpr int32_t kRequestCanCreatePrimaryKey = 195;
constexpr int32_t kRequestCanCreateForeignKey = 196;
constexpr int32_t kRequestCanAlterPrimaryKey = 197;
constexpr int32_t kRequestCanAlterForeignKey = 198;
constexpr int32_t kRequestDeleteRules = 201;
constexpr int32_t kRequestPrimaryKeyClause = 205;
constexpr int32_t kRequestAlterPrimaryKey = 206;
constexpr int32_t kRequestForeignKeyClauses = 208;
constexpr int32_t kRequestAlterForeignKeys = 209;
constexpr int32_t kRequestCannotDropPrimaryKey = 213;
constexpr int32_t kRequestCannotDropForeignKey = 214;
constexpr int32_t kRequestWriteEditStyle = 217;
constexpr int32_t kRequestDeleteEditStyle = 218;
constexpr int32_t kRequestOldServer = 269;
// qsole: 1 when the session offers the table definition interface (317 to
// 322) or the index definition interface (330, 332).
constexpr int32_t kRequestTableDefinitionFirst = 317;
constexpr int32_t kRequestTableDefinitionLast = 322;
constexpr int32_t kRequestIndexDefinition = 330;
constexpr int32_t kRequestIndexDefinitionToo = 332;
// qsole: definition changes through the provider.
constexpr int32_t kRequestCreateTableViaProvider = 323;
constexpr int32_t kRequestDropTableViaProvider = 324;
constexpr int32_t kRequestAddColumnsViaProvider = 325;
constexpr int32_t kRequestDropColumnsViaProvider = 326;
constexpr int32_t kRequestRenameColumnsViaProvider = 327;
constexpr int32_t kRequestModifyColumnsViaProvider = 328;
constexpr int32_t kRequestCreateIndexViaProvider = 329;
constexpr int32_t kRequestDropIndexViaProvider = 331;

// --- Extension objects and security administration ---------------------------
constexpr int32_t kRequestAdminMenu = 72;
constexpr int32_t kRequestExtensionObject = 298;
constexpr int32_t kRequestUserIsDboForUsers = 299;
constexpr int32_t kRequestUserList = 300;
constexpr int32_t kRequestDropUser = 301;
constexpr int32_t kRequestFreeUserList = 302;
constexpr int32_t kRequestUserIsDboForGroups = 303;
constexpr int32_t kRequestGroupList = 304;
constexpr int32_t kRequestDropGroup = 305;
constexpr int32_t kRequestFreeGroupList = 306;
constexpr int32_t kRequestUserIsDboForLogins = 307;
constexpr int32_t kRequestLoginList = 308;
constexpr int32_t kRequestDropLogin = 309;
constexpr int32_t kRequestFreeLoginList = 310;
constexpr int32_t kRequestUserIsDboOrNull = 313;
constexpr int32_t kRequestTableSecurity = 314;
constexpr int32_t kRequestCommandSecurity = 315;

// The type code of a value as the host holds it (a column's, a buffer's or
// a parameter's hostType).
enum HostType : int32_t {
    kHostTypeChar = 1,
    kHostTypeVarchar = 2,
    kHostTypeDouble = 3,
    kHostTypeDecimal = 4,   // a HostDecimal, or a number as text where a driver says so
    kHostTypeInt = 5,       // 32 bits
    kHostTypeSmallint = 6,  // 16 bits
    kHostTypeDate = 7,      // a HostDateTime without time
    kHostTypeTime = 8,      // a HostDateTime without date
    kHostTypeDateTime = 9,  // a HostDateTime
    kHostTypeTinyint = 11,  // 8 bits, unsigned
    kHostTypeLongText = 14,
    kHostTypeBinary = 15,
    kHostTypeBit = 16,
    kHostTypeMoney = 17,
    kHostTypeRowVersion = 18, // a row version (a timestamp column), held as hex text
    kHostTypeUSmallint = 19,  // 16 bits, unsigned
    kHostTypeUInt = 20,       // 32 bits, unsigned
    kHostTypeReal = 21,       // a 4-byte float
    kHostTypeLong = 22,       // 32 bits, as 5
    kHostTypeBigint = 23,     // 64 bits
};
