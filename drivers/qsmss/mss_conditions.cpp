#include "mss_conditions.h"

#include <cstring>
#include <initializer_list>

#include "qsvm/qsvm.h"
#include "w32/codepage.h"

namespace {

constexpr size_t kConnectorSize = 5;
constexpr size_t kComparisonSize = 12;

// Tested in this order: the two-word comparisons before the words they
// begin with.
const char* const kTwoWordComparisons[] = {
    "= all", "< all", "> all", "<= all", ">= all", "<> all", "= any", "< any", "> any", "<= any", ">= any",
    "<> any", "not between", "not exists", "not in", "not like", "is not",
};
const char* const kComparisons[] = {"=", "<=", ">=", "<>", "<", ">", "between", "exists", "in", "like", "is"};
const char* const kClauseEnds[] = {"where", "group", "having", "union", "for", "compute", "order"};

bool IsBlank(char c) { return c == ' ' || c == '\r' || c == '\t' || c == '\n'; }

const char* SkipBlanks(const char* p) {
    while (IsBlank(*p)) ++p;
    return p;
}

bool IsWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '#' ||
           c == '$' || c == '@' || c >= 0x80;
}

// The bytes of the character at p: a double-byte character is passed over
// whole, so that its second byte is never read as a quote or bracket.
size_t CharLength(const char* p) { return IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1] ? 2 : 1; }

// Past a word of the statement, so that a keyword is looked for only where
// a word begins.
const char* SkipWord(const char* p) {
    while (*p && IsWordByte(static_cast<unsigned char>(*p))) p += CharLength(p);
    return p;
}

bool IsClauseEnd(const char* p) {
    for (const char* keyword : kClauseEnds)
        if (qsvm_KeywordAt(p, keyword)) return true;
    return false;
}

// Length of [begin, end) without its trailing white space; the first
// character always stays.
size_t TrimmedLength(const char* begin, const char* end) {
    while (end > begin + 1 && IsBlank(end[-1])) --end;
    return size_t(end - begin);
}

struct Scan {
    HostRequest* r;
    HostList* list = nullptr;
    ClauseCondition* open = nullptr; // the condition being read
    int parentheses = 0;             // of the clause, open
    bool outerJoinSeen = false;

    char* Block(size_t size, uint32_t tag) {
        auto* block = static_cast<char*>(qsvm_HeapAlloc(r->hostHeap, size, tag));
        if (block) memset(block, 0, size);
        return block;
    }
    char* Text(const char* begin, const char* end) {
        size_t n = TrimmedLength(begin, end);
        char* text = Block(n + 1, 0);
        if (text) memcpy(text, begin, n);
        return text;
    }
    void Free(ClauseCondition* c) {
        if (!c) return;
        for (char* text : {c->column, c->value, c->connector, c->comparison}) qsvm_HeapFree(r->hostHeap, text);
        qsvm_HeapFree(r->hostHeap, c);
    }
    bool NewCondition() {
        open = reinterpret_cast<ClauseCondition*>(Block(sizeof(ClauseCondition), 0));
        if (!open) return false;
        open->connector = Block(kConnectorSize, 0);
        open->comparison = Block(kComparisonSize, r->heapTag);
        return open->connector && open->comparison;
    }
    // The comparison as written; the blanks between two words count as one.
    void SetComparison(const char* at, size_t length) {
        size_t n = 0;
        for (size_t i = 0; i < length && n + 1 < kComparisonSize; ++i) {
            if (IsBlank(at[i]) && i > 0 && IsBlank(at[i - 1])) continue;
            open->comparison[n++] = IsBlank(at[i]) ? ' ' : at[i];
        }
    }

    // The clause's conditions from p on; false when the clause cannot be
    // split. end receives where the scan stopped.
    bool Conditions(const char* p);
    bool Condition(const char*& p, bool& done);
    bool Value(const char*& p);
};

bool Scan::Conditions(const char* p) {
    for (;;) {
        bool done = false;
        if (!Condition(p, done)) return false;
        if (done) return true;
    }
}

