/*
 * Lists the properties an OLE DB provider reports about itself and its data source, once as a
 * property sheet (OleDriverInfo) and once as tree nodes (OleDriverInfoItem). Both walk the same
 * row table and keep only rows that DriverInfoSupport finds among the ids the provider supports.
 * The sheet then fetches each kept row's value through the connection and formats it by the row's
 * kind, turning numeric values into constant names or masking passwords where needed. The tree
 * inserts three groups first and fills a group when it is expanded. The two Handle functions at
 * the ends of the halves create these objects from a host request.
 */
#include "ole_driver_info.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "ole_connection.h"
#include "ole_module.h"
#include "ole_resources.h"
#include "ole_transaction.h"
#include "qsvm/qsvm.h"

namespace {

using K = DriverInfoKind;

// The # operator takes the argument unexpanded, so the row's text is the constant's own name even
// where that constant is a macro, while the first field still gets its value.
#define INIT(name, kind) {name, &DBPROPSET_DBINIT, #name, K::kind}
#define INFO(name, kind) {name, &DBPROPSET_DATASOURCEINFO, #name, K::kind}

// Each row ties a property to its set, its display text and the way its value is read and shown. A
// row of kind BitNames also needs an entry in kBitNames, otherwise OleDriverInfoNames returns 0
// and the property appears without choices.
const DriverInfoRow kRows[] = {
    INIT(DBPROP_AUTH_CACHE_AUTHINFO, YesNo),
    INIT(DBPROP_AUTH_ENCRYPT_PASSWORD, YesNo),
    INIT(DBPROP_AUTH_INTEGRATED, Text),
    INIT(DBPROP_AUTH_MASK_PASSWORD, YesNo),
    INIT(DBPROP_AUTH_PASSWORD, Text),
    INIT(DBPROP_AUTH_PERSIST_ENCRYPTED, YesNo),
    INIT(DBPROP_AUTH_PERSIST_SENSITIVE_AUTHINFO, YesNo),
    INIT(DBPROP_AUTH_USERID, Text),
    INIT(DBPROP_INIT_ASYNCH, BitNames),
    INIT(DBPROP_INIT_CATALOG, Text),
    INIT(DBPROP_INIT_DATASOURCE, Text),
    INIT(DBPROP_INIT_HWND, Hex),
    INIT(DBPROP_INIT_IMPERSONATION_LEVEL, BitNames),
    INIT(DBPROP_INIT_LCID, Number),
    INIT(DBPROP_INIT_LOCATION, Text),
    INIT(DBPROP_INIT_MODE, BitNames),
    INIT(DBPROP_INIT_OLEDBSERVICES, BitNames),
    INIT(DBPROP_INIT_PROMPT, BitNames),
    INIT(DBPROP_INIT_PROVIDERSTRING, Text),
    INIT(DBPROP_INIT_PROTECTION_LEVEL, BitNames),
    INIT(DBPROP_INIT_TIMEOUT, Number),
    INFO(DBPROP_ACTIVESESSIONS, Number),
    INFO(DBPROP_ALTERCOLUMN, BitNames),
    INFO(DBPROP_ASYNCTXNABORT, YesNo),
    INFO(DBPROP_ASYNCTXNCOMMIT, YesNo),
    INFO(DBPROP_BYREFACCESSORS, YesNo),
    INFO(DBPROP_CATALOGLOCATION, BitNames),
    INFO(DBPROP_CATALOGTERM, Text),
    INFO(DBPROP_CATALOGUSAGE, BitNames),
    INFO(DBPROP_COLUMNDEFINITION, BitNames),
    INFO(DBPROP_CONCATNULLBEHAVIOR, BitNames),
    INFO(DBPROP_DATASOURCENAME, Text),
    INFO(DBPROP_DATASOURCEREADONLY, YesNo),
    INFO(DBPROP_DBMSNAME, Text),
    INFO(DBPROP_DBMSVER, Text),
    INFO(DBPROP_DSOTHREADMODEL, BitNames),
    INFO(DBPROP_GROUPBY, BitNames),
    INFO(DBPROP_HETEROGENEOUSTABLES, BitNames),
    INFO(DBPROP_IDENTIFIERCASE, BitNames),
    INFO(DBPROP_MAXINDEXSIZE, Number),
    INFO(DBPROP_MAXOPENCHAPTERS, Number),
    INFO(DBPROP_MAXORSINFILTER, Number),
    INFO(DBPROP_MAXROWSIZE, Number),
    INFO(DBPROP_MAXROWSIZEINCLUDESBLOB, YesNo),
    INFO(DBPROP_MAXSORTCOLUMNS, Number),
    INFO(DBPROP_MAXTABLESINSELECT, Number),
    INFO(DBPROP_MULTIPLEPARAMSETS, YesNo),
    INFO(DBPROP_MULTIPLERESULTS, BitNames),
    INFO(DBPROP_MULTIPLESTORAGEOBJECTS, YesNo),
    INFO(DBPROP_MULTITABLEUPDATE, YesNo),
    INFO(DBPROP_NULLCOLLATION, BitNames),
    INFO(DBPROP_OLEOBJECTS, BitNames),
    INFO(DBPROP_ORDERBYCOLUMNSINSELECT, YesNo),
    INFO(DBPROP_OUTPUTPARAMETERAVAILABILITY, BitNames),
    INFO(DBPROP_PERSISTENTIDTYPE, BitNames),
    INFO(DBPROP_PREPAREABORTBEHAVIOR, BitNames),
    INFO(DBPROP_PREPARECOMMITBEHAVIOR, BitNames),
    INFO(DBPROP_PROCEDURETERM, Text),
    INFO(DBPROP_PROVIDERFRIENDLYNAME, Text),
    INFO(DBPROP_PROVIDERNAME, Text),
    INFO(DBPROP_PROVIDEROLEDBVER, Text),
    INFO(DBPROP_PROVIDERVER, Text),
    INFO(DBPROP_QUOTEDIDENTIFIERCASE, BitNames),
    INFO(DBPROP_ROWSETCONVERSIONSONCOMMAND, YesNo),
    INFO(DBPROP_SCHEMATERM, Text),
    INFO(DBPROP_SCHEMAUSAGE, BitNames),
    INFO(DBPROP_SORTONINDEX, YesNo),
    INFO(DBPROP_SQLSUPPORT, BitNames),
    INFO(DBPROP_STRUCTUREDSTORAGE, BitNames),
    INFO(DBPROP_SUBQUERIES, BitNames),
    INFO(DBPROP_SUPPORTEDTXNDDL, BitNames),
    INFO(DBPROP_SUPPORTEDTXNISOLEVELS, BitNames),
    INFO(DBPROP_SUPPORTEDTXNISORETAIN, BitNames),
    INFO(DBPROP_TABLETERM, Text),
    INFO(DBPROP_USERNAME, Text),
    {DBPROP_CURRENTCATALOG, &DBPROPSET_DATASOURCE, "DBPROP_CURRENTCATALOG", K::Text},
};

#undef INIT
#undef INFO

// Also the capacity of the entries array in OleDriverInfo, so the constructor can keep every row
// without a bounds check.
constexpr int32_t kRowCount = int32_t(sizeof kRows / sizeof kRows[0]);
// Adding or removing a row breaks the build until this number is changed with it.
static_assert(kRowCount == 76, "the driver information lists 76 properties");

// --- Names of the bit-names properties ----------------------------------------------

struct BitName {
    const char* name;
    // Unsigned, so that a value using the top bit compares and masks without sign trouble.
    uint32_t value;
};

#define N(name) {#name, uint32_t(name)}

// The order in a name table is the order in which the names are listed and joined; the values play
// no part in it.
const BitName kAlterColumn[] = {N(DBCOLUMNDESCFLAGS_TYPENAME), N(DBCOLUMNDESCFLAGS_ITYPEINFO),
                                N(DBCOLUMNDESCFLAGS_PROPERTIES), N(DBCOLUMNDESCFLAGS_CLSID),
                                N(DBCOLUMNDESCFLAGS_COLSIZE),  N(DBCOLUMNDESCFLAGS_DBCID),
                                N(DBCOLUMNDESCFLAGS_WTYPE),    N(DBCOLUMNDESCFLAGS_PRECISION),
                                N(DBCOLUMNDESCFLAGS_SCALE)};
const BitName kAsynch[] = {N(DBPROPVAL_ASYNCH_INITIALIZE)};
const BitName kImpersonation[] = {N(DB_IMP_LEVEL_ANONYMOUS), N(DB_IMP_LEVEL_IDENTIFY), N(DB_IMP_LEVEL_IMPERSONATE),
                                  N(DB_IMP_LEVEL_DELEGATE)};
// DB_MODE_READWRITE is the two bits of READ and WRITE together, so a value of 3 is shown with
// three names: READ, WRITE and READWRITE.
const BitName kMode[] = {N(DB_MODE_READ),           N(DB_MODE_WRITE),           N(DB_MODE_READWRITE),
                         N(DB_MODE_SHARE_DENY_READ), N(DB_MODE_SHARE_DENY_WRITE), N(DB_MODE_SHARE_EXCLUSIVE),
                         N(DB_MODE_SHARE_DENY_NONE)};
// DBPROPVAL_OS_ENABLEALL has all 32 bits set, so its name appears as set only for a value of -1,
// which then shows the other two names as well.
const BitName kServices[] = {N(DBPROPVAL_OS_RESOURCEPOOLING), N(DBPROPVAL_OS_TXNENLISTMENT),
                             N(DBPROPVAL_OS_ENABLEALL)};
const BitName kPrompt[] = {N(DBPROMPT_PROMPT), N(DBPROMPT_COMPLETE), N(DBPROMPT_COMPLETEREQUIRED),
                           N(DBPROMPT_NOPROMPT)};
const BitName kProtection[] = {N(DB_PROT_LEVEL_NONE), N(DB_PROT_LEVEL_CONNECT),       N(DB_PROT_LEVEL_CALL),
                               N(DB_PROT_LEVEL_PKT),  N(DB_PROT_LEVEL_PKT_INTEGRITY), N(DB_PROT_LEVEL_PKT_PRIVACY)};
const BitName kCatalogLocation[] = {N(DBPROPVAL_CL_START), N(DBPROPVAL_CL_END)};
// Serves both the catalog and the schema usage property, whose bits have the same meaning; schema
// usage is therefore shown with the CU names too.
const BitName kUsage[] = {N(DBPROPVAL_CU_DML_STATEMENTS), N(DBPROPVAL_CU_TABLE_DEFINITION),
                          N(DBPROPVAL_CU_INDEX_DEFINITION), N(DBPROPVAL_CU_PRIVILEGE_DEFINITION)};
const BitName kColumnDefinition[] = {N(DBPROPVAL_CD_NOTNULL)};
const BitName kConcatNull[] = {N(DBPROPVAL_CB_NULL), N(DBPROPVAL_CB_NON_NULL)};
const BitName kThreadModel[] = {N(DBPROPVAL_RT_FREETHREAD), N(DBPROPVAL_RT_APTMTTHREAD),
                                N(DBPROPVAL_RT_SINGLETHREAD)};
const BitName kGroupBy[] = {N(DBPROPVAL_GB_EQUALS_SELECT), N(DBPROPVAL_GB_CONTAINS_SELECT),
                            N(DBPROPVAL_GB_NO_RELATION)};
const BitName kHeterogeneous[] = {N(DBPROPVAL_HT_DIFFERENT_CATALOGS), N(DBPROPVAL_HT_DIFFERENT_PROVIDERS)};
const BitName kIdentifierCase[] = {N(DBPROPVAL_IC_UPPER), N(DBPROPVAL_IC_LOWER), N(DBPROPVAL_IC_SENSITIVE),
                                   N(DBPROPVAL_IC_MIXED)};
const BitName kMultipleResults[] = {N(DBPROPVAL_MR_SUPPORTED), N(DBPROPVAL_MR_CONCURRENT)};
const BitName kNullCollation[] = {N(DBPROPVAL_NC_END), N(DBPROPVAL_NC_HIGH), N(DBPROPVAL_NC_LOW),
                                  N(DBPROPVAL_NC_START)};
const BitName kOleObjects[] = {N(DBPROPVAL_OO_BLOB), N(DBPROPVAL_OO_IPERSIST)};
const BitName kOutputParameters[] = {N(DBPROPVAL_OA_NOTSUPPORTED), N(DBPROPVAL_OA_ATEXECUTE),
                                     N(DBPROPVAL_OA_ATROWRELEASE)};
const BitName kPersistentId[] = {N(DBPROPVAL_PT_GUID_NAME), N(DBPROPVAL_PT_GUID_PROPID), N(DBPROPVAL_PT_NAME),
                                 N(DBPROPVAL_PT_GUID)};
const BitName kPrepareBehavior[] = {N(DBPROPVAL_CB_DELETE), N(DBPROPVAL_CB_PRESERVE)};
// DBPROPVAL_SQL_NONE is 0 and this table is used as a mask, so that name is offered as a choice
// but is not marked as set.
const BitName kSqlSupport[] = {N(DBPROPVAL_SQL_NONE),          N(DBPROPVAL_SQL_ODBC_MINIMUM),
                               N(DBPROPVAL_SQL_ODBC_CORE),     N(DBPROPVAL_SQL_ODBC_EXTENDED),
                               N(DBPROPVAL_SQL_ESCAPECLAUSES), N(DBPROPVAL_SQL_ANSI92_ENTRY),
                               N(DBPROPVAL_SQL_FIPS_TRANSITIONAL), N(DBPROPVAL_SQL_ANSI92_INTERMEDIATE),
                               N(DBPROPVAL_SQL_ANSI92_FULL),   N(DBPROPVAL_SQL_ANSI89_IEF)};
const BitName kStorage[] = {N(DBPROPVAL_SS_ISEQUENTIALSTREAM), N(DBPROPVAL_SS_ISTREAM), N(DBPROPVAL_SS_ISTORAGE),
                            N(DBPROPVAL_SS_ILOCKBYTES)};
const BitName kSubqueries[] = {N(DBPROPVAL_SQ_CORRELATEDSUBQUERIES), N(DBPROPVAL_SQ_COMPARISON),
                               N(DBPROPVAL_SQ_EXISTS), N(DBPROPVAL_SQ_IN), N(DBPROPVAL_SQ_QUANTIFIED)};
const BitName kTxnDdl[] = {N(DBPROPVAL_TC_NONE), N(DBPROPVAL_TC_DML), N(DBPROPVAL_TC_DDL_COMMIT),
                           N(DBPROPVAL_TC_DDL_IGNORE), N(DBPROPVAL_TC_ALL)};
// Some levels are two names for one bit, such as READUNCOMMITTED and BROWSE, so one supported
// level can put two names in the set text.
const BitName kIsoLevels[] = {N(DBPROPVAL_TI_CHAOS),          N(DBPROPVAL_TI_READUNCOMMITTED),
                              N(DBPROPVAL_TI_BROWSE),         N(DBPROPVAL_TI_CURSORSTABILITY),
                              N(DBPROPVAL_TI_READCOMMITTED),  N(DBPROPVAL_TI_REPEATABLEREAD),
                              N(DBPROPVAL_TI_SERIALIZABLE),   N(DBPROPVAL_TI_ISOLATED)};
const BitName kIsoRetain[] = {N(DBPROPVAL_TR_COMMIT_DC), N(DBPROPVAL_TR_COMMIT),   N(DBPROPVAL_TR_COMMIT_NO),
                              N(DBPROPVAL_TR_ABORT_DC),  N(DBPROPVAL_TR_ABORT),    N(DBPROPVAL_TR_ABORT_NO),
                              N(DBPROPVAL_TR_DONTCARE),  N(DBPROPVAL_TR_BOTH),     N(DBPROPVAL_TR_NONE),
                              N(DBPROPVAL_TR_OPTIMISTIC)};

#undef N

// A property whose value is one of its names (an enumeration) or any
// combination of them (a mask).
struct BitNames {
    DBPROPID id;
    const BitName* names;
    // The number of names in the table, which is also what OleDriverInfoNames returns as the
    // number of choices.
    int32_t count;
    bool enumeration;
};

// The array length is deduced from the reference parameter, so the count in an entry can't drift
// from its name table.
template <size_t M>
constexpr BitNames Names(DBPROPID id, const BitName (&names)[M], bool enumeration) {
    return {id, names, int32_t(M), enumeration};
}

constexpr bool kEnum = true;
constexpr bool kMask = false;

// Searched by id alone, and the first match wins, so an id belongs here once. The last argument
// decides the comparison: equality for an enumeration, a bit test for a mask.
const BitNames kBitNames[] = {
    Names(DBPROP_ALTERCOLUMN, kAlterColumn, kMask),
    Names(DBPROP_INIT_ASYNCH, kAsynch, kMask),
    Names(DBPROP_INIT_IMPERSONATION_LEVEL, kImpersonation, kEnum),
    Names(DBPROP_INIT_MODE, kMode, kMask),
    Names(DBPROP_INIT_OLEDBSERVICES, kServices, kMask),
    Names(DBPROP_INIT_PROMPT, kPrompt, kEnum),
    Names(DBPROP_INIT_PROTECTION_LEVEL, kProtection, kEnum),
    Names(DBPROP_CATALOGLOCATION, kCatalogLocation, kEnum),
    Names(DBPROP_CATALOGUSAGE, kUsage, kMask),
    Names(DBPROP_SCHEMAUSAGE, kUsage, kMask),
    Names(DBPROP_COLUMNDEFINITION, kColumnDefinition, kMask),
    Names(DBPROP_CONCATNULLBEHAVIOR, kConcatNull, kEnum),
    Names(DBPROP_DSOTHREADMODEL, kThreadModel, kMask),
    Names(DBPROP_GROUPBY, kGroupBy, kEnum),
    Names(DBPROP_HETEROGENEOUSTABLES, kHeterogeneous, kMask),
    Names(DBPROP_IDENTIFIERCASE, kIdentifierCase, kEnum),
    Names(DBPROP_QUOTEDIDENTIFIERCASE, kIdentifierCase, kEnum),
    Names(DBPROP_MULTIPLERESULTS, kMultipleResults, kMask),
    Names(DBPROP_NULLCOLLATION, kNullCollation, kEnum),
    Names(DBPROP_OLEOBJECTS, kOleObjects, kMask),
    Names(DBPROP_OUTPUTPARAMETERAVAILABILITY, kOutputParameters, kEnum),
    Names(DBPROP_PERSISTENTIDTYPE, kPersistentId, kEnum),
    Names(DBPROP_PREPAREABORTBEHAVIOR, kPrepareBehavior, kEnum),
    Names(DBPROP_PREPARECOMMITBEHAVIOR, kPrepareBehavior, kEnum),
    Names(DBPROP_SQLSUPPORT, kSqlSupport, kMask),
    Names(DBPROP_STRUCTUREDSTORAGE, kStorage, kMask),
    Names(DBPROP_SUBQUERIES, kSubqueries, kMask),
    Names(DBPROP_SUPPORTEDTXNDDL, kTxnDdl, kEnum),
    Names(DBPROP_SUPPORTEDTXNISOLEVELS, kIsoLevels, kMask),
    Names(DBPROP_SUPPORTEDTXNISORETAIN, kIsoRetain, kMask),
};

// The set's index in DriverInfoSupport and its group text's string id.
int SetIndex(const GUID& set) {
    // The same 0, 1, 2 order is used by DriverInfoSupport's sets and by kGroupIds; changing it in
    // one place would pair properties with the wrong ids or group text.
    if (set == DBPROPSET_DBINIT) return 0;
    if (set == DBPROPSET_DATASOURCEINFO) return 1;
    if (set == DBPROPSET_DATASOURCE) return 2;
    // Any other set has no slot. Supports turns this into false, which is why the OleDriverInfo
    // constructor can index its group texts with SetIndex after that test.
    return -1;
}

const UINT kGroupIds[] = {kMsgInitializationProperties, kMsgDataSourceInformationProperties,
                          kMsgDataSourceProperties};

// Gives null when the record is null, has no driver object, or its transaction yields no
// connection; both constructors store the result as it is. The driverObject must be an
// OleTransaction, because the cast isn't checked.
OleConnection* ConnectionOf(HostRequest* record) {
    OleConnection* connection = nullptr;
    auto* t = record ? static_cast<OleTransaction*>(record->driverObject) : nullptr;
    if (t) t->GetConnection(&connection);
    return connection;
}

// The room counts the terminating null and is capped by the local buffer: with room 100, as
// GetLabel passes, at most 99 characters are loaded. The string object goes to the caller, who
// releases it.
HostStringObject* LoadedString(UINT id, size_t room) {
    char text[200];
    LoadStringA(DriverInstance(), id, text, int(room < sizeof text ? room : sizeof text));
    HostStringObject* string = nullptr;
    qsvm_StringCreate(text, &string);
    return string;
}

// Trims blanks and lowers the case on its own copy of the key, then looks for "password" anywhere
// but for the short forms only as the whole key. So " PWD " and "Database Password" match, while
// "pwdfile" does not.
bool IsPasswordKey(std::string key) {
    size_t a = key.find_first_not_of(" \t"), b = key.find_last_not_of(" \t");
    key = a == std::string::npos ? "" : key.substr(a, b - a + 1);
    // The cast matters: tolower is undefined for the negative values that a signed char takes
    // beyond ASCII.
    for (char& c : key) c = char(tolower(static_cast<unsigned char>(c)));
    return key.find("password") != std::string::npos || key == "pwd" || key == "passwd" || key == "passphrase";
}

} // namespace

