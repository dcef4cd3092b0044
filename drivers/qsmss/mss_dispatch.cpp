#include "mss_dispatch.h"

#include <array>
#include <cstdio>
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

constexpr int32_t kLastFirstLevel = 315;
constexpr int32_t kRowsPendingCodes[] = {kRequestCancel, kRequestFetchIntoBuffers, kRequestFetch};

template <intptr_t value>
void AnswerConstant(HostRequest* r) {
    r->result = value;
}

template <const char* const* list>
void AnswerList(HostRequest* r) {
    r->result = reinterpret_cast<intptr_t>(list);
}

void AnswerNothing(HostRequest*) {}

void AnswerCatalogOwner(HostRequest* r) {
    MssContext* c = ContextOf(r);
    if (!c || !c->workArea) {
        r->result = reinterpret_cast<intptr_t>(g_dbo);
        return;
    }
    strcpy(c->workArea, c->catalogOwner);
    r->result = reinterpret_cast<intptr_t>(c->workArea);
}

void AnswerTextLimit(HostRequest* r) {
    MssContext* c = ContextOf(r);
    if (!c || !c->textLimit || strcmp(c->textLimit, "0") == 0) r->result = 4096;
    else r->result = atol(c->textLimit);
}

void AnswerOuterJoinStyle(HostRequest* r) {
    MssContext* c = ContextOf(r);
    r->result = c && c->outerJoinStyle == 1 && c->serverVersion >= 65 ? 1 : 0;
}

void AnswerDateTimeSearch(HostRequest* r) {
    MssContext* c = ContextOf(r);
    if (c) r->result = (c->flags & kMssDateTimeAllowed) ? 0 : 1;
}

// The host's record of request 249: twelve 16-bit words.
#pragma pack(push, 1)
struct HostSyntaxLimits {
    int16_t words[12];
};
#pragma pack(pop)

