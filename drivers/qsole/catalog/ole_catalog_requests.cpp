// The handlers of the catalog requests: the provider type answers, the
// schema questions (tables, columns, keys, indexes, procedures schema) and
// the catalog owner and style reads of the syntax manager.

#include "ole_catalog_handlers.h"
#include "ole_connection.h"
#include "ole_session.h"
#include "ole_syntax_manager.h"
#include "ole_transaction.h"
#include "ole_type_map.h"
#include "qsvm/qsvm.h"

namespace {

HRESULT Reach(HostRequest* r, OleTransaction* t, OleConnection** c) { return ReachConnection(r, t, c); }

HRESULT ReachSession(HostRequest* r, OleTransaction* t, OleSession** s) {
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    if (FAILED(hr)) return hr;
    *s = nullptr;
    c->GetSession(s);
    return *s ? S_OK : E_FAIL;
}

int32_t TypeId(const HostRequest* r) { return int32_t(r->requestArgs[0]); }

// --- Provider type answers ---------------------------------------------------------

HRESULT TypeColumnSize(HostRequest* r, OleTransaction* t) { // 17
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    if (FAILED(hr)) return hr;
    if (const ProviderTypeRow* row = c->FindProviderTypeById(TypeId(r))) r->result = intptr_t(row->columnSize);
    return S_OK;
}

HRESULT TypeHostType(HostRequest* r, OleTransaction* t) { // 37
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    r->result = 1;
    if (FAILED(hr)) return hr;
    if (const ProviderTypeRow* row = c->FindProviderTypeById(TypeId(r))) r->result = row->hostType;
    return S_OK;
}

HRESULT TypeMaxLength(HostRequest* r, OleTransaction* t) { // 39
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    if (FAILED(hr)) return hr;
    if (const ProviderTypeRow* row = c->FindProviderTypeById(TypeId(r))) r->result = intptr_t(row->hostSize);
    return S_OK;
}

HRESULT ProviderTypeCount(HostRequest* r, OleTransaction* t) { // 124
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    if (SUCCEEDED(hr)) r->result = intptr_t(c->GetProviderTypeCount());
    return hr;
}

HRESULT MaxDecimalScale(HostRequest* r, OleTransaction* t) { // 125
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    if (SUCCEEDED(hr)) r->result = c->GetMaxDecimalScale();
    return hr;
}

HRESULT ProceduresSchemaOffered(HostRequest* r, OleTransaction* t) { // 136, 249
    OleSession* s;
    HRESULT hr = ReachSession(r, t, &s);
    if (FAILED(hr)) return hr;
    int32_t flag = 0;
    hr = s->SupportsProceduresSchema(&flag);
    r->result = flag;
    return hr;
}

// --- Tables, columns, keys and indexes ------------------------------------------------

// A query of the connection whose answer (a list, a record, a block) goes
// into result.
template <class T, HRESULT (OleConnection::*query)(T**)>
HRESULT AnswerInto(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    if (FAILED(hr)) return hr;
    T* answer = nullptr;
    hr = (c->*query)(&answer);
    r->result = reinterpret_cast<intptr_t>(answer);
    return hr;
}

template <HRESULT (OleConnection::*query)(HostList**)>
HRESULT ListInto(HostRequest* r, OleTransaction* t) {
    return AnswerInto<HostList, query>(r, t);
}

HRESULT AllTables(HostRequest* r, OleTransaction* t) { // 7
    // The table criteria alone choose the tables.
    if (r->statementText) r->statementText[0] = 0;
    return ListInto<&OleConnection::ListTables>(r, t);
}

// A piece of work of the connection that writes its own answer.
template <HRESULT (OleConnection::*work)()>
HRESULT OnConnection(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    return FAILED(hr) ? hr : (c->*work)();
}

HRESULT HasPrimaryKey(HostRequest* r, OleTransaction* t) { // 182
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    if (FAILED(hr)) return hr;
    int32_t flag = 0;
    hr = c->HasPrimaryKey(&flag);
    r->result = flag;
    return hr;
}

// --- Procedures and views -------------------------------------------------------------

HRESULT ProcedureParameters(HostRequest* r, OleTransaction* t) { // 30
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    if (FAILED(hr)) return hr;
    HostList* list = nullptr;
    hr = c->ListProcedureParameters(&list);
    // The descriptors before are released first, as for every new list, so
    // that none is lost on the host's heap.
    qsvm_DescriptorsFree(r);
    r->resultDescriptors = list;
    return hr;
}

HRESULT ProcedureCall(HostRequest* r, OleTransaction* t) { // 75
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    return FAILED(hr) ? hr : c->PrepareProcedureCall(r->statementText);
}

// --- Catalog owner and styles ------------------------------------------------------------

HRESULT CatalogOwner(HostRequest* r, OleTransaction* t) { // 94
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    if (FAILED(hr)) return hr;
    OleSyntaxManager* manager = c->GetSyntaxManager();
    r->result = reinterpret_cast<intptr_t>(manager ? manager->CatalogOwner() : nullptr);
    return S_OK;
}

HRESULT CatalogStyles(HostRequest* r, OleTransaction* t) { // 89, 90, 215
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    if (FAILED(hr)) return hr;
    OleSyntaxManager* manager = c->GetSyntaxManager();
    if (!manager) return E_OUTOFMEMORY;
    HostHashTable* styles = nullptr;
    hr = manager->ReadCatalogStyles(r->requestCode, &styles);
    if (SUCCEEDED(hr)) r->result = reinterpret_cast<intptr_t>(styles);
    return hr;
}

HRESULT ColumnAttributesOfTables(HostRequest* r, OleTransaction* t) { // 110
    OleConnection* c;
    HRESULT hr = Reach(r, t, &c);
    if (FAILED(hr)) return hr;
    OleSyntaxManager* manager = c->GetSyntaxManager();
    return manager ? manager->ReadColumnAttributesOfTables() : E_OUTOFMEMORY;
}

} // namespace

