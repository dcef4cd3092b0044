/*
 * Exercises the Win32-style thread, semaphore, event, critical section, thread-local and
 * interlocked calls under real concurrency. Thread functions receive a pointer from the test and
 * report back through the exit code or the data it points to, so a test waits for its threads
 * before it reads a result. Those data live on the test's stack, which is another reason to wait
 * before returning. Waits of zero or a few milliseconds probe whether an object is signalled,
 * while long ones only bound how long a failure can hang.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <vector>

#include "w32/sync.h"

namespace {

DWORD WINAPI deep_recursion(LPVOID param) {
    // Uses a few kilobytes of stack: must fit in a thread asked for 16000 bytes.
    volatile char buffer[8000];
    // Writing the whole buffer touches the stack it claims, and volatile keeps the writes. Index
    // 100 holds 100, so the test sees 101.
    for (size_t i = 0; i < sizeof buffer; ++i) buffer[i] = char(i);
    *static_cast<int*>(param) = buffer[100] + 1;
    return 42;
}

TEST(Threads, SmallStackThreadRunsAndReportsExitCode) {
    int seen = 0;
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 16000, deep_recursion, &seen, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(seen, 101);
    EXPECT_TRUE(CloseHandle(t));
}

DWORD WINAPI wait_event(LPVOID param) {
    return WaitForSingleObject(static_cast<HANDLE>(param), 5000) == WAIT_OBJECT_0 ? 1 : 0;
}

TEST(Threads, SuspendedThreadStartsOnResume) {
    // Manual-reset and already signalled, so the thread would finish at once if it ran. The
    // timeout below can then only come from the suspension.
    HANDLE ev = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE t = CreateThread(nullptr, 0, wait_event, ev, CREATE_SUSPENDED, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
    // The result is the suspend count before the call: 1 means this call let the thread run.
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    CloseHandle(t);
    CloseHandle(ev);
}

TEST(Semaphores, ReleasePastMaximumFailsAndKeepsCount) {
    // Starts at 0 with a maximum of 1. The first release makes it 1; the second would make it 2,
    // so it is refused and the count stays.
    HANDLE s = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    ASSERT_NE(s, nullptr);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TOO_MANY_POSTS));
    // Exactly one count is there.
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    CloseHandle(s);
}

TEST(Events, AutoResetWakesOneWaiterManualResetStays) {
    HANDLE autoev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoev, 20), WAIT_TIMEOUT);
    SetEvent(autoev);
    // A successful wait consumes an auto-reset signal, so the same wait right after it times out.
    EXPECT_EQ(WaitForSingleObject(autoev, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoev, 0), WAIT_TIMEOUT);
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    HANDLE both[2] = {autoev, manual};
    SetEvent(manual);
    // Only the manual event is signalled, so the result names index 1. Waiting for both then fails
    // because the auto-reset event stays unsignalled.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), WAIT_TIMEOUT);
    CloseHandle(autoev);
    CloseHandle(manual);
}

TEST(Events, WaitTimesOutAfterAboutTheTimeGiven) {
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DWORD start = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(ev, 100), WAIT_TIMEOUT);
    // Unsigned subtraction gives the right span even if the tick counter wraps in between.
    DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 95u);
    EXPECT_LT(elapsed, 2000u);
    CloseHandle(ev);
}

struct Shared {
    CRITICAL_SECTION cs;
    long counter = 0;
};

DWORD WINAPI add_many(LPVOID param) {
    auto* s = static_cast<Shared*>(param);
    for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(&s->cs);
        // The owner may enter again but must leave as often as it entered; other threads stay out
        // until the second leave.
        EnterCriticalSection(&s->cs); // recursive
        ++s->counter;
        LeaveCriticalSection(&s->cs);
        LeaveCriticalSection(&s->cs);
    }
    return 0;
}

TEST(CriticalSections, RecursiveAndExclusive) {
    Shared s;
    InitializeCriticalSection(&s.cs);
    std::vector<HANDLE> threads;
    for (int i = 0; i < 4; ++i) threads.push_back(CreateThread(nullptr, 0, add_many, &s, 0, nullptr));
    EXPECT_EQ(WaitForMultipleObjects(DWORD(threads.size()), threads.data(), TRUE, 30000), WAIT_OBJECT_0);
    for (auto t : threads) CloseHandle(t);
    // Four threads times 10000 increments; a lost update would leave the sum short.
    EXPECT_EQ(s.counter, 40000);
    DeleteCriticalSection(&s.cs);
}

DWORD g_tls;

DWORD WINAPI tls_thread(LPVOID param) {
    TlsSetValue(g_tls, param);
    // Gives the other thread time to store its own pointer under the same index before this one
    // reads back.
    Sleep(10);
    return TlsGetValue(g_tls) == param ? 1 : 0;
}

TEST(ThreadLocalStorage, EachThreadSeesItsOwnValue) {
    g_tls = TlsAlloc();
    ASSERT_NE(g_tls, TLS_OUT_OF_INDEXES);
    int a, b;
    HANDLE t1 = CreateThread(nullptr, 0, tls_thread, &a, 0, nullptr);
    HANDLE t2 = CreateThread(nullptr, 0, tls_thread, &b, 0, nullptr);
    WaitForSingleObject(t1, INFINITE);
    WaitForSingleObject(t2, INFINITE);
    DWORD c1 = 0, c2 = 0;
    GetExitCodeThread(t1, &c1);
    GetExitCodeThread(t2, &c2);
    EXPECT_EQ(c1, 1u);
    EXPECT_EQ(c2, 1u);
    // This thread never stored a value, and a fresh slot reads as null.
    EXPECT_EQ(TlsGetValue(g_tls), nullptr);
    CloseHandle(t1);
    CloseHandle(t2);
    EXPECT_TRUE(TlsFree(g_tls));
}

TEST(Interlocked, ReturnsNewOrPreviousValues) {
    LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    // The comparand 8 does not match 9, so nothing is stored and the current 9 comes back.
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 1);
    EXPECT_EQ(v, 11);
}

} // namespace
