/*
 * Opens, sets up and closes a DB-Library connection for a host request, keeping its settings in a
 * MssContext that hangs on driverObject. ConnectServer claims a message slot, fills the login from
 * the parameter list and opens the connection; only then does it create the context, into which
 * the server version, profile parameters, date order and decimal separator are read.
 * SetUpConnection and ReadCurrentUser run later on that connection. MakeCursorContext builds a
 * second context on the connection of another request, so Disconnect closes the connection and
 * releases the slot only for a context that does not share them.
 */
#include "mss_connect.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "dblib/dblib.h"
#include "dbcs.h"
#include "mss_dispatch.h"
#include "mss_exec.h"
#include "mss_messages.h"
#include "mss_module.h"
#include "mss_sql_writer.h"
#include "qsvm/qsvm.h"
#include "w32/codepage.h"
#include "w32/mbstring.h"

namespace {

constexpr int32_t kDefaultMaxConnect = 25;
constexpr int kLoginMessageSize = 40;

struct Named {
    const char* name;
    int32_t value;
};

const Named kScrollOptions[] = {
    {"Forward", CUR_FORWARD}, {"Keyset", CUR_KEYSET}, {"Dynamic", CUR_DYNAMIC}, {"Insensitive", CUR_INSENSITIVE}};
const Named kConcurrencyOptions[] = {
    {"ReadOnly", CUR_READONLY}, {"Lock", CUR_LOCKCC}, {"Opt", CUR_OPTCC}, {"OptVal", CUR_OPTCCVAL}};

// The host's key is only compared; what goes into the SET statement is the fixed text beside it.
struct IsolationLevel {
    const char* key;
    const char* text;
};
const IsolationLevel kIsolationLevels[] = {{"RU", "READ UNCOMMITTED"},
                                           {"RC", "READ COMMITTED"},
                                           {"RR", "REPEATABLE READ"},
                                           {"TS", "SERIALIZABLE"}};

// DB-Library takes a 16-bit count: without the cap, 40000 would turn into -25536.
int16_t MaxProcs(int32_t n) { return int16_t(n > 32767 ? 32767 : n); }

template <size_t n>
const Named* FindNamed(const Named (&list)[n], const char* text) {
    if (!text) return nullptr;
    for (const Named& item : list)
        if (DbcsEqualNoCase(item.name, text)) return &item;
    return nullptr;
}

// Replaces a context text with a host-heap copy of text.
void ReplaceText(HostRequest* r, char** place, const char* text) {
    // The copy is made before the old text is freed, so when memory runs out the old text stays in
    // place.
    char* copy = qsvm_HeapStrDup(r->hostHeap, text, r->heapTag);
    if (!copy) return;
    qsvm_HeapFree(r->hostHeap, *place);
    *place = copy;
}

void* ZeroBlock(HostRequest* r, size_t size) {
    void* block = qsvm_HeapAlloc(r->hostHeap, size, 0);
    // The zeros matter for a context: FreeContext relies on null pointers and a zero buffer count
    // for whatever was never filled.
    if (block) memset(block, 0, size);
    return block;
}

// Drains the results of a set-up statement; when it fails or the server
// queued a message, pending rows are flushed and the message reported.
void RunSetUpStatement(HostRequest* r) {
    PDBPROCESS dbproc = ConnectionOf(r);
    if (dbsqlexec(dbproc) == FAIL || TakeWorstMessage(r)) {
        CancelAndFlush(r);
        ReportServerMessage(r);
        return;
    }
    // DB-Library accepts no further command on a connection while results of the last one are
    // unread.
    DrainResults(dbproc);
}

void SetFlag(MssContext* c, uint8_t flag, bool on) { c->flags = uint8_t(on ? c->flags | flag : c->flags & ~flag); }

bool IsTrueText(const char* text) { return text && (DbcsEqualNoCase(text, "Yes") || DbcsEqualNoCase(text, "True")); }

void FreeContext(HostRequest* r, MssContext* c) {
    for (char* block : {c->appName, c->hostName, c->workArea, c->textLimit, c->procExecText, c->procDeclareText,
                        c->procAssignText, c->procResultText, c->showPlanText, c->catalogGrantee})
        if (block) qsvm_HeapFree(r->hostHeap, block);
    // The texts go before the array that holds their pointers, and the context itself goes last.
    for (uint32_t i = 0; i < c->boundBufferCount; ++i)
        if (c->boundBuffers[i].text) qsvm_HeapFree(r->hostHeap, c->boundBuffers[i].text);
    if (c->boundBuffers) qsvm_HeapFree(r->hostHeap, c->boundBuffers);
    qsvm_HeapFree(r->hostHeap, c);
}

} // namespace

