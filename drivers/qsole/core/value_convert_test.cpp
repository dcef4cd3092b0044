// Values of every OLE DB type the rowset binds, into the host's forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ole_rowset.h"
#include "dbcs.h"
#include "qsvm/host.h"
#include "test_support.h"

namespace {

// Converts hand-built row values into host types through the rowset's ConvertToHost and checks the
// bytes, return code and message that result, with no query behind them. A test calls put to lay
// out status, length and value in row, then convert to write host, then as or decimal_text to read
// the result. The row and its binding last until the next put, so one value can go to several host
// types. The host buffer also keeps its bytes between calls, which matters because its first byte
// can select how text is delivered. The closing test checks the mapping from host types to bound
// OLE DB types.
struct ValueConversion : ::testing::Test {
    // Declared before the record because members are initialised in order and the record is
    // created on this heap.
    HostHeap* heap = qsvm_HeapCreate("conversion test");
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    OleRowset* rowset = nullptr;
    // One bound column: status, length word, then the value.
    DBBINDING binding{};
    alignas(16) uint8_t row[96] = {};
    alignas(16) uint8_t host[64] = {};

    void SetUp() override {
        CoInitialize(nullptr);
        rowset = OleRowset::Create(r, static_cast<OleCommand*>(nullptr), nullptr);
        binding.obStatus = 0;
        binding.obLength = sizeof(DBLENGTH);
        binding.obValue = 2 * sizeof(DBLENGTH);
    }
    // The rowset and the record go first, so that the live block count must then be zero: a string
    // handed over on the host heap and not freed by its test fails here.
    void TearDown() override {
        OleRowset::Free(rowset);
        qsvm_RecordDelete(r);
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        qsvm_HeapDestroy(heap);
        CoUninitialize();
    }

