// The OLE DB providers the driver can connect through: ProviderList holds
// the providers the root enumerator found for one record's transaction,
// ProviderEntry one provider (or one data-link file) with the connections
// made through it and the data sources its own enumerator offers. A
// process-wide cache keeps the first complete enumeration.
#pragma once

#include "com/base.h"
#include "host_request.h"

struct ISourcesRowset;
struct IParseDisplayName;
class OleConnection;
class OleErrorHolder;
class OleDataSourceInfo;

class ProviderEntry {
public:
    static ProviderEntry* Create(HostRequest* record, IParseDisplayName* parser);
    static ProviderEntry* CreateForDataLink(HostRequest* record, const OLECHAR* dataLinkFile);

    ProviderEntry(HostRequest* record, IParseDisplayName* parser, const OLECHAR* dataLinkFile);
    ~ProviderEntry();
    ProviderEntry(const ProviderEntry&) = delete;
    ProviderEntry& operator=(const ProviderEntry&) = delete;

    LONG AddRef();
    LONG Release();

    // Host-heap copies; nothing when the text is empty.
    HRESULT GetName(char** out);
    HRESULT GetDescription(char** out);
    HRESULT GetParseName(char** out);
    // Copies of the text; a null text is ignored.
    HRESULT SetName(const char* text);
    HRESULT SetDescription(const char* text);
    HRESULT SetParseName(const char* text);
    const char* Name() const { return name; }
    // Whether the entry stands for that data-link file.
    bool IsDataLink(const OLECHAR* file) const {
        if (!dataLinkFile || !file) return false;
        size_t i = 0;
        for (; dataLinkFile[i] && dataLinkFile[i] == file[i]; ++i) {}
        return dataLinkFile[i] == file[i];
    }

    // A new connection through the provider's moniker or the data-link
    // file; it joins the entry's data-source list.
    HRESULT Connect(OleConnection** out);
    HRESULT FindConnection(const char* dataSourceName, OleConnection** out);
    HRESULT RemoveConnection(OleConnection* connection);
    // The data sources of the provider's enumerator (listed once) and the
    // connections made through the entry.
    HRESULT ListDataSources(HostList** out);
    HRESULT ActOnDataSource(const HostDataSourceAction* block, OleDataSourceInfo* description, int32_t argument);
    OleConnection* CurrentConnection() const { return currentConnection; }

private:
    HRESULT LoadEnumerators();

    IParseDisplayName* parser;
    BSTR dataLinkFile = nullptr;
    char* name = nullptr;
    char* description = nullptr;
    char* parseName = nullptr;
    OleConnection* currentConnection = nullptr;
    HostList* dataSources;
    HostList* enumerators = nullptr;
    int32_t dataSourcesListed = 0;
    HostHeap* heap;
    uint32_t heapTag;
    HostRequest* record;
    OleErrorHolder* errorHolder;
    LONG refCount = 1;
};

class ProviderList {
public:
    static ProviderList* Create(HostRequest* record);

    explicit ProviderList(HostRequest* record);
    ~ProviderList();
    ProviderList(const ProviderList&) = delete;
    ProviderList& operator=(const ProviderList&) = delete;

    LONG AddRef();
    LONG Release();

    // The installed providers (HostList of ProviderEntry), from the cache
    // when the process has enumerated them before.
    HRESULT EnumerateProviders(HostList** out);
    // The first entry of that name, case ignored; E_FAIL when none.
    HRESULT FindProvider(const char* name, ProviderEntry** out);
    // An entry for a data-link file when the list has none yet.
    HRESULT EntryForDataLink(const OLECHAR* dataLinkFile, ProviderEntry** out);
    HRESULT ActOnDataSource(const HostDataSourceAction* block, OleDataSourceInfo* description, int32_t argument);

    // The root enumerator's sources rowset: each row of the type as name and
    // parse name (and description) appended to the list as host-heap texts.
    HRESULT ReadSources(uint32_t type, HostList* items);
    ISourcesRowset* RootEnumerator();

private:
    ISourcesRowset* rootEnumerator = nullptr;
    ProviderEntry* currentEntry = nullptr;
    HostList* entries = nullptr;
    OleErrorHolder* errorHolder;
    HostHeap* heap;
    uint32_t heapTag;
    HostRequest* record;
    LONG refCount = 1;
};

// The process-wide cache of the enumerated providers.
bool ProviderCacheExists();
void ProviderCacheFree();