HRESULT HandleConnectWithPrompt(HostRequest* r, OleTransaction* t) {
    HRESULT hr = ConnectWithPrompt(r, t);
    if (FAILED(hr) || r->returnCode != 0) return hr;
    // The extended-attribute catalog is made once a record connects; when
    // it cannot be, the user is warned and the connection stays.
    const auto* block = reinterpret_cast<const HostConnectPrompt*>(r->requestArgs[1]);
    OleConnection* c = nullptr;
    t->GetConnection(&c);
    if (OleSyntaxManager* manager = c ? c->GetSyntaxManager() : nullptr)
        manager->CreateCatalogAfterConnect(block ? static_cast<HWND>(block->ownerWindow) : nullptr,
                                           block ? block->caption : nullptr);
    return hr;
}

void RegisterCatalogHandlers(RequestHandler* table) {
    table[kRequestAllTables] = AllTables;
    table[kRequestTableList] = ListInto<&OleConnection::ListTables>;
    table[kRequestTablesWithAttributes] = ListInto<&OleConnection::ListTablesWithAttributes>;
    table[kRequestColumnList] = ListInto<&OleConnection::ListColumns>;
    table[kRequestTableAttributes] = OnConnection<&OleConnection::ReadExtendedAttributes>;
    table[kRequestColumnAttributesOfTables] = ColumnAttributesOfTables;
    table[kRequestIndexList] = ListInto<&OleConnection::ListIndexes>;
    table[kRequestHasPrimaryKey] = HasPrimaryKey;
    table[kRequestPrimaryKey] = AnswerInto<HostPrimaryKeyDef, &OleConnection::GetPrimaryKey>;
    table[kRequestForeignKeys] = ListInto<&OleConnection::ListForeignKeys>;
    table[kRequestReferencingTables] = ListInto<&OleConnection::ListReferencingTables>;
    table[kRequestUniqueKeyColumns] = AnswerInto<char, &OleConnection::GetKeyColumnNames>;
    table[kRequestCatalogOwner] = CatalogOwner;
    table[kRequestDisplayFormats] = CatalogStyles;
    table[kRequestValidationRules] = CatalogStyles;
    table[kRequestEditStyles] = CatalogStyles;
    table[kRequestTypeSize] = TypeColumnSize;
    table[kRequestTypeHostType] = TypeHostType;
    table[kRequestTypeDefaultLength] = TypeMaxLength;
    table[kRequestProviderTypeCount] = ProviderTypeCount;
    table[kRequestMaxDecimalScale] = MaxDecimalScale;
    table[kRequestTypeList] = ListInto<&OleConnection::ListProviderTypes>;
    table[kRequestProcedureList] = ListInto<&OleConnection::ListProcedures>;
    table[kRequestProcedureParameters] = ProcedureParameters;
    table[kRequestProcedureText] = AnswerInto<char, &OleConnection::GetProcedureText>;
    table[kRequestViewText] = AnswerInto<char, &OleConnection::GetViewText>;
    table[kRequestProcedureCall] = ProcedureCall;
    table[kRequestColumnAttributes] = OnConnection<&OleConnection::ReadColumnAttributes>;
    table[kRequestProceduresSchema] = ProceduresSchemaOffered;
    table[kRequestSyntaxLimits] = ProceduresSchemaOffered;
}
