// Finding the programs' companion files.

#include "file_search.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "paths.h"
#include "reg_read.h"
#include "settings.h"
#include "str_util.h"
#include "w32/module.h"
#include "w32/system.h"

namespace {

// Code is looked for in fewer places than data, and its ".dll" names are tested as ".so" files.
enum class Use { data, code };

// The directory followed by the rest, with one separator between them.
std::string join(const char* directory, const std::string& rest) {
    std::string path = directory;
    if (!path_ends_with_separator(directory)) path += '/';
    return path + rest;
}

bool ends_with_nocase(const std::string& text, const char* tail) {
    size_t n = strlen(tail);
    // The size test must come first: for a text shorter than the tail the subtraction would wrap
    // around.
    return text.size() >= n && str_equal_ascii_nocase(text.c_str() + text.size() - n, tail);
}

// A candidate counts when it is a path this library can hold and names a
// readable file; a library "x.dll" is the file "x.so".
bool counts(const std::string& path, Use use) {
    if (path.size() >= MAX_PATH) return false;
    if (use == Use::code && ends_with_nocase(path, ".dll"))
        return file_readable((path.substr(0, path.size() - 4) + ".so").c_str());
    return file_readable(path.c_str());
}

// The first directory of PATH that holds the name.
bool search_path_variable(const char* name, std::string& found) {
    const char* list = getenv("PATH");
    if (!list) return false;
    std::string dirs = list;
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        // An empty item, as in "/a::/b", is skipped and does not stand for the current directory.
        if (dir.empty()) continue;
        std::string path = join(dir.c_str(), name);
        // Existence is enough here, whereas counts asks for a readable file.
        if (path.size() < MAX_PATH && access(path.c_str(), F_OK) == 0) {
            found = path;
            return true;
        }
    }
    return false;
}

bool search(const char* name, Use use, std::string& found) {
    const std::string sub = subdir_for_file(name);
    // Stores the path only when it counts, so found stays empty until a step below succeeds. The
    // order of those steps is the order of precedence.
    auto hit = [&](std::string path) {
        if (!counts(path, use)) return false;
        found = std::move(path);
        return true;
    };
    char program[MAX_PATH] = "";
    char dir[MAX_PATH];

    // The program's directory already ends in a separator, so the name is appended directly. When
    // it can't be had, program stays empty and the "win32/" step below is passed over as well.
    if (module_directory(program, sizeof program) && hit(std::string(program) + name)) return true;
    if (use == Use::data && hit(name)) return true;
    if (lang_link().altFamily && setting_read("VARNHOLT", dir, sizeof dir) &&
        hit(join(dir, std::string("dll/") + name)))
        return true;
    std::string program_dir = program;
    // Cuts the six characters of "win32/": "/prog/win32/" with the subdirectory "scripts/" gives
    // "/prog/scripts/". A file whose own subdirectory is "win32/" is left out, as that would
    // repeat the first candidate.
    if (sub != "win32/" && (ends_with_nocase(program_dir, "win32/") || ends_with_nocase(program_dir, "win32\\")) &&
        hit(program_dir.substr(0, program_dir.size() - 6) + sub + name))
        return true;
    if (install_location(dir, sizeof dir) && *dir && hit(join(dir, sub + name))) return true;
    UINT length = GetWindowsDirectoryA(dir, sizeof dir);
    // For a buffer that is too small the call returns the size it needs, so a length not below the
    // buffer's size means dir holds no path.
    if (length && length < sizeof dir && hit(join(dir, name))) return true;
    length = GetSystemDirectoryA(dir, sizeof dir);
    if (length && length < sizeof dir && hit(join(dir, name))) return true;
    if (use == Use::data && search_path_variable(name, found)) return true;
    // TELMO is read only when TELMODIR can't be. If TELMODIR is set but lacks the file, TELMO is
    // not tried.
    if ((setting_read("TELMODIR", dir, sizeof dir) || setting_read("TELMO", dir, sizeof dir)) &&
        hit(join(dir, sub + name)))
        return true;
    return false;
}

uint32_t search_into(const char* name, Use use, char* out, uint32_t size) {
    std::string found;
    // A path too long for out still returns its length and leaves out as it was; only a failed
    // search empties it.
    if (name && *name && search(name, use, found)) return str_put(out, size, found.c_str(), uint32_t(found.size()));
    if (out && size) out[0] = 0;
    return 0;
}

// The directory for an installed file: the install location with the
// file's subdirectory, else the program's directory, else none.
std::string install_directory(const char* name) {
    char dir[MAX_PATH];
    if (install_location(dir, sizeof dir) && *dir) return join(dir, subdir_for_file(name));
    if (module_directory(dir, sizeof dir)) return dir;
    return {};
}

uint32_t put_in_directory(const std::string& directory, const char* name, char* out, uint32_t size) {
    std::string path = directory.empty() ? std::string(name) : join(directory.c_str(), name);
    return str_put(out, size, path.c_str(), uint32_t(path.size()));
}

} // namespace

uint32_t module_directory(char* buffer, uint32_t size) {
    if (!buffer || size < MAX_PATH) return 0;
    DWORD length = GetModuleFileNameA(lang_link().instance, buffer, size);
    // GetModuleFileNameA returns the buffer's size when it had to cut the path, so that case is
    // refused along with failure.
    if (length == 0 || length >= size) {
        buffer[0] = 0;
        return 0;
    }
    path_cut_to_directory(buffer);
    return uint32_t(strlen(buffer));
}

uint32_t file_search(const char* name, char* out, uint32_t size) { return search_into(name, Use::data, out, size); }

uint32_t file_search_library(const char* name, char* out, uint32_t size) {
    return search_into(name, Use::code, out, size);
}

uint32_t file_search_list(const char* name, const char* directories, char* out, uint32_t size) {
    if (!directories) return file_search(name, out, size);
    if (!name || !out || !size || !*name || !is_class_file(name)) return 0;
    out[0] = 0;
    const size_t name_length = strlen(name);
    std::string list = directories;
    std::string hit;
    for (size_t start = 0; start <= list.size() && hit.empty();) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        // The item, a separator and the name must stay within 259 characters. A longer item ends
        // the walk, so the items after it are not tried.
        if (item.size() + name_length + 1 > MAX_PATH - 1) break;
        // An item such as "/b/lib.jar" that contains the name is taken as the file itself; "/c"
        // becomes "/c/lib.jar".
        std::string path = str_find(item.c_str(), name) ? item : join(item.c_str(), name);
        if (file_readable(path.c_str())) hit = path;
    }
    if (hit.empty() && file_readable(name)) hit = name;
    // Unlike file_search, a path that does not fit gives 0 here, not its length, and out stays "".
    if (hit.empty() || hit.size() >= size) return 0;
    return str_put(out, size, hit.c_str(), uint32_t(hit.size()));
}

uint32_t install_file_path(const char* name, char* out, uint32_t size) {
    if (!name) return 0;
    return put_in_directory(install_directory(name), name, out, size);
}

uint32_t log_file_path(const char* name, char* out, uint32_t size) {
    if (!name) return 0;
    const char* log_dir = getenv("TELMOLOGDIR");
    // An empty TELMOLOGDIR counts as unset.
    return put_in_directory(log_dir && *log_dir ? std::string(log_dir) : install_directory(name), name, out, size);
}
