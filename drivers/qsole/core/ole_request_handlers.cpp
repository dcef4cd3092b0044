// Handlers with logic of their own: the capability answers from the syntax
// profile and the provider's definition interfaces, the quoted name (172),
// the identity value (276), the date and time literals (49) and the
// outer-join answers (173, 183, 207, 84).
#include <cstring>
#include <string>

#include "dbcs.h"
#include "ole_connection.h"
#include "ole_error_holder.h"
#include "ole_from_clause.h"
#include "ole_handlers.h"
#include "ole_module.h"
#include "ole_session.h"
#include "ole_syntax_manager.h"
#include "ole_text.h"
#include "ole_transaction.h"
#include "oledb/api.h"
#include "qsvm/qsvm.h"
#include "w32/mbstring.h"

namespace {

OleSession* SessionOf(OleConnection* c) {
    OleSession* s = nullptr;
    if (c) c->GetSession(&s);
    return s;
}

// --- Capabilities ------------------------------------------------------------------

// 1 when the session offers ITableDefinition (IIndexDefinition with
// index set); without a connection or a session 0. A missing
// IIndexDefinition leaves message 1234 as the session reports it.
int32_t HasDefinitionInterface(OleConnection* c, bool index) {
    OleSession* s = SessionOf(c);
    if (!s) return 0;
    if (index) {
        IIndexDefinition* found = nullptr;
        if (FAILED(s->GetIndexDefinition(&found)) || !found) return 0;
        found->Release();
        return 1;
    }
    ITableDefinition* found = nullptr;
    if (FAILED(s->GetTableDefinition(&found)) || !found) return 0;
    found->Release();
    return 1;
}

int32_t HasPattern(OleConnection* c, const char* key) {
    OleSyntaxManager* m = c ? c->GetSyntaxManager() : nullptr;
    return m ? m->GetSyntaxPattern(key, nullptr, nullptr, 0) : 0;
}

struct Capability {
    int32_t code;
    const char* key; // null: the interface alone
    bool index;      // IIndexDefinition rather than ITableDefinition
    bool inverted;   // 1 when neither the interface nor the pattern is there
};

constexpr Capability kCapabilities[] = {
    {kRequestCanRenameTable, "RenameTable", false, false},
    {kRequestCanRenameColumn, "RenameColumn", false, false},
    {kRequestCanModifyColumn, "ModifyColumn", false, false},
    {kRequestCanModifyColumnToo, "ModifyColumn", false, false},
    {kRequestCanCreatePrimaryKey, "CreatePrimaryKey", false, false},
    {kRequestCanCreateForeignKey, "CreateForeignKey", false, false},
    {kRequestCanAlterPrimaryKey, "AlterPrimaryKey", false, false},
    {kRequestCanAlterForeignKey, "AlterForeignKey", false, false},
    {kRequestCannotDropPrimaryKey, "DropPrimaryKey", false, true},
    {kRequestCannotDropForeignKey, "DropForeignKey", false, true},
    {kRequestTableDefinitionFirst, nullptr, false, false},
    {kRequestTableDefinitionFirst + 1, nullptr, false, false},
    {kRequestTableDefinitionFirst + 2, nullptr, false, false},
    {kRequestTableDefinitionFirst + 3, nullptr, false, false},
    {kRequestTableDefinitionFirst + 4, nullptr, false, false},
    {kRequestTableDefinitionLast, nullptr, false, false},
    {kRequestIndexDefinition, nullptr, true, false},
    {kRequestIndexDefinitionToo, nullptr, true, false},
};

HRESULT AnswerCapability(HostRequest* r, OleTransaction* t) {
    OleConnection* c = nullptr;
    ReachConnection(r, t, &c);
    for (const Capability& k : kCapabilities) {
        if (k.code != r->requestCode) continue;
        int32_t found = HasDefinitionInterface(c, k.index);
        if (!found && k.key) found = HasPattern(c, k.key);
        r->result = k.inverted ? !found : found;
    }
    return S_OK;
}

// Request 133: 1 when the ColumnIndex pattern writes &Descending.
HRESULT IndexColumnsDescend(HostRequest* r, OleTransaction* t) {
    OleConnection* c = nullptr;
    ReachConnection(r, t, &c);
    OleSyntaxManager* m = c ? c->GetSyntaxManager() : nullptr;
    char pattern[kPatternSize] = {};
    if (m && m->GetSyntaxPattern("ColumnIndex", pattern, nullptr, sizeof pattern))
        r->result = OleContains(pattern, "&Descending") ? 1 : 0;
    return S_OK;
}

// Request 212: 1 when the DBMS names its primary keys.
HRESULT NamesPrimaryKeys(HostRequest* r, OleTransaction* t) {
    OleConnection* c = nullptr;
    ReachConnection(r, t, &c);
    OleSyntaxManager* m = c ? c->GetSyntaxManager() : nullptr;
    int32_t flag = 0;
    if (m) m->DbmsKeyEquals("QSPrimaryKeyName", "YES", &flag);
    r->result = flag ? 1 : 0;
    return S_OK;
}

// Requests 194 and 232: 1 when timestamps (times) cannot stand in a search
// condition; a DBMS key "NO" says they can without asking the provider.
HRESULT NotSearchable(HostRequest* r, OleTransaction* t) {
    OleConnection* c = nullptr;
    ReachConnection(r, t, &c);
    OleSyntaxManager* m = c ? c->GetSyntaxManager() : nullptr;
    if (!m) return S_OK;
    bool timestamp = r->requestCode == kRequestDateTimeNotSearchable;
    int32_t no = 0;
    if (FAILED(m->DbmsKeyEquals(timestamp ? "QSTDateTimeInvalidInSearch" : "QSTimeInvalidInSearch", "NO", &no)) || no)
        return S_OK;
    int32_t flag = 0;
    if (SUCCEEDED(c->IsTypeNotSearchable(timestamp ? DBTYPE_DBTIMESTAMP : DBTYPE_DBTIME, &flag))) r->result = flag;
    return S_OK;
}

// --- Request 172: a name in the connection's quote characters ---------------------

HRESULT QuoteName(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = ReachConnection(r, t, &c);
    if (FAILED(hr)) return hr;
    char quote = c->GetQuoteChar();
    if (!quote) return S_OK; // identifiers are not quoted
    auto* out = reinterpret_cast<char*>(r->requestArgs[1]);
    const char* name = r->statementText ? r->statementText : "";
    if (!out) return E_INVALIDARG;
    const char* dot = IsMultiByteCodePage()
                          ? reinterpret_cast<const char*>(_mbschr(reinterpret_cast<const unsigned char*>(name), '.'))
                          : strchr(name, '.');
    std::string text;
    if (dot) {
        qsvm_AppendQuoted(text, std::string_view(name, size_t(dot - name)), quote);
        text += '.';
        name = dot + 1;
    }
    qsvm_AppendQuoted(text, name, quote);
    if (text.size() >= kHostQuotedNameSize) {
        if (OleErrorHolder* h = t->GetErrorHolder()) h->LoadMessage(kMsgQuotedNameTooLong);
        return E_FAIL;
    }
    memcpy(out, text.c_str(), text.size() + 1);
    return S_OK;
}

// --- Request 276: the last identity value ------------------------------------------

constexpr size_t kIdentityBlockSize = 48;

HRESULT IdentityValue(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = ReachConnection(r, t, &c);
    if (FAILED(hr)) return hr;
    const char* statement = c->GetIdentityStatement();
    if (!statement || !*statement) return E_FAIL;
    // The host's own column buffers are put back whatever happens.
    HostColumnBuffer* hostBuffers = r->columnBuffers;
    uint32_t hostCount = r->columnBufferCount;
    r->columnBuffers = nullptr;
    hr = c->ExecuteStatement(statement);
    auto* buffer = static_cast<HostColumnBuffer*>(qsvm_HeapAlloc(r->hostHeap, sizeof(HostColumnBuffer), 0));
    auto* block = static_cast<uint8_t*>(qsvm_HeapAlloc(r->hostHeap, kIdentityBlockSize, r->heapTag));
    if (SUCCEEDED(hr) && (!buffer || !block)) hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        memset(buffer, 0, sizeof *buffer);
        memset(block, 0, kIdentityBlockSize);
        buffer->indicator = reinterpret_cast<int32_t*>(block);
        buffer->data = block + 4;
        buffer->length = kIdentityBlockSize - 4;
        buffer->hostType = uint32_t(r->requestArgs[5]);
        r->columnBuffers = buffer;
        r->columnBufferCount = 1;
        hr = c->BindColumnBuffers();
        if (SUCCEEDED(hr)) hr = HandleFetch(r, t);
        auto* target = reinterpret_cast<void*>(r->requestArgs[1]);
        // The value whole in its host type (a text type takes four bytes).
        uint32_t size = HostValueSize(uint32_t(r->requestArgs[5]));
        if (SUCCEEDED(hr) && r->returnCode == 0 && target) memcpy(target, buffer->data, size ? size : 4);
    }
    // The query is done with: its command goes, so that no rows stay pending.
    if (OleSession* s = SessionOf(c)) s->ReleaseCurrentCommand();
    qsvm_HeapFree(r->hostHeap, block);
    qsvm_HeapFree(r->hostHeap, buffer);
    r->columnBuffers = hostBuffers;
    r->columnBufferCount = hostCount;
    return hr;
}

