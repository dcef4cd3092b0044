// The value forms of the data conversion library: the calendar (automation
// dates), texts (decimal, real, date, GUID) and numbers (decimals, reals,
// integers in range) each source is read into before a target is written.
#include "convert_values.h"

#include "provider.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "com/object.h"
#include "com/variant.h"
#include "w32/codepage.h"

namespace oledb::conversion {

// --- Calendar ---------------------------------------------------------------

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The table is indexed with m - 1 and nothing is checked here, so m must be 1 to 12. valid_date
// tests the month earlier in the same && chain for this reason.
int days_in_month(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// The order of the tests matters: the month has to be in range before days_in_month is called.
// 2000-02-29 passes, 1900-02-29 does not.
bool valid_date(int y, int m, int d) { return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m); }
// Hour 24 and second 60 are both refused, so midnight is written as hour 0 and a leap second has
// no form here.
bool valid_time(int h, int mi, int s) { return h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 60; }

// Days from 1970-01-01 of a civil date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the end of its year.
    y -= m <= 2;
    // Division truncates toward zero, so years below zero are shifted first to get the floor.
    // Without it yoe would leave its range of 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Day of the March-based year: March is month 0, and (153 * month + 2) / 5 gives the days
    // before it, for example 31 for April (month 1).
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years is 146097 days. For 1970-01-01 the parts are era 4 and doe 135080, so
    // 584388 + 135080 - 719468 = 0.
    return era * 146097 + int64_t(doe) - 719468;
}

void civil_from_days(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    // The same floor division as in days_from_civil, here in days, so that dates before the zero
    // day also come out right.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // The corrections take out the leap days that have gathered by this day of the era, so that
    // dividing by 365 doesn't run into the next year too early.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February were counted with the March-based year before, so they get one year
    // back. This needs m to be set already.
    y = int(int64_t(yoe) + era * 400 + (m <= 2));
}

// The automation date: days since 1899-12-30, the fraction being the time
// of day (also for days before, where the fraction counts forward).
const int64_t kDateEpoch = days_from_civil(1899, 12, 30);

bool date_from_double(double v, Item& out) {
    // The accepted days run from 0100-01-01 (-657434) up to, but not including, 10000-01-01
    // (2958466). The finite test also keeps NaN and infinities from the integer casts below.
    if (!std::isfinite(v) || v < -657434.0 || v >= 2958466.0) return false;
    double whole = std::trunc(v);
    // The fraction is a time of day counted forward even for negative values: -1.25 is day -1
    // (1899-12-29) at 06:00, not 18:00 two days before.
    double part = std::fabs(v - whole);
    // The time is rounded to whole milliseconds, because a double carries small errors in the
    // fraction: a time that was stored as 06:00:00 should not be read as 05:59:59.
    int64_t ms = std::llround(part * 86400000.0);
    if (ms >= 86400000) {
        ms -= 86400000;
        whole += v < 0 ? -1 : 1;
    }
    out.kind = Item::DateTime;
    out.hasDate = out.hasTime = true;
    // kDateEpoch turns the automation day into the day count from 1970 that civil_from_days takes:
    // 25569 - 25569 = 0 gives 1970-01-01.
    civil_from_days(int64_t(whole) + kDateEpoch, out.year, out.month, out.day);
    out.hour = int(ms / 3600000);
    out.minute = int(ms / 60000 % 60);
    out.second = int(ms / 1000 % 60);
    out.fraction = uint32_t(ms % 1000) * 1000000u;
    return true;
}

// Inverse of date_from_double. A missing date counts as day 0 and a missing time as midnight, so a
// time of 06:00 alone gives 0.25.
double double_from_date(const Item& v) {
    int64_t days = v.hasDate ? days_from_civil(v.year, unsigned(v.month), unsigned(v.day)) - kDateEpoch : 0;
    double time = v.hasTime ? (v.hour * 3600.0 + v.minute * 60.0 + v.second + v.fraction / 1e9) / 86400.0 : 0;
    // On days before the epoch the time is subtracted, to match the forward-counting fraction:
    // 1899-12-29 06:00 is -1 - 0.25 = -1.25.
    return days >= 0 ? double(days) + time : double(days) - time;
}

