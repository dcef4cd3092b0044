// The conversion library as a caller reaches it: through the class table.

#include <cfloat>
#include <cmath>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "com/object.h"
#include "oledb/api.h"

namespace {

// Gives a test its own converter object, plus the status and length that its conversions write.
// Both are shared by successive calls, so a test must check them before converting again.
class ConversionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_OLEDB_CONVERSIONLIBRARY, nullptr, CLSCTX_INPROC_SERVER, IID_IDataConvert,
                                         reinterpret_cast<void**>(&convert)));
    }
    void TearDown() override { convert->Release(); }

    // Converts a narrow text; answers the HRESULT, fills status and length.
    HRESULT from_text(const char* text, DBTYPE to, void* dst, DBLENGTH max = 64, BYTE precision = 0,
                      BYTE scale = 0) {
        return convert->DataConvert(DBTYPE_STR, to, strlen(text), &length, const_cast<char*>(text), dst, max,
                                    DBSTATUS_S_OK, &status, precision, scale, 0);
    }
    // Passes the value as raw bytes with its own size and returns the text up to the first zero. A
    // failed conversion gives "failed", so it shows up as a mismatch in the comparison. A caller
    // raising max must stay within the 128 bytes of out.
    template <class T>
    std::string to_text(DBTYPE from, T value, DBLENGTH max = 64) {
        char out[128] = {};
        HRESULT hr = convert->DataConvert(from, DBTYPE_STR, sizeof value, &length, &value, out, max, DBSTATUS_S_OK,
                                          &status, 0, 0, 0);
        return SUCCEEDED(hr) ? out : "failed";
    }

    IDataConvert* convert = nullptr;
    // Starts at a value other than DBSTATUS_S_OK, so an unwritten status does not pass for
    // success.
    DBSTATUS status = 99;
    DBLENGTH length = 0;
};

TEST_F(ConversionTest, TextToNumbers) {
    int32_t i4 = 7;
    // Blanks around the number are accepted.
    EXPECT_EQ(S_OK, from_text(" -123 ", DBTYPE_I4, &i4));
    EXPECT_EQ(-123, i4);
    EXPECT_EQ(S_OK, from_text("12.5", DBTYPE_I4, &i4));
    EXPECT_EQ(13, i4); // rounded half away from zero

    // 70000 is above 32767, the largest int16_t. The HRESULT is the same for the failures below,
    // and the status tells their causes apart.
    int16_t i2 = 5;
    EXPECT_EQ(DB_E_ERRORSOCCURRED, from_text("70000", DBTYPE_I2, &i2));
    EXPECT_EQ(DBSTATUS_E_DATAOVERFLOW, status);
    EXPECT_EQ(5, i2) << "a failed conversion leaves the target alone";
    // The leading 12 is not taken as a partial result.
    EXPECT_EQ(DB_E_ERRORSOCCURRED, from_text("12abc", DBTYPE_I2, &i2));
    EXPECT_EQ(DBSTATUS_E_CANTCONVERTVALUE, status);

    uint32_t u4 = 0;
    // A negative text for an unsigned target has its own status, distinct from overflow.
    EXPECT_EQ(DB_E_ERRORSOCCURRED, from_text("-1", DBTYPE_UI4, &u4));
    EXPECT_EQ(DBSTATUS_E_SIGNMISMATCH, status);

    double r8 = 0;
    EXPECT_EQ(S_OK, from_text("1.5e3", DBTYPE_R8, &r8));
    EXPECT_EQ(1500.0, r8);

    DB_NUMERIC n{};
    // Scale 2 stores the magnitude times 100, so 1234.5 becomes 123450. The sign is kept apart,
    // and 0 means negative.
    EXPECT_EQ(S_OK, from_text("-1234.5", DBTYPE_NUMERIC, &n, 64, 10, 2));
    EXPECT_EQ(10, n.precision);
    EXPECT_EQ(2, n.scale);
    EXPECT_EQ(0, n.sign);
    // val is little-endian: 123450 is 0x01E23A, held as 0x3A, 0xE2, 0x01.
    EXPECT_EQ(123450, n.val[0] | n.val[1] << 8 | n.val[2] << 16);
    // Precision 5 with scale 2 leaves three digits before the point, and this text needs nine.
    EXPECT_EQ(DB_E_ERRORSOCCURRED, from_text("123456789.1", DBTYPE_NUMERIC, &n, 64, 5, 2));
    EXPECT_EQ(DBSTATUS_E_DATAOVERFLOW, status);
    // Forty digits, about 1.23e39, exceed the 3.4e38 that the 16 bytes of val can hold, whatever
    // the precision.
    EXPECT_EQ(DB_E_ERRORSOCCURRED, from_text("1234567890123456789012345678901234567890", DBTYPE_NUMERIC, &n));

    CY cy{};
    // CY counts ten-thousandths: 12.34567 is 123456.7 of them, rounded to 123457.
    EXPECT_EQ(S_OK, from_text("12.34567", DBTYPE_CY, &cy));
    EXPECT_EQ(123457, cy.int64);
}

