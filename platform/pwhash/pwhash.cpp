#include "pwhash.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <thread>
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

// The free slots. A mutex and a condition variable rather than
// std::counting_semaphore: libstdc++'s timed acquire polls with growing
// sleeps, so a waiting login slept on while slots were free.
class Slots {
public:
    void acquire() {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return free_ > 0; });
        take();
    }
    bool try_acquire_for(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        if (!freed_.wait_for(lock, wait, [&] { return free_ > 0; })) return false;
        take();
        return true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            ++free_;
            --running_;
        }
        freed_.notify_one();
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
    void take() {
        --free_;
        most_ = std::max(most_, ++running_);
    }
    std::mutex mutex_;
    std::condition_variable freed_;
    unsigned free_ = slot_count(), running_ = 0, most_ = 0;
};

Slots& slots_of_process() {
    static Slots slots;
    return slots;
}

// One slot, held while it lives: waited for without end, or at most for
// the wait.
class Slot {
public:
    Slot() : held_(true) { slots_of_process().acquire(); }
    explicit Slot(std::chrono::milliseconds wait) : held_(slots_of_process().try_acquire_for(wait)) {}
    ~Slot() {
        if (held_) slots_of_process().release();
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    explicit operator bool() const { return held_; }

private:
    bool held_;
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

} // namespace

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

unsigned slots() { return slot_count(); }

unsigned running() { return slots_of_process().running(); }

unsigned most_at_once() { return slots_of_process().most(); }

} // namespace pwhash
