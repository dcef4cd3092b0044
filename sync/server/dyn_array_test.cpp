#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dyn_array.h"

namespace {

a_dyn_key* key(const std::string& bytes, int32_t value = 0) {
    return new a_dyn_key(bytes.data(), uint32_t(bytes.size()), value, 0, true);
}

std::vector<std::string> keys_of(const a_dyn_array& array) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < dynarray_count(&array); ++i) {
        const a_dyn_key* k = dynarray_get(&array, i);
        out.emplace_back(static_cast<const char*>(k->data), k->size);
    }
    return out;
}

TEST(DynArray, GrowsAndShrinksByWholeSteps) {
    struct Case {
        uint32_t step;
        int pushes;
        int removals; // from the front
        uint32_t capacity;
    };
    const Case cases[] = {
        {1, 3, 1, 2},  // a whole step free: shrinks
        {1, 1, 1, 1},  // never below one step
        {3, 4, 0, 6},  // grows a step at a time
        {3, 4, 1, 3},  // three free of six
        {3, 4, 2, 3},  // the step is not smaller than the capacity
        {0, 2, 0, 2},  // a step of 0 is 1
    };
    for (const Case& c : cases) {
        a_dyn_array* array = dynarray_new(c.step);
        ASSERT_NE(array, nullptr);
        for (int i = 0; i < c.pushes; ++i) ASSERT_TRUE(dynarray_push(array, key(std::to_string(i))));
        for (int i = 0; i < c.removals; ++i) dynarray_remove(array, 0);
        EXPECT_EQ(array->capacity, c.capacity) << c.step << " " << c.pushes << " " << c.removals;
        EXPECT_EQ(dynarray_count(array), uint32_t(c.pushes - c.removals));
        delete array;
    }
}

TEST(DynArray, RemovalKeepsOrderAndIgnoresIndexesPastTheEnd) {
    a_dyn_array* array = dynarray_new(2);
    for (const char* k : {"a", "b", "c", "d"}) dynarray_push(array, key(k));
    dynarray_remove(array, 4);
    dynarray_remove(array, 1);
    EXPECT_EQ(keys_of(*array), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(dynarray_get(array, 3), nullptr);
    dynarray_clear(array);
    EXPECT_EQ(dynarray_count(array), 0u);
    delete array;
}

TEST(DynArray, SortsLongerKeysFirstThenLargerBytes) {
    a_dyn_array* array = dynarray_new(1);
    for (const char* k : {"b", "aa", "\x01", "ab", "\xff", "abc"}) dynarray_push(array, key(k));
    dynarray_sort(array);
    EXPECT_TRUE(array->sorted);
    EXPECT_EQ(keys_of(*array), (std::vector<std::string>{"abc", "ab", "aa", "\xff", "b", "\x01"}));
    // A push clears the flag; a removal keeps it.
    dynarray_remove(array, 0);
    EXPECT_TRUE(array->sorted);
    dynarray_push(array, key("zz"));
    EXPECT_FALSE(array->sorted);
    delete array;
}

TEST(DynArray, FindGivesTheLowestIndexOfEqualKeys) {
    a_dyn_array* array = dynarray_new(1);
    for (const char* k : {"m", "x", "m", "a", "m", "zz"}) dynarray_push(array, key(k));
    a_dyn_key m("m", 1, 0, 0, false), zz("zz", 2, 0, 0, false), q("q", 1, 0, 0, false),
        a("a", 1, 0, 0, false);
    // Sorted: zz x m m m a.
    EXPECT_EQ(dynarray_find(array, m), 2);
    EXPECT_EQ(dynarray_find(array, zz), 0);
    EXPECT_EQ(dynarray_find(array, a), 5);
    EXPECT_EQ(dynarray_find(array, q), -1);
    delete array;
}

TEST(DynArray, KeysWithoutDataCompareEqualAndSortStaysInBounds) {
    // A key without data is equal to every key, so the order is not a
    // strict one; sorting and finding must still stay inside the vector.
    a_dyn_array* array = dynarray_new(1);
    for (int i = 0; i < 40; ++i)
        dynarray_push(array, i % 3 ? key(std::string(size_t(i % 5 + 1), char('a' + i % 7)))
                                   : new a_dyn_key(nullptr, 4, i, 0, false));
    a_dyn_key probe("zzz", 3, 0, 0, false), empty(nullptr, 0, 0, 0, false);
    EXPECT_GE(dynarray_find(array, probe), -1);
    EXPECT_EQ(dynarray_find(array, empty), 0);
    EXPECT_EQ(dynarray_count(array), 40u);
    delete array;
}

TEST(DynArray, OwnedKeysAreCopiesBorrowedKeysAreNot) {
    char bytes[] = "abc";
    a_dyn_key owned(bytes, 3, 0, 0, true), borrowed(bytes, 3, 0, 0, false);
    bytes[0] = 'z';
    EXPECT_EQ(std::string(static_cast<char*>(owned.data), 3), "abc");
    EXPECT_EQ(borrowed.data, bytes);
    EXPECT_EQ(owned.compare(borrowed), -1);
    EXPECT_EQ(borrowed.compare(owned), 1);
}

} // namespace