// Fills in the local calendar date and leaves the time fields and the hasDate and hasTime flags to
// the caller.
void today(Item& v) {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    v.year = t.tm_year + 1900;
    v.month = t.tm_mon + 1;
    v.day = t.tm_mday;
}

// --- Texts ------------------------------------------------------------------

std::u16string widen_ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Fails at the first character outside ASCII, so out may then hold the part before it. The parsers
// of numbers, dates and GUIDs get their text through here.
bool narrow_ascii(const std::u16string& s, std::string& out) {
    out.clear();
    for (char16_t c : s) {
        if (c >= 128) return false;
        out.push_back(char(c));
    }
    return true;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::u16string from_ansi(const char* p, size_t n) {
    // The call rejects a length of 0, so empty text is answered before it.
    if (n == 0) return {};
    // The first call asks for the length and the second fills the buffer. With an explicit n no
    // terminator is counted, and a failed call ends in an empty text.
    int len = MultiByteToWideChar(CP_ACP, 0, p, int(n), nullptr, 0);
    std::u16string out(size_t(len > 0 ? len : 0), u'\0');
    if (len > 0) MultiByteToWideChar(CP_ACP, 0, p, int(n), out.data(), len);
    return out;
}

std::string to_ansi(const std::u16string& s) {
    // Same pattern as from_ansi: empty input is answered first, then the length is asked for and
    // the bytes are written.
    if (s.empty()) return {};
    int len = WideCharToMultiByte(CP_ACP, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(len > 0 ? len : 0), '\0');
    if (len > 0) WideCharToMultiByte(CP_ACP, 0, s.data(), int(s.size()), out.data(), len, nullptr, nullptr);
    return out;
}

// Decimal text: [sign] digits [. digits] [e exponent], blanks around.
bool parse_decimal(const std::string& text, Item& out) {
    std::string s = trim(text);
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    u128 mag = 0;
    int scale = 0, digits = 0;
    bool point = false, overflow = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') break;
        ++digits;
        // The limit leaves room for one more digit of up to 9, so the multiplication below can't
        // wrap around 128 bits.
        if (mag > (kMaxMagnitude - 9) / 10) {
            // Beyond 38 digits: further integer digits overflow, further
            // fraction digits are dropped.
            if (!point) overflow = true;
            continue;
        }
        // A digit after the point goes into the same magnitude and only raises the scale: "12.50"
        // becomes magnitude 1250 with scale 2.
        mag = mag * 10 + unsigned(c - '0');
        if (point) ++scale;
    }
    if (digits == 0) return false;
    int exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        char* end = nullptr;
        long e = strtol(s.c_str() + i + 1, &end, 10);
        if (end == s.c_str() + i + 1) return false;
        i = size_t(end - s.c_str());
        // The clamp keeps the loop below short and the int in range, whatever exponent the text
        // names.
        exponent = int(e < -400 ? -400 : e > 400 ? 400 : e);
    }
    if (i != s.size()) return false;
    // The exponent moves the point: "1.5e3" has magnitude 15 and scale 1 - 3 = -2, and the loop
    // then brings it to 1500 with scale 0. The scale that is returned is never negative.
    scale -= exponent;
    while (scale < 0) {
        if (mag > kMaxMagnitude / 10) return overflow = true, false;
        mag *= 10;
        ++scale;
    }
    if (overflow) return false;
    out.kind = Item::Decimal;
    // Zero carries no sign, so "-0" reads as plain 0.
    out.negative = neg && mag != 0;
    out.scale = scale;
    out.magnitude = mag;
    return true;
}

