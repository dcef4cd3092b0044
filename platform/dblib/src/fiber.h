// A stack of its own on which a thread runs a job in turns with its caller:
// the caller resumes the job, the job suspends back to the caller, both on
// the caller's thread, with no other thread to hand over to.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <functional>

namespace dblib {

class Fiber {
public:
    Fiber();
    // The job must have ended (a suspended job's objects are not destroyed).
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Sets the next job; it runs on the first resume. The previous one has
    // ended.
    void start(std::function<void()> job);
    // Whether a job is set and has not ended.
    bool busy() const { return busy_; }
    // The caller's side: runs the job until it suspends or ends.
    void resume();
    // The job's side: back to the caller, until it resumes.
    void suspend();
    // The fiber whose job this thread runs at the moment, if any.
    static Fiber* current();

private:
    static void entry(unsigned high, unsigned low);
    void loop();
    void enter();   // the caller's side of a switch

    ucontext_t caller_{};
    ucontext_t own_{};
    char* memory_ = nullptr;    // the mapping: a guard page, then the stack
    size_t mapped_ = 0;
    char* stack_ = nullptr;     // its lowest address
    size_t stack_bytes_ = 0;
    std::function<void()> job_;
    bool busy_ = false;
    // What the sanitizers know of each side's stack.
    void* fake_stack_ = nullptr;
    const void* caller_bottom_ = nullptr;
    size_t caller_size_ = 0;
    void* tsan_own_ = nullptr;
    void* tsan_caller_ = nullptr;
};

} // namespace dblib
