// The connection's road to a data source: creating it through a data-link
// file, a class id or a provider moniker, the initialisation properties and
// the provider's property support, initialising, reading what the data
// source says about itself, the session and the teardown.
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbcs.h"
#include "ole_connection.h"
#include "ole_datasource_info.h"
#include "ole_error_holder.h"
#include "ole_module.h"
#include "ole_property_reader.h"
#include "ole_session.h"
#include "ole_syntax_manager.h"
#include "ole_text.h"
#include "oledb/api.h"
#include "qsvm/qsvm.h"
#include "w32/mbstring.h"

namespace {

// The driver runs without windows: no window is ever active.
intptr_t ActiveWindow() { return 0; }

// A BSTR holding a secret is overwritten before it goes.
void FreeSecret(BSTR text) {
    // The length counts characters without the terminator, so an eight-character password has its
    // 16 bytes cleared. explicit_bzero is used because a compiler may drop a plain memset on
    // memory that is about to be freed.
    if (text) explicit_bzero(text, SysStringLen(text) * sizeof(OLECHAR));
    SysFreeString(text);
}

// Ties one OLE DB property group to the bits in which the connection remembers what the provider
// supports. EachSupportedProperty reads the two GUIDs, and LoadPropertySupport turns the ids it
// hands over into bits through the flag table.
struct PropertyFamily {
    // The GUID the question is asked with; it stands for every property of the group, so no ids
    // need be listed.
    const GUID* all;
    // The GUID the answer comes back under, also used when properties are set. Answers carrying
    // another GUID are passed over.
    const GUID* set;
    struct Flag {
        DBPROPID id;
        uint32_t flag;
    };
    const Flag* flags;
    size_t count;
};

// Pairs each provider property id with the driver's own bit for it. An id the provider reports but
// this table lacks is ignored when the mask is built, so a new setting needs a row here before its
// bit can ever appear in initSupport.
const PropertyFamily::Flag kInitFlags[] = {
    {DBPROP_AUTH_CACHE_AUTHINFO, kInitCacheAuthInfo},
    {DBPROP_AUTH_ENCRYPT_PASSWORD, kInitEncryptPassword},
    {DBPROP_AUTH_INTEGRATED, kInitIntegrated},
    {DBPROP_AUTH_MASK_PASSWORD, kInitMaskPassword},
    {DBPROP_AUTH_PASSWORD, kInitPassword},
    {DBPROP_AUTH_PERSIST_ENCRYPTED, kInitPersistEncrypted},
    {DBPROP_AUTH_PERSIST_SENSITIVE_AUTHINFO, kInitPersistSensitive},
    {DBPROP_AUTH_USERID, kInitUserId},
    {DBPROP_INIT_ASYNCH, kInitAsynch},
    {DBPROP_INIT_CATALOG, kInitCatalog},
    {DBPROP_INIT_DATASOURCE, kInitDataSource},
    {DBPROP_INIT_HWND, kInitHwnd},
    {DBPROP_INIT_IMPERSONATION_LEVEL, kInitImpersonationLevel},
    {DBPROP_INIT_LCID, kInitLcid},
    {DBPROP_INIT_LOCATION, kInitLocation},
    {DBPROP_INIT_MODE, kInitMode},
    {DBPROP_INIT_OLEDBSERVICES, kInitOleDbServices},
    {DBPROP_INIT_PROMPT, kInitPrompt},
    {DBPROP_INIT_PROTECTION_LEVEL, kInitProtectionLevel},
    {DBPROP_INIT_PROVIDERSTRING, kInitProviderString},
    {DBPROP_INIT_TIMEOUT, kInitTimeout},
};
const PropertyFamily::Flag kDataSourceFlags[] = {
    {DBPROP_CURRENTCATALOG, kDsCurrentCatalog},
    {DBPROP_MULTIPLECONNECTIONS, kDsMultipleConnections},
};
// These bits decide which properties ReadDataSourceSettings, GetUserName and PromptDataSource ask
// for. A property whose bit is missing is not requested there at all.
const PropertyFamily::Flag kInfoFlags[] = {
    {DBPROP_DATASOURCENAME, kInfoDataSourceName},
    {DBPROP_DATASOURCEREADONLY, kInfoDataSourceReadOnly},
    {DBPROP_DBMSNAME, kInfoDbmsName},
    {DBPROP_IDENTIFIERCASE, kInfoIdentifierCase},
    {DBPROP_PROVIDERNAME, kInfoProviderName},
    {DBPROP_SQLSUPPORT, kInfoSqlSupport},
    {DBPROP_STRUCTUREDSTORAGE, kInfoStructuredStorage},
    {DBPROP_TABLETERM, kInfoTableTerm},
    {DBPROP_USERNAME, kInfoUserName},
    {DBPROP_DBMSVER, kInfoDbmsVersion},
    {DBPROP_SUPPORTEDTXNISOLEVELS, kInfoSupportedTxnIsoLevels},
};
const PropertyFamily::Flag kRowsetFlags[] = {
    {DBPROP_IRowsetUpdate, kRowsetIRowsetUpdate},
    {DBPROP_ISequentialStream, kRowsetISequentialStream},
};

// The values index kFamilies here and the array of mask pointers in LoadPropertySupport. All three
// must keep the same order, or one family's support would be stored in another family's mask.
enum Family { kFamilyInit, kFamilyDataSource, kFamilyInfo, kFamilyRowset };

const PropertyFamily kFamilies[] = {
    {&DBPROPSET_DBINITALL, &DBPROPSET_DBINIT, kInitFlags, std::size(kInitFlags)},
    {&DBPROPSET_DATASOURCEALL, &DBPROPSET_DATASOURCE, kDataSourceFlags, std::size(kDataSourceFlags)},
    {&DBPROPSET_DATASOURCEINFOALL, &DBPROPSET_DATASOURCEINFO, kInfoFlags, std::size(kInfoFlags)},
    {&DBPROPSET_ROWSETALL, &DBPROPSET_ROWSET, kRowsetFlags, std::size(kRowsetFlags)},
};

// Names of the settings a provider does not support, in flag order; the
// password has none.
const struct {
    uint32_t flag;
    // Each name starts with a blank and ends with a comma so that several can be appended to the
    // message one after another. SetInitProperties turns the comma of the last one into a blank.
    const char* name;
} kUnsupportedNames[] = {
    {kInitCacheAuthInfo, " Cache Authentication,"},
    {kInitEncryptPassword, " Encrypt Password,"},
    {kInitIntegrated, " Integrated Security,"},
    {kInitMaskPassword, " Mask Password,"},
    {kInitPersistEncrypted, " Persist Encrypted,"},
    {kInitPersistSensitive, " Persist Security Info,"},
    {kInitUserId, " User ID,"},
    {kInitDataSource, " Data Source,"},
    {kInitHwnd, " Hwnd,"},
    {kInitImpersonationLevel, " Impersonation Level,"},
    {kInitLcid, " Locale ID,"},
    {kInitLocation, " Location,"},
    {kInitMode, " Mode,"},
    {kInitOleDbServices, " OLE DB Services,"},
    {kInitPrompt, " Prompt,"},
    {kInitProtectionLevel, " Protection Level,"},
    {kInitProviderString, " Extended Properties,"},
    {kInitTimeout, " Timeout,"},
};

// A row of the tables that turn the words of a connect parameter into the number OLE DB expects.
struct Named {
    const char* text;
    int32_t value;
};

// The value of an exactly matching name, or false.
template <size_t N>
bool Lookup(const Named (&table)[N], const char* text, int32_t* value) {
    // The table size comes from the array type, so a row can be added without changing a count. On
    // a miss *value is left as it was, and callers therefore have to look at the result first.
    for (const auto& n : table)
        if (strcmp(n.text, text) == 0) {
            *value = n.value;
            return true;
        }
    return false;
}

const Named kPrompts[] = {{"DBPROMPT_PROMPT", 1},
                          {"DBPROMPT_COMPLETE", 2},
                          {"DBPROMPT_COMPLETEREQUIRED", 3},
                          {"DBPROMPT_NOPROMPT", 4}};
// The lowest level is 0, a real value and not "unset". SetInitProperties therefore adds the level
// directly and does not use its number helper, which drops zeros.
const Named kImpersonation[] = {{"DB_IMP_LEVEL_ANONYMOUS", 0},
                                {"DB_IMP_LEVEL_IDENTIFY", 1},
                                {"DB_IMP_LEVEL_IMPERSONATE", 2},
                                {"DB_IMP_LEVEL_DELEGATE", 3}};
const Named kProtection[] = {{"DB_PROT_LEVEL_NONE", 0},      {"DB_PROT_LEVEL_CONNECT", 1},
                             {"DB_PROT_LEVEL_CALL", 2},      {"DB_PROT_LEVEL_PKT", 3},
                             {"DB_PROT_LEVEL_PKT_INTEGRITY", 4}, {"DB_PROT_LEVEL_PKT_PRIVACY", 5}};
// The values are bits and may be combined with "|". Some rows are sums of others:
// DB_MODE_READWRITE is 1 | 2 = 3, and DB_MODE_SHARE_EXCLUSIVE is 4 | 8 = 12.
const Named kModes[] = {{"DB_MODE_READ", 1},
                        {"DB_MODE_WRITE", 2},
                        {"DB_MODE_READWRITE", 3},
                        {"DB_MODE_SHARE_DENY_READ", 4},
                        {"DB_MODE_SHARE_DENY_WRITE", 8},
                        {"DB_MODE_SHARE_EXCLUSIVE", 12},
                        {"DB_MODE_SHARE_DENY_NONE", 16}};

// The property entries of one SetProperties call; every BSTR value is
// freed (a secret one wiped) when the set goes.
class InitPropertySet {
public:
    // The prompt, the window and the seventeen settings.
    static constexpr size_t kRoom = 19;
    // Clearing the whole array leaves no stray bytes in fields that Add does not set, such as the
    // status the provider writes back.
    InitPropertySet() { memset(entries, 0, sizeof entries); }
    ~InitPropertySet() {
        for (size_t i = 0; i < count; ++i)
            if (entries[i].vValue.vt == VT_BSTR) {
                // The property id alone tells a secret from other text here, so a new secret
                // property has to be added to this test as well as being passed to AddText as
                // secret.
                if (entries[i].dwPropertyID == DBPROP_AUTH_PASSWORD) FreeSecret(entries[i].vValue.bstrVal);
                else SysFreeString(entries[i].vValue.bstrVal);
            }
    }
    // Takes the next free entry and returns it with an empty value for the caller to fill. There
    // is no check against kRoom: SetInitProperties can add at most the prompt, the window, six
    // texts, two numbers, five truths and four named values, which makes exactly 19. Another
    // setting there needs a larger kRoom.
    DBPROP* Add(DBPROPID id) {
        DBPROP* p = &entries[count++];
        p->dwPropertyID = id;
        // A required property that cannot be set makes the provider's SetProperties report an
        // error, where an optional one could be passed over with a mere warning.
        p->dwOptions = DBPROPOPTIONS_REQUIRED;
        p->colid = DB_NULLID;
        VariantInit(&p->vValue);
        return p;
    }
    // The variant type must be the one the property is defined with. DBPROP_INIT_PROMPT takes a
    // VT_I2, and the other numbers in this file go as VT_I4. The type also picks the union member
    // that is written.
    void AddLong(DBPROPID id, VARTYPE type, int32_t value) {
        DBPROP* p = Add(id);
        p->vValue.vt = type;
        if (type == VT_I2) p->vValue.iVal = int16_t(value);
        else p->vValue.lVal = value;
    }
    // Writes VARIANT_TRUE, which is -1 and not 1, as a VT_BOOL requires. There is no counterpart
    // for false: a setting that is off is not sent, and ReadDataSourceSettings fills its one false
    // value by hand.
    void AddTrue(DBPROPID id) {
        DBPROP* p = Add(id);
        p->vValue.vt = VT_BOOL;
        p->vValue.boolVal = VARIANT_TRUE;
    }
    // Converts the host's text to UTF-16 on the driver's heap and copies that into a BSTR, which
    // the set then owns. If the conversion fails, the entry stays in the set with a null BSTR.
    void AddText(DBPROPID id, HostHeap* heap, uint32_t tag, const char* text, bool secret) {
        DBPROP* p = Add(id);
        p->vValue.vt = VT_BSTR;
        char16_t* wide = qsvm_AnsiToWide(heap, text, tag);
        p->vValue.bstrVal = wide ? SysAllocString(wide) : nullptr;
        if (wide && secret) {
            // The intermediate copy holds the secret too, so it is overwritten before it goes back
            // to the heap. The BSTR copy is wiped later by the destructor.
            size_t n = 0;
            while (wide[n]) ++n;
            explicit_bzero(wide, n * sizeof(char16_t));
        }
        qsvm_HeapFree(heap, wide);
    }
    // Lets the caller skip SetProperties altogether when no setting was given.
    ULONG Count() const { return ULONG(count); }
    // Hands the entries to the provider as one set of the given family.
    HRESULT ApplyTo(IDBProperties* properties, const GUID& family) {
        DBPROPSET propertySet;
        // The entries are only lent to the provider. They stay owned by this object, which must
        // outlive the call and frees the strings afterwards.
        propertySet.rgProperties = entries;
        propertySet.cProperties = ULONG(count);
        propertySet.guidPropertySet = family;
        return properties->SetProperties(1, &propertySet);
    }

private:
    DBPROP entries[kRoom];
    size_t count = 0;
};

} // namespace

