/*
 * Finds the handler for a host request by its code, calls it and keeps the record's answer fields
 * in order around the call. Handlers sit in two tables, an array indexed by code and a map that is
 * searched when the array has no entry; both are built at first use. MssDispatchRequest clears the
 * old answer, turns away what the record's busyState does not allow, empties the command buffer,
 * runs the handler and derives sqlCode from returnCode. Answers that need no server, such as
 * constants, word lists and context flags, are given by small handlers here. MssReplaceHandler
 * writes into the same tables, so a change holds for every record.
 */
#include "mss_dispatch.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>

#include "dbcs.h"
#include "mss_blob.h"
#include "mss_buffers.h"
#include "mss_catalog.h"
#include "mss_conditions.h"
#include "mss_connect.h"
#include "mss_ddl.h"
#include "mss_context.h"
#include "mss_exec.h"
#include "mss_module.h"
#include "mss_results.h"
#include "mss_rpc.h"
#include "mss_security.h"
#include "mss_syntax.h"
#include "mss_types.h"

namespace {

// The lists of requests 28, 29, 184 and 185. The host reads each up to the
// entry that points to an empty text.
const char* const g_aggregates[] = {"avg( )", "max( )", "min( )", "sum( )", "count(*)", "count( )", "", nullptr};
const char* const g_functions[] = {
    "ascii( )", "char( )", "charindex( )", "difference", "lower( )", "ltrim( )", "replicate( )", "right",
    "rtrim( )", "soundex( )", "space( )", "str", "stuff( )", "substring( )", "upper( )", "dateadd( )",
    "datediff( )", "datename( )", "datepart()", "getdate()", "patindex( )", "textptr( )", "textvalid( )",
    "abs( )", "acos( )", "asin( )", "atan( )", "atn2( )", "ceiling( )", "cos( )", "cot( )", "degrees( )",
    "exp( )", "floor( )", "log( )", "log10( )", "pi()", "power( )", "radians( )", "rand( )", "round( )",
    "sign( )", "sin( )", "sqrt( )", "tan( )", "convert( )", "", nullptr};
const char* const g_compute[] = {"compute", "", nullptr};
const char* const g_holdlock[] = {"holdlock", "", nullptr};
const char g_dbo[] = "dbo";

// The first table has one slot for each code up to this one and is indexed without a bounds check,
// so a handler for a higher code has to go into the second table.
constexpr int32_t kLastFirstLevel = kRequestCommandSecurity;
// The requests still let through while rows are pending; the others are refused with a message.
constexpr int32_t kRowsPendingCodes[] = {kRequestCancel, kRequestFetchIntoBuffers, kRequestFetch};

// The value is a template argument, so each constant becomes a plain function that fits a table
// slot.
template <intptr_t value>
void AnswerConstant(HostRequest* r) {
    r->result = value;
}

// The result is the address of the driver's static array: it stays valid after the request, and
// the host must not free it.
template <const char* const* list>
void AnswerList(HostRequest* r) {
    r->result = reinterpret_cast<intptr_t>(list);
}

// Leaves the answer as MssDispatchRequest prepared it: zeros, or the previous answer for the few
// codes it does not clear.
void AnswerNothing(HostRequest*) {}

// Works before a connect too: without a context or its work area the owner is "dbo".
void AnswerCatalogOwner(HostRequest* r) {
    MssContext* c = ContextOf(r);
    if (!c || !c->workArea) {
        r->result = reinterpret_cast<intptr_t>(g_dbo);
        return;
    }
    // The host gets a copy in the work area, not the context's own field, and the next use of the
    // work area overwrites it. The name takes at most 33 bytes with its terminator.
    strcpy(c->workArea, c->catalogOwner);
    r->result = reinterpret_cast<intptr_t>(c->workArea);
}

void AnswerTextLimit(HostRequest* r) {
    MssContext* c = ContextOf(r);
    // No limit and the exact text "0" both answer 4096; "8000" answers 8000. The text holds digits
    // only, so atol needs no error check.
    if (!c || !c->textLimit || strcmp(c->textLimit, "0") == 0) r->result = 4096;
    else r->result = atol(c->textLimit);
}

void AnswerOuterJoinStyle(HostRequest* r) {
    MssContext* c = ContextOf(r);
    // Both conditions must hold: the ANSI style was chosen and the server is at least 6.5, which
    // is stored as 65. A 6.0 server (60) answers 0 whatever the style.
    r->result = c && c->outerJoinStyle == 1 && c->serverVersion >= 65 ? 1 : 0;
}

void AnswerDateTimeSearch(HostRequest* r) {
    MssContext* c = ContextOf(r);
    // The answer is the flag turned round: 1 means that date and time columns may not be searched.
    // Without a context the 0 set by the dispatcher stands.
    if (c) r->result = (c->flags & kMssDateTimeAllowed) ? 0 : 1;
}

// The host's record of request 249: twelve 16-bit words.
#pragma pack(push, 1)
struct HostSyntaxLimits {
    // The host reads this layout as it lies in memory, 24 bytes in all, so neither the word size
    // nor the count may change.
    int16_t words[12];
};
#pragma pack(pop)

void FillSyntaxLimits(HostRequest* r) {
    auto* limits = reinterpret_cast<HostSyntaxLimits*>(r->requestArgs[1]);
    if (limits) {
        // Words 6 and 7 are not written and keep what the host put there. The result is 1 even
        // when no record was passed.
        for (int i : {0, 1, 2, 9}) limits->words[i] = 0;
        for (int i : {3, 4, 5}) limits->words[i] = 1;
        limits->words[8] = 32767;
        limits->words[10] = 4;
        limits->words[11] = 4;
    }
    r->result = 1;
}

void AnswerOldServer(HostRequest* r) {
    MssContext* c = ContextOf(r);
    // True for servers below 6.0. A version text without digits is parsed as 60 and so does not
    // count as old.
    if (c) r->result = c->serverVersion >= 60 ? 0 : 1;
}

void AnswerStaticBind(HostRequest* r) {
    MssContext* c = ContextOf(r);
    r->result = c && (c->flags & kMssStaticBind) ? 1 : 0;
}

void AnswerIgnorableMessage(HostRequest* r) {
    if (IsIgnorableMessage(r->requestArgs[4])) r->result = 1;
}

// The comparison ignores case, so "DBO" counts too; a record without a user name answers 0.
void AnswerUserIsDbo(HostRequest* r) { r->result = r->userName && DbcsEqualNoCase(r->userName, g_dbo) ? 1 : 0; }

void EchoArgument(HostRequest* r) { r->result = r->requestArgs[1]; }

void RowsAffectedRequest(HostRequest* r) { GetRowsAffected(r); }
void NextResultRequest(HostRequest* r) { NextResultSet(r); }

using FirstLevel = std::array<MssHandler, kLastFirstLevel + 1>;
using SecondLevel = std::map<int32_t, MssHandler>;

// Every code the first level serves, each given its handler in
// MakeFirstLevel (the placeholder answer "not available yet" is set first,
// and a test checks that no served code keeps it).
constexpr std::initializer_list<int> kFirstLevelServed = {
    7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 19, 20, 22, 23, 25, 30, 37, 39, 42, 47, 49, 53, 54, 55, 56, 59,
    61, 64, 67, 70, 72, 73, 74, 84, 89, 90, 97, 98, 99, 117, 120, 121, 164, 165, 166, 167, 168, 182, 215,
    238, 252, 276, 298, 300, 301, 302, 304, 305, 306, 308, 309, 310, 314, 315,
};
// Codes of the second table. The first table is asked first, so a code with a handler there would
// hide its entry here.
constexpr std::initializer_list<int> kSecondLevelServed = {
    45, 60, 150, 139, 140, 145, 147, 148, 141, 142, 143, 205, 206, 208, 209, 153, 199, 200, 210, 217, 218, 248, 283,
};

FirstLevel MakeFirstLevel() {
    // Empty braces set every slot to null, and null is how the lookups tell that a code is not
    // served at this level.
    FirstLevel t{};
    // The placeholders have to go in before the real handlers: run later, this loop would
    // overwrite them.
    for (int code : kFirstLevelServed) t[size_t(code)] = MssRequestNotAvailable;
    t[kRequestCommit] = CommitRequest;
    for (int code : {2, 11, 26, 43, 102}) t[size_t(code)] = AnswerNothing;
    t[kRequestSetUpConnection] = SetUpConnection;
    t[kRequestDisconnect] = Disconnect;
    t[kRequestExecutePrepared] = ExecuteRequest;
    t[kRequestExecuteStatement] = ExecuteRequest;
    t[kRequestRollback] = RollbackRequest;
    t[kRequestPrepareWithMode] = ExecuteWithModeRequest;
    t[kRequestSelectTypeInControl] = SelectTypeInControl;
    t[kRequestTypeOfControlSelection] = TypeOfControlSelection;
    t[kRequestTypeNameText] = TypeNameTextRequest;
    t[kRequestTypeForToken] = TypeCodeForTokenRequest;
    t[kRequestFillTypeControl] = FillTypeControl;
    t[kRequestTypeSize] = TypeMaxLengthRequest;
    t[kRequestCheckIdentifier] = IsValidIdentifier;
    t[kRequestDescribe] = DescribeResults;
    t[kRequestFetch] = FetchRow;
    t[kRequestBind] = BindResults;
    t[kRequestTypeHostType] = TypeHostCodeRequest;
    t[kRequestTypeDefaultLength] = TypeDefaultLengthRequest;
    t[kRequestDateTimeLiteral] = DateTimeLiteral;
    t[kRequestColumnCount] = CountCursorColumns;
    t[kRequestDescribeBuffers] = DescribeBufferColumns;
    t[kRequestBindBuffers] = BindBufferColumns;
    t[kRequestFetchIntoBuffers] = FetchBufferRow;
    t[kRequestOuterJoin] = OuterJoinText;
    // Several codes may share one handler, as these two do; the record's requestCode still says
    // which was asked.
    t[kRequestAllTables] = MssTableList;
    t[kRequestTableList] = MssTableList;
    t[kRequestColumnList] = MssColumnList;
    t[kRequestIndexList] = MssIndexList;
    t[kRequestDatabaseList] = MssDatabaseList;
    t[kRequestProcedureParameters] = MssProcedureParameters;
    t[kRequestObjectId] = MssObjectId;
    t[kRequestUniqueKeyColumns] = MssUniqueKeyColumns;
    t[kRequestColumnAttributes] = MssColumnWithAttributes;
    t[kRequestTablesWithAttributes] = MssTableWithAttributes;
    t[kRequestProcedureList] = MssProcedureList;
    t[kRequestProcedureText] = MssProcedureSource;
    t[kRequestViewText] = MssViewSource;
    t[kRequestHasPrimaryKey] = MssHasPrimaryKey;
    t[kRequestFetchAcrossResults] = FetchRowAcrossResults;
    t[kRequestScrollFirst] = CursorFetchFirst;
    t[kRequestScrollPrevious] = CursorFetchPrevious;
    t[kRequestScrollRandom] = CursorFetchRandom;
    t[kRequestScrollRelative] = CursorFetchRelative;
    t[kRequestScrollLast] = CursorFetchLast;
    t[kRequestTypeList] = TypeListRequest;
    t[kRequestConditions] = ScanClauseConditions;
    t[kRequestIsCatalogTable] = MssIsCatalogTable;
    t[kRequestIsCatalogColumn] = MssIsCatalogColumn;
    t[kRequestDisplayFormats] = MssReadFormats;
    t[kRequestValidationRules] = MssReadRules;
    t[kRequestEditStyles] = MssReadEditStyles;
    t[kRequestShowPlan] = ShowPlan;
    t[kRequestReadLongValue] = SelectLongValue;
    t[kRequestWriteLongValue] = UpdateLongValue;
    t[kRequestNewTimestamp] = GetNewTimestamp;
    t[kRequestIdentityValue] = GetIdentityValue;
    t[kRequestAggregateFunctions] = AnswerList<g_aggregates>;
    t[kRequestFunctions] = AnswerList<g_functions>;
    // Connecting goes through the table like any other request, so a handler reached before it
    // must cope with a missing context.
    t[kRequestConnect] = ConnectServer;
    t[kRequestRowCount] = RowsAffectedRequest;
    t[kRequestBeginTransaction] = BeginTransactionRequest;
    t[kRequestCancel] = CancelRequest;
    t[kRequestProcedureCall] = ResultSetRequest;
    t[kRequestSyntaxCheck] = SyntaxCheckRequest;
    t[kRequestCatalogOwner] = AnswerCatalogOwner;
    t[kRequestNextResult] = NextResultRequest;
    t[kRequestEchoArgument] = EchoArgument;
    t[kRequestSecondConnection] = MakeCursorContext;
    t[kRequestTextLimit] = AnswerTextLimit;
    t[kRequestReadParameters] = ApplyParameterRequest;
    t[kRequestFillUserName] = ReadCurrentUser;
    t[kRequestCurrentUser] = ReadCurrentUser;
    // From here on come the fixed answers, mostly yes or no questions of the host. A code listed
    // twice in this method would take the later assignment.
    for (int code : {77, 79, 80, 81, 82, 83, 86, 87, 95, 100, 101, 103, 112, 115, 135, 136, 137, 156, 173, 192,
                     193, 240, 279, 311})
        t[size_t(code)] = AnswerConstant<1>;
    for (int code : {57, 78, 85, 105, 108, 109, 118, 131, 132, 133, 174, 221, 250}) t[size_t(code)] = AnswerConstant<0>;
    for (int code : {122, 123, 124}) t[size_t(code)] = AnswerConstant<30>;
    t[kRequestMaxDecimalScale] = AnswerConstant<38>;
    t[126] = AnswerConstant<16>;
    t[kRequestOuterJoinStyle] = AnswerOuterJoinStyle;
    t[kRequestOuterJoinStyleToo] = AnswerOuterJoinStyle;
    t[kRequestComputeWords] = AnswerList<g_compute>;
    t[kRequestHoldlockWords] = AnswerList<g_holdlock>;
    t[kRequestDateTimeNotSearchable] = AnswerDateTimeSearch;
    t[kRequestStaticBind] = AnswerStaticBind;
    t[kRequestIgnorableMessage] = AnswerIgnorableMessage;
    // Four questions with one answer: whether the current user is dbo.
    for (int code : {kRequestUserIsDboForUsers, kRequestUserIsDboForGroups, kRequestUserIsDboForLogins,
                     kRequestUserIsDboOrNull})
        t[size_t(code)] = AnswerUserIsDbo;
    // The security administration.
    t[kRequestConnectWithPrompt] = ConnectWithPrompt;
    t[kRequestAdminMenu] = MssAddSecurityMenu;
    t[kRequestUserList] = MssListUsersRequest;
    t[kRequestDropUser] = MssDropUser;
    t[kRequestFreeUserList] = MssFreeUserListRequest;
    t[kRequestGroupList] = MssListGroupsRequest;
    t[kRequestDropGroup] = MssDropGroup;
    t[kRequestFreeGroupList] = MssFreeGroupListRequest;
    t[kRequestLoginList] = MssListLoginsRequest;
    t[kRequestDropLogin] = MssDropLogin;
    t[kRequestFreeLoginList] = MssFreeLoginListRequest;
    t[kRequestExtensionObject] = MssCreateExtensionObject;
    t[kRequestTableSecurity] = MssTableSecurityRequest;
    t[kRequestCommandSecurity] = MssCommandSecurityRequest;
    return t;
}

SecondLevel MakeSecondLevel() {
    SecondLevel t;
    // Indexing the map creates the entry, so a code becomes served by being assigned here,
    // placeholder or not.
    for (int code : kSecondLevelServed) t[code] = MssRequestNotAvailable;
    for (int code : {127, 128, 157, 158, 159, 163, 195, 196, 197, 198, 203, 212, 277, 278, 280, 281, 282, 344})
        t[code] = AnswerConstant<1>;
    for (int code : {104, 129, 130, 161, 162, 204, 213}) t[code] = AnswerConstant<0>;
    t[225] = AnswerConstant<4>;
    t[kRequestSyntaxLimits] = FillSyntaxLimits;
    t[kRequestCreateTable] = DdlCreateTable;
    t[kRequestAddColumns] = DdlAddColumns;
    t[kRequestDropTable] = DdlDropTable;
    t[kRequestCreateIndex] = DdlCreateIndex;
    t[kRequestDropIndex] = DdlDropIndex;
    t[kRequestRenameTable] = DdlRenameTable;
    t[kRequestRenameColumns] = DdlRenameColumns;
    // Modifying columns comes down to their defaults: the handler drops and adds default
    // constraints and changes neither type nor length.
    t[kRequestModifyColumns] = DdlReplaceDefaults;
    t[kRequestPrimaryKeyClause] = DdlAppendPrimaryKey;
    t[kRequestAlterPrimaryKey] = DdlReplacePrimaryKey;
    t[kRequestForeignKeyClauses] = DdlAppendForeignKeys;
    t[kRequestAlterForeignKeys] = DdlReplaceForeignKeys;
    t[kRequestSaveAttributes] = MssSaveAttributes;
    t[kRequestDeleteAttributes] = MssDeleteAttributes;
    t[kRequestDeleteAttributesToo] = MssDeleteAttributes;
    t[kRequestPurgeAttributes] = MssPurgeAttributes;
    t[kRequestWriteEditStyle] = MssWriteEditStyle;
    t[kRequestDeleteEditStyle] = MssDeleteEditStyle;
    t[kRequestPrimaryKey] = MssPrimaryKey;
    t[kRequestForeignKeys] = MssForeignKeys;
    t[kRequestReferencingTables] = MssReferencingTables;
    t[kRequestDefaultValues] = MssDefaultValueList;
    t[kRequestCallProcedure] = CallProcedureRequest;
    t[kRequestOldServer] = AnswerOldServer;
    return t;
}

// Built on the first call, not at program start, so no other static object has to be ready before
// it. The reference is not const because MssReplaceHandler writes through it.
FirstLevel& First() {
    static FirstLevel table = MakeFirstLevel();
    return table;
}

SecondLevel& Second() {
    static SecondLevel table = MakeSecondLevel();
    return table;
}

// Returns the slot itself, not the handler, so that a caller can overwrite it. The range test must
// come before the array is indexed; codes outside it, 0 and negatives included, go on to the map
// lookup.
MssHandler* Place(int32_t code) {
    if (code >= 1 && code <= kLastFirstLevel && First()[size_t(code)]) return &First()[size_t(code)];
    auto it = Second().find(code);
    return it == Second().end() ? nullptr : &it->second;
}

} // namespace