// --- Request 49: a date, time or timestamp literal --------------------------------

HRESULT DateTimeLiteral(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = ReachConnection(r, t, &c);
    if (FAILED(hr)) return hr;
    const auto* value = reinterpret_cast<const HostDateTime*>(r->requestArgs[1]);
    if (!value) return E_INVALIDARG;
    bool noDate = value->year == kHostNoDate;
    bool noTime = value->hour == kHostNoTime;
    if (noDate && noTime) {
        // Neither a date nor a time: no literal can stand for it.
        if (OleErrorHolder* h = t->GetErrorHolder()) h->LoadMessage(kMsgNoDateNorTime);
        return E_INVALIDARG;
    }
    const char* picture = noTime   ? c->GetDateFormat()
                          : noDate ? c->GetTimeFormat()
                                   : c->GetDateTimeFormat();
    if (!picture || !*picture)
        picture = noTime   ? "'{d '\\'yyyy-mm-dd\\'' }'"
                  : noDate ? "'{t '\\'hh:mm:ss\\''}'"
                           : "'{ts '\\'yyyy-mm-dd hh:mm:ss.fff\\''}'";
    uint8_t compiled[256];
    int32_t error = qsvm_FormatCompile(picture, compiled, sizeof compiled);
    if (error) {
        qsvm_FormatError(r, error);
        r->returnCode = 999;
        return E_FAIL;
    }
    char* literal = t->GetLiteralBuffer();
    if (qsvm_FormatApply(compiled, value, literal, int32_t(OleTransaction::kLiteralSize), 0) < 0) return E_FAIL;
    r->result = reinterpret_cast<intptr_t>(literal);
    return S_OK;
}

