// The FROM-clause scanner of request 189. It walks the statement byte by
// byte: strings, quoted names and comments are stepped over until FROM;
// then every table reference is read by the host (qsvm_ParseTableRef) into
// a HostTableEntry with its alias and a HOLDLOCK mark, and an outer-join
// escape is read for its tables only, nested escapes included; the join
// conditions are skipped, not parsed.
#include "ole_from_clause.h"

#include <cctype>
#include <cstring>

#include "dbcs.h"
#include "ole_text.h"
#include "qsvm/qsvm.h"
#include "host_codes.h"
#include "w32/mbstring.h"

namespace {

// Keyword kinds the scanner asks the host for.
constexpr int32_t kClauseEnds = 184;
constexpr int32_t kTableHints = 185;
constexpr int32_t kItemPrefixes = 186;
constexpr int32_t kScanEnds = 191;
// A host keyword list is walked no further than this.
constexpr int kMaxKeywords = 256;
// Escapes nested deeper than this are not read.
constexpr int kMaxNesting = 32;
constexpr size_t kWordSize = 129;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A byte of a word: letters, digits, "_", "#", "@", "$" and the bytes of
// double-byte characters.
bool IsWordByte(char c) {
    auto b = static_cast<unsigned char>(c);
    return isalnum(b) || b == '_' || b == '#' || b == '@' || b == '$' || b >= 0x80;
}

// Bytes of the character at p: 2 for a lead byte and its trail byte.
size_t CharacterSize(const char* p) {
    return IsDBCSLeadByte(static_cast<BYTE>(p[0])) && _ismbbtrail(static_cast<unsigned char>(p[1])) ? 2 : 1;
}

const char* SkipBlanks(const char* p) {
    while (IsBlank(*p)) ++p;
    return p;
}

// To the next blank or comma (or the end), then over blanks.
const char* SkipWord(const char* p) {
    while (*p && *p != ' ' && *p != ',') ++p;
    return SkipBlanks(p);
}

// From "/*" to after the closing "*/" and the blanks after it, or to the
// end.
const char* SkipComment(const char* p) {
    const char* end = strstr(p + 2, "*/");
    return end ? SkipBlanks(end + 2) : p + strlen(p);
}

bool CommentAt(const char* p) { return p[0] == '/' && p[1] == '*'; }

// Copies at most 128 characters up to the end, a blank, a comma, a line
// end, a tab, "." or "}", and moves behind them.
const char* ReadWord(const char* p, char* out) {
    size_t n = 0;
    while (p[n] && n < kWordSize - 1 && !strchr(" ,\r\n\t.}", p[n])) ++n;
    memcpy(out, p, n);
    out[n] = 0;
    return p + n;
}

class FromClauseScan {
public:
    explicit FromClauseScan(HostRequest* record) : r(record), text(record->statementText) {}
    ~FromClauseScan() { Drop(entry); }

    HRESULT Run();

private:
    // The host's keyword list of the kind: 1 when one of its words stands at
    // p (its offset into requestArgs word 1, its length into word 0).
    int32_t KeywordQuery(const char* p, int32_t kind);
    bool ClauseKeyword(const char* p);
    // A new entry for the table reference at *p, read by the host; null when
    // there is none (or no memory), *p then unchanged.
    HostTableEntry* ReadReference(const char** p);
    // Appends the entry unless the list holds it already; an entry that is
    // not appended is freed. entry is null afterwards.
    void Add(HostTableEntry*& item);
    void Drop(HostTableEntry*& item);
    bool IsDuplicate(const HostTableEntry* item) const;
    bool ParseEscape(const char** p, int depth);
    // The statement up to FROM, stepping over strings, quoted names and
    // comments.
    enum class Found { From, End, Unfinished };
    Found Statement(const char** p);
    void Items(const char* p);

