/*
 * Finds the installed OLE DB providers through the root enumerator and opens, finds and removes
 * connections through them. EnumerateProviders turns the sources rowset, or the process-wide
 * cache, into ProviderEntry objects; an entry then connects by parsing its stored parse name into
 * a moniker, or by opening its data-link file. ActOnDataSource searches the entries already in the
 * list, so EnumerateProviders has to run before it. Lists own their entries and entries own their
 * connections, while the entry and connection pointers handed out carry no added reference. The
 * cache is shared between records and guarded by one mutex.
 */
#include "ole_provider_list.h"

#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "ole_connection.h"
#include "ole_datasource_info.h"
#include "ole_error_holder.h"
#include "ole_text.h"
#include "oledb/api.h"
#include "qsvm/qsvm.h"
#include "w32/sync.h"

namespace {

// --- The process-wide cache -------------------------------------------------
//
// Kept in the process's own memory (not in a record's heap, which may go
// before the process does), published only once an enumeration has read
// every row.

struct CachedProvider {
    std::string name, parseName, description;
};

// Held just long enough to test, copy, store or drop g_cache; no provider call and no host-heap
// allocation happens under it.
std::mutex g_cacheMutex;
// No value means that no complete enumeration is stored. A stored empty vector means one ran and
// found no providers, and it still counts as a cache hit.
std::optional<std::vector<CachedProvider>> g_cache;

// --- Reading a sources rowset ------------------------------------------------

struct SourceRow {
    std::u16string name, parseName, description;
    // Stays 0 when the rowset has no type column or the value could not be read. The type filters
    // in EnumerateProviders and ReadSources then drop the row.
    uint32_t type = 0;
};

// Room for 1024 UTF-16 units, 2048 bytes, in each text column, terminator included.
constexpr DBLENGTH kNameBytes = 1024 * sizeof(char16_t);

// Every row of an enumerator's sources rowset: its first three columns as
// text and its fourth as the source type.
HRESULT ReadSourceRows(IUnknown* rowsetObject, std::vector<SourceRow>* rows) {
    // Rows read before a failure stay in *rows, so a caller can get a partial list together with
    // an error. IColumnsInfo is optional: without it the defaults of four columns and a DBTYPE_UI2
    // type stand.
    IRowset* rowset = nullptr;
    IAccessor* accessor = nullptr;
    IColumnsInfo* columns = nullptr;
    HRESULT hr = rowsetObject->QueryInterface(IID_IRowset, reinterpret_cast<void**>(&rowset));
    if (SUCCEEDED(hr)) hr = rowsetObject->QueryInterface(IID_IAccessor, reinterpret_cast<void**>(&accessor));
    DBORDINAL columnCount = 4;
    DBTYPE typeColumn = DBTYPE_UI2;
    if (SUCCEEDED(hr) &&
        SUCCEEDED(rowsetObject->QueryInterface(IID_IColumnsInfo, reinterpret_cast<void**>(&columns)))) {
        DBORDINAL count = 0;
        DBCOLUMNINFO* info = nullptr;
        OLECHAR* strings = nullptr;
        if (SUCCEEDED(columns->GetColumnInfo(&count, &info, &strings))) {
            // The highest ordinal found among 1 to 4. A bookmark column has ordinal 0 and does not
            // count, so a bookmark plus columns 1, 2 and 3 gives 3, and no type column is bound.
            DBORDINAL seen = 0;
            for (DBORDINAL i = 0; i < count; ++i) {
                if (info[i].iOrdinal >= 1 && info[i].iOrdinal <= 4) seen = std::max(seen, info[i].iOrdinal);
                if (info[i].iOrdinal == SOURCES_TYPE_ORDINAL) {
                    DBTYPE t = info[i].wType;
                    // One of these four integer types is bound as it is, so the provider need not
                    // convert. Another type keeps DBTYPE_UI2 and leaves the conversion to the
                    // provider.
                    if (t == DBTYPE_I2 || t == DBTYPE_UI2 || t == DBTYPE_I4 || t == DBTYPE_UI4) typeColumn = t;
                }
            }
            columnCount = seen;
        }
        // GetColumnInfo hands both blocks to the caller, and CoTaskMemFree accepts the nulls left
        // by a failed call.
        CoTaskMemFree(info);
        CoTaskMemFree(strings);
        columns->Release();
    }
    // Status, length and value of each column, one after the other.
    struct Slot {
        DBSTATUS status;
        DBLENGTH length;
    };
    DBBINDING bindings[4] = {};
    DBLENGTH offset = 0;
    for (DBORDINAL i = 0; i < columnCount; ++i) {
        DBBINDING& b = bindings[i];
        b.iOrdinal = i + 1;
        b.obStatus = offset;
        // The 4 is the padding in Slot between a 4-byte status and an 8-byte length: status at 0,
        // length at 8, value at 16.
        b.obLength = offset + sizeof(DBSTATUS) + 4;
        b.obValue = offset + sizeof(Slot);
        b.dwPart = DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS;
        b.dwMemOwner = DBMEMOWNER_CLIENTOWNED;
        b.eParamIO = DBPARAMIO_NOTPARAM;
        b.wType = i + 1 == SOURCES_TYPE_ORDINAL ? typeColumn : DBTYPE(DBTYPE_WSTR);
        b.cbMaxLen = i + 1 == SOURCES_TYPE_ORDINAL ? 8 : kNameBytes;
        offset = b.obValue + b.cbMaxLen;
        // Rounds up to a multiple of 8 so the next column's status and length are aligned. With a
        // 16-byte Slot, the columns start at 0, 2064, 4128 and 6192, and the row buffer ends at
        // 6216.
        offset = (offset + 7) & ~DBLENGTH(7);
    }
    HACCESSOR handle = DB_NULL_HACCESSOR;
    if (SUCCEEDED(hr))
        hr = accessor->CreateAccessor(DBACCESSOR_ROWDATA, columnCount, bindings, offset, &handle, nullptr);
    std::vector<unsigned char> buffer(offset);
    // Fetches one row per turn. The end of the rowset arrives as a success code with no row
    // obtained, which is why the count is tested as well as hr.
    while (SUCCEEDED(hr)) {
        HROW row = DB_NULL_HROW;
        HROW* rowPointer = &row;
        DBCOUNTITEM obtained = 0;
        hr = rowset->GetNextRows(DB_NULL_HCHAPTER, 0, 1, &obtained, &rowPointer);
        if (FAILED(hr) || obtained == 0) break;
        // Wipes the previous row's bytes, so that the text loop below cannot run on into them.
        std::fill(buffer.begin(), buffer.end(), 0);
        hr = rowset->GetData(row, handle, buffer.data());
        // The bindings are client-owned, so the values are already in the buffer and the row
        // handle can go. Releasing before the check on hr also covers a failed GetData.
        rowset->ReleaseRows(1, &row, nullptr, nullptr, nullptr);
        if (FAILED(hr)) break;
        SourceRow out;
        for (DBORDINAL i = 0; i < columnCount; ++i) {
            const DBBINDING& b = bindings[i];
            DBSTATUS status;
            memcpy(&status, &buffer[b.obStatus], sizeof status);
            // A truncated text is still used. A null or unconvertible column leaves its field at
            // the default, and the row itself is kept.
            if (status != DBSTATUS_S_OK && status != DBSTATUS_S_TRUNCATED) continue;
            const unsigned char* value = &buffer[b.obValue];
            if (b.iOrdinal == SOURCES_TYPE_ORDINAL) {
                if (typeColumn == DBTYPE_I2 || typeColumn == DBTYPE_UI2) {
                    uint16_t v;
                    memcpy(&v, value, 2);
                    out.type = v;
                } else {
                    uint32_t v;
                    memcpy(&v, value, 4);
                    out.type = v;
                }
                continue;
            }
            std::u16string text;
            // Stops at the terminator or after 1023 units, whichever comes first; the bound length
            // is not consulted.
            for (size_t k = 0; k + 1 < kNameBytes / 2; ++k) {
                char16_t c;
                memcpy(&c, value + 2 * k, 2);
                if (!c) break;
                text.push_back(c);
            }
            (b.iOrdinal == 1 ? out.name : b.iOrdinal == 2 ? out.parseName : out.description) = text;
        }
        rows->push_back(std::move(out));
    }
    // The normal end of the rowset becomes S_OK, so callers see a plain success code once every
    // row has been read.
    if (hr == DB_S_ENDOFROWSET) hr = S_OK;
    if (accessor && handle) accessor->ReleaseAccessor(handle, nullptr);
    ReleaseInterface(accessor);
    ReleaseInterface(rowset);
    return hr;
}

char* ToAnsi(HostHeap* heap, const std::u16string& text, uint32_t tag) {
    return qsvm_WideToAnsi(heap, text.c_str(), tag);
}

// One row from ReadSources. The item and both texts come from the host heap, and either text may
// be null if its conversion failed, so readers test them first.
struct EnumeratorItem {
    char* name;
    char* parseName;
};

void FreeText(HostHeap* heap, char** text) {
    qsvm_HeapFree(heap, *text);
    *text = nullptr;
}

} // namespace

