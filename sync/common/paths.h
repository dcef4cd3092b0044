// Path routines. Paths are ANSI texts of at most 260 bytes (MAX_PATH) with
// the terminator. Separators are "\" and "/", and ":" ends a drive; which
// of them a routine accepts is chosen by its mode. Only single-byte
// characters are tested as separators or dots. Paths this library builds
// use "/".
#pragma once

#include <cstdint>

// The last separator: modes 0 and 2 accept ":", "\" and "/"; mode 1 ":"
// and "\"; other modes none.
char* path_last_separator(const char* path, int mode);
// The first separator: mode 0 accepts "\" and "/"; mode 1 "\"; mode 2 "\",
// "/" and ":"; other modes none.
char* path_first_separator(const char* path, int mode);
char* path_first_backslash(const char* path);
// The character after the last separator of the mode, or the path itself.
char* path_file_part(const char* path, int mode);
// The last "." of the file part, or null.
char* path_extension(const char* path);
// True when the last character is ":", "\" or "/".
bool path_ends_with_separator(const char* path);
// Appends "/" unless the path already ends with a separator; an empty path
// becomes "/". The routines that append give 0, and leave the path as it
// was, when the result would not fit into 260 bytes; else 1.
int path_ensure_separator(char* path);
// When the path has no extension, appends "." (unless the extension starts
// with one) and the extension; a null extension appends nothing.
int path_default_extension(char* path, const char* extension);
// Removes the extension, then appends the given one as above.
int path_replace_extension(char* path, const char* extension);
// The file part into out (260 bytes), with or without its extension.
char* path_copy_file_name(const char* path, char* out);
char* path_copy_base_name(const char* path, char* out);
// Keeps the path up to and including its last separator; a path without
// one becomes empty.
void path_cut_to_directory(char* path);

// The path names a regular file that may be opened for reading.
bool file_readable(const char* path);
// The install subdirectory of a file, by its exact extension: ".sql"
// "scripts/", ".zip" and ".jar" "java/", ".uct" "charsets/unicode/",
// anything else "win32/".
const char* subdir_for_file(const char* name);
// The extension is ".class", ".cls", ".jar" or ".zip" in any case.
bool is_class_file(const char* name);
