// The wide (UTF-16) texts of schema rows as the catalog answers use them:
// compared without regard to case, and turned into ANSI texts of a bounded
// size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_request.h"

// Equal without regard to case (letters of ASCII and Latin-1).
bool OleSameWide(const char16_t* a, const char16_t* b);

// The text in the ANSI code page, cut to size - 1 bytes without splitting
// a double-byte character; its length. An empty text when it cannot be
// converted.
size_t OleWideToAnsi(HostHeap* heap, const char16_t* text, char* out, size_t size);

// A new host-heap copy in ANSI, cut to at most limit bytes (0: no limit);
// null on failure.
char* OleWideToAnsiCopy(HostHeap* heap, const char16_t* text, uint32_t tag, size_t limit = 0);

// Copies an ANSI text into a fixed field, cut to size - 1 bytes without
// splitting a double-byte character.
void OleCopyText(char* out, size_t size, const char* text);
