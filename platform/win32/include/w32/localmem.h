// The process's local heap (fixed blocks, optionally zero-filled) and its
// global memory, whose movable blocks are reached through their handle.
#pragma once

#include "base.h"

typedef HANDLE HLOCAL;
typedef HANDLE HGLOBAL;

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

// A block of at least size bytes (a fixed block's handle is its address);
// null on failure, with GetLastError ERROR_NOT_ENOUGH_MEMORY. Flags other
// than LMEM_ZEROINIT are ignored.
W32_EXPORT HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T size);
// Frees a block; null on success, the block when it cannot be freed. A null
// block does nothing.
W32_EXPORT HLOCAL WINAPI LocalFree(HLOCAL block);

// A global block: a fixed block's handle is its address; a movable block's
// handle is not, and its address comes from GlobalLock (each lock counted,
// GlobalUnlock answers whether locks remain). GlobalFree answers null on
// success and the handle when it is not a block of GlobalAlloc.
W32_EXPORT HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T size);
W32_EXPORT LPVOID WINAPI GlobalLock(HGLOBAL block);
W32_EXPORT BOOL WINAPI GlobalUnlock(HGLOBAL block);
W32_EXPORT HGLOBAL WINAPI GlobalFree(HGLOBAL block);
W32_EXPORT SIZE_T WINAPI GlobalSize(HGLOBAL block);
