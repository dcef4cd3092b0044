// Texts converted by DB-Library's dbconvert (values the server or a user
// hands over): the first byte picks the target type, the second the
// precision and scale a numeric target asks for; the rest is the text. A
// value converted is converted back to text, and no conversion writes past
// its target.

#include <algorithm>

#include "dblib/dblib.h"
#include "fuzz_support.h"

namespace {

const int kTargets[] = {SQLINT1,   SQLBIT,   SQLINT2,  SQLINT4,    SQLFLT4,     SQLFLT8,   SQLMONEY,
                        SQLMONEY4, SQLDATETIME, SQLDATETIM4, SQLDECIMAL, SQLNUMERIC, SQLBINARY, SQLCHAR};

constexpr DBINT kRoom = 64;
constexpr size_t kGuard = 16;

int convert(int from, const uint8_t* src, DBINT length, int to, std::vector<uint8_t>& out, uint8_t precision,
            uint8_t scale) {
    out.assign(size_t(kRoom) + kGuard, 0xA5);
    if (to == SQLDECIMAL || to == SQLNUMERIC) {
        out[0] = precision;
        out[1] = scale;
    }
    int n = dbconvert(nullptr, from, src, length, to, out.data(), kRoom);
    if (std::any_of(out.begin() + kRoom, out.end(), [](uint8_t b) { return b != 0xA5; }))
        tw::fuzz::fail("a conversion wrote past its target");
    if (n > kRoom) tw::fuzz::fail("a conversion answered more than its target holds");
    return n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dbinit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return -1;
    int target = kTargets[data[0] % (sizeof kTargets / sizeof kTargets[0])];
    uint8_t precision = uint8_t(1 + (data[1] & 0x1F) % 38), scale = uint8_t((data[1] >> 5) % (precision + 1));
    std::vector<uint8_t> value, back;
    int n = convert(SQLCHAR, data + 2, DBINT(size - 2), target, value, precision, scale);
    if (n < 0) return 0;
    convert(target, value.data(), n, SQLCHAR, back, 0, 0);
    return 0;
}