// Builds two '|'-separated lists: every name the property can have, and those the value has.
// Returns the number of names in the first list, or 0 with both lists empty when the id isn't in
// kBitNames. With delivered false the second list stays empty, which keeps a missing value apart
// from a real 0.
int32_t OleDriverInfoNames(DBPROPID id, int32_t value, bool delivered, std::string* all, std::string* set) {
    all->clear();
    set->clear();
    for (const BitNames& b : kBitNames) {
        if (b.id != id) continue;
        uint32_t v = uint32_t(value);
        for (int32_t i = 0; i < b.count; ++i) {
            const BitName& n = b.names[i];
            if (!all->empty()) all->push_back('|');
            all->append(n.name);
            // An enumeration may match a name worth 0, such as DB_IMP_LEVEL_ANONYMOUS. In a mask a
            // 0 name would pass the bit test for any value, hence the extra check. Comparing with
            // n.value rather than testing for nonzero makes a name of several bits need all of
            // them: a mode of 1 sets READ but not READWRITE.
            bool on = delivered && (b.enumeration ? v == n.value : n.value != 0 && (v & n.value) == n.value);
            if (!on) continue;
            if (!set->empty()) set->push_back('|');
            set->append(n.name);
        }
        return b.count;
    }
    return 0;
}

// Copies a "key=value;..." text and replaces the values of password keys with a fixed run of
// asterisks, so not even their length shows. For example, Data Source=x;Password="a;b""c";Mode=1
// becomes Data Source=x;Password=********;Mode=1. A null text gives an empty string, and an empty
// password value stays empty.
std::string OleMaskProviderString(const char* text) {
    std::string in = text ? text : "", out;
    size_t pos = 0;
    while (pos < in.size()) {
        size_t eq = in.find('=', pos), semi = in.find(';', pos);
        // A piece without its own '=' is copied unchanged with its ';'. In "abc;x=1" the ';' at 3
        // comes before the '=' at 5, so "abc;" is copied and the loop goes on at x.
        if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
            size_t end = semi == std::string::npos ? in.size() : semi + 1;
            out += in.substr(pos, end - pos);
            pos = end;
            continue;
        }
        std::string key = in.substr(pos, eq - pos);
        // The value: up to the next ';', or a quoted text (a quote doubled
        // inside it) and what follows it up to the ';'.
        size_t v = eq + 1;
        // Blanks before the opening quote are skipped only to detect it; the value still starts at
        // v, so an unmasked value keeps them.
        size_t first = in.find_first_not_of(" \t", v);
        size_t end;
        if (first != std::string::npos && (in[first] == '"' || in[first] == '\'')) {
            char quote = in[first];
            end = first + 1;
            while (end < in.size()) {
                // A doubled quote is stepped over as a pair, so it doesn't end the value. If the
                // quote is never closed, the scan reaches the end of the text and everything left
                // belongs to this value.
                if (in[end] == quote && end + 1 < in.size() && in[end + 1] == quote) end += 2;
                else if (in[end] == quote) break;
                else ++end;
            }
            // The search starts at the closing quote, so a ';' inside the quoted text doesn't
            // split the value, which would leave the rest of a password to be copied as a new
            // piece.
            end = in.find(';', end);
        } else {
            end = semi;
        }
        if (end == std::string::npos) end = in.size();
        out += key + "=" + (IsPasswordKey(key) ? std::string(end > v ? "********" : "") : in.substr(v, end - v));
        if (end < in.size()) out += ';';
        // Steps over the ';'. When the value ran to the end of the text, this lands one past the
        // size and the loop test ends the scan.
        pos = end + 1;
    }
    return out;
}

