// Services of the connection for requests that draw on what it learned at
// connect: the outer-join style and the outer-join condition (requests 173,
// 183, 207 and 84) and the statement that reads the last identity value
// (request 276).
#include <cstdio>
#include <cstring>

#include "dbcs.h"
#include "ole_connection.h"
#include "ole_error_holder.h"
#include "ole_module.h"
#include "ole_syntax_manager.h"
#include "ole_text.h"
#include "ole_wide.h"
#include "oledb/api.h"
#include "qsvm/qsvm.h"
#include "w32/resource.h"

namespace {

constexpr int32_t kSqlAnsi92IntermediateOrFull = 0xC0;
constexpr int32_t kSqlEscapeClauses = DBPROPVAL_SQL_ESCAPECLAUSES;
// The operator of a profile's outer join: at most four characters.
constexpr size_t kOperatorSize = 6;
constexpr size_t kIdentityPatternSize = 100;

} // namespace

void OleConnection::ReadOuterJoinProfile() {
    if (outerJoinPattern && outerJoinOperator) return;
    OleSyntaxManager* manager = GetSyntaxManager();
    if (!manager) return;
    char pattern[kPatternSize] = {};
    char section[33] = {};
    if (!manager->GetSyntaxPattern("QSOuterJoin", pattern, section, sizeof pattern) || !pattern[0]) return;
    if (!outerJoinPattern) ReplaceText(&outerJoinPattern, pattern);
    char op[kOperatorSize] = {};
    manager->ReadIniString(section, "QSOuterJoinOperator", op, sizeof op);
    if (op[0] && !outerJoinOperator) ReplaceText(&outerJoinOperator, op);
}

HRESULT OleConnection::SettleOuterJoinStyle() {
    if (outerJoinStyle != 'P') return S_OK;
    ReadOuterJoinProfile();
    if (outerJoinPattern && *outerJoinPattern)
        outerJoinStyle = outerJoinOperator && *outerJoinOperator ? 'I' : 'N';
    else if (sqlSupport & kSqlAnsi92IntermediateOrFull)
        outerJoinStyle = 'A';
    else if (sqlSupport & kSqlEscapeClauses)
        outerJoinStyle = 'E';
    else
        outerJoinStyle = 'N';
    return S_OK;
}

HRESULT OleConnection::OuterJoinSyntax() {
    record->returnCode = 0;
    record->result = 0;
    // A host that asks before it asked for the style gets the style settled
    // here, never the host's own style taken for "none".
    SettleOuterJoinStyle();
    auto* join = reinterpret_cast<HostOuterJoinRequest*>(record->statementText);
    HRESULT hr = E_FAIL;
    if (!join || !join->output) {
        hr = E_INVALIDARG;
    } else if (outerJoinStyle == 'A' || outerJoinStyle == 'E') {
        if (outerJoinStyle == 'A' || (sqlSupport & kSqlEscapeClauses)) {
            const int32_t style[2] = {outerJoinStyle == 'E' ? 2 : 1, 0};
            hr = qsvm_OuterJoinSyntax(record, style) < 0 ? E_FAIL : S_OK;
        }
    } else if (outerJoinStyle == 'I') {
        ReadOuterJoinProfile();
        OleSyntaxManager* manager = GetSyntaxManager();
        if (manager && outerJoinPattern && *outerJoinPattern && outerJoinOperator && *outerJoinOperator)
            hr = manager->OuterJoinSyntax(outerJoinPattern, outerJoinOperator, join);
    }
    if (FAILED(hr)) {
        if (errorHolder) errorHolder->LoadMessage(kMsgNoOuterJoin);
        char question[256] = {};
        LoadStringA(OleModuleInstance(), kMsgContinueQuestion, question, sizeof question);
        OleAppendMessage(record, question);
        record->returnCode = 999;
    }
    return hr;
}

const char* OleConnection::GetIdentityStatement() {
    if (!identityStatement) {
        OleSyntaxManager* manager = GetSyntaxManager();
        char pattern[kIdentityPatternSize] = {};
        if (manager && manager->GetSyntaxPattern("GetIdentity", pattern, nullptr, sizeof pattern) && pattern[0])
            ReplaceText(&identityStatement, pattern);
    }
    return identityStatement;
}

// --- Request 64: the extended attributes of one column -------------------------------