void FillSyntaxLimits(HostRequest* r) {
    auto* limits = reinterpret_cast<HostSyntaxLimits*>(r->requestArgs[1]);
    if (limits) {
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
    if (c) r->result = c->serverVersion >= 60 ? 0 : 1;
}

void AnswerStaticBind(HostRequest* r) {
    MssContext* c = ContextOf(r);
    r->result = c && (c->flags & kMssStaticBind) ? 1 : 0;
}

void AnswerIgnorableMessage(HostRequest* r) {
    if (IsIgnorableMessage(r->requestArgs[4])) r->result = 1;
}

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
constexpr std::initializer_list<int> kSecondLevelServed = {
    45, 60, 150, 139, 140, 145, 147, 148, 141, 142, 143, 205, 206, 208, 209, 153, 199, 200, 210, 217, 218, 248, 283,
};

FirstLevel MakeFirstLevel() {
    FirstLevel t{};
    for (int code : kFirstLevelServed) t[size_t(code)] = MssRequestNotAvailable;
    t[1] = CommitRequest;
    for (int code : {2, 11, 26, 43, 102}) t[size_t(code)] = AnswerNothing;
    t[3] = SetUpConnection;
    t[4] = Disconnect;
    t[5] = ExecuteRequest;
    t[88] = ExecuteRequest;
    t[6] = RollbackRequest;
    t[21] = ExecuteWithModeRequest;
    t[12] = SelectTypeInControl;
    t[13] = TypeOfControlSelection;
    t[14] = TypeNameTextRequest;
    t[15] = TypeCodeForTokenRequest;
    t[16] = FillTypeControl;
    t[17] = TypeMaxLengthRequest;
    t[19] = IsValidIdentifier;
    t[22] = DescribeResults;
    t[23] = FetchRow;
    t[25] = BindResults;
    t[37] = TypeHostCodeRequest;
    t[39] = TypeDefaultLengthRequest;
    t[49] = DateTimeLiteral;
    t[53] = CountCursorColumns;
    t[54] = DescribeBufferColumns;
    t[55] = BindBufferColumns;
    t[56] = FetchBufferRow;
    t[84] = OuterJoinText;
    t[7] = MssTableList;
    t[8] = MssTableList;
    t[9] = MssColumnList;
    t[10] = MssIndexList;
    t[20] = MssDatabaseList;
    t[30] = MssProcedureParameters;
    t[59] = MssObjectId;
    t[61] = MssUniqueKeyColumns;
    t[64] = MssColumnWithAttributes;
    t[70] = MssTableWithAttributes;
    t[73] = MssProcedureList;
    t[74] = MssProcedureSource;
    t[97] = MssViewSource;
    t[182] = MssHasPrimaryKey;
    t[117] = FetchRowAcrossResults;
    t[164] = CursorFetchFirst;
    t[165] = CursorFetchPrevious;
    t[166] = CursorFetchRandom;
    t[167] = CursorFetchRelative;
    t[168] = CursorFetchLast;
    t[252] = TypeListRequest;
    t[238] = ScanClauseConditions;
    t[42] = MssIsCatalogTable;
    t[47] = MssIsCatalogColumn;
    t[89] = MssReadFormats;
    t[90] = MssReadRules;
    t[215] = MssReadEditStyles;
    t[98] = ShowPlan;
    t[120] = SelectLongValue;
    t[121] = UpdateLongValue;
    t[99] = GetNewTimestamp;
    t[276] = GetIdentityValue;
    t[28] = AnswerList<g_aggregates>;
    t[29] = AnswerList<g_functions>;
    t[35] = ConnectServer;
    t[38] = RowsAffectedRequest;
    t[58] = BeginTransactionRequest;
    t[71] = CancelRequest;
    t[75] = ResultSetRequest;
    t[76] = SyntaxCheckRequest;
    t[94] = AnswerCatalogOwner;
    t[96] = NextResultRequest;
    t[106] = EchoArgument;
    t[116] = MakeCursorContext;
    t[169] = AnswerTextLimit;
    t[170] = ApplyParameterRequest;
    t[171] = ReadCurrentUser;
    t[268] = ReadCurrentUser;
    for (int code : {77, 79, 80, 81, 82, 83, 86, 87, 95, 100, 101, 103, 112, 115, 135, 136, 137, 156, 173, 192,
                     193, 240, 279, 311})
        t[size_t(code)] = AnswerConstant<1>;
    for (int code : {57, 78, 85, 105, 108, 109, 118, 131, 132, 133, 174, 221, 250}) t[size_t(code)] = AnswerConstant<0>;
    for (int code : {122, 123, 124}) t[size_t(code)] = AnswerConstant<30>;
    t[125] = AnswerConstant<38>;
    t[126] = AnswerConstant<16>;
    t[183] = AnswerOuterJoinStyle;
    t[207] = AnswerOuterJoinStyle;
    t[184] = AnswerList<g_compute>;
    t[185] = AnswerList<g_holdlock>;
    t[194] = AnswerDateTimeSearch;
    t[275] = AnswerStaticBind;
    t[294] = AnswerIgnorableMessage;
    for (int code : {299, 303, 307, 313}) t[size_t(code)] = AnswerUserIsDbo;
    // The security administration.
    t[67] = ConnectWithPrompt;
    t[72] = MssAddSecurityMenu;
    t[300] = MssListUsersRequest;
    t[301] = MssDropUser;
    t[302] = MssFreeUserListRequest;
    t[304] = MssListGroupsRequest;
    t[305] = MssDropGroup;
    t[306] = MssFreeGroupListRequest;
    t[308] = MssListLoginsRequest;
    t[309] = MssDropLogin;
    t[310] = MssFreeLoginListRequest;
    t[298] = MssCreateExtensionObject;
    t[314] = MssTableSecurityRequest;
    t[315] = MssCommandSecurityRequest;
    return t;
}

SecondLevel MakeSecondLevel() {
    SecondLevel t;
    for (int code : kSecondLevelServed) t[code] = MssRequestNotAvailable;
    for (int code : {127, 128, 157, 158, 159, 163, 195, 196, 197, 198, 203, 212, 277, 278, 280, 281, 282, 344})
        t[code] = AnswerConstant<1>;
    for (int code : {104, 129, 130, 161, 162, 204, 213}) t[code] = AnswerConstant<0>;
    t[225] = AnswerConstant<4>;
    t[249] = FillSyntaxLimits;
    t[139] = DdlCreateTable;
    t[147] = DdlAddColumns;
    t[148] = DdlDropTable;
    t[140] = DdlCreateIndex;
    t[145] = DdlDropIndex;
    t[141] = DdlRenameTable;
    t[142] = DdlRenameColumns;
    t[143] = DdlReplaceDefaults;
    t[205] = DdlAppendPrimaryKey;
    t[206] = DdlReplacePrimaryKey;
    t[208] = DdlAppendForeignKeys;
    t[209] = DdlReplaceForeignKeys;
    t[45] = MssSaveAttributes;
    t[60] = MssDeleteAttributes;
    t[150] = MssDeleteAttributes;
    t[153] = MssPurgeAttributes;
    t[217] = MssWriteEditStyle;
    t[218] = MssDeleteEditStyle;
    t[199] = MssPrimaryKey;
    t[200] = MssForeignKeys;
    t[210] = MssReferencingTables;
    t[283] = MssDefaultValueList;
    t[248] = CallProcedureRequest;
    t[269] = AnswerOldServer;
    return t;
}

FirstLevel& First() {
    static FirstLevel table = MakeFirstLevel();
    return table;
}

SecondLevel& Second() {
    static SecondLevel table = MakeSecondLevel();
    return table;
}

MssHandler* Place(int32_t code) {
    if (code >= 1 && code <= kLastFirstLevel && First()[size_t(code)]) return &First()[size_t(code)];
    auto it = Second().find(code);
    return it == Second().end() ? nullptr : &it->second;
}

} // namespace