std::string magnitude_text(u128 m) {
    if (m == 0) return "0";
    std::string s;
    while (m) {
        s.insert(s.begin(), char('0' + int(m % 10)));
        m /= 10;
    }
    return s;
}

std::string decimal_text(const Item& v) {
    std::string digits = magnitude_text(v.magnitude);
    if (v.scale > 0) {
        // Zeros are put in front until one digit stands before the point: magnitude 5 with scale 3
        // becomes "0005" and then "0.005".
        if (int(digits.size()) <= v.scale) digits.insert(0, size_t(v.scale) - digits.size() + 1, '0');
        // Trailing zeros of the scale are kept, so 15000 with scale 4 reads "1.5000".
        digits.insert(digits.size() - size_t(v.scale), ".");
    }
    return (v.negative ? "-" : "") + digits;
}

std::string real_text(double d, bool single) {
    char buf[64];
    snprintf(buf, sizeof buf, single ? "%.7g" : "%.15g", d);
    return buf;
}

std::string real_value_text(double d, bool single) {
    if (!single || !std::isfinite(d)) return real_text(d, single);
    char buf[64];
    for (int digits = 7; digits <= 9; ++digits) {
        snprintf(buf, sizeof buf, "%.*g", digits, d);
        // Stops at the first length that reads back as the same float. 16777216 gives 1.677722e+07
        // with 7 digits, which is another value, and is right with 8. Nine digits are enough for
        // any float.
        if (float(strtod(buf, nullptr)) == float(d)) break;
    }
    return buf;
}

std::string date_text(const Item& v) {
    char buf[64];
    std::string out;
    if (v.hasDate) {
        snprintf(buf, sizeof buf, "%04d-%02d-%02d", v.year, v.month, v.day);
        out = buf;
    }
    if (v.hasTime) {
        snprintf(buf, sizeof buf, "%s%02d:%02d:%02d", out.empty() ? "" : " ", v.hour, v.minute, v.second);
        out += buf;
        if (v.fraction) {
            // The nine digits keep the leading zeros, and the loop then strips the trailing ones:
            // 500000000 becomes ".5". The fraction isn't 0 here, so the loop stops before the
            // point.
            snprintf(buf, sizeof buf, ".%09u", v.fraction);
            std::string f = buf;
            while (f.back() == '0') f.pop_back();
            out += f;
        }
    }
    return out;
}