// Gives the version times ten, from the first number in the text: up to three digits, then the one
// digit after the point. "6.50" gives 65 and "10.50" gives 105; a null text or one without a digit
// gives 60.
int16_t ParseServerVersion(const char* text) {
    if (!text) return 60;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    bool multiByte = IsMultiByteCodePage();
    while (*p) {
        if (multiByte ? _ismbcdigit(*p) : isdigit(*p)) break;
        // A double-byte character is stepped over whole, so its second byte is not tested as a
        // digit; the test of p[1] keeps a lone lead byte from carrying the scan past the end.
        p += multiByte && _ismbblead(*p) && p[1] ? 2 : 1;
    }
    if (!*p) return 60;
    char digits[6] = {};
    int n = 0;
    while (n < 3 && isdigit(p[n])) {
        digits[n] = char(p[n]);
        ++n;
    }
    // At most four characters are stored in the zeroed six, so the text stays terminated; if the
    // character after the point is no digit, atol stops there.
    if (p[n] == '.') digits[n] = char(p[n + 1]);
    return int16_t(atol(digits));
}

// Accepts 1 to 10 decimal digits up to 2147483647, without sign or blanks. value may be null when
// only the check is wanted, and it is left untouched on false.
bool ParseTextLimit(const char* text, uint32_t* value) {
    if (!text || !*text) return false;
    uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        // Ten digits cannot overflow the 64-bit sum, so the range needs testing only once, after
        // the loop.
        if (*p < '0' || *p > '9' || p - text >= 10) return false;
        v = v * 10 + uint64_t(*p - '0');
    }
    if (v > 0x7fffffff) return false;
    if (value) *value = uint32_t(v);
    return true;
}

bool IsCatalogOwnerName(const char* text) {
    // ConnectServer copies an accepted name with strcpy, so the length is bounded here, with room
    // for the terminating zero.
    if (!text || !*text || strlen(text) >= size_t(kMssCatalogOwnerSize)) return false;
    if (text[0] == '[') {
        // Delimited: every "]" inside doubled, one at the end; the trail
        // byte of a double-byte character is no "]".
        const char* p = text + 1;
        for (; *p; ++p) {
            if (IsDBCSLeadByte(static_cast<BYTE>(*p)) && _ismbbtrail(static_cast<unsigned char>(p[1]))) {
                ++p;
                continue;
            }
            if (*p != ']') continue;
            if (p[1] == ']') ++p;
            else break;
        }
        // The closing bracket must be the last character and something must stand before it:
        // "[a]]b]" passes, while "[a]b]" and "[]" fail.
        return *p == ']' && !p[1] && p > text + 1;
    }
    if (!isalpha(static_cast<unsigned char>(text[0])) && text[0] != '_') return false;
    for (const char* p = text; *p; ++p)
        if (!isalnum(static_cast<unsigned char>(*p)) && *p != '_') return false;
    return true;
}

