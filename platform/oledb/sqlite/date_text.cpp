// The reader of date column texts (see date_text.h).

#include "date_text.h"

#include <bit>
#include <cstring>

namespace oledb {

namespace {

int digits(const uint8_t* p, int n) {
    int v = 0;
    for (int k = 0; k < n; ++k) {
        if (p[k] < '0' || p[k] > '9') return -1;
        v = v * 10 + (p[k] - '0');
    }
    return v;
}

bool valid_day(int y, int m, int d) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

} // namespace

bool fast_date(const uint8_t* p, size_t n, DBTYPE type, void* dst) {
    if (n < 10) return false;
    // "YYYY-MM-" checked as one word: each byte xor its expected '0' or '-'
    // is below 10, and 0 where the dashes go. Adding 0x76 to a byte below
    // 0x80 sets its top bit exactly when it is 10 or more (and carries into
    // no other byte); a byte of 0x80 or more has it set already.
    static_assert(std::endian::native == std::endian::little, "the word is read with its first byte lowest");
    uint64_t word;
    memcpy(&word, p, 8);
    uint64_t t = word ^ 0x2D30302D30303030ull;
    if (((t + 0x7676767676767676ull) | t) & 0x8080808080808080ull) return false;
    if (t & 0xFF0000FF00000000ull) return false;
    auto byte = [t](int k) { return int((t >> (8 * k)) & 0xFF); };
    int y = byte(0) * 1000 + byte(1) * 100 + byte(2) * 10 + byte(3);
    int m = byte(5) * 10 + byte(6), d = digits(p + 8, 2);
    if (d < 0 || !valid_day(y, m, d)) return false;
    if (type == DBTYPE_DBDATE) {
        if (n != 10) return false;
        DBDATE v{SHORT(y), USHORT(m), USHORT(d)};
        memcpy(dst, &v, sizeof v);
        return true;
    }
    if (type != DBTYPE_DBTIMESTAMP) return false;
    DBTIMESTAMP v{};
    v.year = SHORT(y), v.month = USHORT(m), v.day = USHORT(d);
    if (n > 10) {
        if (n < 19 || p[10] != ' ' || p[13] != ':' || p[16] != ':') return false;
        int h = digits(p + 11, 2), mi = digits(p + 14, 2), se = digits(p + 17, 2);
        if (h < 0 || mi < 0 || se < 0 || h > 23 || mi > 59 || se > 59) return false;
        v.hour = USHORT(h), v.minute = USHORT(mi), v.second = USHORT(se);
        if (n > 19) {
            if (p[19] != '.' || n == 20 || n > 29) return false;
            int f = digits(p + 20, int(n - 20));
            if (f < 0) return false;
            for (size_t k = n - 20; k < 9; ++k) f *= 10;
            v.fraction = ULONG(f);
        }
    }
    memcpy(dst, &v, sizeof v);
    return true;
}

} // namespace oledb