    // Copies the whole value whatever length says, so a test can declare fewer bytes than it
    // stores, as for a text without its terminator. The row is zeroed first, so nothing of an
    // earlier, longer value remains. T must fit the space left in row after binding.obValue.
    template <class T>
    void put(DBTYPE type, const T& value, DBLENGTH length = sizeof(T), DBSTATUS status = DBSTATUS_S_OK) {
        binding.wType = type;
        memset(row, 0, sizeof row);
        memcpy(row, &status, sizeof status);
        memcpy(row + binding.obLength, &length, sizeof length);
        memcpy(row + binding.obValue, &value, sizeof value);
    }
    // Takes the source type from the last put, so put must come first. For text a limit of 0 means
    // no cut; for a number asked for as text it means that no room is known.
    void convert(uint32_t hostType, uint32_t limit = 0) {
        rowset->ConvertToHost(host, binding.wType, limit, row, 0, &binding, hostType);
    }
    template <class T>
    T as() const {
        T v;
        memcpy(&v, host, sizeof v);
        return v;
    }
    HostDecimal decimal(const char* text) {
        HostDecimal d{};
        qsvm_DecimalFromText(&d, text);
        return d;
    }
    // Reads host as a HostDecimal, so host must hold one; a failed text conversion shows as "?" in
    // the comparison.
    std::string decimal_text() const {
        char out[64];
        HostDecimal d = as<HostDecimal>();
        return qsvm_DecimalToText(&d, out, sizeof out) >= 0 ? out : "?";
    }
};

// In the table, width is the number of bytes the host type should receive. A boolean is true just
// for -1, so the stored 1 is expected to arrive as 0.
TEST_F(ValueConversion, BooleansAndIntegersOfEveryWidth) {
    struct Case {
        const char* what;
        DBTYPE type;
        int64_t value;
        uint32_t hostType;
        int64_t expected;
        size_t width;
    } cases[] = {
        {"bool -1 is true", DBTYPE_BOOL, -1, 5, 1, 4},
        {"bool 1 is false", DBTYPE_BOOL, 1, 5, 0, 4},
        {"bool into 16 bits", DBTYPE_BOOL, -1, 6, 1, 2},
        {"bool into 8 bits", DBTYPE_BOOL, -1, 11, 1, 1},
        {"signed byte keeps its sign", DBTYPE_I1, -5, 5, -5, 4},
        {"unsigned byte", DBTYPE_UI1, 200, 5, 200, 4},
        {"byte into the 8-bit host type", DBTYPE_UI1, 200, 11, 200, 1},
        {"16-bit as it is", DBTYPE_I2, -300, 6, -300, 2},
        {"16-bit widened by the library", DBTYPE_I2, -300, 5, -300, 4},
        {"32-bit as it is", DBTYPE_I4, -70000, 5, -70000, 4},
        {"unsigned 32-bit", DBTYPE_UI4, 4000000000, 20, 4000000000, 4},
        {"64-bit copied", DBTYPE_I8, -5000000000, 23, -5000000000, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The value is stored as a 64-bit integer, and narrower types read its low bytes, which
        // come first in little-endian order.
        put(c.type, c.value, DBLENGTH(c.type == DBTYPE_BOOL || c.type == DBTYPE_I2 ? 2 : 8));
        memset(host, 0x5a, sizeof host);
        convert(c.hostType);
        int64_t got = 0;
        memcpy(&got, host, c.width);
        // Only width bytes were copied into got, so a negative result needs its upper bits set: -5
        // in four bytes reads as 0xFFFFFFFB and becomes -5 again. Width 8 is left out because a
        // shift by 64 bits is undefined.
        if (c.width < 8 && c.expected < 0) got = int64_t(uint64_t(got) | (~uint64_t(0) << (8 * c.width)));
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(host[c.width], 0x5a) << "nothing beyond the host type's width";
        EXPECT_EQ(int(r->returnCode), 0);
    }
}

// An integer into a host type other than its own: the number itself in
// the host type's width, or refused with a message when that width cannot
// hold it; a real takes the integer's value.
TEST_F(ValueConversion, IntegersIntoAnotherHostType) {
    // The values sit on both sides of the limits: 255 fits the one unsigned byte of host type 11
    // and 256 does not, 70000 is too large for the signed 16 bits of type 6, and -1 has no place
    // in the unsigned type 20.
    struct Case {
        DBTYPE type;
        int64_t value;
        uint32_t hostType;
        size_t width; // 0: refused
    } cases[] = {
        {DBTYPE_I8, 77, 5, 4},           {DBTYPE_I8, -5000000000, 5, 0}, {DBTYPE_I8, -300, 6, 2},
        {DBTYPE_I8, 70000, 6, 0},        {DBTYPE_I8, 255, 11, 1},        {DBTYPE_I8, 256, 11, 0},
        {DBTYPE_I8, 4000000000, 20, 4},  {DBTYPE_I8, -1, 20, 0},         {DBTYPE_I8, 65535, 19, 2},
        {DBTYPE_I8, -70000, 22, 4},      {DBTYPE_I4, -70000, 23, 8},     {DBTYPE_I2, -300, 23, 8},
        {DBTYPE_UI1, 200, 23, 8},        {DBTYPE_BOOL, -1, 23, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " into host type " + std::to_string(c.hostType));
        put(c.type, c.value, c.type == DBTYPE_I2 || c.type == DBTYPE_BOOL ? 2 : c.type == DBTYPE_I4 ? 4 : 8);
        memset(host, 0x5a, sizeof host);
        // Cleared so that the message compared below comes from this case. The return code is left
        // alone, so a success after a refusal also shows that the conversion sets it back to 0.
        r->messageText[0] = 0;
        convert(c.hostType);
        if (!c.width) {
            EXPECT_EQ(int(r->returnCode), 999);
            EXPECT_STREQ(r->messageText,
                         "The value of column 1 is beyond the range of its host type: nothing was written into it.");
            EXPECT_EQ(host[0], 0x5a) << "written into";
            continue;
        }
        EXPECT_EQ(int(r->returnCode), 0) << r->messageText;
        int64_t got = 0;
        memcpy(&got, host, c.width);
        // Host types 11, 19 and 20 are unsigned, so their top bit is part of the number:
        // 4000000000 is 0xEE6B2800 and must not be sign-extended. For the others the top bit of
        // the last byte written is the sign.
        bool negative = c.hostType != 20 && c.hostType != 19 && c.hostType != 11 && (host[c.width - 1] & 0x80);
        if (c.width < 8 && negative) got = int64_t(uint64_t(got) | (~uint64_t(0) << (8 * c.width)));
        EXPECT_EQ(got, c.type == DBTYPE_BOOL ? 1 : c.value);
        EXPECT_EQ(host[c.width], 0x5a) << "written past the host type's width";
    }
    put(DBTYPE_I8, int64_t{5000000000});
    convert(3);
    EXPECT_EQ(as<double>(), 5e9);
    // The guard byte is still the fill of the loop's last case, which wrote just the first eight
    // bytes.
    EXPECT_EQ(host[8], 0x5a);
    convert(21);
    EXPECT_EQ(as<float>(), 5e9f);
    EXPECT_EQ(int(r->returnCode), 0);
}

TEST_F(ValueConversion, RealsAndDecimals) {
    put(DBTYPE_UI1, uint8_t(200), 1);
    convert(21);
    EXPECT_EQ(as<float>(), 200.0f);
    convert(3);
    EXPECT_EQ(as<double>(), 200.0);
    put(DBTYPE_I4, int32_t(300));
    convert(4);
    EXPECT_EQ(decimal_text(), "300");
    put(DBTYPE_R8, 2.5);
    convert(3);
    EXPECT_EQ(as<double>(), 2.5);
    convert(4);
    EXPECT_EQ(decimal_text(), "2.5");
    put(DBTYPE_R4, 1.25f);
    convert(21);
    EXPECT_EQ(as<float>(), 1.25f);

    DB_NUMERIC n{};
    n.precision = 18;
    n.scale = 2;
    // In a DB_NUMERIC sign 0 is negative and 1 positive; with scale 2 the last two of the 18
    // digits become the fraction.
    n.sign = 0;
    uint64_t m = 123456789012345678ull; // 18 digits
    memcpy(n.val, &m, sizeof m);
    put(DBTYPE_NUMERIC, n);
    convert(4);
    EXPECT_EQ(int(r->returnCode), 0) << r->messageText;
    EXPECT_EQ(decimal_text(), "-1234567890123456.78");

    CY cy;
    // A CY counts ten-thousandths, so 123456 is 12.3456.
    cy.int64 = 123456; // 12.3456
    put(DBTYPE_CY, cy);
    convert(17);
    EXPECT_EQ(decimal_text(), "12.3456");

    // 30 significant digits are beyond the host's decimals: the buffer keeps
    // its value and the host reads message 1243.
    memset(n.val, 0, sizeof n.val);
    n.scale = 0;
    n.sign = 1;
    // Byte 12 of the little-endian value starts at bit 96, and 0x10 adds four more bits.
    n.val[12] = 0x10; // 2^100, 31 digits
    put(DBTYPE_NUMERIC, n);
    // A valid decimal rather than a byte fill, so that decimal_text can show the buffer unchanged
    // after the refusal.
    HostDecimal before = decimal("7");
    memcpy(host, &before, sizeof before);
    convert(4);
    EXPECT_EQ(int(r->returnCode), 999);
    EXPECT_STREQ(r->messageText, "Decimal conversion error.  Quarrystone only supports 18 decimal digits.");
    EXPECT_EQ(decimal_text(), "7");
}

TEST_F(ValueConversion, DatesTimesAndTimestamps) {
    DBTIMESTAMP ts{1999, 12, 31, 23, 59, 58, 123456789};
    put(DBTYPE_DBTIMESTAMP, ts);
    host[11] = 0x77;
    convert(9);
    HostDateTime t = as<HostDateTime>();
    // The fraction is in nanoseconds and is cut, not rounded: 123456789 gives 123456 microseconds.
    // Years count from 1900 and months from 0, so December 1999 is year 99, month 11.
    EXPECT_EQ(t.microseconds, 123456u);
    EXPECT_EQ(t.year, 99);
    EXPECT_EQ(t.month, 11);
    EXPECT_EQ(t.day, 31);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 58);
    EXPECT_EQ(host[11], 0x77) << "the twelfth byte is the host's";

    put(DBTYPE_DBTIME, DBTIME{8, 30, 0});
    convert(8);
    t = as<HostDateTime>();
    // A time without a date is marked in the year field, and a date without a time in the hour
    // field below, so the host can tell a missing part from a zero one.
    EXPECT_EQ(t.year, kHostNoDate);
    EXPECT_EQ(t.month, 0);
    EXPECT_EQ(t.day, 0);
    EXPECT_EQ(t.hour, 8);
    EXPECT_EQ(t.minute, 30);

    put(DBTYPE_DBDATE, DBDATE{2024, 2, 29});
    convert(7);
    t = as<HostDateTime>();
    EXPECT_EQ(t.year, 124);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 29);
    EXPECT_EQ(t.hour, kHostNoTime);

