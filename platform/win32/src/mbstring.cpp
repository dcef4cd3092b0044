// Multi-byte string functions over the ANSI code page's lead bytes.

#include <cstring>

#include "internal.h"
#include "w32/codepage.h"
#include "w32/mbstring.h"

namespace {

// The ANSI code page as these functions see it, read once per call.
struct Chars {
    UINT cp = 1252;
    bool lead[256] = {};

    // LeadByte holds pairs of first and last byte, ended by a zero. A range never starts at zero,
    // so lead[0] stays false and length does not look past a terminator. If GetCPInfo fails, no
    // byte is a lead byte and each byte is a character.
    Chars() {
        CPINFO info;
        cp = GetACP();
        if (!GetCPInfo(CP_ACP, &info)) return;
        for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i]; i += 2)
            for (int b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b) lead[b] = true;
    }

    // Bytes of the character at p: 2 for a lead byte with a trail byte after it.
    size_t length(const unsigned char* p) const { return lead[p[0]] && trail(p[1]) ? 2 : 1; }

    // The lead byte goes in the high half: 0x95 0x5C gives 0x955C. Single bytes stay below 0x100
    // and double-byte characters lie above, so the two can't be confused.
    unsigned code(const unsigned char* p) const {
        return length(p) == 2 ? unsigned(p[0]) << 8 | p[1] : p[0];
    }

    bool trail(unsigned c) const { return w32::is_trail_byte(cp, c); }
};

