/*
 * Exercises thread records, posted values and the recursive lock with real threads. The fixture
 * brackets each of its tests with thread_lib_init and thread_lib_fini, so records exist only in
 * between. Tests that use thread_start pass a struct on their own stack to the routine, join the
 * thread, and then release its record or leave that to the final fini. The order of these steps
 * matters: joining needs the handle inside the record, and the struct must outlive the thread.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "thread.h"

namespace {

class Threads : public ::testing::Test {
protected:
    void SetUp() override { thread_lib_init(); }
    void TearDown() override { thread_lib_fini(); }
};

// Waits (bounded) until cond holds.
template <class F>
bool eventually(F cond) {
    // Sleeps at least 1 ms per round, so the limit is roughly 20 seconds or more; a condition that
    // never holds fails the test instead of hanging it.
    for (int i = 0; i < 20000 && !cond(); ++i) Sleep(1);
    return cond();
}

// Call it before thread_rec_release, since the handle belongs to the record and is closed with it.
// A failed ASSERT leaves only this helper, not the calling test.
void join(a_thread_rec* record) {
    ASSERT_NE(thread_handle(record), nullptr);
    EXPECT_EQ(WaitForSingleObject(thread_handle(record), 30000), WAIT_OBJECT_0);
}

TEST_F(Threads, NestedEntriesFreeTheLockOnlyAtTheLastLeave) {
    a_recursive_lock lock;
    lock_init(&lock);
    for (int i = 0; i < 3; ++i) lock_enter(&lock);
    EXPECT_EQ(lock.owner.load(), thread_self());
    EXPECT_EQ(lock.nestCount, 3);
    lock_leave(&lock);
    lock_leave(&lock);
    // Two leaves bring the count from 3 to 1, so the lock is still held and the tail still names
    // this thread.
    EXPECT_EQ(lock.tail.load(), thread_self());
    lock_leave(&lock);
    EXPECT_EQ(lock.tail.load(), nullptr);
    EXPECT_EQ(lock.owner.load(), nullptr);
    lock_destroy(&lock);
}

struct Waiter {
    a_recursive_lock* lock;
    std::string* order;
    char name;
};

DWORD WINAPI take_lock(LPVOID parameter) {
    auto* w = static_cast<Waiter*>(parameter);
    // The string has no protection of its own; appending inside the lock is what keeps the letters
    // whole and in order.
    lock_enter(w->lock);
    *w->order += w->name;
    lock_leave(w->lock);
    return 0;
}

TEST_F(Threads, WaitersGetTheLockInArrivalOrder) {
    a_recursive_lock lock;
    lock_init(&lock);
    std::string order;
    Waiter waiters[] = {{&lock, &order, 'A'}, {&lock, &order, 'B'}, {&lock, &order, 'C'}};
    std::vector<a_thread_rec*> records;
    // Held while the waiters start, so that each of them has to queue. Starting the next one only
    // after the previous one shows up as tail fixes the arrival order as A, B, C.
    lock_enter(&lock);
    for (auto& w : waiters) {
        a_thread_rec* record = thread_start(take_lock, 0, 16000, &w, "waiter");
        ASSERT_NE(record, nullptr);
        records.push_back(record);
        // It has queued once it is the most recent asker.
        ASSERT_TRUE(eventually([&] { return lock.tail.load() == record; }));
    }
    EXPECT_EQ(order, "");
    // Hands the lock to A; A's leave passes it to B, and B's to C.
    lock_leave(&lock);
    for (auto* record : records) join(record);
    EXPECT_EQ(order, "ABC");
    EXPECT_EQ(lock.tail.load(), nullptr);
    for (auto* record : records) thread_rec_release(record);
}

struct Shared {
    a_recursive_lock lock;
    long counter = 0;
};

DWORD WINAPI add_many(LPVOID parameter) {
    auto* shared = static_cast<Shared*>(parameter);
    for (int i = 0; i < 4000; ++i) {
        lock_enter(&shared->lock);
        // Enters a second time in every fifth round, 800 of the 4000, so nested and plain use are
        // mixed under contention.
        if (i % 5 == 0) lock_enter(&shared->lock);
        // Reading and writing in separate steps means that two threads inside the lock at once
        // could lose an increment and make the total too small.
        long value = shared->counter;
        shared->counter = value + 1;
        if (i % 5 == 0) lock_leave(&shared->lock);
        lock_leave(&shared->lock);
    }
    return 0;
}

TEST_F(Threads, LockKeepsASharedCounterExact) {
    Shared shared;
    lock_init(&shared.lock);
    std::vector<a_thread_rec*> records;
    for (int i = 0; i < 8; ++i) {
        records.push_back(thread_start(add_many, 0, 64000, &shared, "adder"));
        ASSERT_NE(records.back(), nullptr);
    }
    // The threads use shared on this stack frame, so they must have ended before the counter is
    // read and the frame goes away.
    for (auto* record : records) join(record);
    EXPECT_EQ(shared.counter, 8 * 4000);
    EXPECT_EQ(shared.lock.tail.load(), nullptr);
    for (auto* record : records) thread_rec_release(record);
}

struct Ping {
    a_thread_rec* starter;
    a_thread_rec* self = nullptr;
};

DWORD WINAPI answer_ping(LPVOID parameter) {
    auto* p = static_cast<Ping*>(parameter);
    p->self = thread_self();
    int32_t value = thread_wait();
    // Drops the thread's only own reference before posting, so the record is already marked as
    // ended when the starter wakes with 41 + 1 = 42.
    thread_end_signal(p->starter, value + 1);
    return 0;
}

bool collect(a_thread_rec* record, void* data) {
    static_cast<std::vector<a_thread_rec*>*>(data)->push_back(record);
    // False keeps thread_for_each going; true would stop it after the first record.
    return false;
}

TEST_F(Threads, StartedThreadHasItsRecordAndValuesPassBothWays) {
    Ping ping{thread_self()};
    a_thread_rec* record = thread_start(answer_ping, 0, 16000, &ping, "ping");
    ASSERT_NE(record, nullptr);
    std::vector<a_thread_rec*> listed;
    // The new thread cannot finish yet, because it waits for the value posted below; its record is
    // therefore sure to be listed.
    thread_for_each(collect, &listed);
    ASSERT_GE(listed.size(), 2u);
    EXPECT_EQ(listed.front(), record) << "newest first";

    thread_rec_post(record, 41);
    EXPECT_EQ(thread_wait(), 42);
    EXPECT_EQ(ping.self, record);

    // The thread has let go of its record; the starter's reference keeps it
    // valid, but it is no longer listed.
    join(record);
    // Reads the record after its thread has ended, which is valid only through the reference from
    // thread_start. The word is still 0, as set at creation.
    EXPECT_EQ(thread_get_user(record), 0);
    listed.clear();
    thread_for_each(collect, &listed);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), record), 0);
    // The last hold on an ended record, so this call unlinks and frees it.
    thread_rec_release(record);
}

DWORD WINAPI do_nothing(LPVOID) { return 0; }

TEST_F(Threads, LibraryFinishFreesRecordsOfEndedThreads) {
    // Not released by its starter: the final thread_lib_fini frees it (the
    // leak checker would report it otherwise).
    a_thread_rec* record = thread_start(do_nothing, 0, 16000, nullptr, "short");
    ASSERT_NE(record, nullptr);
    // Once the thread has ended its record is marked as ended, which is the condition for the
    // final fini to free it.
    join(record);

    // A nested init and fini leave the support running.
    a_thread_rec* self = thread_self();
    // The count goes from 1 to 2 and back to 1, so this fini returns before freeing anything.
    thread_lib_init();
    thread_lib_fini();
    EXPECT_EQ(thread_self(), self);
}

struct Counts {
    a_thread_rec* before_release_self;
    a_thread_rec* second_addref;
    a_thread_rec* first_release;
    a_thread_rec* second_release;
};

// Runs on a thread made directly by CreateThread, so it begins without a record and no other
// thread holds the one it makes. The count goes to 1 and 2 with the two addrefs, then to 1 and 0
// with the releases.
DWORD WINAPI count_references(LPVOID parameter) {
    auto* c = static_cast<Counts*>(parameter);
    thread_release_self(); // no record yet: nothing happens
    c->before_release_self = thread_release();
    a_thread_rec* mine = thread_addref();
    c->second_addref = thread_addref();
    thread_set_user(mine, 7);
    // Evaluated while both references exist, as the record is freed by the second release.
    bool kept = c->second_addref == mine && thread_get_user(mine) == 7;
    c->first_release = thread_release();
    c->second_release = thread_release();
    return kept ? 0 : 1;
}

TEST_F(Threads, OwnReferencesAreCounted) {
    Counts counts{};
    HANDLE thread = CreateThread(nullptr, 0, count_references, &counts, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    // Neither of the routine's results, so an exit code that was not fetched fails the check too.
    DWORD code = 99;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(counts.before_release_self, nullptr);
    // Compares addresses only; the record itself has been freed by now.
    EXPECT_EQ(counts.first_release, counts.second_addref) << "one reference left";
    EXPECT_EQ(counts.second_release, nullptr) << "the last release frees the record";
}

} // namespace
