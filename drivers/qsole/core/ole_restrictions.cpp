// Opening the schema rowsets of the catalog questions: which restriction
// values each opener passes, the DBMSs that need other values, and the
// steps every opening shares.

#include "ole_restrictions.h"

#include <cstring>
#include <new>

#include "dbcs.h"
#include "ole_connection.h"
#include "ole_error_holder.h"
#include "ole_rowset.h"
#include "ole_session.h"
#include "ole_text.h"
#include "oledb/api.h"
#include "qsvm/qsvm.h"
#include "w32/mbstring.h"

// --- RestrictionHelper ------------------------------------------------------------

RestrictionHelper* RestrictionHelper::Create(HostRequest* record) {
    void* memory = qsvm_New(sizeof(RestrictionHelper));
    return memory ? new (memory) RestrictionHelper(record) : nullptr;
}

void RestrictionHelper::Destroy(RestrictionHelper* helper) {
    if (!helper) return;
    helper->~RestrictionHelper();
    qsvm_Delete(helper);
}

RestrictionHelper::RestrictionHelper(HostRequest* r)
    : heap(r->hostHeap), heapTag(r->heapTag), record(r), errorHolder(OleErrorHolder::Create(r)) {}

RestrictionHelper::~RestrictionHelper() {
    if (errorHolder) errorHolder->Release();
}

void RestrictionHelper::InitVariants(VARIANT* values, int count) {
    for (int i = 0; i < count; ++i) VariantInit(&values[i]);
}

HRESULT RestrictionHelper::ClearVariants(VARIANT* values, int count) {
    for (int i = 0; i < count; ++i) {
        HRESULT hr = VariantClear(&values[i]);
        if (FAILED(hr)) {
            if (errorHolder) errorHolder->ReportSystemError(hr);
            return hr;
        }
    }
    return S_OK;
}

HRESULT RestrictionHelper::SetText(VARIANT* value, const char* text) {
    VariantClear(value);
    if (!text || !*text) return S_OK;
    char16_t* wide = qsvm_AnsiToWide(heap, text, heapTag);
    if (!wide) return E_OUTOFMEMORY;
    value->bstrVal = SysAllocString(wide);
    qsvm_HeapFree(heap, wide);
    if (!value->bstrVal) return E_OUTOFMEMORY;
    value->vt = VT_BSTR;
    return S_OK;
}

// --- The DBMS name test ------------------------------------------------------------

bool OleConnection::DbmsNameContains(const char* part) const {
    if (!dbmsName) return false;
    char name[100];
    size_t n = DbcsFittingLength(dbmsName, strlen(dbmsName), sizeof name - 1);
    memcpy(name, dbmsName, n);
    name[n] = 0;
    DbcsStrUpper(name);
    return OleContains(name, part);
}

// --- The openers -------------------------------------------------------------------

namespace {

const char* FindDot(const char* text) {
    if (IsMultiByteCodePage())
        return reinterpret_cast<const char*>(_mbschr(reinterpret_cast<const unsigned char*>(text), '.'));
    return strchr(text, '.');
}

} // namespace

