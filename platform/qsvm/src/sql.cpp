// SQL services: quoting, keyword tests and table references.

#include <cctype>
#include <cstring>
#include <string>

#include "internal.h"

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
    std::string quoted;
    for (const char* p = text ? text : ""; *p; ++p) {
        quoted += *p;
        if (*p == '\'') quoted += '\'';
    }
    *copy = qsvm_HeapStrDup(record->hostHeap, quoted.c_str(), 0);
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

QSVM_EXPORT int32_t qsvm_RequestRun(HostRequest* record) {
    if (!record || !qsvm::driver_of(record)) return -1;
    qsvm::run(record, record->requestCode);
    return 0;
}

QSVM_EXPORT int32_t qsvm_OuterJoinSyntax(HostRequest*, const int32_t*) { return -1; }
