// Splitting of a command string into the command words.

#include <cstring>

#include "app_shell.h"
#include "mem.h"
#include "w32/codepage.h"

namespace {
bool is_separator(char c) { return c == ' ' || c == '\r' || c == '\n'; }
} // namespace

int cmdline_split(char* command, const char* word0, char*** vector) {
    int capacity = 8;
    auto** words = static_cast<char**>(mem_alloc(uint32_t(capacity * sizeof(char*))));
    if (!words) return 0;
    int count = 0;
    words[count++] = const_cast<char*>(word0);
    auto add = [&](char* word) {
        if (count + 1 >= capacity) {
            auto** grown = static_cast<char**>(mem_alloc(uint32_t(capacity * 2 * sizeof(char*))));
            if (!grown) return false;
            memcpy(grown, words, size_t(count) * sizeof(char*));
            mem_free(words);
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
        char* start = p;
        char* out = p;
        if (*p == '"') {
            start = out = ++p;
            while (*p && *p != '"') {
                if (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1]) {
                    *out++ = *p++;
                    *out++ = *p++;
                } else if (*p == '\\' && (p[1] == '"' || p[1] == '\\')) {
                    *out++ = p[1];
                    p += 2;
                } else {
                    *out++ = *p++;
                }
            }
            if (*p == '"') ++p;
        } else {
            while (*p && !is_separator(*p)) {
                if (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1]) {
                    *out++ = *p++;
                    *out++ = *p++;
                } else if (*p == '\\' && p[1] == '"') {
                    *out++ = '"';
                    p += 2;
                } else {
                    *out++ = *p++;
                }
            }
        }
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

