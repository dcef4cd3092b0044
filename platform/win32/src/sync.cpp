// Threads and waitable objects over pthreads.
//
// Every waitable object keeps its state under one process-wide mutex and
// one condition variable, which is broadcast whenever any object becomes
// signalled; this keeps waits on several objects simple and exact.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "w32/sync.h"

namespace {

// Never destroyed: detached threads may still signal while the process exits.
std::mutex& g_mutex = *new std::mutex;
std::condition_variable& g_changed = *new std::condition_variable;

enum class Kind { Event, Semaphore, Mutex, Thread, Process };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
    std::atomic<int> refs{1};
    // Under g_mutex.
    virtual bool signalled(DWORD tid) const = 0;
    virtual void acquire(DWORD tid) = 0;
};

struct Event : Object {
    Event(bool manual, bool state) : Object(Kind::Event), manual(manual), state(state) {}
    bool manual;
    bool state;
    bool signalled(DWORD) const override { return state; }
    void acquire(DWORD) override {
        if (!manual) state = false;
    }
};

struct Semaphore : Object {
    Semaphore(LONG count, LONG maximum) : Object(Kind::Semaphore), count(count), maximum(maximum) {}
    LONG count;
    LONG maximum;
    bool signalled(DWORD) const override { return count > 0; }
    void acquire(DWORD) override { --count; }
};

struct Mutex : Object {
    Mutex() : Object(Kind::Mutex) {}
    DWORD owner = 0;
    int depth = 0;
    bool signalled(DWORD tid) const override { return depth == 0 || owner == tid; }
    void acquire(DWORD tid) override {
        owner = tid;
        ++depth;
    }
};

struct Thread : Object {
    Thread() : Object(Kind::Thread) {}
    pthread_t pthread{};
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID parameter = nullptr;
    DWORD id = 0;
    bool ended = false;
    bool suspended = false;
    DWORD exit_code = STILL_ACTIVE;
    int priority = THREAD_PRIORITY_NORMAL;
    bool signalled(DWORD) const override { return ended; }
    void acquire(DWORD) override {}
};

// Pseudo-handles for the current thread and process.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(intptr_t(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(intptr_t(-2));

thread_local Thread* t_self = nullptr;
thread_local DWORD t_id = 0;

Object* object_of(HANDLE h) {
    if (!h || h == INVALID_HANDLE_VALUE || h == kCurrentThread) return nullptr;
    return static_cast<Object*>(h);
}

void release(Object* o) {
    // A running thread holds a reference to its own object, so a thread
    // object goes only after its (detached) thread has ended.
    if (o && o->refs.fetch_sub(1) == 1) delete o;
}

void* thread_main(void* arg) {
    auto* t = static_cast<Thread*>(arg);
    {
        std::unique_lock lock(g_mutex);
        t->id = GetCurrentThreadId();
        g_changed.notify_all();
        g_changed.wait(lock, [t] { return !t->suspended; });
    }
    t_self = t;
    DWORD code = t->start(t->parameter);
    {
        std::lock_guard lock(g_mutex);
        t->exit_code = code;
        t->ended = true;
    }
    g_changed.notify_all();
    release(t);
    return nullptr;
}

DWORD wait_objects(DWORD count, const HANDLE* handles, bool all, DWORD ms) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Object* objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = handles[i] == kCurrentThread ? t_self : object_of(handles[i]);
        if (!objects[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    DWORD tid = GetCurrentThreadId();
    auto ready = [&]() -> DWORD {
        if (all) {
            for (DWORD i = 0; i < count; ++i)
                if (!objects[i]->signalled(tid)) return WAIT_TIMEOUT;
            for (DWORD i = 0; i < count; ++i) objects[i]->acquire(tid);
            return WAIT_OBJECT_0;
        }
        for (DWORD i = 0; i < count; ++i)
            if (objects[i]->signalled(tid)) {
                objects[i]->acquire(tid);
                return WAIT_OBJECT_0 + i;
            }
        return WAIT_TIMEOUT;
    };
    std::unique_lock lock(g_mutex);
    DWORD r = ready();
    if (r != WAIT_TIMEOUT || ms == 0) return r;
    if (ms == INFINITE) {
        while ((r = ready()) == WAIT_TIMEOUT) g_changed.wait(lock);
        return r;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while ((r = ready()) == WAIT_TIMEOUT) {
        if (g_changed.wait_until(lock, deadline) == std::cv_status::timeout)
            return ready();
    }
    return r;
}

} // namespace

W32_EXPORT HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack_size,
                                      LPTHREAD_START_ROUTINE start, LPVOID parameter,
                                      DWORD flags, LPDWORD thread_id) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* t = new Thread;
    t->start = start;
    t->parameter = parameter;
    t->suspended = (flags & CREATE_SUSPENDED) != 0;
    t->refs = 2; // the handle and the running thread

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack_size) {
        // Small Windows stacks are rounded up to what this system needs;
        // sanitizer builds need much more room per frame.
        size_t minimum = size_t(PTHREAD_STACK_MIN);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        minimum = std::max<size_t>(minimum, 1024 * 1024);
#else
        minimum = std::max<size_t>(minimum, 64 * 1024);
#endif
        size_t size = std::max<size_t>(stack_size, minimum);
        long page = sysconf(_SC_PAGESIZE);
        size = (size + size_t(page) - 1) / size_t(page) * size_t(page);
        pthread_attr_setstacksize(&attr, size);
    }
    int rc = pthread_create(&t->pthread, &attr, thread_main, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete t;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    {
        std::unique_lock lock(g_mutex);
        g_changed.wait(lock, [t] { return t->id != 0; });
        if (thread_id) *thread_id = t->id;
    }
    return t;
}

