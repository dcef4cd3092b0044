// Message texts by id from the language libraries.
//
// The primary library of a language is "tnmg" + two-letter code + ".dll"
// (English "tnmgen.dll"); ids from 15000 up come from its secondary library
// "tnmg??_zq.dll". The language comes from SQLLOCALE, the registry or the
// system. A text missing from a library of another language than English
// is taken from the English library with the code and ": " in front.
#pragma once

#include <cstdint>
#include <cstdio>

#include "msg_format.h"
#include "w32/base.h"

// Result codes of lang_init and the library loaders.
enum {
    LANG_LOAD_ERROR = 0,        // the primary library did not load
    LANG_VERSION_MISMATCH = 1,  // its message 5000 is below the minimum
    LANG_READY = 2,
    LANG_NOT_FOUND = 3,         // no primary library found
    LANG_SQLLOCALE_ERROR = 4,   // the SQLLOCALE setting cannot be parsed
    LANG_SECONDARY_NOT_FOUND = 5,
    LANG_SECONDARY_LOAD_ERROR = 6,
};

// First id that the secondary library holds.
enum { LANG_SECONDARY_FIRST_ID = 15000 };

// A routine that supplies the texts of the chosen language instead of a
// library: (id, buffer, size, user data) -> length.
typedef int (*a_lang_text_routine)(uint16_t id, char* buffer, int size, void* user_data);

struct a_lang_slot {
    int32_t refCount;
    char code[3];
    HMODULE primary;
    HMODULE secondary;
};

// The flag that selects the alternative library names ("rsmg" for "tnmg")
// is lang_link().altFamily (settings.h), which the file search reads too.
struct a_lang_state {
    HINSTANCE instance;
    a_lang_slot english;
    a_lang_slot chosen;
    a_lang_text_routine routine;
    void* userData;
};

// Loads the libraries of the chosen language and of English. Reference
// counted: a further call while they are loaded adds a reference and gives
// LANG_READY. With a routine, the chosen language's texts come from it.
int lang_init(a_lang_text_routine routine, void* user_data, HINSTANCE instance);
// Drops a reference; the last one frees the libraries.
void lang_fini();

// The text that reports a result code of lang_init, in the chosen
// language (followed by the English text) when there is a table for it.
// Static 512-byte buffer.
const char* lang_error_text(int code);

// The chosen language's primary library, or null.
HMODULE lang_primary_module();
// The instance handle given to lang_init (null when none), and the
// two-letter code of the chosen language ("" before the first lang_init).
HINSTANCE lang_instance();
const char* lang_chosen_code();

a_lang_state* lang_state();

// Text of a message id: its length, or 0 with an empty buffer when there
// is none. The size counts the terminator.
int msg_text(uint16_t id, char* buffer, int size);
int msg_lookup(a_lang_state* state, a_lang_slot* slot, uint16_t id, char* buffer, int size);

// Turns each two-character sequence backslash-n into a line feed, in place.
void msg_unescape_newlines(char* text);

// The text of an id (at most 256 bytes) with its "\n" escapes turned into
// line feeds, formatted with the arguments (msg_format.h: texts and
// integers, counted and typed, so that a text asking for more or other
// arguments than given shows "???" in their place). Empty when the id has
// no text.
uint32_t msg_vformat_id(uint16_t id, char* buffer, uint32_t size, a_msg_args args);
template <class... A>
uint32_t msg_format_id(uint16_t id, char* buffer, uint32_t size, const A&... args) {
    return msg_vformat_id(id, buffer, size, msg_args(args...));
}
// The same into a 256-byte buffer.
uint32_t msg_vsprintf_id(char* buffer, uint16_t id, a_msg_args args);
template <class... A>
uint32_t msg_sprintf_id(char* buffer, uint16_t id, const A&... args) {
    return msg_vsprintf_id(buffer, id, msg_args(args...));
}
// Formatted (256 bytes) to a stream as it stands, or to standard output
// followed by a line feed.
void msg_vfputs_id(FILE* stream, uint16_t id, a_msg_args args);
template <class... A>
void msg_fputs_id(FILE* stream, uint16_t id, const A&... args) {
    msg_vfputs_id(stream, id, msg_args(args...));
}
void msg_vputs_id(uint16_t id, a_msg_args args);
template <class... A>
void msg_puts_id(uint16_t id, const A&... args) {
    msg_vputs_id(id, msg_args(args...));
}
// Formatted with an array of strings (msg_format_strings).
uint32_t msg_format_id_strings(uint16_t id, char* buffer, uint32_t size, const char* const* strings, int count);
template <size_t N>
uint32_t msg_format_id_strings(uint16_t id, char* buffer, uint32_t size, const char* const (&strings)[N]) {
    return msg_format_id_strings(id, buffer, size, strings, int(N));
}
// The text of an id in printf form ("%s", "%r") formatted with packed
// strings (msg_format_printf); an id without text gives "unknown error"
// and the id.
uint32_t msg_format_id_printf(uint16_t id, char* output, uint32_t size, const char* packed,
                              uint32_t total_length);

// The name of an error class.
void msg_error_class_text(int error_class, char* buffer, int size);

// A table of (message id, key) pairs ending with id 0.
struct a_msg_key {
    uint16_t id;
    int32_t key;
};
extern const a_msg_key msg_builtin_keys[];
// The text of the first pair with the key, else empty.
void msg_text_by_key(const a_msg_key* table, int32_t key, char* buffer, int size);
