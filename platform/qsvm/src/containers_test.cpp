/*
 * Exercises the runtime's pointer lists and keyed tables through their exported calls, on a heap
 * that lives for one test. The items stay the caller's, so most checks compare pointers or small
 * sequence numbers rather than copies. A list is read both through its own cursor and by following
 * its node links, as the two must agree after removals. Each test destroys its containers before
 * expect_clean, because a list or table still alive counts as a live block.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "heap_test_support.h"

namespace {

// The items as a driver walks them inline.
std::vector<std::string> walk(const HostList* list) {
    std::vector<std::string> items;
    for (HostListNode* n = list->first; n; n = n->next) items.push_back(static_cast<const char*>(n->item));
    return items;
}

TEST(List, OneCursorAndAReadableCount) {
    TestHeap heap;
    HostList* list = qsvm_ListCreate(heap, 3);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(qsvm_ListFirst(list), nullptr);
    const char* items[] = {"a", "b", "c", "d"};
    for (const char* item : items) ASSERT_EQ(qsvm_ListAppend(list, const_cast<char*>(item)), 0);
    EXPECT_EQ(list->count, 4u);
    EXPECT_EQ(qsvm_ListCount(list), 4u);
    EXPECT_EQ(walk(list), (std::vector<std::string>{"a", "b", "c", "d"}));
    // Items are the caller's pointers, never copies.
    EXPECT_EQ(qsvm_ListFirst(list), items[0]);
    EXPECT_EQ(qsvm_ListNext(list), items[1]);
    // Removing the current node moves the cursor to the one after it.
    EXPECT_EQ(qsvm_ListRemoveCurrent(list), items[1]);
    EXPECT_EQ(list->cursor->item, items[2]);
    EXPECT_EQ(qsvm_ListNext(list), items[3]);
    EXPECT_EQ(qsvm_ListRemoveCurrent(list), items[3]); // the last node
    EXPECT_EQ(qsvm_ListNext(list), nullptr);
    EXPECT_EQ(walk(list), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(list->last->item, items[2]);
    EXPECT_EQ(list->count, 2u);
    qsvm_ListFirst(list);
    // The first removal takes a and leaves the cursor on c, so the second empties the list without
    // a ListNext between them.
    qsvm_ListRemoveCurrent(list);
    qsvm_ListRemoveCurrent(list);
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->last, nullptr);
    qsvm_ListDestroy(list);
    heap.expect_clean();
}

TEST(List, DestroyAllFreesTheItems) {
    TestHeap heap;
    HostList* list = qsvm_ListCreate(heap, 0);
    qsvm_ListAppend(list, qsvm_HeapStrDup(heap, "one", 0));
    // This item comes from another heap than the list's; ListDestroyAll frees each item on the
    // heap that gave it, so both kinds can share a list.
    qsvm_ListAppend(list, qsvm_New(12));
    qsvm_ListDestroyAll(list);
    heap.expect_clean();
}

struct Row {
    const char* name;
    int sequence;
};

const char* row_key(const void* item) { return static_cast<const Row*>(item)->name; }

TEST(Hash, FindNextAnswersOneKeysItemsInInsertionOrder) {
    TestHeap heap;
    HostHashTable* table = qsvm_HashCreate(259, row_key, 0, 0, heap, 0);
    ASSERT_NE(table, nullptr);
    // "Style" differs only in case and must stay out of the answer, while "other" between the
    // matches must not end the search.
    Row rows[] = {{"style", 1}, {"other", 1}, {"style", 2}, {"Style", 9}, {"style", 3}};
    for (Row& r : rows) ASSERT_EQ(qsvm_HashInsert(table, &r), 0);
    std::vector<int> found;
    for (void* r = qsvm_HashFind(table, "style"); r; r = qsvm_HashFindNext(table, "style"))
        found.push_back(static_cast<Row*>(r)->sequence);
    EXPECT_EQ(found, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(qsvm_HashFind(table, "missing"), nullptr);
    EXPECT_EQ(qsvm_HashFindNext(table, "missing"), nullptr);
    // A walk reaches every item, also while lookups happen in between.
    int walked = 0;
    for (void* r = qsvm_HashFirst(table); r; r = qsvm_HashNext(table)) {
        qsvm_HashFind(table, "other");
        ++walked;
    }
    EXPECT_EQ(walked, 5);
    qsvm_HashDestroy(table);
    heap.expect_clean();
}

TEST(Hash, UniqueTableFindsTheFirstOnlyButHoldsAll) {
    TestHeap heap;
    HostHashTable* table = qsvm_HashCreate(259, row_key, 1, 0, heap, 0);
    Row rows[] = {{"fmt", 1}, {"fmt", 2}};
    for (Row& r : rows) qsvm_HashInsert(table, &r);
    // Inserting a duplicate key is no error: both rows are kept, and only the lookup stops at the
    // first.
    EXPECT_EQ(qsvm_HashFind(table, "fmt"), &rows[0]);
    EXPECT_EQ(qsvm_HashFindNext(table, "fmt"), nullptr);
    int walked = 0;
    for (void* r = qsvm_HashFirst(table); r; r = qsvm_HashNext(table)) ++walked;
    EXPECT_EQ(walked, 2);
    qsvm_HashDestroy(table);
    // The refusal comes before anything is allocated, so there is nothing to destroy and the heap
    // check still holds.
    EXPECT_EQ(qsvm_HashCreate(259, row_key, 0, 1, heap, 0), nullptr); // flags must be 0
    heap.expect_clean();
}

} // namespace
