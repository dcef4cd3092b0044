// Formatting of message texts with numbered placeholders %1 to %9, each
// optionally typed by a suffix (!s! !d! !c! !u! !ld! !lu! !4x! !8x!; none
// means a string). Arguments are taken in placeholder-number order. In the
// finished text "%n" is a line break and a percent sign before any other
// character is dropped. Output is cut at size - 1 bytes.
#pragma once

#include <cstdarg>
#include <cstdint>

// Type codes of a placeholder.
enum {
    MSG_ARG_TEXT = 0,
    MSG_ARG_S = 1,
    MSG_ARG_D = 2,
    MSG_ARG_C = 3,
    MSG_ARG_U = 4,
    MSG_ARG_LD = 5,
    MSG_ARG_LU = 6,
    MSG_ARG_4X = 7,
    MSG_ARG_8X = 8,
    MSG_ARG_NONE = 9,
};

struct a_msg_slot {
    const char* position; // the placeholder in the text, or null
    int type;             // MSG_ARG_...
    const char* text;     // string types
    uint32_t value;       // other types
};

struct a_msg_slots {
    a_msg_slot slot[9];
    int highest;
};

// Scans a text for its placeholders.
void msg_format_slots(const char* text, a_msg_slots* slots);

uint32_t msg_vformat(char* output, uint32_t size, const char* text, va_list args);
uint32_t msg_sformat(char* output, uint32_t size, const char* text, ...);

// String placeholder n takes strings[n - 1] (null array or element: "???");
// other types format 0.
uint32_t msg_format_strings(char* output, uint32_t size, const char* text, const char* const* strings);

// A text with printf-like "%s" and "%r": the first ten "%s" become %1, %2,
// ... in order; with k of them, the first "%r" becomes placeholder k + 2,
// which stands for "-- transaction rolled back". The packed strings (each
// terminated, up to ten within total_length) are the arguments.
uint32_t msg_format_printf(char* output, uint32_t size, const char* text, const char* packed,
                           uint32_t total_length);
