// String tables compiled into their modules.

#include <cstring>
#include <dlfcn.h>
#include <link.h>

#include "w32/codepage.h"
#include "w32/resource.h"

namespace {

// The module's own table; a table that the dynamic loader finds in one of
// the module's dependencies is not the module's.
const W32_STRING_ENTRY* table_of(HINSTANCE module) {
    void* handle = module ? static_cast<void*>(module) : dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return nullptr;
    void* symbol = dlsym(handle, "w32_string_table");
    link_map* own = nullptr;
    link_map* holder = nullptr;
    Dl_info info;
    if (!symbol || dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 ||
        !dladdr1(symbol, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) || own != holder)
        return nullptr;
    return static_cast<const W32_STRING_ENTRY*>(symbol);
}

} // namespace

W32_EXPORT int WINAPI LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size) {
    if (!buffer || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    buffer[0] = 0;
    const W32_STRING_ENTRY* entry = table_of(module);
    for (; entry && entry->text; ++entry) {
        if (entry->id != id) continue;
        size_t n = 0, len = strlen(entry->text);
        while (n < len) {
            size_t step = IsDBCSLeadByte(BYTE(entry->text[n])) && n + 1 < len ? 2 : 1;
            if (n + step > size_t(size - 1)) break;
            n += step;
        }
        memcpy(buffer, entry->text, n);
        buffer[n] = 0;
        return int(n);
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
}
