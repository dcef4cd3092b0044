// Column buffers and server cursors against the embedded server: the
// host's array of column buffers counted, described, bound and fetched
// into on a plain result and on a cursor context, the scrolling fetches,
// updates and deletes through the cursor, and floats read as decimals.
#define GTEST_DONT_DEFINE_FAIL 1
#define GTEST_DONT_DEFINE_SUCCEED 1

#include <cstring>

#include "dblib/dblib.h"
#include "server_test_support.h"

namespace {

using namespace mss_test;

struct Buffers : Server {
    HostRequest* cursor = nullptr; // the cursor context on r's connection
    std::vector<HostColumnBuffer> elements;
    std::vector<std::vector<uint8_t>> data;
    std::vector<int32_t> lengths;

    void SetUp() override {
        Server::SetUp();
        connect();
        exec("drop table bparts");
        exec("drop table bfloats");
        exec("create table bparts (id int not null, name varchar(10), price decimal(38,2), weight float, "
             "cost money, made datetime, note text, timestamp timestamp)");
        for (int k = 1; k <= 4; ++k)
            exec(("insert into bparts values (" + std::to_string(k) + ", 'part" + std::to_string(k) + "', " +
                  std::to_string(k) + ".50, " + std::to_string(k) + ".25, " + std::to_string(k) +
                  ", '2024-02-0" + std::to_string(k) + "', 'note', 0x00000000000000" + std::to_string(10 + k) + ")")
                     .c_str());
    }
    void TearDown() override {
        if (cursor) {
            on(cursor, 4);
            qsvm_RecordDelete(cursor);
        }
        Server::TearDown();
    }
    void makeCursorContext() {
        cursor = qsvm_RecordNew(nullptr, heap);
        cursor->requestArgs[1] = reinterpret_cast<intptr_t>(r);
        ASSERT_EQ(on(cursor, 116), 0) << cursor->messageText;
        ASSERT_EQ(on(cursor, 3), 0) << cursor->messageText;
    }
    int32_t on(HostRequest* record, int32_t code, const char* statement = nullptr) {
        if (statement) qsvm_RecordSetText(record, &record->statementText, statement);
        record->requestCode = code;
        QS_DB_Rout(record);
        return record->returnCode;
    }
    // Requests 53 and 54 into fresh elements, then buffers as long as each
    // element says.
    void countAndDescribe(HostRequest* record) {
        ASSERT_EQ(on(record, 53), 0) << record->messageText;
        elements.assign(size_t(record->result), HostColumnBuffer{});
        record->columnBuffers = elements.data();
        record->columnBufferCount = uint32_t(elements.size());
        ASSERT_EQ(on(record, 54), 0) << record->messageText;
        data.assign(elements.size(), {});
        lengths.assign(elements.size(), 12345);
        for (size_t k = 0; k < elements.size(); ++k) {
            data[k].assign(std::max<size_t>(elements[k].length, 16), 0);
            elements[k].data = data[k].data();
            elements[k].lengthOut = &lengths[k];
        }
    }
    template <class T> T value(size_t k) const {
        T v;
        memcpy(&v, data[k].data(), sizeof v);
        return v;
    }
    std::string decimal(size_t k) const {
        auto d = value<HostDecimal>(k);
        return std::to_string(d.sign) + " " + std::to_string(d.scale) + " " + std::to_string(d.magnitude);
    }
    std::string text(size_t k) const { return reinterpret_cast<const char*>(data[k].data()); }
    // A fetch request on the record; its answer and the row's id.
    std::string fetch(HostRequest* record, int32_t code) {
        int32_t rc = on(record, code);
        if (rc != 0) return "rc " + std::to_string(rc);
        return std::to_string(value<int32_t>(0));
    }
};

TEST_F(Buffers, PlainResult) {
    ASSERT_EQ(exec("select id, name, price, weight, cost, made, note, timestamp from bparts where id < 3 order by id "
                   "select name from bparts where id = 4"),
              0)
        << message();
    countAndDescribe(r);
    ASSERT_EQ(elements.size(), 8u);
    struct Expected {
        uint32_t hostType, length, typeCode;
    } expected[] = {{5, 4, 0}, {1, 11, 0}, {4, 44, 18}, {3, 44, 6}, {4, 44, 12}, {9, 20, 13}, {14, 32767, 0}, {18, 19, 0}};
    for (size_t k = 0; k < elements.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(uint32_t(elements[k].hostType), expected[k].hostType);
        EXPECT_EQ(uint32_t(elements[k].length), expected[k].length);
        EXPECT_EQ(uint32_t(elements[k].typeCode), expected[k].typeCode);
    }
    ASSERT_EQ(send(55), 0) << message();
    ASSERT_EQ(send(56), 0) << message();
    EXPECT_EQ(value<int32_t>(0), 1);
    EXPECT_EQ(text(1), "part1");
    EXPECT_EQ(decimal(2), "0 2 150");
    EXPECT_EQ(value<double>(3), 1.25);
    EXPECT_EQ(decimal(4), "0 4 10000");
    auto made = value<HostDateTime>(5);
    EXPECT_EQ(made.year, 124);
    EXPECT_EQ(made.month, 1);
    EXPECT_EQ(made.day, 1);
    EXPECT_EQ(value<int32_t>(6), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data[6].data()) + 4, 4), "note");
    EXPECT_EQ(text(7), "0x0000000000000011");
    for (size_t k = 0; k < elements.size(); ++k) EXPECT_EQ(lengths[k], 0) << k;
    EXPECT_EQ(send(38), 0);
    EXPECT_EQ(r->result, 1);

    // The host reads the name as a number from now on, and moves the
    // price to another buffer: only those two are bound again.
    elements[1].hostType = 5;
    std::vector<uint8_t> moved(44, 0);
    elements[2].data = moved.data();
    ASSERT_EQ(send(55), 0) << message();
    ASSERT_EQ(send(56), 2); // "part2" is no number: a conversion error
    EXPECT_EQ(lengths[1], 11);
    EXPECT_STREQ(reinterpret_cast<const char*>(moved.data()), "2.50"); // as bound, not converted
    elements[1].hostType = 1;
    ASSERT_EQ(send(55), 0) << message();
    // The end of the rows makes the next result current.
    EXPECT_EQ(send(56), 1);
    countAndDescribe(r);
    ASSERT_EQ(send(55), 0) << message();
    ASSERT_EQ(send(56), 0) << message();
    EXPECT_EQ(text(0), "part4");
    EXPECT_EQ(send(56), 3);
}

