#include "ole_transaction.h"

#include <cstring>
#include <new>

#include "com/variant.h"
#include "dbcs.h"
#include "ole_connection.h"
#include "ole_datasource_info.h"
#include "ole_error_holder.h"
#include "ole_module.h"
#include "ole_provider_list.h"
#include "ole_text.h"
#include "qsvm/qsvm.h"
#include "w32/mbstring.h"
#include "w32/sync.h"

OleTransaction* OleTransaction::Create(HostRequest* record) {
    void* memory = qsvm_New(sizeof(OleTransaction));
    return memory ? new (memory) OleTransaction(record) : nullptr;
}

OleTransaction::OleTransaction(HostRequest* r) : record(r), heap(r->hostHeap), heapTag(r->heapTag) {
    CoInitialize(nullptr);
    errorHolder = OleErrorHolder::Create(r);
    ReadConnectParameters();
}

OleTransaction::~OleTransaction() {
    SysFreeString(dataLink);
    if (errorHolder) errorHolder->Release();
}

HRESULT OleTransaction::ReadConnectParameters() {
    HostParmList* list = nullptr;
    qsvm_ParmParse(record, &list);
    for (uint32_t i = 0; list && i < list->count; ++i) {
        const HostParmEntry& e = list->entries[i];
        if (!e.text || !*e.text) continue;
        auto same = [&](const char* key) { return OleSameText(e.key, key); };
        if (same("DATALINK")) {
            char16_t* wide = qsvm_AnsiToWide(heap, e.text, heapTag);
            if (wide) {
                SysFreeString(dataLink);
                dataLink = SysAllocString(wide);
                qsvm_HeapFree(heap, wide);
            }
        } else if (same("PROVIDER")) {
            size_t n = strlen(e.text) + 1;
            auto* copy = static_cast<char*>(qsvm_HeapAlloc(heap, n, heapTag));
            if (copy) {
                memcpy(copy, e.text, n);
                qsvm_HeapFree(heap, providerName);
                providerName = copy;
            }
        }
    }
    if (list) qsvm_ParmFree(record, &list);
    return providerName ? S_OK : E_FAIL;
}

HRESULT OleTransaction::GetProviderName(char** text) {
    if (text && providerName && *providerName) *text = qsvm_HeapStrDup(heap, providerName, heapTag);
    return S_OK;
}

HRESULT OleTransaction::GetConnection(OleConnection** out) {
    if (out) *out = connection;
    return S_OK;
}

void OleTransaction::TakeConnection(OleConnection* made) {
    // The reference is taken at once, so that releasing the provider list
    // after a failed connect cannot leave the pointer on a freed connection.
    made->AddRef();
    connection = made;
}

HRESULT OleTransaction::ConnectMade() {
    connection->ReadConnectParameters();
    HRESULT hr = connection->Connect();
    if (SUCCEEDED(hr)) hr = connection->LoadSpecialDataTypes();
    if (SUCCEEDED(hr)) hr = connection->LoadProviderTypes();
    return hr;
}

HRESULT OleTransaction::Connect(int32_t) {
    record->returnCode = 0;
    record->result = 0;
    // The object may have been made by an earlier request (the provider
    // list) before the host set the parameters: the connect takes the
    // provider or data link the parameters name now.
    if (!connection) ReadConnectParameters();
    if (!providerList) providerList = ProviderList::Create(record);
    HRESULT hr = S_OK;
    if (!providerList) {
        hr = E_OUTOFMEMORY;
        if (errorHolder) errorHolder->ReportSystemError(hr);
        return hr;
    }
    if (dataLink) {
        ProviderEntry* entry = nullptr;
        OleConnection* made = nullptr;
        hr = providerList->EntryForDataLink(dataLink, &entry);
        if (SUCCEEDED(hr) && !entry) hr = E_FAIL;
        if (SUCCEEDED(hr) && !connection) {
            hr = entry->Connect(&made);
            if (SUCCEEDED(hr)) TakeConnection(made);
        }
        if (SUCCEEDED(hr)) hr = ConnectMade();
    } else {
        providerList->EnumerateProviders(nullptr);
        ProviderEntry* entry = nullptr;
        if (!providerName) {
            if (errorHolder) errorHolder->LoadMessage(kMsgNoProviderName);
            hr = E_FAIL;
        } else if (FAILED(hr = providerList->FindProvider(providerName, &entry))) {
            if (errorHolder) errorHolder->LoadMessage(kMsgBadProviderName);
        } else {
            if (!connection) {
                OleConnection* made = nullptr;
                hr = entry->Connect(&made);
                if (FAILED(hr)) {
                    if (errorHolder) errorHolder->LoadMessage(kMsgProviderNotInstalled);
                } else {
                    TakeConnection(made);
                }
            }
            if (SUCCEEDED(hr)) {
                if (record->loginId && *record->loginId) connection->SetUserId(record->loginId);
                if (record->loginPassword && *record->loginPassword) connection->SetPassword(record->loginPassword);
                hr = ConnectMade();
            }
        }
    }
    LONG left = providerList->Release();
    providerList = nullptr;
    (void)left;
    return hr;
}

