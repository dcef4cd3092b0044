// Ring lists, the chained hash dictionary and its iterator.
//
// A ring is a circular doubly linked list of c_utils_link nodes, one of
// which serves as its head. A dictionary keeps, per bucket, a ring of
// key/value entries; the key objects decide their own bucket, the
// dictionary's subclass decides when two keys are equal. Keys and values
// are never owned by the dictionary.
#pragma once

#include <cstdint>

class c_utils_link {
public:
    c_utils_link() : next(this), prev(this) {}
    // Unlinks the node from its ring.
    virtual ~c_utils_link();
    c_utils_link(const c_utils_link&) = delete;
    c_utils_link& operator=(const c_utils_link&) = delete;

    c_utils_link* next;
    c_utils_link* prev;
};

// Links added just before node; with the head, that is at the ring's end.
void ring_insert_before(c_utils_link* node, c_utils_link* added);
// Takes the node out of its ring; it then points to itself.
void ring_unlink(c_utils_link* node);
// The node after the head, unlinked, or null when the ring is empty.
c_utils_link* ring_take_first(c_utils_link* head);

// A key object: it names its bucket, which is below the bucket count of
// the dictionaries it is used with. Key classes are final and deleted
// through their own type.
class c_utils_key {
public:
    virtual uint16_t hash() const = 0;

protected:
    c_utils_key() = default;
    ~c_utils_key() = default;
};

class c_utils_key_value : public c_utils_link {
public:
    c_utils_key_value(const c_utils_key* k, void* v) : key(k), value(v) {}

    const c_utils_key* key;
    void* value;
};

class c_utils_dict {
public:
    explicit c_utils_dict(uint16_t bucket_count);
    // Frees the buckets' head nodes; entries still in the dictionary are
    // not freed, so the owner removes them first.
    virtual ~c_utils_dict();
    c_utils_dict(const c_utils_dict&) = delete;
    c_utils_dict& operator=(const c_utils_dict&) = delete;

    virtual bool keys_equal(const c_utils_key* stored, const c_utils_key* probe) const = 0;

    // The first entry of the bucket whose key equals the probe.
    c_utils_key_value* find_entry(uint16_t bucket, const c_utils_key* probe) const;
    // Adds an entry in front of its bucket. When an equal key is stored,
    // that entry gets the value instead and the given key stays the
    // caller's (compare the result's key to know).
    c_utils_key_value* add(const c_utils_key* key, void* value);
    void* lookup(const c_utils_key* probe) const;
    // As lookup; the stored key object (null when missing) goes to stored.
    void* lookup_with_key(const c_utils_key* probe, const c_utils_key** stored) const;
    // Removes and deletes the first equal entry (not its key or value).
    void remove(const c_utils_key* probe);

    uint16_t count = 0;
    uint16_t bucketCount;
    c_utils_link** buckets; // head node of each bucket's ring, null while empty

private:
    uint16_t bucket_of(const c_utils_key* key) const;
};

// A position of an iterator: the head of the current bucket and the
// current entry.
class c_utils_key_value_iter {
public:
    c_utils_link* head = nullptr;
    c_utils_key_value* entry = nullptr;
};

// Walks a dictionary bucket by bucket, each bucket's ring in order.
class c_utils_dict_iter_base {
public:
    explicit c_utils_dict_iter_base(const c_utils_dict* dictionary) : dict(dictionary) {}
    virtual ~c_utils_dict_iter_base();
    c_utils_dict_iter_base(const c_utils_dict_iter_base&) = delete;
    c_utils_dict_iter_base& operator=(const c_utils_dict_iter_base&) = delete;

    // Each gives the new position, or null when the iterator is no longer
    // positioned.
    c_utils_key_value_iter* first();
    c_utils_key_value_iter* last();
    c_utils_key_value_iter* next();
    c_utils_key_value_iter* prev();
    const c_utils_key* key() const { return position ? position->entry->key : nullptr; }
    void* value() const { return position ? position->entry->value : nullptr; }

    const c_utils_dict* dict;
    c_utils_key_value_iter* position = nullptr;
    uint16_t bucket = 0;

private:
    c_utils_key_value_iter* move_to(uint16_t bucket_index, c_utils_link* node);
    c_utils_key_value_iter* first_from(int bucket_index);
    c_utils_key_value_iter* last_from(int bucket_index);
};