// --- Teardown ----------------------------------------------------------------

OleConnection::~OleConnection() { Teardown(); }

// Goes from the dependent objects down to what they were made from: the session first, then the
// texts and lists, and the data source after the interfaces obtained from it. The session and
// syntax manager pointers are cleared on the way, so the destructor can run this again after an
// explicit call.
HRESULT OleConnection::Teardown() {
    // Every step runs even after a failure, so that nothing is left behind;
    // the first failure is the answer.
    HRESULT answer = ReleaseSession(session);
    session = nullptr;
    OleSyntaxManager::Destroy(syntaxManager);
    syntaxManager = nullptr;
    // The bound parameters' slots are the connection's own.
    qsvm_DescListRelease(&slotList);
    qsvm_DescListRelease(&outputList);
    slotListReplaced = 0;
    for (char** field : {&dataSourceName, &providerName, &dbmsName, &dbmsVersion, &providerUserName, &tableTerm,
                         &userId, &password, &integratedSecurity, &impersonationLevel, &location, &mode, &services,
                         &initPrompt, &protectionLevel, &providerString, &dateFormat, &dateTimeFormat, &timeFormat,
                         &outerJoinPattern, &outerJoinOperator, &identityStatement, &tableCriteria[0], &tableCriteria[1],
                         &tableCriteria[2], &tableCriteria[3]})
        FreeText(field);
    // These two are BSTRs, not heap strings like the fields above, so they go through
    // SysFreeString, which accepts null.
    SysFreeString(providerParseName);
    SysFreeString(dataLinkFile);
    providerParseName = dataLinkFile = nullptr;
    // Lists shared with a second connection go with their last user.
    FreeProviderTypes();
    FreeSpecialTypes();
    ReleaseInterface(properties);
    ReleaseInterface(sessionFactory);
    ReleaseInterface(providerMoniker);
    ReleaseInterface(dbInfo);
    ReleaseInterface(taskAllocator);
    ReleaseInterface(dataSource);
    if (errorHolder) errorHolder->Release();
    errorHolder = nullptr;
    return answer;
}