void ConnectServer(HostRequest* r) {
    // A record connected already closes its earlier connection first, so
    // that neither the connection nor its message slot is lost.
    if (r->driverObject) Disconnect(r);
    int16_t slot = ClaimMessageSlot();
    // Nothing has been acquired yet, so this way out needs no clean-up.
    if (slot < 0) {
        MssLoadMessage(r, kMssNoConnection);
        return;
    }
    // The slot can be bound to a connection only once dbopen has returned one; until then it is
    // named as the connect slot.
    SetConnectSlot(slot);
    // Saved before the parameters are parsed and put back on success and failure alike, so the
    // host finds its argument unchanged.
    intptr_t kept = r->requestArgs[1];
    HostParmList* list = nullptr;
    qsvm_ParmParse(r, &list);
    PLOGINREC login = dblogin();
    PDBPROCESS dbproc = nullptr;
    MssContext* c = nullptr;
    bool secure = false;

    // Undoes what is held from the slot claim on. An open connection is not among it: a branch
    // that fails after dbopen closes dbproc itself before calling this.
    auto fail = [&] {
        if (login) dbfreelogin(login);
        ReleaseMessageSlot(slot);
        SetConnectSlot(-1);
        qsvm_ParmFree(r, &list);
        r->requestArgs[1] = kept;
    };

    if (!login) {
        MssLoadMessage(r, kMssNoConnection);
        return fail();
    }
    if (list) {
        struct Item {
            const char* key;
            int item;
        } items[] = {{"appname", DBSETAPP}, {"host", DBSETHOST}, {"language", DBSETLANG}, {"user", DBSETUSER}};
        for (const Item& i : items)
            if (HostParmEntry* e = qsvm_ParmFind(list, i.key); e && e->text) dbsetlname(login, e->text, i.item);
        // A secure login needs no login id, so this must be known before the test of loginId
        // below.
        if (HostParmEntry* e = qsvm_ParmFind(list, "secure"); e && (e->number == 1 || IsTrueText(e->text))) {
            dbsetlname(login, nullptr, DBSETSECURE);
            secure = true;
        }
    }
    if (!secure && (!r->loginId || !*r->loginId)) {
        MssLoadString(kMssInvalidLoginId, r->messageText, kLoginMessageSize);
        r->returnCode = 10002;
        return fail();
    }
    if (list) {
        HostParmEntry* e = qsvm_ParmFind(list, "Async");
        r->asyncRequested = e && e->number != 0 ? 1 : 0;
        if ((e = qsvm_ParmFind(list, "PacketSize")) && e->number != 0) dbsetlpacket(login, uint16_t(e->number));
        // The catalog owner is written into catalog statements as it
        // stands: only a plain name or a delimited one is taken.
        if ((e = qsvm_ParmFind(list, "QSCatalogOwner")) && e->text && !IsCatalogOwnerName(e->text)) {
            MssLoadMessage(r, kMssBadCatalogOwner);
            return fail();
        }
        if ((e = qsvm_ParmFind(list, "QSCatalogGrantee")) && e->text && *e->text && !IsServerName(e->text)) {
            MssLoadMessage(r, kMssBadCatalogGrantee);
            return fail();
        }
    }
    // Set after the list's "user" entry, so a login id in the record takes its place.
    dbsetlname(login, r->loginId, DBSETUSER);
    if (r->loginPassword && *r->loginPassword) dbsetlname(login, r->loginPassword, DBSETPWD);
    dbsetlname(login, nullptr, DBVER60);

    // DB-Library takes a null server name as the local server, so a missing name and "(local)"
    // lead to the same place.
    const char* server = r->serverName && !DbcsEqualNoCase(r->serverName, "(local)") ? r->serverName : nullptr;
    dbproc = dbopen(login, server);
    r->nativeHandle = dbproc;
    // A connection that opened but left a message for TakeWorstMessage is treated as failed too;
    // the message is reported before the connection is closed.
    if (!dbproc || TakeWorstMessage(r)) {
        ReportServerMessage(r);
        if (dbproc) dbclose(dbproc);
        r->nativeHandle = nullptr;
        return fail();
    }
    dbfreelogin(login);
    // Cleared so that a later fail() does not free the login a second time.
    login = nullptr;

    c = static_cast<MssContext*>(ZeroBlock(r, sizeof(MssContext)));
    char* workArea = static_cast<char*>(ZeroBlock(r, kMssWorkAreaSize));
    if (!c || !workArea) {
        qsvm_HeapFree(r->hostHeap, c);
        qsvm_HeapFree(r->hostHeap, workArea);
        dbclose(dbproc);
        r->nativeHandle = nullptr;
        MssLoadMessage(r, kMssNoConnection);
        return fail();
    }
    c->workArea = workArea;
    r->driverObject = c;
    r->connectFlag = 1;
    // From here the messages belong to this connection's slot, and the connect slot is cleared for
    // the next connect.
    BindMessageSlot(dbproc, slot);
    SetConnectSlot(-1);
    // These defaults must stand before ParseProfileParameters runs, since a key missing from the
    // list leaves its setting alone.
    c->asyncEnabled = 0;
    c->hideSystemProcs = 0;
    c->logTextUpdates = 1;
    c->messageSlot = slot;
    c->cursorConcurrency = CUR_OPTCC;
    c->cursorScroll = CUR_DYNAMIC;
    c->maxConnect = kDefaultMaxConnect;
    // The identity of the last insert is the connection's own (@@identity)
    // unless the profile asks for the table's greatest.
    c->useAtAtIdentity = 1;
    strcpy(c->dateOrder, "MDY");

    // Needs the context and its work area, and must come before the next line, which takes the
    // outer-join style from the version: 65 gives 1, 60 gives 0. OJSyntax in the profile can still
    // override it.
    ReadServerVersion(r);
    c->outerJoinStyle = c->serverVersion >= 65 ? 1 : 0;
    HostParmEntry* owner = list ? qsvm_ParmFind(list, "QSCatalogOwner") : nullptr;
    strcpy(c->catalogOwner, owner && owner->text ? owner->text : "dbo");
    if (HostParmEntry* grantee = list ? qsvm_ParmFind(list, "QSCatalogGrantee") : nullptr; grantee && grantee->text &&
                                                                                            *grantee->text)
        ReplaceText(r, &c->catalogGrantee, grantee->text);
    ParseProfileParameters(r, list);
    // Covers the default of 25; the parser makes this call itself only when the list names
    // MaxConnect.
    dbsetmaxprocs(MaxProcs(c->maxConnect));
    ReadDateOrder(r);
    ReadDecimalSeparator(r);

    // Freed this late because owner and grantee point into the list until they have been copied.
    qsvm_ParmFree(r, &list);
    r->requestArgs[1] = kept;
}

