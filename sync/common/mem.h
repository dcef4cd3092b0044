// Memory of the synchronization programs: every block goes through these
// functions. A request of 0 bytes gives a null pointer and a null pointer
// may always be freed.
#pragma once

#include <cstdint>

void* mem_alloc(uint32_t size);
void* mem_calloc(uint32_t size);
// count * size bytes, cleared; null when the product does not fit 32 bits.
void* mem_calloc_n(uint32_t count, uint32_t size);
void* mem_realloc(void* block, uint32_t size);
void mem_free(void* block);
void* mem_dup(const void* source, uint32_t size);

// Told of every failed allocation. Each program may supply its own; the
// library's does nothing, so the caller sees the null pointer.
extern "C" void mem_out_of_memory(const char* text);

// The heap lock that brackets every heap call.
void heap_lock();
void heap_unlock();
