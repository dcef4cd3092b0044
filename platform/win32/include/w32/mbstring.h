// The runtime library's multi-byte string functions and its plain
// case-free comparison and case changes.
//
// The multi-byte functions step by characters of the ANSI code page (read
// at each call): in a double-byte code page a lead byte and the trail byte
// after it form one character, which is never split, changed in case or
// matched by half. A lead byte followed by a byte that cannot be a trail
// byte (the terminator, a quote) counts as a character of its own. Case changes and case-free comparisons touch the letters
// A to Z and a to z only, as the runtime library does in its "C" locale.
#pragma once

#include "base.h"

W32_EXPORT int __cdecl _ismbblead(unsigned int c);
W32_EXPORT int __cdecl _ismbbtrail(unsigned int c);
// A character code: a single byte, or lead << 8 | trail.
W32_EXPORT int __cdecl _ismbcdigit(unsigned int c);

W32_EXPORT unsigned char* __cdecl _mbschr(const unsigned char* text, unsigned int c);
W32_EXPORT unsigned char* __cdecl _mbsrchr(const unsigned char* text, unsigned int c);
W32_EXPORT unsigned char* __cdecl _mbsstr(const unsigned char* text, const unsigned char* part);
W32_EXPORT unsigned char* __cdecl _mbspbrk(const unsigned char* text, const unsigned char* set);
// Keeps its place per thread, as strtok does per process.
W32_EXPORT unsigned char* __cdecl _mbstok(unsigned char* text, const unsigned char* delimiters);
W32_EXPORT unsigned char* __cdecl _mbscpy(unsigned char* target, const unsigned char* source);
W32_EXPORT unsigned char* __cdecl _mbscat(unsigned char* target, const unsigned char* source);
// Compare character codes, so a double-byte character sorts after every
// single byte.
W32_EXPORT int __cdecl _mbscmp(const unsigned char* a, const unsigned char* b);
W32_EXPORT int __cdecl _mbsicmp(const unsigned char* a, const unsigned char* b);
W32_EXPORT unsigned char* __cdecl _mbsupr(unsigned char* text);
W32_EXPORT unsigned char* __cdecl _mbslwr(unsigned char* text);

W32_EXPORT int __cdecl _stricmp(const char* a, const char* b);
W32_EXPORT int __cdecl _strnicmp(const char* a, const char* b, size_t count);
W32_EXPORT char* __cdecl _strupr(char* text);
W32_EXPORT char* __cdecl _strlwr(char* text);