// Runs at connect and again on a live context through ApplyParameterRequest, so it changes just
// the settings whose keys are in the list. Unknown keys are ignored.
void ParseProfileParameters(HostRequest* r, const HostParmList* list) {
    MssContext* c = ContextOf(r);
    if (!c) return;
    for (uint32_t i = 0; list && i < list->count; ++i) {
        const HostParmEntry* e = &list->entries[i];
        if (!e->key) continue;
        auto is = [&](const char* key) { return DbcsEqualNoCase(e->key, key); };
        if (is("Appname")) {
            if (e->text) ReplaceText(r, &c->appName, e->text);
        } else if (is("Host")) {
            if (e->text) ReplaceText(r, &c->hostName, e->text);
        } else if (is("Log")) {
            c->logTextUpdates = qsvm_ParmIsTrue(e) ? 1 : 0;
        } else if (is("Async")) {
            c->asyncEnabled = qsvm_ParmIsTrue(e) ? 1 : 0;
        } else if (is("CursorScroll")) {
            // A number other than 0 is taken as the scroll value itself; otherwise the text is
            // looked up by name, and an unknown name changes nothing.
            if (e->number != 0) c->cursorScroll = e->number;
            else if (const Named* o = FindNamed(kScrollOptions, e->text)) c->cursorScroll = o->value;
        } else if (is("DbGetTime")) {
            c->asyncTimeout = uint32_t(e->number);
        } else if (is("CursorLock")) {
            if (const Named* o = FindNamed(kConcurrencyOptions, e->text)) c->cursorConcurrency = o->value;
        } else if (is("DBTEXTLIMIT")) {
            // Only a whole number is taken: it is sent to the server later.
            if (e->text && r->nativeHandle && ParseTextLimit(e->text, nullptr)) {
                dbsetopt(ConnectionOf(r), DBTEXTLIMIT, e->text);
                ReplaceText(r, &c->textLimit, e->text);
            }
        } else if (is("MaxConnect")) {
            c->maxConnect = e->number < 1 ? 1 : e->number;
            dbsetmaxprocs(MaxProcs(c->maxConnect));
        } else if (is("StaticBind")) {
            SetFlag(c, kMssStaticBind, qsvm_ParmIsTrue(e));
        } else if (is("DateTimeAllowed")) {
            SetFlag(c, kMssDateTimeAllowed, qsvm_ParmIsTrue(e));
        } else if (is("SystemProcs")) {
            // Stored the other way round: a true SystemProcs means they are not hidden.
            c->hideSystemProcs = qsvm_ParmIsTrue(e) ? 0 : 1;
        } else if (is("optselectblob")) {
            SetFlag(c, kMssOptSelectBlob, qsvm_ParmIsTrue(e));
        } else if (is("atatidentity")) {
            c->useAtAtIdentity = uint32_t(qsvm_ParmIsTrue(e));
        } else if (is("OJSyntax")) {
            // Text other than these two leaves the style chosen from the server version.
            if (e->text && DbcsEqualNoCase(e->text, "ANSI")) c->outerJoinStyle = 1;
            else if (e->text && DbcsEqualNoCase(e->text, "QS")) c->outerJoinStyle = 0;
        }
    }
    // The show-plan text starts again; the old one is freed, not lost.
    if (c->showPlanText) qsvm_HeapFree(r->hostHeap, c->showPlanText);
    c->showPlanText = nullptr;
    c->showPlanSize = 0;
}

