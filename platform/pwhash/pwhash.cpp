#include "pwhash.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <list>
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
// memory already mapped. A check takes as many slots as its hash's memory
// fills (a login's takes one), so that memory, not the number of checks,
// is what the slots bound; the checks take their turns in the order they
// came, so that one that needs several slots is not passed for ever by
// those that need one. A mutex and a condition variable rather than
// std::counting_semaphore: libstdc++'s timed acquire polls with growing
// sleeps, so a waiting login slept on while slots were free.
class Slots {
public:
    Slots() : blocks_(slot_count()) {
        for (unsigned i = slot_count(); i-- > 0;) free_.push_back(&blocks_[i]);
    }
    // That many slots, waited for without end or until the deadline; none
    // when the deadline passed first.
    std::vector<Blocks*> acquire(unsigned count, const std::chrono::steady_clock::time_point* deadline) {
        std::unique_lock lock(mutex_);
        Waiter me;
        auto at = queue_.insert(queue_.end(), &me);
        auto turn = [&] { return queue_.front() == &me && free_.size() >= count; };
        bool got = true;
        if (!deadline) me.turn.wait(lock, turn);
        else got = me.turn.wait_until(lock, *deadline, turn);
        queue_.erase(at);
        std::vector<Blocks*> taken;
        if (got) {
            taken.assign(free_.end() - count, free_.end());
            free_.resize(free_.size() - count);
            running_ += count;
            most_ = std::max(most_, running_);
        }
        // The next in line may go now, or may have waited on this one.
        wake_next();
        return taken;
    }
    void release(const std::vector<Blocks*>& blocks) {
        std::lock_guard lock(mutex_);
        for (Blocks* b : blocks) {
            if (!keeping.load(std::memory_order_relaxed)) drop(*b);
            free_.push_back(b);
        }
        running_ -= unsigned(blocks.size());
        wake_next();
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
    static void drop(Blocks& blocks) {
        if (blocks.base) munmap(blocks.base, blocks.size);
        blocks = Blocks{};
    }

private:
    // A check waiting for its slots, woken alone when its turn may have
    // come.
    struct Waiter {
        std::condition_variable turn;
    };
    // Under mutex_.
    void wake_next() {
        if (!queue_.empty()) queue_.front()->turn.notify_one();
    }
    std::mutex mutex_;
    std::vector<Blocks> blocks_;
    std::vector<Blocks*> free_;
    std::list<Waiter*> queue_; // the waiting checks, in the order they came
    unsigned running_ = 0, most_ = 0;
};

Slots& slots_of_process() {
    static Slots slots;
    return slots;
}

// The slots a hash of that much memory takes: one per login's memory it
// fills, at least one, at most all of them.
unsigned slots_for(size_t memory) {
    size_t count = (memory + kLogin.memory - 1) / kLogin.memory;
    return unsigned(std::clamp<size_t>(count, 1, slot_count()));
}

// The slots of one check, held while it lives: waited for without end, or
// at most for the wait. A check of one slot hashes in that slot's memory;
// one of several maps its own, and the slots it holds give up theirs, so
// that the memory of the checks stays within the slots' share.
class Slot {
public:
    Slot(unsigned count, const std::chrono::steady_clock::time_point* deadline)
        : held_(slots_of_process().acquire(count, deadline)) {
        if (held_.size() == 1) held_blocks = held_.front();
        for (Blocks* b : held_)
            if (held_.size() > 1) Slots::drop(*b);
    }
    ~Slot() {
        held_blocks = nullptr;
        if (!held_.empty()) slots_of_process().release(held_);
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    explicit operator bool() const { return !held_.empty(); }

private:
    std::vector<Blocks*> held_;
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

size_t hash_memory(const char* hash) {
    const char* at = hash ? std::strstr(hash, "$m=") : nullptr;
    if (!at) return 0;
    uint64_t kib = 0;
    int digits = 0;
    for (at += 3; *at >= '0' && *at <= '9' && digits < 10; ++at, ++digits) kib = kib * 10 + uint64_t(*at - '0');
    if (digits == 0 || (*at != ',' && *at != '$')) return 0;
    return kib > (uint64_t(SIZE_MAX) >> 10) ? SIZE_MAX : size_t(kib << 10);
}

bool make(const char* password, size_t size, Hash& out, const Limits& limits) {
    Slot slot(slots_for(limits.memory), nullptr);
    return make_held(password, size, out, limits);
}

Check verify(const char* hash, const char* password, size_t size, const Limits& limits,
             std::chrono::milliseconds wait, bool* rehash) {
    if (rehash) *rehash = false;
    const bool stored = hash && *hash;
    std::string other;
    if (!stored) other = stand_in(limits);
    const size_t memory = stored ? hash_memory(hash) : limits.memory;
    bool matches;
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        Slot slot(slots_for(memory), &deadline);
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
