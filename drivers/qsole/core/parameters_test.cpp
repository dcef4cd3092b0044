// Host parameters of a prepared statement (requests 224, 244 and 26) on a
// SQLite file: every host form of a value reaches the database, sizes are
// checked, and a binding follows its values' lengths.
#include <string>

#include "statement_test_support.h"

namespace {

// The host's parameter list: items on the host's heap, freed by the host.
struct HostParameters {
    HostHeap* heap;
    HostList* list;
    explicit HostParameters(HostHeap* h) : heap(h), list(qsvm_ListCreate(h, 0)) {}
    ~HostParameters() { qsvm_DescListRelease(&list); }
    // A copy would share the list pointer, and both destructors would release it.
    HostParameters(const HostParameters&) = delete;
    HostParameters& operator=(const HostParameters&) = delete;

    // Builds a zeroed slot, gives it its own copy of the value and appends it to the list. The
    // returned pointer lets a test change the slot between two binds. A null value leaves
    // item->value null, which the database receives as NULL.
    ParameterSlot* add(uint32_t hostType, const void* value, int32_t length, const char* name = "p",
                       uint32_t precision = 0) {
        auto* item = static_cast<ParameterSlot*>(qsvm_HeapAlloc(heap, sizeof(ParameterSlot), 0));
        memset(item, 0, sizeof *item);
        if (value) {
            // The extra byte keeps the request above zero for an empty text. It is not set here,
            // so a reader has to go by length and not look for a terminator.
            item->value = qsvm_HeapAlloc(heap, size_t(length) + 1, 0);
            memcpy(item->value, value, size_t(length));
        }
        item->length = length;
        item->hostType = hostType;
        item->precision = precision;
        snprintf(item->name, sizeof item->name, "%s", name);
        qsvm_ListAppend(list, item);
        return item;
    }
    ParameterSlot* text(const std::string& s, const char* name = "p") {
        return add(2, s.data(), int32_t(s.size()), name);
    }
    // Replaces an item's value.
    void set(ParameterSlot* item, const std::string& s) {
        // The old block goes first, so the slot's value pointer changes and must be read again
        // after this call. The slot keeps its place in the list, its type and its name.
        qsvm_HeapFree(heap, item->value);
        item->value = qsvm_HeapAlloc(heap, s.size() + 1, 0);
        memcpy(item->value, s.data(), s.size());
        item->length = int32_t(s.size());
    }
};

// Builds the host's form of a date, which counts years from 1900 and months from 0: 2024-02-29 is
// stored as year 124, month 1, day 29.
HostDateTime When(int year, int month, int day, int hour, int minute, int second, uint32_t micro) {
    HostDateTime t{};
    t.year = int16_t(year - 1900);
    t.month = uint8_t(month - 1);
    t.day = uint8_t(day);
    t.hour = uint8_t(hour);
    t.minute = uint8_t(minute);
    t.second = uint8_t(second);
    t.microseconds = micro;
    return t;
}

struct Parameters : StatementFixture {
    // Sends one bind request: the statement text goes into the record and the list pointer into
    // requestArgs[1]. Returns the request's code, 0 when the values were taken.
    int32_t bind(int32_t code, const std::string& sql, HostParameters& p) {
        qsvm_RecordSetText(r, &r->statementText, sql.c_str());
        r->requestArgs[1] = reinterpret_cast<intptr_t>(p.list);
        int32_t rc = send(code);
        // The list belongs to the test and may be released before the next request, so the record
        // must not keep pointing at it.
        r->requestArgs[1] = 0;
        return rc;
    }
};

TEST_F(Parameters, EveryHostFormOfAValueReachesTheDatabase) {
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_EQ(exec("create table t(i int, big bigint, d varchar(40), r double, f real, s varchar(20), dt date, "
                   "tm time, ts timestamp, b blob, n varchar(10), sm smallint, u tinyint)"),
              0)
        << message();
    const std::string insert = "insert into t values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    HostParameters p(heap);
    int32_t i = -7;
    int64_t big = 123456789012345678;
    HostDecimal d{};
    qsvm_DecimalFromText(&d, "-12345678901234.5678");
    double real = 2.5;
    float single = 0.25f;
    // Hour 255 lies outside a day. The date column must still read 2024-02-29, with no trace of
    // the time fields.
    HostDateTime date = When(2024, 2, 29, 255, 0, 0, 0);
    HostDateTime time = When(1900, 1, 1, 13, 45, 30, 0);
    // 123000 microseconds are expected back as .123, three digits.
    HostDateTime stamp = When(2024, 2, 29, 13, 45, 30, 123000);
    const uint8_t bytes[] = {0x00, 0x01, 0x7f, 0xff};
    int16_t small = -300;
    uint8_t tiny = 200;
    p.add(5, &i, 4);
    p.add(23, &big, 8);
    p.add(4, &d, sizeof d);
    p.add(3, &real, 8);
    p.add(21, &single, 4);
    p.text("it's");
    p.add(7, &date, sizeof date);
    p.add(8, &time, sizeof time);
    p.add(9, &stamp, sizeof stamp, "p", 23);
    // The first byte is zero, so a copy that stopped at a terminator would lose the whole value;
    // hex(b) has to show all four bytes.
    p.add(15, bytes, sizeof bytes);
    p.add(2, nullptr, 0);
    p.add(6, &small, 2);
    p.add(11, &tiny, 1);
    ASSERT_EQ(bind(224, insert, p), 0) << message();
    ASSERT_EQ(exec(insert), 0) << message();
    // typeof gives the storage class, which the printed values cannot: -7 looks the same as an
    // integer and as text.
    auto got = rows("select i, big, d, r, f, s, dt, tm, ts, hex(b), n, sm, u, typeof(i), typeof(r) from t");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (std::vector<std::string>{"-7", "123456789012345678", "-12345678901234.5678", "2.5", "0.25",
                                                "it's", "2024-02-29", "13:45:30", "2024-02-29 13:45:30.123", "00017FFF",
                                                "NULL", "-300", "200", "integer", "real"}));
}

