// The sorted growable array.

#include "dyn_array.h"

#include <cstring>

#include "mem.h"

a_dyn_key::a_dyn_key(const void* source, uint32_t length, int32_t key_value, int32_t user_word,
                     bool copy)
    : user(user_word), data(nullptr), size(length), value(key_value), owns(copy) {
    if (!copy) {
        data = const_cast<void*>(source);
        return;
    }
    data = mem_dup(source, length);
}

int a_dyn_key::compare(const a_dyn_key& other) const {
    if (!data || !other.data) return 0;
    if (size != other.size) return size < other.size ? -1 : 1;
    int c = std::memcmp(data, other.data, size);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

a_dyn_key::~a_dyn_key() {
    if (owns) mem_free(data);
}

void* a_dyn_key::operator new(std::size_t size) noexcept { return mem_alloc(uint32_t(size)); }
void a_dyn_key::operator delete(void* block) noexcept { mem_free(block); }

a_dyn_array::~a_dyn_array() {
    dynarray_clear(this);
    mem_free(entries);
    entries = nullptr;
    capacity = 0;
}

void* a_dyn_array::operator new(std::size_t size) noexcept { return mem_alloc(uint32_t(size)); }
void a_dyn_array::operator delete(void* block) noexcept { mem_free(block); }

a_dyn_array* dynarray_new(uint32_t step) {
    auto* array = new a_dyn_array;
    if (array) dynarray_init(array, step);
    return array;
}

void dynarray_init(a_dyn_array* array, uint32_t step) {
    array->entries = nullptr;
    array->capacity = 0;
    array->count = 0;
    array->step = step ? step : 1;
    array->sorted = 0;
}

bool dynarray_push(a_dyn_array* array, a_dyn_key* key) {
    if (array->count == array->capacity) {
        uint32_t capacity = array->capacity + array->step;
        if (capacity < array->capacity || capacity > UINT32_MAX / sizeof(a_dyn_key*)) return false;
        auto* grown = static_cast<a_dyn_key**>(
            mem_realloc(array->entries, uint32_t(capacity * sizeof(a_dyn_key*))));
        if (!grown) return false;
        array->entries = grown;
        array->capacity = capacity;
    }
    array->entries[array->count++] = key;
    array->sorted = 0;
    return true;
}

a_dyn_key* dynarray_get(const a_dyn_array* array, uint32_t index) {
    return index < array->count ? array->entries[index] : nullptr;
}

uint32_t dynarray_count(const a_dyn_array* array) { return array->count; }

void dynarray_remove(a_dyn_array* array, uint32_t index) {
    if (index >= array->count) return;
    delete array->entries[index];
    std::memmove(array->entries + index, array->entries + index + 1,
                 (array->count - index - 1) * sizeof(a_dyn_key*));
    --array->count;
    if (array->capacity - array->count >= array->step && array->step < array->capacity) {
        uint32_t capacity = array->capacity - array->step;
        // A vector that cannot be moved into a smaller block stays as it is.
        auto* shrunk = static_cast<a_dyn_key**>(
            mem_realloc(array->entries, uint32_t(capacity * sizeof(a_dyn_key*))));
        if (shrunk) {
            array->entries = shrunk;
            array->capacity = capacity;
        }
    }
}

void dynarray_clear(a_dyn_array* array) {
    while (array->count) dynarray_remove(array, array->count - 1);
}

void dynarray_sort(a_dyn_array* array) {
    if (!array->count || array->sorted) return;
    // Insertion sort, bounded on both sides: keys without data compare
    // equal to every key, so the order is not a strict one and a sort that
    // relies on one could step outside the vector.
    a_dyn_key** v = array->entries;
    for (uint32_t i = 1; i < array->count; ++i) {
        a_dyn_key* key = v[i];
        uint32_t j = i;
        while (j > 0 && v[j - 1]->compare(*key) < 0) {
            v[j] = v[j - 1];
            --j;
        }
        v[j] = key;
    }
    array->sorted = 1;
}

int32_t dynarray_find(a_dyn_array* array, const a_dyn_key& key) {
    dynarray_sort(array);
    int64_t low = 0, high = int64_t(array->count) - 1;
    while (low <= high) {
        int64_t middle = (low + high) / 2;
        int c = array->entries[middle]->compare(key);
        if (c == 0) {
            while (middle > 0 && array->entries[middle - 1]->compare(key) == 0) --middle;
            return int32_t(middle);
        }
        // Descending order: a larger entry has the key after it.
        if (c > 0) low = middle + 1;
        else high = middle - 1;
    }
    return -1;
}
