// Thread records, values between threads, thread start and the recursive
// lock.

#include "thread.h"

#include <new>

#include "mem.h"

namespace {

// The list of records and the lock that guards it.
a_thread_rec* g_head = nullptr;
a_recursive_lock g_lock;
std::atomic<int32_t> g_init_count{0};
std::atomic<DWORD> g_tls{TLS_OUT_OF_INDEXES};

void os_tls_alloc() { g_tls = TlsAlloc(); }

void os_tls_free() {
    DWORD slot = g_tls.exchange(TLS_OUT_OF_INDEXES);
    if (slot != TLS_OUT_OF_INDEXES) TlsFree(slot);
}

void os_tls_set(a_thread_rec* record) {
    DWORD slot = g_tls;
    if (slot != TLS_OUT_OF_INDEXES) TlsSetValue(slot, record);
}

a_thread_rec* os_tls_get() {
    DWORD slot = g_tls;
    return slot == TLS_OUT_OF_INDEXES ? nullptr : static_cast<a_thread_rec*>(TlsGetValue(slot));
}

// Under the global lock.
void unlink_record(a_thread_rec* record) {
    for (a_thread_rec** link = &g_head; *link; link = &(*link)->next)
        if (*link == record) {
            *link = record->next;
            return;
        }
}

void free_record(a_thread_rec* record) {
    CloseHandle(record->semaphore);
    if (record->threadHandle) CloseHandle(record->threadHandle);
    record->~a_thread_rec();
    mem_free(record);
}

// A record for the calling thread, held by `holds` other threads. It is
// in TLS before it is pushed onto the list, so the global lock (which asks
// for the caller's record) finds it.
a_thread_rec* create_record(int32_t holds) {
    if (g_tls == TLS_OUT_OF_INDEXES) return nullptr;
    void* block = mem_calloc(sizeof(a_thread_rec));
    if (!block) return nullptr;
    auto* record = new (block) a_thread_rec{};
    record->semaphore = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    if (!record->semaphore) {
        record->~a_thread_rec();
        mem_free(block);
        return nullptr;
    }
    record->threadId = GetCurrentThreadId();
    record->refCount = 1;
    record->holdCount = holds;
    // Threads not started through CreateThread (the program's first
    // thread) have no handle of their own to duplicate.
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                         &record->threadHandle, 0, FALSE, DUPLICATE_SAME_ACCESS))
        record->threadHandle = nullptr;
    os_tls_set(record);
    lock_enter(&g_lock);
    record->next = g_head;
    g_head = record;
    lock_leave(&g_lock);
    return record;
}

// What thread_start hands to the new thread, on the starter's stack.
struct a_thread_handover {
    a_thread_rec* record;
    HANDLE semaphore;
    LPTHREAD_START_ROUTINE routine;
    void* argument;
};

DWORD WINAPI thread_trampoline(LPVOID parameter) {
    auto* handover = static_cast<a_thread_handover*>(parameter);
    LPTHREAD_START_ROUTINE routine = handover->routine;
    void* argument = handover->argument;
    a_thread_rec* self = create_record(1);
    handover->record = self;
    ReleaseSemaphore(handover->semaphore, 1, nullptr); // the hand-over is gone after this
    if (!self) return 0; // the starter reports the failure; the routine does not run
    routine(argument);
    thread_release_self();
    return 0;
}

} // namespace

void thread_lib_init() {
    if (g_init_count == 0) {
        // The first call comes before any other thread uses the support.
        g_init_count = 1;
        os_tls_alloc();
        os_tls_set(nullptr);
        lock_init(&g_lock);
        create_record(0);
        return;
    }
    lock_enter(&g_lock);
    ++g_init_count;
    lock_leave(&g_lock);
}

void thread_lib_fini() {
    if (g_init_count == 0) return;
    lock_enter(&g_lock);
    if (--g_init_count > 0) {
        lock_leave(&g_lock);
        return;
    }
    // Free the caller's record and those of threads that have let go of
    // theirs; records of threads still running stay with them.
    a_thread_rec* self = os_tls_get();
    a_thread_rec* done = nullptr;
    for (a_thread_rec** link = &g_head; *link;) {
        a_thread_rec* record = *link;
        if (record == self || record->ended) {
            *link = record->next;
            record->next = done;
            done = record;
        } else {
            link = &record->next;
        }
    }
    lock_leave(&g_lock);
    os_tls_set(nullptr);
    while (done) {
        a_thread_rec* next = done->next;
        free_record(done);
        done = next;
    }
    lock_destroy(&g_lock);
    os_tls_free();
}

a_thread_rec* thread_self() {
    a_thread_rec* record = os_tls_get();
    return record ? record : create_record(0);
}

a_thread_rec* thread_rec_create() { return create_record(0); }

a_thread_rec* thread_addref() {
    a_thread_rec* record = os_tls_get();
    if (!record) return create_record(0);
    ++record->refCount;
    return record;
}