    // A day count is a date with its time, not three 16-bit fields.
    put(DBTYPE_DATE, 36526.75); // 2000-01-01 18:00
    // The whole part counts days from 1899-12-30, and .75 of 24 hours is 18.
    convert(9);
    t = as<HostDateTime>();
    EXPECT_EQ(t.year, 100);
    EXPECT_EQ(t.month, 0);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 18);
}

TEST_F(ValueConversion, RowVersionsGuidsAndTexts) {
    uint8_t version[8] = {0, 0, 0, 0, 0, 0, 0x1F, 0xA0};
    put(DBTYPE_BYTES, version, 8);
    convert(18);
    EXPECT_STREQ(reinterpret_cast<char*>(host), "0x0000000000001FA0");
    // From here on the row version comes without its 0x prefix.
    rowset->SetColumnBufferMode();
    convert(18);
    EXPECT_STREQ(reinterpret_cast<char*>(host), "0000000000001FA0");
    memset(host, 0x5a, sizeof host);
    convert(15);
    EXPECT_EQ(host[0], 0x5a) << "bytes for another host type are not written";

    GUID g = {0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};
    put(DBTYPE_GUID, g);
    convert(1);
    // The first three GUID fields are printed as numbers and the last eight bytes in stored order,
    // in upper case and without braces.
    EXPECT_STREQ(reinterpret_cast<char*>(host), "6B29FC40-CA47-1067-B31D-00DD010662DA");

    // Copy mode: the buffer's first byte set; the text within the limit.
    const char text[] = "hello world";
    put(DBTYPE_STR, text, 11);
    host[0] = '1';
    // The limit counts text bytes without the terminator: 5 keeps "hello" and writes a sixth byte
    // to end it.
    convert(1, 5);
    EXPECT_STREQ(reinterpret_cast<char*>(host), "hello");
    host[0] = '1';
    put(DBTYPE_STR, text, 0, DBSTATUS_S_ISNULL);
    convert(1);
    EXPECT_STREQ(reinterpret_cast<char*>(host), "");

    // Hand-over mode: a new host-heap string, or a null pointer for NULL.
    memset(host, 0, sizeof host);
    const char16_t wide[] = u"wide text";
    // The length is in bytes: nine characters of two bytes each.
    put(DBTYPE_WSTR, wide, 18);
    convert(1);
    char* handed = as<char*>();
    ASSERT_NE(handed, nullptr);
    EXPECT_STREQ(handed, "wide text");
    // The handed-over string belongs to the receiver, which has to free it on the same heap.
    qsvm_HeapFree(heap, handed);
    memset(host, 0, sizeof host);
    put(DBTYPE_WSTR, wide, 0, DBSTATUS_S_ISNULL);
    memset(host, 0, sizeof host);
    convert(1);
    EXPECT_EQ(as<char*>(), nullptr);
}

