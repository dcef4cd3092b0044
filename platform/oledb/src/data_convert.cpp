// The data conversion library: converts a value from one OLE DB type to
// another as IDataConvert does. Every source is first read into one value
// form (a number, a decimal, a text, bytes, a date and time, a GUID), which
// is then written in the target type; so each type is read in one place
// and written in one place.

#include "oledb/data_convert.h"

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

namespace {

using u128 = unsigned __int128;

constexpr u128 kMaxMagnitude = ~u128(0);

struct Item {
    enum Kind { Null, Int, UInt, Real, Decimal, Text, Bytes, DateTime, Guid, Bool } kind = Null;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    bool single = false; // a 4-byte real: written with 7 digits
    // Decimal: sign, digits after the point, magnitude.
    bool negative = false;
    int scale = 0;
    u128 magnitude = 0;
    std::u16string text;
    std::vector<uint8_t> bytes;
    // Date and time; a value of a date type has no time and one of a time
    // type no date.
    bool hasDate = false, hasTime = false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint32_t fraction = 0; // nanoseconds
    GUID guid{};
    bool boolean = false;
};

enum class Fail { None, Unsupported, CantConvert, Overflow, SignMismatch };

// --- Calendar ---------------------------------------------------------------

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

bool valid_date(int y, int m, int d) { return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m); }
bool valid_time(int h, int mi, int s) { return h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 60; }

// Days from 1970-01-01 of a civil date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

void civil_from_days(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(int64_t(yoe) + era * 400 + (m <= 2));
}

// The automation date: days since 1899-12-30, the fraction being the time
// of day (also for days before, where the fraction counts forward).
const int64_t kDateEpoch = days_from_civil(1899, 12, 30);

bool date_from_double(double v, Item& out) {
    if (!std::isfinite(v) || v < -657434.0 || v >= 2958466.0) return false;
    double whole = std::trunc(v);
    double part = std::fabs(v - whole);
    int64_t ms = std::llround(part * 86400000.0);
    if (ms >= 86400000) {
        ms -= 86400000;
        whole += v < 0 ? -1 : 1;
    }
    out.kind = Item::DateTime;
    out.hasDate = out.hasTime = true;
    civil_from_days(int64_t(whole) + kDateEpoch, out.year, out.month, out.day);
    out.hour = int(ms / 3600000);
    out.minute = int(ms / 60000 % 60);
    out.second = int(ms / 1000 % 60);
    out.fraction = uint32_t(ms % 1000) * 1000000u;
    return true;
}

double double_from_date(const Item& v) {
    int64_t days = v.hasDate ? days_from_civil(v.year, unsigned(v.month), unsigned(v.day)) - kDateEpoch : 0;
    double time = v.hasTime ? (v.hour * 3600.0 + v.minute * 60.0 + v.second + v.fraction / 1e9) / 86400.0 : 0;
    return days >= 0 ? double(days) + time : double(days) - time;
}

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
    if (n == 0) return {};
    int len = MultiByteToWideChar(CP_ACP, 0, p, int(n), nullptr, 0);
    std::u16string out(size_t(len > 0 ? len : 0), u'\0');
    if (len > 0) MultiByteToWideChar(CP_ACP, 0, p, int(n), out.data(), len);
    return out;
}

std::string to_ansi(const std::u16string& s) {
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
        if (mag > (kMaxMagnitude - 9) / 10) {
            // Beyond 38 digits: further integer digits overflow, further
            // fraction digits are dropped.
            if (!point) overflow = true;
            continue;
        }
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
        exponent = int(e < -400 ? -400 : e > 400 ? 400 : e);
    }
    if (i != s.size()) return false;
    scale -= exponent;
    while (scale < 0) {
        if (mag > kMaxMagnitude / 10) return overflow = true, false;
        mag *= 10;
        ++scale;
    }
    if (overflow) return false;
    out.kind = Item::Decimal;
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
        if (int(digits.size()) <= v.scale) digits.insert(0, size_t(v.scale) - digits.size() + 1, '0');
        digits.insert(digits.size() - size_t(v.scale), ".");
    }
    return (v.negative ? "-" : "") + digits;
}

