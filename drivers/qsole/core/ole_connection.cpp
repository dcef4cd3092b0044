// The connection object: construction, reference count, the connect
// parameters and the small accessors. The connect road, the properties and
// the teardown are in ole_connect.cpp.
#include "ole_connection.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "com/variant.h"
#include "dbcs.h"
#include "ole_error_holder.h"
#include "ole_syntax_manager.h"
#include "ole_text.h"
#include "qsvm/qsvm.h"
#include "w32/mbstring.h"
#include "w32/sync.h"

namespace {

// Allocates with qsvm_New and constructs in place; the extra arguments pick the constructor, whose
// last parameter is the status. A null return means the memory was not there. When the constructor
// itself reports a failure the object still comes back, so a caller has to look at both the
// pointer and the status, and release the object in that case.
template <class... Args>
OleConnection* Make(HostRequest* record, HRESULT* status, Args... args) {
    void* memory = qsvm_New(sizeof(OleConnection));
    if (!memory) {
        if (status) *status = E_OUTOFMEMORY;
        return nullptr;
    }
    return new (memory) OleConnection(record, args..., status);
}

} // namespace

OleConnection* OleConnection::Create(HostRequest* record, HRESULT* status) { return Make(record, status); }

OleConnection* OleConnection::CreateForDataLink(HostRequest* record, const OLECHAR* file, HRESULT* status) {
    return Make(record, status, file);
}

OleConnection* OleConnection::CreateForMoniker(HostRequest* record, IUnknown* moniker, const OLECHAR* parseName,
                                               HRESULT* status) {
    return Make(record, status, moniker, parseName);
}

// The other two constructors delegate here, so the heap, the tag and the error holder are set
// before they copy their strings. The error holder is made in the initializer list because
// AcquireTaskAllocator reports through it.
OleConnection::OleConnection(HostRequest* r, HRESULT* status)
    : heap(r->hostHeap), heapTag(r->heapTag), record(r), errorHolder(OleErrorHolder::Create(r)) {
    HRESULT hr = AcquireTaskAllocator();
    if (status) *status = hr;
}

OleConnection::OleConnection(HostRequest* r, const OLECHAR* file, HRESULT* status) : OleConnection(r, status) {
    SetDataLinkFile(file);
}

OleConnection::OleConnection(HostRequest* r, IUnknown* moniker, const OLECHAR* parseName, HRESULT* status)
    : OleConnection(r, status) {
    // The connection takes its own reference on the moniker; the caller's reference stays the
    // caller's.
    providerMoniker = moniker;
    if (moniker) moniker->AddRef();
    SetProviderParseName(parseName);
}

HRESULT OleConnection::AcquireTaskAllocator() {
    // The first argument of CoGetMalloc is reserved and must be 1.
    HRESULT hr = CoGetMalloc(1, &taskAllocator);
    if (FAILED(hr) && errorHolder) errorHolder->ReportSystemError(hr);
    return hr;
}

LONG OleConnection::AddRef() { return InterlockedIncrement(&refCount); }

// The memory came from qsvm_New with placement construction, so the destructor is called by hand
// and the block goes back through qsvm_Delete. The count is returned from a local, since no member
// may be read after that.
LONG OleConnection::Release() {
    LONG n = InterlockedDecrement(&refCount);
    if (n == 0) {
        this->~OleConnection();
        qsvm_Delete(this);
    }
    return n;
}

// A null name clears the field and succeeds. The old string is freed before the new one is copied,
// so the name must not be the field's own string, and after E_OUTOFMEMORY the field is null.
HRESULT OleConnection::SetDataLinkFile(const OLECHAR* name) {
    SysFreeString(dataLinkFile);
    dataLinkFile = name ? SysAllocString(name) : nullptr;
    return name && !dataLinkFile ? E_OUTOFMEMORY : S_OK;
}

HRESULT OleConnection::SetProviderParseName(const OLECHAR* name) {
    SysFreeString(providerParseName);
    providerParseName = name ? SysAllocString(name) : nullptr;
    return name && !providerParseName ? E_OUTOFMEMORY : S_OK;
}

// The copy is made before the old value is freed, so a failed allocation loses nothing and the
// text may even point into the old value. A null text clears the field.
void OleConnection::ReplaceText(char** field, const char* text) {
    char* copy = text ? qsvm_HeapStrDup(heap, text, heapTag) : nullptr;
    if (text && !copy) return; // no memory: the old value stays
    FreeText(field);
    *field = copy;
}