// --- Creating the data source -------------------------------------------------

HRESULT OleConnection::EnsureProperties() {
    // The interface is kept in the member and handed out again until someone releases it.
    // ReadDataSourceSettings does so at its end, so code that reads a property later has to come
    // through here again and not rely on the member.
    if (properties) return S_OK;
    if (!dataSource) return E_FAIL;
    HRESULT hr = dataSource->QueryInterface(IID_IDBProperties, reinterpret_cast<void**>(&properties));
    // The error is fetched from the data source, because that is the object that was asked. With
    // no data source at all the answer is a bare E_FAIL without a message.
    if (FAILED(hr) && errorHolder) errorHolder->ReportOleError(dataSource, IID_IDBInitialize);
    return hr;
}

// Called first by each of the three ways to create a data source, which makes a repeated Connect
// possible. The order runs from the session through the factory to the data source itself.
void OleConnection::ReleaseDataSource() {
    // What was asked of an earlier data source goes with it, so that a new
    // connect never makes its session on the old one.
    ReleaseSession(session);
    ReleaseInterface(sessionFactory);
    ReleaseInterface(properties);
    ReleaseInterface(dbInfo);
    ReleaseInterface(dataSource);
}

// The service reads the file into an initialisation string and then builds a data source from that
// string, with its settings already in place. Connect therefore skips SetInitProperties on this
// road.
HRESULT OleConnection::CreateFromDataLink() {
    ReleaseDataSource();
    IDataInitialize* service = nullptr;
    LPOLESTR initString = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_MSDAINITIALIZE, nullptr, CLSCTX_INPROC_SERVER, IID_IDataInitialize,
                                  reinterpret_cast<void**>(&service));
    bool loaded = false;
    if (SUCCEEDED(hr)) {
        hr = service->LoadStringFromStorage(dataLinkFile, &initString);
        // The service's message names the file and what is wrong with it.
        if (FAILED(hr) && errorHolder) errorHolder->ReportOleError(service, IID_IDataInitialize);
        loaded = SUCCEEDED(hr);
    }
    if (loaded) {
        // The null is the outer object: no aggregation is wanted. With no existing data source
        // passed in, since ReleaseDataSource has just run, the service creates a new one.
        hr = service->GetDataSource(nullptr, CLSCTX_INPROC_SERVER, initString, IID_IDBInitialize,
                                    reinterpret_cast<IUnknown**>(&dataSource));
        // The service says what the file's settings lack.
        if (FAILED(hr) && errorHolder) errorHolder->ReportOleError(service, IID_IDataInitialize);
    }
    // The service pointer is null only if CoCreateInstance itself failed. Failures of the two
    // later calls have already been reported with the service's own message, which this must not
    // overwrite with a general one.
    if (FAILED(hr) && errorHolder && !service) errorHolder->ReportSystemError(hr);
    if (initString) {
        // The string may carry a password.
        size_t n = 0;
        while (initString[n]) ++n;
        explicit_bzero(initString, n * sizeof(OLECHAR));
        // The string was allocated by the service with the COM task allocator, so it has to be
        // returned there and not to the driver's heap.
        CoTaskMemFree(initString);
    }
    ReleaseInterface(service);
    return hr;
}

// Asks the OLE DB initialisation service to make the provider object instead of creating the class
// directly, which lets OLE DB services such as session pooling work with it. The settings are
// still to be sent, and Connect does that next.
HRESULT OleConnection::CreateFromClassId() {
    ReleaseDataSource();
    IDataInitialize* service = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_MSDAINITIALIZE, nullptr, CLSCTX_INPROC_SERVER, IID_IDataInitialize,
                                  reinterpret_cast<void**>(&service));
    if (SUCCEEDED(hr))
        hr = service->CreateDBInstance(providerClassId, nullptr, CLSCTX_INPROC_SERVER, nullptr, IID_IDBInitialize,
                                       reinterpret_cast<IUnknown**>(&dataSource));
    if (FAILED(hr) && errorHolder) errorHolder->ReportSystemError(hr);
    ReleaseInterface(service);
    return hr;
}

// Tries two ways. The moniker is first bound to an initialisation service, which then creates the
// provider whose class id is written in providerParseName. If any part of that fails, the moniker
// is bound straight to a data source. Only the failure of the second way is reported.
HRESULT OleConnection::CreateFromMoniker() {
    ReleaseDataSource();
    IMoniker* moniker = nullptr;
    HRESULT hr = providerMoniker->QueryInterface(IID_IMoniker, reinterpret_cast<void**>(&moniker));
    if (FAILED(hr)) {
        if (errorHolder) errorHolder->ReportSystemError(hr);
        return hr;
    }
    IDataInitialize* service = nullptr;
    CLSID clsid = GUID_NULL;
    // Kept in a result of its own, because a failure here is no error yet: it only means that the
    // direct binding below is tried.
    HRESULT bound = BindMoniker(moniker, 0, IID_IDataInitialize, reinterpret_cast<void**>(&service));
    if (SUCCEEDED(bound) && SUCCEEDED(CLSIDFromString(providerParseName, &clsid))) {
        // The class id is remembered only once the provider has really been created from it, so a
        // failed attempt leaves the former providerClassId untouched.
        if (SUCCEEDED(service->CreateDBInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, nullptr, IID_IDBInitialize,
                                                reinterpret_cast<IUnknown**>(&dataSource))))
            providerClassId = clsid;
    }
    ReleaseInterface(service);
    // Still null unless the service produced a data source, since ReleaseDataSource has cleared
    // the way beforehand.
    if (!dataSource) {
        hr = BindMoniker(moniker, 0, IID_IDBInitialize, reinterpret_cast<void**>(&dataSource));
        if (FAILED(hr)) {
            if (errorHolder) errorHolder->ReportSystemError(hr);
            moniker->Release();
            return hr;
        }
        // Guards against a binding that reports success but delivers no object; Connect calls
        // through dataSource without a further test.
        if (!dataSource) {
            if (errorHolder) errorHolder->LoadMessage(kMsgInternalError);
            moniker->Release();
            return E_FAIL;
        }
    }
    moniker->Release();
    // Unlike the other two ways, this one also fetches the property interface, and its failure
    // counts as a failure to create.
    return EnsureProperties();
}