// Asks the provider once per property set and keeps the ids, so later Supports calls only search
// memory. Without a connection no set is requested.
DriverInfoSupport::DriverInfoSupport(OleConnection* connection) {
    if (!connection) return;
    const GUID* order[] = {&DBPROPSET_DBINIT, &DBPROPSET_DATASOURCEINFO, &DBPROPSET_DATASOURCE};
    // kRoom is passed as the capacity of the id array; the count written beside it bounds the
    // search in Supports.
    for (int i = 0; i < 3; ++i) connection->GetSupportedPropertyIds(*order[i], sets[i].ids, kRoom, &sets[i].count);
}

bool DriverInfoSupport::Supports(DBPROPID id, const GUID& set) const {
    int s = SetIndex(set);
    if (s < 0) return false;
    for (ULONG i = 0; i < sets[s].count; ++i)
        if (sets[s].ids[i] == id) return true;
    return false;
}

// --- The driver information object -----------------------------------------------------

OleDriverInfo* OleDriverInfo::Create(HostRequest* record) {
    // qsvm_New gives raw memory, so the object is constructed in place; a failed allocation
    // returns null instead of throwing.
    void* memory = qsvm_New(sizeof(OleDriverInfo));
    return memory ? new (memory) OleDriverInfo(record) : nullptr;
}

