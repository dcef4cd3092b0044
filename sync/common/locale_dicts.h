// The key classes and dictionaries of the locale tables (built and owned by
// LocaleGlobalInfo, see locale_info.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "utils_dict.h"

// The bucket of a label: (lower(s[n/2]) * 256 + lower(s[0]) + lower(s[n-1])
// + n) over signed bytes, taken as an unsigned 16-bit number, modulo the
// bucket count; lower() maps only A to Z. An empty label is in bucket 0.
uint16_t locale_label_hash(const char* text, uint16_t length, uint16_t buckets);
bool locale_labels_equal(const char* a, uint16_t a_length, const char* b, uint16_t b_length);

// A label key; the text is not owned. Labels compare without regard to
// ASCII case.
template <uint16_t Buckets>
class LocaleLabelKey : public c_utils_key {
public:
    explicit LocaleLabelKey(const char* label) : text(label ? label : ""), length(uint16_t(strnlen(text, 0xFFFF))) {}
    uint16_t hash() const override { return locale_label_hash(text, length, Buckets); }
    bool equals(const LocaleLabelKey& other) const {
        return locale_labels_equal(text, length, other.text, other.length);
    }

    const char* text;
    uint16_t length;
};

// A key of one 32-bit id, in bucket (id + 100) mod Buckets.
template <uint16_t Buckets>
class LocaleIdKey : public c_utils_key {
public:
    explicit LocaleIdKey(int32_t value) : id(value) {}
    uint16_t hash() const override {
        // The stored ids give non-negative sums; the signed remainder of a
        // probe far below zero is brought into the buckets by the dictionary.
        return uint16_t((int64_t(id) + 100) % Buckets);
    }
    bool equals(const LocaleIdKey& other) const { return id == other.id; }

    int32_t id;
};

class LabelCharsetKey final : public LocaleLabelKey<71> {
    using LocaleLabelKey::LocaleLabelKey;
};
class CarvexCIDCharsetKey final : public LocaleIdKey<89> {
    using LocaleIdKey::LocaleIdKey;
};
class PlatformCIDCharsetKey final : public LocaleIdKey<17> {
    using LocaleIdKey::LocaleIdKey;
};
class LabelLanguageKey final : public LocaleLabelKey<23> {
    using LocaleLabelKey::LocaleLabelKey;
};
class PlatformLIDLanguageKey final : public LocaleIdKey<23> {
    using LocaleIdKey::LocaleIdKey;
};
class LabelCollationKey final : public LocaleLabelKey<47> {
    using LocaleLabelKey::LocaleLabelKey;
};

// A charset index with a language mask. Stored keys always carry bit 16; a
// probe with bit 16 asks for exactly its mask, a probe without it for a
// collation that covers every language of its mask.
class CidLangCollationKey final : public c_utils_key {
public:
    static constexpr uint32_t kExactMask = 1u << 16;

    CidLangCollationKey(uint8_t charset_index, uint32_t mask) : charset(charset_index), languages(mask) {}
    uint16_t hash() const override { return uint16_t((charset + 10) % 57); }
    bool equals(const CidLangCollationKey& probe) const {
        if (charset != probe.charset) return false;
        if (probe.languages & kExactMask) return (languages | kExactMask) == probe.languages;
        return (languages & probe.languages) == probe.languages;
    }

    uint8_t charset;
    uint32_t languages;
};

// A dictionary over one key class. It deletes the keys of the entries it
// still holds when it goes.
template <class Key, uint16_t Buckets>
class LocaleDict : public c_utils_dict {
public:
    LocaleDict() : c_utils_dict(Buckets) {}
    ~LocaleDict() override { clear(); }

    bool keys_equal(const c_utils_key* stored, const c_utils_key* probe) const override {
        return static_cast<const Key*>(stored)->equals(*static_cast<const Key*>(probe));
    }

    // Adds a new key unless an equal one is stored: the first one wins.
    template <class... Args>
    void add_first(const void* value, Args... args) {
        Key probe(args...);
        if (lookup(&probe)) return;
        add(new Key(args...), const_cast<void*>(value));
    }

    template <class Row, class... Args>
    const Row* find(const Row* fallback, Args... args) const {
        Key probe(args...);
        const void* row = lookup(&probe);
        return row ? static_cast<const Row*>(row) : fallback;
    }

    // Removes every entry and deletes its key.
    void clear() {
        for (uint16_t b = 0; b < bucketCount; ++b) {
            c_utils_link* head = buckets[b];
            if (!head) continue;
            while (c_utils_link* node = ring_take_first(head)) {
                auto* entry = static_cast<c_utils_key_value*>(node);
                delete static_cast<const Key*>(entry->key);
                delete entry;
                --count;
            }
            delete head;
            buckets[b] = nullptr;
        }
    }
};

class LabelCharsetDict final : public LocaleDict<LabelCharsetKey, 71> {};
class CarvexCIDCharsetDict final : public LocaleDict<CarvexCIDCharsetKey, 89> {};
class PlatformCIDCharsetDict final : public LocaleDict<PlatformCIDCharsetKey, 17> {};
class LabelLanguageDict final : public LocaleDict<LabelLanguageKey, 23> {};
class PlatformLIDLanguageDict final : public LocaleDict<PlatformLIDLanguageKey, 23> {};
class CidLangCollationDict final : public LocaleDict<CidLangCollationKey, 57> {};
class LabelCollationDict final : public LocaleDict<LabelCollationKey, 47> {};
