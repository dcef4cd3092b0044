// Heaps, objects and texts. Every block is registered with its heap, so a
// free on the wrong heap, a second free and a leak are seen and counted.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "w32/codepage.h"

namespace {

struct Block {
    HostHeap* heap;
    size_t size;
    uint32_t tag;
};

using Blocks = std::unordered_map<const void*, Block>;

std::mutex g_mutex;
Blocks& blocks() {
    static auto* map = [] {
        auto* m = new Blocks();
        m->reserve(256);
        return m;
    }();
    return *map;
}

// The entries of blocks freed lately, kept for the next blocks (under
// g_mutex): a block's life costs the registry no allocation of its own.
constexpr size_t kSpareEntries = 64;
std::vector<Blocks::node_type>& spare_entries() {
    static auto* spare = [] {
        auto* v = new std::vector<Blocks::node_type>();
        v->reserve(kSpareEntries);
        return v;
    }();
    return *spare;
}

void enter(void* p, const Block& block) {
    std::vector<Blocks::node_type>& spare = spare_entries();
    if (spare.empty()) {
        blocks()[p] = block;
        return;
    }
    Blocks::node_type entry = std::move(spare.back());
    spare.pop_back();
    entry.key() = p;
    entry.mapped() = block;
    auto placed = blocks().insert(std::move(entry));
    if (!placed.inserted) placed.position->second = block;
}

void forget(Blocks::iterator it) {
    Blocks::node_type entry = blocks().extract(it);
    std::vector<Blocks::node_type>& spare = spare_entries();
    if (spare.size() < kSpareEntries) spare.push_back(std::move(entry));
}

uint32_t g_misuse = 0; // of all heaps, and frees with a null heap of no block

void* allocate(HostHeap* heap, size_t size, uint32_t tag) {
    if (!heap) return nullptr;
    void* p = malloc(size ? size : 1);
    if (!p) return nullptr;
    memset(p, qsvm::kFill, size ? size : 1);
    std::lock_guard lock(g_mutex);
    enter(p, Block{heap, size, tag});
    ++heap->live;
    return p;
}

// Frees p when it belongs to heap (any heap when null); else counts.
void free_on(HostHeap* heap, void* p, bool lenient) {
    if (!p) return;
    std::string complaint;
    {
        std::lock_guard lock(g_mutex);
        auto it = blocks().find(p);
        if (it != blocks().end() && (!heap || it->second.heap == heap)) {
            --it->second.heap->live;
            forget(it);
            free(p);
            return;
        }
        if (it == blocks().end() && lenient) return;
        if (heap) ++heap->misuse;
        ++g_misuse;
        complaint = it == blocks().end()
                        ? "free of a pointer that is no live block"
                        : "free on heap \"" + (heap ? heap->name : "") + "\" of a block of heap \"" +
                              it->second.heap->name + "\"";
    }
    qsvm::complain(complaint);
}

} // namespace

namespace qsvm {

HostHeap* object_heap() {
    static HostHeap* heap = new HostHeap{"objects"};
    return heap;
}

HostHeap* owner_of(const void* p) {
    std::lock_guard lock(g_mutex);
    auto it = blocks().find(p);
    return it == blocks().end() ? nullptr : it->second.heap;
}

void release(HostHeap* heap, void* p) { free_on(heap, p, true); }

void free_block(void* p) { free_on(nullptr, p, false); }

void complain(const std::string& what) { fprintf(stderr, "qsvm: %s\n", what.c_str()); }

bool iequals(const char* a, const char* b) { return strcasecmp(a ? a : "", b ? b : "") == 0; }

} // namespace qsvm

QSVM_EXPORT HostHeap* qsvm_HeapCreate(const char* name) { return new HostHeap{name ? name : "heap"}; }

QSVM_EXPORT void qsvm_HeapDestroy(HostHeap* heap) {
    if (!heap) return;
    {
        std::lock_guard lock(g_mutex);
        for (auto it = blocks().begin(); it != blocks().end();) {
            if (it->second.heap == heap) {
                free(const_cast<void*>(it->first));
                it = blocks().erase(it);
            } else {
                ++it;
            }
        }
    }
    delete heap;
}