// A number's text stays within the limit: whole, or (cut short it would
// be another number) refused with nothing written.
TEST_F(ValueConversion, ANumberAskedForAsTextStaysWithinTheLimit) {
    put(DBTYPE_I4, int32_t(123456));
    memset(host, 0x5a, sizeof host);
    convert(1, 6);
    EXPECT_STREQ(reinterpret_cast<char*>(host), "123456");
    EXPECT_EQ(int(r->returnCode), 0);
    memset(host, 0x5a, sizeof host);
    convert(1, 5);
    EXPECT_EQ(int(r->returnCode), 999);
    // The message counts the terminator too, so a limit of 5 is reported as 6 bytes.
    EXPECT_STREQ(r->messageText, "The value of column 1 does not fit its buffer of 6 bytes: nothing was written into it.");
    EXPECT_EQ(host[0], 0x5a);
    memset(host, 0x5a, sizeof host);
    convert(1, 0);
    EXPECT_EQ(host[0], 0x5a) << "no room known, nothing written";
}

TEST_F(ValueConversion, AFailedLibraryConversionIsReported) {
    // A 16-bit integer asked for as a GUID.
    memset(host, 0x5a, sizeof host);
    int32_t before = 0x5a5a5a5a;
    put(DBTYPE_I2, int16_t(5), 2);
    // Called directly because convert would pass the binding's own type; here the type argument is
    // a GUID while the binding stays a 16-bit integer.
    rowset->ConvertToHost(host, DBTYPE_GUID, 0, row, 0, &binding, 6);
    EXPECT_EQ(int(r->returnCode), 999);
    EXPECT_STREQ(r->messageText, "The value of column 1 cannot be converted to the type the host asked for.");
    EXPECT_EQ(as<int32_t>(), before) << "the buffer keeps its value";

    // A VARIANT is not a GUID: it goes through the library, which cannot
    // convert it, and is reported.
    put(DBTYPE_VARIANT, int64_t(0), 16);
    // Reset so that the 999 below can come only from this second call.
    r->returnCode = 0;
    rowset->ConvertToHost(host, DBTYPE_VARIANT, 0, row, 0, &binding, 1);
    EXPECT_EQ(int(r->returnCode), 999);
}