// A decimal or money buffer the host made shorter than the host's decimal
// is refused with a message, nothing written past it; a null still fits.
TEST_F(Buffers, ADecimalBufferShorterThanTheHostDecimalIsRefused) {
    exec("update bparts set price = null where id = 2");
    ASSERT_EQ(exec("select price, cost from bparts where id < 3 order by id"), 0) << message();
    countAndDescribe(r);
    ASSERT_EQ(elements.size(), 2u);
    const uint32_t rooms[] = {8, 4};
    for (size_t k = 0; k < 2; ++k) {
        elements[k].length = rooms[k];
        data[k].assign(rooms[k] + 16, 0xEE);
        elements[k].data = data[k].data();
    }
    auto intact = [&](size_t k) {
        for (size_t g = rooms[k]; g < data[k].size(); ++g)
            if (data[k][g] != 0xEE) return false;
        return true;
    };
    ASSERT_EQ(send(55), 0) << message();
    EXPECT_EQ(send(56), 999);
    EXPECT_EQ(message(), "Request 56 has a column buffer shorter than a decimal value (14 bytes): nothing was written "
                         "into it.");
    EXPECT_TRUE(intact(0));
    EXPECT_TRUE(intact(1));
    // The second row's price is null: only the money is refused.
    EXPECT_EQ(send(56), 999);
    EXPECT_EQ(lengths[0], -1);
    EXPECT_TRUE(intact(0));
    EXPECT_TRUE(intact(1));
}

// A decimal buffer with room for the host's decimal but not for every
// decimal's text gets the whole number, on a plain result and on a cursor:
// never the number its cut text would make.
TEST_F(Buffers, ADecimalBufferShorterThanTheDecimalsText) {
    exec("update bparts set price = 1234567890125807.00 where id = 1");
    const char* select = "select price from bparts where id = 1";
    makeCursorContext();
    for (HostRequest* record : {r, cursor}) {
        SCOPED_TRACE(record == r ? "plain" : "cursor");
        for (uint32_t room : {16u, 14u}) {
            ASSERT_EQ(on(record, 5, select), 0) << record->messageText;
            countAndDescribe(record);
            ASSERT_EQ(elements.size(), 1u);
            elements[0].length = room;
            ASSERT_EQ(on(record, 55), 0) << record->messageText;
            ASSERT_EQ(on(record, record == r ? 56 : 164), 0) << record->messageText;
            EXPECT_EQ(decimal(0), "0 2 123456789012580700") << room;
            EXPECT_EQ(lengths[0], 0);
            if (record == r) {
                EXPECT_EQ(on(r, 56), 3);
            }
        }
    }
}

