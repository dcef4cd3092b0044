// Loading stream plug-ins and binding their entries.

#include "stream_bind.h"

#include <cstring>
#include <string>

#include "mem.h"
#include "thread.h"

namespace {

// The library's absolute path beside the program. Libraries are taken from
// there only, never through a search that the current directory or the
// library path could supply.
bool path_beside_program(const char* name, std::string& path) {
    if (!name || !*name || std::strpbrk(name, "/\\")) return false;
    char program[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
    // A result as large as the buffer means the path was cut off, and a cut path could name
    // another directory.
    if (n == 0 || n >= sizeof program) return false;
    path.assign(program, n);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    // Keeps the slash itself: "/opt/app/prog" becomes "/opt/app/", ready for the name.
    path.resize(slash + 1);
    path += name;
    return true;
}

} // namespace

bool module_bind_entries(HMODULE module, const char* const* names, int count, int required, void* entries) {
    for (int i = 0; i < count; ++i) {
        FARPROC entry = os_get_proc(module, names[i]);
        // The index alone decides what is required, so required names must come first in the list.
        // Slots filled before a failure keep their addresses.
        if (!entry && i < required) return false;
        // The table is treated as a flat run of pointers, so names must stand in the order of its
        // fields; with 8-byte pointers, name 3 lands at byte 24.
        std::memcpy(static_cast<char*>(entries) + size_t(i) * sizeof entry, &entry, sizeof entry);
    }
    return true;
}

HMODULE module_load_entries(const char* name, const char* const* names, int count, int required,
                            void* entries) {
    std::string path;
    HMODULE module = path_beside_program(name, path) ? os_load_library(path.c_str()) : nullptr;
    if (!module) return nullptr;
    if (module_bind_entries(module, names, count, required, entries)) return module;
    // Addresses already copied point into this library, so the caller must not use the table after
    // a null result.
    os_free_library(module);
    return nullptr;
}

a_stream_api* stream_load(const char* name) {
    auto* api = static_cast<a_stream_api*>(mem_calloc(sizeof(a_stream_api)));
    if (!api) return nullptr;
    static const char* const names[] = SYNC_STREAM_ENTRY_NAMES;
    // Ties the record's size to the number of names; a shorter record would be written past its
    // end while binding.
    static_assert(sizeof api->entries == SYNC_STREAM_ENTRY_COUNT * sizeof(FARPROC));
    api->module = module_load_entries(name, names, SYNC_STREAM_ENTRY_COUNT,
                                      SYNC_STREAM_REQUIRED_COUNT, &api->entries);
    if (api->module) return api;
    mem_free(api);
    return nullptr;
}

void stream_unload(a_stream_api* api) {
    if (!api) return;
    // The handle is read from the record, so the record is freed last.
    os_free_library(api->module);
    mem_free(api);
}
