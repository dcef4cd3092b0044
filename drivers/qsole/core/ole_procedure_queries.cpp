// The procedure requests: the procedure list (73) and a procedure's
// parameters (30) from the schema rowsets, the query that reads a source
// text (for requests 74 and 97, catalog/ole_source_texts.cpp), and the
// call text of an exec statement (75).
#include <cstdio>
#include <cstring>
#include <string>

#include "dbcs.h"
#include "ole_catalog_query.h"
#include "ole_command.h"
#include "ole_connection.h"
#include "ole_module.h"
#include "ole_procedure_text.h"
#include "ole_rowset.h"
#include "ole_schema_rows.h"
#include "ole_session.h"
#include "ole_syntax_manager.h"
#include "ole_type_map.h"
#include "ole_wide.h"
#include "qsvm/qsvm.h"
#include "w32/resource.h"

namespace {

constexpr int32_t kProcedureRowsPerFetch = 100;
constexpr int32_t kParameterRowsPerFetch = 10;
constexpr size_t kProcedureNameSize = 130; // 129 bytes of the name and the terminator
constexpr uint16_t kReturnValue = 4;       // DBPARAMTYPE_RETURNVALUE
// Values of DBPARAMTYPE as well; a plain input parameter is the remaining case and needs no
// constant.
constexpr uint16_t kInputOutput = 2;
constexpr uint16_t kOutput = 3;
// Host types whose size is the parameter's length.
bool TakesLength(int16_t hostType) {
    // Decimals carry precision and scale instead, and every other host type goes out with size 0,
    // so a type missing here loses its length.
    return hostType == kHostTypeBinary || hostType == kHostTypeLongText || hostType == kHostTypeVarchar ||
           hostType == kHostTypeChar;
}

} // namespace

// --- Lists ---------------------------------------------------------------------------

HRESULT OleConnection::ListProcedures(HostList** out) {
    *out = nullptr;
    CatalogQuery query(this, record, kProcedureRowsPerFetch);
    // A rowset that cannot be opened counts as an empty list: S_OK with *out still null.
    if (!query.Open(&OleSession::OpenProceduresRowset)) return S_OK;
    HostHeap* host = record->hostHeap;
    HostList* list = qsvm_ListCreate(host, 0);
    if (!list) return E_OUTOFMEMORY;
    int32_t preserved = 0;
    IsIdentifierCasePreserved(&preserved);
    bool numbered = DbmsNameContains("SQL SERVER");
    // One row buffer serves all fetches and is freed before returning; the items stay with the
    // host and so come from its heap. If this allocation fails, the loop is skipped and the
    // cleanup after it returns the error.
    auto* row = static_cast<ProcedureRow*>(qsvm_HeapAlloc(heap, sizeof(ProcedureRow), 0));
    if (!row) query.Fail(E_OUTOFMEMORY);
    while (row && query.Next(row)) {
        auto* item = static_cast<HostProcedureItem*>(qsvm_HeapAlloc(host, sizeof(HostProcedureItem), 0));
        if (!item) {
            query.Fail(E_OUTOFMEMORY);
            break;
        }
        memset(item, 0, sizeof *item);
        OleWideToAnsi(heap, row->procedureName, item->name, kProcedureNameSize);
        if (numbered) {
            // SQL Server's name;number: the number apart, 1 when missing or 0.
            if (char* semicolon = strchr(item->name, ';')) {
                *semicolon = 0;
                // strtol gives 0 for a suffix without digits, so "p;x" ends with number 1, while
                // "p;2" gives 2.
                long number = strtol(semicolon + 1, nullptr, 10);
                item->number = number > 0 ? uint32_t(number) : 1;
            } else {
                item->number = 1;
            }
        }
        // Without a schema in the row the connection's user stands in as owner. The string is an
        // allocation of its own, unlike the name, which lies inside the item.
        item->owner = row->procedureSchema[0]
                          ? OleWideToAnsiCopy(host, row->procedureSchema, record->heapTag)
                          : qsvm_HeapStrDup(host, record->userName ? record->userName : "", record->heapTag);
        if (!preserved) {
            DbcsStrLower(item->name);
            if (item->owner) DbcsStrLower(item->owner);
        }
        // An item that did not get into the list is out of reach for the cleanup below, so it is
        // freed here, the owner first while the item can still be read.
        if (qsvm_ListAppend(list, item) != 0) {
            qsvm_HeapFree(host, item->owner);
            qsvm_HeapFree(host, item);
            query.Fail(E_OUTOFMEMORY);
            break;
        }
    }
    qsvm_HeapFree(heap, row);
    // A failure also drops the rows read so far. An empty list is dropped with a success code, so
    // the caller must expect a null list on success.
    if (FAILED(query.failure()) || list->count == 0) {
        for (HostListNode* n = list->first; n; n = n->next)
            qsvm_HeapFree(host, static_cast<HostProcedureItem*>(n->item)->owner);
        qsvm_ListDestroyAll(list);
        return query.failure();
    }
    *out = list;
    return S_OK;
}

