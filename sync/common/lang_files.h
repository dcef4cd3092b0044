// The language of the programs' texts as a two-letter code, the files of
// the language libraries, and the cache of their paths.
#pragma once

#include <cstdint>

// The two-letter code of the language that SQLLOCALE (or its defaults)
// chooses, into buffer (at least 3 bytes): the code of the language
// table's row for the label, else the label itself when it is two ASCII
// letters ("en" for any other two characters). Gives the length, -1 when
// the label has no code, 0 when the size is below 3 or SQLLOCALE cannot be
// parsed; the buffer is empty unless a code was given.
int lang_code(char* buffer, uint32_t size);

// The charset table index of the language library's own charset: its
// message 8643 read as a locale string; 0 when it does not parse.
int lang_charset_index();

// Finds the primary ("tnmg??.dll") or secondary ("tnmg??_zq.dll") language
// library of the code (null: lang_code; a code that is not two ASCII
// letters stands for "en"). While the cache of that library holds a path
// and the code is the one last searched for, the cached path is given
// instead (0 when it does not fit into out).
uint32_t lang_library_path(char* out, uint32_t size, const char* code, bool secondary);
// Stores the path of a loaded library; false when it is 260 bytes or more.
bool lang_library_cache_set(const char* path, uint32_t length, bool secondary);

// The message that holds a library's version number, and the least version
// accepted.
uint16_t lang_version_id();
void lang_version_id_set(uint16_t id);
uint32_t lang_min_version();
void lang_min_version_set(uint32_t version);

// Searches for each pattern in turn, formatted with the language code for
// %1 (patterns ending the list with null); the first one found wins.
uint32_t file_search_patterns(const char* const* patterns, char* out, uint32_t size);
