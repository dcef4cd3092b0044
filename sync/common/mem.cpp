// Memory functions over the process heap, serialised by one heap lock that
// is made on first use.

#include "mem.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "w32/sync.h"

namespace {
CRITICAL_SECTION g_heap_cs;
LONG volatile g_heap_ready = 0;
LONG volatile g_heap_spin = 0;
} // namespace

void heap_lock() {
    if (!__atomic_load_n(&g_heap_ready, __ATOMIC_ACQUIRE)) {
        if (InterlockedExchange(&g_heap_spin, 1) == 0) {
            InitializeCriticalSection(&g_heap_cs);
            __atomic_store_n(&g_heap_ready, 1, __ATOMIC_RELEASE);
        } else {
            while (!__atomic_load_n(&g_heap_ready, __ATOMIC_ACQUIRE)) Sleep(50);
        }
    }
    EnterCriticalSection(&g_heap_cs);
}

void heap_unlock() { LeaveCriticalSection(&g_heap_cs); }

extern "C" __attribute__((weak)) void mem_out_of_memory(const char*) {}

void* mem_alloc(uint32_t size) {
    if (size == 0) return nullptr;
    heap_lock();
    void* p = malloc(size);
    heap_unlock();
    if (!p) mem_out_of_memory("Out of Memory");
    return p;
}

void* mem_calloc(uint32_t size) {
    void* p = mem_alloc(size);
    if (p) memset(p, 0, size);
    return p;
}

void* mem_calloc_n(uint32_t count, uint32_t size) {
    uint32_t total;
    if (__builtin_mul_overflow(count, size, &total)) return nullptr;
    return mem_calloc(total);
}

void* mem_realloc(void* block, uint32_t size) {
    if (!block) return mem_alloc(size);
    if (size == 0) {
        mem_free(block);
        return nullptr;
    }
    heap_lock();
    void* p = realloc(block, size);
    heap_unlock();
    if (!p) mem_out_of_memory("Out of Memory");
    return p;
}

void mem_free(void* block) {
    if (!block) return;
    heap_lock();
    free(block);
    heap_unlock();
}

void* mem_dup(const void* source, uint32_t size) {
    if (!source) return nullptr;
    void* p = mem_alloc(size);
    if (p) memcpy(p, source, size);
    return p;
}

// The global allocation operators of the programs stand on the same heap.
void* operator new(std::size_t size) {
    if (size > UINT32_MAX) throw std::bad_alloc();
    void* p = mem_alloc(size == 0 ? 1 : uint32_t(size));
    if (!p) throw std::bad_alloc();
    return p;
}

// The forms that give null instead of throwing take the same heap, so that
// every delete finds its block there, whichever form made it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (size > UINT32_MAX) return nullptr;
    return mem_alloc(size == 0 ? 1 : uint32_t(size));
}

void operator delete(void* block) noexcept { mem_free(block); }
void operator delete(void* block, std::size_t) noexcept { mem_free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { mem_free(block); }
