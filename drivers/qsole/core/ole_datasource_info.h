// The description of one OLE DB data source that the driver passes between its
// own objects while it acts on a data source of a provider: provider name,
// data source name and two further texts, each a copy in the record's host
// heap. Never handed to the host.
#pragma once

#include "com/base.h"
#include "host_request.h"

class OleErrorHolder;

class OleDataSourceInfo {
public:
    // A new description from the host's object memory, or null.
    static OleDataSourceInfo* Create(HostRequest* record);
    // Destroys the description and gives its memory back.
    static void Destroy(OleDataSourceInfo* info);

    explicit OleDataSourceInfo(HostRequest* record);
    // Runs Clear.
    ~OleDataSourceInfo();
    // Frees the texts and the error holder and sets them null, so that a
    // second run (the destructor after an earlier Clear) frees nothing twice.
    void Clear();
    OleDataSourceInfo(const OleDataSourceInfo&) = delete;
    OleDataSourceInfo& operator=(const OleDataSourceInfo&) = delete;

    // Each replaces its text with a copy of text ("" for null); S_OK.
    HRESULT SetProviderName(const char* text);
    HRESULT SetDataSourceName(const char* text);
    HRESULT SetString2(const char* text);
    HRESULT SetString3(const char* text);
    // A new host-heap copy of the data source name ("" when unset) that the
    // caller frees; S_OK.
    HRESULT GetDataSourceName(char** text);

    const char* ProviderName() const { return providerName; }
    const char* DataSourceName() const { return dataSourceName; }
    const char* String2() const { return string2; }
    const char* String3() const { return string3; }

private:
    HRESULT Replace(char** field, const char* text);

    char* providerName = nullptr;
    char* dataSourceName = nullptr;
    char* string2 = nullptr;
    char* string3 = nullptr;
    OleErrorHolder* errorHolder = nullptr;
    HostRequest* record;
    HostHeap* heap;
    uint32_t heapTag;
    LONG refCount = 1;
};
