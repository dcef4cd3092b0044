// Lists the host takes from the syntax ini file: the scalar and aggregate
// functions (requests 29, 28), the default values it offers for columns
// (283), and the text of one outer-join condition (84); with the parsers of
// the list values.

#include "ole_syntax_lists.h"

#include <cstring>
#include <string>

#include "ole_module.h"
#include "ole_syntax_manager.h"
#include "ole_syntax_pattern.h"
#include "ole_text.h"
#include "qsvm/qsvm.h"
#include "w32/profile.h"

namespace {

// Reads lists and patterns from the DBMS settings and hands them to the host in the layouts it
// expects. For function lists, a setting names the section, ReadNameList reads the value,
// SplitNameList cuts it and NameArray packs it; the manager keeps the result, so later calls
// return the same pointer. Default values are built anew on each call. The outer-join text comes
// from walking the tokens of a parsed pattern, and ParseDeleteRules is a parser on its own.
constexpr size_t kSectionNameSize = 2000;
constexpr size_t kDefaultValuesSize = 2048;
constexpr size_t kListStep = 256;
constexpr size_t kListMax = 32767; // the largest list value read
constexpr size_t kRuleWordMax = 129;

// The aggregates every SQL DBMS knows, for a section that names none.
const char* const kDefaultAggregates = "avg,count,max,min,sum";

// The host's name array: one text block holding the names, each with its
// terminator, and an array pointing into it whose last entry is an empty
// text. Both on the record's heap; the first entry is the block.
char** NameArray(HostRequest* r, const std::vector<std::string>& names) {
    // The 1 is for the closing empty text: "avg" and "max" need 4 + 4 + 1 = 9 bytes.
    size_t total = 1;
    for (const std::string& name : names) total += name.size() + 1;
    auto* block = static_cast<char*>(qsvm_HeapAlloc(r->hostHeap, total, r->heapTag));
    auto* array = static_cast<char**>(qsvm_HeapAlloc(r->hostHeap, sizeof(char*) * (names.size() + 1), r->heapTag));
    if (!block || !array) {
        qsvm_HeapFree(r->hostHeap, block);
        qsvm_HeapFree(r->hostHeap, array);
        return nullptr;
    }
    char* at = block;
    for (size_t i = 0; i < names.size(); ++i) {
        memcpy(at, names[i].c_str(), names[i].size() + 1);
        array[i] = at;
        at += names[i].size() + 1;
    }
    *at = 0;
    array[names.size()] = at;
    return array;
}

} // namespace

// A comma inside brackets does not split: "round(x,2),abs" gives "round(x,2)" and "abs". An empty
// name ends the list, so "a,,b" gives only "a", and an unclosed bracket takes the rest of the text
// into one name.
std::vector<std::string> SplitNameList(std::string_view value) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < value.size()) {
        size_t at = value.find_first_of("(,", start);
        if (at != std::string_view::npos && value[at] == '(') {
            size_t close = value.find(')', at);
            at = close == std::string_view::npos ? close : value.find(',', close);
        }
        std::string_view name = value.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (name.empty()) break;
        names.emplace_back(name);
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return names;
}

