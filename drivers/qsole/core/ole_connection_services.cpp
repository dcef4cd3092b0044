// Services of the connection for requests that draw on what it learned at
// connect: the outer-join style and the outer-join condition (requests 173,
// 183, 207 and 84) and the statement that reads the last identity value
// (request 276).
#include <cstring>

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
        LoadStringA(DriverInstance(), kMsgContinueQuestion, question, sizeof question);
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
