// Double-byte string routines of the drivers. Whether the system's ANSI
// code page is multi-byte is decided once, when the driver is loaded;
// every string operation of the drivers chooses its multi-byte or its plain
// form by that decision.
#pragma once

#include <cstddef>
#include <cstdint>

// Non-zero when the ANSI code page has characters of more than one byte.
int32_t IsMultiByteCodePage();

// What the flag is decided from: 1 when the ANSI code page, as it is now,
// has a maximum character size above 1.
int32_t DetectMultiByteCodePage();

constexpr int kDbcsUpper = 1;
constexpr int kDbcsLower = 2;

// Changes the case of the first n bytes in place (mode kDbcsUpper or
// kDbcsLower), leaving every double-byte character unchanged; stops at
// the terminator. Returns the number of bytes stepped over.
int DbcsConvertCase(char* text, int n, int mode);
char* DbcsStrUpper(char* text);
char* DbcsStrLower(char* text);

// How many of the first length bytes of text fit in room bytes without
// splitting a double-byte character (all of them when they fit, room on a
// single-byte code page).
size_t DbcsFittingLength(const char* text, size_t length, size_t room);

// Equal without regard to case, by whole characters on a multi-byte code
// page.
bool DbcsEqualNoCase(const char* a, const char* b);
