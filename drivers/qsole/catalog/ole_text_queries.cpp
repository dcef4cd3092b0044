// Two texts made from patterns of the syntax file for the core's requests:
// the query that reads the source text of a procedure or a view (requests
// 74 and 97) and the outer-join condition of the profile's own style
// (request 84). The pattern's variables are replaced where they stand; what
// the pattern holds around them is written as it is.
#include <cctype>
#include <cstring>
#include <string>

#include "ole_connection.h"
#include "ole_error_holder.h"
#include "ole_module.h"
#include "ole_syntax_manager.h"
#include "ole_text.h"
#include "qsvm/qsvm.h"
#include "w32/resource.h"

namespace {

constexpr size_t kSourceQuerySize = 513;

// The variable at p ("&" and letters), its length; 0 when there is none.
size_t VariableAt(const char* p) {
    if (*p != '&') return 0;
    size_t n = 1;
    while (isalnum(static_cast<unsigned char>(p[n])) || p[n] == '_') ++n;
    return n > 1 ? n : 0;
}

bool IsVariable(const char* p, size_t n, const char* name) {
    return strlen(name) == n && _strnicmp(p, name, n) == 0;
}

bool Digits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace

HRESULT OleSyntaxManager::ProcTextQuery(const char* key, const char* name, const char* owner, uint32_t number,
                                        char** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    record->returnCode = 0;
    record->result = 0;
    char pattern[kPatternSize] = {};
    if (!GetSyntaxPattern(key, pattern, nullptr, sizeof pattern)) return S_OK;

    bool procedure = strcmp(key, "QSSelectProcSyntax") == 0;
    std::string objectName = name ? name : "";
    std::string objectNumber;
    if (procedure) {
        size_t semicolon = objectName.find(';');
        if (semicolon != std::string::npos) {
            objectNumber = objectName.substr(semicolon + 1);
            objectName.resize(semicolon);
        } else {
            objectNumber = std::to_string(number ? number : 1);
        }
    }
    char quote = connection ? connection->GetNameQuoteChar() : 0;
    std::string text;
    bool inLiteral = false; // an odd number of the pattern's quotes written
    bool failed = false;
    // A value inside a literal the pattern opened is an escaped literal;
    // elsewhere a quoted name (a number only as digits): never raw text.
    auto value = [&](const std::string& v, bool isName) {
        if (inLiteral) {
            for (char c : v) {
                text += c;
                if (c == '\'') text += c;
            }
            return true;
        }
        if (!isName) {
            if (!Digits(v)) return false;
            text += v;
            return true;
        }
        if (quote) OleAppendQuotedName(text, v.c_str(), v.size(), quote);
        else if (OleIsRegularIdentifier(v.c_str())) text += v;
        else return false;
        return true;
    };
    const char* p = pattern;
    while (*p && !failed) {
        size_t n = VariableAt(p);
        if (!n) {
            if (*p == '\'') inLiteral = !inLiteral;
            text += *p++;
            continue;
        }
        bool wrote = true;
        if (IsVariable(p, n, "&ObjectName")) {
            failed = !value(objectName, true);
        } else if (IsVariable(p, n, "&ObjectOwner")) {
            wrote = owner && *owner;
            if (wrote) failed = !value(owner, true);
        } else if (IsVariable(p, n, "&ObjectNumber")) {
            wrote = procedure;
            if (wrote) failed = !value(objectNumber, false);
        } else {
            failed = true;
        }
        p += n;
        // The period after an owner that is not there goes with it.
        if (!wrote && *p == '.') ++p;
    }
    // A query longer than its text is no query at all; what was written
    // before a variable it does not know still goes back.
    if (failed || text.size() >= kSourceQuerySize) record->returnCode = -1;
    if (text.size() >= kSourceQuerySize) return S_OK;
    auto* copy = static_cast<char*>(qsvm_HeapAlloc(record->hostHeap, kSourceQuerySize, record->heapTag));
    if (!copy) return E_OUTOFMEMORY;
    memset(copy, 0, kSourceQuerySize);
    memcpy(copy, text.c_str(), text.size());
    *result = copy;
    return S_OK;
}

HRESULT OleSyntaxManager::OuterJoinSyntax(const char* pattern, const char* outerJoinOperator,
                                          HostOuterJoinRequest* request) {
    auto text = [](const char* t) { return t ? t : ""; };
    auto badPattern = [&] {
        if (errorHolder) errorHolder->LoadMessage(kMsgBadPattern);
        else record->returnCode = 999;
        OleAppendMessage(record, pattern);
        char question[256] = {};
        LoadStringA(OleModuleInstance(), kMsgContinueQuestion, question, sizeof question);
        OleAppendMessage(record, question);
        return HRESULT(record->returnCode);
    };
    if (!request || !request->output) return badPattern();
    std::string out;
    const char* p = pattern;
    while (*p) {
        while (*p == ' ') ++p;
        if (!*p) break;
        size_t n = VariableAt(p);
        if (!n) return badPattern();
        bool leftOuter = strcmp(text(request->left), text(request->outerSide)) == 0;
        bool rightOuter = strcmp(text(request->right), text(request->outerSide)) == 0;
        if (IsVariable(p, n, "&FirstJoin")) {
            out += text(request->left);
            out += ' ';
        } else if (IsVariable(p, n, "&SecondJoin")) {
            out += text(request->right);
        } else if (IsVariable(p, n, "&Operator")) {
            out += text(request->comparison);
        } else if (IsVariable(p, n, "&OuterJoin1")) {
            if (leftOuter) out += outerJoinOperator;
        } else if (IsVariable(p, n, "&OuterJoin2")) {
            if (rightOuter) out += outerJoinOperator;
        } else {
            return badPattern();
        }
        p += n;
        if (*p == ' ') out += ' ';
    }
    // The condition fits the host's buffer or is not written at all.
    if (out.size() >= kHostOuterJoinTextSize) return badPattern();
    memcpy(request->output, out.c_str(), out.size() + 1);
    return S_OK;
}
