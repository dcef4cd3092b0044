/*
 * Every setter goes through Replace, which puts a copy in the record's heap and only then lets the
 * old text go. The object itself lives in the host's object memory, so Create constructs it in
 * place and Destroy must run the destructor by hand before giving the block back. Clear also drops
 * the error holder, and nothing here makes a new one afterwards.
 */
#include "ole_datasource_info.h"

#include <new>

#include "ole_error_holder.h"
#include "qsvm/qsvm.h"

OleDataSourceInfo* OleDataSourceInfo::Create(HostRequest* record) {
    void* memory = qsvm_New(sizeof(OleDataSourceInfo));
    return memory ? new (memory) OleDataSourceInfo(record) : nullptr;
}

void OleDataSourceInfo::Destroy(OleDataSourceInfo* info) {
    if (!info) return;
    info->~OleDataSourceInfo();
    qsvm_Delete(info);
}

OleDataSourceInfo::OleDataSourceInfo(HostRequest* r) : record(r), heap(r->hostHeap), heapTag(r->heapTag) {
    errorHolder = OleErrorHolder::Create(r);
}

OleDataSourceInfo::~OleDataSourceInfo() { Clear(); }

void OleDataSourceInfo::Clear() {
    for (char** field : {&providerName, &dataSourceName, &string2, &string3}) {
        qsvm_HeapFree(heap, *field);
        *field = nullptr;
    }
    if (errorHolder) errorHolder->Release();
    errorHolder = nullptr;
}

// The copy is made before the old text is freed, so a failed allocation leaves the field
// unchanged, and text may even be the field's own current value.
HRESULT OleDataSourceInfo::Replace(char** field, const char* text) {
    char* copy = qsvm_HeapStrDup(heap, text ? text : "", 0);
    if (!copy) return E_OUTOFMEMORY;
    qsvm_HeapFree(heap, *field);
    *field = copy;
    return S_OK;
}

HRESULT OleDataSourceInfo::SetProviderName(const char* text) { return Replace(&providerName, text); }
HRESULT OleDataSourceInfo::SetDataSourceName(const char* text) { return Replace(&dataSourceName, text); }
HRESULT OleDataSourceInfo::SetString2(const char* text) { return Replace(&string2, text); }
HRESULT OleDataSourceInfo::SetString3(const char* text) { return Replace(&string3, text); }

HRESULT OleDataSourceInfo::GetDataSourceName(char** text) {
    if (!text) return E_INVALIDARG;
    *text = qsvm_HeapStrDup(heap, dataSourceName ? dataSourceName : "", 0);
    return *text ? S_OK : E_OUTOFMEMORY;
}
