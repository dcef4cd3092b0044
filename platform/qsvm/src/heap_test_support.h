// A heap for one test; the test asserts nothing leaked and nothing was
// freed wrongly before it goes.
#pragma once

#include <gtest/gtest.h>

#include "qsvm/host.h"

struct TestHeap {
    HostHeap* heap = qsvm_HeapCreate("test");
    uint32_t objects = qsvm_ObjectsLive();
    uint32_t violations = qsvm_SqlTextViolations();
    ~TestHeap() { qsvm_HeapDestroy(heap); }
    // Nothing leaked, nothing refused, no room breach.
    void expect_clean() const {
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        EXPECT_EQ(qsvm_HeapMisuse(heap), 0u);
        EXPECT_EQ(qsvm_ObjectsLive(), objects);
        EXPECT_EQ(qsvm_SqlTextViolations(), violations);
    }
    operator HostHeap*() const { return heap; }
};