namespace {

// The host type, size, precision and scale of a parameter from the
// provider's type rows: the row of its type name, else the first of its
// OLE DB type; without one the built-in map's last row of that type.
struct ParameterType {
    int16_t hostType = kHostTypeChar;
    uint32_t size = 0;
    uint32_t precision = 0;
    uint32_t scale = 0;
    // True only for a match in the provider's rows; a type from the built-in map leaves it false,
    // and a return value is then reported with host type 1.
    bool found = false;
};

// Two passes, because an OLE DB type can belong to several provider types: the exact name must get
// its chance over all rows before the first row of equal type is accepted.
ParameterType TypeOfParameter(OleConnection* c, const ProcedureParameterRow& p) {
    ParameterType t;
    const ProviderTypeRow* chosen = nullptr;
    HostList* types = c->GetProviderTypes();
    for (HostListNode* n = types ? types->first : nullptr; n && !chosen; n = n->next) {
        auto* row = static_cast<const ProviderTypeRow*>(n->item);
        if (OleSameWide(row->typeName, p.typeName)) chosen = row;
    }
    for (HostListNode* n = types ? types->first : nullptr; n && !chosen; n = n->next) {
        auto* row = static_cast<const ProviderTypeRow*>(n->item);
        if (row->dataType == p.dataType) chosen = row;
    }
    if (chosen) {
        t.found = true;
        t.hostType = chosen->hostType;
        if (t.hostType == kHostTypeDecimal) {
            t.precision = p.numericPrecision;
            t.scale = uint32_t(p.numericScale);
        }
        if (TakesLength(t.hostType)) {
            // A length of 0 means the row gives none, so the type's column size is used. With a
            // blob limit of 8000, a length of 20000 becomes 8000 and one of 50 stays; a limit of 0
            // or less does not cap.
            t.size = p.characterMaximumLength >= 1 ? p.characterMaximumLength : chosen->columnSize;
            int32_t limit = 0;
            c->GetMaxBlobSize(&limit);
            if (limit > 0 && t.size > uint32_t(limit)) t.size = uint32_t(limit);
        }
        return t;
    }
    // There is no break, so a later row replaces an earlier one. Without a match the type stays
    // kHostTypeChar, and in either case the size stays 0.
    for (int k = 0; k < TypeMapRowCount(); ++k)
        if (TypeMapRows()[k].oledbType == p.dataType) t.hostType = int16_t(TypeMapRows()[k].hostType);
    return t;
}

} // namespace

HRESULT OleConnection::ListProcedureParameters(HostList** out) {
    *out = nullptr;
    // The host's procedure item receives what is known of the return value. It may be null, and
    // then that row is skipped without a trace.
    auto* item = reinterpret_cast<HostProcedureItem*>(record->requestArgs[1]);
    HostList* list = nullptr;
    HRESULT hr = S_OK;
    {
        // The block ends the query's life before the list is handed over or destroyed, which is
        // why list and hr are declared outside it.
        CatalogQuery query(this, record, kParameterRowsPerFetch);
        if (!query.Open(&OleSession::OpenProcedureParametersRowset)) return S_OK;
        HostHeap* host = record->hostHeap;
        list = qsvm_ListCreate(host, 0);
        if (!list) return E_OUTOFMEMORY;
        bool outputs = record->procedureFlag != 0;
        ProcedureParameterRow row;
        while (query.Next(&row)) {
            ParameterType type = TypeOfParameter(this, row);
            // A return value describes the procedure, not an argument, so it never enters the
            // list.
            if (row.parameterType == kReturnValue) {
                if (outputs && item) {
                    item->hasReturnValue = 1;
                    item->returnHostType = uint32_t(type.found ? type.hostType : 1);
                    if (TakesLength(type.hostType)) item->number = type.size;
                }
                continue;
            }
            auto* d = static_cast<HostDescriptor*>(qsvm_HeapAlloc(host, sizeof(HostDescriptor), 0));
            if (!d) {
                query.Fail(E_OUTOFMEMORY);
                break;
            }
            memset(d, 0, sizeof *d);
            d->name = OleWideToAnsiCopy(host, row.parameterName, 0);
            d->typeCode = row.dataType;
            d->hostType = uint32_t(type.hostType);
            d->length = type.size;
            d->precision = type.precision;
            d->scale = type.scale;
            // An output parameter is marked only if the host set procedureFlag: type 2 gives 1
            // with the flag and 0 without it.
            d->isOutput = outputs && (row.parameterType == kInputOutput || row.parameterType == kOutput) ? 1 : 0;
            if (qsvm_ListAppend(list, d) != 0) {
                qsvm_HeapFree(host, d->name);
                qsvm_HeapFree(host, d);
                query.Fail(E_OUTOFMEMORY);
                break;
            }
            // Taken after the append, so numbering starts at 1 and counts listed parameters only:
            // a return value in the first row leaves number 1 to the row after it.
            d->columnNumber = list->count;
        }
        // Has to be read while the query still exists.
        hr = query.failure();
    }
    // The set-aside descriptors are back; the parameters take their place.
    if (FAILED(hr) || list->count == 0) {
        for (HostListNode* n = list->first; n; n = n->next)
            qsvm_HeapFree(record->hostHeap, static_cast<HostDescriptor*>(n->item)->name);
        qsvm_ListDestroyAll(list);
        return hr;
    }
    *out = list;
    return S_OK;
}