int MssRequestLevel(int32_t code) {
    if (code >= 1 && code <= kLastFirstLevel && First()[size_t(code)]) return 1;
    return Second().count(code) ? 2 : 0;
}

MssHandler MssFindHandler(int32_t code) {
    MssHandler* p = Place(code);
    return p ? *p : nullptr;
}

MssHandler MssReplaceHandler(int32_t code, MssHandler handler) {
    MssHandler* p = Place(code);
    if (!p) return nullptr;
    MssHandler old = *p;
    *p = handler;
    return old;
}

void MssRequestNotAvailable(HostRequest* r) { LoadRequestMessage(r, kMssRequestNotAvailable); }

MssContext* ConnectedContext(HostRequest* r) {
    MssContext* c = ContextOf(r);
    if (c && c->workArea) return c;
    LoadRequestMessage(r, kMssNeedsConnection);
    return nullptr;
}

void MssDispatchRequest(HostRequest* r) {
    if (!r) return;
    int32_t code = r->requestCode;
    if (code != kRequestKeepAnswerMss && code != kRequestReleaseSlotList && code != kRequestKeepAnswer) {
        r->returnCode = 0;
        r->result = 0;
        r->messageText[0] = 0;
    }
    switch (r->busyState) {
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
        if (code != kRequestCancel) {
            MssLoadMessage(r, kMssResponsePending);
            return;
        }
        break;
    default: break;
    }
    int32_t busy = r->busyState;
    // A batch the server refused (results of another still pending) stays
    // in the command buffer, and the next command would be appended to it:
    // each request starts from an empty buffer, so nothing refused runs later.
    if (busy != kBusyResponsePending) dbfreebuf(ConnectionOf(r));
    // A code outside the host's numbering is not a request: never a silent
    // success.
    if (code < kFirstRequestCode || code > kLastRequestCode) LoadRequestMessage(r, kMssNotSupported);
    else if (MssHandler handler = MssFindHandler(code)) handler(r);
    if (code == kRequestCancel)
        r->busyState = r->returnCode == 0 && busy == kBusyResponsePending ? kBusyCancelled : kBusyIdle;
    r->sqlCode = r->returnCode == 0 ? 0 : r->returnCode == 1 || r->returnCode == 3 ? 100 : -1;
}
