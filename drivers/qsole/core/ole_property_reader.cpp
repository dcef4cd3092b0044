/*
 * Reads literals and single properties of an OLE DB data source and returns them as plain integers
 * and strings. IdbInfoWrapper keeps one result: GetLiteralInfo fetches it, the getters look into
 * it by index, and the next fetch or the destructor frees it. PropertyReader keeps none: its typed
 * getters obtain a DBPROP through GetProperty, copy the value and return the DBPROP through
 * FreeProperties. Both hold a reference to their interface and report provider failures to an
 * error holder.
 */
#include "ole_property_reader.h"

#include <new>

#include "ole_error_holder.h"
#include "qsvm/qsvm.h"

namespace {

// Returns null when memory runs out. Objects built here need the destructor call and qsvm_Delete
// found in the Destroy methods; a plain delete would not match qsvm_New.
template <class T, class... Args>
T* Make(Args... args) {
    void* memory = qsvm_New(sizeof(T));
    return memory ? new (memory) T(args...) : nullptr;
}

} // namespace

// --- IdbInfoWrapper --------------------------------------------------------

IdbInfoWrapper* IdbInfoWrapper::Create(HostRequest* record, IDBInfo* dbInfo) {
    return Make<IdbInfoWrapper>(record, dbInfo);
}

void IdbInfoWrapper::Destroy(IdbInfoWrapper* wrapper) {
    if (!wrapper) return;
    wrapper->~IdbInfoWrapper();
    qsvm_Delete(wrapper);
}

// The record must not be null, but dbInfo may be: GetLiteralInfo then returns E_FAIL.
IdbInfoWrapper::IdbInfoWrapper(HostRequest* r, IDBInfo* info)
    : dbInfo(info), heap(r->hostHeap), heapTag(r->heapTag), record(r) {
    if (dbInfo) dbInfo->AddRef();
    errorHolder = OleErrorHolder::Create(r);
}

IdbInfoWrapper::~IdbInfoWrapper() {
    FreeLiteralInfo();
    if (dbInfo) dbInfo->Release();
    if (errorHolder) errorHolder->Release();
}

HRESULT IdbInfoWrapper::GetLiteralInfo(const DBLITERAL* ids, ULONG count) {
    if (!dbInfo) return E_FAIL;
    FreeLiteralInfo();
    HRESULT hr = dbInfo->GetLiteralInfo(count, ids, &literalCount, &literalInfo, &charBuffer);
    // Turned into a success code without a report, since the array can still be examined:
    // Supported filters out the literals the provider lacks.
    if (hr == DB_E_ERRORSOCCURRED) return DB_S_ERRORSOCCURRED;
    if (FAILED(hr) && errorHolder) errorHolder->ReportOleError(dbInfo, IID_IDBInfo);
    return hr;
}

// The literal strings point into charBuffer, so both blocks go together. Clearing the members
// makes a repeated call harmless and lets Supported answer null.
void IdbInfoWrapper::FreeLiteralInfo() {
    CoTaskMemFree(literalInfo);
    CoTaskMemFree(charBuffer);
    literalInfo = nullptr;
    charBuffer = nullptr;
    literalCount = 0;
}

// The index is a position in the last fetched array, not a DBLITERAL value.
const DBLITERALINFO* IdbInfoWrapper::Supported(ULONG index) const {
    if (!literalInfo || index >= literalCount || !literalInfo[index].fSupported) return nullptr;
    return &literalInfo[index];
}

void IdbInfoWrapper::GetLiteralText(ULONG index, char** text) {
    if (!text) return;
    *text = nullptr;
    if (const DBLITERALINFO* info = Supported(index))
        if (info->pwszLiteralValue) *text = qsvm_WideToAnsi(heap, info->pwszLiteralValue, heapTag);
}

// Leaves *value as it was for an unsupported literal, so the caller sets its default beforehand;
// GetLiteralText clears its result instead.
void IdbInfoWrapper::GetLiteralMaxLength(ULONG index, int32_t* value) {
    if (const DBLITERALINFO* info = Supported(index))
        if (value) *value = int32_t(info->cchMaxLen);
}

// --- PropertyReader ----------------------------------------------------------

PropertyReader* PropertyReader::Create(HostRequest* record, IDBProperties* properties) {
    return Make<PropertyReader>(record, properties);
}

HRESULT PropertyReader::Destroy(PropertyReader* reader) {
    if (!reader) return S_OK;
    reader->~PropertyReader();
    qsvm_Delete(reader);
    return S_OK;
}