// --- Source texts ----------------------------------------------------------------------

HRESULT OleConnection::RunTextQuery(const char* query, std::string* text) {
    // Runs the query and joins the text of its rows without a separator. After a failed fetch the
    // text holds the pieces read so far, so the caller has to check the result first.
    text->clear();
    if (!session) return E_FAIL;
    HRESULT hr = session->ReleaseCurrentCommand();
    if (SUCCEEDED(hr)) hr = ExecuteImmediate(query);
    OleCommand* command = session->CurrentCommand();
    OleRowset* rowset = nullptr;
    // From here on success implies a command and a rowset, so the calls below need no null checks.
    if (SUCCEEDED(hr) && (!command || FAILED(command->GetRowset(&rowset)))) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = command->AllocateRowBuffer();
    while (SUCCEEDED(hr)) {
        hr = rowset->FetchNext();
        // The end of the rows is no failure: FetchNext succeeds and leaves 1 in returnCode. The
        // code is reset after the loop so that the host does not take it for the outcome of the
        // request.
        if (FAILED(hr) || record->returnCode == 1) break;
        char* piece = nullptr;
        rowset->ConvertCurrentNatural(&piece, 0, 0);
        if (piece) *text += piece;
        qsvm_HeapFree(heap, piece);
    }
    if (SUCCEEDED(hr)) record->returnCode = 0;
    // Done on success and failure alike, so the query's command does not stay current in the
    // session; rowset must not be used after this.
    session->ReleaseCurrentCommand();
    return hr;
}

HRESULT OleConnection::PrepareProcedureCall(const char* text) {
    record->returnCode = 0;
    record->result = 0;
    // Whether an owner before the name is used comes from the profile,
    // read once per connection.
    if (useProcedureOwner < 0) {
        OleSyntaxManager* manager = GetSyntaxManager();
        int32_t flag = 0;
        HRESULT hr = manager ? manager->DbmsKeyEquals("QSUseProcOwner", "YES", &flag) : E_OUTOFMEMORY;
        if (FAILED(hr)) return hr;
        useProcedureOwner = flag ? 1 : 0;
    }
    std::string call;
    // With the owner unused, "exec dbo.p;1" turns "dbo." into four blanks and ";1" into two, so
    // the statement keeps its length. A null text gets the same message as an owner that cannot be
    // written.
    if (!text || !RewriteProcedureCall(text, GetNameQuoteChar(), useProcedureOwner == 1, &call)) {
        char format[kHostMessageSize];
        LoadStringA(DriverInstance(), kMsgBadProcedureOwner, format, sizeof format);
        snprintf(record->messageText, sizeof record->messageText, "%s", format);
        record->returnCode = 999;
        return E_INVALIDARG;
    }
    // The wanted result set is passed to ExecuteImmediate through this member: argument 3 asks for
    // the third, 0 for the first. It goes back to 0 afterwards because other callers, such as
    // RunTextQuery, run ExecuteImmediate without choosing one.
    resultSetNumber = record->requestArgs[0] > 0 ? int32_t(record->requestArgs[0]) : 1;
    HRESULT hr = ExecuteImmediate(call.c_str());
    resultSetNumber = 0;
    return hr;
}