// Creates the data source, sends the settings, initialises, learns which properties are supported,
// reads them and opens the session. The first failing step ends the connect with its own code and
// leaves what exists so far in the members, where the next ReleaseDataSource or Teardown clears
// it.
HRESULT OleConnection::Connect() {
    HRESULT hr;
    bool dataLink = dataLinkFile != nullptr;
    // A data-link file wins over a moniker, and a moniker over a class id, when more than one is
    // present.
    if (dataLink) hr = CreateFromDataLink();
    else if (!providerMoniker) hr = CreateFromClassId();
    else hr = CreateFromMoniker();
    if (FAILED(hr)) return hr;
    // A data-link file carries its own initialisation settings.
    if (!dataLink && FAILED(hr = SetInitProperties())) return hr;
    // The settings must be in place before this call, since it makes the actual connection. The
    // support of the other property families is asked for only afterwards, because before
    // initialisation a provider need only describe its initialisation properties.
    hr = dataSource->Initialize();
    if (FAILED(hr)) {
        if (errorHolder) errorHolder->ReportOleError(dataSource, IID_IDBInitialize);
        return hr;
    }
    if (FAILED(hr = LoadDataSourcePropertySupport())) return hr;
    if (FAILED(hr = LoadInfoPropertySupport())) return hr;
    if (FAILED(hr = LoadRowsetPropertySupport())) return hr;
    // Needs the info mask loaded just above. With an empty mask it would skip the properties that
    // the mask guards.
    if (FAILED(hr = ReadDataSourceSettings())) return hr;
    if (FAILED(hr = CreateSession())) return hr;
    // The host gets a plain copy of the pointer without an added reference. The connection stays
    // the owner, so the handle is good only as long as the connection keeps that object.
    if (returnSessionHandle) record->nativeHandle = sessionFactory;
    else if (returnCommandHandle && session) record->nativeHandle = session->GetCommandCreation();
    else record->nativeHandle = dataSource;
    return ReadObjectIdsSetting();
}

HRESULT OleConnection::CreateSession() {
    HRESULT hr;
    // The factory is asked for once and kept, so later sessions on the same data source start at
    // CreateSession directly.
    if (!sessionFactory) {
        if (!dataSource) return E_FAIL;
        hr = dataSource->QueryInterface(IID_IDBCreateSession, reinterpret_cast<void**>(&sessionFactory));
        if (FAILED(hr)) {
            if (errorHolder) errorHolder->ReportOleError(dataSource, IID_IDBInitialize);
            return hr;
        }
    }
    IUnknown* object = nullptr;
    hr = sessionFactory->CreateSession(nullptr, IID_IUnknown, &object);
    // Told apart from other failures so that the message can name the interface that is missing.
    if (hr == E_NOINTERFACE) {
        if (errorHolder) errorHolder->ReportMissingInterface("IDBCreateSession");
        return hr;
    }
    if (FAILED(hr)) {
        if (errorHolder) errorHolder->ReportOleError(sessionFactory, IID_IDBCreateSession);
        return hr;
    }
    // The former session goes only after the data source has delivered a new one. A failed call
    // above therefore leaves the old session in use.
    if (session) ReleaseSession(session);
    session = OleSession::Create(record, this, object);
    // Gives up the reference that CreateSession returned; from here on the session object has to
    // live on its own reference.
    object->Release();
    return hr;
}

// Also takes a session that is not the connection's current one. The member is cleared only if it
// pointed to the destroyed session, and a null session counts as success.
HRESULT OleConnection::ReleaseSession(OleSession* s) {
    if (!s) return S_OK;
    HRESULT hr = OleSession::Destroy(s);
    if (s == session) session = nullptr;
    return hr;
}

// Last step of Connect, so its result is the answer of the whole connect: a syntax manager that
// cannot be had makes the connect fail even though the session exists.
HRESULT OleConnection::ReadObjectIdsSetting() {
    OleSyntaxManager* manager = GetSyntaxManager();
    if (!manager) return E_OUTOFMEMORY;
    return manager->DbmsKeyEquals("QSObjectIDs", "YES", &objectIds);
}

// --- Property support ------------------------------------------------------------

namespace {

// Calls take with the id of each property of the family's set that the
// provider supports; *seen tells whether the provider answered for the set.
template <class Take>
HRESULT EachSupportedProperty(IDBProperties* properties, const PropertyFamily& family, bool* seen, Take take) {
    DBPROPIDSET ids;
    // No ids and a count of zero, together with the GUID of the whole group, ask for all
    // properties of that group.
    ids.rgPropertyIDs = nullptr;
    ids.cPropertyIDs = 0;
    ids.guidPropertySet = *family.all;
    ULONG count = 0;
    DBPROPINFOSET* sets = nullptr;
    OLECHAR* descriptions = nullptr;
    *seen = false;
    // The provider allocates what it returns: the array of sets, one array of infos per set, and
    // one text buffer that the descriptions of all properties point into. The loop and the lines
    // after it free these in turn.
    HRESULT hr = properties->GetPropertyInfo(1, &ids, &count, &sets, &descriptions);
    if (FAILED(hr)) return hr;
    // A success code with no array is taken as an answer without sets, which leaves *seen false.
    for (ULONG s = 0; sets && s < count; ++s) {
        DBPROPINFOSET& set = sets[s];
        if (set.guidPropertySet == *family.set) {
            *seen = true;
            for (ULONG i = 0; i < set.cPropertyInfos; ++i)
                if (set.rgPropertyInfos[i].dwFlags != DBPROPFLAGS_NOTSUPPORTED) take(set.rgPropertyInfos[i].dwPropertyID);
        }
        // Done for each set, matching or not, because every info carries a variant that may own
        // memory. The variants must be cleared before the array holding them is freed.
        for (ULONG i = 0; i < set.cPropertyInfos; ++i) VariantClear(&set.rgPropertyInfos[i].vValues);
        CoTaskMemFree(set.rgPropertyInfos);
    }
    CoTaskMemFree(sets);
    CoTaskMemFree(descriptions);
    return hr;
}

} // namespace

// Collects the bits of one family in a local mask and stores it at the end, so a failed question
// leaves the earlier mask as it was. A provider that supports, say, only the data source and the
// user id among the table's properties gives kInitDataSource | kInitUserId.
HRESULT OleConnection::LoadPropertySupport(int which) {
    HRESULT hr = EnsureProperties();
    if (FAILED(hr)) return hr;
    const PropertyFamily& family = kFamilies[which];
    // Must list the masks in the order of the Family values, since the same index is used for
    // kFamilies.
    uint32_t* support[] = {&initSupport, &dataSourceSupport, &infoSupport, &rowsetSupport};
    uint32_t mask = 0;
    bool seen = false;
    hr = EachSupportedProperty(properties, family, &seen, [&](DBPROPID id) {
        for (size_t f = 0; f < family.count; ++f)
            if (family.flags[f].id == id) mask |= family.flags[f].flag;
    });
    if (FAILED(hr)) {
        if (errorHolder) errorHolder->ReportOleError(properties, IID_IDBProperties);
        return hr;
    }
    // If the provider answered without mentioning this set, nothing was learned and the former
    // mask stays. If it named the set but supports none of the known properties, the mask becomes
    // 0.
    if (seen) *support[which] = mask;
    return hr;
}