// The password is recognized by the address of its field, not by its content: pass the member
// itself, because a pointer held in a local variable would be freed without being wiped.
void OleConnection::FreeText(char** field) {
    if (!*field) return;
    // The password never outlives its use in memory that goes back to the heap.
    if (field == &password) explicit_bzero(*field, strlen(*field));
    qsvm_HeapFree(heap, *field);
    *field = nullptr;
}

// Made at first use. When creation fails the field stays null and the next call tries again, so
// callers have to test the result.
OleSyntaxManager* OleConnection::GetSyntaxManager() {
    if (!syntaxManager) syntaxManager = OleSyntaxManager::Create(record, this);
    return syntaxManager;
}

// --- Connect parameters ------------------------------------------------

HRESULT OleConnection::SetUserId(const char* text) {
    // A null or empty text leaves an earlier user id in place; it can't be used to clear it.
    if (text && *text) ReplaceText(&userId, text);
    return S_OK;
}

HRESULT OleConnection::SetPassword(const char* text) {
    if (text && *text) ReplaceText(&password, text);
    return S_OK;
}

// Example: "cat, dbo,,VIEW" gives "cat", "dbo", an empty string and "VIEW". A part whose comma is
// never reached stays null, so "cat" alone fills the first part and leaves the other three null;
// empty and null thus tell a blank part from an absent one.
HRESULT OleConnection::SetTableCriteria(const HostParmEntry* entry) {
    for (char*& part : tableCriteria) FreeText(&part);
    tableCriteriaGiven = 1;
    const char* rest = entry && entry->text ? entry->text : "";
    auto find_comma = [](const char* text) -> const char* {
        if (IsMultiByteCodePage())
            return reinterpret_cast<const char*>(_mbschr(reinterpret_cast<const unsigned char*>(text), ','));
        return strchr(text, ',');
    };
    // Three parts cut at commas with their leading blanks skipped, the
    // fourth the rest as it stands.
    for (int part = 0; part < 3 && rest; ++part) {
        const char* comma = find_comma(rest);
        const char* start = rest;
        while (*start == ' ') ++start;
        // Skipping blanks stops at the comma at the latest; when start reaches it the part is
        // empty and the length is 0. Blanks before the comma are kept, so "cat ,dbo" gives "cat "
        // with its blank.
        size_t length = comma ? (comma > start ? size_t(comma - start) : 0) : strlen(start);
        char* copy = static_cast<char*>(qsvm_HeapAlloc(heap, length + 1, heapTag));
        if (copy) {
            memcpy(copy, start, length);
            copy[length] = 0;
        }
        tableCriteria[part] = copy;
        // After a closing comma the rest is an empty string, not null, so "cat," still yields an
        // empty second part.
        rest = comma ? comma + 1 : nullptr;
    }
    // The fourth part keeps its leading blanks and any further commas: "a,b,c, d,e" ends with "
    // d,e".
    if (rest) tableCriteria[3] = qsvm_HeapStrDup(heap, rest, heapTag);
    return S_OK;
}