std::string guid_text(const GUID& g) {
    char buf[40];
    snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

bool parse_guid(std::string s, GUID& g) {
    s = trim(s);
    // Braces are optional but must come as a pair. A single one leaves a length that the next test
    // refuses.
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    std::string hex;
    for (char c : s)
        if (c != '-') {
            if (!isxdigit(static_cast<unsigned char>(c))) return false;
            hex.push_back(c);
        }
    if (hex.size() != 32) return false;   // a dash out of place
    // Each part is read as a hexadecimal number from the text with its dashes removed, so Data1 to
    // Data3 get their values in the machine's own byte order.
    auto part = [&](size_t at, size_t n) { return uint32_t(strtoul(hex.substr(at, n).c_str(), nullptr, 16)); };
    g.Data1 = part(0, 8);
    g.Data2 = uint16_t(part(8, 4));
    g.Data3 = uint16_t(part(12, 4));
    for (int k = 0; k < 8; ++k) g.Data4[k] = uint8_t(part(16 + size_t(k) * 2, 2));
    return true;
}

// Date, time or date and time text: yyyy-mm-dd, hh:mm[:ss[.f...]], or both
// separated by a blank or a "T".
bool parse_datetime(const std::string& text, Item& out) {
    std::string s = trim(text);
    // The result is built in a local and copied to out at the end, so a failed parse leaves out
    // untouched.
    Item v;
    v.kind = Item::DateTime;
    size_t pos = 0;
    auto number = [&](int maxDigits, int& n) {
        size_t start = pos;
        n = 0;
        while (pos < s.size() && isdigit(static_cast<unsigned char>(s[pos])) && int(pos - start) < maxDigits)
            n = n * 10 + (s[pos++] - '0');
        return pos > start;
    };
    int a;
    // The first number may be a year or an hour; the character after it decides. With "-" or "/"
    // it is a year, otherwise it must be an hour followed by ":".
    if (!number(4, a)) return false;
    if (pos < s.size() && (s[pos] == '-' || s[pos] == '/')) {
        char sep = s[pos++];
        v.hasDate = true;
        v.year = a;
        // The second separator has to equal the first, so "2024-05/06" is refused.
        if (!number(2, v.month) || pos >= s.size() || s[pos++] != sep || !number(2, v.day)) return false;
        if (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) {
            ++pos;
            while (pos < s.size() && s[pos] == ' ') ++pos;
            if (!number(2, a)) return false;
        } else {
            // Marks that no hour was read, so a date alone skips the time part below.
            a = -1;
        }
    }
    if (a >= 0) {
        v.hasTime = true;
        v.hour = a;
        if (pos >= s.size() || s[pos++] != ':' || !number(2, v.minute)) return false;
        if (pos < s.size() && s[pos] == ':') {
            ++pos;
            if (!number(2, v.second)) return false;
            if (pos < s.size() && s[pos] == '.') {
                ++pos;
                size_t start = pos;
                uint64_t f = 0;
                int n = 0;
                while (pos < s.size() && isdigit(static_cast<unsigned char>(s[pos]))) {
                    // Digits beyond the ninth are read over and cut off, not rounded. The loop
                    // further down fills up shorter fractions, so ".5" becomes 500000000
                    // nanoseconds.
                    if (n < 9) f = f * 10 + unsigned(s[pos] - '0'), ++n;
                    ++pos;
                }
                if (pos == start) return false;
                while (n++ < 9) f *= 10;
                v.fraction = uint32_t(f);
            }
        }
    }
    if (pos != s.size()) return false;
    if (v.hasDate && !valid_date(v.year, v.month, v.day)) return false;
    if (v.hasTime && !valid_time(v.hour, v.minute, v.second)) return false;
    out = v;
    return true;
}

// --- Numbers ------------------------------------------------------------------

// A decimal from an exact integer.
void set_integer(Item& v, bool negative, u128 magnitude) {
    v.kind = Item::Decimal;
    v.negative = negative && magnitude != 0;
    v.scale = 0;
    v.magnitude = magnitude;
}

// The value as a decimal: exact for integers, decimals and number texts;
// reals through their shortest exact-enough text.
bool as_decimal(const Item& in, Item& out) {
    switch (in.kind) {
    case Item::Decimal: out = in; return true;
    // -(i + 1) followed by + 1 on the wide type gives the magnitude even for the smallest int64_t,
    // whose plain negation would overflow.
    case Item::Int: set_integer(out, in.i < 0, in.i < 0 ? u128(-(in.i + 1)) + 1 : u128(in.i)); return true;
    case Item::UInt: set_integer(out, false, in.u); return true;
    // True is -1 as a decimal, in line with the -1 that as_double gives.
    case Item::Bool: set_integer(out, in.boolean, in.boolean ? 1 : 0); return true;
    case Item::Real:
        if (!std::isfinite(in.d)) return false;
        return parse_decimal(real_text(in.d, in.single), out);
    case Item::Text: {
        std::string s;
        return narrow_ascii(in.text, s) && parse_decimal(s, out);
    }
    default: return false;
    }
}

// Rounds a decimal to the given scale (half away from zero); false when it
// then no longer fits. *inexact tells whether digits were dropped.
bool rescale(Item& v, int scale, bool* inexact) {
    if (inexact) *inexact = false;
    while (v.scale < scale) {
        // On failure v stays scaled as far as it got, so callers must drop it.
        if (v.magnitude > kMaxMagnitude / 10) return false;
        v.magnitude *= 10;
        ++v.scale;
    }
    while (v.scale > scale) {
        unsigned digit = unsigned(v.magnitude % 10);
        v.magnitude /= 10;
        --v.scale;
        if (digit && inexact) *inexact = true;
        // The first dropped digit decides: half and above rounds away.
        if (v.scale == scale && digit >= 5) ++v.magnitude;
    }
    // Rounding can end in zero: -0.4 at scale 0 becomes 0 without a sign, which lets as_integer
    // accept it for an unsigned target.
    if (v.magnitude == 0) v.negative = false;
    return true;
}

int digit_count(u128 m) {
    int n = 0;
    // The loop runs at least once, so 0 counts as one digit.
    do {
        ++n;
        m /= 10;
    } while (m);
    return n;
}

// The value as a real.
bool as_double(const Item& in, double& d) {
    switch (in.kind) {
    case Item::Int: d = double(in.i); return true;
    case Item::UInt: d = double(in.u); return true;
    case Item::Real: d = in.d; return true;
    case Item::Bool: d = in.boolean ? -1.0 : 0.0; return true;
    // Going through the text leaves a single rounding to strtod, where dividing the magnitude by a
    // power of ten could round more than once.
    case Item::Decimal: d = strtod(decimal_text(in).c_str(), nullptr); return true;
    case Item::Text: {
        std::string s;
        if (!narrow_ascii(in.text, s)) return false;
        s = trim(s);
        if (s.empty()) return false;
        char* end = nullptr;
        errno = 0;
        d = strtod(s.c_str(), &end);
        // The whole text must be used up, so "12abc" fails, as do "inf", "nan" and numbers too
        // large for a double.
        return *end == 0 && std::isfinite(d);
    }
    case Item::DateTime: d = double_from_date(in); return true;
    default: return false;
    }
}

// The value as an integer in [lo, hi] (signed) or [0, uhi] (unsigned).
Fail as_integer(const Item& in, bool isSigned, int64_t lo, int64_t hi, uint64_t uhi, int64_t& si, uint64_t& ui) {
    Item dec;
    if (in.kind == Item::Bool) {
        si = in.boolean ? -1 : 0;
        ui = in.boolean ? 1 : 0;
        return Fail::None;
    }
    if (in.kind == Item::Real) {
        if (!std::isfinite(in.d)) return Fail::Overflow;
        double r = std::round(in.d);
        if (std::fabs(r) > 1.8e19) return Fail::Overflow;
        if (!parse_decimal(real_text(r, false), dec) && !(as_decimal(in, dec))) return Fail::CantConvert;
        char buf[64];
        // %.0f writes out all digits of the rounded value, where the 15 digits of real_text would
        // change a large integer.
        snprintf(buf, sizeof buf, "%.0f", r);
        if (!parse_decimal(buf, dec)) return Fail::CantConvert;
    } else if (!as_decimal(in, dec)) {
        // A text that isn't a number is a bad value, while a kind without any number, such as a
        // GUID, is an unsupported conversion.
        return in.kind == Item::Text ? Fail::CantConvert : Fail::Unsupported;
    }
    if (!rescale(dec, 0)) return Fail::Overflow;
    if (dec.negative) {
        // Tested after rounding, so -0.4 has already become 0, and only a value that is still
        // negative gets here.
        if (!isSigned) return Fail::SignMismatch;
        if (dec.magnitude > u128(uint64_t(-(lo + 1))) + 1) return Fail::Overflow;
        // Subtracting 1 before the negation and again after it reaches the lowest value without
        // overflow: for magnitude 128 it gives -127 - 1 = -128.
        si = int64_t(-(dec.magnitude - 1)) - 1;
        return Fail::None;
    }
    if (isSigned ? dec.magnitude > u128(uint64_t(hi)) : dec.magnitude > u128(uhi)) return Fail::Overflow;
    si = int64_t(dec.magnitude);
    ui = uint64_t(dec.magnitude);
    return Fail::None;
}

} // namespace oledb::conversion