TEST_F(Parameters, AReusedBindingFollowsLongerAndShorterValues) {
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_EQ(exec("create table t(k int, a varchar(100), b varchar(100))"), 0) << message();
    const std::string insert = "insert into t values (?, ?, ?)";
    HostParameters p(heap);
    int32_t k = 1;
    ParameterSlot* key = p.add(5, &k, 4);
    ParameterSlot* a = p.text("short");
    ParameterSlot* b = p.text("second");
    ASSERT_EQ(bind(224, insert, p), 0) << message();
    ASSERT_EQ(exec(insert), 0) << message();
    // Longer than the first value's room: neither cut nor run into b.
    k = 2;
    // The key is overwritten in place because its size stays 4; the texts change length and need a
    // new block from set.
    memcpy(key->value, &k, 4);
    // 90 characters are well past the 5 of "short" yet still within varchar(100). b is left as it
    // was, so an overrun of a would show in it.
    p.set(a, std::string(300, 'x').substr(0, 90));
    ASSERT_EQ(bind(244, insert, p), 0) << message();
    ASSERT_EQ(exec(insert), 0) << message();
    // Shorter again: nothing of the longer value stays behind.
    k = 3;
    memcpy(key->value, &k, 4);
    p.set(a, "ab");
    p.set(b, "c");
    ASSERT_EQ(bind(244, insert, p), 0) << message();
    ASSERT_EQ(exec(insert), 0) << message();
    // The same lengths again.
    k = 4;
    memcpy(key->value, &k, 4);
    // Both lengths match the round before (2 and 1), so only the bytes differ. A binding that was
    // reused without copying the new values would store "ab" and "c" again.
    p.set(a, "cd");
    p.set(b, "e");
    ASSERT_EQ(bind(244, insert, p), 0) << message();
    ASSERT_EQ(exec(insert), 0) << message();
    EXPECT_EQ(rows("select k, a, b from t order by k"),
              (std::vector<std::vector<std::string>>{{"1", "short", "second"},
                                                     {"2", std::string(90, 'x'), "second"},
                                                     {"3", "ab", "c"},
                                                     {"4", "cd", "e"}}));
    // The host's own values were left alone.
    EXPECT_EQ(std::string(static_cast<char*>(a->value), 2), "cd");
}

