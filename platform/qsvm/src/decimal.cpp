// Decimals of at most 18 digits.

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"

namespace {

// Every number of 18 digits fits the 64-bit magnitude, so store needs no overflow check.
constexpr size_t kMaxDigits = 18;

// Takes the digits without their point, at most 18 of them; 12.50 arrives as "1250" with scale 2.
// No digits at all make zero, and zero never keeps a minus sign.
HostDecimal* store(HostDecimal* d, bool negative, const std::string& digits, size_t scale) {
    uint64_t m = 0;
    for (char c : digits) m = m * 10 + uint64_t(c - '0');
    d->sign = negative && m != 0 ? 1 : 0;
    d->scale = int16_t(scale);
    d->magnitude = m;
    d->zero = 0;
    return d;
}

// A plain decimal text from printf's exponent form, trailing zeros of the
// fraction dropped.
std::string plain_from_exponent(const char* text) {
    std::string s = text;
    bool negative = s[0] == '-';
    if (negative) s.erase(0, 1);
    size_t e = s.find('e');
    int exponent = atoi(s.c_str() + e + 1);
    std::string digits;
    for (size_t i = 0; i < e; ++i)
        if (isdigit(static_cast<unsigned char>(s[i]))) digits += s[i];
    // digits stand for d.ddd x 10^exponent: the point goes after exponent + 1 digits.
    long point = long(exponent) + 1;
    std::string out;
    // With digits "15", an exponent of -2 gives 0.015, 0 gives 1.5 and 3 gives 1500.
    if (point <= 0) out = "0." + std::string(size_t(-point), '0') + digits;
    else if (size_t(point) >= digits.size()) out = digits + std::string(size_t(point) - digits.size(), '0');
    else out = digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point));
    // Zeros are dropped only after a point; in a whole number such as 1500 they carry value.
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    if (negative) out.insert(out.begin(), '-');
    return out;
}

// Rounds to the given number of significant digits and lets qsvm_DecimalFromText do the rest, so
// 1e20 and 1e-20 answer null for needing more than 18 digits, as do infinities and NaN.
HostDecimal* from_real(HostDecimal* d, double value, int significant) {
    if (!d || !std::isfinite(value)) return nullptr;
    char text[64];
    snprintf(text, sizeof text, "%.*e", significant - 1, value);
    return qsvm_DecimalFromText(d, plain_from_exponent(text).c_str());
}

} // namespace

// Returns the decimal passed in, or null with it unchanged. Either side of the point may be empty,
// as in ".5" and "5.", but not both.
QSVM_EXPORT HostDecimal* qsvm_DecimalFromText(HostDecimal* decimal, const char* text) {
    if (!decimal || !text) return nullptr;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    std::string whole, fraction;
    while (isdigit(static_cast<unsigned char>(*p))) whole += *p++;
    if (*p == '.') {
        ++p;
        while (isdigit(static_cast<unsigned char>(*p))) fraction += *p++;
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (*p || (whole.empty() && fraction.empty())) return nullptr;
    // Leading zeros must not count towards the 18 digits; a whole part of zeros alone becomes
    // empty.
    whole.erase(0, whole.find_first_not_of('0') == std::string::npos ? whole.size() : whole.find_first_not_of('0'));
    // Trailing zeros go only as far as the limit demands, so "1.50" keeps its scale of 2.
    while (whole.size() + fraction.size() > kMaxDigits && !fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (whole.size() + fraction.size() > kMaxDigits) return nullptr;
    return store(decimal, negative, whole + fraction, fraction.size());
}

QSVM_EXPORT int32_t qsvm_DecimalToText(const HostDecimal* decimal, char* buffer, int32_t size) {
    if (!decimal || !buffer || size <= 0 || decimal->scale < 0) return -1;
    std::string magnitude = std::to_string(decimal->magnitude);
    size_t scale = size_t(decimal->scale);
    std::string text;
    if (decimal->sign && decimal->magnitude) text.push_back('-');
    // Pads so that a digit stands before the point: magnitude 5 with scale 3 becomes 0005, then
    // 0.005.
    if (magnitude.size() <= scale) text.append(scale + 1 - magnitude.size(), '0');
    text.append(magnitude);
    if (scale) text.insert(text.end() - std::ptrdiff_t(scale), '.');
    if (text.size() + 1 > size_t(size)) return -1;
    memcpy(buffer, text.c_str(), text.size() + 1);
    return int32_t(text.size());
}

QSVM_EXPORT HostDecimal* qsvm_DecimalFromShort(HostDecimal* decimal, int16_t value) {
    return qsvm_DecimalFromLong(decimal, value);
}

QSVM_EXPORT HostDecimal* qsvm_DecimalFromLong(HostDecimal* decimal, int32_t value) {
    if (!decimal) return nullptr;
    // The wider type is needed because the lowest int32_t has no positive counterpart in 32 bits.
    int64_t v = value;
    return store(decimal, v < 0, std::to_string(v < 0 ? -v : v), 0);
}

QSVM_EXPORT HostDecimal* qsvm_DecimalFromFloat(HostDecimal* decimal, float value) {
    // Seven digits hide the noise of the binary form: 0.1f becomes 0.1, not 0.100000001490116.
    return from_real(decimal, value, 7);
}

QSVM_EXPORT HostDecimal* qsvm_DecimalFromDouble(HostDecimal* decimal, double value) {
    return from_real(decimal, value, 15);
}