W32_EXPORT DWORD WINAPI ResumeThread(HANDLE handle) {
    auto* o = object_of(handle);
    if (!o || o->kind != Kind::Thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return DWORD(-1);
    }
    auto* t = static_cast<Thread*>(o);
    DWORD previous;
    {
        std::lock_guard lock(g_mutex);
        previous = t->suspended ? 1 : 0;
        t->suspended = false;
    }
    g_changed.notify_all();
    return previous;
}

W32_EXPORT BOOL WINAPI GetExitCodeThread(HANDLE handle, LPDWORD exit_code) {
    auto* o = handle == kCurrentThread ? t_self : object_of(handle);
    if (!o || o->kind != Kind::Thread || !exit_code) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(g_mutex);
    *exit_code = static_cast<Thread*>(o)->exit_code;
    return TRUE;
}

W32_EXPORT BOOL WINAPI SetThreadPriority(HANDLE handle, int priority) {
    auto* o = handle == kCurrentThread ? t_self : object_of(handle);
    if (handle != kCurrentThread && (!o || o->kind != Kind::Thread)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Priorities are recorded only; the scheduler is left alone.
    if (o) static_cast<Thread*>(o)->priority = priority;
    return TRUE;
}

W32_EXPORT int WINAPI GetThreadPriority(HANDLE handle) {
    auto* o = handle == kCurrentThread ? t_self : object_of(handle);
    return o && o->kind == Kind::Thread ? static_cast<Thread*>(o)->priority
                                        : THREAD_PRIORITY_NORMAL;
}

W32_EXPORT DWORD WINAPI GetCurrentThreadId(void) {
    if (!t_id) t_id = DWORD(syscall(SYS_gettid));
    return t_id;
}

W32_EXPORT HANDLE WINAPI GetCurrentThread(void) { return kCurrentThread; }
W32_EXPORT DWORD WINAPI GetCurrentProcessId(void) { return DWORD(getpid()); }
W32_EXPORT HANDLE WINAPI GetCurrentProcess(void) { return kCurrentProcess; }

W32_EXPORT HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state,
                                      LPCSTR) {
    return new Event(manual_reset != 0, initial_state != 0);
}

static Event* event_of(HANDLE h) {
    auto* o = object_of(h);
    if (!o || o->kind != Kind::Event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<Event*>(o);
}

W32_EXPORT BOOL WINAPI SetEvent(HANDLE handle) {
    auto* e = event_of(handle);
    if (!e) return FALSE;
    {
        std::lock_guard lock(g_mutex);
        e->state = true;
    }
    g_changed.notify_all();
    return TRUE;
}

W32_EXPORT BOOL WINAPI ResetEvent(HANDLE handle) {
    auto* e = event_of(handle);
    if (!e) return FALSE;
    std::lock_guard lock(g_mutex);
    e->state = false;
    return TRUE;
}

W32_EXPORT HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initial_count,
                                          LONG maximum_count, LPCSTR) {
    if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return new Semaphore(initial_count, maximum_count);
}

W32_EXPORT BOOL WINAPI ReleaseSemaphore(HANDLE handle, LONG release_count, LPLONG previous_count) {
    auto* o = object_of(handle);
    if (!o || o->kind != Kind::Semaphore) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto* s = static_cast<Semaphore*>(o);
    {
        std::lock_guard lock(g_mutex);
        if (release_count <= 0 || release_count > s->maximum - s->count) {
            // Past the maximum: the count stays as it is.
            SetLastError(release_count <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
            return FALSE;
        }
        if (previous_count) *previous_count = s->count;
        s->count += release_count;
    }
    g_changed.notify_all();
    return TRUE;
}

W32_EXPORT HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCSTR) {
    auto* m = new Mutex;
    if (initial_owner) {
        m->owner = GetCurrentThreadId();
        m->depth = 1;
    }
    return m;
}

