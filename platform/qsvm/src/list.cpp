// Lists of item pointers and keyed tables.

#include <cstring>
#include <new>
#include <vector>

#include "internal.h"

// The list and its nodes come from the same heap under the same tag. The cursor starts as null, so
// qsvm_ListNext answers null until qsvm_ListFirst has been called.
QSVM_EXPORT HostList* qsvm_ListCreate(HostHeap* heap, uint32_t tag) {
    auto* list = static_cast<HostList*>(qsvm_HeapAlloc(heap, sizeof(HostList), tag));
    if (!list) return nullptr;
    *list = HostList{nullptr, nullptr, nullptr, heap, tag, 0};
    return list;
}

// The node is allocated before any link changes, so a failure (-1) leaves the list as it was. The
// cursor does not move.
QSVM_EXPORT int32_t qsvm_ListAppend(HostList* list, void* item) {
    if (!list) return -1;
    auto* node = static_cast<HostListNode*>(qsvm_HeapAlloc(list->heap, sizeof(HostListNode), list->tag));
    if (!node) return -1;
    *node = HostListNode{list->last, nullptr, item};
    if (list->last) list->last->next = node;
    else list->first = node;
    list->last = node;
    ++list->count;
    return 0;
}

QSVM_EXPORT void* qsvm_ListFirst(HostList* list) {
    if (!list) return nullptr;
    list->cursor = list->first;
    return list->cursor ? list->cursor->item : nullptr;
}

// Once past the last node the cursor is null and stays so until qsvm_ListFirst. A null item stored
// in the list reads the same as the end.
QSVM_EXPORT void* qsvm_ListNext(HostList* list) {
    if (!list || !list->cursor) return nullptr;
    list->cursor = list->cursor->next;
    return list->cursor ? list->cursor->item : nullptr;
}

QSVM_EXPORT uint32_t qsvm_ListCount(const HostList* list) { return list ? list->count : 0; }

// Unlinks the cursor's node and hands its item back to the caller, who still owns it. The cursor
// is then already on the following node, so a loop that calls qsvm_ListNext after a removal skips
// one item.
QSVM_EXPORT void* qsvm_ListRemoveCurrent(HostList* list) {
    if (!list || !list->cursor) return nullptr;
    HostListNode* node = list->cursor;
    // A node's link points to the node before it; without one, the node was the first.
    if (node->link) node->link->next = node->next;
    else list->first = node->next;
    if (node->next) node->next->link = node->link;
    else list->last = node->link;
    list->cursor = node->next;
    --list->count;
    void* item = node->item;
    qsvm_HeapFree(list->heap, node);
    return item;
}

namespace {
void destroy(HostList* list, bool items) {
    if (!list) return;
    for (HostListNode* node = list->first; node;) {
        // The successor is read first, as the node is gone after the free.
        HostListNode* next = node->next;
        if (items) qsvm::free_block(node->item);
        qsvm_HeapFree(list->heap, node);
        node = next;
    }
    qsvm_HeapFree(list->heap, list);
}
} // namespace

QSVM_EXPORT void qsvm_ListDestroy(HostList* list) { destroy(list, false); }

QSVM_EXPORT void qsvm_ListDestroyAll(HostList* list) { destroy(list, true); }

// A keyed table: buckets of items in insertion order. The find cursor and
// the walk cursor are separate, so a walk may look items up.
struct HostHashTable {
    HostHeap* heap;
    // Gives the key text of an item. It is asked at insertion and again at each comparison, so an
    // item's key must not change while the table holds it.
    HostHashKey key;
    bool unique;
    std::vector<std::vector<void*>> buckets;
    // The place of the last match, meaningful only while find_valid is set.
    size_t find_bucket = 0, find_index = 0;
    bool find_valid = false;
    size_t walk_bucket = 0, walk_index = 0;
};

