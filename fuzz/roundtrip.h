// What the two round-trip targets share: values as the host writes them and
// as they must come back. A value is an exact decimal number, a real, a date
// and time, a text, a binary value or null; it is turned into the bytes of a
// host type for a write and read back from the bytes of a host type, and
// what is read is compared with what was written under the rounding that
// each place on the way documents. The comparison is this file's own, not
// the drivers': exact decimal arithmetic on digit strings, the C library's
// conversions between texts and reals.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host_program.h"
#include "w32/codepage.h"

namespace tw::fuzz::roundtrip {

// ----------------------------------------------------------------------
// Exact decimal numbers: sign, digits and the number of them after the
// point, always kept without leading zeros and without trailing zeros
// after the point.

struct Number {
    bool negative = false;
    std::string digits = "0"; // at least one
    int scale = 0;

    Number() = default;
    // A text [+-]digits[.digits]; nullopt for anything else.
    static std::optional<Number> parse(const std::string& text) {
        Number n;
        size_t k = 0;
        while (k < text.size() && text[k] == ' ') ++k;
        if (k < text.size() && (text[k] == '-' || text[k] == '+')) n.negative = text[k++] == '-';
        std::string whole, fraction;
        while (k < text.size() && isdigit(uint8_t(text[k]))) whole += text[k++];
        if (k < text.size() && text[k] == '.') {
            ++k;
            while (k < text.size() && isdigit(uint8_t(text[k]))) fraction += text[k++];
        }
        while (k < text.size() && text[k] == ' ') ++k;
        if (k != text.size() || (whole.empty() && fraction.empty())) return std::nullopt;
        n.digits = whole + fraction;
        n.scale = int(fraction.size());
        n.tidy();
        return n;
    }
    static Number integer(__int128 v) {
        Number n;
        n.negative = v < 0;
        unsigned __int128 m = v < 0 ? (unsigned __int128)(-(v + 1)) + 1 : (unsigned __int128)v;
        std::string d;
        do {
            d.insert(d.begin(), char('0' + int(m % 10)));
            m /= 10;
        } while (m);
        n.digits = d;
        n.tidy();
        return n;
    }
    void tidy() {
        while (scale > 0 && digits.size() > 1 && digits.back() == '0') {
            digits.pop_back();
            --scale;
        }
        if (scale > 0 && digits.size() == 1 && digits == "0") scale = 0;
        while (int(digits.size()) < scale + 1) digits.insert(digits.begin(), '0');
        size_t lead = 0;
        while (lead + 1 < digits.size() - size_t(scale) && digits[lead] == '0') ++lead;
        digits.erase(0, lead);
        if (digits.find_first_not_of('0') == std::string::npos) {
            digits = "0";
            scale = 0;
            negative = false;
        }
    }
    std::string text() const {
        std::string s = negative ? "-" : "";
        if (scale == 0) return s + digits;
        return s + digits.substr(0, digits.size() - size_t(scale)) + "." + digits.substr(digits.size() - size_t(scale));
    }
    bool operator==(const Number& o) const { return negative == o.negative && digits == o.digits && scale == o.scale; }
    bool integral() const { return scale == 0; }
    // Significant digits: those of the whole part and the fraction.
    int precision() const {
        if (digits == "0") return 1;
        std::string d = digits;
        size_t lead = d.find_first_not_of('0');
        return int(d.size() - lead);
    }
    int whole_digits() const { return digits == "0" ? 0 : int(digits.size()) - scale; }
    double real() const { return strtod(text().c_str(), nullptr); }
    float real4() const { return strtof(text().c_str(), nullptr); }
    // The value when it is a whole number of at most 38 digits.
    std::optional<__int128> whole() const {
        if (scale != 0 || digits.size() > 38) return std::nullopt;
        __int128 v = 0;
        for (char c : digits) v = v * 10 + (c - '0');
        return negative ? -v : v;
    }
    // Cut (or rounded half away from zero) to places digits after the point.
    Number to_scale(int places, bool round) const {
        if (scale <= places) return *this;
        Number n = *this;
        std::string kept = digits.substr(0, digits.size() - size_t(scale - places));
        char next = digits[kept.size()];
        n.digits = kept.empty() ? "0" : kept;
        n.scale = places;
        if (round && next >= '5') {
            int k = int(n.digits.size()) - 1;
            while (k >= 0 && n.digits[size_t(k)] == '9') n.digits[size_t(k--)] = '0';
            if (k < 0) n.digits.insert(n.digits.begin(), '1');
            else ++n.digits[size_t(k)];
        }
        n.tidy();
        return n;
    }
    int compare_magnitude(const Number& o) const {
        int a = whole_digits(), b = o.whole_digits();
        if (a != b) return a < b ? -1 : 1;
        std::string x = digits, y = o.digits;
        int s = std::max(scale, o.scale);
        x.append(size_t(s - scale), '0');
        y.append(size_t(s - o.scale), '0');
        x.erase(0, x.find_first_not_of('0') == std::string::npos ? x.size() : x.find_first_not_of('0'));
        y.erase(0, y.find_first_not_of('0') == std::string::npos ? y.size() : y.find_first_not_of('0'));
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    // Whether the value lies in [low, high].
    bool within(const Number& low, const Number& high) const { return !less(*this, low) && !less(high, *this); }
    static bool less(const Number& a, const Number& b) {
        if (a.negative != b.negative) return a.negative;
        int m = a.compare_magnitude(b);
        return a.negative ? m > 0 : m < 0;
    }
};

inline Number Whole(__int128 v) { return Number::integer(v); }
inline Number Decimal(const char* text) { return *Number::parse(text); }

// ----------------------------------------------------------------------
// Dates and times, as the host's record holds them.

struct When {
    int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0, micro = 0;
    bool hasDate = true, hasTime = true;
    std::string text() const {
        char b[64];
        if (!hasTime) snprintf(b, sizeof b, "%04d-%02d-%02d", year, month, day);
        else if (!hasDate) snprintf(b, sizeof b, "%02d:%02d:%02d", hour, minute, second);
        else if (micro % 1000 == 0)
            snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day, hour, minute, second, micro / 1000);
        else snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%06d", year, month, day, hour, minute, second, micro);
        return b;
    }
    bool operator==(const When& o) const {
        return text() == o.text() && micro == o.micro;
    }
    static bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
    static int days_in(int y, int m) {
        static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        return m == 2 && leap(y) ? 29 : days[m - 1];
    }
    // Milliseconds added, carried into the seconds, the day, the month and
    // the year.
    When plus_millis(int64_t ms) const {
        When w = *this;
        int64_t total = ((int64_t(hour) * 60 + minute) * 60 + second) * 1000 + micro / 1000 + ms;
        int64_t day = 86400000;
        int add = 0;
        while (total >= day) {
            total -= day;
            ++add;
        }
        w.hour = int(total / 3600000);
        w.minute = int(total / 60000 % 60);
        w.second = int(total / 1000 % 60);
        w.micro = int(total % 1000) * 1000;
        for (; add > 0; --add)
            if (++w.day > days_in(w.year, w.month)) {
                w.day = 1;
                if (++w.month > 12) {
                    w.month = 1;
                    ++w.year;
                }
            }
        return w;
    }
};

// ----------------------------------------------------------------------
// Values.

struct Value {
    enum Kind { Null, Num, Real, Date, Text, Bin } kind = Null;
    Number n;
    double r = 0;
    When d;
    std::string s; // a text's or a binary value's bytes