HRESULT OleSession::OpenSchema(SchemaOpener open, RestrictionRule rule) {
    RestrictionHelper* helper = RestrictionHelper::Create(record);
    if (!helper) {
        if (errorHolder) errorHolder->ReportSystemError(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    HRESULT hr = GetSchemaRowset();
    if (SUCCEEDED(hr)) hr = (this->*rule)(helper);
    if (SUCCEEDED(hr)) hr = OpenCurrentRowset(open, restrictionCount, restrictions);
    helper->ClearVariants(restrictions, restrictionCount);
    restrictionCount = 0;
    RestrictionHelper::Destroy(helper);
    return hr;
}

HRESULT OleSession::OpenCurrentRowset(SchemaOpener open, ULONG count, VARIANT* values) {
    // A rowset left over from an earlier question goes first.
    HRESULT hr = ReleaseCurrentRowset();
    if (FAILED(hr)) return hr;
    OleRowset* rowset = nullptr;
    void* memory = qsvm_New(sizeof(OleRowset));
    if (memory) rowset = new (memory) OleRowset(record, this);
    if (!rowset) {
        if (errorHolder) errorHolder->ReportSystemError(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    currentRowset = rowset;
    hr = (rowset->*open)(schemaRowset, count, values);
    // A warning still gives rows; a failure leaves no rowset, so that the
    // caller answers none (the provider's message is in the record).
    if (FAILED(hr)) ReleaseCurrentRowset();
    return hr;
}

HRESULT OleSession::OpenTablesRowset(VARIANT* values, ULONG count) {
    HRESULT hr = GetSchemaRowset();
    return FAILED(hr) ? hr : OpenCurrentRowset(&OleRowset::OpenTables, count, values);
}

HRESULT OleSession::OpenProviderTypesRowset() {
    HRESULT hr = GetSchemaRowset();
    return FAILED(hr) ? hr : OpenCurrentRowset(&OleRowset::OpenProviderTypes, 0, nullptr);
}

HRESULT OleSession::SetOwnerRestriction(RestrictionHelper* helper, int position, const char* owner) {
    if (connection && (connection->DbmsNameContains("ACCESS") || connection->DbmsNameContains("MS JET")))
        owner = nullptr;
    return helper->SetText(&restrictions[position], owner);
}

HRESULT OleSession::TableListRule(RestrictionHelper* helper) {
    restrictionCount = 4;
    if (!connection) {
        restrictionCount = 0;
        return S_OK;
    }
    const char* name;
    const char* owner = nullptr;
    const char* type = nullptr;
    if (record->statementText && *record->statementText) {
        name = record->statementText;
    } else {
        name = connection->GetTableCriteria(0);
        owner = connection->GetTableCriteria(1);
        type = connection->GetTableCriteria(3);
    }
    char ownerPart[256];
    if (name) {
        if (const char* dot = FindDot(name)) {
            size_t n = DbcsFittingLength(name, size_t(dot - name), sizeof ownerPart - 1);
            memcpy(ownerPart, name, n);
            ownerPart[n] = 0;
            owner = ownerPart;
            name = dot + 1;
        }
    }
    HRESULT hr = helper->SetText(&restrictions[1], owner);
    if (SUCCEEDED(hr)) hr = helper->SetText(&restrictions[2], name);
    if (SUCCEEDED(hr)) hr = helper->SetText(&restrictions[3], type);
    return hr;
}

HRESULT OleSession::ColumnsRule(RestrictionHelper* helper) {
    restrictionCount = 4;
    auto* table = reinterpret_cast<HostTableDef*>(record->requestArgs[1]);
    if (!table) return S_OK;
    if (connection && connection->DbmsNameContains("ORACLE")) {
        // The host's record keeps the names as the DBMS stores them.
        DbcsStrUpper(table->name);
        if (table->owner) DbcsStrUpper(table->owner);
    }
    HRESULT hr = SetOwnerRestriction(helper, 1, table->owner);
    if (SUCCEEDED(hr)) hr = helper->SetText(&restrictions[2], table->name);
    return hr;
}

HRESULT OleSession::IndexesRule(RestrictionHelper* helper) {
    restrictionCount = 5;
    HRESULT hr = SetOwnerRestriction(helper, 1, record->ownerName);
    if (SUCCEEDED(hr)) hr = helper->SetText(&restrictions[4], reinterpret_cast<const char*>(record->requestArgs[1]));
    return hr;
}

HRESULT OleSession::PrimaryKeysRule(RestrictionHelper* helper) {
    restrictionCount = 3;
    HRESULT hr = SetOwnerRestriction(helper, 1, record->ownerName);
    if (SUCCEEDED(hr)) hr = helper->SetText(&restrictions[2], reinterpret_cast<const char*>(record->requestArgs[1]));
    return hr;
}

HRESULT OleSession::ForeignKeysOfTableRule(RestrictionHelper* helper) {
    restrictionCount = 6;
    HRESULT hr = SetOwnerRestriction(helper, 4, record->ownerName);
    if (SUCCEEDED(hr)) hr = helper->SetText(&restrictions[5], reinterpret_cast<const char*>(record->requestArgs[1]));
    return hr;
}

HRESULT OleSession::ReferencingKeysRule(RestrictionHelper* helper) {
    restrictionCount = 3;
    HRESULT hr = SetOwnerRestriction(helper, 1, record->ownerName);
    if (SUCCEEDED(hr)) hr = helper->SetText(&restrictions[2], record->statementText);
    return hr;
}

HRESULT OleSession::ProcedureNameRule(RestrictionHelper* helper) {
    restrictionCount = 3;
    auto* item = reinterpret_cast<HostProcedureItem*>(record->requestArgs[1]);
    if (!item) return S_OK;
    // name, owner.name or catalog.owner.name; further dots stay in the name.
    char parts[2][sizeof item->name];
    int count = 0;
    const char* name = item->name;
    while (count < 2) {
        const char* dot = FindDot(name);
        if (!dot) break;
        size_t n = size_t(dot - name);
        memcpy(parts[count], name, n);
        parts[count][n] = 0;
        ++count;
        name = dot + 1;
    }
    const char* catalog = count == 2 ? parts[0] : nullptr;
    const char* owner = count == 2 ? parts[1] : count == 1 ? parts[0] : nullptr;
    char user[255] = {};
    if (!owner) {
        if (item->owner && *item->owner) {
            owner = item->owner;
        } else if (connection) {
            connection->CopyUserName(user, sizeof user);
            owner = user;
        }
    }
    HRESULT hr = helper->SetText(&restrictions[0], catalog);
    if (SUCCEEDED(hr)) hr = helper->SetText(&restrictions[1], owner);
    if (SUCCEEDED(hr)) hr = helper->SetText(&restrictions[2], name);
    return hr;
}

HRESULT OleSession::NoRestrictions(RestrictionHelper*) {
    restrictionCount = 3;
    return S_OK;
}

HRESULT OleSession::OpenTableListRowset() { return OpenSchema(&OleRowset::OpenTables, &OleSession::TableListRule); }
HRESULT OleSession::OpenColumnsRowset() { return OpenSchema(&OleRowset::OpenColumns, &OleSession::ColumnsRule); }
HRESULT OleSession::OpenIndexesRowset() { return OpenSchema(&OleRowset::OpenIndexes, &OleSession::IndexesRule); }
HRESULT OleSession::OpenPrimaryKeysRowset() {
    return OpenSchema(&OleRowset::OpenPrimaryKeys, &OleSession::PrimaryKeysRule);
}
HRESULT OleSession::OpenForeignKeysOfTableRowset() {
    return OpenSchema(&OleRowset::OpenForeignKeys, &OleSession::ForeignKeysOfTableRule);
}
HRESULT OleSession::OpenReferencingKeysRowset() {
    return OpenSchema(&OleRowset::OpenForeignKeys, &OleSession::ReferencingKeysRule);
}
HRESULT OleSession::OpenProcedureParametersRowset() {
    return OpenSchema(&OleRowset::OpenProcedureParameters, &OleSession::ProcedureNameRule);
}
HRESULT OleSession::OpenProceduresRowset() {
    return OpenSchema(&OleRowset::OpenProcedures, &OleSession::NoRestrictions);
}

HRESULT OleSession::SupportsProceduresSchema(int32_t* flag) {
    if (flag) *flag = 0;
    HRESULT hr = GetSchemaRowset();
    if (FAILED(hr)) return hr;
    ULONG count = 0;
    GUID* schemas = nullptr;
    ULONG* support = nullptr;
    hr = schemaRowset->GetSchemas(&count, &schemas, &support);
    if (FAILED(hr)) {
        if (errorHolder) errorHolder->ReportOleError(schemaRowset, IID_IDBSchemaRowset);
    } else {
        for (ULONG i = 0; i < count; ++i)
            if (schemas[i] == DBSCHEMA_PROCEDURES && support && support[i] != 0 && flag) *flag = 1;
    }
    CoTaskMemFree(schemas);
    CoTaskMemFree(support);
    return hr;
}