bool ProviderCacheExists() {
    std::lock_guard lock(g_cacheMutex);
    return g_cache.has_value();
}

// Lists built earlier are unaffected, because EnumerateProviders works on a copy. The next list
// without entries asks the root enumerator again and can refill the cache.
void ProviderCacheFree() {
    std::lock_guard lock(g_cacheMutex);
    g_cache.reset();
}

// --- ProviderEntry ---------------------------------------------------------------

ProviderEntry* ProviderEntry::Create(HostRequest* record, IParseDisplayName* parser) {
    // qsvm_New gives raw memory, so the object is constructed in place. Release undoes this in the
    // reverse order: explicit destructor, then qsvm_Delete.
    void* memory = qsvm_New(sizeof(ProviderEntry));
    return memory ? new (memory) ProviderEntry(record, parser, nullptr) : nullptr;
}

ProviderEntry* ProviderEntry::CreateForDataLink(HostRequest* record, const OLECHAR* file) {
    void* memory = qsvm_New(sizeof(ProviderEntry));
    return memory ? new (memory) ProviderEntry(record, nullptr, file) : nullptr;
}

// The two Create functions each fill one source and pass null for the other. That choice later
// decides which path Connect takes and whether ListDataSources has an enumerator to look for.
ProviderEntry::ProviderEntry(HostRequest* r, IParseDisplayName* p, const OLECHAR* file)
    : parser(p), heap(r->hostHeap), heapTag(r->heapTag), record(r) {
    // The entry's own reference, needed because EnumerateProviders releases its local one when it
    // returns.
    if (parser) parser->AddRef();
    if (file) dataLinkFile = SysAllocString(file);
    errorHolder = OleErrorHolder::Create(r);
    dataSources = qsvm_ListCreate(r->hostHeap, 0);
}

