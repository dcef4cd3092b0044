// Threads, waitable objects, critical sections, thread-local storage and
// the interlocked operations.
#pragma once

#include <pthread.h>

#include "base.h"

// Declares the calls by which threads are started, wait for one another and share data, and
// implements the interlocked operations inline on the compiler's atomic builtins. Threads, events,
// semaphores and mutexes share the HANDLE type, so the same wait, duplicate and close calls serve
// them. A critical section has no handle: it lives in the caller's memory, must be initialised
// before it is entered, and cannot be given to the wait calls. The interlocked operations are
// sequentially consistent, so data written before one of them is visible to a thread that reads
// its result through another.
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// A recursive lock held in the caller's memory, as on Windows.
typedef struct _CRITICAL_SECTION {
    // The mutex is stored in place, so the structure must stay at one address while in use; POSIX
    // leaves locking a copy of a mutex undefined.
    pthread_mutex_t mutex;
    LONG initialized;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

// A thread created with this flag does not run its start routine until ResumeThread is called on
// it.
#define CREATE_SUSPENDED 0x00000004
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000

// A wait for several objects adds the index of the handle to the base value: index 2 gives 0x02,
// or 0x82 for an abandoned mutex. With at most 64 handles the ranges 0x00-0x3F and 0x80-0xBF
// cannot meet each other or WAIT_TIMEOUT.
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
// Shares the value range of real exit codes, so a thread that returns 259 looks as if it were
// still running; wait on the handle to be sure.
#define STILL_ACTIVE 259

// Compare the result of TlsAlloc with this value, not with 0, which is a valid index.
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu

#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2

#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002

// Threads. A thread ends by returning from its start routine.
W32_EXPORT HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size,
                                      LPTHREAD_START_ROUTINE start, LPVOID parameter,
                                      DWORD flags, LPDWORD thread_id);
W32_EXPORT DWORD WINAPI ResumeThread(HANDLE thread);
W32_EXPORT BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
W32_EXPORT BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
W32_EXPORT int WINAPI GetThreadPriority(HANDLE thread);
W32_EXPORT DWORD WINAPI GetCurrentThreadId(void);
W32_EXPORT HANDLE WINAPI GetCurrentThread(void);
W32_EXPORT DWORD WINAPI GetCurrentProcessId(void);
W32_EXPORT HANDLE WINAPI GetCurrentProcess(void);

// Waitable objects.
W32_EXPORT HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset,
                                      BOOL initial_state, LPCSTR name);
W32_EXPORT BOOL WINAPI SetEvent(HANDLE event);
W32_EXPORT BOOL WINAPI ResetEvent(HANDLE event);
W32_EXPORT HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initial_count,
                                          LONG maximum_count, LPCSTR name);
W32_EXPORT BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG release_count,
                                        LPLONG previous_count);
W32_EXPORT HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner,
                                      LPCSTR name);
W32_EXPORT BOOL WINAPI ReleaseMutex(HANDLE mutex);
W32_EXPORT DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
W32_EXPORT DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles,
                                               BOOL wait_all, DWORD milliseconds);
W32_EXPORT BOOL WINAPI CloseHandle(HANDLE handle);
W32_EXPORT BOOL WINAPI DuplicateHandle(HANDLE source_process, HANDLE source,
                                       HANDLE target_process, LPHANDLE target,
                                       DWORD access, BOOL inherit, DWORD options);

// Critical sections (recursive).
W32_EXPORT void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs);
W32_EXPORT void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs);
W32_EXPORT void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs);
// Nonzero means the caller now holds the lock and owes one LeaveCriticalSection, just as after
// EnterCriticalSection.
W32_EXPORT BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs);
W32_EXPORT void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs);

// Thread-local storage.
W32_EXPORT DWORD WINAPI TlsAlloc(void);
W32_EXPORT BOOL WINAPI TlsFree(DWORD index);
W32_EXPORT LPVOID WINAPI TlsGetValue(DWORD index);
W32_EXPORT BOOL WINAPI TlsSetValue(DWORD index, LPVOID value);

// Time.
W32_EXPORT void WINAPI Sleep(DWORD milliseconds);
// The 32-bit millisecond count wraps after about 49.7 days. Unsigned subtraction still gives the
// elapsed time: from 0xFFFFFFF0 to 0x10 is 0x20, or 32 ms.
W32_EXPORT DWORD WINAPI GetTickCount(void);

// Process affinity and system information.
typedef struct _SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

W32_EXPORT void WINAPI GetSystemInfo(LPSYSTEM_INFO info);
W32_EXPORT BOOL WINAPI GetProcessAffinityMask(HANDLE process, PDWORD_PTR process_mask,
                                              PDWORD_PTR system_mask);
W32_EXPORT BOOL WINAPI SetProcessAffinityMask(HANDLE process, DWORD_PTR mask);

// Interlocked operations on 32-bit words.
inline LONG InterlockedIncrement(LONG volatile* target) {
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
// Returns the new value, so when a reference count drops from 1 exactly one caller sees 0.
inline LONG InterlockedDecrement(LONG volatile* target) {
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// Returns the value before the addition, unlike InterlockedIncrement: adding 3 to 5 stores 8 and
// returns 5.
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
    // On a mismatch the builtin writes the value it found into the local comparand; on a match
    // comparand already equals the old value. The false asks for the strong form: a spurious
    // failure would return comparand and look like a successful exchange.
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}
// Works on the full width of a pointer, which the LONG versions would cut to 32 bits on a 64-bit
// platform.
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange,
                                               PVOID comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    // The former pointer in both cases; the exchange took place only if it equals the comparand
    // the caller passed.
    return comparand;
}