TEST_F(Parameters, AValueOf65535BytesIsTakenAndOneByteMoreIsRefused) {
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_EQ(exec("create table t(v text)"), 0) << message();
    const std::string insert = "insert into t values (?)";
    {
        // The inner block releases this list before the next one is built, so the two sizes are
        // tested with separate parameters.
        HostParameters p(heap);
        p.text(std::string(65535, 'a'), "note");
        ASSERT_EQ(bind(224, insert, p), 0) << message();
        ASSERT_EQ(exec(insert), 0) << message();
    }
    {
        HostParameters p(heap);
        p.text(std::string(65536, 'b'), "note");
        EXPECT_EQ(bind(224, insert, p), 999);
        EXPECT_EQ(message(), "Bind parameter value for 'note' is too big (65536)");
    }
    // The length shows that the longest accepted value was stored uncut, and the count that the
    // refused bind added no row.
    EXPECT_EQ(rows("select length(v), count(*) from t"), (std::vector<std::vector<std::string>>{{"65535", "1"}}));
}

// A 244 refused for a value that is too big leaves nothing half done: the
// next 244 with the same lengths binds every value in full.
TEST_F(Parameters, ARefusedRebindLeavesNoStaleBinding) {
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_EQ(exec("create table t(a varchar(100), b text)"), 0) << message();
    const std::string insert = "insert into t values (?, ?)";
    HostParameters p(heap);
    ParameterSlot* a = p.text("abc");
    ParameterSlot* b = p.text("x", "note");
    ASSERT_EQ(bind(224, insert, p), 0) << message();
    ASSERT_EQ(exec(insert), 0) << message();
    // "def" is as long as "abc", so this rebind changes the bytes but no length.
    p.set(a, "def");
    ASSERT_EQ(bind(244, insert, p), 0) << message(); // the connection's own slots from here on
    ASSERT_EQ(exec(insert), 0) << message();
    // The first value is valid and grows from 3 to 11 bytes, while the second causes the refusal.
    // That is the case where a could be left half updated.
    p.set(a, "hello world");
    p.set(b, std::string(65536, 'b'));
    EXPECT_EQ(bind(244, insert, p), 999);
    EXPECT_EQ(message(), "Bind parameter value for 'note' is too big (65536)");
    // Only b changes; a keeps the 11 bytes it had in the refused request. If that request had
    // noted the new length without finishing the binding, "hello world" would arrive cut or as an
    // older value.
    p.set(b, "y");
    ASSERT_EQ(bind(244, insert, p), 0) << message();
    ASSERT_EQ(exec(insert), 0) << message();
    // There is no order by: the expected order is that of insertion, which SQLite gives when it
    // scans such a plain table.
    EXPECT_EQ(rows("select a, b from t"),
              (std::vector<std::vector<std::string>>{{"abc", "x"}, {"def", "x"}, {"hello world", "y"}}));
}

TEST_F(Parameters, AnEmptyListBindsNothing) {
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_EQ(exec("create table t(v int)"), 0) << message();
    // The list exists but has no items, which matches a statement without any parameter marker.
    // The bind must report success and leave the statement able to run.
    HostParameters p(heap);
    ASSERT_EQ(bind(224, "insert into t values (1)", p), 0) << message();
    ASSERT_EQ(exec("insert into t values (1)"), 0) << message();
    EXPECT_EQ(rows("select v from t"), (std::vector<std::vector<std::string>>{{"1"}}));
}

} // namespace