// The two lists hold items from different allocators: data-source items go back through
// qsvm_Delete, enumerator items through the host heap. The texts are on the host heap too, so that
// heap must still exist when the last reference goes.
ProviderEntry::~ProviderEntry() {
    if (dataSources) {
        for (HostListNode* n = dataSources->first; n; n = n->next) {
            auto* item = static_cast<HostDataSourceItem*>(n->item);
            if (item->connection) item->connection->Release();
            qsvm_HeapFree(heap, item->name);
            qsvm_Delete(item);
        }
        qsvm_ListDestroy(dataSources);
    }
    if (enumerators) {
        for (HostListNode* n = enumerators->first; n; n = n->next) {
            auto* item = static_cast<EnumeratorItem*>(n->item);
            FreeText(heap, &item->name);
            FreeText(heap, &item->parseName);
            qsvm_HeapFree(heap, item);
        }
        qsvm_ListDestroy(enumerators);
    }
    FreeText(heap, &name);
    FreeText(heap, &description);
    FreeText(heap, &parseName);
    SysFreeString(dataLinkFile);
    ReleaseInterface(parser);
    if (errorHolder) errorHolder->Release();
}

LONG ProviderEntry::AddRef() { return InterlockedIncrement(&refCount); }

LONG ProviderEntry::Release() {
    // The count is kept in a local because the member no longer exists once the object is deleted.
    LONG n = InterlockedDecrement(&refCount);
    if (n == 0) {
        this->~ProviderEntry();
        qsvm_Delete(this);
    }
    return n;
}

