#include "pwhash.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sched.h>
#include <semaphore>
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

std::counting_semaphore<kMostSlots>& semaphore() {
    static std::counting_semaphore<kMostSlots> slots(slot_count());
    return slots;
}

std::atomic<unsigned> g_running{0};
std::atomic<unsigned> g_most{0};

// One slot, held while it lives: waited for without end, or at most for
// the wait.
class Slot {
public:
    Slot() : held_(true) {
        semaphore().acquire();
        count();
    }
    explicit Slot(std::chrono::milliseconds wait) : held_(semaphore().try_acquire_for(wait)) {
        if (held_) count();
    }
    ~Slot() {
        if (!held_) return;
        g_running.fetch_sub(1);
        semaphore().release();
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    explicit operator bool() const { return held_; }

private:
    void count() {
        unsigned now = g_running.fetch_add(1) + 1;
        unsigned most = g_most.load();
        while (now > most && !g_most.compare_exchange_weak(most, now)) {
        }
    }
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

unsigned running() { return g_running.load(); }

unsigned most_at_once() { return g_most.load(); }

} // namespace pwhash
