// Settings of the synchronization programs: configuration values from the
// environment or the ini file Telmo.ini, the locale setting SQLLOCALE, and
// what the file search needs to know of the language support.
#pragma once

#include <cstdint>

#include "w32/base.h"

// The environment variable name, else the key name in section "7.0" of
// Telmo.ini in the Windows directory; cut to size - 1 bytes. Null (and an
// empty buffer) when both are empty.
char* setting_read(const char* name, char* buffer, uint32_t size);

// Results of sqllocale_parse.
enum {
    SQLLOCALE_OK = 0,
    SQLLOCALE_NO_MEMORY = 1,
    SQLLOCALE_NO_EQUALS = 2,       // a pair without "=" or "#"
    SQLLOCALE_OPEN_QUOTE = 3,      // a quoted value without its closing quote
    SQLLOCALE_BAD_KEYWORD = 4,     // not one of the keywords
    SQLLOCALE_AFTER_QUOTE = 5,     // text between a closing quote and the next ";"
    SQLLOCALE_BRACE = 6,           // "{" in an unquoted value
};

// The values of a locale string, each an own copy (mem_alloc), or null when
// the string does not give it.
struct a_sqllocale {
    char* charset;   // Charset, CS
    char* language;  // Language, LANG
    char* collation; // CollationLabel, LABEL
};

// Parses pairs "keyword=value" (or "keyword#value") separated by ";".
// Keywords compare without regard to case; a value may be quoted with ' or
// ", a doubled quote standing for one; a later value of a keyword replaces
// an earlier one. On an error nothing is kept.
int sqllocale_parse(const char* text, a_sqllocale* out);
void sqllocale_free(a_sqllocale* locale);

// Each output (32 bytes, or null) gets up to 31 characters: the charset,
// language and collation labels of SQLLOCALE. A missing language comes
// from lang_from_registry, else the system's language, else "english"; a
// missing charset is the charset of the ANSI code page; a missing
// collation the default collation of the charset and language. False when
// SQLLOCALE cannot be parsed.
bool locale_from_sqllocale(char* charset, char* language, char* collation);

// The registry value "Language" under "7.0", else the two characters after
// the stem of the file named by "LangDLLNT" when it begins with "tnmg".
bool lang_from_registry(char* label, uint32_t size);

// What the file search and the naming of the language libraries need of
// the language support, which fills it in: the module whose directory is
// the program's (null: the program file), whether the alternative library
// family ("rsmg" for "tnmg") is in use, and the routine that gives a
// message text by id.
struct a_lang_link {
    HINSTANCE instance = nullptr;
    bool altFamily = false;
    uint32_t (*text)(uint16_t id, char* buffer, uint32_t size) = nullptr;
};

a_lang_link& lang_link();
