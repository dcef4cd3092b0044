// Thread support: a record per thread that uses it (held in thread-local
// storage and linked into one global list), a semaphore per thread on which
// other threads post a 32-bit value, a thread start that returns only once
// the new thread has its record, and a recursive lock whose waiters queue
// without an operating-system lock and are woken one at a time in arrival
// order.
//
// The support is used between the first thread_lib_init and the matching
// last thread_lib_fini; finish it only after the threads that use it have
// ended. A thread ends by returning from its start routine.
#pragma once

#include <atomic>
#include <cstdint>

#include "w32/module.h"
#include "w32/sync.h"

struct a_thread_rec {
    a_thread_rec* next;                     // global list, newest first
    std::atomic<a_thread_rec*> waiterLink;  // while queued for a lock: the thread before it
    int32_t postedValue;                    // value of the last thread_rec_post
    HANDLE semaphore;                       // count 0, maximum 1
    uint32_t threadId;
    int32_t refCount;                       // the thread's own references; 1 at creation
    intptr_t userWord;                      // free for the owner of the thread; 0 at creation
    HANDLE threadHandle;                    // the thread's own handle (null for the first thread)
    // References held by other threads (the starter's, see thread_start),
    // and whether the thread has let go of the record. Both under the
    // global lock.
    int32_t holdCount;
    bool ended;
};

struct a_recursive_lock {
    // The thread that most recently asked for the lock; null when free.
    std::atomic<a_thread_rec*> tail;
    // The owning thread (null while the lock is being handed over).
    std::atomic<a_thread_rec*> owner;
    int32_t nestCount; // changed only by the owner
};

// Library life cycle, counted.
void thread_lib_init();
void thread_lib_fini();

// The calling thread's record, made when it has none (null when the support
// is not initialised or memory runs out).
a_thread_rec* thread_self();
a_thread_rec* thread_rec_create();
// One more own reference (the record is made when there is none).
a_thread_rec* thread_addref();
// One own reference less; at 0 the thread lets go of its record
// (thread_release_self) and null is returned.
a_thread_rec* thread_release();
// The calling thread lets go of its record, if it has one: it is unlinked
// and freed, or, while another thread holds it, kept until released.
void thread_release_self();

void thread_set_user(a_thread_rec* record, intptr_t word);
intptr_t thread_get_user(a_thread_rec* record);
HANDLE thread_handle(a_thread_rec* record);

// Calls callback for the record of each thread that still holds its
// record, newest first, under the global lock, until it returns true.
void thread_for_each(bool (*callback)(a_thread_rec* record, void* data), void* data);

// Waits on the caller's own semaphore, then gives the value posted to it.
int32_t thread_wait();
void thread_rec_post(a_thread_rec* record, int32_t value);
// The last act of a thread before it returns from its routine: lets go of
// one own reference, then posts the value to the target.
void thread_end_signal(a_thread_rec* target, int32_t value);

// Starts routine(argument) on a new thread with the given stack size and
// gives the new thread's record, or null. The name is accepted and not
// used. The caller holds a reference to the record, so it stays valid
// after the thread has ended, until thread_rec_release or the final
// thread_lib_fini.
a_thread_rec* thread_start(LPTHREAD_START_ROUTINE routine, uint32_t unused, uint32_t stack_size,
                           void* argument, const char* name);
// Drops the reference thread_start gave.
void thread_rec_release(a_thread_rec* record);

// Operating-system layer.
// Starts routine(argument) on a new thread; its thread id, or 0xFFFFFFFF.
uint32_t os_thread_create(LPTHREAD_START_ROUTINE routine, uint32_t unused, uint32_t stack_size,
                          void* argument);
// Called by a thread just before it sleeps in a lock queue.
void os_yield();
HMODULE os_load_library(const char* name);
// The same, with the system's open-file error box kept away.
HMODULE os_load_library_quiet(const char* name);
FARPROC os_get_proc(HMODULE module, const char* name);
void os_free_library(HMODULE module);

// The recursive lock.
void lock_init(a_recursive_lock* lock);
void lock_enter(a_recursive_lock* lock);
void lock_leave(a_recursive_lock* lock);
void lock_destroy(a_recursive_lock* lock);
