// Splitting of a command string into the command words.

#include <cstring>

#include "app_shell.h"
#include "mem.h"
#include "w32/codepage.h"

namespace {
bool is_separator(char c) { return c == ' ' || c == '\r' || c == '\n'; }

// Passes the word at p, copying its text to *out when out is given (the
// copy may run in place: it is never longer than the word). A quoted word
// ends at its closing quote, which is passed too. Returns where the word
// ends.
char* scan_word(char* p, char** out) {
    auto put = [out](char c) {
        if (out) *(*out)++ = c;
    };
    bool quoted = *p == '"';
    if (quoted) ++p;
    while (*p && (quoted ? *p != '"' : !is_separator(*p))) {
        if (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1]) {
            put(*p++);
            put(*p++);
        } else if (*p == '\\' && (p[1] == '"' || (quoted && p[1] == '\\'))) {
            put(p[1]);
            p += 2;
        } else {
            put(*p++);
        }
    }
    if (quoted && *p == '"') ++p;
    return p;
}
} // namespace

char* cmdline_after_word0(char* line) {
    char* p = scan_word(line, nullptr);
    while (is_separator(*p)) ++p;
    return p;
}

int cmdline_split(char* command, const char* word0, char*** vector) {
    int capacity = 8;
    auto** words = static_cast<char**>(mem_alloc(uint32_t(capacity * sizeof(char*))));
    if (!words) return 0;
    int count = 0;
    words[count++] = const_cast<char*>(word0);
    auto add = [&](char* word) {
        if (count + 1 >= capacity) {
            auto** grown = static_cast<char**>(mem_realloc(words, uint32_t(capacity * 2 * sizeof(char*))));
            if (!grown) return false;
            words = grown;
            capacity *= 2;
        }
        words[count++] = word;
        return true;
    };
    char* p = command;
    while (p && *p) {
        while (is_separator(*p)) ++p;
        if (!*p) break;
        char* start = *p == '"' ? p + 1 : p;
        char* out = start;
        p = scan_word(p, &out);
        // The word ends where its copy ends; the separator after it (if
        // any) has been passed already, or is overwritten now.
        bool at_end = !*p;
        if (!at_end && is_separator(*p)) ++p;
        *out = 0;
        if (!add(start)) break;
        if (at_end) break;
    }
    words[count] = nullptr;
    *vector = words;
    return count;
}

void cmdline_free(char** vector) { mem_free(vector); }