namespace {

// Leaves *out untouched for a null or empty text and still answers S_OK, so callers must set their
// pointer to null beforehand.
HRESULT CopyOut(HostHeap* heap, uint32_t tag, const char* text, char** out) {
    if (out && text && *text) *out = qsvm_HeapStrDup(heap, text, tag);
    return S_OK;
}

// Copies before freeing, so a failed allocation keeps the old text, and passing the field's own
// current text also works.
HRESULT Replace(HostHeap* heap, uint32_t tag, char** field, const char* text) {
    if (!text) return S_OK;
    char* copy = qsvm_HeapStrDup(heap, text, tag);
    if (!copy) return E_OUTOFMEMORY;
    qsvm_HeapFree(heap, *field);
    *field = copy;
    return S_OK;
}

} // namespace

HRESULT ProviderEntry::GetName(char** out) { return CopyOut(heap, heapTag, name, out); }
HRESULT ProviderEntry::GetDescription(char** out) { return CopyOut(heap, heapTag, description, out); }
HRESULT ProviderEntry::GetParseName(char** out) { return CopyOut(heap, heapTag, parseName, out); }
HRESULT ProviderEntry::SetName(const char* text) { return Replace(heap, heapTag, &name, text); }
HRESULT ProviderEntry::SetDescription(const char* text) { return Replace(heap, heapTag, &description, text); }
HRESULT ProviderEntry::SetParseName(const char* text) { return Replace(heap, heapTag, &parseName, text); }

// A non-empty data-link file takes precedence; otherwise both a parser and a parse name are
// required. The pointer in *out is borrowed from the entry's list, so the caller must not release
// it without an AddRef of its own.
HRESULT ProviderEntry::Connect(OleConnection** out) {
    HRESULT hr = S_OK;
    OleConnection* connection = nullptr;
    if (dataLinkFile && *dataLinkFile) {
        connection = OleConnection::CreateForDataLink(record, dataLinkFile, &hr);
    } else {
        if (!parser || !parseName) return E_FAIL;
        char16_t* wide = qsvm_AnsiToWide(heap, parseName, heapTag);
        if (!wide) return E_OUTOFMEMORY;
        IMoniker* moniker = nullptr;
        ULONG eaten = 0;
        hr = parser->ParseDisplayName(nullptr, wide, &eaten, &moniker);
        if (FAILED(hr)) {
            if (errorHolder) errorHolder->ReportOleError(parser, IID_IParseDisplayName);
            qsvm_HeapFree(heap, wide);
            return hr;
        }
        connection = OleConnection::CreateForMoniker(record, moniker, wide, &hr);
        moniker->Release();
        qsvm_HeapFree(heap, wide);
    }
    // Creation can yield an object together with a failure code. Such a connection still joins the
    // list and becomes the current one, but *out is left alone and the failure is returned.
    if (!connection) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    auto* item = static_cast<HostDataSourceItem*>(qsvm_New(sizeof(HostDataSourceItem)));
    if (!item || qsvm_ListAppend(dataSources, item) != 0) {
        qsvm_Delete(item);
        connection->Release();
        return E_OUTOFMEMORY;
    }
    item->name = nullptr;
    item->connection = connection; // the entry's reference
    currentConnection = connection;
    if (SUCCEEDED(hr) && out) *out = connection;
    return hr;
}

