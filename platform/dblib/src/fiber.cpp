#include "fiber.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define DBLIB_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DBLIB_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define DBLIB_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DBLIB_TSAN 1
#endif
#endif

#ifdef DBLIB_ASAN
#include <dlfcn.h>
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef DBLIB_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace dblib {

namespace {

// As much as a thread gets by default (the C library takes it from the
// stack's limit): a batch runs here what it would run on the connection's
// worker thread. 8 MiB where the default cannot be read.
size_t stack_bytes() {
    size_t size = 0;
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size >= (size_t(1) << 20) ? size : size_t(8) << 20;
}

thread_local Fiber* t_current = nullptr;

#ifdef DBLIB_ASAN
// AddressSanitizer's own swapcontext warns on the standard error that it
// may not follow the switch; the switches here tell it themselves (the
// start and finish calls around each), so they call the C library's.
int switch_context(ucontext_t* from, const ucontext_t* to) {
    using Swap = int (*)(ucontext_t*, const ucontext_t*);
    static const Swap swap = [] {
        void* found = dlsym(RTLD_NEXT, "swapcontext");
        return found ? reinterpret_cast<Swap>(found) : &swapcontext;
    }();
    return swap(from, to);
}
#else
int switch_context(ucontext_t* from, const ucontext_t* to) { return swapcontext(from, to); }
#endif

} // namespace

Fiber::Fiber() {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    stack_bytes_ = (stack_bytes() + page - 1) / page * page;
    mapped_ = stack_bytes_ + page;
    void* memory = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                        -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    memory_ = static_cast<char*>(memory);
    // The lowest page stops a stack that overflows.
    mprotect(memory_, page, PROT_NONE);
    getcontext(&own_);
    stack_ = memory_ + page;
    own_.uc_stack.ss_sp = stack_;
    own_.uc_stack.ss_size = stack_bytes_;
    own_.uc_link = nullptr;
    // The pointer goes over in two halves: makecontext passes ints (64
    // bits whatever a pointer's width, so that the shift is defined).
    const uint64_t self = reinterpret_cast<uintptr_t>(this);
    makecontext(&own_, reinterpret_cast<void (*)()>(&Fiber::entry), 2, unsigned(self >> 32), unsigned(self & 0xffffffffu));
#ifdef DBLIB_TSAN
    tsan_own_ = __tsan_create_fiber(0);
#endif
#ifdef DBLIB_ASAN
    // Memory mapped again may still be marked as it was last used.
    ASAN_UNPOISON_MEMORY_REGION(memory_, mapped_);
#endif
}

Fiber::~Fiber() {
#ifdef DBLIB_TSAN
    __tsan_destroy_fiber(tsan_own_);
#endif
#ifdef DBLIB_ASAN
    // The frames left on the stack keep their poisoned edges: the memory
    // may be mapped again for anything.
    ASAN_UNPOISON_MEMORY_REGION(memory_, mapped_);
#endif
    munmap(memory_, mapped_);
}

void Fiber::start(std::function<void()> job) {
    job_ = std::move(job);
    busy_ = true;
}

Fiber* Fiber::current() { return t_current; }

void Fiber::entry(unsigned high, unsigned low) {
    Fiber* self = reinterpret_cast<Fiber*>(static_cast<uintptr_t>((uint64_t(high) << 32) | uint64_t(low)));
#ifdef DBLIB_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &self->caller_bottom_, &self->caller_size_);
#endif
    self->loop();
}

void Fiber::loop() {
    // Never returns: each job ends by suspending, and the next resumes here.
    for (;;) {
        job_();
        job_ = nullptr;
        busy_ = false;
        suspend();
    }
}

void Fiber::resume() {
    if (!busy_) return;
    Fiber* const outer = t_current;
    t_current = this;
    enter();
    t_current = outer;
}

void Fiber::enter() {
#ifdef DBLIB_ASAN
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, stack_, stack_bytes_);
#endif
#ifdef DBLIB_TSAN
    tsan_caller_ = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(tsan_own_, 0);
#endif
    switch_context(&caller_, &own_);
#ifdef DBLIB_ASAN
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
}

void Fiber::suspend() {
#ifdef DBLIB_ASAN
    __sanitizer_start_switch_fiber(&fake_stack_, caller_bottom_, caller_size_);
#endif
#ifdef DBLIB_TSAN
    __tsan_switch_to_fiber(tsan_caller_, 0);
#endif
    switch_context(&own_, &caller_);
#ifdef DBLIB_ASAN
    __sanitizer_finish_switch_fiber(fake_stack_, &caller_bottom_, &caller_size_);
#endif
}

} // namespace dblib