void ApplyParameterRequest(HostRequest* r) {
    // requestArgs[1] must already hold a parsed list here. With a null list no setting changes,
    // but the show-plan text is still reset.
    if (ContextOf(r)) ParseProfileParameters(r, reinterpret_cast<const HostParmList*>(r->requestArgs[1]));
}

void ReadServerVersion(HostRequest* r) {
    MssContext* c = ContextOf(r);
    PDBPROCESS dbproc = ConnectionOf(r);
    if (!c) return;
    dbcmd(dbproc, "select @@version ");
    if (dbsqlexec(dbproc) == FAIL) {
        DiscardServerMessages(r);
        return;
    }
    // Emptied first, so that a result without rows is parsed as an empty text and gives 60 instead
    // of reading leftovers.
    c->workArea[0] = 0;
    for (RETCODE rc = dbresults(dbproc); rc != NO_MORE_RESULTS; rc = dbresults(dbproc)) {
        // Leaves serverVersion as it was; after ConnectServer's zeroed block that is 0, which
        // later tests treat as an old server.
        if (rc == FAIL) return;
        if (dbcmdrow(dbproc) && dbrows(dbproc)) {
            // Bound with the work area's size: a longer text is cut, not
            // written past it.
            if (dbbind(dbproc, 1, NTBSTRINGBIND, kMssWorkAreaSize, reinterpret_cast<uint8_t*>(c->workArea)) == FAIL)
                return;
        }
        ReadAllRows(dbproc);
    }
    c->serverVersion = ParseServerVersion(c->workArea);
}

// Takes two queries, the session's language id and then that language's date format. If either
// yields nothing, the MDY set at the start remains.
void ReadDateOrder(HostRequest* r) {
    MssContext* c = ContextOf(r);
    PDBPROCESS dbproc = ConnectionOf(r);
    if (!c) return;
    strcpy(c->dateOrder, "MDY");
    DBSMALLINT langid = 0;
    dbcmd(dbproc, "select @@langid ");
    if (dbsqlexec(dbproc) == FAIL) {
        DiscardServerMessages(r);
        return;
    }
    for (RETCODE rc = dbresults(dbproc); rc != NO_MORE_RESULTS; rc = dbresults(dbproc)) {
        if (rc == FAIL) return;
        // langid keeps 0 when no row can be bound, and the second query then asks for language 0.
        if (dbcmdrow(dbproc) && dbrows(dbproc)) dbbind(dbproc, 1, SMALLBIND, 0, reinterpret_cast<uint8_t*>(&langid));
        ReadAllRows(dbproc);
    }
    dbfcmd(dbproc, "select dateformat from master.dbo.syslanguages where langid = %u", unsigned(uint16_t(langid)));
    if (dbsqlexec(dbproc) == FAIL) {
        DiscardServerMessages(r);
        return;
    }
    // Read into a local of the same size, so a failure part way leaves the default in the context
    // intact.
    char order[sizeof c->dateOrder] = {};
    bool read = false;
    for (RETCODE rc = dbresults(dbproc); rc != NO_MORE_RESULTS; rc = dbresults(dbproc)) {
        if (rc == FAIL) break;
        if (dbcmdrow(dbproc) && dbrows(dbproc)) {
            dbbind(dbproc, 1, NTBSTRINGBIND, sizeof order, reinterpret_cast<uint8_t*>(order));
            for (STATUS s = dbnextrow(dbproc); s != NO_MORE_ROWS && s != FAIL; s = dbnextrow(dbproc)) read = true;
        } else {
            ReadAllRows(dbproc);
        }
    }
    if (!read) return;
    memcpy(c->dateOrder, order, sizeof order);
    c->dateOrder[sizeof c->dateOrder - 1] = 0;
    // The server's formats are in lower case, while the default is MDY: "dmy" is stored as "DMY".
    if (IsMultiByteCodePage()) _mbsupr(reinterpret_cast<unsigned char*>(c->dateOrder));
    else _strupr(c->dateOrder);
}