// Under a double-byte code page a text cut to the host's buffer ends
// before a character that does not fit whole. Runs in a process of its own
// started with code page 932, as the driver decides it when loaded.
TEST_F(ValueConversion, DoubleByteTextIsNeverSplit) {
    // The variable marks the child process. Without it the test starts this same program for this
    // one test and passes on its result; the child finds it set and runs the checks instead of
    // starting another.
    if (!getenv("QSOLE_DBCS_RUN")) {
        auto run = tw::test::run_program("/proc/self/exe", {"--gtest_filter=ValueConversion.DoubleByteTextIsNeverSplit"},
                                         {{"W32_ACP", "932"}, {"QSOLE_DBCS_RUN", "1"}});
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        return;
    }
    // Stops the child if code page 932 did not take effect, since the cuts below would then be
    // judged by single-byte rules.
    ASSERT_EQ(IsMultiByteCodePage(), 1);
    const char text[] = "a\x83\x41\x83\x42"; // a and two double-byte characters
    put(DBTYPE_STR, text, 5);
    // Limits 2 and 4 fall inside a character: 2 leaves just "a", and 4 gives the same three bytes
    // as 3.
    for (uint32_t limit : {2u, 3u, 4u}) {
        memset(host, 0x5a, sizeof host);
        host[0] = '1';
        convert(1, limit);
        EXPECT_STREQ(reinterpret_cast<char*>(host), limit < 3 ? "a" : "a\x83\x41") << limit;
    }
    // The same characters as wide text, converted into the buffer.
    const char16_t wide[] = u"a\u30A2\u30A3";
    // Three wide characters take six bytes here but five once converted. The limit applies to the
    // converted bytes, so 5 already holds the whole text.
    put(DBTYPE_WSTR, wide, 6);
    const struct {
        uint32_t limit;
        const char* text;
    } cases[] = {{2, "a"}, {3, "a\x83\x41"}, {4, "a\x83\x41"}, {5, text}, {6, text}, {0, text}};
    for (const auto& c : cases) {
        memset(host, 0x5a, sizeof host);
        host[0] = '1';
        convert(1, c.limit);
        EXPECT_STREQ(reinterpret_cast<char*>(host), c.text) << c.limit;
        EXPECT_EQ(host[strlen(c.text) + 1], 0x5a) << "nothing past the terminator, limit " << c.limit;
    }
}

// Several host types share one bound type, such as 4 and 17 for decimals. A result of 0 means that
// no type is bound: host type 23 is among these, although the conversions above can write it.
TEST(HostTypes, BoundTypes) {
    struct Case {
        uint32_t host;
        DBTYPE type;
    } cases[] = {{1, DBTYPE_STR},   {2, DBTYPE_STR},        {14, DBTYPE_STR}, {3, DBTYPE_R8},     {4, DBTYPE_DECIMAL},
                 {17, DBTYPE_DECIMAL}, {5, DBTYPE_I4},      {22, DBTYPE_I4},  {6, DBTYPE_I2},     {7, DBTYPE_DBDATE},
                 {8, DBTYPE_DBTIME}, {9, DBTYPE_DBTIMESTAMP}, {18, DBTYPE_DBTIMESTAMP}, {11, DBTYPE_UI1},
                 {15, DBTYPE_BYTES}, {16, DBTYPE_BOOL},     {19, DBTYPE_UI2}, {20, DBTYPE_UI4},   {21, DBTYPE_R4},
                 {10, 0},            {12, 0},               {13, 0},          {23, 0},            {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(HostTypeToDbType(c.host), c.type) << c.host;
}

} // namespace
