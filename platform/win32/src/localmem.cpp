// The process's local heap over the C heap, and global memory with movable
// blocks behind handles.

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "w32/localmem.h"
#include "w32/system.h"

W32_EXPORT HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T size) {
    if (size == 0) size = 1;
    void* block = (flags & LMEM_ZEROINIT) ? calloc(1, size) : malloc(size);
    if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

W32_EXPORT HLOCAL WINAPI LocalFree(HLOCAL block) {
    free(block);
    return nullptr;
}

namespace {

struct GlobalBlock {
    void* data;
    SIZE_T size;
    bool movable;
    LONG locks = 0;
};

std::mutex& g_global_lock = *new std::mutex;
// By handle: a fixed block's address, or the token of a movable block.
auto& g_globals = *new std::unordered_map<HGLOBAL, GlobalBlock>;
uintptr_t g_next_token = 0x40000;

} // namespace

W32_EXPORT HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T size) {
    void* data = (flags & GMEM_ZEROINIT) ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
    if (!data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    bool movable = (flags & GMEM_MOVEABLE) != 0;
    std::lock_guard lock(g_global_lock);
    // A movable block's handle is a token that is never an address of the
    // block, so that code using it as one fails at once.
    HGLOBAL handle = movable ? reinterpret_cast<HGLOBAL>(g_next_token += 8) : data;
    g_globals[handle] = GlobalBlock{data, size, movable};
    return handle;
}

W32_EXPORT LPVOID WINAPI GlobalLock(HGLOBAL handle) {
    std::lock_guard lock(g_global_lock);
    auto it = g_globals.find(handle);
    if (it == g_globals.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (it->second.movable) ++it->second.locks;
    return it->second.data;
}

W32_EXPORT BOOL WINAPI GlobalUnlock(HGLOBAL handle) {
    std::lock_guard lock(g_global_lock);
    auto it = g_globals.find(handle);
    if (it == g_globals.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (it->second.locks > 0) --it->second.locks;
    SetLastError(ERROR_SUCCESS);
    return it->second.locks > 0;
}

W32_EXPORT HGLOBAL WINAPI GlobalFree(HGLOBAL handle) {
    if (!handle) return nullptr;
    void* data;
    {
        std::lock_guard lock(g_global_lock);
        auto it = g_globals.find(handle);
        if (it == g_globals.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return handle;
        }
        data = it->second.data;
        g_globals.erase(it);
    }
    free(data);
    return nullptr;
}

W32_EXPORT SIZE_T WINAPI GlobalSize(HGLOBAL handle) {
    std::lock_guard lock(g_global_lock);
    auto it = g_globals.find(handle);
    return it == g_globals.end() ? 0 : it->second.size;
}