// Only ASCII letters change; 0xE9, for example, is returned as it is.
unsigned fold_lower(unsigned c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
unsigned fold_upper(unsigned c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

// Orders by character code, not byte by byte, and returns -1, 0 or 1. In code page 932, 0xA1
// against 0x81 0x40 compares 0xA1 with 0x8140 and gives -1; in 1252 it compares 0xA1 with 0x81 and
// gives 1.
int compare(const unsigned char* a, const unsigned char* b, bool fold) {
    Chars chars;
    for (;;) {
        unsigned x = chars.code(a), y = chars.code(b);
        if (fold) {
            if (x < 0x100) x = fold_lower(x);
            if (y < 0x100) y = fold_lower(y);
        }
        if (x != y) return x < y ? -1 : 1;
        // x equals y here, so a zero means that both texts ended together.
        if (!x) return 0;
        a += chars.length(a);
        b += chars.length(b);
    }
}

// Works in place and returns its argument, null included. Double-byte characters are stepped over
// whole, because a trail byte may have the value of a letter.
unsigned char* change_case(unsigned char* text, bool upper) {
    if (!text) return text;
    Chars chars;
    for (unsigned char* p = text; *p; p += chars.length(p))
        if (chars.length(p) == 1) *p = static_cast<unsigned char>(upper ? fold_upper(*p) : fold_lower(*p));
    return text;
}

// The set is read by characters as well, so a trail byte of 0x5C in it does not stand for a
// backslash.
bool in_set(const Chars& chars, const unsigned char* set, unsigned c) {
    for (const unsigned char* s = set; *s; s += chars.length(s))
        if (chars.code(s) == c) return true;
    return false;
}

// Where _mbstok goes on when called with null, kept per thread. It points into the caller's
// buffer, which must outlive the series of calls; null means no tokens are left.
thread_local unsigned char* g_token_next = nullptr;

} // namespace

// The range check comes first because c indexes a table of 256 entries.
W32_EXPORT int __cdecl _ismbblead(unsigned int c) { return c < 256 && Chars().lead[c]; }

W32_EXPORT int __cdecl _ismbbtrail(unsigned int c) { return c < 256 && Chars().trail(c); }

W32_EXPORT int __cdecl _ismbcdigit(unsigned int c) { return c >= '0' && c <= '9'; }

// c is a whole character code, so 0x955C finds a double-byte character. A c of 0 gives the
// terminator, as strchr does.
W32_EXPORT unsigned char* __cdecl _mbschr(const unsigned char* text, unsigned int c) {
    Chars chars;
    const unsigned char* p = text;
    for (; *p; p += chars.length(p))
        if (chars.code(p) == c) return const_cast<unsigned char*>(p);
    return c == 0 ? const_cast<unsigned char*>(p) : nullptr;
}

W32_EXPORT unsigned char* __cdecl _mbsrchr(const unsigned char* text, unsigned int c) {
    Chars chars;
    const unsigned char* found = nullptr;
    const unsigned char* p = text;
    for (; *p; p += chars.length(p))
        if (chars.code(p) == c) found = p;
    // After the loop p is at the terminator, which is the answer for a c of 0.
    return const_cast<unsigned char*>(c == 0 ? p : found);
}

// Bytes are compared only where a character of the text starts, so a part can't match from a trail
// byte on. An empty part matches at the start.
W32_EXPORT unsigned char* __cdecl _mbsstr(const unsigned char* text, const unsigned char* part) {
    size_t n = strlen(reinterpret_cast<const char*>(part));
    if (n == 0) return const_cast<unsigned char*>(text);
    Chars chars;
    for (const unsigned char* p = text; *p; p += chars.length(p))
        if (memcmp(p, part, n) == 0) return const_cast<unsigned char*>(p);
    return nullptr;
}

W32_EXPORT unsigned char* __cdecl _mbspbrk(const unsigned char* text, const unsigned char* set) {
    Chars chars;
    for (const unsigned char* p = text; *p; p += chars.length(p))
        if (in_set(chars, set, chars.code(p))) return const_cast<unsigned char*>(p);
    return nullptr;
}

// Skips leading delimiters, so a run of them yields no empty tokens, then ends the token by
// writing zeros into the text.
W32_EXPORT unsigned char* __cdecl _mbstok(unsigned char* text, const unsigned char* delimiters) {
    Chars chars;
    unsigned char* p = text ? text : g_token_next;
    if (!p) return nullptr;
    while (*p && in_set(chars, delimiters, chars.code(p))) p += chars.length(p);
    if (!*p) {
        g_token_next = nullptr;
        return nullptr;
    }
    unsigned char* token = p;
    while (*p && !in_set(chars, delimiters, chars.code(p))) p += chars.length(p);
    if (*p) {
        // The length must be taken before the bytes are cleared. Both bytes of a double-byte
        // delimiter go, and the next call starts after them.
        size_t n = chars.length(p);
        memset(p, 0, n);
        g_token_next = p + n;
    } else {
        g_token_next = nullptr;
    }
    return token;
}

W32_EXPORT unsigned char* __cdecl _mbscpy(unsigned char* target, const unsigned char* source) {
    return reinterpret_cast<unsigned char*>(
        strcpy(reinterpret_cast<char*>(target), reinterpret_cast<const char*>(source)));
}

W32_EXPORT unsigned char* __cdecl _mbscat(unsigned char* target, const unsigned char* source) {
    return reinterpret_cast<unsigned char*>(
        strcat(reinterpret_cast<char*>(target), reinterpret_cast<const char*>(source)));
}

W32_EXPORT int __cdecl _mbscmp(const unsigned char* a, const unsigned char* b) { return compare(a, b, false); }

W32_EXPORT int __cdecl _mbsicmp(const unsigned char* a, const unsigned char* b) { return compare(a, b, true); }

W32_EXPORT unsigned char* __cdecl _mbsupr(unsigned char* text) { return change_case(text, true); }

W32_EXPORT unsigned char* __cdecl _mbslwr(unsigned char* text) { return change_case(text, false); }

// Returns the difference of the first folded bytes that differ, not just a sign. The end of a
// shorter text counts as 0, so it sorts first.
W32_EXPORT int __cdecl _strnicmp(const char* a, const char* b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        unsigned x = fold_lower(static_cast<unsigned char>(a[i]));
        unsigned y = fold_lower(static_cast<unsigned char>(b[i]));
        if (x != y) return int(x) - int(y);
        if (!x) break;
    }
    return 0;
}

// The largest count stands for no limit; the terminator ends the comparison.
W32_EXPORT int __cdecl _stricmp(const char* a, const char* b) { return _strnicmp(a, b, size_t(-1)); }

W32_EXPORT char* __cdecl _strupr(char* text) {
    // Goes byte by byte without regard to the code page, unlike _mbsupr: a trail byte with the
    // value of a small letter is changed too. Null is returned unchanged.
    for (char* p = text; p && *p; ++p) *p = char(fold_upper(static_cast<unsigned char>(*p)));
    return text;
}

W32_EXPORT char* __cdecl _strlwr(char* text) {
    for (char* p = text; p && *p; ++p) *p = char(fold_lower(static_cast<unsigned char>(*p)));
    return text;
}