// Walks the parsed list once and stores each known key; unknown keys are passed over, and of a
// repeated text key the last one wins. The list belongs to this method until qsvm_ParmFree, so a
// branch may skip to the next entry but must not return from inside the loop.
HRESULT OleConnection::ReadConnectParameters() {
    HostParmList* list = nullptr;
    qsvm_ParmParse(record, &list);
    for (uint32_t i = 0; list && i < list->count; ++i) {
        const HostParmEntry* e = &list->entries[i];
        const char* key = e->key;
        const char* text = e->text;
        // A number of 0 counts as not given: the numeric keys then keep the value they had.
        bool hasNumber = e->number != 0;
        auto is = [&](const char* name) { return OleSameText(key, name); };
        auto flag = [&]() { return qsvm_ParmIsTrue(e) ? 1 : 0; };
        if (is("datasource")) {
            if (!text) continue;
            ReplaceText(&dataSourceName, text);
            // The data source name is held twice. The record's copy comes from the record's own
            // heap, where its old text is freed, and that old text stays if the copy fails.
            char* copy = qsvm_HeapStrDup(record->hostHeap, text, heapTag);
            if (copy) {
                qsvm_HeapFree(record->hostHeap, record->dataSourceText);
                record->dataSourceText = copy;
            }
        } else if (is("location")) {
            if (text) ReplaceText(&location, text);
        } else if (is("providerstring")) {
            if (text) ReplaceText(&providerString, text);
        } else if (is("dateformat")) {
            if (text) ReplaceText(&dateFormat, text);
        } else if (is("datetimeformat")) {
            if (text) ReplaceText(&dateTimeFormat, text);
        } else if (is("timeformat")) {
            if (text) ReplaceText(&timeFormat, text);
        } else if (is("init_prompt")) {
            if (text) ReplaceText(&initPrompt, text);
        } else if (is("timeout")) {
            if (hasNumber) timeout = e->number;
        } else if (is("lcid")) {
            if (hasNumber) lcid = e->number;
        } else if (is("cacheauthentication")) {
            // Only a true value asks for a security setting: "no" must not
            // turn it on.
            if (text) cacheAuthentication = flag();
        } else if (is("encryptpassword")) {
            if (text) encryptPassword = flag();
        } else if (is("servicecomponents")) {
            if (text) ReplaceText(&services, text);
        } else if (is("integratedsecurity")) {
            if (text) ReplaceText(&integratedSecurity, text);
        } else if (is("maskpassword")) {
            if (text) maskPassword = flag();
        } else if (is("persistencrypted")) {
            if (text) persistEncrypted = flag();
        } else if (is("persistsensitive")) {
            if (text) persistSensitive = flag();
        } else if (is("impersonationlevel")) {
            if (text) ReplaceText(&impersonationLevel, text);
        } else if (is("protectionlevel")) {
            if (text) ReplaceText(&protectionLevel, text);
        } else if (is("mode")) {
            if (text) ReplaceText(&mode, text);
        } else if (is("Block")) {
            if (hasNumber) {
                // blockGiven records that the number came from the parameters; SetBlockSize
                // changes the size without setting it.
                blockSize = e->number;
                blockGiven = 1;
            }
        } else if (is("QSMaxBlobSize")) {
            // The parameter can only raise the limit: a number below kDefaultMaxBlobSize is
            // replaced by that default.
            if (hasNumber) maxBlobSize = e->number > kDefaultMaxBlobSize ? e->number : kDefaultMaxBlobSize;
        } else if (is("DecimalSeparator")) {
            // Only a text of exactly one comma sets the separator; any other text resets it to 0.
            if (text) record->decimalSeparator = strcmp(text, ",") == 0 ? ',' : 0;
        } else if (is("TableCriteria")) {
            if (text) SetTableCriteria(e);
        } else if (is("DelimitIdentifier")) {
            // This key only switches the setting on; any other text leaves it unchanged.
            if (text && OleSameText(text, "yes")) delimitIdentifiers = 1;
        } else if (is("QSTrimCharColumns")) {
            trimCharColumns = flag();
        } else if (is("StaticBind")) {
            staticBind = flag();
        } else if (is("OJSyntax")) {
            // A key without text counts as "QS" and gives 'P', while a text that matches none of
            // the names gives 'N'.
            if (!text) outerJoinStyle = 'P';
            else if (OleSameText(text, "ANSI_Escape")) outerJoinStyle = 'E';
            else if (OleSameText(text, "ANSI")) outerJoinStyle = 'A';
            else if (OleSameText(text, "QS")) outerJoinStyle = 'P';
            else outerJoinStyle = 'N';
        } else if (is("IdentifierQuoteChar")) {
            if (text) quoteChar = text[0];
        } else if (is("QSCatalogOwner")) {
            if (!text) continue;
            // Reading this key may create the syntax manager, before any other use of it.
            if (OleSyntaxManager* manager = GetSyntaxManager()) manager->SetCatalogOwner(text);
        } else if (is("ReturnSessionHandle")) {
            returnSessionHandle = flag();
        } else if (is("ReturnCommandHandle")) {
            returnCommandHandle = flag();
        } else if (is("ReCheckRows")) {
            recheckRows = flag();
        }
    }
    if (list) qsvm_ParmFree(record, &list);
    return S_OK;
}

// --- Services for requests ----------------------------------------------

HRESULT OleConnection::GetIsolationLevel(int32_t* level) {
    static const struct {
        const char* text;
        int32_t level;
    } kLevels[] = {{"RU", 0x100}, {"RC", 0x1000}, {"RR", 0x10000}, {"TS", 0x100000}};
    // Missing, empty or unknown lock text falls back to this value, the same as "TS"; "RC" would
    // give 0x1000.
    int32_t answer = 0x100000;
    if (record->lockText && *record->lockText)
        for (const auto& l : kLevels)
            if (OleSameText(record->lockText, l.text)) {
                answer = l.level;
                break;
            }
    if (level) *level = answer;
    return S_OK;
}

// --- Accessors -----------------------------------------------------------