namespace {

// The product wraps in 32 bits by design of unsigned arithmetic. A null key counts as the empty
// one, here and in same_key, so both find the same items.
size_t bucket_of(const HostHashTable* t, const char* key) {
    uint32_t h = 2166136261u;
    for (const char* p = key ? key : ""; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
    return h % t->buckets.size();
}

bool same_key(const HostHashTable* t, void* item, const char* key) {
    const char* k = t->key(item);
    return strcmp(k ? k : "", key ? key : "") == 0;
}

// Searches one bucket from start on and remembers the match for qsvm_HashFindNext. A miss clears
// find_valid, so a further FindNext answers null until a new find succeeds.
void* find_from(HostHashTable* t, const char* key, size_t start) {
    size_t b = bucket_of(t, key);
    auto& items = t->buckets[b];
    for (size_t i = start; i < items.size(); ++i) {
        if (!same_key(t, items[i], key)) continue;
        t->find_bucket = b;
        t->find_index = i;
        t->find_valid = true;
        return items[i];
    }
    t->find_valid = false;
    return nullptr;
}

// Answers the item at the walk cursor, or moves on over exhausted buckets to the next one. The
// index returns to 0 with every change of bucket.
void* walk_from(HostHashTable* t) {
    for (; t->walk_bucket < t->buckets.size(); ++t->walk_bucket, t->walk_index = 0)
        if (t->walk_index < t->buckets[t->walk_bucket].size())
            return t->buckets[t->walk_bucket][t->walk_index];
    return nullptr;
}

} // namespace

QSVM_EXPORT HostHashTable* qsvm_HashCreate(uint32_t buckets, HostHashKey key, int32_t unique, uint32_t flags,
                                           HostHeap* heap, uint32_t tag) {
    if (!key || flags != 0) return nullptr;
    // The table's block stands for it on the heap, so that a table never
    // destroyed shows as a live block.
    void* block = qsvm_HeapAlloc(heap, sizeof(HostHashTable), tag);
    if (!block) return nullptr;
    // The block holds only the table itself; the vectors take their storage from the standard
    // allocator. A count of 0 becomes 259, which keeps the modulo in bucket_of from dividing by
    // zero.
    return new (block) HostHashTable{heap, key, unique != 0, std::vector<std::vector<void*>>(buckets ? buckets : 259)};
}

// Duplicates are accepted even in a unique table, and a later one is reached only by the walk.
QSVM_EXPORT int32_t qsvm_HashInsert(HostHashTable* table, void* item) {
    if (!table) return -1;
    const char* key = table->key(item);
    table->buckets[bucket_of(table, key)].push_back(item);
    return 0;
}

QSVM_EXPORT void* qsvm_HashFind(HostHashTable* table, const char* key) {
    return table ? find_from(table, key, 0) : nullptr;
}

// Continues only a find that succeeded in this key's bucket, and never in a unique table.
QSVM_EXPORT void* qsvm_HashFindNext(HostHashTable* table, const char* key) {
    if (!table || table->unique || !table->find_valid || table->find_bucket != bucket_of(table, key)) return nullptr;
    return find_from(table, key, table->find_index + 1);
}

QSVM_EXPORT void* qsvm_HashFirst(HostHashTable* table) {
    if (!table) return nullptr;
    table->walk_bucket = table->walk_index = 0;
    return walk_from(table);
}

QSVM_EXPORT void* qsvm_HashNext(HostHashTable* table) {
    // After the last item the walk cursor stays past the buckets, so repeated calls keep answering
    // null.
    if (!table || table->walk_bucket >= table->buckets.size()) return nullptr;
    ++table->walk_index;
    return walk_from(table);
}

QSVM_EXPORT void qsvm_HashDestroy(HostHashTable* table) {
    if (!table) return;
    // The heap is copied out before the destructor ends the table's life. The destructor must be
    // called by hand, since freeing the block alone would leave the vectors' storage behind; the
    // items are not freed.
    HostHeap* heap = table->heap;
    table->~HostHashTable();
    qsvm_HeapFree(heap, table);
}