a_thread_rec* thread_release() {
    a_thread_rec* record = os_tls_get();
    if (!record) return nullptr;
    if (--record->refCount > 0) return record;
    thread_release_self();
    return nullptr;
}

void thread_release_self() {
    a_thread_rec* self = os_tls_get();
    if (!self) return;
    lock_enter(&g_lock);
    self->ended = true;
    bool free_now = self->holdCount == 0;
    if (free_now) unlink_record(self);
    lock_leave(&g_lock);
    // A held record may be freed by its holder from here on.
    os_tls_set(nullptr);
    if (free_now) free_record(self);
}

void thread_rec_release(a_thread_rec* record) {
    if (!record) return;
    lock_enter(&g_lock);
    bool free_now = --record->holdCount == 0 && record->ended;
    if (free_now) unlink_record(record);
    lock_leave(&g_lock);
    if (free_now) free_record(record);
}

void thread_set_user(a_thread_rec* record, intptr_t word) { record->userWord = word; }
intptr_t thread_get_user(a_thread_rec* record) { return record->userWord; }
HANDLE thread_handle(a_thread_rec* record) { return record->threadHandle; }

void thread_for_each(bool (*callback)(a_thread_rec*, void*), void* data) {
    lock_enter(&g_lock);
    for (a_thread_rec* record = g_head; record; record = record->next)
        if (!record->ended && callback(record, data)) break;
    lock_leave(&g_lock);
}

int32_t thread_wait() {
    a_thread_rec* self = thread_self();
    WaitForSingleObject(self->semaphore, INFINITE);
    return self->postedValue;
}

void thread_rec_post(a_thread_rec* record, int32_t value) {
    record->postedValue = value;
    ReleaseSemaphore(record->semaphore, 1, nullptr);
}

void thread_end_signal(a_thread_rec* target, int32_t value) {
    thread_release();
    thread_rec_post(target, value);
}

a_thread_rec* thread_start(LPTHREAD_START_ROUTINE routine, uint32_t, uint32_t stack_size,
                           void* argument, const char*) {
    if (!routine || !thread_self()) return nullptr;
    a_thread_handover handover{nullptr, CreateSemaphoreA(nullptr, 0, 1, nullptr), routine, argument};
    if (!handover.semaphore) return nullptr;
    if (os_thread_create(thread_trampoline, 0, stack_size, &handover) == 0xFFFFFFFFu) {
        CloseHandle(handover.semaphore);
        return nullptr;
    }
    WaitForSingleObject(handover.semaphore, INFINITE);
    CloseHandle(handover.semaphore);
    return handover.record;
}

uint32_t os_thread_create(LPTHREAD_START_ROUTINE routine, uint32_t, uint32_t stack_size,
                          void* argument) {
    // CreateThread returns once the new thread runs and has its id.
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, stack_size, routine, argument, 0, &id);
    if (!thread) return 0xFFFFFFFFu;
    CloseHandle(thread);
    return id;
}

void os_yield() {}

HMODULE os_load_library(const char* name) { return LoadLibraryA(name); }

HMODULE os_load_library_quiet(const char* name) {
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(name);
    SetErrorMode(previous);
    return module;
}

FARPROC os_get_proc(HMODULE module, const char* name) { return GetProcAddress(module, name); }

void os_free_library(HMODULE module) {
    if (module) FreeLibrary(module);
}

void lock_init(a_recursive_lock* lock) {
    lock->tail = nullptr;
    lock->owner = nullptr;
    lock->nestCount = 0;
}

void lock_enter(a_recursive_lock* lock) {
    a_thread_rec* self = thread_self();
    if (lock->owner.load(std::memory_order_relaxed) == self) {
        ++lock->nestCount;
        return;
    }
    // Queue behind the most recent asker. The link is written before each
    // attempt, so a published tail always carries a valid link.
    a_thread_rec* before = nullptr;
    do {
        self->waiterLink.store(before, std::memory_order_relaxed);
    } while (!lock->tail.compare_exchange_strong(before, self));
    if (before) {
        // The owner's leave hands the lock over with a post of 0.
        os_yield();
        WaitForSingleObject(self->semaphore, INFINITE);
    }
    lock->nestCount = 1;
    lock->owner.store(self, std::memory_order_relaxed);
}

void lock_leave(a_recursive_lock* lock) {
    if (--lock->nestCount > 0) return;
    a_thread_rec* owner = lock->owner.load(std::memory_order_relaxed);
    lock->owner.store(nullptr, std::memory_order_relaxed);
    a_thread_rec* found = owner;
    if (lock->tail.compare_exchange_strong(found, nullptr)) return; // nobody queued: free
    // The waiters form a chain from the newest (in tail) back to the owner;
    // the oldest one, whose link is the owner, gets the lock.
    a_thread_rec* next = found;
    while (next->waiterLink.load(std::memory_order_relaxed) != owner)
        next = next->waiterLink.load(std::memory_order_relaxed);
    next->waiterLink.store(nullptr, std::memory_order_relaxed);
    thread_rec_post(next, 0);
}

void lock_destroy(a_recursive_lock*) {}