HRESULT OleTransaction::ConnectSecond() {
    record->returnCode = 0;
    record->result = 0;
    OleConnection* first = nullptr;
    if (previous) previous->GetConnection(&first);
    if (!first || connection) return E_FAIL;
    HRESULT hr = S_OK;
    OleConnection* made = OleConnection::Create(record, &hr);
    if (!made) return E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = made->CloneFrom(first);
    if (FAILED(hr)) {
        made->Release();
        return hr;
    }
    connection = made;
    secondConnection = 1;
    made->SetSharedLists(1);
    made->SetSecondConnectionFlag(1);
    return S_OK;
}

HRESULT OleTransaction::Disconnect() {
    if ((record->hostFlags & 0x1000) && ProviderCacheExists()) ProviderCacheFree();
    record->returnCode = 0;
    record->result = 0;
    if (providerList) providerList->Release();
    providerList = nullptr;
    if (connection) connection->Release();
    connection = nullptr;
    qsvm_HeapFree(heap, providerName);
    providerName = nullptr;
    record->driverObject = nullptr;
    qsvm_DescriptorsFree(record);
    record->nativeHandle = nullptr;
    return S_OK;
}

LONG OleTransaction::Release() {
    HostRequest* r = record;
    LONG n = InterlockedDecrement(&refCount);
    if (n == 0) {
        Disconnect();
        this->~OleTransaction();
        qsvm_Delete(this);
        CoUninitialize();
    }
    r->driverObject = nullptr;
    return n;
}

HRESULT OleTransaction::EnumeratedList() {
    if (!providerList) providerList = ProviderList::Create(record);
    if (!providerList) return E_OUTOFMEMORY;
    return providerList->EnumerateProviders(nullptr);
}

HRESULT OleTransaction::ListProviders() {
    record->returnCode = 0;
    record->result = 0;
    if (!providerList) providerList = ProviderList::Create(record);
    if (!providerList) return E_OUTOFMEMORY;
    HostList* list = nullptr;
    HRESULT hr = providerList->EnumerateProviders(&list);
    record->result = reinterpret_cast<intptr_t>(list);
    return hr;
}

HRESULT OleTransaction::ListProviderDataSources() {
    return ListProviderDataSources(reinterpret_cast<const char*>(record->requestArgs[1]));
}

HRESULT OleTransaction::ListProviderDataSources(const char* name) {
    record->returnCode = 0;
    record->result = 0;
    HRESULT hr = EnumeratedList();
    if (!providerList) return hr;
    ProviderEntry* entry = nullptr;
    if (!name || FAILED(providerList->FindProvider(name, &entry))) return S_OK;
    HostList* list = nullptr;
    hr = entry->ListDataSources(&list);
    record->result = reinterpret_cast<intptr_t>(list);
    return hr;
}

HRESULT OleTransaction::ActOnDataSource(const HostDataSourceAction* block) {
    OleDataSourceInfo* info = OleDataSourceInfo::Create(record);
    if (!info) return E_OUTOFMEMORY;
    HRESULT hr = EnumeratedList();
    ProviderEntry* entry = nullptr;
    if (SUCCEEDED(hr)) hr = providerList->FindProvider(block->providerName, &entry);
    if (SUCCEEDED(hr)) hr = info->SetProviderName(block->providerName);
    if (SUCCEEDED(hr) && block->kind != 0) {
        OleConnection* found = nullptr;
        if (SUCCEEDED(entry->FindConnection(block->dataSourceName, &found))) {
            char* name = nullptr;
            found->GetDataSourceName(&name);
            info->SetDataSourceName(name);
            info->SetString2(name);
            info->SetString3(name);
            qsvm_HeapFree(found->GetHeap(), name);
        }
    }
    if (SUCCEEDED(hr)) hr = providerList->ActOnDataSource(block, info, 1);
    OleDataSourceInfo::Destroy(info);
    return hr;
}