// Fixes the list of shown properties at creation: rows the provider supports, in table order, each
// with its group text. Values are not read here but in AddProperty, so every description fetches
// them anew. Without a connection, or if the allocation fails, no entries are added.
OleDriverInfo::OleDriverInfo(HostRequest* r) : ExtensionObject(r), hostHeap(r ? r->hostHeap : nullptr) {
    connection = ConnectionOf(r);
    LoadStringA(DriverInstance(), kMsgYes, yesText, sizeof yesText);
    LoadStringA(DriverInstance(), kMsgNo, noText, sizeof noText);
    if (!connection) return;
    // Sized for the full table although entryCount may end lower. No constructors run on this
    // memory, so each entry's fields are assigned by hand below.
    entries = static_cast<Entry*>(qsvm_New(sizeof(Entry) * size_t(kRowCount)));
    if (!entries) return;
    DriverInfoSupport support(connection);
    char groups[3][99] = {};
    for (int s = 0; s < 3; ++s) LoadStringA(DriverInstance(), kGroupIds[s], groups[s], sizeof groups[s]);
    for (const DriverInfoRow& row : kRows) {
        if (!support.Supports(row.id, *row.set)) continue;
        Entry& e = entries[entryCount++];
        e.row = &row;
        // The group text is kept to 49 characters.
        const char* group = groups[SetIndex(*row.set)];
        // The limit is one less than the buffer, which leaves room for the terminator written
        // after the copy.
        size_t n = strnlen(group, sizeof e.group - 1);
        memcpy(e.group, group, n);
        e.group[n] = 0;
    }
}