QSVM_EXPORT uint32_t qsvm_HeapLiveBlocks(const HostHeap* heap) {
    std::lock_guard lock(g_mutex);
    return heap ? heap->live : 0;
}

QSVM_EXPORT uint32_t qsvm_HeapMisuse(const HostHeap* heap) {
    std::lock_guard lock(g_mutex);
    return heap ? heap->misuse : g_misuse;
}

QSVM_EXPORT uint32_t qsvm_ObjectsLive() { return qsvm_HeapLiveBlocks(qsvm::object_heap()); }

QSVM_EXPORT void* qsvm_New(size_t size) { return allocate(qsvm::object_heap(), size, 0); }

QSVM_EXPORT void qsvm_Delete(void* object) { free_on(qsvm::object_heap(), object, false); }

QSVM_EXPORT void* qsvm_HeapAlloc(HostHeap* heap, size_t size, uint32_t tag) {
    return allocate(heap, size, tag);
}

QSVM_EXPORT void* qsvm_HeapRealloc(HostHeap* heap, void* block, size_t size) {
    if (!block) return allocate(heap, size, 0);
    Block old;
    {
        std::lock_guard lock(g_mutex);
        auto it = blocks().find(block);
        if (it == blocks().end() || it->second.heap != heap) {
            if (heap) ++heap->misuse;
            ++g_misuse;
            old.heap = nullptr;
        } else {
            old = it->second;
        }
    }
    if (!old.heap) {
        qsvm::complain("realloc of a block that is not one of the heap's");
        return nullptr;
    }
    void* p = allocate(heap, size, old.tag);
    if (!p) return nullptr;
    memcpy(p, block, old.size < size ? old.size : size);
    free_on(heap, block, false);
    return p;
}

QSVM_EXPORT char* qsvm_HeapStrDup(HostHeap* heap, const char* text, uint32_t tag) {
    if (!text) return nullptr;
    size_t n = strlen(text) + 1;
    auto* p = static_cast<char*>(allocate(heap, n, tag));
    if (p) memcpy(p, text, n);
    return p;
}

QSVM_EXPORT void qsvm_HeapFree(HostHeap* heap, void* block) { free_on(heap, block, false); }

QSVM_EXPORT char16_t* qsvm_AnsiToWide(HostHeap* heap, const char* text, uint32_t tag) {
    if (!text) return nullptr;
    // A character of the ANSI code page (one byte or two) is one unit, so
    // the text's length in bytes is room enough: one pass.
    size_t bytes = strlen(text) + 1;
    if (bytes > size_t(INT32_MAX)) return nullptr;
    auto* p = static_cast<char16_t*>(allocate(heap, bytes * sizeof(char16_t), tag));
    if (p && MultiByteToWideChar(CP_ACP, 0, text, int(bytes), p, int(bytes)) <= 0) {
        free_on(heap, p, false);
        return nullptr;
    }
    return p;
}

QSVM_EXPORT char* qsvm_WideToAnsi(HostHeap* heap, const char16_t* text, uint32_t tag) {
    if (!text) return nullptr;
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return nullptr;
    auto* p = static_cast<char*>(allocate(heap, size_t(n), tag));
    if (p && WideCharToMultiByte(CP_ACP, 0, text, -1, p, n, nullptr, nullptr) != n) {
        free_on(heap, p, false);
        return nullptr;
    }
    return p;
}

QSVM_EXPORT void qsvm_MemCopy(void* target, const void* source, size_t size) {
    if (size) memmove(target, source, size);
}

QSVM_EXPORT char* qsvm_StrTrimRight(char* text, char c) {
    if (!text) return text;
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == c) text[--n] = 0;
    return text;
}

QSVM_EXPORT char* qsvm_StrAppend(HostHeap* heap, char** text, const char* piece, uint32_t tag) {
    if (!text) return nullptr;
    size_t old = *text ? strlen(*text) : 0, add = piece ? strlen(piece) : 0;
    auto* p = static_cast<char*>(allocate(heap, old + add + 1, tag));
    if (!p) return nullptr;
    if (old) memcpy(p, *text, old);
    if (add) memcpy(p + old, piece, add);
    p[old + add] = 0;
    if (*text) free_on(heap, *text, false);
    *text = p;
    return p;
}