// Gives the raw property ids, including those the flag tables do not know. At most room ids are
// written and *count is the number written, not the number available: with room for two and five
// supported, the caller gets two ids and a count of 2.
HRESULT OleConnection::GetSupportedPropertyIds(REFGUID set, DBPROPID* ids, ULONG room, ULONG* count) {
    if (count) *count = 0;
    const PropertyFamily* family = nullptr;
    for (const PropertyFamily& f : kFamilies)
        if (*f.set == set) family = &f;
    // The caller has to pass the GUID of one of the four plain sets; the GUIDs that stand for
    // whole groups are not accepted.
    if (!family) return E_INVALIDARG;
    HRESULT hr = EnsureProperties();
    if (FAILED(hr)) return hr;
    ULONG n = 0;
    bool seen = false;
    hr = EachSupportedProperty(properties, *family, &seen, [&](DBPROPID id) {
        if (ids && n < room) ids[n++] = id;
    });
    if (FAILED(hr) && errorHolder) errorHolder->ReportOleError(properties, IID_IDBProperties);
    if (count) *count = n;
    return hr;
}

HRESULT OleConnection::LoadInitPropertySupport() { return LoadPropertySupport(kFamilyInit); }
HRESULT OleConnection::LoadDataSourcePropertySupport() { return LoadPropertySupport(kFamilyDataSource); }
HRESULT OleConnection::LoadInfoPropertySupport() { return LoadPropertySupport(kFamilyInfo); }
HRESULT OleConnection::LoadRowsetPropertySupport() { return LoadPropertySupport(kFamilyRowset); }

// --- Initialisation properties ------------------------------------------------------

namespace {

// Or-s the bits of "|"-separated words; an unknown word answers E_FAIL with 0.
HRESULT ParseWords(HostHeap* heap, uint32_t tag, const char* setting, bool services, int32_t* value) {
    *value = 0;
    // No setting is not an error: the value is 0, and the callers send nothing for it.
    if (!setting || !*setting) return S_OK;
    // The tokenisers write terminators into the text they split, so they work on a copy and the
    // connection's own setting stays whole.
    char* copy = qsvm_HeapStrDup(heap, setting, tag);
    if (!copy) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    bool multiByte = IsMultiByteCodePage();
    char* place = nullptr;
    // In a double-byte code page the second byte of a character can have the value of "|", and a
    // plain strtok_r would cut the character there. Both tokenisers skip empty pieces, so doubled
    // separators do no harm.
    char* token = multiByte ? reinterpret_cast<char*>(_mbstok(reinterpret_cast<unsigned char*>(copy),
                                                              reinterpret_cast<const unsigned char*>("|")))
                            : strtok_r(copy, "|", &place);
    while (token) {
        int32_t bits = 0;
        bool known = false;
        if (services) {
            // The value -1 has every bit set, so words combined with it change nothing. The two
            // single services add up: resource pooling with transaction enlistment gives 1 | 2 =
            // 3.
            if (OleSameText(token, "DBPROPVAL_OS_ENABLEALL")) bits = -1, known = true;
            else if (OleSameText(token, "DBPROPVAL_OS_RESOURCEPOOLING")) bits = 1, known = true;
            else if (OleSameText(token, "DBPROPVAL_OS_TXNENLISTMENT")) bits = 2, known = true;
        } else {
            for (const auto& m : kModes)
                if (OleSameText(token, m.text)) bits = m.value, known = true;
        }
        if (!known) {
            *value = 0;
            // Leaves through the common end and not by a return, so that the copy is still freed.
            // Bits gathered from earlier words are dropped.
            hr = E_FAIL;
            break;
        }
        *value |= bits;
        token = multiByte ? reinterpret_cast<char*>(_mbstok(nullptr, reinterpret_cast<const unsigned char*>("|")))
                          : strtok_r(nullptr, "|", &place);
    }
    qsvm_HeapFree(heap, copy);
    return hr;
}

} // namespace

HRESULT OleConnection::ParseModeValue(int32_t* value) { return ParseWords(heap, heapTag, mode, false, value); }

HRESULT OleConnection::ParseServicesValue(int32_t* value) {
    return ParseWords(heap, heapTag, services, true, value);
}