OleDriverInfo::~OleDriverInfo() { qsvm_Delete(entries); }

// Prefers the data source name, falls back on the provider name and finally on an empty name. The
// resource text is used as a printf format with a single string argument, so a translation must
// keep exactly that one placeholder.
HRESULT OleDriverInfo::GetCaption(HostStringObject** caption) {
    if (!caption) return E_INVALIDARG;
    char format[199];
    LoadStringA(DriverInstance(), kMsgDriverInformationOf, format, sizeof format);
    char* name = nullptr;
    if (connection) connection->GetDataSourceName(&name);
    if (!name && connection) connection->GetProviderName(&name);
    char text[512];
    snprintf(text, sizeof text, format, name ? name : "");
    // The name was handed out on the connection's heap and must go back to that same heap, after
    // snprintf has used it.
    if (name && connection) qsvm_HeapFree(connection->GetHeap(), name);
    *caption = nullptr;
    qsvm_StringCreate(text, caption);
    return S_OK;
}

// Adds one property to the list and fetches its value by kind. It uses the connection unchecked;
// that holds because entries exist only if the constructor found a connection.
void OleDriverInfo::AddProperty(PropertyList& list, const Entry& e, const char* group) {
    const DriverInfoRow& row = *e.row;
    switch (row.kind) {
    case DriverInfoKind::Text: {
        HostPropertyObject* p = list.Add(1, row.name, PropertyStyle::ReadOnlyText, group, row.name);
        // The password is never asked of the provider: its property has no value.
        if (!p || row.id == DBPROP_AUTH_PASSWORD) return;
        char* text = nullptr;
        connection->GetStringProperty(row.id, *row.set, &text);
        if (!text) return;
        // A provider string can carry a password among its keys, so it is masked before it is
        // shown. The other texts are shown as delivered.
        if (row.id == DBPROP_INIT_PROVIDERSTRING) PropertyList::SetText(p, OleMaskProviderString(text).c_str());
        else PropertyList::SetText(p, text);
        qsvm_HeapFree(connection->GetHeap(), text);
        return;
    }
    case DriverInfoKind::Hex: {
        HostPropertyObject* p = list.Add(1, row.name, PropertyStyle::ReadOnlyText, group, row.name);
        int32_t value = 0, delivered = 0;
        // The value starts at 0 and delivered isn't looked at here, so a property without a value
        // reads 0x00000000.
        connection->GetIntegerProperty(row.id, *row.set, &value, &delivered);
        char text[16];
        snprintf(text, sizeof text, "0x%08x", unsigned(value));
        PropertyList::SetText(p, text);
        return;
    }
    case DriverInfoKind::YesNo: {
        HostPropertyObject* p = list.Add(1, row.name, PropertyStyle::ReadOnlyText, group, row.name);
        int32_t flag = 0;
        connection->GetBoolProperty(row.id, *row.set, &flag);
        PropertyList::SetText(p, flag ? yesText : noText);
        return;
    }
    case DriverInfoKind::Number: {
        HostPropertyObject* p = list.Add(1, row.name, PropertyStyle::ReadOnlyNumber, group, row.name);
        int32_t value = 0, delivered = 0;
        connection->GetIntegerProperty(row.id, *row.set, &value, &delivered);
        if (p) p->SetNumber(value);
        return;
    }
    case DriverInfoKind::BitNames: {
        HostPropertyObject* p = list.Add(3, row.name, PropertyStyle::ReadOnlyMultiChoice, group, row.name);
        // Here delivered does matter: without it, a missing value would look like an enumeration's
        // 0 name being chosen.
        int32_t value = 0, delivered = 0;
        connection->GetIntegerProperty(row.id, *row.set, &value, &delivered);
        std::string all, set;
        int32_t count = OleDriverInfoNames(row.id, value, delivered != 0, &all, &set);
        // A count of 0 means the id has no name table; null is then passed for the set names
        // instead of an empty text.
        PropertyList::SetChoices(p, count, all.c_str(), count ? set.c_str() : nullptr);
        return;
    }
    }
}

