// Formatting of message texts with numbered placeholders %1 to %9, each
// optionally typed by a suffix (!s! !d! !c! !u! !ld! !lu! !4x! !8x!; none
// means a string). Arguments are taken in placeholder-number order. In the
// finished text "%n" is a line break and a percent sign before any other
// character is dropped. Output is cut at size - 1 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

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

// One argument of a message as the caller passed it: a text or a number.
// Call sites keep their variadic form (msg_sformat(out, size, text, a, b));
// the templates below turn the arguments into an array of these, so the
// engine knows how many arguments there are and of which kind. Only texts
// (char pointers, std::string) and integers are accepted: anything else
// does not compile.
struct a_msg_arg {
    enum Kind : uint8_t { TEXT, NUMBER };
    Kind kind;
    const char* text; // TEXT; null prints "???"
    uint32_t value;   // NUMBER: the low 32 bits of the integer

    a_msg_arg(const char* t) : kind(TEXT), text(t), value(0) {}
    a_msg_arg(const std::string& t) : kind(TEXT), text(t.c_str()), value(0) {}
    a_msg_arg(std::nullptr_t) : kind(TEXT), text(nullptr), value(0) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
    a_msg_arg(T n) : kind(NUMBER), text(nullptr), value(uint32_t(n)) {}
};

// The arguments of one call: argument n - 1 stands for placeholder n.
struct a_msg_args {
    const a_msg_arg* arg;
    int count;
};

// Holds the typed arguments of one call for as long as the call lasts.
template <size_t N>
struct a_msg_arg_list {
    a_msg_arg arg[N ? N : 1];
    operator a_msg_args() const { return {arg, int(N)}; }
};

template <class... A>
a_msg_arg_list<sizeof...(A)> msg_args(const A&... args) {
    if constexpr (sizeof...(A) == 0) return {{a_msg_arg(nullptr)}};
    else return {{a_msg_arg(args)...}};
}

struct a_msg_slot {
    const char* position; // the placeholder in the text, or null
    int type;             // MSG_ARG_...
    const char* text;     // string types
    uint32_t value;       // other types
    bool unusable;        // no argument, or one of the other kind: "???"
};

struct a_msg_slots {
    a_msg_slot slot[9];
    int highest;
};

// Scans a text for its placeholders.
void msg_format_slots(const char* text, a_msg_slots* slots);

// Formats the text with the arguments into output (size bytes with the
// terminator); the length of the output. A placeholder whose argument is
// missing, or is a number where the placeholder wants a text or the other
// way round, prints "???".
uint32_t msg_vformat(char* output, uint32_t size, const char* text, a_msg_args args);
template <class... A>
uint32_t msg_sformat(char* output, uint32_t size, const char* text, const A&... args) {
    return msg_vformat(output, size, text, msg_args(args...));
}

// String placeholder n takes strings[n - 1] (null array, a null element or
// n past count: "???"); other types format 0.
uint32_t msg_format_strings(char* output, uint32_t size, const char* text, const char* const* strings,
                            int count);
template <size_t N>
uint32_t msg_format_strings(char* output, uint32_t size, const char* text, const char* const (&strings)[N]) {
    return msg_format_strings(output, size, text, strings, int(N));
}

// A text with printf-like "%s" and "%r": the first ten "%s" become %1, %2,
// ... in order; with k of them, the first "%r" becomes placeholder k + 2,
// which stands for "-- transaction rolled back". The packed strings (each
// terminated, up to ten within total_length) are the arguments.
uint32_t msg_format_printf(char* output, uint32_t size, const char* text, const char* packed,
                           uint32_t total_length);
