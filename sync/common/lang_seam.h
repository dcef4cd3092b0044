// SEAM: stand-ins for the routines of the file-search, settings and locale
// modules that the language support calls, until those modules are on
// main. Remove this file and lang_seam.cpp then.
#pragma once

#include <cstdint>

int lang_code(char* buffer, int size);
int lang_library_path(char* out, int size, const char* code, bool secondary);
bool lang_library_cache_set(const char* path, int length, bool secondary);
uint16_t lang_version_id();
int lang_min_version();
bool locale_init();
void locale_fini();