PropertyReader::PropertyReader(HostRequest* r, IDBProperties* p)
    : properties(p), heap(r->hostHeap), heapTag(r->heapTag), record(r) {
    if (properties) properties->AddRef();
    errorHolder = OleErrorHolder::Create(r);
}

PropertyReader::~PropertyReader() {
    if (properties) properties->Release();
    if (errorHolder) errorHolder->Release();
}

// On success the caller owns the one DBPROP and must return it with FreeProperties(1, ...). A
// provider that succeeds without delivering a property gives E_FAIL, so callers may use the
// pointer unchecked.
HRESULT PropertyReader::GetProperty(DBPROPID id, REFGUID set, DBPROP** out) {
    *out = nullptr;
    if (!properties) return E_FAIL;
    DBPROPIDSET ids;
    ids.rgPropertyIDs = &id;
    ids.cPropertyIDs = 1;
    ids.guidPropertySet = set;
    ULONG count = 0;
    DBPROPSET* sets = nullptr;
    HRESULT hr = properties->GetProperties(1, &ids, &count, &sets);
    if (FAILED(hr)) {
        if (errorHolder) errorHolder->ReportOleError(properties, IID_IDBProperties);
        return hr;
    }
    if (sets && count > 0) {
        *out = sets[0].rgProperties;
        // Any further sets are not asked for; give their arrays back too.
        for (ULONG i = 1; i < count; ++i) FreeProperties(sets[i].cProperties, sets[i].rgProperties);
    }
    // Frees only the array of sets; the property array handed out is a separate allocation.
    CoTaskMemFree(sets);
    return *out ? hr : E_FAIL;
}

HRESULT PropertyReader::FreeProperties(ULONG count, DBPROP* array) {
    for (ULONG i = 0; array && i < count; ++i) {
        // A variant may own a string, which freeing the array alone would not release.
        HRESULT hr = VariantClear(&array[i].vValue);
        if (FAILED(hr)) {
            if (errorHolder) errorHolder->ReportSystemError(hr);
            return hr;
        }
    }
    CoTaskMemFree(array);
    return S_OK;
}

// *text must be initialised on entry, because its old value is freed once the property has
// arrived. An empty string or another type gives null with success.
HRESULT PropertyReader::GetStringProperty(DBPROPID id, REFGUID set, char** text) {
    DBPROP* prop = nullptr;
    HRESULT hr = GetProperty(id, set, &prop);
    if (FAILED(hr)) return hr;
    qsvm_HeapFree(heap, *text);
    *text = nullptr;
    if (prop->vValue.vt == VT_BSTR && prop->vValue.bstrVal && prop->vValue.bstrVal[0])
        *text = qsvm_WideToAnsi(heap, prop->vValue.bstrVal, heapTag);
    return FreeProperties(1, prop);
}

// A value that is not VT_I4 reads as 0; GetIntegerProperty is the one that tells a real 0 from an
// unusable type.
HRESULT PropertyReader::GetLongProperty(DBPROPID id, REFGUID set, int32_t* value) {
    DBPROP* prop = nullptr;
    HRESULT hr = GetProperty(id, set, &prop);
    if (FAILED(hr)) return hr;
    *value = prop->vValue.vt == VT_I4 ? prop->vValue.lVal : 0;
    return FreeProperties(1, prop);
}

HRESULT PropertyReader::GetIntegerProperty(DBPROPID id, REFGUID set, int32_t* value, int32_t* delivered) {
    *value = 0;
    *delivered = 0;
    DBPROP* prop = nullptr;
    HRESULT hr = GetProperty(id, set, &prop);
    if (FAILED(hr)) return hr;
    // Refers into prop, so the value is copied before FreeProperties.
    const VARIANT& v = prop->vValue;
    *delivered = 1;
    switch (v.vt) {
    case VT_I2: *value = v.iVal; break;
    case VT_UI2: *value = v.uiVal; break;
    case VT_I4: *value = v.lVal; break;
    // Values above 2147483647 turn negative: 4294967295 arrives as -1.
    case VT_UI4: *value = int32_t(v.ulVal); break;
    default: *delivered = 0; break;
    }
    return FreeProperties(1, prop);
}

// Only VARIANT_TRUE, which is -1, counts as set; a boolVal of 1 gives 0.
HRESULT PropertyReader::GetBoolProperty(DBPROPID id, REFGUID set, int32_t* flag) {
    DBPROP* prop = nullptr;
    HRESULT hr = GetProperty(id, set, &prop);
    if (FAILED(hr)) return hr;
    *flag = prop->vValue.vt == VT_BOOL && prop->vValue.boolVal == VARIANT_TRUE ? 1 : 0;
    return FreeProperties(1, prop);
}
