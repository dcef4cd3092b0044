// Path routines.

#include "paths.h"

#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

#include "str_util.h"
#include "w32/base.h"
#include "w32/codepage.h"
#include "w32/files.h"

namespace {

// CharNextA steps over a whole character, so a double-byte one moves the pointer by two and is
// never tested as a separator or dot.
bool single_byte(const char* p) { return CharNextA(p) == p + 1; }

bool last_mode_accepts(char c, int mode) {
    switch (mode) {
    case 0:
    case 2: return c == ':' || c == '\\' || c == '/';
    case 1: return c == ':' || c == '\\';
    default: return false;
    }
}

bool first_mode_accepts(char c, int mode) {
    switch (mode) {
    case 0: return c == '\\' || c == '/';
    case 1: return c == '\\';
    case 2: return c == '\\' || c == '/' || c == ':';
    default: return false;
    }
}

// Scans forward and remembers the latest hit. Going backwards from the end could mistake the
// second byte of a double-byte character for a separator. A null text gives null.
template <class Accepts>
const char* find_last(const char* text, Accepts accepts) {
    const char* found = nullptr;
    if (text)
        for (const char* p = text; *p; p = CharNextA(p))
            if (single_byte(p) && accepts(*p)) found = p;
    return found;
}

template <class Accepts>
const char* find_first(const char* text, Accepts accepts) {
    if (text)
        for (const char* p = text; *p; p = CharNextA(p))
            if (single_byte(p) && accepts(*p)) return p;
    return nullptr;
}

// Appends the extension at the end of a path of the given length.
int append_extension(char* path, size_t length, const char* extension) {
    size_t dot = extension[0] == '.' ? 0 : 1;
    // Counts the path, an added dot, the extension and the terminator. A 255-byte path with "txt"
    // needs 255 + 1 + 3 + 1 = 260 and just fits. The test comes before the first write, so a
    // refusal leaves the path untouched.
    size_t needed = length + dot + strlen(extension) + 1;
    if (needed > MAX_PATH) return 0;
    if (dot) path[length++] = '.';
    strcpy(path + length, extension);
    return 1;
}

} // namespace

char* path_last_separator(const char* path, int mode) {
    return const_cast<char*>(find_last(path, [mode](char c) { return last_mode_accepts(c, mode); }));
}

char* path_first_separator(const char* path, int mode) {
    return const_cast<char*>(find_first(path, [mode](char c) { return first_mode_accepts(c, mode); }));
}

char* path_first_backslash(const char* path) {
    return const_cast<char*>(find_first(path, [](char c) { return c == '\\'; }));
}

char* path_file_part(const char* path, int mode) {
    if (!path) return nullptr;
    const char* separator = path_last_separator(path, mode);
    return const_cast<char*>(separator ? separator + 1 : path);
}

// Searches the file part alone, so the dot in "a.d/b" does not count. A leading dot does:
// ".profile" is all extension. Null passes through both helpers as null.
char* path_extension(const char* path) {
    return const_cast<char*>(find_last(path_file_part(path, 0), [](char c) { return c == '.'; }));
}

bool path_ends_with_separator(const char* path) {
    if (!path || !*path) return false;
    // Steps back by character from the start of the path, so a double-byte character ending in the
    // byte of "\" is not taken for a separator.
    const char* last = CharPrevA(path, path + strlen(path));
    return single_byte(last) && last_mode_accepts(*last, 0);
}

int path_ensure_separator(char* path) {
    if (path_ends_with_separator(path)) return 1;
    size_t length = strlen(path);
    // Room for the slash and the terminator: 258 bytes still fit, 259 do not.
    if (length + 2 > MAX_PATH) return 0;
    path[length] = '/';
    path[length + 1] = 0;
    return 1;
}

int path_default_extension(char* path, const char* extension) {
    if (!extension || path_extension(path)) return 1;
    return append_extension(path, strlen(path), extension);
}

int path_replace_extension(char* path, const char* extension) {
    char* dot = path_extension(path);
    // The offset where the new extension starts. append_extension writes over the old one from its
    // dot on, so nothing is cut beforehand and a failure keeps the old extension.
    size_t base = dot ? size_t(dot - path) : strlen(path);
    if (extension) {
        if (!append_extension(path, base, extension)) return 0;
    } else {
        path[base] = 0;
    }
    return 1;
}

char* path_copy_file_name(const char* path, char* out) {
    // The output buffer must hold MAX_PATH bytes; a longer file part is cut to fit.
    str_copy_cut(out, MAX_PATH, path_file_part(path, 0));
    return out;
}

char* path_copy_base_name(const char* path, char* out) {
    path_copy_file_name(path, out);
    // Only the last extension goes: "a.b.c" gives "a.b", and ".profile" gives an empty name.
    if (char* dot = path_extension(out)) *dot = 0;
    return out;
}

void path_cut_to_directory(char* path) {
    // The separator itself stays, so "a/b/c" becomes "a/b/" and "c:x" becomes "c:".
    if (char* separator = path_last_separator(path, 0)) separator[1] = 0;
    else path[0] = 0;
}

bool file_readable(const char* path) {
    // Only a regular file, opened without waiting: a pipe of that name
    // cannot stall the search.
    int fd = w32::open_regular(path);
    if (fd < 0) return false;
    close(fd);
    return true;
}

const char* subdir_for_file(const char* name) {
    const char* extension = path_extension(name);
    if (extension) {
        // These comparisons heed case, unlike those in is_class_file: "X.JAR" counts as a class
        // file yet belongs to "win32/".
        if (strcmp(extension, ".sql") == 0) return "scripts/";
        if (strcmp(extension, ".zip") == 0 || strcmp(extension, ".jar") == 0) return "java/";
        if (strcmp(extension, ".uct") == 0) return "charsets/unicode/";
    }
    return "win32/";
}

bool is_class_file(const char* name) {
    const char* extension = path_extension(name);
    if (!extension) return false;
    for (const char* known : {".class", ".cls", ".jar", ".zip"})
        if (str_equal_ascii_nocase(extension, known)) return true;
    return false;
}