TEST_F(ConversionTest, NumbersToText) {
    // The lowest int16_t has no positive counterpart in its type, so a formatter that negates must
    // widen first.
    EXPECT_EQ("-32768", to_text(DBTYPE_I2, int16_t(-32768)));
    EXPECT_EQ("4294967295", to_text(DBTYPE_UI4, uint32_t(4294967295u)));
    EXPECT_EQ("0.1", to_text(DBTYPE_R8, 0.1));
    // 0.1f widened to double is about 0.1000000015, so the text has to be made at float precision.
    EXPECT_EQ("0.1", to_text(DBTYPE_R4, 0.1f));
    DB_NUMERIC n{};
    // One significant digit with scale 3 needs zeros filled in behind the point.
    n.precision = 5;
    n.scale = 3;
    n.sign = 0;
    n.val[0] = 5; // -0.005
    EXPECT_EQ("-0.005", to_text(DBTYPE_NUMERIC, n));
    CY cy;
    // -15000 ten-thousandths; the four decimals stay even when they are zeros.
    cy.int64 = -15000;
    EXPECT_EQ("-1.5000", to_text(DBTYPE_CY, cy));
    VARIANT_BOOL b = VARIANT_TRUE;
    EXPECT_EQ("True", to_text(DBTYPE_BOOL, b));
}

TEST_F(ConversionTest, NumericWidening) {
    // Widening must carry the sign: the same byte read as unsigned would be 251.
    int8_t i1 = -5;
    int64_t i8 = 0;
    EXPECT_EQ(S_OK, convert->DataConvert(DBTYPE_I1, DBTYPE_I8, 1, &length, &i1, &i8, 8, DBSTATUS_S_OK, &status, 0, 0, 0));
    EXPECT_EQ(-5, i8);
    // The opposite case: the byte 200 read as signed would be -56.
    uint8_t u1 = 200;
    float r4 = 0;
    EXPECT_EQ(S_OK, convert->DataConvert(DBTYPE_UI1, DBTYPE_R4, 1, &length, &u1, &r4, 4, DBSTATUS_S_OK, &status, 0, 0, 0));
    EXPECT_EQ(200.0f, r4);
    // The largest 4-byte real narrows to itself; a larger one, or an
    // infinity, overflows.
    for (double big : {double(FLT_MAX), -double(FLT_MAX), 3.5e38, HUGE_VAL}) {
        SCOPED_TRACE(big);
        // Reset on each turn so that a value left by the previous turn cannot satisfy the check.
        r4 = 1;
        HRESULT hr = convert->DataConvert(DBTYPE_R8, DBTYPE_R4, 8, &length, &big, &r4, 4, DBSTATUS_S_OK, &status, 0, 0, 0);
        // FLT_MAX is about 3.4028e38, so 3.5e38 and HUGE_VAL take the overflow branch. The first
        // two values are exact in both types and can be compared with ==.
        if (std::fabs(big) <= FLT_MAX) {
            EXPECT_EQ(S_OK, hr);
            EXPECT_EQ(float(big), r4);
        } else {
            EXPECT_EQ(DB_E_ERRORSOCCURRED, hr);
            EXPECT_EQ(DBSTATUS_E_DATAOVERFLOW, status);
        }
    }
    int32_t i4 = 300;
    DECIMAL dec{};
    EXPECT_EQ(S_OK, convert->DataConvert(DBTYPE_I4, DBTYPE_DECIMAL, 4, &length, &i4, &dec, 16, DBSTATUS_S_OK, &status, 0, 0, 0));
    EXPECT_EQ(300u, dec.Lo64);
    EXPECT_EQ(0, dec.scale);
    EXPECT_EQ(DBSTATUS_S_OK, status);
}

