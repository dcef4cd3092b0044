// String tables. A module's strings are compiled into it as one exported
// table named w32_string_table (an array of id and text, ended by an entry
// with a null text), which LoadStringA finds through the module handle.
#pragma once

#include "base.h"

struct W32_STRING_ENTRY {
    UINT id;
    const char* text;
};

// Defines the calling module's string table:
//   W32_STRING_TABLE = { {1202, "..."}, {1203, "..."}, {0, nullptr} };
#define W32_STRING_TABLE \
    extern "C" __attribute__((visibility("default"))) const W32_STRING_ENTRY w32_string_table[]; \
    extern "C" __attribute__((visibility("default"))) const W32_STRING_ENTRY w32_string_table[]

// Copies string id of the module into the buffer, cut to size - 1
// characters (never in the middle of a double-byte character) and
// terminated; returns the number of bytes copied without the terminator,
// 0 when the module has no such string (the buffer is then emptied). A
// null module means the running program.
W32_EXPORT int WINAPI LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);