// A text or image value in a buffer of 4 bytes, room for its length alone:
// the length word says what is there, on a plain result and on a cursor.
TEST_F(Buffers, ALongValueInFourBytes) {
    exec("update bparts set note = 'abcdefgh' where id = 1");
    const char* select = "select note, timestamp from bparts where id = 1";
    makeCursorContext();
    for (HostRequest* record : {r, cursor}) {
        for (uint32_t hostType : {14u, 15u}) {
            SCOPED_TRACE(std::string(record == r ? "plain " : "cursor ") + std::to_string(hostType));
            ASSERT_EQ(on(record, 5, select), 0) << record->messageText;
            countAndDescribe(record);
            elements[0].hostType = hostType;
            elements[0].length = 4;
            elements[1].hostType = 15;
            elements[1].length = 4;
            ASSERT_EQ(on(record, 55), 0) << record->messageText;
            EXPECT_EQ(on(record, record == r ? 56 : 164), 2) << record->messageText;
            EXPECT_EQ(value<int32_t>(0), 0);
            EXPECT_EQ(value<int32_t>(1), 0);
            if (record == r) {
                EXPECT_EQ(on(r, 56), 3);
            }
        }
    }
}

TEST_F(Buffers, CursorScrollsUpdatesAndDeletes) {
    makeCursorContext();
    ASSERT_EQ(on(cursor, 5, "select id, name, price from bparts order by id"), 0) << cursor->messageText;
    // Three columns: the fourth column information fails, and its message
    // is not left for the next request.
    countAndDescribe(cursor);
    EXPECT_EQ(elements.size(), 3u);
    EXPECT_STREQ(cursor->messageText, "");
    EXPECT_EQ(uint32_t(elements[2].length), 44u); // precision 38 + 2 is below 44
    ASSERT_EQ(on(cursor, 55), 0) << cursor->messageText;
    struct Step {
        int32_t code;
        const char* row;
    } steps[] = {
        {56, "1"}, {56, "2"}, {165, "1"}, {168, "4"}, {56, "rc 3"}, {56, "rc 3"}, {165, "4"}, {164, "1"},
        // 166 asks for row 0, which is none; 167 reads the current row again.
        {166, "rc 10086"}, {167, "1"}, {56, "2"}, {167, "2"},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(fetch(cursor, s.code), s.row) << s.code;
        if (s.code == 166) {
            EXPECT_STREQ(cursor->messageText, "The fetch is outside the cursor's rows.");
        }
    }
    EXPECT_EQ(text(1), "part2");
    EXPECT_EQ(decimal(2), "0 2 250");
    EXPECT_EQ(lengths[1], 0);

    // The cursor's row changes through requests 5 and 38 counts the fetch.
    ASSERT_EQ(on(cursor, 38), 0);
    EXPECT_EQ(cursor->result, 1);
    ASSERT_EQ(on(cursor, 5, "update bparts set name = 'second' where current of bparts"), 0) << cursor->messageText;
    EXPECT_EQ(fetch(cursor, 167), "2");   // read again, as it is now
    EXPECT_EQ(text(1), "second");
    ASSERT_EQ(on(cursor, 56), 0);
    ASSERT_EQ(on(cursor, 5, "delete bparts where current of bparts"), 0) << cursor->messageText;
    EXPECT_EQ(fetch(cursor, 56), "4");
    EXPECT_EQ(fetch(cursor, 56), "rc 3");
    EXPECT_EQ(rows("appdb", "select name from \"~bparts\" order by id"),
              (std::vector<std::string>{"part1", "second", "part4"}));

    // Before the first row there is no previous one: DB-Library says so.
    EXPECT_EQ(fetch(cursor, 164), "1");
    EXPECT_NE(fetch(cursor, 165), "rc 0");
    EXPECT_NE(std::string(cursor->messageText), "");
}