namespace {

const char* ColumnKeyName(const void* item) { return static_cast<const ColumnAttributeKey*>(item)->columnName; }

// The texts a descriptor owns; a copy takes its own copies of name and type
// name and none of the others, so that no text is freed twice.
void ClearOwnedTexts(HostDescriptor* d) {
    // Each field by name: the record is packed, so no pointer to a field.
    d->comment = d->label = d->heading = d->mask = d->pattern = nullptr;
    d->initialValue = d->oldName = d->editStyle = d->defaultText = nullptr;
}

} // namespace

HRESULT OleConnection::ReadColumnAttributes() {
    record->returnCode = 0;
    record->result = 0;
    const auto* given = reinterpret_cast<const HostDescriptor*>(record->requestArgs[1]);
    if (!given) return E_INVALIDARG;
    HostHeap* host = record->hostHeap;
    const char* tableName = record->statementText ? record->statementText : "";
    auto* table = static_cast<HostTableDef*>(qsvm_HeapAlloc(host, sizeof(HostTableDef), record->heapTag));
    auto* copy = static_cast<HostDescriptor*>(qsvm_HeapAlloc(host, sizeof(HostDescriptor), 0));
    HRESULT hr = table && copy ? S_OK : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        memset(table, 0, sizeof *table);
        // Names longer than their fields are cut, never written past them.
        OleCopyText(table->name, sizeof table->name, tableName);
        if (record->ownerName && *record->ownerName)
            table->owner = qsvm_HeapStrDup(host, record->ownerName, record->heapTag);
        memcpy(copy, given, sizeof *copy);
        ClearOwnedTexts(copy);
        copy->name = qsvm_HeapStrDup(host, given->name, 0);
        copy->typeName = qsvm_HeapStrDup(host, given->typeName, 0);
        OleCopyText(copy->tableName, sizeof copy->tableName, tableName);
    }
    if (SUCCEEDED(hr) && *tableName) {
        OleSyntaxManager* manager = GetSyntaxManager();
        HostHashTable* keys = qsvm_HashCreate(259, ColumnKeyName, 1, 0, host, 0);
        auto* key = static_cast<ColumnAttributeKey*>(qsvm_HeapAlloc(host, sizeof(ColumnAttributeKey), 0));
        if (!manager || !keys || !key) {
            hr = E_OUTOFMEMORY;
        } else {
            memset(key, 0, sizeof *key);
            OleCopyText(key->columnName, sizeof key->columnName, copy->name ? copy->name : "");
            if (identifierCase != 4 && identifierCase != 8) DbcsStrUpper(key->columnName);
            OleCopyText(key->tableName, sizeof key->tableName, table->name);
            OleCopyText(key->ownerName, sizeof key->ownerName, table->owner ? table->owner : "");
            key->column = copy;
            qsvm_HashInsert(keys, key);
            hr = manager->ReadColumnAttributes(table, keys, copy);
        }
        qsvm_HeapFree(host, key);
        if (keys) qsvm_HashDestroy(keys);
    }
    HostList* list = SUCCEEDED(hr) && record->returnCode == 0 ? qsvm_ListCreate(host, 0) : nullptr;
    if (list && qsvm_ListAppend(list, copy) == 0) {
        record->result = reinterpret_cast<intptr_t>(list);
        copy = nullptr;
    } else if (list) {
        qsvm_ListDestroy(list);
        hr = E_OUTOFMEMORY;
    }
    if (copy) {
        qsvm_HeapFree(host, copy->name);
        qsvm_HeapFree(host, copy->typeName);
        qsvm_HeapFree(host, copy);
    }
    if (table) qsvm_HeapFree(host, table->owner);
    qsvm_HeapFree(host, table);
    return hr;
}

// --- Column ordinal ----------------------------------------------

HRESULT OleConnection::FindColumnOrdinal(const DBCOLUMNINFO* columns, DBORDINAL count, DBORDINAL* index) {
    const char* text = reinterpret_cast<const char*>(record->requestArgs[2]);
    if (!text || !columns || count < 1 || !index) return E_FAIL;
    const char* dot = strchr(text, '.');
    char16_t* wide = qsvm_AnsiToWide(heap, dot ? dot + 1 : text, heapTag);
    if (!wide) return E_OUTOFMEMORY;
    HRESULT hr = E_FAIL;
    for (DBORDINAL k = 0; k < count; ++k) {
        // The bookmark (ordinal 0) is no column of the table.
        if (columns[k].iOrdinal && columns[k].pwszName &&
            OleSameWide(reinterpret_cast<const char16_t*>(columns[k].pwszName), wide)) {
            *index = k;
            hr = S_OK;
            break;
        }
    }
    qsvm_HeapFree(heap, wide);
    return hr;
}