TEST_F(ConversionTest, DatesAndTimes) {
    // The last field counts nanoseconds, hence nine digits behind the seconds.
    DBTIMESTAMP ts{1999, 12, 31, 23, 59, 58, 123456789};
    EXPECT_EQ("1999-12-31 23:59:58.123456789", to_text(DBTYPE_DBTIMESTAMP, ts));
    DBDATE d{};
    EXPECT_EQ(S_OK, from_text("2024-02-29", DBTYPE_DBDATE, &d));
    EXPECT_EQ(2024, d.year);
    EXPECT_EQ(2, d.month);
    EXPECT_EQ(29, d.day);
    // 2023 is no leap year, so the text is well formed but names no day.
    EXPECT_EQ(DB_E_ERRORSOCCURRED, from_text("2023-02-29", DBTYPE_DBDATE, &d));
    EXPECT_EQ(DBSTATUS_E_CANTCONVERTVALUE, status);
    DBTIME t{};
    // The seconds may be left out.
    EXPECT_EQ(S_OK, from_text("08:30", DBTYPE_DBTIME, &t));
    EXPECT_EQ(8, t.hour);
    EXPECT_EQ(30, t.minute);

    // The automation date counts days from 1899-12-30.
    double date = 36526.5;
    DBTIMESTAMP out{};
    EXPECT_EQ(S_OK, convert->DataConvert(DBTYPE_DATE, DBTYPE_DBTIMESTAMP, 8, &length, &date, &out, sizeof out,
                                         DBSTATUS_S_OK, &status, 0, 0, 0));
    // Day 36526 is 2000-01-01, and the half day is 12:00.
    EXPECT_EQ(2000, out.year);
    EXPECT_EQ(1, out.month);
    EXPECT_EQ(1, out.day);
    EXPECT_EQ(12, out.hour);
    double back = 0;
    EXPECT_EQ(S_OK, convert->DataConvert(DBTYPE_DBTIMESTAMP, DBTYPE_DATE, sizeof out, &length, &out, &back, 8,
                                         DBSTATUS_S_OK, &status, 0, 0, 0));
    EXPECT_EQ(36526.5, back);
    // Day 0 at midnight: the time is still written, but a zero fraction is not.
    EXPECT_EQ("1899-12-30 00:00:00", to_text(DBTYPE_DATE, 0.0));

    ts = {2001, 2, 3, 4, 5, 6, 0};
    // The call still answers S_OK; the loss shows in the status alone.
    EXPECT_EQ(S_OK, convert->DataConvert(DBTYPE_DBTIMESTAMP, DBTYPE_DBDATE, sizeof ts, &length, &ts, &d, sizeof d,
                                         DBSTATUS_S_OK, &status, 0, 0, 0));
    EXPECT_EQ(DBSTATUS_S_TRUNCATED, status) << "the time of day is dropped";
}

TEST_F(ConversionTest, TextsBytesAndGuids) {
    char out[8];
    // max counts the terminating zero, so 6 bytes leave room for five characters.
    EXPECT_EQ(S_OK, from_text("hello world", DBTYPE_STR, out, 6));
    EXPECT_STREQ("hello", out);
    EXPECT_EQ(DBSTATUS_S_TRUNCATED, status);
    EXPECT_EQ(11u, length) << "the length is the whole value's";

    const char16_t wide[] = u"h\u00e9";
    // The source length is in bytes: two UTF-16 units make 4.
    EXPECT_EQ(S_OK, convert->DataConvert(DBTYPE_WSTR, DBTYPE_STR, 4, &length, const_cast<char16_t*>(wide), out,
                                         sizeof out, DBSTATUS_S_OK, &status, 0, 0, 0));
    EXPECT_STREQ("h\xe9", out) << "code page 1252";

    // Two digits a byte, so the leading zero byte must appear as 00.
    uint8_t bytes[] = {0, 0x1f, 0xa0};
    char hex[16];
    EXPECT_EQ(S_OK, convert->DataConvert(DBTYPE_BYTES, DBTYPE_STR, 3, &length, bytes, hex, sizeof hex, DBSTATUS_S_OK,
                                         &status, 0, 0, 0));
    EXPECT_STREQ("001FA0", hex);

    GUID g{};
    EXPECT_EQ(S_OK, from_text("{6B29FC40-CA47-1067-B31D-00DD010662DA}", DBTYPE_GUID, &g));
    EXPECT_EQ(0x6B29FC40u, g.Data1);
    EXPECT_EQ(0xDA, g.Data4[7]);
    EXPECT_EQ("{6B29FC40-CA47-1067-B31D-00DD010662DA}", to_text(DBTYPE_GUID, g));
    // Dashes in their places but more of them: not a GUID.
    EXPECT_EQ(DB_E_ERRORSOCCURRED, from_text("{6B29FC40-CA47-1067-B31D-07-B31D-07-B}", DBTYPE_GUID, &g));
    EXPECT_EQ(DBSTATUS_E_CANTCONVERTVALUE, status);

    int32_t i4 = 1;
    // A null source is marked by its status, with no data behind it, and counts as a success.
    EXPECT_EQ(S_OK, convert->DataConvert(DBTYPE_STR, DBTYPE_I4, 0, &length, nullptr, &i4, 4, DBSTATUS_S_ISNULL,
                                         &status, 0, 0, 0));
    EXPECT_EQ(DBSTATUS_S_ISNULL, status);
    // An unsupported pair of types has its own HRESULT, unlike a value that fails to convert.
    // CanConvert answers S_FALSE for such a pair, which SUCCEEDED accepts, so callers must compare
    // with S_OK.
    EXPECT_EQ(DB_E_UNSUPPORTEDCONVERSION,
              convert->DataConvert(DBTYPE_GUID, DBTYPE_I4, 16, &length, &g, &i4, 4, DBSTATUS_S_OK, &status, 0, 0, 0));
    EXPECT_EQ(S_FALSE, convert->CanConvert(DBTYPE_GUID, DBTYPE_DBDATE));
    EXPECT_EQ(S_OK, convert->CanConvert(DBTYPE_NUMERIC, DBTYPE_WSTR));
}

} // namespace