// Gathers all settings into one set and sends it with a single SetProperties call. A setting that
// is given but not supported is only noted at first, so that one message can name them all; a
// value that cannot be understood ends the work at once. Nothing reaches the provider unless every
// setting passed.
HRESULT OleConnection::SetInitProperties() {
    HRESULT hr = LoadInitPropertySupport();
    if (FAILED(hr)) return hr;
    InitPropertySet set;
    uint32_t unsupported = 0;
    // A value the provider cannot be sent fails the connect with a message
    // naming the parameter, never silently.
    auto badValue = [&](const char* parameter) {
        if (errorHolder) errorHolder->LoadMessage(kMsgBadParameterValue);
        char format[kHostMessageSize];
        // The loaded message is copied first because snprintf may not read from the buffer it
        // writes to. The parameter name is then put into the place the message keeps for it.
        snprintf(format, sizeof format, "%s", record->messageText);
        snprintf(record->messageText, kHostMessageSize, format, parameter);
        record->returnCode = 999;
        return E_FAIL;
    };

    bool promptOnly = false;
    if (initPrompt && *initPrompt) {
        if (initSupport & kInitPrompt) {
            int32_t prompt = 0;
            if (!Lookup(kPrompts, initPrompt, &prompt)) return badValue("init_prompt");
            set.AddLong(DBPROP_INIT_PROMPT, VT_I2, prompt);
            // With DBPROMPT_PROMPT only the prompt and the window are sent. All other settings are
            // left out, and their values are not even checked.
            promptOnly = prompt == 1;
            // The first three prompts may open a dialog and so need a parent window;
            // DBPROMPT_NOPROMPT, value 4, does not.
            if (prompt <= 3) {
                if (initSupport & kInitHwnd) set.AddLong(DBPROP_INIT_HWND, VT_I4, int32_t(ActiveWindow()));
                else unsupported |= kInitHwnd;
            }
        } else {
            unsupported |= kInitPrompt;
        }
    }

    if (!promptOnly) {
        auto text = [&](const char* value, uint32_t flag, DBPROPID id, bool secret = false) {
            // Only a null text means "not given"; an empty one is still sent. The number and truth
            // helpers below treat 0 as not given, so a timeout of 0 leaves the provider's own
            // default in force.
            if (!value) return;
            if (initSupport & flag) set.AddText(id, heap, heapTag, value, secret);
            else unsupported |= flag;
        };
        auto number = [&](int32_t value, uint32_t flag, DBPROPID id) {
            if (!value) return;
            if (initSupport & flag) set.AddLong(id, VT_I4, value);
            else unsupported |= flag;
        };
        auto truth = [&](int32_t value, uint32_t flag, DBPROPID id) {
            if (!value) return;
            if (initSupport & flag) set.AddTrue(id);
            else unsupported |= flag;
        };
        text(dataSourceName, kInitDataSource, DBPROP_INIT_DATASOURCE);
        text(userId, kInitUserId, DBPROP_AUTH_USERID);
        text(password, kInitPassword, DBPROP_AUTH_PASSWORD, true);
        text(location, kInitLocation, DBPROP_INIT_LOCATION);
        text(providerString, kInitProviderString, DBPROP_INIT_PROVIDERSTRING);
        number(timeout, kInitTimeout, DBPROP_INIT_TIMEOUT);
        number(lcid, kInitLcid, DBPROP_INIT_LCID);
        truth(cacheAuthentication, kInitCacheAuthInfo, DBPROP_AUTH_CACHE_AUTHINFO);
        truth(encryptPassword, kInitEncryptPassword, DBPROP_AUTH_ENCRYPT_PASSWORD);
        text(integratedSecurity, kInitIntegrated, DBPROP_AUTH_INTEGRATED);
        truth(maskPassword, kInitMaskPassword, DBPROP_AUTH_MASK_PASSWORD);
        truth(persistEncrypted, kInitPersistEncrypted, DBPROP_AUTH_PERSIST_ENCRYPTED);
        truth(persistSensitive, kInitPersistSensitive, DBPROP_AUTH_PERSIST_SENSITIVE_AUTHINFO);
        if (impersonationLevel && *impersonationLevel) {
            int32_t level = 0;
            if (!Lookup(kImpersonation, impersonationLevel, &level)) return badValue("impersonationlevel");
            if (initSupport & kInitImpersonationLevel) set.AddLong(DBPROP_INIT_IMPERSONATION_LEVEL, VT_I4, level);
            else unsupported |= kInitImpersonationLevel;
        }
        if (mode && *mode) {
            int32_t bits = 0;
            if (FAILED(ParseModeValue(&bits))) return badValue("mode");
            // A mode that parses to 0 is not sent. DB_MODE_READ|DB_MODE_SHARE_DENY_WRITE, for
            // example, goes out as 1 | 8 = 9.
            if (bits > 0) number(bits, kInitMode, DBPROP_INIT_MODE);
        }
        if (services && *services) {
            int32_t bits = 0;
            if (FAILED(ParseServicesValue(&bits))) return badValue("servicecomponents");
            // Only a positive value is sent, so DBPROPVAL_OS_ENABLEALL, which parses to -1, sets
            // no property and leaves the provider's own setting in force.
            if (bits > 0) number(bits, kInitOleDbServices, DBPROP_INIT_OLEDBSERVICES);
        }
        if (protectionLevel && *protectionLevel) {
            int32_t level = 0;
            if (!Lookup(kProtection, protectionLevel, &level)) return badValue("protectionlevel");
            if (initSupport & kInitProtectionLevel) set.AddLong(DBPROP_INIT_PROTECTION_LEVEL, VT_I4, level);
            else unsupported |= kInitProtectionLevel;
        }
    }

    if (unsupported) {
        HostTraceContext* context = qsvm_TraceContext();
        if ((context && context->enabled) || qsvm_TraceActive()) {
            qsvm_TraceSelect(context);
            qsvm_TracePrintf(502, "bad setting of dbinit props");
        }
        if (errorHolder) errorHolder->LoadMessage(kMsgPropertiesNotSupported);
        record->returnCode = 999;
        for (const auto& n : kUnsupportedNames)
            if (unsupported & n.flag) OleAppendMessage(record, n.name);
        // Replaces the comma after the last name: " Location, Timeout," ends as " Location,
        // Timeout ". An empty message is left alone, since there would be no last character.
        size_t used = strlen(record->messageText);
        if (used) record->messageText[used - 1] = ' ';
        return E_FAIL;
    }
    if (set.Count() == 0) return S_OK;
    if (FAILED(hr = EnsureProperties())) return hr;
    hr = set.ApplyTo(properties, DBPROPSET_DBINIT);
    if (FAILED(hr) && errorHolder) errorHolder->ReportOleError(properties, IID_IDBProperties);
    return hr;
}

// Sends just the prompt and the window. It may be called before any data source exists, and then
// makes one from the provider moniker. The property interface must otherwise be there already, or
// the call ends with the internal error message.
HRESULT OleConnection::SetPromptProperties(OleDataSourceInfo*, intptr_t window, int32_t prompt) {
    HRESULT hr;
    if (!properties) {
        if (!dataSource && providerMoniker) {
            IMoniker* moniker = nullptr;
            hr = providerMoniker->QueryInterface(IID_IMoniker, reinterpret_cast<void**>(&moniker));
            if (SUCCEEDED(hr)) {
                hr = BindMoniker(moniker, 0, IID_IDBInitialize, reinterpret_cast<void**>(&dataSource));
                moniker->Release();
            }
            if (FAILED(hr)) {
                if (errorHolder) errorHolder->ReportSystemError(hr);
                return hr;
            }
            if (FAILED(hr = EnsureProperties())) return hr;
        } else {
            if (errorHolder) errorHolder->LoadMessage(kMsgInternalError);
            return E_FAIL;
        }
    }
    // A connection made only to prompt has not asked for its support yet;
    // without it the prompt would never be sent.
    if (!initSupport && FAILED(hr = LoadInitPropertySupport())) return hr;
    InitPropertySet set;
    // The two values are those of DBPROMPT_PROMPT and DBPROMPT_NOPROMPT in kPrompts.
    if (initSupport & kInitPrompt) set.AddLong(DBPROP_INIT_PROMPT, VT_I2, prompt ? 1 : 4);
    if (initSupport & kInitHwnd) set.AddLong(DBPROP_INIT_HWND, VT_I4, int32_t(window));
    hr = set.ApplyTo(properties, DBPROPSET_DBINIT);
    if (FAILED(hr) && errorHolder) errorHolder->ReportOleError(properties, IID_IDBProperties);
    return hr;
}

// Initialises the data source only to let the provider show its dialog, notes the name of the
// chosen source and uninitialises again, so no connection stays open. Without a prompt it stops
// once the properties are set.
HRESULT OleConnection::PromptDataSource(OleDataSourceInfo* description, intptr_t window, int32_t prompt) {
    HRESULT hr = SetPromptProperties(description, window, prompt);
    if (FAILED(hr) || !prompt) return hr;
    // Keeps the first code that is not S_OK, which may be a success code with a message behind it.
    // Later steps do not overwrite it.
    HRESULT first = hr;
    hr = dataSource->Initialize();
    if (FAILED(hr)) {
        if (errorHolder) errorHolder->ReportOleError(dataSource, IID_IDBInitialize);
        return hr;
    }
    if (!first) first = hr;
    if (infoSupport & kInfoDataSourceName) {
        char* name = nullptr;
        PropertyReader* reader = PropertyReader::Create(record, properties);
        HRESULT read = reader ? reader->GetStringProperty(DBPROP_DATASOURCENAME, DBPROPSET_DATASOURCEINFO, &name)
                              : E_OUTOFMEMORY;
        // The description is told only of a name that is really there, so a null or empty answer
        // does not wipe the one it has.
        if (SUCCEEDED(read) && name && *name && description) description->SetDataSourceName(name);
        if (!first) first = read;
        PropertyReader::Destroy(reader);
        qsvm_HeapFree(heap, name);
    }
    FreeText(&dataSourceName);
    HRESULT un = dataSource->Uninitialize();
    if (FAILED(un) && errorHolder) errorHolder->ReportOleError(dataSource, IID_IDBInitialize);
    // A failed Uninitialize shows in the result only if everything before it gave plain S_OK.
    return first ? first : un;
}