    static Value null() { return {}; }
    static Value number(Number v) {
        Value x;
        x.kind = Num;
        x.n = std::move(v);
        return x;
    }
    static Value real(double v) {
        Value x;
        x.kind = Real;
        x.r = v;
        return x;
    }
    static Value date(When v) {
        Value x;
        x.kind = Date;
        x.d = v;
        return x;
    }
    static Value text(std::string v) {
        Value x;
        x.kind = Text;
        x.s = std::move(v);
        return x;
    }
    static Value binary(std::string v) {
        Value x;
        x.kind = Bin;
        x.s = std::move(v);
        return x;
    }
    // How a failure shows the value.
    std::string show() const {
        switch (kind) {
        case Null: return "null";
        case Num: return n.text();
        case Real: {
            char b[48];
            snprintf(b, sizeof b, "%.17g", r);
            return std::string(b) + " (real)";
        }
        case Date: return d.text();
        case Text:
        case Bin: {
            std::string out = kind == Text ? "text of " : "binary of ";
            out += std::to_string(s.size()) + " bytes";
            if (s.size() <= 40) {
                out += ": ";
                for (unsigned char c : s) {
                    char b[8];
                    if (kind == Text && c >= 32 && c < 127) out += char(c);
                    else {
                        snprintf(b, sizeof b, "\\x%02x", c);
                        out += b;
                    }
                }
            }
            return out;
        }
        }
        return "?";
    }
};

// A real written as a text that reads back as the same real.
inline std::string real_text(double v) {
    char b[48];
    for (int digits = 1; digits <= 17; ++digits) {
        snprintf(b, sizeof b, "%.*g", digits, v);
        if (strtod(b, nullptr) == v) break;
    }
    return b;
}

// ----------------------------------------------------------------------
// Host types: the widths of the numbers the host keeps, and the bytes of a
// value in a host type.

struct Range {
    Number low, high;
};

// The whole numbers an integer host type holds; nullopt for other types.
inline std::optional<Range> IntegerRange(uint32_t hostType) {
    switch (hostType) {
    case 5: case 22: return Range{Whole(INT32_MIN), Whole(INT32_MAX)};
    case 20: return Range{Whole(0), Whole(UINT32_MAX)};
    case 6: return Range{Whole(INT16_MIN), Whole(INT16_MAX)};
    case 19: return Range{Whole(0), Whole(UINT16_MAX)};
    case 11: return Range{Whole(0), Whole(UINT8_MAX)};
    case 23: return Range{Whole(INT64_MIN), Whole(INT64_MAX)};
    default: return std::nullopt;
    }
}

inline bool IsTextType(uint32_t hostType) { return hostType == 1 || hostType == 2 || hostType == 14; }

// The host's decimal of the number; nullopt when the host's decimal cannot
// hold it (more than 18 significant digits).
inline std::optional<HostDecimal> HostDecimalOf(const Number& n) {
    if (n.digits.size() > 18) return std::nullopt;
    HostDecimal d{};
    d.sign = n.negative ? 1 : 0;
    d.scale = int16_t(n.scale);
    for (char c : n.digits) d.magnitude = d.magnitude * 10 + uint64_t(c - '0');
    return d;
}

inline Number NumberOf(const HostDecimal& d) {
    Number n = Whole((__int128)d.magnitude);
    n.scale = d.scale;
    n.negative = d.sign != 0;
    while (int(n.digits.size()) < n.scale + 1) n.digits.insert(n.digits.begin(), '0');
    n.tidy();
    return n;
}

inline HostDateTime HostDateOf(const When& w) {
    HostDateTime h{};
    h.year = w.hasDate ? int16_t(w.year - 1900) : kHostNoDate;
    h.month = w.hasDate ? uint8_t(w.month - 1) : 0;
    h.day = w.hasDate ? uint8_t(w.day) : 0;
    h.hour = w.hasTime ? uint8_t(w.hour) : kHostNoTime;
    h.minute = w.hasTime ? uint8_t(w.minute) : 0;
    h.second = w.hasTime ? uint8_t(w.second) : 0;
    h.microseconds = w.hasTime && w.hasDate ? uint32_t(w.micro) : 0;
    return h;
}

// The bytes of the value in the host type, as a host variable of that type
// holds it; nullopt when the host type cannot hold it (the host would not
// write it so).
inline std::optional<std::string> HostBytes(const Value& v, uint32_t hostType) {
    if (auto range = IntegerRange(hostType)) {
        if (v.kind != Value::Num || !v.n.integral() || !v.n.within(range->low, range->high)) return std::nullopt;
        int64_t x = int64_t(*v.n.whole());
        switch (hostType) {
        case 5: case 22: return Bytes(int32_t(x));
        case 20: return Bytes(uint32_t(x));
        case 6: return Bytes(int16_t(x));
        case 19: return Bytes(uint16_t(x));
        case 11: return Bytes(uint8_t(x));
        default: return Bytes(x);
        }
    }
    switch (hostType) {
    case 3:
        if (v.kind == Value::Real) return Bytes(v.r);
        if (v.kind == Value::Num && v.n.precision() <= 15) return Bytes(v.n.real());
        return std::nullopt;
    case 21:
        if (v.kind == Value::Real && std::isfinite(v.r) && float(v.r) == v.r) return Bytes(float(v.r));
        if (v.kind == Value::Num && v.n.precision() <= 6) return Bytes(v.n.real4());
        return std::nullopt;
    case 4: case 17:
        if (v.kind != Value::Num) return std::nullopt;
        if (auto d = HostDecimalOf(v.n)) return Bytes(*d);
        return std::nullopt;
    case 7: case 8: case 9: {
        if (v.kind != Value::Date) return std::nullopt;
        if ((hostType == 7 && v.d.hasTime) || (hostType == 8 && v.d.hasDate) || (hostType == 9 && (!v.d.hasDate || !v.d.hasTime)))
            return std::nullopt;
        return Bytes(HostDateOf(v.d));
    }
    case 1: case 2: case 14:
        if (v.kind == Value::Text) return v.s;
        if (v.kind == Value::Num) return v.n.text();
        if (v.kind == Value::Real) return real_text(v.r);
        if (v.kind == Value::Date) return v.d.text();
        return std::nullopt;
    case 15:
        return v.kind == Value::Bin ? std::optional(v.s) : std::nullopt;
    default: return std::nullopt;
    }
}

// ----------------------------------------------------------------------
// What came back: the value in a host buffer of a host type.

template <class T>
T Load(const std::string& bytes) {
    T v{};
    memcpy(&v, bytes.data(), std::min(sizeof v, bytes.size()));
    return v;
}

// A text read back: up to its terminator within the room.
inline std::string TextOf(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

// A date or time written as a text, in the forms a provider or server
// writes: [YYYY-MM-DD][ HH:MM[:SS[.fraction]]], a month name form aside.
inline std::optional<When> WhenOfText(const std::string& text) {
    When w;
    int used = 0;
    const char* p = text.c_str();
    if (sscanf(p, "%d-%d-%d%n", &w.year, &w.month, &w.day, &used) == 3) {
        p += used;
        while (*p == ' ' || *p == 'T') ++p;
    } else {
        w.hasDate = false;
    }
    if (!*p) {
        w.hasTime = false;
        return w.hasDate ? std::optional(w) : std::nullopt;
    }
    if (sscanf(p, "%d:%d%n", &w.hour, &w.minute, &used) != 2) return std::nullopt;
    p += used;
    if (*p == ':') {
        if (sscanf(p, ":%d%n", &w.second, &used) != 1) return std::nullopt;
        p += used;
    }
    if (*p == '.') {
        ++p;
        std::string fraction;
        while (isdigit(uint8_t(*p))) fraction += *p++;
        fraction = (fraction + "000000").substr(0, 6);
        w.micro = atoi(fraction.c_str());
    }
    while (*p == ' ') ++p;
    if (*p) return std::nullopt;
    return w;
}

// The text cut to at most room bytes without splitting a character of
// the code page: a lead byte whose trail byte does not fit is left out.
inline std::string CutText(const std::string& s, size_t room) {
    if (s.size() <= room) return s;
    size_t k = 0;
    while (k < room) {
        size_t width = IsDBCSLeadByte(uint8_t(s[k])) && k + 1 < s.size() ? 2 : 1;
        if (k + width > room) break;
        k += width;
    }
    return s.substr(0, k);
}

// The real rounded to `significant` digits, as a number (nullopt for an
// infinity or a NaN).
inline std::optional<Number> RealDigits(double r, int significant) {
    if (!std::isfinite(r)) return std::nullopt;
    char b[64];
    snprintf(b, sizeof b, "%.*e", significant - 1, r);
    std::string text = b;
    size_t e = text.find('e');
    int exponent = atoi(text.c_str() + e + 1);
    std::string mantissa = text.substr(0, e);
    bool negative = mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    mantissa.erase(1, 1); // the point
    Number n = Whole(0);
    n.digits = mantissa;
    n.negative = negative;
    int scale = int(mantissa.size()) - 1 - exponent;
    if (scale < 0) {
        n.digits.append(size_t(-scale), '0');
        scale = 0;
    }
    n.scale = scale;
    n.tidy();
    return n;
}

// How a real compares with a number or another real: equal, or the same
// real once rounded to 8 or 4 bytes.
inline bool SameReal(double got, double want, bool fourBytes) {
    if (got == want) return true;
    if (std::isnan(got) && std::isnan(want)) return true;
    return fourBytes && std::isfinite(want) && std::fabs(want) <= FLT_MAX && float(got) == float(want);
}

// ----------------------------------------------------------------------
// Values the targets write, at and around the limits.

inline std::string Repeat(const std::string& piece, size_t n) {
    std::string s;
    while (s.size() < n) s += piece;
    return s.substr(0, n);
}

// Whole numbers at the limits of the host's and the columns' integers.
inline const std::vector<__int128>& IntegerLimits() {
    static const std::vector<__int128> limits = {
        0, 1, -1, 7, 127, 128, 255, 256, -128, -129, 32767, 32768, -32768, -32769, 65535, 65536, INT32_MAX,
        (__int128)INT32_MAX + 1, INT32_MIN, (__int128)INT32_MIN - 1, UINT32_MAX, (__int128)UINT32_MAX + 1,
        (__int128)1 << 53, ((__int128)1 << 53) + 1, 5000000000, INT64_MAX, (__int128)INT64_MAX + 1, INT64_MIN,
        (__int128)INT64_MIN - 1, (__int128)UINT64_MAX + 1};
    return limits;
}

// A whole number: one of the limits, or (when the pick's high bit is set)
// 64 bits of the input shifted right by a count of it.
inline Number MakeWhole(ProgramReader& in, uint8_t pick) {
    if (pick & 0x80) {
        int64_t v = 0;
        for (int k = 0; k < 8; ++k) v = int64_t(uint64_t(v) << 8 | in.byte());
        return Whole(v >> (in.byte() % 64));
    }
    return Whole(IntegerLimits()[pick % IntegerLimits().size()]);
}

// A text of the length, of pieces with single- and double-byte characters
// (under code page 932), ending on a whole character.
inline std::string MakeText(size_t length, uint8_t piece) {
    static const char* const pieces[] = {"a", "it's", "\x83\x41", "a\x83\x41", "\x82\xa0", "x\x83"};
    std::string s = Repeat(pieces[piece % std::size(pieces)], length);
    size_t k = 0;
    while (k + 1 < s.size()) k += IsDBCSLeadByte(uint8_t(s[k])) ? 2 : 1;
    if (k + 1 == s.size() && IsDBCSLeadByte(uint8_t(s.back()))) s.back() = 'z';
    return s;
}

inline std::string MakeBinary(size_t length, uint8_t seed) {
    std::string b;
    for (size_t k = 0; k < length; ++k) b.push_back(char(uint8_t(seed + k * 37)));
    return b;
}

// The value as an SQL literal: a text quoted (its quotes doubled), a date
// as its quoted text, a binary value in hexadecimal between `open` and
// `close` (x'..' or 0x..), a real with a point, or with an exponent always
// when `exponent` (a float of the server's dialect), an infinity as a real
// too large for any.
inline std::string Literal(const Value& v, const char* open, const char* close, bool exponent) {
    switch (v.kind) {
    case Value::Null: return "null";
    case Value::Num: return v.n.text();
    case Value::Real: {
        if (std::isinf(v.r)) return v.r > 0 ? "9e999" : "-9e999";
        std::string t = real_text(v.r);
        if (t.find_first_of(".e") == std::string::npos) t += ".0";
        if (exponent && t.find('e') == std::string::npos) t += "e0";
        return t;
    }
    case Value::Date:
    case Value::Text: {
        std::string s = "'";
        for (char c : v.kind == Value::Date ? v.d.text() : v.s) s += c == '\'' ? std::string("''") : std::string(1, c);
        return s + "'";
    }
    case Value::Bin: {
        std::string s = open;
        char b[3];
        for (unsigned char c : v.s) {
            snprintf(b, sizeof b, "%02x", c);
            s += b;
        }
        return s + close;
    }
    }
    return "null";
}

// The bytes in hexadecimal, as a finding shows them.
inline std::string Hex(const std::string& bytes, size_t most = 24) {
    std::string out;
    char b[8];
    for (size_t k = 0; k < std::min(bytes.size(), most); ++k) {
        snprintf(b, sizeof b, "%02x ", uint8_t(bytes[k]));
        out += b;
    }
    return out;
}

// ----------------------------------------------------------------------
// Comparisons shared by both targets.

// A number read in an integer host type: the stored number (a fraction cut
// or rounded), which must lie in the host type's range; nullopt when the
// host type is no integer.
inline std::optional<bool> MatchesInteger(const Value& stored, uint32_t hostType, const std::string& bytes, bool* fits) {
    auto range = IntegerRange(hostType);
    if (!range) return std::nullopt;
    std::vector<Number> allowed;
    if (stored.kind == Value::Num) {
        allowed.push_back(stored.n.to_scale(0, false));
        allowed.push_back(stored.n.to_scale(0, true));
    } else if (stored.kind == Value::Real && std::isfinite(stored.r) && std::fabs(stored.r) < 1e30) {
        allowed.push_back(Whole((__int128)std::trunc(stored.r)));
        allowed.push_back(Whole((__int128)std::round(stored.r)));
    } else {
        *fits = false;
        return false;
    }
    Number got;
    switch (hostType) {
    case 5: case 22: got = Whole(Load<int32_t>(bytes)); break;
    case 20: got = Whole(Load<uint32_t>(bytes)); break;
    case 6: got = Whole(Load<int16_t>(bytes)); break;
    case 19: got = Whole(Load<uint16_t>(bytes)); break;
    case 11: got = Whole(Load<uint8_t>(bytes)); break;
    default: got = Whole(Load<int64_t>(bytes)); break;
    }
    bool any = false;
    for (const Number& a : allowed) {
        if (!a.within(range->low, range->high)) continue;
        any = true;
        if (got == a) return true;
    }
    if (!any) *fits = false;
    return false;
}

// A number or a real read in host type 3 or 21; `fourBytes`: the column
// keeps 4-byte reals.
inline bool MatchesReal(const Value& stored, uint32_t hostType, const std::string& bytes, bool fourBytes, bool* fits) {
    double want = stored.kind == Value::Num ? stored.n.real() : stored.kind == Value::Real ? stored.r : NAN;
    if (std::isnan(want)) return *fits = false;
    bool four = hostType == 21;
    if (four && std::fabs(want) > FLT_MAX) return *fits = false;
    double got = four ? double(Load<float>(bytes)) : Load<double>(bytes);
    if (four) return float(got) == float(want) || (stored.kind == Value::Num && float(got) == stored.n.real4());
    return SameReal(got, want, fourBytes) || (stored.kind == Value::Num && got == stored.n.real());
}

// The room a host gives a value of the host type: a number's or a date's
// size, a text's or binary value's declared length and its terminator or
// count (a long one 70,000 bytes).
inline uint32_t RoomFor(uint32_t hostType, bool text, bool binary, int length) {
    if (uint32_t fixed = tw::fuzz::FixedSize(hostType)) return fixed;
    if (hostType == 4 || hostType == 17) return sizeof(HostDecimal);
    if (hostType == 16) return 2;
    if (binary) return length ? uint32_t(length) + 4 : 70000;
    if (text) return length ? uint32_t(length) + 1 : 70000;
    return 64;
}

// ----------------------------------------------------------------------
// One input's story: kept as it goes, printed with a finding.

class Story {
public:
    void add(const std::string& line) {
        if (lines_.size() < 200) lines_.push_back(line);
        if (getenv("ROUNDTRIP_TRACE")) fprintf(stderr, "%s\n", line.c_str());
    }
    [[noreturn]] void fail(const std::string& what) const {
        for (const std::string& l : lines_) fprintf(stderr, "  %s\n", l.c_str());
        fprintf(stderr, "%s\n", what.c_str());
        tw::fuzz::fail("a value did not come back as it was written");
    }

private:
    std::vector<std::string> lines_;
};

// Known faults being mended elsewhere: a finding whose fault is named here
// is not reported while its name stays in the target's list.
// ROUNDTRIP_KNOWN (comma-separated; empty for none) replaces the list.
inline bool FaultKnown(const char* name, const char* const* list, size_t count) {
    if (const char* v = getenv("ROUNDTRIP_KNOWN")) return std::string("," + std::string(v) + ",").find("," + std::string(name) + ",") != std::string::npos;
    for (size_t k = 0; k < count; ++k)
        if (strcmp(list[k], name) == 0) return true;
    return false;
}

// ----------------------------------------------------------------------
// The host's side of one input: its record, the buffers it gave (each
// with guard bytes), the story, and findings checked against the target's
// known faults.

struct HostBase {
    HostHeap* heap;
    HostRequest* r;
    HostRequest* cursor = nullptr; // a second record, when the input makes one
    Story story;
    std::vector<std::unique_ptr<GuardedBuffer>> guards;
    const char* const* known;
    size_t knownCount;

    HostBase(HostHeap* h, const char* const* knownFaults, size_t count)
        : heap(h), r(qsvm_RecordNew(nullptr, h)), known(knownFaults), knownCount(count) {}

    GuardedBuffer* buffer(size_t size) {
        guards.push_back(std::make_unique<GuardedBuffer>(size));
        return guards.back().get();
    }
    bool guards_intact() const {
        for (const auto& g : guards)
            if (!g->intact()) return false;
        return true;
    }
    // A finding, unless the fault is a known one: then the input ends
    // quietly. False either way (the input goes no further).
    bool finding(const char* fault, const std::string& what) {
        if (fault && FaultKnown(fault, known, knownCount)) {
            story.add("(a known fault: " + std::string(fault) + ")");
            return false;
        }
        story.fail(what + (fault ? " (the fault named " + std::string(fault) + ")" : std::string()));
    }
    int32_t send(int32_t code, HostRequest* on = nullptr) {
        HostRequest* record = on ? on : r;
        record->requestCode = code;
        QS_DB_Rout(record);
        std::string line = std::string(record == cursor ? "cursor " : "") + "request " + std::to_string(code) +
                           ": returnCode " + std::to_string(record->returnCode) + ", result " +
                           std::to_string(long(record->result));
        if (record->messageText[0]) line += " -- " + std::string(record->messageText);
        story.add(line);
        DropStatements(record);
        return record->returnCode;
    }
    int32_t run(int32_t code, const std::string& sql, HostRequest* on = nullptr) {
        HostRequest* record = on ? on : r;
        qsvm_RecordSetText(record, &record->statementText, sql.c_str());
        story.add(sql.size() > 200 ? sql.substr(0, 200) + "..." : sql);
        return send(code, record);
    }
    void clear_args(HostRequest* on = nullptr) { memset((on ? on : r)->requestArgs, 0, sizeof r->requestArgs); }

    // A procedure call's one argument, in a guarded buffer of its size (a
    // null value without bytes).
    struct Argument {
        HostList* list = nullptr;
        ProcedureParameter* p = nullptr;
        GuardedBuffer* buffer = nullptr;
    };
    Argument argument(uint32_t hostType, uint32_t size, bool output, const std::optional<std::string>& bytes) {
        Argument a;
        a.list = qsvm_ListCreate(heap, 0);
        a.p = static_cast<ProcedureParameter*>(qsvm_HeapAlloc(heap, sizeof(ProcedureParameter), 0));
        memset(a.p, 0, sizeof *a.p);
        a.buffer = buffer(size);
        memset(a.buffer->data(), 0, size);
        if (bytes) memcpy(a.buffer->data(), bytes->data(), std::min<size_t>(bytes->size(), size));
        else a.p->nullIndicator = -1;
        a.p->value = a.buffer->data();
        a.p->size = size;
        a.p->hostType = hostType;
        a.p->outputFlag = output ? 1 : 0;
        a.p->position = 1;
        qsvm_ListAppend(a.list, a.p);
        return a;
    }
    // Request 248 with the argument: the procedure's name and its list.
    void call(const std::string& name, const Argument& a) {
        clear_args();
        r->requestArgs[1] = reinterpret_cast<intptr_t>(a.list);
        r->requestArgs[2] = reinterpret_cast<intptr_t>(name.c_str());
        send(248);
        clear_args();
    }
};

// What a read left: refused or not, the null indicator, the host type the
// value came in, the buffer's bytes and its room.
struct Got {
    bool refused = false;
    bool null = false;
    uint32_t hostType = 0;
    std::string bytes;
    size_t room = 0;
    bool textDates = false; // dates of host type 7 and 8 came as texts
    bool rebound = false;   // binding gave the host's buffer another length than it gave
};

// Describes (22), binds (25) and fetches (`fetch`) the current result into
// buffers as long as each descriptor says: the first column of its row.
// `cutLong`: a long value cut to its buffer answers 2 and is read.
inline Got ByDescriptors(HostBase& h, int32_t fetch, bool cutLong) {
    Got g;
    h.clear_args();
    h.r->requestArgs[0] = 1;
    if (h.send(22) != 0) return g.refused = true, g;
    std::vector<HostColumnDef*> d = Descriptors(h.r);
    if (d.empty()) return g.refused = true, g;
    g.hostType = d[0]->hostType;
    h.story.add("described host type " + std::to_string(d[0]->hostType) + ", length " + std::to_string(d[0]->length));
    std::vector<GuardedBuffer*> values, indicators;
    for (HostColumnDef* def : d) {
        size_t room = def->length ? def->length : 8;
        room = std::max<size_t>(room, FixedSize(def->hostType));
        if (def->hostType == 4 || def->hostType == 17) room = std::max(room, sizeof(HostDecimal));
        values.push_back(h.buffer(room));
        indicators.push_back(h.buffer(4));
        def->data = values.back()->data();
        def->indicator = reinterpret_cast<int32_t*>(indicators.back()->data());
    }
    h.clear_args();
    g.room = values[0]->size();
    if (h.send(25) != 0 || h.send(fetch) != 0)
        if (!cutLong || h.r->returnCode != 2 || !(d[0]->hostType == 14 || d[0]->hostType == 15))
            return g.refused = true, g;
    g.null = Load<int32_t>(std::string(reinterpret_cast<const char*>(indicators[0]->data()), 4)) == -1;
    g.bytes.assign(reinterpret_cast<const char*>(values[0]->data()), g.room);
    return g;
}

} // namespace tw::fuzz::roundtrip
