/*
 * Checks the null and zero-size rules of the memory functions, the overflow test of the counted
 * form, and that threads can allocate, resize and free at once under the single heap lock.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "mem.h"
#include "w32/sync.h"

namespace {

TEST(Memory, NullConventions) {
    EXPECT_EQ(mem_alloc(0), nullptr);
    EXPECT_EQ(mem_calloc(0), nullptr);
    EXPECT_EQ(mem_realloc(nullptr, 0), nullptr);
    mem_free(nullptr);
    EXPECT_EQ(mem_dup(nullptr, 4), nullptr);

    void* p = mem_alloc(8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mem_realloc(p, 0), nullptr); // frees p (the sanitizer would report a leak otherwise)

    char* c = static_cast<char*>(mem_calloc(16));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(c[i], 0);
    c = static_cast<char*>(mem_realloc(c, 32));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c[15], 0);
    // The size of 4 includes the terminator, which mem_dup does not add.
    char* d = static_cast<char*>(mem_dup("abc", 4));
    EXPECT_STREQ(d, "abc");
    mem_free(d);
    mem_free(c);
}

TEST(Memory, CallocOfCountRefusesOverflow) {
    EXPECT_EQ(mem_calloc_n(0x10000, 0x10000), nullptr);
    // This product would wrap to 0xFFFFFFFE, a request of nearly 4 GB. The one above would wrap to
    // 0, which gives null even without the overflow check.
    EXPECT_EQ(mem_calloc_n(0xFFFFFFFFu, 2), nullptr);
    EXPECT_EQ(mem_calloc_n(0, 4), nullptr);
    auto* p = static_cast<uint32_t*>(mem_calloc_n(4, sizeof(uint32_t)));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3], 0u);
    mem_free(p);
}

TEST(Memory, NewOfZeroBytesGivesABlock) {
    // A size of 0 is raised to 1, since mem_alloc(0) would give null.
    void* p = ::operator new(0);
    EXPECT_NE(p, nullptr);
    ::operator delete(p);
    ::operator delete(nullptr);
}

DWORD WINAPI churn(LPVOID) {
    std::vector<void*> blocks;
    for (int i = 0; i < 2000; ++i) {
        // Sizes run from 16 to 79. The vector's own growth takes the same lock through operator
        // new.
        blocks.push_back(mem_alloc(uint32_t(16 + i % 64)));
        if (i % 3 == 0) {
            blocks.back() = mem_realloc(blocks.back(), 200);
        }
    }
    for (void* b : blocks) mem_free(b);
    return 0;
}

TEST(Memory, ManyThreadsShareTheHeap) {
    HANDLE threads[6];
    for (auto& t : threads) t = CreateThread(nullptr, 0, churn, nullptr, 0, nullptr);
    // The time limit turns a deadlock into a failure instead of a hang.
    EXPECT_EQ(WaitForMultipleObjects(6, threads, TRUE, 60000), WAIT_OBJECT_0);
    for (auto t : threads) CloseHandle(t);
}

} // namespace