W32_EXPORT BOOL WINAPI ReleaseMutex(HANDLE handle) {
    auto* o = object_of(handle);
    if (!o || o->kind != Kind::Mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto* m = static_cast<Mutex*>(o);
    {
        std::lock_guard lock(g_mutex);
        if (m->depth == 0 || m->owner != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (--m->depth == 0) m->owner = 0;
    }
    g_changed.notify_all();
    return TRUE;
}

W32_EXPORT DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return wait_objects(1, &handle, false, milliseconds);
}

W32_EXPORT DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                                               DWORD milliseconds) {
    return wait_objects(count, handles, wait_all != 0, milliseconds);
}

W32_EXPORT BOOL WINAPI CloseHandle(HANDLE handle) {
    if (handle == kCurrentThread || handle == kCurrentProcess) return TRUE;
    auto* o = object_of(handle);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    release(o);
    return TRUE;
}

W32_EXPORT BOOL WINAPI DuplicateHandle(HANDLE, HANDLE source, HANDLE, LPHANDLE target, DWORD,
                                       BOOL, DWORD options) {
    Object* o = source == kCurrentThread ? t_self : object_of(source);
    if (!o || !target) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Handles name objects directly, so a duplicate is one more reference.
    o->refs.fetch_add(1);
    *target = o;
    if (options & DUPLICATE_CLOSE_SOURCE) release(o);
    return TRUE;
}

W32_EXPORT void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&cs->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    cs->initialized = 1;
}

W32_EXPORT void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    if (cs->initialized) pthread_mutex_destroy(&cs->mutex);
    cs->initialized = 0;
}

W32_EXPORT void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(&cs->mutex); }

W32_EXPORT BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    return pthread_mutex_trylock(&cs->mutex) == 0;
}

W32_EXPORT void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(&cs->mutex); }

// Thread-local storage: a fixed number of slots per thread.
namespace {
constexpr DWORD kTlsSlots = 1088;
std::mutex g_tls_mutex;
bool g_tls_used[kTlsSlots];
thread_local LPVOID t_tls[kTlsSlots];
} // namespace

W32_EXPORT DWORD WINAPI TlsAlloc(void) {
    std::lock_guard lock(g_tls_mutex);
    for (DWORD i = 0; i < kTlsSlots; ++i)
        if (!g_tls_used[i]) {
            g_tls_used[i] = true;
            return i;
        }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return TLS_OUT_OF_INDEXES;
}

W32_EXPORT BOOL WINAPI TlsFree(DWORD index) {
    std::lock_guard lock(g_tls_mutex);
    if (index >= kTlsSlots || !g_tls_used[index]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    g_tls_used[index] = false;
    return TRUE;
}

W32_EXPORT LPVOID WINAPI TlsGetValue(DWORD index) {
    if (index >= kTlsSlots) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return t_tls[index];
}

W32_EXPORT BOOL WINAPI TlsSetValue(DWORD index, LPVOID value) {
    if (index >= kTlsSlots) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_tls[index] = value;
    return TRUE;
}

W32_EXPORT void WINAPI Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec ts{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

W32_EXPORT DWORD WINAPI GetTickCount(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return DWORD(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

W32_EXPORT void WINAPI GetSystemInfo(LPSYSTEM_INFO info) {
    std::memset(info, 0, sizeof *info);
    info->wProcessorArchitecture = 0; // x86
    info->dwPageSize = DWORD(sysconf(_SC_PAGESIZE));
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    info->dwNumberOfProcessors = n > 0 ? DWORD(n) : 1;
    info->dwActiveProcessorMask =
        info->dwNumberOfProcessors >= sizeof(DWORD_PTR) * 8
            ? ~DWORD_PTR(0)
            : (DWORD_PTR(1) << info->dwNumberOfProcessors) - 1;
    info->dwProcessorType = 586;
    info->dwAllocationGranularity = 65536;
}

W32_EXPORT BOOL WINAPI GetProcessAffinityMask(HANDLE, PDWORD_PTR process_mask,
                                              PDWORD_PTR system_mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return FALSE;
    DWORD_PTR mask = 0;
    for (unsigned i = 0; i < sizeof(DWORD_PTR) * 8 && i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) mask |= DWORD_PTR(1) << i;
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    if (process_mask) *process_mask = mask;
    if (system_mask) *system_mask = info.dwActiveProcessorMask;
    return TRUE;
}

W32_EXPORT BOOL WINAPI SetProcessAffinityMask(HANDLE, DWORD_PTR mask) {
    if (mask == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned i = 0; i < sizeof(DWORD_PTR) * 8 && i < CPU_SETSIZE; ++i)
        if (mask & (DWORD_PTR(1) << i)) CPU_SET(i, &set);
    // Every thread of the process, as Windows does, is out of reach here;
    // the calling thread and the threads it starts later follow the mask.
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
