// String helpers of the common library.

#include "str_util.h"

#include <cstring>

#include "mem.h"
#include "w32/codepage.h"

char* str_dup(const char* text) {
    if (!text) return nullptr;
    // The + 1 takes the terminator along, so "abc" is copied as 4 bytes.
    return static_cast<char*>(mem_dup(text, uint32_t(strlen(text) + 1)));
}

char* str_find(const char* text, const char* pattern) {
    if (!text || !pattern) return nullptr;
    size_t length = strlen(pattern);
    for (const char* p = text;; p = CharNextA(p)) {
        // Comparing before the end test makes an empty pattern match at once, even in an empty
        // text. strncmp stops at the terminator, so a pattern longer than the rest is not read
        // past it.
        if (strncmp(p, pattern, length) == 0) return const_cast<char*>(p);
        if (!*p) return nullptr;
    }
}

bool str_is_ascii(const void* bytes, uint32_t length) {
    if (!bytes) return true;
    const auto* b = static_cast<const unsigned char*>(bytes);
    for (uint32_t i = 0; i < length; ++i)
        if (b[i] & 0x80) return false;
    return true;
}

uint32_t wstr_length(const char16_t* text) {
    if (!text) return 0;
    uint32_t n = 0;
    while (text[n]) ++n;
    return n;
}

uint32_t str_copy_cut(char* out, uint32_t size, const char* text) {
    if (!out || !size) return 0;
    uint32_t length = 0;
    if (text) {
        for (const char* p = text; *p;) {
            const char* next = CharNextA(p);
            // One byte stays reserved for the terminator. With size 4 and two double-byte
            // characters, the first fits (2 <= 3) and the second does not (4 > 3), so 2 bytes are
            // copied.
            if (length + uint32_t(next - p) > size - 1) break;
            length += uint32_t(next - p);
            p = next;
        }
        memmove(out, text, length);
    }
    out[length] = 0;
    return length;
}

uint32_t str_put(char* out, uint32_t size, const char* text, uint32_t length) {
    // Strictly less, because the terminator needs a byte too: length 3 takes size 4. Otherwise out
    // is left untouched.
    if (out && length < size) {
        memmove(out, text, length);
        out[length] = 0;
    }
    return length;
}

bool str_equal_ascii_nocase(const char* a, const char* b) {
    if (!a || !b) return a == b;
    for (;; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? char(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? char(*b + 32) : *b;
        if (x != y) return false;
        // x equals y here, so both texts end together.
        if (!x) return true;
    }
}
