// Dates, times and their pictures.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "internal.h"

namespace {

// Takes at most max_digits digits and leaves p after the last one taken, also when it fails for
// too few. With limits 1 and 2, "123" gives 12 and leaves the 3 for the caller to judge.
bool read_number(const char*& p, int min_digits, int max_digits, int& value) {
    int n = 0;
    value = 0;
    while (n < max_digits && isdigit(static_cast<unsigned char>(*p))) {
        value = value * 10 + (*p++ - '0');
        ++n;
    }
    return n >= min_digits;
}

// The month counts from 1 and must already be within 1 to 12, as it indexes the table. February
// has 29 days in 2000 but 28 in 1900.
int days_in(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Reads h:mm or hh:mm, with optional seconds and then an optional fraction. The fields of v are
// written only after all parts have passed, and p is left at the first character not used.
bool read_time(const char*& p, HostDateTime& v) {
    int h, m, s = 0, micro = 0;
    if (!read_number(p, 1, 2, h) || *p++ != ':' || !read_number(p, 2, 2, m)) return false;
    if (*p == ':') {
        ++p;
        if (!read_number(p, 2, 2, s)) return false;
        if (*p == '.') {
            ++p;
            int digits = 0;
            while (isdigit(static_cast<unsigned char>(*p))) {
                // Digits after the sixth are read but dropped, so .1234567 gives 123456
                // microseconds without rounding.
                if (digits < 6) micro = micro * 10 + (*p - '0');
                ++digits;
                ++p;
            }
            if (!digits) return false;
            // Short fractions are scaled up to microseconds: .5 has one digit, so 5 is multiplied
            // by ten five times and becomes 500000.
            for (; digits < 6; ++digits) micro *= 10;
        }
    }
    if (h > 23 || m > 59 || s > 59) return false;
    v.hour = uint8_t(h);
    v.minute = uint8_t(m);
    v.second = uint8_t(s);
    v.microseconds = uint32_t(micro);
    return true;
}

// Compiled pictures: a byte per token, literal text as its length and bytes.
enum Token : unsigned char {
    // Zero ends a compiled picture. kLiteral is followed by a length byte and the text, kFraction
    // by a byte with its number of digits; the others stand alone.
    kEnd = 0, kLiteral, kYear4, kYear2, kMonth2, kMonth1, kDay2, kDay1, kHour2, kHour1,
    kMinute2, kMinute1, kSecond2, kSecond1, kFraction
};

// qsvm_FormatCompile returns these codes and qsvm_FormatError turns them into text; 0 is left for
// success.
enum Error { kTooLong = 1, kUnknownLetter = 2, kOpenQuote = 3 };

// The caller passes c in lower case; the picture's own letters may be in either, so "YyYy" is a
// run of four.
size_t run_of(const char* p, char c) {
    size_t n = 0;
    while (tolower(static_cast<unsigned char>(p[n])) == c) ++n;
    return n;
}

// Whether the next letter of the picture (past punctuation) begins seconds.
bool seconds_follow(const char* p) {
    while (*p && strchr("-/:., ", *p)) ++p;
    return tolower(static_cast<unsigned char>(*p)) == 's';
}

} // namespace

// Reads into a local value and copies it out at the very end, so a text that is refused (-1)
// leaves *value as it was. A kind other than kHostTimeValue needs a date and may have a time after
// it.
QSVM_EXPORT int32_t qsvm_DateTimeFromText(HostDateTime* value, const char* text, int32_t kind) {
    if (!value || !text) return -1;
    HostDateTime v{};
    const char* p = text;
    while (*p == ' ') ++p;
    if (kind == kHostTimeValue) {
        v.year = kHostNoDate;
        if (!read_time(p, v)) return -1;
    } else {
        int y, m, d;
        if (!read_number(p, 4, 4, y) || (*p != '-' && *p != '/')) return -1;
        // The second separator must equal the first: 2024/03/15 is read, 2024-03/15 is refused.
        char sep = *p++;
        if (!read_number(p, 1, 2, m) || *p++ != sep || !read_number(p, 1, 2, d)) return -1;
        // The month is checked before days_in is called, which relies on it.
        if (m < 1 || m > 12 || d < 1 || d > days_in(y, m)) return -1;
        // Years are stored from 1900 and months from 0, so 2024-03-15 becomes 124, 2 and 15.
        // qsvm_FormatApply adds the offsets back.
        v.year = int16_t(y - 1900);
        v.month = uint8_t(m - 1);
        v.day = uint8_t(d);
        // This marks a date without a time and stays unless read_time below sets a real hour.
        v.hour = kHostNoTime;
        // The separator is used up only when a digit follows. Trailing blanks thus reach the skip
        // below, while a lone T is left over and refused.
        if ((*p == ' ' || *p == 'T') && isdigit(static_cast<unsigned char>(p[1]))) {
            ++p;
            if (!read_time(p, v)) return -1;
        }
    }
    while (*p == ' ') ++p;
    if (*p) return -1;
    *value = v;
    return 0;
}

// Turns a picture into tokens for qsvm_FormatApply and returns 0 or an Error code; bad arguments
// also answer kTooLong. For example, "dd.mm.yyyy" takes ten bytes: three tokens, two literals of
// three bytes each, and the end mark. After an error the output may be partly written and has no
// end mark.
QSVM_EXPORT int32_t qsvm_FormatCompile(const char* picture, void* compiled, int32_t size) {
    if (!picture || !compiled || size <= 0) return kTooLong;
    auto* out = static_cast<unsigned char*>(compiled);
    size_t room = size_t(size), used = 0;
    std::string literal;
    bool after_hour = false;
    // Writes the literal text gathered so far before the token, which keeps the picture's order.
    // The length has one byte, so a literal over 255 bytes makes it fail, as does a lack of room.
    auto emit = [&](unsigned char token, int arg = -1) {
        if (!literal.empty()) {
            size_t n = literal.size() > 255 ? 255 : literal.size();
            if (used + 2 + n > room) return false;
            out[used++] = kLiteral;
            out[used++] = static_cast<unsigned char>(n);
            memcpy(out + used, literal.data(), n);
            used += n;
            literal.erase(0, n);
            if (!literal.empty()) return false;
        }
        if (used + (arg >= 0 ? 2 : 1) > room) return false;
        out[used++] = token;
        if (arg >= 0) out[used++] = static_cast<unsigned char>(arg);
        return true;
    };
    const char* p = picture;
    while (*p) {
        char c = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
        bool ok = true;
        // A backslash takes the next character as it is. One at the very end has nothing to take
        // and falls through to the switch, which refuses it.
        if (*p == '\\' && p[1]) {
            literal += p[1];
            p += 2;
            continue;
        }
        if (*p == '\'') {
            const char* q = p + 1;
            while (*q && *q != '\'') literal += *q++;
            if (!*q) return kOpenQuote;
            p = q + 1;
            continue;
        }
        if (strchr("-/:., ", *p)) {
            literal += *p++;
            continue;
        }
        size_t n = run_of(p, c);
        switch (c) {
        // Setting n to 0 marks a run of a wrong length, such as yyy, which is then reported as
        // kUnknownLetter below.
        case 'y': ok = n == 4 ? emit(kYear4) : n == 2 ? emit(kYear2) : (n = 0, true); after_hour = false; break;
        // The letter m serves months and minutes. It means minutes after an hour or right before
        // seconds, as in hh:mm and mm:ss; a day or year clears the hour, so in "hh:mm dd/mm" the
        // last mm is the month.
        case 'm':
            if (n > 2) n = 0;
            else if (after_hour || seconds_follow(p + n)) ok = emit(n == 2 ? kMinute2 : kMinute1);
            else ok = emit(n == 2 ? kMonth2 : kMonth1);
            break;
        case 'n': ok = n <= 2 ? emit(n == 2 ? kMinute2 : kMinute1) : (n = 0, true); break;
        case 'd': ok = n <= 2 ? emit(n == 2 ? kDay2 : kDay1) : (n = 0, true); after_hour = false; break;
        case 'h': ok = n <= 2 ? emit(n == 2 ? kHour2 : kHour1) : (n = 0, true); after_hour = true; break;
        case 's': ok = n <= 2 ? emit(n == 2 ? kSecond2 : kSecond1) : (n = 0, true); break;
        case 'f': ok = n <= 6 ? emit(kFraction, int(n)) : (n = 0, true); break;
        default: n = 0; break;
        }
        if (n == 0) return kUnknownLetter;
        if (!ok) return kTooLong;
        p += n;
    }
    // Emitting the end mark also writes any literal still waiting at the end of the picture.
    if (!emit(kEnd)) return kTooLong;
    return 0;
}

// Returns the length without the terminator, or -1 with the buffer untouched when the text does
// not fit. The compiled bytes carry no size, so they must come from a successful
// qsvm_FormatCompile.
QSVM_EXPORT int32_t qsvm_FormatApply(const void* compiled, const HostDateTime* value, char* buffer, int32_t size,
                                     int32_t) {
    if (!compiled || !value || !buffer || size <= 0) return -1;
    const auto* p = static_cast<const unsigned char*>(compiled);
    bool date = value->year != kHostNoDate, time = value->hour != kHostNoTime;
    // Parts the value lacks print as zeros: a value with only a time gives 0000-00-00 for
    // yyyy-mm-dd.
    int year = date ? value->year + 1900 : 0, month = date ? value->month + 1 : 0, day = date ? value->day : 0;
    int hour = time ? value->hour : 0, minute = time ? value->minute : 0, second = time ? value->second : 0;
    std::string out;
    char piece[16];
    for (;;) {
        unsigned char token = *p++;
        if (token == kEnd) break;
        switch (token) {
        // Here p is at the length byte. The continue skips the append after the switch, since
        // piece still holds an earlier token's text.
        case kLiteral: out.append(reinterpret_cast<const char*>(p + 1), *p); p += 1 + *p; continue;
        case kYear4: snprintf(piece, sizeof piece, "%04d", year); break;
        case kYear2: snprintf(piece, sizeof piece, "%02d", year % 100); break;
        case kMonth2: snprintf(piece, sizeof piece, "%02d", month); break;
        case kMonth1: snprintf(piece, sizeof piece, "%d", month); break;
        case kDay2: snprintf(piece, sizeof piece, "%02d", day); break;
        case kDay1: snprintf(piece, sizeof piece, "%d", day); break;
        case kHour2: snprintf(piece, sizeof piece, "%02d", hour); break;
        case kHour1: snprintf(piece, sizeof piece, "%d", hour); break;
        case kMinute2: snprintf(piece, sizeof piece, "%02d", minute); break;
        case kMinute1: snprintf(piece, sizeof piece, "%d", minute); break;
        case kSecond2: snprintf(piece, sizeof piece, "%02d", second); break;
        case kSecond1: snprintf(piece, sizeof piece, "%d", second); break;
        case kFraction: {
            int digits = *p++;
            snprintf(piece, sizeof piece, "%06u", time ? value->microseconds % 1000000 : 0);
            // The six digits are cut, not rounded: 129999 microseconds shown with two digits give
            // 12.
            piece[digits] = 0;
            break;
        }
        default: return -1;
        }
        out += piece;
    }
    if (out.size() + 1 > size_t(size)) return -1;
    memcpy(buffer, out.c_str(), out.size() + 1);
    return int32_t(out.size());
}

QSVM_EXPORT void qsvm_FormatError(HostRequest* record, int32_t code) {
    if (!record) return;
    const char* text = code == kTooLong        ? "The date and time picture is too long."
                       : code == kUnknownLetter ? "The date and time picture holds a letter that is no part of a date or time."
                       : code == kOpenQuote     ? "The date and time picture holds a quote that is not closed."
                                                : "The date and time picture cannot be used.";
    snprintf(record->messageText, sizeof record->messageText, "%s", text);
}