// --- Settings after connect ------------------------------------------------------------

HRESULT OleConnection::ReadDataSourceSettings() {
    // The positions matter: the wrapper is asked below by index, and the enum that follows gives
    // the places of schema, table and quote in this list.
    static const DBLITERAL kLiterals[] = {DBLITERAL_CATALOG_NAME, DBLITERAL_SCHEMA_NAME, DBLITERAL_TABLE_NAME,
                                          DBLITERAL_QUOTE};
    enum { kSchemaLiteral = 1, kTableLiteral = 2, kQuoteLiteral = 3 };
    IdbInfoWrapper* wrapper = nullptr;
    PropertyReader* reader = nullptr;
    HRESULT hr = S_OK, last = S_OK;
    // Tells the later steps whether the wrapper exists and was filled. Without IDBInfo it stays
    // false, and the name lengths and the provider's quote keep the values they had.
    bool literals = false;

    if (!dbInfo) {
        HRESULT q = dataSource->QueryInterface(IID_IDBInfo, reinterpret_cast<void**>(&dbInfo));
        if (q == E_NOINTERFACE) {
            if (errorHolder) errorHolder->ReportMissingInterface("IDBInfo");
            record->returnCode = 0; // a warning: the connect goes on
        }
        if (FAILED(q)) dbInfo = nullptr;
    }
    OleSyntaxManager* manager = nullptr;
    int32_t flag = 0;
    int16_t number = 0;
    if (dbInfo) {
        wrapper = IdbInfoWrapper::Create(record, dbInfo);
        if (!wrapper) {
            hr = E_OUTOFMEMORY;
            goto done;
        }
        hr = wrapper->GetLiteralInfo(kLiterals, ULONG(std::size(kLiterals)));
        if (FAILED(hr)) goto done;
        literals = true;
    }
    if (FAILED(hr = EnsureProperties())) goto done;
    reader = PropertyReader::Create(record, properties);
    if (!reader) {
        hr = E_OUTOFMEMORY;
        goto done;
    }
    // The results of these reads are dropped on purpose of the flow: a property that cannot be
    // read leaves its field without a new value, and the connect goes on.
    if (infoSupport & kInfoDataSourceName)
        reader->GetStringProperty(DBPROP_DATASOURCENAME, DBPROPSET_DATASOURCEINFO, &dataSourceName);
    if (infoSupport & kInfoDbmsName) reader->GetStringProperty(DBPROP_DBMSNAME, DBPROPSET_DATASOURCEINFO, &dbmsName);
    if (infoSupport & kInfoDbmsVersion)
        reader->GetStringProperty(DBPROP_DBMSVER, DBPROPSET_DATASOURCEINFO, &dbmsVersion);
    if (infoSupport & kInfoProviderName)
        reader->GetStringProperty(DBPROP_PROVIDERNAME, DBPROPSET_DATASOURCEINFO, &providerName);

    qualifierIsOwner = 0;
    manager = GetSyntaxManager();
    if (!manager) {
        hr = E_OUTOFMEMORY;
        goto done;
    }
    if (FAILED(hr = manager->DbmsKeyEquals("QSQualifierIsOwner", "YES", &flag))) goto done;
    if (literals) {
        if (flag) qualifierIsOwner = 1;
        wrapper->GetLiteralMaxLength(kSchemaLiteral, &maxOwnerNameLength);
        wrapper->GetLiteralMaxLength(kTableLiteral, &maxTableNameLength);
        // Names the driver writes into statements itself (the catalog
        // owner) are quoted with it.
        char* quote = nullptr;
        wrapper->GetLiteralText(kQuoteLiteral, &quote);
        // A missing, empty or blank quote text gives 0, so a blank is never used as a quote
        // character.
        providerQuoteChar = quote && quote[0] != ' ' ? quote[0] : 0;
        qsvm_HeapFree(heap, quote);
    }

    // The driver's own setting comes before the provider's property, which is asked only if the
    // setting is 0 or absent.
    manager->ReadDbmsInt("IdentifierCase", &number, 0);
    identifierCase = number;
    if (identifierCase == 0) {
        if (infoSupport & kInfoIdentifierCase)
            reader->GetLongProperty(DBPROP_IDENTIFIERCASE, DBPROPSET_DATASOURCEINFO, &identifierCase);
    } else if (identifierCase >= 1 && identifierCase <= 4) {
        static const int32_t kCases[] = {1, 2, 4, 8};
        // Turns the setting's 1 to 4 into the bit values in which the provider's property is
        // expressed, so both sources end in the same scale: a setting of 3 becomes kCases[2] = 4.
        identifierCase = kCases[identifierCase - 1];
    }
    if (infoSupport & kInfoTableTerm) reader->GetStringProperty(DBPROP_TABLETERM, DBPROPSET_DATASOURCEINFO, &tableTerm);
    if (infoSupport & kInfoSqlSupport) reader->GetLongProperty(DBPROP_SQLSUPPORT, DBPROPSET_DATASOURCEINFO, &sqlSupport);
    if (outerJoinStyle == 0) outerJoinStyle = 'E';

    sqlSyntaxQualifiers = 0;
    manager->ReadDbmsInt("SQLSyntaxQualifiers", &number, 0);
    sqlSyntaxQualifiers = number;

    // The setting counts only while the size is still the default, so a size chosen elsewhere is
    // kept. It can only raise the limit; text that is no number gives 0 and changes nothing.
    if (maxBlobSize == kDefaultMaxBlobSize) {
        char value[256];
        if (SUCCEEDED(manager->ReadDbmsString("QSMaxBlobSize", value, sizeof value)) && value[0]) {
            long size = atol(value);
            if (size > maxBlobSize) maxBlobSize = int32_t(size);
        }
    }
    if (infoSupport & kInfoUserName)
        last = reader->GetStringProperty(DBPROP_USERNAME, DBPROPSET_DATASOURCEINFO, &providerUserName);

    if (!delimitIdentifiers) {
        record->plainIdentifierFlag = 1;
    } else if (quoteChar == 0) {
        char value[256];
        manager->ReadDbmsString("IdentifierQuoteChar", value, sizeof value);
        if (!value[0] && literals) {
            char* quote = nullptr;
            wrapper->GetLiteralText(kQuoteLiteral, &quote);
            last = S_OK;
            if (quote) {
                value[0] = quote[0];
                value[1] = 0;
            }
            qsvm_HeapFree(heap, quote);
        }
        if (value[0] && value[0] != ' ') quoteChar = value[0];
    }

    if (dbmsName && OleSameText(dbmsName, "Microsoft SQL SERVER")) {
        // The value -1 means that nobody has chosen yet. An explicit 0 or 1 is kept, and the
        // setting is looked up only for this DBMS; trimCharColumns below works the same way for
        // every DBMS.
        if (recheckRows == -1) {
            manager->DbmsKeyEquals("ReCheckRows", "YES", &flag);
            recheckRows = flag ? 1 : 0;
        }
    }
    if (trimCharColumns == -1) {
        manager->DbmsKeyEquals("QSTrimCharColumns", "YES", &flag);
        trimCharColumns = flag ? 1 : 0;
    }
    // Comparing the first eight characters without regard to case also accepts a longer provider
    // name such as "sqloledb.dll".
    if (dbmsName && OleSameText(dbmsName, "Microsoft SQL SERVER") && providerName && _strnicmp(providerName, "SQLOLEDB", 8) == 0) {
        InitPropertySet set;
        DBPROP* p = set.Add(DBPROP_MULTIPLECONNECTIONS);
        p->vValue.vt = VT_BOOL;
        // With this off, the provider refuses a second command while a result set still occupies
        // the connection, and does not quietly open another connection for it.
        p->vValue.boolVal = VARIANT_FALSE;
        last = set.ApplyTo(properties, DBPROPSET_DATASOURCE);
    }
    hr = last;

done:
    // Both interfaces were needed for reading only. Every path ends here, also the early ones on
    // which the wrapper or the reader was never made; later calls get the interfaces anew when
    // they need them.
    ReleaseInterface(dbInfo);
    ReleaseInterface(properties);
    IdbInfoWrapper::Destroy(wrapper);
    HRESULT down = PropertyReader::Destroy(reader);
    // The reader's own result matters only if all went well; otherwise the earlier code, even a
    // success code other than S_OK, is kept.
    return hr == S_OK ? down : hr;
}

