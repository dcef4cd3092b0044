// Modules over the dynamic loader.

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "internal.h"
#include "w32/module.h"

namespace {

UINT g_error_mode = 0;

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string program_path() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = 0;
    return buf;
}

std::string path_of_address(const void* address) {
    Dl_info info;
    link_map* map = nullptr;
    if (!address || !dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !info.dli_fname)
        return {};
    // The main program is reported under its argv[0] name, which may be
    // relative to the directory it was started from: its path is the
    // kernel's. (Its link map is the one without a name.)
    if (!map || !map->l_name || !*map->l_name) return program_path();
    std::string path = info.dli_fname;
    if (path.empty() || path.find('/') == std::string::npos) return program_path();
    if (path[0] != '/') {
        char* real = realpath(path.c_str(), nullptr);
        if (real) {
            path = real;
            free(real);
        }
    }
    return path;
}

// ".dll" names the same stem with ".so"; a name without extension gets
// ".so", as Windows adds ".dll".
std::string file_name_for(std::string name) {
    size_t slash = name.rfind('/');
    size_t dot = name.rfind('.');
    bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    if (has_ext && strcasecmp(name.c_str() + dot, ".dll") == 0) name.replace(dot, std::string::npos, ".so");
    else if (!has_ext) name += ".so";
    else if (name.back() == '.') name.pop_back(); // "name." means no extension
    return name;
}

HMODULE open_file(const std::string& path) {
    if (access(path.c_str(), F_OK) != 0) return nullptr;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return static_cast<HMODULE>(handle);
}

} // namespace

W32_EXPORT HMODULE WINAPI LoadLibraryA(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string file = name;
    for (auto& c : file)
        if (c == '\\') c = '/';
    file = file_name_for(file);

    HMODULE module = nullptr;
    if (file.find('/') != std::string::npos) {
        module = open_file(file);
    } else {
        std::vector<std::string> dirs;
        dirs.push_back(directory_of(program_path()));
        dirs.push_back(directory_of(path_of_address(__builtin_return_address(0))));
        if (const char* plugins = getenv("W32_PLUGIN_DIR"); plugins && *plugins) dirs.push_back(plugins);
        for (const auto& dir : dirs) {
            if (dir.empty()) continue;
            if ((module = open_file(dir + "/" + file))) break;
        }
    }
    if (!module) SetLastError(ERROR_MOD_NOT_FOUND);
    return module;
}

W32_EXPORT BOOL WINAPI FreeLibrary(HMODULE module) {
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return dlclose(module) == 0;
}

W32_EXPORT FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
    if (!module || !name || reinterpret_cast<uintptr_t>(name) < 0x10000) {
        // Entries are found by name only.
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    std::string symbol = name;
    // "_Name@N" is the decorated form of "Name".
    size_t at = symbol.rfind('@');
    if (symbol.size() > 1 && symbol[0] == '_' && at != std::string::npos && at > 1 &&
        at + 1 < symbol.size() &&
        symbol.find_first_not_of("0123456789", at + 1) == std::string::npos)
        symbol = symbol.substr(1, at - 1);
    void* address = dlsym(module, symbol.c_str());
    if (!address) SetLastError(ERROR_PROC_NOT_FOUND);
    return reinterpret_cast<FARPROC>(address);
}

W32_EXPORT HMODULE w32_module_from_address(const void* address) {
    std::string path = path_of_address(address);
    if (path.empty()) return nullptr;
    if (path == program_path()) return static_cast<HMODULE>(dlopen(nullptr, RTLD_NOW));
    // The module is loaded: this takes no new reference that matters, but
    // balance it so the module can still be unloaded by its owner.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return static_cast<HMODULE>(handle);
}

W32_EXPORT HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
    if (!name) return static_cast<HMODULE>(dlopen(nullptr, RTLD_NOW));
    std::string file = file_name_for(name);
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    dlclose(handle);
    return static_cast<HMODULE>(handle);
}

W32_EXPORT DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    std::string path;
    if (!module || module == static_cast<HMODULE>(dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD))) {
        path = program_path();
    } else {
        link_map* map = nullptr;
        if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) path = map->l_name;
    }
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Windows cuts the name to the buffer and reports the buffer size.
    if (path.size() >= size) {
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return DWORD(path.size());
}

W32_EXPORT UINT WINAPI SetErrorMode(UINT mode) {
    UINT previous = g_error_mode;
    g_error_mode = mode;
    return previous;
}
