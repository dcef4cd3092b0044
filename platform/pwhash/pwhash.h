// Password hashes of logins: Argon2id strings made and checked with
// libsodium. There are as many check slots as the machine has processors,
// each the memory of one login's hash: a check holds as many slots as its
// hash's memory fills (one for a hash of today's limits, four for the
// 64 MiB of earlier ones, all of them at most), so that however many
// logins arrive at once and whatever their hashes, the memory of the
// checks stays within slots() login hashes (or one larger hash); the
// others wait their turn, in the order they came.
#pragma once

#include <chrono>
#include <cstddef>
#include <sodium.h>
#include <string>

namespace pwhash {

// The cost of a hash: passes over the memory, and the memory in bytes.
struct Limits {
    unsigned long long ops;
    size_t memory;
};

// New hashes: Argon2id with 19 MiB, 2 passes, 1 lane, the usual minimum
// for interactive logins.
inline constexpr Limits kLogin{2, size_t(19) << 20};
// The cheapest hashes libsodium makes, for tests that make many.
inline constexpr Limits kQuick{crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};

// How long a login waits for a free slot at most: the default time-out of
// a session.
inline constexpr std::chrono::seconds kLoginWait{60};

using Hash = char[crypto_pwhash_STRBYTES];

// Makes the hash of the password with the limits; false when it cannot be
// made (out of memory).
bool make(const char* password, size_t size, Hash& out, const Limits& limits = kLogin);

enum class Check {
    accepted, // the password is the hash's
    refused,  // it is not, or there was no hash to check it against
    busy,     // no slot came free within the wait
};

// Checks the password against the stored hash. Without a hash (an unknown
// name, a user without a password) it is checked against a stand-in hash
// of the same limits and refused, so that every refusal costs what a
// wrong password costs. On acceptance *rehash tells whether the hash was
// made with other limits and should be replaced by a new one.
Check verify(const char* hash, const char* password, size_t size, const Limits& limits,
             std::chrono::milliseconds wait, bool* rehash = nullptr);

// The memory in bytes that checking the stored hash takes, as its
// parameters give it ("$argon2id$v=19$m=65536,t=3,p=1$..." takes 64 MiB);
// 0 when the text does not give it.
size_t hash_memory(const char* hash);

// Makes the stand-in hash of the limits now, so that the first refusal
// does not pay for it.
void prepare(const Limits& limits = kLogin);

// Whether the slots keep the memory of their checks for the next ones
// instead of mapping it anew each time (off at first). Mapping 19 MiB
// costs about a third of a check, and checks in several threads of one
// process wait on each other to map and unmap; a server that checks
// logins all day keeps it, up to a check's memory per slot, cleared after
// each check. Turned off, the memory kept so far is given back.
void keep_memory(bool keep);

// How many times memory has been mapped for hashes so far.
unsigned memory_mapped();

// The number of slots: the processors this process may run on.
unsigned slots();

// The slots held by checks now, and the most held at once since the
// process started.
unsigned running();
unsigned most_at_once();

} // namespace pwhash
