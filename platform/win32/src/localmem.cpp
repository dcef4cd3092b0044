// The process's local heap over the C heap.

#include <cstdlib>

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