// An empty text is a value of length 0 in the column buffers too, on a
// plain result and on a cursor; only a null gives -1.
TEST_F(Buffers, AnEmptyTextIsNoNull) {
    exec("update bparts set name = '', note = '' where id = 1");
    exec("update bparts set name = null, note = null where id = 2");
    auto fetched = [&](HostRequest* record) {
        std::string out;
        for (int k = 0; k < 2; ++k) {
            for (auto& d : data) memset(d.data(), 'x', d.size());
            if (on(record, 56) != 0) return out + "rc " + std::to_string(record->returnCode);
            // A value: its text, or its length word, then its indicator.
            auto shown = [&](size_t c, const std::string& v) {
                return (lengths[c] < 0 ? "" : v) + "/" + std::to_string(lengths[c]);
            };
            out += shown(1, "[" + text(1) + "]") + " " + shown(2, std::to_string(value<int32_t>(2))) + "; ";
        }
        return out;
    };
    ASSERT_EQ(exec("select id, name, note from bparts where id < 3 order by id"), 0) << message();
    countAndDescribe(r);
    ASSERT_EQ(send(55), 0) << message();
    EXPECT_EQ(fetched(r), "[]/0 0/0; /-1 /-1; ");
    makeCursorContext();
    ASSERT_EQ(on(cursor, 5, "select id, name, note from bparts where id < 3 order by id"), 0) << cursor->messageText;
    countAndDescribe(cursor);
    ASSERT_EQ(on(cursor, 55), 0) << cursor->messageText;
    EXPECT_EQ(fetched(cursor), "[]/0 0/0; /-1 /-1; ");
}

// A float the host reads as a decimal is written as decimal text with the
// scale asked for, or the one that keeps within the host's 18 digits.
TEST_F(Buffers, FloatsReadAsDecimals) {
    exec("create table bfloats (k int, f float)");
    struct Case {
        const char* value;
        uint32_t scale;
        const char* decimal; // sign, scale, magnitude; or the answer
    } cases[] = {
        {"3.14159", 2, "0 2 314"},
        {"3.14159", 0, "0 14 314159000000000"},
        {"-2.5", 1, "1 1 25"},
        {"0", 0, "0 14 0"},
        {"123456789012.5", 0, "0 3 123456789012500"},
        // The double's own value, to as many places as 18 digits leave.
        {"123456789012345.6", 6, "0 3 123456789012345594"},
        {"1e300", 2, "rc 999"},
        {"-1e19", 0, "rc 999"},
    };
    makeCursorContext();
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        exec(("insert into bfloats values (" + std::to_string(++k) + ", " + c.value + ")").c_str());
        ASSERT_EQ(on(cursor, 5, ("select f from bfloats where k = " + std::to_string(k)).c_str()), 0)
            << cursor->messageText;
        countAndDescribe(cursor);
        // A decimal of the host's: the driver learns that the column is a float.
        elements[0].hostType = 4;
        elements[0].typeCode = 0;
        elements[0].scale = c.scale;
        ASSERT_EQ(on(cursor, 55), 0) << cursor->messageText;
        EXPECT_EQ(uint32_t(elements[0].typeCode), 6u);
        int32_t rc = on(cursor, 56);
        EXPECT_EQ(rc == 0 ? decimal(0) : "rc " + std::to_string(rc), c.decimal);
        if (rc == 999) {
            EXPECT_STREQ(cursor->messageText, "Decimal conversion error.  Quarrystone only supports 18 decimal digits.");
        }
    }
}

// The requests need a connected record, and the scrolling fetches a
// cursor.
TEST_F(Buffers, RequestsNeedAConnectionAndACursor) {
    for (int32_t code : {53, 54, 55, 56, 164, 22, 23, 25, 117, 49, 84}) {
        HostRequest* bare = qsvm_RecordNew(nullptr, heap);
        EXPECT_EQ(on(bare, code), 999) << code;
        EXPECT_EQ(std::string(bare->messageText), "Request " + std::to_string(code) + " needs a connected record.");
        qsvm_RecordDelete(bare);
    }
    EXPECT_EQ(send(165), 999);
    EXPECT_EQ(message(), "Request 165 needs an open server cursor.");
    makeCursorContext();
    EXPECT_EQ(on(cursor, 56), 999);
    EXPECT_STREQ(cursor->messageText, "Request 56 needs an open server cursor.");
}

} // namespace