// Gives 1 or 2 for the table that serves the code and 0 for neither, in the same search order as
// Place.
int MssRequestLevel(int32_t code) {
    if (code >= 1 && code <= kLastFirstLevel && First()[size_t(code)]) return 1;
    return Second().count(code) ? 2 : 0;
}

MssHandler MssFindHandler(int32_t code) {
    MssHandler* p = Place(code);
    return p ? *p : nullptr;
}

// Returns the previous handler so that the caller can put it back. A code that is not served gets
// null, and no entry is made for it.
MssHandler MssReplaceHandler(int32_t code, MssHandler handler) {
    MssHandler* p = Place(code);
    if (!p) return nullptr;
    MssHandler old = *p;
    *p = handler;
    return old;
}

void MssRequestNotAvailable(HostRequest* r) { LoadRequestMessage(r, kMssRequestNotAvailable); }

// A handler that needs a connection can simply return on null, as the message is loaded here. The
// context alone is not enough: its work area must exist too.
MssContext* ConnectedContext(HostRequest* r) {
    MssContext* c = ContextOf(r);
    if (c && c->workArea) return c;
    LoadRequestMessage(r, kMssNeedsConnection);
    return nullptr;
}

void MssDispatchRequest(HostRequest* r) {
    if (!r) return;
    int32_t code = r->requestCode;
    // These codes leave the previous request's code, result and message standing. For all others
    // the clearing is needed, because handlers test returnCode to see whether an earlier step
    // failed, and some set a result only in one case.
    if (code != kRequestKeepAnswerMss && code != kRequestReleaseSlotList && code != kRequestKeepAnswer) {
        r->returnCode = 0;
        r->result = 0;
        r->messageText[0] = 0;
    }
    switch (r->busyState) {
    // After a cancel no code reaches its handler, a second cancel included, until something
    // outside this method changes busyState.
    case kBusyCancelled: return;
    case kBusyRowsPending: {
        bool allowed = false;
        for (int32_t c : kRowsPendingCodes) allowed = allowed || c == code;
        if (!allowed) {
            MssLoadMessage(r, kMssRowsPending);
            return;
        }
        break;
    }
    case kBusyResponsePending:
        // While a response is pending, cancel is the only request that goes through.
        if (code != kRequestCancel) {
            MssLoadMessage(r, kMssResponsePending);
            return;
        }
        break;
    default: break;
    }
    // Kept from before the call, as a handler may change busyState and the cancel rule below
    // depends on the earlier state.
    int32_t busy = r->busyState;
    // A batch the server refused (results of another still pending) stays
    // in the command buffer, and the next command would be appended to it:
    // each request starts from an empty buffer, so nothing refused runs later.
    if (busy != kBusyResponsePending) dbfreebuf(ConnectionOf(r));
    // A code outside the host's numbering is not a request: never a silent
    // success.
    if (code < kFirstRequestCode || code > kLastRequestCode) LoadRequestMessage(r, kMssNotSupported);
    else if (MssHandler handler = MssFindHandler(code)) handler(r);
    // Runs after the handler and overrides any state it set. Only a successful cancel of a pending
    // response leaves the record cancelled; a failed one, or one with rows pending, makes it idle.
    if (code == kRequestCancel)
        r->busyState = r->returnCode == 0 && busy == kBusyResponsePending ? kBusyCancelled : kBusyIdle;
    // Return codes 1 and 3 become 100, the SQL code for no row found. 0 stays 0, and anything
    // else, such as 2 or a negative code, becomes -1.
    r->sqlCode = r->returnCode == 0 ? 0 : r->returnCode == 1 || r->returnCode == 3 ? 100 : -1;
}