// A target of -1 describes every entry under its own group text; any other target is a property
// id, described alone under the general properties heading. An id that isn't among the entries
// still succeeds, with nothing added to the list. Both choices are kept in members.
HRESULT OleDriverInfo::DescribeProperties(int32_t, HostPropertyRequest* request, IUnknown** collection) {
    if (!request || !collection) return E_INVALIDARG;
    intptr_t target = request->target;
    describeAll = target == -1;
    wantedPropertyId = describeAll ? 0 : target;
    char properties[99] = {};
    LoadStringA(DriverInstance(), kMsgProperties, properties, sizeof properties);
    // The list is sized for what the loop can add: all entries, or the one whose id matches.
    PropertyList list(describeAll ? entryCount : 1);
    for (int32_t i = 0; i < entryCount; ++i) {
        const Entry& e = entries[i];
        if (!describeAll && intptr_t(e.row->id) != wantedPropertyId) continue;
        AddProperty(list, e, describeAll ? e.group : properties);
    }
    return list.HandOver(collection);
}

// Kind 1 is the only kind made here; any other gives null, the same as a failed allocation.
ExtensionObject* OleCreateExtensionObject(HostRequest* record, intptr_t, int32_t kind) {
    return kind == 1 ? OleDriverInfo::Create(record) : nullptr;
}

