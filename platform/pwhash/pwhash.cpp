#include "pwhash.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sched.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pwhash {

namespace {

constexpr std::ptrdiff_t kMostSlots = 1024;

unsigned processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

unsigned slot_count() {
    static const unsigned count = unsigned(std::min<std::ptrdiff_t>(processors(), kMostSlots));
    return count;
}

std::atomic<bool> keeping{false};
std::atomic<unsigned> mapped{0};

// The memory a slot lends to the hash its holder makes, when the process
// keeps it: mapped at the first check and kept for the next ones.
struct Blocks {
    void* base = nullptr;
    size_t size = 0;
    bool lent = false;
};

// The memory of the slot the thread holds, while it holds one.
thread_local Blocks* held_blocks = nullptr;

// The free slots, the most recently freed first, so that a check finds
// memory already mapped. A mutex and a condition variable rather than
// std::counting_semaphore: libstdc++'s timed acquire polls with growing
// sleeps, so a waiting login slept on while slots were free.
class Slots {
public:
    Slots() : blocks_(slot_count()) {
        for (unsigned i = slot_count(); i-- > 0;) free_.push_back(&blocks_[i]);
    }
    Blocks* acquire() {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return !free_.empty(); });
        return take();
    }
    Blocks* try_acquire_for(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        if (!freed_.wait_for(lock, wait, [&] { return !free_.empty(); })) return nullptr;
        return take();
    }
    void release(Blocks* blocks) {
        {
            std::lock_guard lock(mutex_);
            if (!keeping.load(std::memory_order_relaxed)) drop(*blocks);
            free_.push_back(blocks);
            --running_;
        }
        freed_.notify_one();
    }
    // Unmaps the memory of the free slots; a slot in use gives its memory
    // up when it is freed.
    void drop_free() {
        std::lock_guard lock(mutex_);
        for (Blocks* blocks : free_) drop(*blocks);
    }

    unsigned running() {
        std::lock_guard lock(mutex_);
        return running_;
    }
    unsigned most() {
        std::lock_guard lock(mutex_);
        return most_;
    }

private:
    static void drop(Blocks& blocks) {
        if (blocks.base) munmap(blocks.base, blocks.size);
        blocks = Blocks{};
    }
    Blocks* take() {
        Blocks* blocks = free_.back();
        free_.pop_back();
        most_ = std::max(most_, ++running_);
        return blocks;
    }
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<Blocks> blocks_;
    std::vector<Blocks*> free_;
    unsigned running_ = 0, most_ = 0;
};

Slots& slots_of_process() {
    static Slots slots;
    return slots;
}

// One slot, held while it lives: waited for without end, or at most for
// the wait. Its memory is the thread's to hash with meanwhile.
class Slot {
public:
    Slot() : held_(slots_of_process().acquire()) { held_blocks = held_; }
    explicit Slot(std::chrono::milliseconds wait) : held_(slots_of_process().try_acquire_for(wait)) {
        held_blocks = held_;
    }
    ~Slot() {
        held_blocks = nullptr;
        if (held_) slots_of_process().release(held_);
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    explicit operator bool() const { return held_ != nullptr; }

private:
    Blocks* held_;
};

bool make_held(const char* password, size_t size, Hash& out, const Limits& limits) {
    return sodium_init() >= 0 && crypto_pwhash_str(out, password, size, limits.ops, limits.memory) == 0;
}

// The stand-in hash of the limits: of a random secret, made once.
std::string stand_in(const Limits& limits) {
    static std::mutex mutex;
    static std::vector<std::pair<Limits, std::string>> made;
    std::lock_guard lock(mutex);
    for (const auto& [l, hash] : made)
        if (l.ops == limits.ops && l.memory == limits.memory) return hash;
    unsigned char secret[32];
    Hash out = {};
    if (sodium_init() < 0) return {};
    randombytes_buf(secret, sizeof secret);
    if (!make(reinterpret_cast<const char*>(secret), sizeof secret, out, limits)) return {};
    made.emplace_back(limits, out);
    return out;
}

// The memory of a hash, on 2 MiB boundaries and advised to be backed by
// huge pages where the system allows it: a few faults where 4 KiB pages
// take one per page, a quarter of a check in a fresh process. Unmapped
// with munmap like any other.
void* map_hash_memory(size_t size, int prot) {
    constexpr size_t kHuge = size_t(2) << 20;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t length = (size + page - 1) / page * page;
    void* raw = mmap(nullptr, length + kHuge, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return raw;
    const uintptr_t at = reinterpret_cast<uintptr_t>(raw);
    const size_t head = ((at + kHuge - 1) & ~uintptr_t(kHuge - 1)) - at;
    char* base = static_cast<char*>(raw) + head;
    if (head) munmap(raw, head);
    if (kHuge - head) munmap(base + length, kHuge - head);
    madvise(base, length, MADV_HUGEPAGE);
    mapped.fetch_add(1, std::memory_order_relaxed);
    return base;
}

} // namespace

// libsodium's Argon2 maps the memory of each hash here (see
// CMakeLists.txt). When the process keeps its slots' memory, a hash of at
// most the login limits' memory is lent its slot's, which is cleared when
// given back since it holds what the password made of it; other memory is
// mapped for the hash and unmapped when it is given back.
extern "C" void* pwhash_block_map(void* address, size_t size, int prot, int flags, int fd, off_t offset) {
    if (address || fd != -1 || !(flags & MAP_ANONYMOUS)) return mmap(address, size, prot, flags, fd, offset);
    Blocks* blocks = held_blocks;
    const bool lend = blocks && !blocks->lent && size <= kLogin.memory && keeping.load(std::memory_order_relaxed);
    if (!lend) return map_hash_memory(size, prot);
    if (blocks->base && blocks->size < size) {
        munmap(blocks->base, blocks->size);
        *blocks = Blocks{};
    }
    if (!blocks->base) {
        void* base = map_hash_memory(size, prot);
        if (base == MAP_FAILED) return base;
        *blocks = Blocks{base, size, false};
    }
    blocks->lent = true;
    return blocks->base;
}

extern "C" int pwhash_block_unmap(void* address, size_t size) {
    Blocks* blocks = held_blocks;
    if (!blocks || !blocks->lent || address != blocks->base) return munmap(address, size);
    explicit_bzero(address, size);
    blocks->lent = false;
    return 0;
}

bool make(const char* password, size_t size, Hash& out, const Limits& limits) {
    Slot slot;
    return make_held(password, size, out, limits);
}

Check verify(const char* hash, const char* password, size_t size, const Limits& limits,
             std::chrono::milliseconds wait, bool* rehash) {
    if (rehash) *rehash = false;
    const bool stored = hash && *hash;
    std::string other;
    if (!stored) other = stand_in(limits);
    bool matches;
    {
        Slot slot(wait);
        if (!slot) return Check::busy;
        matches = sodium_init() >= 0 && crypto_pwhash_str_verify(stored ? hash : other.c_str(), password, size) == 0;
    }
    if (!stored || !matches) return Check::refused;
    if (rehash) *rehash = crypto_pwhash_str_needs_rehash(hash, limits.ops, limits.memory) != 0;
    return Check::accepted;
}

void prepare(const Limits& limits) { stand_in(limits); }

void keep_memory(bool keep) {
    keeping.store(keep, std::memory_order_relaxed);
    if (!keep) slots_of_process().drop_free();
}

unsigned memory_mapped() { return mapped.load(std::memory_order_relaxed); }

unsigned slots() { return slot_count(); }

unsigned running() { return slots_of_process().running(); }

unsigned most_at_once() { return slots_of_process().most(); }

} // namespace pwhash
