/*
 * Compares UTF-16 texts by folding one code unit at a time, and makes ANSI texts by converting on
 * the host heap first and cutting to the byte limit afterwards.
 */
#include "ole_wide.h"

#include <cstring>

#include "dbcs.h"
#include "qsvm/qsvm.h"

namespace {

char16_t Fold(char16_t c) {
    if (c >= u'A' && c <= u'Z') return char16_t(c - u'A' + u'a');
    // 0xD7 is the multiplication sign, which has no lower case; without the exception it would
    // equal 0xF7, the division sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return char16_t(c + 0x20);
    return c;
}

} // namespace

bool OleSameWide(const char16_t* a, const char16_t* b) {
    if (!a || !b) return a == b;
    for (; *a && *b; ++a, ++b)
        if (Fold(*a) != Fold(*b)) return false;
    // At least one text has ended here, so this holds only if both have.
    return *a == *b;
}

void OleCopyText(char* out, size_t size, const char* text) {
    if (!out || size == 0) return;
    if (!text) text = "";
    size_t n = DbcsFittingLength(text, strlen(text), size - 1);
    memcpy(out, text, n);
    out[n] = 0;
}

size_t OleWideToAnsi(HostHeap* heap, const char16_t* text, char* out, size_t size) {
    if (!out || size == 0) return 0;
    char* ansi = qsvm_WideToAnsi(heap, text ? text : u"", 0);
    OleCopyText(out, size, ansi);
    qsvm_HeapFree(heap, ansi);
    return strlen(out);
}

char* OleWideToAnsiCopy(HostHeap* heap, const char16_t* text, uint32_t tag, size_t limit) {
    char* ansi = qsvm_WideToAnsi(heap, text ? text : u"", tag);
    if (ansi && limit) ansi[DbcsFittingLength(ansi, strlen(ansi), limit)] = 0;
    return ansi;
}
