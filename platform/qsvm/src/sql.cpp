// SQL services: quoting, keyword tests and table references.

#include <cctype>
#include <cstring>
#include <string>

#include "internal.h"
#include "qsvm/sql_quote.h"

namespace {

bool word_char(unsigned char c) { return isalnum(c) || c == '_' || c >= 0x80; }
bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One part of a table reference: plain up to a blank, comma, period, brace
// or parenthesis, or quoted in double quotes or brackets.
bool read_part(const char*& p, std::string& out) {
    out.clear();
    if (*p == '"' || *p == '[') {
        char close = *p == '"' ? '"' : ']';
        const char* q = strchr(p + 1, close);
        if (!q) return false;
        out.assign(p + 1, q);
        p = q + 1;
        return !out.empty();
    }
    const char* q = p;
    while (*q && !blank(static_cast<unsigned char>(*q)) && !strchr(",.{}()", *q)) ++q;
    out.assign(p, q);
    p = q;
    return !out.empty();
}

void put(char* field, const std::string& text) {
    size_t n = text.size() < 128 ? text.size() : 128;
    memcpy(field, text.data(), n);
    field[n] = 0;
}

} // namespace

QSVM_EXPORT int32_t qsvm_SqlQuote(HostRequest* record, const char* text, char** copy) {
    if (!copy) return -1;
    *copy = nullptr;
    if (!record) return -1;
    // The text may be a password: the work copy is made once at its
    // full size, so that no smaller block is left behind, and wiped.
    if (!text) text = "";
    std::string quoted;
    quoted.reserve(2 * strlen(text) + 1);
    qsvm_AppendEscaped(quoted, text, '\'');
    *copy = qsvm_HeapStrDup(record->hostHeap, quoted.c_str(), 0);
    explicit_bzero(quoted.data(), quoted.size());
    return *copy ? 0 : -1;
}

QSVM_EXPORT int32_t qsvm_KeywordAt(const char* position, const char* keyword) {
    if (!position || !keyword || !*keyword) return 0;
    const char* p = position;
    for (const char* k = keyword; *k; ++k) {
        if (*k == ' ') {
            if (!blank(static_cast<unsigned char>(*p))) return 0;
            while (blank(static_cast<unsigned char>(*p))) ++p;
            continue;
        }
        if (tolower(static_cast<unsigned char>(*p)) != tolower(static_cast<unsigned char>(*k))) return 0;
        ++p;
    }
    if (word_char(static_cast<unsigned char>(keyword[strlen(keyword) - 1])) && word_char(static_cast<unsigned char>(*p)))
        return 0;
    return int32_t(p - position);
}

QSVM_EXPORT int32_t qsvm_ParseTableRef(HostRequest*, HostTableEntry* parse, const char** position) {
    if (!parse || !position || !*position) return -1;
    const char* p = *position;
    while (blank(static_cast<unsigned char>(*p))) ++p;
    std::string parts[3];
    int n = 0;
    while (n < 3 && read_part(p, parts[n])) {
        ++n;
        if (*p != '.') break;
        ++p;
    }
    if (n == 0) return -1;
    // database.owner.name, owner.name or name.
    put(parse->alias, parts[n - 1]);
    put(parse->owner, n >= 2 ? parts[n - 2] : std::string());
    *position = p;
    return 0;
}

QSVM_EXPORT void qsvm_JoinListFree(HostRequest*, HostList* list) { qsvm_ListDestroyAll(list); }

namespace {

// The host's keyword lists of its SQL dialect that a driver asks for while
// it reads a FROM clause, each ended by an empty text: words that end the
// clause besides where, group, having, union, for and order (184); table
// hints (185); words a FROM item may start with that are not a table (186).
const char* const kClauseEnds[] = {"limit", "offset", "window", ""};
const char* const kTableHints[] = {"holdlock", "noholdlock", "nolock", "readpast", ""};
const char* const kItemPrefixes[] = {"only", "lateral", ""};

const char* const* keyword_list(int32_t kind) {
    switch (kind) {
    case 184: return kClauseEnds;
    case 185: return kTableHints;
    case 186: return kItemPrefixes;
    default: return nullptr;
    }
}

// The table of an operand "table.column" (or "owner.table.column"): the text
// before its last period.
std::string table_of(const char* operand) {
    const char* dot = operand ? strrchr(operand, '.') : nullptr;
    return dot ? std::string(operand, dot) : std::string();
}

} // namespace

QSVM_EXPORT int32_t qsvm_RequestRun(HostRequest* record) {
    if (!record) return -1;
    // The keyword lists are the host's own; other requests go to the driver.
    if (const char* const* list = keyword_list(record->requestCode)) {
        record->returnCode = 0;
        record->result = reinterpret_cast<intptr_t>(list);
        return 0;
    }
    if (!qsvm::driver_of(record)) return -1;
    qsvm::run(record, record->requestCode);
    return 0;
}

// The join of the request 84 block as the host writes it: the table whose
// rows are all kept, LEFT OUTER JOIN the other table ON the condition; in
// the escape form (style 2) between "{oj " and "}".
QSVM_EXPORT int32_t qsvm_OuterJoinSyntax(HostRequest* record, const int32_t* style) {
    if (!record || !style || (style[0] != 1 && style[0] != 2)) return -1;
    auto* join = reinterpret_cast<HostOuterJoinRequest*>(record->statementText);
    if (!join || !join->output || !join->left || !join->right || !join->comparison || !join->outerSide) return -1;
    std::string left = table_of(join->left), right = table_of(join->right);
    if (left.empty() || right.empty()) return -1;
    bool leftKept = strcmp(join->outerSide, join->left) == 0;
    if (!leftKept && strcmp(join->outerSide, join->right) != 0) return -1;
    std::string text = (leftKept ? left : right) + " LEFT OUTER JOIN " + (leftKept ? right : left) + " ON " +
                       join->left + " " + join->comparison + " " + join->right;
    if (style[0] == 2) text = "{oj " + text + "}";
    if (text.size() >= kHostOuterJoinTextSize) return -1;
    memcpy(join->output, text.c_str(), text.size() + 1);
    return 0;
}