// --- Single properties for the rest of the driver --------------------------------------------------------

#define READ_PROPERTY(Method)                                                       \
    HRESULT hr = EnsureProperties();                                                \
    if (FAILED(hr)) return hr;                                                      \
    PropertyReader* reader = PropertyReader::Create(record, properties);            \
    if (!reader) return E_OUTOFMEMORY;                                              \
    hr = reader->Method(id, set, out);                                              \
    PropertyReader::Destroy(reader);                                                \
    return hr

// The macro body refers to the parameters as id, set and out, so these names must stay as they are
// in each method that uses it. A reader is made for the one call and destroyed again.
HRESULT OleConnection::GetStringProperty(uint32_t id, REFGUID set, char** out) { READ_PROPERTY(GetStringProperty); }
HRESULT OleConnection::GetLongProperty(uint32_t id, REFGUID set, int32_t* out) { READ_PROPERTY(GetLongProperty); }

// Written out because it has two results. Both are zeroed first, so a caller finds zeros even if
// the property interface or the reader cannot be had.
HRESULT OleConnection::GetIntegerProperty(uint32_t id, REFGUID set, int32_t* value, int32_t* delivered) {
    *value = 0;
    *delivered = 0;
    HRESULT hr = EnsureProperties();
    if (FAILED(hr)) return hr;
    PropertyReader* reader = PropertyReader::Create(record, properties);
    if (!reader) return E_OUTOFMEMORY;
    hr = reader->GetIntegerProperty(id, set, value, delivered);
    PropertyReader::Destroy(reader);
    return hr;
}
HRESULT OleConnection::GetBoolProperty(uint32_t id, REFGUID set, int32_t* out) { READ_PROPERTY(GetBoolProperty); }

// --- User name ----------------------------------------------------------------------------

HRESULT OleConnection::GetUserName(char* buffer) {
    constexpr size_t kSize = 128;
    buffer[0] = 0;
    if (!dbInfo && dataSource) {
        HRESULT q = dataSource->QueryInterface(IID_IDBInfo, reinterpret_cast<void**>(&dbInfo));
        if (q == E_NOINTERFACE) {
            if (errorHolder) errorHolder->ReportMissingInterface("IDBInfo");
            // A provider without IDBInfo is no reason to fail here, so the record's return code is
            // put back to 0 and the name is still read.
            record->returnCode = 0;
        } else if (FAILED(q) && errorHolder) {
            errorHolder->ReportOleError(dataSource, IID_IDBInitialize);
        }
        if (FAILED(q)) dbInfo = nullptr;
    }
    HRESULT hr = EnsureProperties();
    if (FAILED(hr)) {
        ReleaseInterface(dbInfo);
        return hr;
    }
    PropertyReader* reader = PropertyReader::Create(record, properties);
    char* name = nullptr;
    if (!reader) {
        hr = E_OUTOFMEMORY;
    } else if (infoSupport & kInfoUserName) {
        hr = reader->GetStringProperty(DBPROP_USERNAME, DBPROPSET_DATASOURCEINFO, &name);
        if (SUCCEEDED(hr)) {
            if (name && *name) {
                // At most 127 characters are taken, which leaves the last of the 128 bytes for the
                // terminator; a longer name is cut.
                size_t n = strnlen(name, kSize - 1);
                memcpy(buffer, name, n);
                buffer[n] = 0;
            }
            if (!buffer[0]) strcpy(buffer, "public");
        }
    } else {
        if (errorHolder) errorHolder->LoadMessage(kMsgPropertyNotSupported);
        OleAppendMessage(record, " DBPROP_USERNAME");
        hr = E_FAIL;
    }
    // Like ReadDataSourceSettings, this does not leave the interface in the member after use.
    ReleaseInterface(dbInfo);
    PropertyReader::Destroy(reader);
    qsvm_HeapFree(heap, name);
    return hr;
}

// Supplies the host record's user name from the data source, unless there is one already, and then
// the catalog owner in the syntax manager. A name that cannot be read is no failure: the owner is
// then set from an empty name.
HRESULT OleConnection::FillUserName() {
    if (record->userName && *record->userName) return S_OK;
    // Must be as large as the buffer size GetUserName counts on.
    char name[128];
    HRESULT got = GetUserName(name);
    if (FAILED(got)) name[0] = 0;
    if (SUCCEEDED(got) && name[0]) {
        // The record's name lives on the host's heap, not on the connection's, so it is allocated
        // and freed there. The copy is made before the old name goes, so a lack of memory leaves
        // the record as it was.
        char* copy = qsvm_HeapStrDup(record->hostHeap, name, heapTag);
        if (copy) {
            qsvm_HeapFree(record->hostHeap, record->userName);
            record->userName = copy;
        }
    }
    OleSyntaxManager* manager = GetSyntaxManager();
    if (!manager) return E_OUTOFMEMORY;
    char* owner = nullptr;
    HRESULT hr = manager->CopyCatalogOwner(&owner);
    // An owner that is already set is respected; only a missing one is filled in.
    if (SUCCEEDED(hr) && !owner) hr = manager->SetCatalogOwner(name);
    // CopyCatalogOwner hands over a copy, which was needed only for the test and is freed here on
    // every path.
    qsvm_HeapFree(heap, owner);
    return hr;
}
