#include "ole_transaction.h"

#include <cstring>
#include <new>

#include "com/variant.h"
#include "ole_error_holder.h"
#include "qsvm/qsvm.h"
#include "w32/mbstring.h"
#include "w32/sync.h"
#include "dbcs.h"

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
        bool multiByte = IsMultiByteCodePage();
        auto same = [&](const char* key) {
            return multiByte ? _mbsicmp(reinterpret_cast<const unsigned char*>(e.key),
                                        reinterpret_cast<const unsigned char*>(key)) == 0
                             : _stricmp(e.key, key) == 0;
        };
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

HRESULT OleTransaction::Disconnect() {
    record->returnCode = 0;
    record->result = 0;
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
