// The process's local heap: fixed blocks, optionally zero-filled.
#pragma once

#include "base.h"

typedef HANDLE HLOCAL;

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

// A block of at least size bytes (a fixed block's handle is its address);
// null on failure, with GetLastError ERROR_NOT_ENOUGH_MEMORY. Flags other
// than LMEM_ZEROINIT are ignored.
W32_EXPORT HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T size);
// Frees a block; null on success, the block when it cannot be freed. A null
// block does nothing.
W32_EXPORT HLOCAL WINAPI LocalFree(HLOCAL block);