// Each label is a whole item; its word comes from the brackets or, without brackets, is the item
// itself. "Delete (CASCADE ),RESTRICT" gives the words "CASCADE" and "RESTRICT". An item without a
// word, such as the one an empty value yields, makes the call false and leaves both outputs
// unchanged. A bracketed word over 129 characters is cut, a bare one refused.
bool ParseDeleteRules(std::string_view value, std::vector<std::string>* labels, std::vector<std::string>* words) {
    std::vector<std::string> items, values;
    for (size_t start = 0;;) {
        size_t comma = value.find(',', start);
        items.emplace_back(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    for (const std::string& item : items) {
        std::string word;
        size_t open = item.find('(');
        if (open == std::string::npos) {
            if (item.size() <= kRuleWordMax) word = item;
        } else {
            size_t start = item.find_first_not_of(' ', open + 1);
            if (start != std::string::npos) {
                size_t close = item.find(')', start);
                word = item.substr(start, close == std::string::npos ? close : close - start);
                if (word.size() > kRuleWordMax) word.resize(kRuleWordMax);
                size_t last = word.find_last_not_of(' ');
                word.resize(last == std::string::npos ? 0 : last + 1);
            }
        }
        if (word.empty()) return false;
        values.push_back(word);
    }
    *labels = std::move(items);
    *words = std::move(values);
    return true;
}

char** OleSyntaxManager::ReadNameList(const char* section, const char* key) {
    char path[kIniPathSize];
    if (!section || !*section || FAILED(GetIniPath(path, sizeof path))) return nullptr;
    // Read into a block that grows while the value fills it, up to a
    // limit that no list reaches.
    std::string value;
    for (size_t size = kListStep;; size += kListStep) {
        value.assign(size + 2, '\0');
        DWORD n = GetPrivateProfileStringA(section, key, "", value.data(), DWORD(size), path);
        value.resize(n);
        // A value that was cut returns size - 1, so 255 characters at size 256 lead to another
        // read at 512. A value that fits exactly costs one more read and loses nothing.
        if ((n != size && n != size - 1) || size >= kListMax) break;
    }
    if (value.empty()) return nullptr;
    return NameArray(record, SplitNameList(value));
}

// The array is kept for later calls, so a caller that freed it would leave the manager with a
// dangling pointer. If ReadNameList yields nothing, the caller gets S_OK with null names, and the
// next call reads again.
HRESULT OleSyntaxManager::FunctionList(char*** names) {
    if (!names) return E_POINTER;
    *names = nullptr;
    if (!functionList) {
        char section[kSectionNameSize] = {};
        HRESULT hr = ReadDbmsString("QSFunctions", section, sizeof section);
        if (FAILED(hr)) return hr;
        functionList = ReadNameList(section, "Functions");
    }
    *names = functionList;
    return S_OK;
}

HRESULT OleSyntaxManager::AggregateFunctionList(char*** names) {
    if (!names) return E_POINTER;
    *names = nullptr;
    if (!aggregateFunctionList) {
        char section[kSectionNameSize] = {};
        HRESULT hr = ReadDbmsString("QSFunctions", section, sizeof section);
        if (FAILED(hr)) return hr;
        // Falls back in two steps: an empty section name becomes DEFAULT_FUNCTIONS, and a section
        // that yields no list gives way to the built-in names.
        aggregateFunctionList = ReadNameList(section[0] ? section : "DEFAULT_FUNCTIONS", "AggrFuncs");
        // The built-in list, through the same parser and layout.
        if (!aggregateFunctionList) aggregateFunctionList = NameArray(record, SplitNameList(kDefaultAggregates));
    }
    *names = aggregateFunctionList;
    return S_OK;
}

// Unlike the function lists, this one is new on each call and is left to the caller. An empty item
// ends it: "0,,1" gives just "0", and a trailing comma adds nothing.
HRESULT OleSyntaxManager::DefaultValueList(HostList** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    char value[kDefaultValuesSize] = {};
    HRESULT hr = ReadDbmsString("QSDefaultValues", value, sizeof value);
    if (FAILED(hr)) return hr;
    if (!value[0]) return E_FAIL;
    HostList* list = qsvm_ListCreate(record->hostHeap, record->heapTag);
    if (!list) return E_OUTOFMEMORY;
    std::string_view rest = value;
    for (;;) {
        size_t comma = rest.find(',');
        std::string piece(rest.substr(0, comma));
        if (piece.empty()) break;
        char* copy = qsvm_HeapStrDup(record->hostHeap, piece.c_str(), record->heapTag);
        if (!copy || qsvm_ListAppend(list, copy) != 0) {
            // The copy did not get into the list, so it is freed separately from it.
            qsvm_HeapFree(record->hostHeap, copy);
            qsvm_ListDestroyAll(list);
            return E_OUTOFMEMORY;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    *out = list;
    return S_OK;
}

// Puts the request's parts where the pattern's variables stand. With left "a.id", right "b.id",
// comparison "=", outer side "b.id" and operator "(+)", the tokens &FirstJoin &Operator
// &SecondJoin &OuterJoin2 give "a.id =b.id(+)" when no token has blankAfter; the first blank is
// added with the left side in any case. An outer-join variable adds the operator only if its side
// equals outerSide exactly.
HRESULT OleSyntaxManager::OuterJoinSyntax(const char* pattern, const char* outerJoinOperator,
                                          HostOuterJoinRequest* request) {
    if (!request || !request->output) return E_INVALIDARG;
    request->output[0] = 0;
    auto refuse = [&] {
        PatternMessage(kMsgBadPattern, pattern, true);
        return record->returnCode;
    };
    HostList* tokens = ParsePattern(pattern);
    if (!tokens) return refuse();
    const char* left = request->left ? request->left : "";
    const char* right = request->right ? request->right : "";
    const char* outer = request->outerSide ? request->outerSide : "";
    std::string text;
    bool ok = true;
    for (HostListNode* n = tokens->first; n && ok; n = n->next) {
        const auto& t = *static_cast<const PatternToken*>(n->item);
        const char* v = t.text;
        if (t.kind != kTokenVariable) ok = false;
        else if (OleSameText(v, "&FirstJoin")) text += std::string(left) + " ";
        else if (OleSameText(v, "&SecondJoin")) text += right;
        else if (OleSameText(v, "&Operator")) text += request->comparison ? request->comparison : "";
        else if (OleSameText(v, "&OuterJoin1")) text += strcmp(left, outer) == 0 ? outerJoinOperator : "";
        else if (OleSameText(v, "&OuterJoin2")) text += strcmp(right, outer) == 0 ? outerJoinOperator : "";
        else ok = false;
        if (ok && t.blankAfter) text += ' ';
    }
    qsvm_ListDestroyAll(tokens);
    // What was written before a token the condition does not know stays,
    // and nothing goes past the host's buffer.
    if (text.size() >= kHostOuterJoinTextSize) {
        // A text as long as the buffer is already too long, as the terminator needs a byte. It is
        // dropped whole, because a condition cut short could read as a different one.
        ok = false;
        text.clear();
    }
    memcpy(request->output, text.c_str(), text.size() + 1);
    return ok ? S_OK : refuse();
}
