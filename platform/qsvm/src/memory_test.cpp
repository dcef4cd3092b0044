#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "heap_test_support.h"
#include "w32/settings.h"

namespace {

TEST(Heap, BlocksAreFilledAndCounted) {
    TestHeap heap;
    auto* a = static_cast<unsigned char*>(qsvm_HeapAlloc(heap, 16, 7));
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a[i], 0xA5) << i;
    char* b = qsvm_HeapStrDup(heap, "text", 0);
    EXPECT_STREQ(b, "text");
    EXPECT_EQ(qsvm_HeapStrDup(heap, nullptr, 0), nullptr);
    EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 2u);
    qsvm_HeapFree(heap, a);
    qsvm_HeapFree(nullptr, b); // a null heap frees a block of any heap
    qsvm_HeapFree(heap, nullptr);
    heap.expect_clean();
}

TEST(Heap, FreesOnTheWrongHeapAreRefusedAndCounted) {
    TestHeap one, two;
    void* block = qsvm_HeapAlloc(one, 8, 0);
    uint32_t all = qsvm_HeapMisuse(nullptr);
    qsvm_HeapFree(two, block); // wrong heap: the block stays
    EXPECT_EQ(qsvm_HeapMisuse(two), 1u);
    EXPECT_EQ(qsvm_HeapLiveBlocks(one), 1u);
    qsvm_HeapFree(one, block);
    qsvm_HeapFree(one, block); // second free
    char stack[4];
    qsvm_HeapFree(one, stack); // no block at all
    qsvm_Delete(stack);
    EXPECT_EQ(qsvm_HeapMisuse(one), 2u);
    EXPECT_EQ(qsvm_HeapMisuse(nullptr), all + 4);
    EXPECT_EQ(qsvm_HeapLiveBlocks(one), 0u);
}

TEST(Heap, ReallocKeepsTheTextAndMoves) {
    TestHeap heap;
    char* p = qsvm_HeapStrDup(heap, "abc", 0);
    auto* q = static_cast<char*>(qsvm_HeapRealloc(heap, p, 100));
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "abc");
    EXPECT_EQ(static_cast<unsigned char>(q[50]), 0xA5);
    EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 1u);
    TestHeap other;
    EXPECT_EQ(qsvm_HeapRealloc(other, q, 10), nullptr); // not the other heap's
    qsvm_HeapFree(heap, q);
    heap.expect_clean();
}

TEST(Heap, ObjectsAreCountedApart) {
    TestHeap heap;
    void* object = qsvm_New(40);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(qsvm_ObjectsLive(), heap.objects + 1);
    EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
    qsvm_Delete(object);
    qsvm_Delete(nullptr);
    heap.expect_clean();
}

TEST(Heap, Texts) {
    TestHeap heap;
    w32::AnsiCodePage cp("1252");
    char16_t* wide = qsvm_AnsiToWide(heap, "caf\xe9", 3);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), u"caf\u00e9");
    char* ansi = qsvm_WideToAnsi(heap, wide, 0);
    EXPECT_STREQ(ansi, "caf\xe9");

    char* text = nullptr;
    EXPECT_STREQ(qsvm_StrAppend(heap, &text, "create ", 0), "create ");
    EXPECT_STREQ(qsvm_StrAppend(heap, &text, "view v", 0), "create view v");
    EXPECT_STREQ(text, "create view v");

    char padded[] = "name   ";
    EXPECT_STREQ(qsvm_StrTrimRight(padded, ' '), "name");
    char moved[] = "abcdef";
    qsvm_MemCopy(moved + 2, moved, 4);
    EXPECT_STREQ(moved, "ababcd");

    for (void* p : {static_cast<void*>(wide), static_cast<void*>(ansi), static_cast<void*>(text)})
        qsvm_HeapFree(heap, p);
    heap.expect_clean();
}

TEST(Heap, DestroyFreesWhatIsLeft) {
    HostHeap* heap = qsvm_HeapCreate("left");
    qsvm_HeapAlloc(heap, 10, 0);
    qsvm_ListCreate(heap, 0);
    EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 2u);
    qsvm_HeapDestroy(heap); // the sanitizers see no leak
}

} // namespace
