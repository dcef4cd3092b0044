// Version banners.

#include "banner.h"

#include <cstring>

#include "lang.h"

const char program_version_string[] = "7.0.0.1";

namespace {

// Appends to what the buffer already holds, so it must be terminated before the first call. A null
// text changes nothing. With 250 characters in use at most 5 more are copied, which leaves the
// last of the 256 bytes for the terminator.
void append(char* buffer, const char* text) {
    size_t used = strlen(buffer);
    if (!text || used + 1 >= BANNER_SIZE) return;
    size_t n = strnlen(text, BANNER_SIZE - 1 - used);
    memcpy(buffer + used, text, n);
    buffer[used + n] = 0;
}

void append_separator_version(const char* version, bool a, bool b, char* buffer) {
    banner_append_id(9408, buffer);
    append(buffer, version);
    banner_append_suffixes(a, b, buffer);
}

} // namespace

void banner_start_id(uint16_t id, char* buffer) {
    buffer[0] = 0;
    banner_append_id(id, buffer);
}

void banner_append_id(uint16_t id, char* buffer) {
    size_t used = strlen(buffer);
    // Stops when only the terminator's byte is left, so msg_text is given room for at least one
    // character besides the terminator.
    if (used + 1 >= BANNER_SIZE) return;
    msg_text(id, buffer + used, int(BANNER_SIZE - used));
}

void banner_append_suffixes(bool a, bool b, char* buffer) {
    // Both flags set give the text of 9407 first, then that of 9406.
    if (a) banner_append_id(9407, buffer);
    if (b) banner_append_id(9406, buffer);
}

void banner_append_version(uint16_t id, const char* version, bool a, bool b, char* buffer) {
    banner_append_id(id, buffer);
    append_separator_version(version, a, b, buffer);
}

void banner_version(uint16_t id, const char* version, bool a, bool b, char* buffer) {
    buffer[0] = 0;
    banner_append_version(id, version, a, b, buffer);
}

void banner_title_version(uint16_t title_id, uint16_t id, const char* version, bool a, bool b, char* buffer) {
    banner_start_id(title_id, buffer);
    banner_append_version(id, version, a, b, buffer);
}

void banner_text_version(const char* text, bool a, bool b, char* buffer) {
    buffer[0] = 0;
    append(buffer, text);
    banner_append_suffixes(a, b, buffer);
}

void banner_id_text_version(uint16_t id, const char* text, const char* text2, bool a, bool b, char* buffer) {
    banner_start_id(id, buffer);
    banner_append_id(9408, buffer);
    append(buffer, text);
    append(buffer, text2);
    banner_append_suffixes(a, b, buffer);
}

void srv_show_banner(a_banner_callback message) {
    char line[BANNER_SIZE];
    banner_title_version(9410, 9425, program_version_string, false, false, line);
    message(line);
    message("");
    // The ids must run without a gap, because the first one without text ends the list. The same
    // line buffer is refilled for each message, so the callback has to use or copy the text before
    // it returns.
    for (uint16_t id = 5002; msg_text(id, line, sizeof line) > 0; ++id) message(line);
    message("");
}