// --- Outer joins -------------------------------------------------------------------

// 173: 1 for ANSI, escape and the profile's own style; 183 and 207: 1 for
// ANSI and escape.
HRESULT OuterJoinStyle(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = ReachConnection(r, t, &c);
    if (FAILED(hr)) return hr;
    c->SettleOuterJoinStyle();
    char style = c->GetOuterJoinStyle();
    bool profile = r->requestCode == kRequestOuterJoinProfile && style == 'I';
    r->result = style == 'A' || style == 'E' || profile ? 1 : 0;
    return S_OK;
}

HRESULT OuterJoinCondition(HostRequest* r, OleTransaction* t) {
    OleConnection* c;
    HRESULT hr = ReachConnection(r, t, &c);
    return FAILED(hr) ? hr : c->OuterJoinSyntax();
}

HRESULT TableReferences(HostRequest* r, OleTransaction*) { return ListTableReferences(r); }

} // namespace

void RegisterRequestHandlers(RequestHandler* table) {
    for (const Capability& k : kCapabilities) table[k.code] = AnswerCapability;
    table[kRequestIndexColumnsDescend] = IndexColumnsDescend;
    table[kRequestNamesPrimaryKeys] = NamesPrimaryKeys;
    table[kRequestDateTimeNotSearchable] = NotSearchable;
    table[kRequestTimeNotSearchable] = NotSearchable;
    table[kRequestQuoteName] = QuoteName;
    table[kRequestIdentityValue] = IdentityValue;
    table[kRequestDateTimeLiteral] = DateTimeLiteral;
    for (int code : {kRequestOuterJoinProfile, kRequestOuterJoinStyle, kRequestOuterJoinStyleToo})
        table[code] = OuterJoinStyle;
    table[kRequestOuterJoin] = OuterJoinCondition;
    table[kRequestTableReferences] = TableReferences;
}