void ReadDecimalSeparator(HostRequest* r) {
    // Comes from the C runtime's locale on this machine, not from the server.
    if (MssContext* c = ContextOf(r)) c->decimalSeparator = localeconv()->decimal_point[0];
}

void SetUpConnection(HostRequest* r) {
    MssContext* c = ContextOf(r);
    if (!c) return;
    // The session belongs to another request, so database, isolation level and text size are not
    // touched; the context is merely given a work area if it has none.
    if (c->flags & kMssCursorContext) {
        if (!c->workArea) c->workArea = static_cast<char*>(ZeroBlock(r, kMssWorkAreaSize));
        return;
    }
    PDBPROCESS dbproc = ConnectionOf(r);
    EndDescribeOnly(r);
    // Without a database name the session stays in the login's default
    // database, where the server put it at connect.
    bool named = r->databaseName && *r->databaseName;
    // When dbuse fails, a server message is preferred and the fixed text stands in if there is
    // none. Either way the isolation level and text size are not sent.
    if (named && dbuse(dbproc, r->databaseName) == FAIL) {
        if (TakeWorstMessage(r)) {
            ReportServerMessage(r);
        } else {
            strcpy(r->messageText, "Invalid Database Name");
            r->returnCode = 999;
        }
        return;
    }
    if (r->lockText && *r->lockText) {
        // A key that matches no level sends nothing, so the session keeps its level. "RR" sends
        // SET TRANSACTION ISOLATION LEVEL REPEATABLE READ.
        for (const IsolationLevel& level : kIsolationLevels)
            if (DbcsEqualNoCase(r->lockText, level.key)) {
                dbfcmd(dbproc, "SET TRANSACTION ISOLATION LEVEL %s", level.text);
                RunSetUpStatement(r);
                break;
            }
    }
    uint32_t limit = 0;
    // "0" means that no limit was asked for. The number is formatted from the parsed value, so the
    // host's text never enters the statement.
    if (c->textLimit && strcmp(c->textLimit, "0") != 0 && ParseTextLimit(c->textLimit, &limit)) {
        dbfcmd(dbproc, "SET TEXTSIZE %u", unsigned(limit));
        RunSetUpStatement(r);
    }
}

void ReadCurrentUser(HostRequest* r) {
    MssContext* c = ContextOf(r);
    if (!c || (c->flags & kMssCursorContext)) return;
    if (!r->userName) {
        // Room for 128 characters and the zero. The empty text gives the host something to read
        // even if no name is found.
        r->userName = static_cast<char*>(qsvm_HeapAlloc(r->hostHeap, 129, r->heapTag));
        if (!r->userName) return;
        r->userName[0] = 0;
    }
    // The login sa is dbo in every database, so the server need not be asked.
    if (r->loginId && DbcsEqualNoCase(r->loginId, "sa")) {
        ReplaceText(r, &r->userName, "dbo");
        return;
    }
    PDBPROCESS dbproc = ConnectionOf(r);
    EndDescribeOnly(r);
    bool failed = false, named = false;
    char name[129] = {};
    dbfcmd(dbproc, "select USER_NAME()");
    if (dbsqlexec(dbproc) == FAIL) {
        failed = true;
    } else {
        for (;;) {
            RETCODE rc = dbresults(dbproc);
            if (rc == NO_MORE_RESULTS) break;
            if (rc == FAIL) {
                failed = true;
                break;
            }
            if (!dbcmdrow(dbproc) || !dbrows(dbproc)) continue;
            // Names have at most 30 characters before version 70 and 128 from then on; the
            // terminating zero makes it 31 and 129.
            DBINT size = c->serverVersion < 70 ? 31 : 129;
            if (dbbind(dbproc, 1, NTBSTRINGBIND, size, reinterpret_cast<uint8_t*>(name)) == FAIL) {
                failed = true;
                break;
            }
            for (STATUS s = dbnextrow(dbproc); s != NO_MORE_ROWS && s != FAIL; s = dbnextrow(dbproc)) {
                ReplaceText(r, &r->userName, name);
                named = true;
            }
        }
    }
    // The login id stands in when no row came, also after a failure, which is still reported
    // below.
    if (!named && r->loginId) ReplaceText(r, &r->userName, r->loginId);
    if (failed) ReportServerMessage(r);
}

