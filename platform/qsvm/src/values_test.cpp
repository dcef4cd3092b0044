#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "heap_test_support.h"

namespace {

std::string text_of(const HostDecimal& d) {
    char buf[64];
    return qsvm_DecimalToText(&d, buf, sizeof buf) >= 0 ? buf : "<no room>";
}

TEST(Decimal, FromText) {
    struct Case {
        const char* in;
        const char* out; // null: refused
        int sign, scale;
    } cases[] = {
        {"12.50", "12.50", 0, 2},
        {" -0.001 ", "-0.001", 1, 3},
        {"+7", "7", 0, 0},
        {"-0.00", "0.00", 0, 2},
        {".5", "0.5", 0, 1},
        {"123456789012345678", "123456789012345678", 0, 0},
        {"999999999999999999.", "999999999999999999", 0, 0},
        // Trailing zeros after the point make room; significant digits do not.
        {"12345678901.5000000000", "12345678901.5000000", 0, 7},
        {"1234567890123456789", nullptr, 0, 0},
        {"123456789012345678901234567890", nullptr, 0, 0},
        {"0.1234567890123456789", nullptr, 0, 0},
        {"", nullptr, 0, 0},
        {"-", nullptr, 0, 0},
        {"1.2.3", nullptr, 0, 0},
        {"1e5", nullptr, 0, 0},
        {"12 3", nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        HostDecimal d;
        memset(&d, 0xA5, sizeof d);
        HostDecimal* got = qsvm_DecimalFromText(&d, c.in);
        if (!c.out) {
            EXPECT_EQ(got, nullptr);
            continue;
        }
        ASSERT_EQ(got, &d);
        EXPECT_EQ(text_of(d), c.out);
        EXPECT_EQ(int(d.sign), c.sign);
        EXPECT_EQ(int(d.scale), c.scale);
        EXPECT_EQ(d.zero, 0u);
    }
}

TEST(Decimal, FromNumbersAndIntoSmallBuffers) {
    HostDecimal d;
    EXPECT_EQ(text_of(*qsvm_DecimalFromShort(&d, -32768)), "-32768");
    EXPECT_EQ(text_of(*qsvm_DecimalFromLong(&d, INT_MIN)), "-2147483648");
    EXPECT_EQ(text_of(*qsvm_DecimalFromDouble(&d, 0.1)), "0.1");
    EXPECT_EQ(text_of(*qsvm_DecimalFromDouble(&d, -1234.5678)), "-1234.5678");
    EXPECT_EQ(text_of(*qsvm_DecimalFromDouble(&d, 1.5e14)), "150000000000000");
    EXPECT_EQ(text_of(*qsvm_DecimalFromDouble(&d, 0.0)), "0");
    EXPECT_EQ(text_of(*qsvm_DecimalFromFloat(&d, 2.25f)), "2.25");
    EXPECT_EQ(qsvm_DecimalFromDouble(&d, 1e20), nullptr);
    EXPECT_EQ(qsvm_DecimalFromDouble(&d, 1.0 / 0.0), nullptr);
    qsvm_DecimalFromText(&d, "-12.5");
    char small[6];
    EXPECT_EQ(qsvm_DecimalToText(&d, small, 6), 5);
    EXPECT_EQ(qsvm_DecimalToText(&d, small, 5), -1);
}

TEST(DateTime, FromText) {
    HostDateTime v;
    ASSERT_EQ(qsvm_DateTimeFromText(&v, "2001-03-07 09:05:02.045", kHostDateTimeValue), 0);
    EXPECT_EQ(int(v.year), 101);
    EXPECT_EQ(v.month, 2);
    EXPECT_EQ(v.day, 7);
    EXPECT_EQ(v.hour, 9);
    EXPECT_EQ(v.minute, 5);
    EXPECT_EQ(v.second, 2);
    EXPECT_EQ(uint32_t(v.microseconds), 45000u);
    ASSERT_EQ(qsvm_DateTimeFromText(&v, "2000-02-29", kHostDateTimeValue), 0);
    EXPECT_EQ(v.hour, kHostNoTime);
    ASSERT_EQ(qsvm_DateTimeFromText(&v, "23:59", kHostTimeValue), 0);
    EXPECT_EQ(int(v.year), kHostNoDate);
    EXPECT_EQ(v.minute, 59);
    for (const char* bad : {"2001-02-29", "2001-13-01", "01-02-03", "24:00", "2001-01-01 10", "x"})
        EXPECT_EQ(qsvm_DateTimeFromText(&v, bad, strchr(bad, '-') ? kHostDateTimeValue : kHostTimeValue), -1) << bad;
}

TEST(DateTime, Pictures) {
    HostDateTime stamp{789000, 101, 1, 3, 4, 5, 6, 0};
    HostDateTime date{0, 101, 1, 3, kHostNoTime, 0, 0, 0};
    HostDateTime time{0, kHostNoDate, 0, 0, 14, 30, 0, 0};
    struct Case {
        const char* picture;
        const HostDateTime* value;
        const char* out;
    } cases[] = {
        {"'{ts '\\'yyyy-mm-dd hh:mm:ss.fff\\''}'", &stamp, "{ts '2001-02-03 04:05:06.789'}"},
        {"'{d '\\'yyyy-mm-dd\\'' }'", &date, "{d '2001-02-03' }"},
        {"'{t '\\'hh:mm:ss\\''}'", &time, "{t '14:30:00'}"},
        {"d/m/yy h:nn", &stamp, "3/2/01 4:05"},
        {"mm:ss", &stamp, "05:06"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        unsigned char compiled[256];
        ASSERT_EQ(qsvm_FormatCompile(c.picture, compiled, 256), 0);
        char out[257];
        EXPECT_EQ(qsvm_FormatApply(compiled, c.value, out, 257, 0), int32_t(strlen(c.out)));
        EXPECT_STREQ(out, c.out);
    }
}

TEST(DateTime, UnusablePicturesGiveAMessage) {
    TestHeap heap;
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    unsigned char compiled[16];
    for (const char* bad : {"yyyy-qq", "'open", "yyy", "'a long literal text'"}) {
        int32_t code = qsvm_FormatCompile(bad, compiled, sizeof compiled);
        EXPECT_NE(code, 0) << bad;
        r->messageText[0] = 0;
        qsvm_FormatError(r, code);
        EXPECT_NE(r->messageText[0], 0) << bad;
    }
    qsvm_RecordDelete(r);
    heap.expect_clean();
}

} // namespace
