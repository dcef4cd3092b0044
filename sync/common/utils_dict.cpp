// Ring lists, the chained hash dictionary and its iterator.

#include "utils_dict.h"

c_utils_link::~c_utils_link() { ring_unlink(this); }

void ring_insert_before(c_utils_link* node, c_utils_link* added) {
    added->prev = node->prev;
    added->next = node;
    node->prev->next = added;
    node->prev = added;
}

void ring_unlink(c_utils_link* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node;
    node->prev = node;
}

c_utils_link* ring_take_first(c_utils_link* head) {
    c_utils_link* first = head->next;
    if (first == head) return nullptr;
    ring_unlink(first);
    return first;
}

c_utils_dict::c_utils_dict(uint16_t bucket_count)
    : bucketCount(bucket_count ? bucket_count : 1), buckets(new c_utils_link*[bucketCount]()) {}

c_utils_dict::~c_utils_dict() {
    for (uint16_t i = 0; i < bucketCount; ++i) delete buckets[i];
    delete[] buckets;
}

uint16_t c_utils_dict::bucket_of(const c_utils_key* key) const {
    // A key class keeps its hash below the bucket count; the remainder only
    // guards the array against one that does not.
    return uint16_t(key->hash() % bucketCount);
}

c_utils_key_value* c_utils_dict::find_entry(uint16_t bucket, const c_utils_key* probe) const {
    c_utils_link* head = bucket < bucketCount ? buckets[bucket] : nullptr;
    if (!head) return nullptr;
    for (c_utils_link* node = head->next; node != head; node = node->next) {
        auto* entry = static_cast<c_utils_key_value*>(node);
        if (keys_equal(entry->key, probe)) return entry;
    }
    return nullptr;
}

c_utils_key_value* c_utils_dict::add(const c_utils_key* key, void* value) {
    uint16_t bucket = bucket_of(key);
    if (c_utils_key_value* entry = find_entry(bucket, key)) {
        entry->value = value;
        return entry;
    }
    if (!buckets[bucket]) buckets[bucket] = new c_utils_link;
    auto* entry = new c_utils_key_value(key, value);
    // Right after the head: the newest entry of a bucket is met first.
    ring_insert_before(buckets[bucket]->next, entry);
    ++count;
    return entry;
}

void* c_utils_dict::lookup(const c_utils_key* probe) const { return lookup_with_key(probe, nullptr); }

void* c_utils_dict::lookup_with_key(const c_utils_key* probe, const c_utils_key** stored) const {
    c_utils_key_value* entry = find_entry(bucket_of(probe), probe);
    if (stored) *stored = entry ? entry->key : nullptr;
    return entry ? entry->value : nullptr;
}

void c_utils_dict::remove(const c_utils_key* probe) {
    uint16_t bucket = bucket_of(probe);
    c_utils_key_value* entry = find_entry(bucket, probe);
    if (!entry) return;
    delete entry;
    --count;
    c_utils_link* head = buckets[bucket];
    if (head->next == head) {
        delete head;
        buckets[bucket] = nullptr;
    }
}

c_utils_dict_iter_base::~c_utils_dict_iter_base() { delete position; }

c_utils_key_value_iter* c_utils_dict_iter_base::move_to(uint16_t bucket_index, c_utils_link* node) {
    delete position;
    position = nullptr;
    if (!node) return nullptr;
    position = new c_utils_key_value_iter;
    position->head = dict->buckets[bucket_index];
    position->entry = static_cast<c_utils_key_value*>(node);
    bucket = bucket_index;
    return position;
}

c_utils_key_value_iter* c_utils_dict_iter_base::first_from(int bucket_index) {
    for (int b = bucket_index; b < dict->bucketCount; ++b)
        if (c_utils_link* head = dict->buckets[b]) return move_to(uint16_t(b), head->next);
    return move_to(0, nullptr);
}

c_utils_key_value_iter* c_utils_dict_iter_base::last_from(int bucket_index) {
    for (int b = bucket_index; b >= 0; --b)
        if (c_utils_link* head = dict->buckets[b]) return move_to(uint16_t(b), head->prev);
    return move_to(0, nullptr);
}

c_utils_key_value_iter* c_utils_dict_iter_base::first() { return first_from(0); }

c_utils_key_value_iter* c_utils_dict_iter_base::last() { return last_from(dict->bucketCount - 1); }

c_utils_key_value_iter* c_utils_dict_iter_base::next() {
    if (!position) return nullptr;
    c_utils_link* node = position->entry->next;
    if (node != position->head) return move_to(bucket, node);
    return first_from(bucket + 1);
}

c_utils_key_value_iter* c_utils_dict_iter_base::prev() {
    if (!position) return nullptr;
    c_utils_link* node = position->entry->prev;
    if (node != position->head) return move_to(bucket, node);
    return last_from(bucket - 1);
}