// Items without a connection are sources that ListDataSources enumerated, and they are skipped.
// The name is asked from the connection each time and freed on that connection's heap, not the
// entry's.
HRESULT ProviderEntry::FindConnection(const char* dataSourceName, OleConnection** out) {
    if (!dataSourceName) return E_FAIL;
    for (HostListNode* n = dataSources ? dataSources->first : nullptr; n; n = n->next) {
        auto* item = static_cast<HostDataSourceItem*>(n->item);
        if (!item->connection) continue;
        char* name = nullptr;
        item->connection->GetDataSourceName(&name);
        bool same = name && OleSameTextExact(name, dataSourceName);
        qsvm_HeapFree(item->connection->GetHeap(), name);
        if (same) {
            if (out) *out = item->connection;
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT ProviderEntry::RemoveConnection(OleConnection* connection) {
    if (!connection || !dataSources) return S_OK;
    // Walks with the list's own cursor instead of the nodes, because qsvm_ListRemoveCurrent
    // removes the item the cursor stands on.
    for (void* p = qsvm_ListFirst(dataSources); p; p = qsvm_ListNext(dataSources)) {
        auto* item = static_cast<HostDataSourceItem*>(p);
        if (item->connection != connection) continue;
        qsvm_ListRemoveCurrent(dataSources);
        qsvm_HeapFree(heap, item->name);
        qsvm_Delete(item);
        // currentConnection holds no reference of its own, so it has to be moved off this object
        // before the Release below may destroy it.
        if (currentConnection == connection) {
            currentConnection = nullptr;
            for (HostListNode* n = dataSources->first; n; n = n->next)
                if (auto* first = static_cast<HostDataSourceItem*>(n->item); first) {
                    currentConnection = first->connection;
                    break;
                }
        }
        connection->Release();
        break;
    }
    return S_OK;
}

HRESULT ProviderEntry::LoadEnumerators() {
    if (enumerators) return S_OK;
    enumerators = qsvm_ListCreate(heap, heapTag);
    if (!enumerators) return E_OUTOFMEMORY;
    ProviderList* temporary = ProviderList::Create(record);
    if (!temporary) return E_OUTOFMEMORY;
    // The items go into this entry's list, not the temporary one. Both use the same record's heap,
    // so the items outlive the temporary and are freed by the entry's destructor.
    HRESULT hr = temporary->ReadSources(DBSOURCETYPE_ENUMERATOR, enumerators);
    temporary->Release();
    return hr;
}

HRESULT ProviderEntry::ListDataSources(HostList** out) {
    // Set before anything can fail, so the caller gets the connections made so far even when the
    // enumeration returns an error. The list stays the entry's property.
    if (out) *out = dataSources;
    if (dataSourcesListed || !parser || !name) return S_OK;
    HRESULT hr = LoadEnumerators();
    if (FAILED(hr)) return hr;
    const EnumeratorItem* enumerator = nullptr;
    for (HostListNode* n = enumerators->first; n && !enumerator; n = n->next) {
        auto* item = static_cast<EnumeratorItem*>(n->item);
        // A containment test, not equality, links the provider to its enumerator; the first match
        // in list order wins.
        if (item->name && OleContains(item->name, name)) enumerator = item;
    }
    if (!enumerator || !enumerator->parseName) return S_OK;

    IBindCtx* context = nullptr;
    IMoniker* moniker = nullptr;
    ISourcesRowset* sources = nullptr;
    IUnknown* rowset = nullptr;
    char16_t* wide = nullptr;
    std::vector<SourceRow> rows;
    hr = CreateBindCtx(0, &context);
    if (SUCCEEDED(hr)) {
        BIND_OPTS2 options{};
        // SetBindOptions reads this size to tell the larger BIND_OPTS2 from the BIND_OPTS the cast
        // pretends it is.
        options.cbStruct = sizeof options;
        options.grfFlags = BIND_MAYBOTHERUSER;
        options.grfMode = STGM_READWRITE;
        options.dwTickCountDeadline = 0;
        options.dwTrackFlags = 1;
        options.dwClassContext = CLSCTX_INPROC_SERVER;
        options.locale = GetSystemDefaultLCID();
        context->SetBindOptions(reinterpret_cast<BIND_OPTS*>(&options));
        wide = qsvm_AnsiToWide(heap, enumerator->parseName, heapTag);
        ULONG eaten = 0;
        hr = wide ? parser->ParseDisplayName(context, wide, &eaten, &moniker) : E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) hr = BindMoniker(moniker, 0, IID_ISourcesRowset, reinterpret_cast<void**>(&sources));
    if (SUCCEEDED(hr)) {
        hr = sources->GetSourcesRowset(nullptr, IID_IRowset, 0, nullptr, &rowset);
        if (FAILED(hr) && errorHolder) errorHolder->ReportOleError(sources, IID_ISourcesRowset);
    }
    if (SUCCEEDED(hr)) {
        ReadSourceRows(rowset, &rows);
        for (const SourceRow& row : rows) {
            auto* item = static_cast<HostDataSourceItem*>(qsvm_New(sizeof(HostDataSourceItem)));
            if (!item) break;
            item->name = ToAnsi(heap, row.name, heapTag);
            item->connection = nullptr;
            if (qsvm_ListAppend(dataSources, item) != 0) {
                qsvm_HeapFree(heap, item->name);
                qsvm_Delete(item);
                break;
            }
        }
        record->returnCode = 0;
        record->result = 0;
        // Set only after a rowset was obtained. A failed attempt, or no matching enumerator,
        // leaves it 0, so the next call tries again.
        dataSourcesListed = 1;
    }
    ReleaseInterface(rowset);
    ReleaseInterface(sources);
    ReleaseInterface(moniker);
    ReleaseInterface(context);
    qsvm_HeapFree(heap, wide);
    return hr;
}

// Add opens a new connection and prompts on it, and change prompts on the one named in the block.
// Remove takes its name from info instead of the block. Change and remove answer S_OK when no
// connection matches.
HRESULT ProviderEntry::ActOnDataSource(const HostDataSourceAction* block, OleDataSourceInfo* info, int32_t argument) {
    OleConnection* connection = nullptr;
    HRESULT hr = S_OK;
    switch (block->kind) {
    case kDataSourceAdd:
        hr = Connect(&connection);
        if (FAILED(hr)) return hr;
        return connection->PromptDataSource(info, reinterpret_cast<intptr_t>(block->ownerWindow), argument);
    case kDataSourceChange:
        if (SUCCEEDED(FindConnection(block->dataSourceName, &connection)))
            return connection->PromptDataSource(info, reinterpret_cast<intptr_t>(block->ownerWindow), argument);
        return S_OK;
    case kDataSourceRemove: {
        char* name = nullptr;
        if (info) info->GetDataSourceName(&name);
        if (name && SUCCEEDED(FindConnection(name, &connection))) hr = RemoveConnection(connection);
        qsvm_HeapFree(heap, name);
        return hr;
    }
    default: return S_OK;
    }
}

// --- ProviderList -------------------------------------------------------------------

ProviderList* ProviderList::Create(HostRequest* record) {
    void* memory = qsvm_New(sizeof(ProviderList));
    return memory ? new (memory) ProviderList(record) : nullptr;
}

ProviderList::ProviderList(HostRequest* r) : heap(r->hostHeap), heapTag(r->heapTag), record(r) {
    errorHolder = OleErrorHolder::Create(r);
}

// Gives up the list's reference to each entry; one that was AddRef'd elsewhere lives on with its
// own parser reference.
ProviderList::~ProviderList() {
    if (entries) {
        for (HostListNode* n = entries->first; n; n = n->next) static_cast<ProviderEntry*>(n->item)->Release();
        qsvm_ListDestroy(entries);
    }
    if (errorHolder) errorHolder->Release();
    ReleaseInterface(rootEnumerator);
}

LONG ProviderList::AddRef() { return InterlockedIncrement(&refCount); }

LONG ProviderList::Release() {
    LONG n = InterlockedDecrement(&refCount);
    if (n == 0) {
        this->~ProviderList();
        qsvm_Delete(this);
    }
    return n;
}

// Created on first use and kept for the list's lifetime. The result is borrowed, and a failed
// creation is not remembered, so a later call tries again.
ISourcesRowset* ProviderList::RootEnumerator() {
    if (!rootEnumerator) {
        HRESULT hr = CoCreateInstance(CLSID_OLEDB_ENUMERATOR, nullptr, CLSCTX_INPROC_SERVER, IID_ISourcesRowset,
                                      reinterpret_cast<void**>(&rootEnumerator));
        if (FAILED(hr)) {
            rootEnumerator = nullptr;
            if (errorHolder) errorHolder->ReportSystemError(hr);
        }
    }
    return rootEnumerator;
}

// Works on the raw rowset without the cache, which holds data-source providers and no enumerators.
// Matching rows are appended even if the read broke off, and the read's result is returned after
// them.
HRESULT ProviderList::ReadSources(uint32_t type, HostList* items) {
    ISourcesRowset* root = RootEnumerator();
    if (!root) return E_FAIL;
    IUnknown* rowset = nullptr;
    HRESULT hr = root->GetSourcesRowset(nullptr, IID_IRowset, 0, nullptr, &rowset);
    if (FAILED(hr)) {
        if (errorHolder) errorHolder->ReportOleError(root, IID_ISourcesRowset);
        return hr;
    }
    std::vector<SourceRow> rows;
    hr = ReadSourceRows(rowset, &rows);
    rowset->Release();
    for (const SourceRow& row : rows) {
        if (row.type != type) continue;
        auto* item = static_cast<EnumeratorItem*>(qsvm_HeapAlloc(heap, sizeof(EnumeratorItem), heapTag));
        if (!item) return E_OUTOFMEMORY;
        item->name = ToAnsi(heap, row.name, heapTag);
        item->parseName = ToAnsi(heap, row.parseName, heapTag);
        qsvm_ListAppend(items, item);
    }
    return hr;
}

HRESULT ProviderList::EnumerateProviders(HostList** out) {
    // A filled list is answered without touching the cache or the provider; an empty one is read
    // again.
    if (entries && entries->count > 0) {
        if (out) *out = entries;
        return S_OK;
    }
    ISourcesRowset* root = RootEnumerator();
    if (!root) return E_FAIL;
    if (!entries) entries = qsvm_ListCreate(heap, heapTag);
    if (out) *out = entries;
    if (!entries) return E_OUTOFMEMORY;
    IParseDisplayName* parser = nullptr;
    HRESULT hr = root->QueryInterface(IID_IParseDisplayName, reinterpret_cast<void**>(&parser));
    if (FAILED(hr)) {
        if (errorHolder) errorHolder->ReportOleError(root, IID_ISourcesRowset);
        return hr;
    }
    // The list takes over the creation reference, so an entry is released here only when appending
    // fails. The three setters copy, which lets callers free their texts at once.
    auto append = [&](const char* name, const char* parseName, const char* description) {
        ProviderEntry* entry = ProviderEntry::Create(record, parser);
        if (!entry) return false;
        entry->SetName(name);
        entry->SetParseName(parseName);
        entry->SetDescription(description);
        if (qsvm_ListAppend(entries, entry) != 0) {
            entry->Release();
            return false;
        }
        currentEntry = entry;
        return true;
    };

    // Serves two purposes: the copy taken from the cache on a hit, or the collection of new rows
    // on a miss. Copying under the lock lets the entries be built after it is released.
    std::vector<CachedProvider> cached;
    bool fromCache = false;
    {
        std::lock_guard lock(g_cacheMutex);
        if (g_cache) {
            cached = *g_cache;
            fromCache = true;
        }
    }
    if (fromCache) {
        for (const auto& c : cached)
            if (!append(c.name.c_str(), c.parseName.c_str(), c.description.c_str())) break;
        parser->Release();
        return S_OK;
    }

    IUnknown* rowset = nullptr;
    hr = root->GetSourcesRowset(nullptr, IID_IRowset, 0, nullptr, &rowset);
    if (FAILED(hr)) {
        if (errorHolder) errorHolder->ReportOleError(root, IID_ISourcesRowset);
        parser->Release();
        return hr;
    }
    std::vector<SourceRow> rows;
    hr = ReadSourceRows(rowset, &rows);
    rowset->Release();
    // Tracks whether the result may be cached. A read error or one provider that could not be
    // converted or appended clears it, so a partial list serves this record but is not stored for
    // the process.
    bool complete = SUCCEEDED(hr);
    for (const SourceRow& row : rows) {
        if (row.type != DBSOURCETYPE_DATASOURCE) continue;
        char* name = ToAnsi(heap, row.name, heapTag);
        char* parseName = ToAnsi(heap, row.parseName, heapTag);
        char* description = ToAnsi(heap, row.description, heapTag);
        bool made = name && parseName && description && append(name, parseName, description);
        if (made) cached.push_back({name, parseName, description});
        else complete = false;
        qsvm_HeapFree(heap, name);
        qsvm_HeapFree(heap, parseName);
        qsvm_HeapFree(heap, description);
        if (!made) break;
    }
    if (complete) {
        std::lock_guard lock(g_cacheMutex);
        // Two threads can both miss the cache and enumerate at once; the first to arrive here
        // stores its result, and the second keeps the stored one.
        if (!g_cache) g_cache = std::move(cached);
    }
    record->returnCode = 0;
    record->result = 0;
    parser->Release();
    return hr;
}

// Searches just the entries already loaded and does not start an enumeration. Data-link entries
// are created without a name and are passed over until one is set. *out is borrowed from the list.
HRESULT ProviderList::FindProvider(const char* name, ProviderEntry** out) {
    if (!name || !entries) return E_FAIL;
    for (HostListNode* n = entries->first; n; n = n->next) {
        auto* entry = static_cast<ProviderEntry*>(n->item);
        if (entry->Name() && OleSameText(entry->Name(), name)) {
            if (out) *out = entry;
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT ProviderList::EntryForDataLink(const OLECHAR* file, ProviderEntry** out) {
    if (!entries) entries = qsvm_ListCreate(heap, heapTag);
    if (!entries) return E_OUTOFMEMORY;
    // A list that already holds enumerated providers still answers an entry
    // for the data link, never none.
    for (HostListNode* n = entries->first; n; n = n->next) {
        auto* entry = static_cast<ProviderEntry*>(n->item);
        // Compares code unit by code unit, so the same path in different letter case gets an entry
        // of its own.
        if (entry->IsDataLink(file)) {
            if (out) *out = entry;
            return S_OK;
        }
    }
    ProviderEntry* entry = ProviderEntry::CreateForDataLink(record, file);
    if (!entry) return E_OUTOFMEMORY;
    if (qsvm_ListAppend(entries, entry) != 0) {
        entry->Release();
        return E_OUTOFMEMORY;
    }
    currentEntry = entry;
    if (out) *out = entry;
    return S_OK;
}

HRESULT ProviderList::ActOnDataSource(const HostDataSourceAction* block, OleDataSourceInfo* info, int32_t argument) {
    ProviderEntry* entry = nullptr;
    HRESULT hr = FindProvider(block->providerName, &entry);
    if (FAILED(hr)) return hr;
    return entry->ActOnDataSource(block, info, argument);
}
