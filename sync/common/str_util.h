// String helpers of the common library. Texts are in the ANSI code page and
// are stepped through by whole characters, so that double-byte code pages
// are respected.
#pragma once

#include <cstdint>

// An own copy (mem_alloc), or null for a null text or when memory runs out.
char* str_dup(const char* text);
// The first place where pattern stands in text, starting on a character
// boundary; null when either is null or there is none.
char* str_find(const char* text, const char* pattern);
// True for a null text or when none of the first length bytes has its top
// bit set.
bool str_is_ascii(const void* bytes, uint32_t length);
// Number of UTF-16 code units before the terminator.
uint32_t wstr_length(const char16_t* text);

// Copies at most size - 1 bytes of whole characters and terminates; gives
// the length copied.
uint32_t str_copy_cut(char* out, uint32_t size, const char* text);
// Copies length bytes and a terminator only when they fit into size; gives
// length in any case, so that the caller can compare.
uint32_t str_put(char* out, uint32_t size, const char* text, uint32_t length);
// Compares without regard to ASCII case.
bool str_equal_ascii_nocase(const char* a, const char* b);