std::string real_text(double d, bool single) {
    char buf[64];
    snprintf(buf, sizeof buf, single ? "%.7g" : "%.15g", d);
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
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    std::string hex;
    for (char c : s)
        if (c != '-') {
            if (!isxdigit(static_cast<unsigned char>(c))) return false;
            hex.push_back(c);
        }
    if (hex.size() != 32) return false;   // a dash out of place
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
    if (!number(4, a)) return false;
    if (pos < s.size() && (s[pos] == '-' || s[pos] == '/')) {
        char sep = s[pos++];
        v.hasDate = true;
        v.year = a;
        if (!number(2, v.month) || pos >= s.size() || s[pos++] != sep || !number(2, v.day)) return false;
        if (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) {
            ++pos;
            while (pos < s.size() && s[pos] == ' ') ++pos;
            if (!number(2, a)) return false;
        } else {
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
    case Item::Int: set_integer(out, in.i < 0, in.i < 0 ? u128(-(in.i + 1)) + 1 : u128(in.i)); return true;
    case Item::UInt: set_integer(out, false, in.u); return true;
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
bool rescale(Item& v, int scale, bool* inexact = nullptr) {
    if (inexact) *inexact = false;
    while (v.scale < scale) {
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
    if (v.magnitude == 0) v.negative = false;
    return true;
}

int digit_count(u128 m) {
    int n = 0;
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
    case Item::Decimal: d = strtod(decimal_text(in).c_str(), nullptr); return true;
    case Item::Text: {
        std::string s;
        if (!narrow_ascii(in.text, s)) return false;
        s = trim(s);
        if (s.empty()) return false;
        char* end = nullptr;
        errno = 0;
        d = strtod(s.c_str(), &end);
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
        snprintf(buf, sizeof buf, "%.0f", r);
        if (!parse_decimal(buf, dec)) return Fail::CantConvert;
    } else if (!as_decimal(in, dec)) {
        return in.kind == Item::Text ? Fail::CantConvert : Fail::Unsupported;
    }
    if (!rescale(dec, 0)) return Fail::Overflow;
    if (dec.negative) {
        if (!isSigned) return Fail::SignMismatch;
        if (dec.magnitude > u128(uint64_t(-(lo + 1))) + 1) return Fail::Overflow;
        si = int64_t(-(dec.magnitude - 1)) - 1;
        return Fail::None;
    }
    if (isSigned ? dec.magnitude > u128(uint64_t(hi)) : dec.magnitude > u128(uhi)) return Fail::Overflow;
    si = int64_t(dec.magnitude);
    ui = uint64_t(dec.magnitude);
    return Fail::None;
}

// --- Reading a source -----------------------------------------------------------

template <class T>
T load(const void* p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void store(void* p, const T& v) {
    memcpy(p, &v, sizeof v);
}

u128 numeric_magnitude(const BYTE* val, size_t n) {
    u128 m = 0;
    for (size_t k = n; k-- > 0;) {
        if (k >= 16 && val[k]) return kMaxMagnitude; // beyond 128 bits: too large to be exact
        m = (m << 8) | val[k];
    }
    return m;
}

Fail read_source(DBTYPE type, const void* p, DBLENGTH length, DBDATACONVERT flags, Item& v) {
    switch (type) {
    case DBTYPE_EMPTY:
    case DBTYPE_NULL: v.kind = Item::Null; return Fail::None;
    case DBTYPE_I1: v.kind = Item::Int; v.i = load<int8_t>(p); return Fail::None;
    case DBTYPE_I2: v.kind = Item::Int; v.i = load<int16_t>(p); return Fail::None;
    case DBTYPE_I4: v.kind = Item::Int; v.i = load<int32_t>(p); return Fail::None;
    case DBTYPE_I8: v.kind = Item::Int; v.i = load<int64_t>(p); return Fail::None;
    case DBTYPE_UI1: v.kind = Item::UInt; v.u = load<uint8_t>(p); return Fail::None;
    case DBTYPE_UI2: v.kind = Item::UInt; v.u = load<uint16_t>(p); return Fail::None;
    case DBTYPE_UI4: v.kind = Item::UInt; v.u = load<uint32_t>(p); return Fail::None;
    case DBTYPE_UI8: v.kind = Item::UInt; v.u = load<uint64_t>(p); return Fail::None;
    case DBTYPE_R4: v.kind = Item::Real; v.d = load<float>(p); v.single = true; return Fail::None;
    case DBTYPE_R8: v.kind = Item::Real; v.d = load<double>(p); return Fail::None;
    case DBTYPE_BOOL: v.kind = Item::Bool; v.boolean = load<VARIANT_BOOL>(p) != 0; return Fail::None;
    case DBTYPE_CY: {
        int64_t c = load<CY>(p).int64;
        set_integer(v, c < 0, c < 0 ? u128(-(c + 1)) + 1 : u128(c));
        v.scale = 4;
        return Fail::None;
    }
    case DBTYPE_DECIMAL: {
        DECIMAL d = load<DECIMAL>(p);
        if (d.scale > 28) return Fail::CantConvert;
        set_integer(v, d.sign & DECIMAL_NEG, (u128(d.Hi32) << 64) | d.Lo64);
        v.scale = d.scale;
        return Fail::None;
    }
    case DBTYPE_NUMERIC: {
        DB_NUMERIC n = load<DB_NUMERIC>(p);
        set_integer(v, n.sign == 0, numeric_magnitude(n.val, sizeof n.val));
        v.scale = n.scale;
        return Fail::None;
    }
    case DBTYPE_VARNUMERIC: {
        auto* b = static_cast<const BYTE*>(p);
        if (length < 4) return Fail::CantConvert;
        u128 m = numeric_magnitude(b + 3, size_t(length) - 3);
        if (m == kMaxMagnitude) return Fail::Overflow;
        set_integer(v, b[2] == 0, m);
        int scale = int8_t(b[1]);
        v.scale = scale >= 0 ? scale : 0;
        for (int k = 0; k < -scale; ++k) {
            if (v.magnitude > kMaxMagnitude / 10) return Fail::Overflow;
            v.magnitude *= 10;
        }
        return Fail::None;
    }
    case DBTYPE_DATE: return date_from_double(load<double>(p), v) ? Fail::None : Fail::CantConvert;
    case DBTYPE_DBDATE: {
        DBDATE d = load<DBDATE>(p);
        v.kind = Item::DateTime;
        v.hasDate = true;
        v.year = d.year, v.month = d.month, v.day = d.day;
        return valid_date(v.year, v.month, v.day) ? Fail::None : Fail::CantConvert;
    }
    case DBTYPE_DBTIME: {
        DBTIME t = load<DBTIME>(p);
        v.kind = Item::DateTime;
        v.hasTime = true;
        v.hour = t.hour, v.minute = t.minute, v.second = t.second;
        return valid_time(v.hour, v.minute, v.second) ? Fail::None : Fail::CantConvert;
    }
    case DBTYPE_DBTIMESTAMP: {
        DBTIMESTAMP t = load<DBTIMESTAMP>(p);
        v.kind = Item::DateTime;
        v.hasDate = v.hasTime = true;
        v.year = t.year, v.month = t.month, v.day = t.day;
        v.hour = t.hour, v.minute = t.minute, v.second = t.second;
        v.fraction = t.fraction;
        return valid_date(v.year, v.month, v.day) && valid_time(v.hour, v.minute, v.second) && t.fraction < 1000000000u
                   ? Fail::None
                   : Fail::CantConvert;
    }
    case DBTYPE_GUID: v.kind = Item::Guid; v.guid = load<GUID>(p); return Fail::None;
    case DBTYPE_BYTES: {
        v.kind = Item::Bytes;
        auto* b = static_cast<const uint8_t*>(p);
        v.bytes.assign(b, b + length);
        return Fail::None;
    }
    case DBTYPE_STR: {
        auto* s = static_cast<const char*>(p);
        size_t n = (flags & DBDATACONVERT_LENGTHFROMNTS) ? strlen(s) : size_t(length);
        v.kind = Item::Text;
        v.text = from_ansi(s, n);
        return Fail::None;
    }
    case DBTYPE_WSTR: {
        auto* s = static_cast<const char16_t*>(p);
        size_t n = (flags & DBDATACONVERT_LENGTHFROMNTS) ? std::char_traits<char16_t>::length(s) : size_t(length) / 2;
        v.kind = Item::Text;
        v.text.assign(s, n);
        return Fail::None;
    }
    case DBTYPE_BSTR: {
        BSTR b = load<BSTR>(p);
        v.kind = Item::Text;
        if (b) v.text.assign(b, SysStringLen(b));
        return Fail::None;
    }
    default: return Fail::Unsupported;
    }
}

// --- Writing a target -------------------------------------------------------------

struct Target {
    void* p;
    DBLENGTH max;
    DBLENGTH length = 0;
    bool truncated = false;
};

// Text into a narrow or wide buffer of max bytes with its terminator: the
// whole text when it fits, else as much as fits without splitting a
// double-byte character, marked truncated. The length is always the whole
// text's, in bytes, without the terminator.
void write_text(const std::u16string& text, bool wide, Target& t) {
    if (wide) {
        t.length = text.size() * 2;
        if (!t.p) return;
        size_t room = t.max >= 2 ? size_t(t.max - 2) / 2 : 0;
        size_t n = text.size() <= room ? text.size() : room;
        if (n < text.size()) t.truncated = true;
        if (t.max >= 2) {
            memcpy(t.p, text.data(), n * 2);
            static_cast<char16_t*>(t.p)[n] = 0;
        }
        return;
    }
    std::string s = to_ansi(text);
    t.length = s.size();
    if (!t.p) return;
    size_t room = t.max >= 1 ? size_t(t.max - 1) : 0;
    size_t n = 0;
    if (s.size() <= room) {
        n = s.size();
    } else {
        t.truncated = true;
        while (n < room) {
            size_t step = IsDBCSLeadByte(BYTE(s[n])) && n + 1 < s.size() ? 2 : 1;
            if (n + step > room) break;
            n += step;
        }
    }
    if (t.max >= 1) {
        memcpy(t.p, s.data(), n);
        static_cast<char*>(t.p)[n] = 0;
    }
}

bool text_of(const Item& v, std::u16string& out) {
    switch (v.kind) {
    case Item::Text: out = v.text; return true;
    case Item::Int: out = widen_ascii(std::to_string(v.i)); return true;
    case Item::UInt: out = widen_ascii(std::to_string(v.u)); return true;
    case Item::Real: out = widen_ascii(real_text(v.d, v.single)); return true;
    case Item::Decimal: out = widen_ascii(decimal_text(v)); return true;
    case Item::Bool: out = v.boolean ? u"True" : u"False"; return true;
    case Item::DateTime: out = widen_ascii(date_text(v)); return true;
    case Item::Guid: out = widen_ascii(guid_text(v.guid)); return true;
    case Item::Bytes: {
        static const char hex[] = "0123456789ABCDEF";
        out.clear();
        for (uint8_t b : v.bytes) {
            out.push_back(char16_t(hex[b >> 4]));
            out.push_back(char16_t(hex[b & 15]));
        }
        return true;
    }
    default: return false;
    }
}

bool datetime_of(const Item& v, Item& out) {
    if (v.kind == Item::DateTime) {
        out = v;
        return true;
    }
    if (v.kind == Item::Text) {
        std::string s;
        return narrow_ascii(v.text, s) && parse_datetime(s, out);
    }
    double d;
    if (v.kind == Item::Real || v.kind == Item::Int || v.kind == Item::UInt || v.kind == Item::Decimal)
        return as_double(v, d) && date_from_double(d, out);
    return false;
}

void put_numeric_bytes(BYTE* val, size_t n, u128 m) {
    for (size_t k = 0; k < n; ++k) {
        val[k] = BYTE(m & 0xff);
        m >>= 8;
    }
}

Fail write_target(const Item& v, DBTYPE type, Target& t, BYTE precision, BYTE scale) {
    auto integer = [&](bool isSigned, int64_t lo, int64_t hi, uint64_t uhi, auto put) {
        int64_t si = 0;
        uint64_t ui = 0;
        Fail f = as_integer(v, isSigned, lo, hi, uhi, si, ui);
        if (f != Fail::None) return f;
        if (v.kind == Item::Bool && !isSigned) ui = v.boolean ? 1 : 0;
        put(si, ui);
        return Fail::None;
    };
    if (v.kind == Item::DateTime && type != DBTYPE_STR && type != DBTYPE_WSTR && type != DBTYPE_BSTR &&
        type != DBTYPE_DATE && type != DBTYPE_DBDATE && type != DBTYPE_DBTIME && type != DBTYPE_DBTIMESTAMP &&
        type != DBTYPE_R8)
        return Fail::Unsupported;
    if ((v.kind == Item::Guid || v.kind == Item::Bytes) && type != DBTYPE_STR && type != DBTYPE_WSTR &&
        type != DBTYPE_BSTR && type != DBTYPE_GUID && type != DBTYPE_BYTES)
        return Fail::Unsupported;
    switch (type) {
    case DBTYPE_I1:
        t.length = 1;
        return integer(true, INT8_MIN, INT8_MAX, 0, [&](int64_t s, uint64_t) { store(t.p, int8_t(s)); });
    case DBTYPE_I2:
        t.length = 2;
        return integer(true, INT16_MIN, INT16_MAX, 0, [&](int64_t s, uint64_t) { store(t.p, int16_t(s)); });
    case DBTYPE_I4:
        t.length = 4;
        return integer(true, INT32_MIN, INT32_MAX, 0, [&](int64_t s, uint64_t) { store(t.p, int32_t(s)); });
    case DBTYPE_I8:
        t.length = 8;
        return integer(true, INT64_MIN, INT64_MAX, 0, [&](int64_t s, uint64_t) { store(t.p, s); });
    case DBTYPE_UI1:
        t.length = 1;
        return integer(false, 0, 0, UINT8_MAX, [&](int64_t, uint64_t u) { store(t.p, uint8_t(u)); });
    case DBTYPE_UI2:
        t.length = 2;
        return integer(false, 0, 0, UINT16_MAX, [&](int64_t, uint64_t u) { store(t.p, uint16_t(u)); });
    case DBTYPE_UI4:
        t.length = 4;
        return integer(false, 0, 0, UINT32_MAX, [&](int64_t, uint64_t u) { store(t.p, uint32_t(u)); });
    case DBTYPE_UI8:
        t.length = 8;
        return integer(false, 0, 0, UINT64_MAX, [&](int64_t, uint64_t u) { store(t.p, u); });
    case DBTYPE_R4:
    case DBTYPE_R8: {
        double d;
        if (!as_double(v, d)) return v.kind == Item::Text ? Fail::CantConvert : Fail::Unsupported;
        if (type == DBTYPE_R4) {
            if (std::fabs(d) > 3.402823466e38) return Fail::Overflow;
            t.length = 4;
            store(t.p, float(d));
        } else {
            t.length = 8;
            store(t.p, d);
        }
        return Fail::None;
    }
    case DBTYPE_BOOL: {
        bool b;
        std::string s;
        if (v.kind == Item::Bool) {
            b = v.boolean;
        } else if (v.kind == Item::Text && narrow_ascii(v.text, s) &&
                   (strcasecmp(trim(s).c_str(), "true") == 0 || strcasecmp(trim(s).c_str(), "false") == 0)) {
            b = strcasecmp(trim(s).c_str(), "true") == 0;
        } else {
            double d;
            if (!as_double(v, d)) return v.kind == Item::Text ? Fail::CantConvert : Fail::Unsupported;
            b = d != 0;
        }
        t.length = 2;
        store(t.p, VARIANT_BOOL(b ? VARIANT_TRUE : VARIANT_FALSE));
        return Fail::None;
    }
    case DBTYPE_CY: {
        Item dec;
        if (!as_decimal(v, dec)) return v.kind == Item::Text ? Fail::CantConvert : Fail::Unsupported;
        if (!rescale(dec, 4) || dec.magnitude > u128(INT64_MAX)) return Fail::Overflow;
        CY c;
        c.int64 = dec.negative ? -int64_t(dec.magnitude) : int64_t(dec.magnitude);
        t.length = 8;
        store(t.p, c);
        return Fail::None;
    }
    case DBTYPE_DECIMAL: {
        Item dec;
        if (!as_decimal(v, dec)) return v.kind == Item::Text ? Fail::CantConvert : Fail::Unsupported;
        while (dec.magnitude >> 96) {
            if (dec.scale == 0) return Fail::Overflow;
            rescale(dec, dec.scale - 1);
        }
        if (dec.scale > 28 && !rescale(dec, 28)) return Fail::Overflow;
        DECIMAL d{};
        d.scale = BYTE(dec.scale);
        d.sign = dec.negative ? DECIMAL_NEG : 0;
        d.Hi32 = ULONG(dec.magnitude >> 64);
        d.Lo64 = ULONGLONG(dec.magnitude);
        t.length = sizeof d;
        store(t.p, d);
        return Fail::None;
    }
    case DBTYPE_NUMERIC:
    case DBTYPE_VARNUMERIC: {
        Item dec;
        if (!as_decimal(v, dec)) return v.kind == Item::Text ? Fail::CantConvert : Fail::Unsupported;
        bool inexact = false;
        if (precision > 0) {
            if (!rescale(dec, scale, &inexact)) return Fail::Overflow;
            if (digit_count(dec.magnitude) > precision) return Fail::Overflow;
        } else {
            while (dec.scale > 0 && dec.magnitude % 10 == 0 && digit_count(dec.magnitude) > 38) rescale(dec, dec.scale - 1);
            if (digit_count(dec.magnitude) > 38) return Fail::Overflow;
        }
        BYTE p = precision > 0 ? precision : BYTE(std::max(digit_count(dec.magnitude), dec.scale));
        if (type == DBTYPE_NUMERIC) {
            DB_NUMERIC n{};
            n.precision = p;
            n.scale = BYTE(dec.scale);
            n.sign = dec.negative ? 0 : 1;
            put_numeric_bytes(n.val, sizeof n.val, dec.magnitude);
            t.length = sizeof n;
            store(t.p, n);
        } else {
            size_t bytes = 1;
            for (u128 m = dec.magnitude >> 8; m; m >>= 8) ++bytes;
            t.length = 3 + bytes;
            if (t.max < t.length) return Fail::Overflow;
            auto* b = static_cast<BYTE*>(t.p);
            b[0] = p;
            b[1] = BYTE(int8_t(dec.scale));
            b[2] = dec.negative ? 0 : 1;
            put_numeric_bytes(b + 3, bytes, dec.magnitude);
        }
        if (inexact) t.truncated = false; // rounding to the asked scale is the conversion itself
        return Fail::None;
    }
    case DBTYPE_DATE: {
        Item dt;
        double d;
        if (v.kind == Item::DateTime || v.kind == Item::Text) {
            if (!datetime_of(v, dt)) return Fail::CantConvert;
            d = double_from_date(dt);
        } else if (!as_double(v, d)) {
            return Fail::Unsupported;
        }
        t.length = 8;
        store(t.p, d);
        return Fail::None;
    }
    case DBTYPE_DBDATE:
    case DBTYPE_DBTIME:
    case DBTYPE_DBTIMESTAMP: {
        Item dt;
        if (v.kind != Item::DateTime && v.kind != Item::Text && v.kind != Item::Real) return Fail::Unsupported;
        if (!datetime_of(v, dt)) return Fail::CantConvert;
        if (type == DBTYPE_DBDATE) {
            if (!dt.hasDate) return Fail::CantConvert;
            if (dt.hasTime && (dt.hour || dt.minute || dt.second || dt.fraction)) t.truncated = true;
            DBDATE d{SHORT(dt.year), USHORT(dt.month), USHORT(dt.day)};
            t.length = sizeof d;
            store(t.p, d);
        } else if (type == DBTYPE_DBTIME) {
            if (!dt.hasTime) return Fail::CantConvert;
            if (dt.fraction) t.truncated = true;
            DBTIME d{USHORT(dt.hour), USHORT(dt.minute), USHORT(dt.second)};
            t.length = sizeof d;
            store(t.p, d);
        } else {
            if (!dt.hasDate) today(dt);
            DBTIMESTAMP d{SHORT(dt.year), USHORT(dt.month), USHORT(dt.day), USHORT(dt.hasTime ? dt.hour : 0),
                          USHORT(dt.hasTime ? dt.minute : 0), USHORT(dt.hasTime ? dt.second : 0),
                          ULONG(dt.hasTime ? dt.fraction : 0)};
            t.length = sizeof d;
            store(t.p, d);
        }
        return Fail::None;
    }
    case DBTYPE_GUID: {
        GUID g;
        std::string s;
        if (v.kind == Item::Guid) g = v.guid;
        else if (v.kind == Item::Bytes && v.bytes.size() == sizeof g) memcpy(&g, v.bytes.data(), sizeof g);
        else if (v.kind == Item::Text) {
            if (!narrow_ascii(v.text, s) || !parse_guid(s, g)) return Fail::CantConvert;
        } else return Fail::Unsupported;
        t.length = sizeof g;
        store(t.p, g);
        return Fail::None;
    }
    case DBTYPE_BYTES: {
        std::vector<uint8_t> bytes;
        if (v.kind == Item::Bytes) {
            bytes = v.bytes;
        } else if (v.kind == Item::Guid) {
            bytes.resize(sizeof(GUID));
            memcpy(bytes.data(), &v.guid, sizeof(GUID));
        } else if (v.kind == Item::Text) {
            std::string s;
            if (!narrow_ascii(v.text, s) || s.size() % 2) return Fail::CantConvert;
            for (size_t k = 0; k < s.size(); k += 2) {
                if (!isxdigit(static_cast<unsigned char>(s[k])) || !isxdigit(static_cast<unsigned char>(s[k + 1])))
                    return Fail::CantConvert;
                bytes.push_back(uint8_t(strtoul(s.substr(k, 2).c_str(), nullptr, 16)));
            }
        } else {
            return Fail::Unsupported;
        }
        t.length = bytes.size();
        size_t n = bytes.size() <= t.max ? bytes.size() : size_t(t.max);
        if (n < bytes.size()) t.truncated = true;
        if (t.p && n) memcpy(t.p, bytes.data(), n);
        return Fail::None;
    }
    case DBTYPE_STR:
    case DBTYPE_WSTR: {
        std::u16string text;
        if (!text_of(v, text)) return Fail::Unsupported;
        write_text(text, type == DBTYPE_WSTR, t);
        return Fail::None;
    }
    case DBTYPE_BSTR: {
        std::u16string text;
        if (!text_of(v, text)) return Fail::Unsupported;
        BSTR b = SysAllocStringLen(text.data(), UINT(text.size()));
        if (!b) return Fail::CantConvert;
        t.length = sizeof(BSTR);
        store(t.p, b);
        return Fail::None;
    }
    default: return Fail::Unsupported;
    }
}

bool known_type(DBTYPE t) {
    switch (t) {
    case DBTYPE_EMPTY: case DBTYPE_NULL: case DBTYPE_I1: case DBTYPE_I2: case DBTYPE_I4: case DBTYPE_I8:
    case DBTYPE_UI1: case DBTYPE_UI2: case DBTYPE_UI4: case DBTYPE_UI8: case DBTYPE_R4: case DBTYPE_R8:
    case DBTYPE_BOOL: case DBTYPE_CY: case DBTYPE_DECIMAL: case DBTYPE_NUMERIC: case DBTYPE_VARNUMERIC:
    case DBTYPE_DATE: case DBTYPE_DBDATE: case DBTYPE_DBTIME: case DBTYPE_DBTIMESTAMP: case DBTYPE_GUID:
    case DBTYPE_BYTES: case DBTYPE_STR: case DBTYPE_WSTR: case DBTYPE_BSTR:
        return true;
    default: return false;
    }
}

bool group_numeric(DBTYPE t) {
    switch (t) {
    case DBTYPE_I1: case DBTYPE_I2: case DBTYPE_I4: case DBTYPE_I8: case DBTYPE_UI1: case DBTYPE_UI2:
    case DBTYPE_UI4: case DBTYPE_UI8: case DBTYPE_R4: case DBTYPE_R8: case DBTYPE_BOOL: case DBTYPE_CY:
    case DBTYPE_DECIMAL: case DBTYPE_NUMERIC: case DBTYPE_VARNUMERIC:
        return true;
    default: return false;
    }
}

bool group_date(DBTYPE t) {
    return t == DBTYPE_DATE || t == DBTYPE_DBDATE || t == DBTYPE_DBTIME || t == DBTYPE_DBTIMESTAMP;
}

bool group_text(DBTYPE t) { return t == DBTYPE_STR || t == DBTYPE_WSTR || t == DBTYPE_BSTR; }

class ConversionLibrary : public com::Object<ConversionLibrary, IDataConvert> {
public:
    HRESULT STDMETHODCALLTYPE DataConvert(DBTYPE srcType, DBTYPE dstType, DBLENGTH srcLength, DBLENGTH* dstLength,
                                          void* src, void* dst, DBLENGTH dstMaxLength, DBSTATUS srcStatus,
                                          DBSTATUS* status, BYTE precision, BYTE scale,
                                          DBDATACONVERT flags) override {
        return oledb::convert_value(srcType, dstType, srcLength, dstLength, src, dst, dstMaxLength, srcStatus, status,
                                    precision, scale, flags);
    }
    HRESULT STDMETHODCALLTYPE CanConvert(DBTYPE srcType, DBTYPE dstType) override {
        return oledb::can_convert(srcType, dstType) ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetConversionSize(DBTYPE srcType, DBTYPE dstType, DBLENGTH* srcLength,
                                                DBLENGTH* dstLength, void* src) override {
        if (!dstLength) return E_INVALIDARG;
        if (!oledb::can_convert(srcType, dstType)) return DB_E_UNSUPPORTEDCONVERSION;
        if (!group_text(dstType) && dstType != DBTYPE_BYTES && dstType != DBTYPE_VARNUMERIC) {
            *dstLength = oledb::fixed_size(dstType);
            return S_OK;
        }
        if (!src) return E_INVALIDARG;
        DBLENGTH needed = 0;
        DBSTATUS st = 0;
        HRESULT hr = oledb::convert_value(srcType, dstType, srcLength ? *srcLength : 0, &needed, src, nullptr, 0,
                                          DBSTATUS_S_OK, &st, 0, 0, srcLength ? 0 : DBDATACONVERT_LENGTHFROMNTS);
        if (FAILED(hr)) return hr;
        *dstLength = needed + (dstType == DBTYPE_STR ? 1 : dstType == DBTYPE_WSTR ? 2 : 0);
        return S_OK;
    }
};

HRESULT create_data_convert(IUnknown* outer, REFIID iid, void** object) {
    return oledb::create_object<ConversionLibrary>(outer, iid, object);
}

oledb::ClassRegistration g_registration({CLSID_OLEDB_CONVERSIONLIBRARY, "TW.DataConvert.1", "OLE DB data conversion library",
                                         "service", create_data_convert});

} // namespace

namespace oledb {

bool can_convert(DBTYPE src, DBTYPE dst) {
    if (!known_type(src) || !known_type(dst)) return false;
    if (src == dst || src == DBTYPE_EMPTY || src == DBTYPE_NULL) return true;
    if (group_text(src) || group_text(dst)) return true;
    if (group_numeric(src) && group_numeric(dst)) return true;
    if (group_date(src) && group_date(dst)) return true;
    if (group_numeric(src) && dst == DBTYPE_DATE) return true;
    if (src == DBTYPE_DATE && (dst == DBTYPE_R8)) return true;
    if ((src == DBTYPE_GUID || src == DBTYPE_BYTES) && (dst == DBTYPE_GUID || dst == DBTYPE_BYTES)) return true;
    return false;
}

HRESULT convert_value(DBTYPE srcType, DBTYPE dstType, DBLENGTH srcLength, DBLENGTH* dstLength, const void* src,
                      void* dst, DBLENGTH dstMaxLength, DBSTATUS srcStatus, DBSTATUS* status, BYTE precision,
                      BYTE scale, DBDATACONVERT flags) {
    DBSTATUS ignored = 0;
    if (!status) status = &ignored;
    if (srcStatus == DBSTATUS_S_ISNULL || srcType == DBTYPE_NULL) {
        *status = DBSTATUS_S_ISNULL;
        if (dstLength) *dstLength = 0;
        return S_OK;
    }
    if (srcStatus != DBSTATUS_S_OK) {
        *status = DBSTATUS_E_BADSTATUS;
        return DB_E_ERRORSOCCURRED;
    }
    if (!can_convert(srcType, dstType)) {
        *status = DBSTATUS_E_CANTCONVERTVALUE;
        return DB_E_UNSUPPORTEDCONVERSION;
    }
    if (!src && srcType != DBTYPE_EMPTY) return E_INVALIDARG;
    // Only the length-asking pass of GetConversionSize writes nothing.
    bool sizeOnly = !dst;
    if (sizeOnly && !group_text(dstType) && dstType != DBTYPE_BYTES) return E_INVALIDARG;
    Item v;
    Fail f = read_source(srcType, src, srcLength, flags, v);
    if (f == Fail::None && v.kind == Item::Null) {
        *status = DBSTATUS_S_ISNULL;
        if (dstLength) *dstLength = 0;
        return S_OK;
    }
    // Fixed-size targets are written through a local copy, so that a failed
    // conversion leaves the caller's buffer as it was.
    alignas(16) unsigned char local[64] = {};
    bool fixed = fixed_size(dstType) != 0;
    Target t{fixed ? local : dst, fixed ? DBLENGTH(sizeof local) : dstMaxLength};
    if (f == Fail::None) f = write_target(v, dstType, t, precision, scale);
    switch (f) {
    case Fail::None: break;
    case Fail::Unsupported: *status = DBSTATUS_E_CANTCONVERTVALUE; return DB_E_UNSUPPORTEDCONVERSION;
    case Fail::CantConvert: *status = DBSTATUS_E_CANTCONVERTVALUE; return DB_E_ERRORSOCCURRED;
    case Fail::Overflow: *status = DBSTATUS_E_DATAOVERFLOW; return DB_E_ERRORSOCCURRED;
    case Fail::SignMismatch: *status = DBSTATUS_E_SIGNMISMATCH; return DB_E_ERRORSOCCURRED;
    }
    if (fixed && dst) memcpy(dst, local, size_t(t.length));
    if (dstLength) *dstLength = t.length;
    *status = t.truncated ? DBSTATUS_S_TRUNCATED : DBSTATUS_S_OK;
    return S_OK;
}

} // namespace oledb