HRESULT HandleExtensionObject(HostRequest* r, OleTransaction*) {
    ExtensionObject* object = OleCreateExtensionObject(r, r->requestArgs[4], int32_t(r->requestArgs[1]));
    // The cast to the interface comes before the conversion to an integer, because the interface
    // pointer may differ from the object's address. A null object stays null, so the request
    // answers S_OK with a result of 0.
    r->result = reinterpret_cast<intptr_t>(static_cast<IHostExtensionObject*>(object));
    return S_OK;
}

// --- The driver information tree item -----------------------------------------------------

namespace {
constexpr char kPlaceholder[] = "<empty>";
constexpr uint32_t kMaskColour = 0x00FF00FF;
} // namespace

OleDriverInfoItem* OleDriverInfoItem::Create(HostRequest* record, int32_t groupImage) {
    void* memory = qsvm_New(sizeof(OleDriverInfoItem));
    return memory ? new (memory) OleDriverInfoItem(record, groupImage) : nullptr;
}

OleDriverInfoItem::OleDriverInfoItem(HostRequest* r, int32_t image) : record(r), groupImage(image) {
    connection = ConnectionOf(r);
}

HRESULT OleDriverInfoItem::GetLabel(HostStringObject** label) {
    if (!label) return E_INVALIDARG;
    *label = LoadedString(kMsgDriverInformation, 100);
    return S_OK;
}

// Must run before a group is filled: Expand gives the property nodes this image index, and
// QueryNode and GetNodeMenu later recognise property nodes by it.
HRESULT OleDriverInfoItem::AddImages(void* imageList) {
    HBITMAP bitmap = LoadBitmapA(DriverInstance(), MAKEINTRESOURCEA(kDriverInfoBitmap));
    propertyImage = qsvm_BitmapAdd(imageList, bitmap, kMaskColour);
    if (bitmap) DeleteObject(bitmap);
    return S_OK;
}

// An id of 0 marks a group or placeholder node, which skips the support test and may pass null for
// set and support. Any other id needs both and yields null, with nothing inserted, when the
// provider doesn't support it. The id is stored as the node's lParam, and TVI_SORT orders siblings
// by text.
HTREEITEM OleDriverInfoItem::InsertNode(const char* text, int32_t image, int32_t selectedImage, DBPROPID id,
                                        HTREEITEM parent, HWND tree, const GUID* set,
                                        const DriverInfoSupport* support) {
    if (id != 0 && (!support || !support->Supports(id, *set))) return nullptr;
    TVINSERTSTRUCTA in{};
    in.hParent = parent;
    in.hInsertAfter = TVI_SORT;
    in.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
    in.item.pszText = const_cast<char*>(text);
    in.item.cchTextMax = int(strlen(text));
    in.item.iImage = image;
    in.item.iSelectedImage = selectedImage;
    in.item.lParam = LPARAM(id);
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in)));
}

// Both tests count: the lParam of 0 rules out property nodes, and the text rules out other nodes
// without an id. The buffer holds the placeholder's 7 characters with room to spare.
bool OleDriverInfoItem::IsPlaceholder(HWND tree, HTREEITEM node) const {
    char text[16] = {};
    TVITEMA item{};
    item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_HANDLE;
    item.hItem = node;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    if (!SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) return false;
    return item.lParam == 0 && strcmp(text, kPlaceholder) == 0;
}

