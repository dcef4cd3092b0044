// A vector of pointers to key records that grows and shrinks in fixed
// steps and can be sorted (descending key order) and searched by key.
// twserver keeps its list of stream specifications in one, as an ordered
// list: append, index, remove, count.
#pragma once

#include <cstdint>

// One entry: a key of size bytes, either borrowed or copied into a block
// of the record's own.
struct a_dyn_key {
    int32_t user;
    void* data;
    uint32_t size;
    int32_t value;
    uint8_t owns;

    // With owns, the data is copied (data stays null when the copy cannot
    // be had); without, the pointer is kept.
    a_dyn_key(const void* data, uint32_t size, int32_t value, int32_t user, bool owns);
    // -1, 0 or 1: a shorter key sorts before a longer one, keys of equal
    // size compare as unsigned bytes, and a key without data is equal to
    // any other.
    virtual int compare(const a_dyn_key& other) const;
    virtual ~a_dyn_key();

    // Records live on the programs' heap; null when it is exhausted.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* block) noexcept;
};

struct a_dyn_array {
    a_dyn_key** entries;
    uint32_t capacity;
    uint32_t count;
    uint32_t step;   // at least 1
    uint8_t sorted;

    // Clears the array and frees the vector.
    virtual ~a_dyn_array();

    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* block) noexcept;
};

// A new array with the growth step, or null.
a_dyn_array* dynarray_new(uint32_t step);
// Empty and not sorted; a step of 0 becomes 1.
void dynarray_init(a_dyn_array* array, uint32_t step);
// Appends the key, which the array owns from then on; false when the
// vector cannot grow (the key stays the caller's). Clears the sorted flag.
bool dynarray_push(a_dyn_array* array, a_dyn_key* key);
// The key at index, or null when index >= count.
a_dyn_key* dynarray_get(const a_dyn_array* array, uint32_t index);
uint32_t dynarray_count(const a_dyn_array* array);
// Deletes the key at index and moves the later ones down; the vector
// shrinks by a step when a whole step is free. Ignored when index >= count.
void dynarray_remove(a_dyn_array* array, uint32_t index);
// Removes every entry, from the last to the first.
void dynarray_clear(a_dyn_array* array);
// Sorts in descending key order unless already sorted.
void dynarray_sort(a_dyn_array* array);
// The lowest index of a key equal to key (sorting first when needed), or
// -1.
int32_t dynarray_find(a_dyn_array* array, const a_dyn_key& key);