// One condition; done is set when the clause has ended.
bool Scan::Condition(const char*& p, bool& done) {
    if (!*p || IsClauseEnd(p)) {
        done = true;
        return true;
    }
    if (p[0] == '/' && p[1] == '*') return false;
    const char* start = p;
    if (!NewCondition()) return false;
    if (((qsvm_KeywordAt(p, "exist") || qsvm_KeywordAt(p, "exists") || qsvm_KeywordAt(p, "not")) &&
         parentheses == 0) ||
        (p[0] == '(' && p[1] == ')'))
        return false;
    while (*p == '(') {
        ++parentheses;
        p = SkipBlanks(p + 1);
    }
    const char* column = p;
    while (*p && !IsBlank(*p) && !strchr("=<>()", *p) && !(p[0] == '*' && p[1] == '='))
        p += CharLength(p);
    if (!*p || *p == '(' || *p == ')' || p == column) return false;
    const char* columnEnd = p;
    p = SkipBlanks(p);

    if ((p[0] == '*' && p[1] == '=') || (p[0] == '=' && p[1] == '*')) {
        open->outerJoin = p[0] == '*' ? 1 : 2;
        outerJoinSeen = true;
        open->comparison[0] = '=';
        p += 2;
    } else {
        size_t length = 0;
        for (const char* word : kTwoWordComparisons)
            if ((length = size_t(qsvm_KeywordAt(p, word))) != 0) break;
        if (!length)
            for (const char* word : kComparisons)
                if ((length = size_t(qsvm_KeywordAt(p, word))) != 0) break;
        if (!length) return false;
        SetComparison(p, length);
        p += length;
    }
    if (!(open->column = Text(start, columnEnd))) return false;
    p = SkipBlanks(p);
    if (!Value(p)) return false;

    if (size_t n = size_t(qsvm_KeywordAt(p, "and"))) {
        strcpy(open->connector, "and");
        p += n;
    } else if (size_t n = size_t(qsvm_KeywordAt(p, "or"))) {
        strcpy(open->connector, "or");
        p += n;
    }
    if (qsvm_ListAppend(list, open) != 0) return false;
    open = nullptr;
    p = SkipBlanks(p);
    done = !*p;
    return true;
}

// The value side: to a blank or ")" outside its own parentheses and
// outside quotes, then the closing parentheses of the condition.
bool Scan::Value(const char*& p) {
    if (p[0] == '/' && p[1] == '*') return false;
    const char* value = p;
    int level = 0;
    char quote = 0;
    while (*p) {
        char c = *p;
        if (quote) {
            if (c == quote) {
                if (p[1] == quote) {
                    p += 2;
                    continue;
                }
                quote = 0;
            }
            p += CharLength(p);
            continue;
        }
        if (level == 0 && (IsBlank(c) || c == ')')) break;
        if (c == '\'' || c == '"') quote = c;
        else if (c == '(') ++level;
        else if (c == ')') --level;
        p += CharLength(p);
    }
    if (p == value) return false;
    while (parentheses != 0) {
        const char* q = SkipBlanks(p);
        if (*q != ')') break;
        --parentheses;
        p = q + 1;
    }
    if (!(open->value = Text(value, p))) return false;
    p = SkipBlanks(p);
    return true;
}

} // namespace

void FreeClauseConditions(HostRequest* r, HostList* list) {
    if (!list) return;
    Scan scan{r};
    for (HostListNode* n = list->first; n; n = n->next) scan.Free(static_cast<ClauseCondition*>(n->item));
    qsvm_ListDestroy(list);
}

void ScanClauseConditions(HostRequest* r) {
    r->requestArgs[0] = 0;
    r->requestArgs[1] = 0;
    r->result = 0;
    const char* text = r->statementText;
    if (!text || !text[0] || !text[1]) return;
    const char* keyword = r->requestArgs[4] == kWhereClause    ? "where"
                          : r->requestArgs[4] == kHavingClause ? "having"
                                                               : nullptr;
    Scan scan{r};
    bool ok = true;
    // Outside the clause: literals, quoted names and comments are passed
    // over whole, and so are words, so that the keyword is found only
    // where a word begins.
    for (const char* p = text; *p;) {
        char c = *p;
        if (IsBlank(c)) {
            ++p;
        } else if (c == '/' && p[1] == '*') {
            const char* end = strstr(p + 2, "*/");
            p = end ? end + 2 : p + strlen(p);
        } else if (c == '\'' || c == '"' || c == '[') {
            char close = c == '[' ? ']' : c;
            for (++p; *p;) {
                if (*p == close && p[1] == close) p += 2;
                else if (*p == close) {
                    ++p;
                    break;
                } else {
                    p += CharLength(p);
                }
            }
        } else if (int n = keyword ? qsvm_KeywordAt(p, keyword) : 0) {
            scan.list = qsvm_ListCreate(r->hostHeap, 0);
            ok = scan.list && scan.Conditions(SkipBlanks(p + n));
            break;
        } else if (IsWordByte(static_cast<unsigned char>(c))) {
            p = SkipWord(p);
        } else {
            ++p;
        }
    }
    if (ok && scan.parentheses == 0) {
        r->result = reinterpret_cast<intptr_t>(scan.list);
        return;
    }
    if (scan.outerJoinSeen) {
        // The complete conditions stand; the last of them joins nothing now
        // when the one after it was dropped.
        if (scan.open && scan.list && scan.list->last)
            static_cast<ClauseCondition*>(scan.list->last->item)->connector[0] = 0;
        scan.Free(scan.open);
        r->result = reinterpret_cast<intptr_t>(scan.list);
        r->returnCode = 999;
        return;
    }
    scan.Free(scan.open);
    FreeClauseConditions(r, scan.list);
}