// Works in two stages. The first call inserts three groups under the item's node, each with a
// placeholder child so that the tree offers to expand it. A later call for a group swaps the
// placeholder for the supported properties of that group's set, so the provider is asked only when
// a group is opened.
HRESULT OleDriverInfoItem::Expand(int32_t, int32_t firstTime, HWND tree, HTREEITEM node) {
    if (!tree || !node) return E_INVALIDARG;
    treeWindow = tree;
    if (firstTime) {
        rootNode = node;
        struct Group {
            UINT id;
            HTREEITEM* node;
        } groups[] = {{kMsgInitializationProperties, &initGroupNode},
                      {kMsgDataSourceInformationProperties, &infoGroupNode},
                      {kMsgDataSourceProperties, &sourceGroupNode}};
        for (const Group& g : groups) {
            char text[149];
            LoadStringA(DriverInstance(), g.id, text, sizeof text);
            *g.node = InsertNode(text, groupImage, groupImage, 0, node, tree, nullptr, nullptr);
            if (*g.node) InsertNode(kPlaceholder, groupImage, groupImage, 0, *g.node, tree, nullptr, nullptr);
        }
        return S_OK;
    }
    // The handles saved in the first stage tell which set the node stands for. The node isn't null
    // here, so a group whose insertion failed can't match.
    const GUID* set = node == initGroupNode   ? &DBPROPSET_DBINIT
                      : node == infoGroupNode ? &DBPROPSET_DATASOURCEINFO
                      : node == sourceGroupNode ? &DBPROPSET_DATASOURCE
                                                : nullptr;
    auto child = reinterpret_cast<HTREEITEM>(
        SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(node)));
    // Only the placeholder gives way; a node holding anything else is filled
    // already (or is no group of this item).
    if (child && !IsPlaceholder(tree, child)) return S_OK;
    if (child) SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(child));
    if (!set) return S_OK;
    // Queried once for the whole loop. If nothing in the set is supported, the group is left with
    // no children, as its placeholder is already gone.
    DriverInfoSupport support(connection);
    for (const DriverInfoRow& row : kRows)
        if (*row.set == *set)
            InsertNode(row.name, propertyImage, propertyImage, row.id, node, tree, row.set, &support);
    return S_OK;
}

HRESULT OleDriverInfoItem::RemoveChildren(HWND tree, HTREEITEM node) {
    if (!tree || !node) return E_INVALIDARG;
    rootNode = node;
    treeWindow = tree;
    // Asks for the first child again on each turn, since the previous one no longer exists. The
    // break matters: a child the tree refuses to delete would be returned for ever.
    while (auto child = reinterpret_cast<HTREEITEM>(
               SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(node))))
        if (!SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(child))) break;
    return S_OK;
}

// An image of -1 is treated like a property node. The flag is written only in that branch, so a
// caller that reads it must set it beforehand.
HRESULT OleDriverInfoItem::QueryNode(int32_t image, int32_t* number, int32_t* flag) {
    if (!number) return E_INVALIDARG;
    if (image == propertyImage || image == -1) {
        *number = 12;
        if (flag) *flag = 1;
    } else {
        *number = 0;
    }
    return S_OK;
}

HRESULT OleDriverInfoItem::Answer12(intptr_t, int32_t* out) {
    if (!out) return E_INVALIDARG;
    *out = 1;
    return S_OK;
}

HRESULT OleDriverInfoItem::Answer13(intptr_t, int32_t* out) {
    if (!out) return E_INVALIDARG;
    *out = 0;
    return S_OK;
}

HRESULT OleDriverInfoItem::GetMenu(HMENU* menu) {
    if (!menu) return E_INVALIDARG;
    *menu = LoadMenuA(DriverInstance(), MAKEINTRESOURCEA(kDriverInfoMenu));
    // The properties command is greyed out for the item itself.
    if (*menu) EnableMenuItem(*menu, kMenuProperties, MF_BYCOMMAND | MF_GRAYED);
    return S_OK;
}

// Reads only iSelectedImage, so the caller must have filled that field. Groups and placeholders
// carry the group image and get a null menu, still with S_OK.
HRESULT OleDriverInfoItem::GetNodeMenu(const TVITEMA* node, HMENU* menu) {
    if (!node || !menu) return E_INVALIDARG;
    *menu = node->iSelectedImage == propertyImage
                ? LoadMenuA(DriverInstance(), MAKEINTRESOURCEA(kDriverInfoNodeMenu))
                : nullptr;
    return S_OK;
}

HRESULT OleDriverInfoItem::Answer16(intptr_t, intptr_t, intptr_t, int32_t* out) {
    if (out) *out = 0;
    return S_OK;
}

// Creates the item with the group image from the request and offers it, with its label, to the
// owner if there is one. The local references to label and item are released at the end in either
// case.
HRESULT HandleDriverInfoItem(HostRequest* r, OleTransaction*) {
    auto* owner = reinterpret_cast<IHostTreeOwner*>(r->requestArgs[1]);
    OleDriverInfoItem* item = OleDriverInfoItem::Create(r, int32_t(r->requestArgs[4]));
    if (!item) return E_OUTOFMEMORY;
    IHostTreeItem* asked = nullptr;
    item->QueryInterface(IID_IHostExtensionObject, reinterpret_cast<void**>(&asked));
    HostStringObject* label = nullptr;
    item->GetLabel(&label);
    if (owner) owner->AddItem(label, item);
    if (label) label->Release();
    item->Release();
    if (asked) asked->Release();
    return S_OK;
}
