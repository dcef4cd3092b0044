#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

#include "utils_dict.h"

namespace {

// A key whose bucket the test chooses, so that collisions are forced.
class TestKey final : public c_utils_key {
public:
    TestKey(uint16_t bucket, int id) : bucket_(bucket), id_(id) {}
    uint16_t hash() const override { return bucket_; }
    int id() const { return id_; }

private:
    uint16_t bucket_;
    int id_;
};

class TestDict final : public c_utils_dict {
public:
    TestDict() : c_utils_dict(11) {}
    bool keys_equal(const c_utils_key* stored, const c_utils_key* probe) const override {
        return static_cast<const TestKey*>(stored)->id() == static_cast<const TestKey*>(probe)->id();
    }
};

int id_of(const c_utils_key* key) { return key ? static_cast<const TestKey*>(key)->id() : -1; }

TEST(Ring, InsertTakeAndUnlinkOnDelete) {
    c_utils_link head;
    EXPECT_EQ(ring_take_first(&head), nullptr);
    auto* a = new c_utils_link;
    auto* b = new c_utils_link;
    auto* c = new c_utils_link;
    ring_insert_before(&head, a); // at the end
    ring_insert_before(&head, b);
    ring_insert_before(b, c);     // between a and b
    EXPECT_EQ(head.next, a);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->next, b);
    EXPECT_EQ(head.prev, b);

    delete c; // leaves the ring whole
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->prev, a);

    c_utils_link* first = ring_take_first(&head);
    EXPECT_EQ(first, a);
    EXPECT_EQ(a->next, a);
    EXPECT_EQ(a->prev, a);
    EXPECT_EQ(head.next, b);
    delete a;
    delete b;
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(ring_take_first(&head), nullptr);
}

TEST(Dict, CollisionsReplaceAndRemove) {
    TestDict dict;
    TestKey k1(4, 1), k2(4, 2), k3(9, 3);
    int v1 = 10, v2 = 20, v3 = 30, v4 = 40;
    dict.add(&k1, &v1);
    dict.add(&k2, &v2);
    dict.add(&k3, &v3);
    EXPECT_EQ(dict.count, 3);

    // Both keys of bucket 4 are found; the newest is met first.
    EXPECT_EQ(dict.lookup(&k1), &v1);
    EXPECT_EQ(dict.lookup(&k2), &v2);
    ASSERT_NE(dict.buckets[4], nullptr);
    EXPECT_EQ(id_of(static_cast<c_utils_key_value*>(dict.buckets[4]->next)->key), 2);
    EXPECT_EQ(id_of(static_cast<c_utils_key_value*>(dict.buckets[4]->prev)->key), 1);

    // An equal key replaces the value; the stored key stays, the new one is
    // not stored, and the count is unchanged.
    TestKey again(4, 1);
    c_utils_key_value* entry = dict.add(&again, &v4);
    EXPECT_EQ(entry->key, &k1);
    EXPECT_EQ(dict.count, 3);
    const c_utils_key* stored = nullptr;
    EXPECT_EQ(dict.lookup_with_key(&again, &stored), &v4);
    EXPECT_EQ(stored, &k1);

    TestKey missing(4, 7);
    EXPECT_EQ(dict.lookup_with_key(&missing, &stored), nullptr);
    EXPECT_EQ(stored, nullptr);
    dict.remove(&missing);
    EXPECT_EQ(dict.count, 3);

    // Removing the only entry of a bucket empties the slot; removing one of
    // two keeps the other.
    dict.remove(&k3);
    EXPECT_EQ(dict.buckets[9], nullptr);
    EXPECT_EQ(dict.lookup(&k3), nullptr);
    dict.remove(&k2);
    EXPECT_NE(dict.buckets[4], nullptr);
    EXPECT_EQ(dict.lookup(&k1), &v4);
    dict.remove(&k1);
    EXPECT_EQ(dict.buckets[4], nullptr);
    EXPECT_EQ(dict.count, 0);
}

TEST(Dict, IteratorWalksBucketsUpAndDown) {
    TestDict dict;
    TestKey a(3, 1), b(3, 2), c(7, 3), d(7, 4);
    for (TestKey* k : {&a, &b, &c, &d}) dict.add(k, k);
    // Bucket 3 holds 2, 1 (newest first), bucket 7 holds 4, 3.
    c_utils_dict_iter_base it(&dict);
    EXPECT_EQ(it.key(), nullptr);
    EXPECT_EQ(it.next(), nullptr); // not positioned

    std::vector<int> forward;
    for (auto* p = it.first(); p; p = it.next()) forward.push_back(id_of(it.key()));
    EXPECT_EQ(forward, (std::vector<int>{2, 1, 4, 3}));
    EXPECT_EQ(it.position, nullptr);
    EXPECT_EQ(it.value(), nullptr);

    std::vector<int> backward;
    for (auto* p = it.last(); p; p = it.prev()) backward.push_back(id_of(it.key()));
    EXPECT_EQ(backward, (std::vector<int>{3, 4, 1, 2}));

    // prev from the first entry of bucket 7 gives the last entry of bucket 3.
    it.first();
    it.next();
    it.next();
    ASSERT_EQ(id_of(it.key()), 4);
    it.prev();
    EXPECT_EQ(id_of(it.key()), 1);
    EXPECT_EQ(it.value(), &a);

    for (TestKey* k : {&a, &b, &c, &d}) dict.remove(k);
    c_utils_dict_iter_base empty(&dict);
    EXPECT_EQ(empty.first(), nullptr);
    EXPECT_EQ(empty.last(), nullptr);
}

} // namespace