    HostRequest* r;
    const char* text;
    HostList* list = nullptr;
    HostTableEntry* entry = nullptr; // read and not yet added
    bool complete = false;
};

int32_t FromClauseScan::KeywordQuery(const char* p, int32_t kind) {
    r->requestCode = kind;
    r->result = 0;
    qsvm_RequestRun(r);
    auto* words = reinterpret_cast<const char* const*>(r->result);
    r->requestCode = kRequestTableReferences;
    r->result = 0;
    r->returnCode = 0;
    for (int k = 0; words && k < kMaxKeywords && words[k] && words[k][0]; ++k) {
        int32_t n = qsvm_KeywordAt(p, words[k]);
        if (n > 0) {
            r->requestArgs[1] = p - text;
            r->requestArgs[0] = n & 0xffff;
            return 1;
        }
    }
    return 0;
}

bool FromClauseScan::ClauseKeyword(const char* p) {
    for (const char* word : {"where", "group", "having", "union", "for", "order"})
        if (qsvm_KeywordAt(p, word)) return true;
    return KeywordQuery(p, kClauseEnds) != 0;
}

HostTableEntry* FromClauseScan::ReadReference(const char** p) {
    HostTableEntry parse{};
    parse.position = reinterpret_cast<uintptr_t>(*p);
    parse.holdlock = 1;
    const char* at = *p;
    if (qsvm_ParseTableRef(r, &parse, &at) != 0 || at == *p || !parse.alias[0]) return nullptr;
    auto* made = static_cast<HostTableEntry*>(qsvm_HeapAlloc(r->hostHeap, sizeof(HostTableEntry), r->heapTag));
    if (!made) return nullptr;
    memset(made, 0, sizeof *made);
    memcpy(made->name, parse.alias, sizeof made->name);
    made->name[sizeof made->name - 1] = 0;
    if (parse.owner[0]) {
        memcpy(made->owner, parse.owner, sizeof made->owner);
        made->owner[sizeof made->owner - 1] = 0;
    }
    *p = at;
    return made;
}

bool FromClauseScan::IsDuplicate(const HostTableEntry* item) const {
    if (!item->owner[0]) return false;
    for (HostListNode* n = list->first; n; n = n->next) {
        auto* other = static_cast<const HostTableEntry*>(n->item);
        if (!OleSameText(other->name, item->name) || !OleSameText(other->owner, item->owner)) continue;
        if (!item->alias[0] && !other->alias[0]) return true;
        if (item->alias[0] && other->alias[0] && OleSameText(item->alias, other->alias)) return true;
    }
    return false;
}

void FromClauseScan::Drop(HostTableEntry*& item) {
    if (item) qsvm_HeapFree(r->hostHeap, item);
    item = nullptr;
}

void FromClauseScan::Add(HostTableEntry*& item) {
    if (item && !IsDuplicate(item) && qsvm_ListAppend(list, item) == 0) item = nullptr;
    Drop(item);
}

bool FromClauseScan::ParseEscape(const char** position, int depth) {
    r->returnCode = 0;
    r->result = 0;
    r->requestArgs[0] = r->requestArgs[1] = 0;
    const char* p = SkipBlanks(*position);
    if (*p != '{') return false;
    p = SkipBlanks(p + 1);
    if (_strnicmp(p, "oj ", 3) != 0) return false;
    p = SkipWord(p);
    bool left = false, right = false, aliasTaken = false, afterTable = false;
    for (;;) {
        if (!*p) return false;
        if (CommentAt(p)) {
            p = SkipComment(p);
            continue;
        }
        if (!afterTable) {
            if (*p == '{' && !left) {
                if (depth >= kMaxNesting || !ParseEscape(&p, depth + 1)) return false;
                left = true;
                p = SkipBlanks(p);
                aliasTaken = false;
            } else {
                entry = ReadReference(&p);
                if (!entry) return false;
                (left ? right : left) = true;
                aliasTaken = false;
                p = SkipBlanks(p);
            }
            afterTable = true;
            continue;
        }
        if (qsvm_KeywordAt(p, "on") || qsvm_KeywordAt(p, "join") || qsvm_KeywordAt(p, "and") ||
            qsvm_KeywordAt(p, "}")) {
            Add(entry);
            p = SkipWord(p);
            if (right) break;
            afterTable = false;
        } else if (qsvm_KeywordAt(p, "left") || qsvm_KeywordAt(p, "outer")) {
            p = SkipWord(p);
        } else if (aliasTaken || !entry) {
            return false;
        } else {
            const char* after = ReadWord(p, entry->alias);
            if (after == p) return false;
            p = SkipBlanks(after);
            aliasTaken = true;
        }
    }
    // The join condition is not read: the escape ends at the next "}".
    const char* close = strchr(p, '}');
    if (!close) return false;
    p = SkipBlanks(close + 1);
    if (*p == ',') p = SkipBlanks(p + 1);
    r->requestArgs[4] = reinterpret_cast<intptr_t>(p);
    *position = p;
    return true;
}

FromClauseScan::Found FromClauseScan::Statement(const char** position) {
    const char* p = *position;
    for (;;) {
        if (!*p) return Found::End;
        if (IsBlank(*p)) {
            ++p;
        } else if (CommentAt(p)) {
            const char* end = strstr(p + 2, "*/");
            if (!end) return Found::Unfinished;
            p = end + 2;
        } else if (p[0] == '\'' && p[1] == '\'') {
            p += 2;
        } else if (*p == '\'' || *p == '"') {
            // A string or a quoted name, a doubled quote inside it.
            char quote = *p++;
            for (;;) {
                if (!*p) return Found::Unfinished;
                if (p[0] == quote && p[1] == quote) p += 2;
                else if (*p++ == quote) break;
            }
        } else if (*p == '[') {
            // A name in brackets, a doubled "]" inside it, read by
            // characters (a trail byte may be "]").
            for (++p;;) {
                if (!*p) return Found::Unfinished;
                if (p[0] == ']' && p[1] == ']') p += 2;
                else if (*p == ']') break;
                else p += CharacterSize(p);
            }
            ++p;
        } else if (IsWordByte(*p)) {
            // A word is passed whole: FROM is a word of its own, not the end
            // of "valid_from" or the start of "fromage".
            if (qsvm_KeywordAt(p, "from")) {
                *position = SkipBlanks(p + 4);
                return Found::From;
            }
            while (IsWordByte(*p)) p += CharacterSize(p);
        } else {
            ++p;
        }
    }
}

void FromClauseScan::Items(const char* p) {
    bool item = true;
    bool aliasTaken = false;
    for (;;) {
        if (item) {
            if (!*p) return;
            if (CommentAt(p)) {
                p = SkipComment(p);
            } else if (*p == '{') {
                if (!ParseEscape(&p, 0)) {
                    complete = false;
                    return;
                }
                if (!*p || ClauseKeyword(p)) {
                    complete = true;
                    return;
                }
            } else if (KeywordQuery(p, kItemPrefixes)) {
                p = SkipWord(p);
            } else if (KeywordQuery(p, kScanEnds)) {
                return;
            } else {
                // The reference's end, comma or alias is read after it.
                entry = ReadReference(&p);
                if (!entry) return;
                aliasTaken = false;
                p = SkipBlanks(p);
                item = false;
            }
            continue;
        }
        if (!*p || ClauseKeyword(p)) {
            Add(entry);
            complete = true;
            return;
        }
        if (*p == ',') {
            Add(entry);
            p = SkipBlanks(p + 1);
            item = true;
        } else if (CommentAt(p)) {
            p = SkipComment(p);
        } else if (KeywordQuery(p, kScanEnds)) {
            return;
        } else if (KeywordQuery(p, kTableHints)) {
            // Only HOLDLOCK is kept; the other hints are stepped over.
            if (qsvm_KeywordAt(p, "holdlock")) entry->holdlock = 1;
            p = SkipWord(p);
        } else if (aliasTaken) {
            return;
        } else {
            const char* after = ReadWord(p, entry->alias);
            if (after == p) return;
            p = SkipBlanks(after);
            aliasTaken = true;
        }
    }
}

HRESULT FromClauseScan::Run() {
    r->returnCode = 0;
    r->result = 0;
    if (!text) return S_OK;
    bool brace = IsMultiByteCodePage() ? _mbschr(reinterpret_cast<const unsigned char*>(text), '{') != nullptr
                                       : strchr(text, '{') != nullptr;
    if (!brace) return S_OK;
    list = qsvm_ListCreate(r->hostHeap, 0);
    if (!list) return E_OUTOFMEMORY;
    const char* p = text;
    Found found = Statement(&p);
    if (found == Found::End) {
        // No FROM at all: the list stays empty and requestArgs untouched.
        r->result = reinterpret_cast<intptr_t>(list);
        return S_OK;
    }
    if (found == Found::From) Items(p);
    Drop(entry);
    r->returnCode = 0;
    if (!complete) {
        qsvm_JoinListFree(r, list);
        r->requestArgs[1] = 0;
        r->result = 0;
    } else {
        r->result = reinterpret_cast<intptr_t>(list);
    }
    r->requestArgs[0] = complete ? 1 : 0;
    return S_OK;
}

} // namespace

HRESULT ListTableReferences(HostRequest* record) {
    if (!record) return E_POINTER;
    FromClauseScan scan(record);
    return scan.Run();
}
