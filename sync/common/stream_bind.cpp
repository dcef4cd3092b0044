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
    if (n == 0 || n >= sizeof program) return false;
    path.assign(program, n);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    path.resize(slash + 1);
    path += name;
    return true;
}

} // namespace

HMODULE module_load_beside_program(const char* name) {
    std::string path;
    return path_beside_program(name, path) ? os_load_library(path.c_str()) : nullptr;
}

int module_bind_entries(HMODULE module, const char* const* names, int count, int required,
                        FARPROC* entries) {
    int found = 0;
    for (int i = 0; i < count; ++i) {
        entries[i] = os_get_proc(module, names[i]);
        if (entries[i] && i < required) ++found;
    }
    return found;
}

a_stream_api* stream_load(const char* name) {
    auto* api = static_cast<a_stream_api*>(mem_calloc(sizeof(a_stream_api)));
    if (!api) return nullptr;
    api->module = module_load_beside_program(name);
    if (api->module) {
        static const char* const names[] = SYNC_STREAM_ENTRY_NAMES;
        FARPROC entries[SYNC_STREAM_ENTRY_COUNT];
        int found = module_bind_entries(api->module, names, SYNC_STREAM_ENTRY_COUNT,
                                        SYNC_STREAM_REQUIRED_COUNT, entries);
        static_assert(sizeof entries == sizeof api->entries);
        std::memcpy(&api->entries, entries, sizeof entries);
        if (found == SYNC_STREAM_REQUIRED_COUNT) return api;
    }
    os_free_library(api->module);
    mem_free(api);
    return nullptr;
}

void stream_unload(a_stream_api* api) {
    if (!api) return;
    os_free_library(api->module);
    mem_free(api);
}