namespace {

// Cuts the text to fit and terminates it: "ABCDEF" into a buffer of 4 becomes "ABC". A multi-byte
// text that fits is copied whole. On E_FAIL the buffer is left untouched.
HRESULT CopyInto(const char* text, char* buffer, size_t size) {
    if (!buffer || !text || size == 0) return E_FAIL;
    if (IsMultiByteCodePage() && strlen(text) < size) {
        _mbscpy(reinterpret_cast<unsigned char*>(buffer), reinterpret_cast<const unsigned char*>(text));
        return S_OK;
    }
    size_t n = strnlen(text, size - 1);
    memcpy(buffer, text, n);
    buffer[n] = 0;
    return S_OK;
}

} // namespace

// The pointer is handed out without an added reference, and it may be null, so the caller must
// test it and must not release it.
HRESULT OleConnection::GetSession(OleSession** out) {
    if (out) *out = session;
    return S_OK;
}

// The caller gets its own copy from the connection's heap and has to free it there; without a name
// the answer is null.
HRESULT OleConnection::GetDataSourceName(char** out) {
    if (out) *out = dataSourceName ? qsvm_HeapStrDup(heap, dataSourceName, heapTag) : nullptr;
    return S_OK;
}

// Unlike GetDataSourceName, this leaves the caller's pointer untouched when there is no name, so
// it must be set to null beforehand. GetDbmsName does the same.
HRESULT OleConnection::GetProviderName(char** out) {
    if (out && providerName) *out = qsvm_HeapStrDup(heap, providerName, heapTag);
    return S_OK;
}

HRESULT OleConnection::GetDbmsName(char** out) {
    if (out && dbmsName) *out = qsvm_HeapStrDup(heap, dbmsName, heapTag);
    return S_OK;
}

HRESULT OleConnection::CopyDbmsName(char* buffer, size_t size) { return CopyInto(dbmsName, buffer, size); }
HRESULT OleConnection::CopyDbmsVersion(char* buffer, size_t size) { return CopyInto(dbmsVersion, buffer, size); }

// Succeeds even when no name is known, and the buffer is then unchanged; a caller should empty it
// first.
HRESULT OleConnection::CopyUserName(char* buffer, size_t size) {
    if (buffer && providerUserName) CopyInto(providerUserName, buffer, size);
    return S_OK;
}

// Returns from the method that uses it, so nothing after it runs. A null out pointer is allowed
// and still gives S_OK.
#define ANSWER(out, value) \
    do {                   \
        if (out) *(out) = (value); \
        return S_OK;       \
    } while (0)

HRESULT OleConnection::GetMaxBlobSize(int32_t* out) { ANSWER(out, maxBlobSize); }
HRESULT OleConnection::GetMaxOwnerNameLength(int32_t* out) { ANSWER(out, maxOwnerNameLength); }
HRESULT OleConnection::GetMaxTableNameLength(int32_t* out) { ANSWER(out, maxTableNameLength); }
// Never answers less than 1: a stored 0 or a negative size reads as 1, while 50 stays 50.
HRESULT OleConnection::GetBlockSize(int32_t* out) { ANSWER(out, blockSize < 2 ? 1 : blockSize); }
HRESULT OleConnection::SetBlockSize(int32_t size) {
    blockSize = size;
    return S_OK;
}
HRESULT OleConnection::IsIdentifierUpperCase(int32_t* out) { ANSWER(out, identifierCase == 1 ? 1 : 0); }
HRESULT OleConnection::IsIdentifierLowerCase(int32_t* out) { ANSWER(out, identifierCase == 2 ? 1 : 0); }
// Two of the case values, 4 and 8, count as preserved; 1 and 2 are answered by the two methods
// above, and for any other value all three say 0.
HRESULT OleConnection::IsIdentifierCasePreserved(int32_t* out) {
    ANSWER(out, identifierCase == 4 || identifierCase == 8 ? 1 : 0);
}
HRESULT OleConnection::GetSqlSupport(int32_t* out) { ANSWER(out, sqlSupport); }
HRESULT OleConnection::GetStaticBind(int32_t* out) { ANSWER(out, staticBind); }
HRESULT OleConnection::GetInitPropertyMask(uint32_t* out) { ANSWER(out, initSupport); }
HRESULT OleConnection::GetDataSourcePropertyMask(uint32_t* out) { ANSWER(out, dataSourceSupport); }
HRESULT OleConnection::GetInfoPropertyMask(uint32_t* out) { ANSWER(out, infoSupport); }
HRESULT OleConnection::GetRowsetPropertyMask(uint32_t* out) { ANSWER(out, rowsetSupport); }
