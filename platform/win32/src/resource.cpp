// Resources found through a module's exported table.

#include <cstring>
#include <dlfcn.h>

#include "w32/module.h"
#include "w32/resource.h"

namespace {

const W32_RESOURCE_TABLE* table_of(HMODULE module) {
    void* handle = module;
    bool opened = false;
    if (!handle) {
        handle = dlopen(nullptr, RTLD_NOW);
        opened = true;
    }
    auto* table = static_cast<const W32_RESOURCE_TABLE*>(dlsym(handle, W32_RESOURCE_TABLE_SYMBOL));
    if (opened) dlclose(handle);
    return table;
}

WORD number_of(LPCSTR r) { return WORD(reinterpret_cast<ULONG_PTR>(r) & 0xFFFF); }

const W32_RESOURCE* find(HMODULE module, LPCSTR name, LPCSTR type) {
    const W32_RESOURCE_TABLE* table = table_of(module);
    if (!table || !IS_INTRESOURCE(type)) return nullptr;
    for (DWORD i = 0; i < table->count; ++i) {
        const W32_RESOURCE& r = table->entries[i];
        if (r.type != number_of(type)) continue;
        if (IS_INTRESOURCE(name) ? (!r.name && r.id == number_of(name))
                                 : (r.name && strcasecmp(r.name, name) == 0))
            return &r;
    }
    return nullptr;
}

} // namespace

W32_EXPORT int WINAPI LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size) {
    if (!buffer || size <= 0) return 0;
    const W32_RESOURCE* r = id <= 0xFFFF ? find(module, MAKEINTRESOURCEA(id), RT_STRING) : nullptr;
    if (!r) {
        buffer[0] = 0;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    int n = int(r->size) < size - 1 ? int(r->size) : size - 1;
    memcpy(buffer, r->data, size_t(n));
    buffer[n] = 0;
    return n;
}

W32_EXPORT HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    const W32_RESOURCE* r = find(module, name, type);
    if (!r) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return const_cast<W32_RESOURCE*>(r);
}

W32_EXPORT HGLOBAL WINAPI LoadResource(HMODULE, HRSRC resource) { return resource; }

W32_EXPORT LPVOID WINAPI LockResource(HGLOBAL data) {
    return data ? const_cast<void*>(static_cast<const W32_RESOURCE*>(data)->data) : nullptr;
}

W32_EXPORT DWORD WINAPI SizeofResource(HMODULE, HRSRC resource) {
    return resource ? static_cast<const W32_RESOURCE*>(resource)->size : 0;
}

W32_EXPORT BOOL WINAPI FreeResource(HGLOBAL) { return FALSE; }