void MakeCursorContext(HostRequest* r) {
    auto* other = reinterpret_cast<HostRequest*>(r->requestArgs[1]);
    MssContext* source = other ? ContextOf(other) : nullptr;
    if (!source) return;
    auto* c = static_cast<MssContext*>(ZeroBlock(r, sizeof(MssContext)));
    // Requests on the cursor context answer in its own work area, so it
    // gets one now rather than at request 3.
    char* workArea = static_cast<char*>(ZeroBlock(r, kMssWorkAreaSize));
    if (!c || !workArea) {
        qsvm_HeapFree(r->hostHeap, c);
        qsvm_HeapFree(r->hostHeap, workArea);
        MssLoadMessage(r, kMssNoConnection);
        return;
    }
    c->workArea = workArea;
    // The settings are copied by value, so later changes to the source context do not reach this
    // one.
    memcpy(c->catalogOwner, source->catalogOwner, sizeof c->catalogOwner);
    c->serverVersion = source->serverVersion;
    c->outerJoinStyle = source->outerJoinStyle;
    // Only these two flags carry over. The cursor mark is what makes SetUpConnection and
    // ReadCurrentUser leave the shared session alone.
    c->flags = uint8_t(kMssCursorContext | (source->flags & (kMssStaticBind | kMssDateTimeAllowed)));
    // Tells Disconnect that the connection and the message slot copied below belong to the source
    // and must outlive this context.
    c->sharedConnection = 1;
    c->cursorScroll = source->cursorScroll;
    c->cursorConcurrency = source->cursorConcurrency ? source->cursorConcurrency : CUR_OPTCC;
    c->messageSlot = source->messageSlot;
    c->decimalSeparator = source->decimalSeparator;
    memcpy(c->dateOrder, source->dateOrder, sizeof c->dateOrder);
    c->useAtAtIdentity = source->useAtAtIdentity;
    // A copy of its own, because FreeContext frees textLimit for both contexts; a shared pointer
    // would be freed twice.
    if (source->textLimit) c->textLimit = qsvm_HeapStrDup(r->hostHeap, source->textLimit, r->heapTag);
    r->driverObject = c;
    // The host hands over the other record's connection; without it the
    // context could not be disconnected.
    if (!r->nativeHandle) r->nativeHandle = other->nativeHandle;
}

void Disconnect(HostRequest* r) {
    PDBPROCESS dbproc = ConnectionOf(r);
    if (!dbproc) return;
    MssContext* c = ContextOf(r);
    if (!c) {
        dbclose(dbproc);
        qsvm_DescriptorsFree(r);
    } else {
        // A shared context gives up just its cursor; the owner closes the connection and releases
        // the slot. Both branches read the context, so it is freed after them.
        if (c->sharedConnection) {
            // Also the cursor of a context that an exec statement ended.
            if (c->cursorHandle) dbcursorclose(c->cursorHandle);
        } else {
            dbclose(dbproc);
            ReleaseMessageSlot(c->messageSlot);
        }
        FreeContext(r, c);
        r->driverObject = nullptr;
        qsvm_DescriptorsFree(r);
    }
    // With the handle cleared a second call returns at once, and the record can be connected
    // again.
    r->nativeHandle = nullptr;
}
