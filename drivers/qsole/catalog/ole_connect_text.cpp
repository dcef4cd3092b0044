/*
 * Puts the user's choices into one connect text in two steps: the exact size is summed first, then
 * the items are written one after another into a single heap block of that size. The writer checks
 * no bounds, so QuotedLength and AppendItem must count and double quotes in the same way.
 */
#include "ole_connect_text.h"

#include <cstring>

#include "qsvm/qsvm.h"

namespace {

// Appends "key='value'" with the value's quotes doubled.
char* AppendItem(char* out, const char* key, const char* value) {
    size_t n = strlen(key);
    memcpy(out, key, n);
    out += n;
    *out++ = '=';
    *out++ = '\'';
    for (const char* p = value; *p; ++p) {
        if (*p == '\'') *out++ = '\'';
        *out++ = *p;
    }
    *out++ = '\'';
    return out;
}

// The 2 stands for the enclosing quotes. O'Neil has six characters, one of them a quote, so it
// counts 2 + 7 = 9, the length of 'O''Neil'.
size_t QuotedLength(const char* value) {
    size_t n = 2;
    for (const char* p = value; *p; ++p) n += *p == '\'' ? 2 : 1;
    return n;
}

} // namespace

char* OleBuildConnectText(HostHeap* heap, const char* provider, const char* dataSource, const char* extended) {
    provider = provider ? provider : "";
    dataSource = dataSource ? dataSource : "";
    extended = extended ? extended : "";
    static const char kPrompt[] = "PROMPT='DBPROMPT_COMPLETE'";
    bool withExtended = *extended != 0;
    size_t size = strlen("PROVIDER=,DATASOURCE=,") + QuotedLength(provider) + QuotedLength(dataSource) +
                  (withExtended ? strlen("PROVIDERSTRING=,") + QuotedLength(extended) : 0) + strlen(kPrompt) + 1;
    auto* text = static_cast<char*>(qsvm_HeapAlloc(heap, size, 0));
    if (!text) return nullptr;
    char* out = AppendItem(text, "PROVIDER", provider);
    *out++ = ',';
    out = AppendItem(out, "DATASOURCE", dataSource);
    *out++ = ',';
    if (withExtended) {
        out = AppendItem(out, "PROVIDERSTRING", extended);
        *out++ = ',';
    }
    // sizeof takes in the terminating zero, so this copy also ends the text; the + 1 in size is
    // its room.
    memcpy(out, kPrompt, sizeof kPrompt);
    return text;
}
