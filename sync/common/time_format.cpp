// Timestamps after a picture.

#include "time_format.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

struct a_name {
    const char* text;
    int short4; // a month name longer than four: its length in a run of four
};

struct a_name_tables {
    a_name months[12];
    a_name weekdays[7];
};

const a_name_tables kEnglish = {
    {{"January", 3}, {"February", 3}, {"March", 3}, {"April", 3}, {"May", 3}, {"June", 4},
     {"July", 4}, {"August", 3}, {"September", 3}, {"October", 3}, {"November", 3}, {"December", 3}},
    {{"Sunday", 3}, {"Monday", 3}, {"Tuesday", 3}, {"Wednesday", 3}, {"Thursday", 3}, {"Friday", 3},
     {"Saturday", 3}},
};

// Code page 850: 0x82 is e acute, 0x96 u circumflex.
const a_name_tables kFrench = {
    {{"janvier", 3}, {"f\x82vrier", 3}, {"mars", 3}, {"avril", 3}, {"mai", 3}, {"juin", 3},
     {"juillet", 4}, {"ao\x96t", 3}, {"septembre", 4}, {"octobre", 3}, {"novembre", 3}, {"d\x82" "cembre", 3}},
    {{"dimanche", 3}, {"lundi", 3}, {"mardi", 3}, {"mercredi", 3}, {"jeudi", 3}, {"vendredi", 3},
     {"samedi", 3}},
};

bool is_field(char c) { return strchr("MDYJHNSIUAPEF", toupper(static_cast<unsigned char>(c))) && c; }

// Output under construction, cut at size - 1.
struct a_out {
    char* p;
    uint32_t size;
    uint32_t used;
    void put(char c) {
        if (used + 1 < size) p[used++] = c;
    }
    void put(const std::string& s) {
        for (char c : s) put(c);
    }
};

// A number in a run: padded to the run's length when the run pads, '*'s
// when it does not fit a run of two or more.
std::string number(long value, const char* run, int length, bool whole = false) {
    std::string digits = std::to_string(value);
    if (length < 2) return digits;
    bool pad = run[0] == run[1];
    if (int(digits.size()) > length && !whole) return std::string(size_t(length), '*');
    if (pad && int(digits.size()) < length) digits.insert(0, size_t(length) - digits.size(), '0');
    return digits;
}

std::string fraction(int microsecond, const char* run, int length) {
    int n = length > 6 ? 6 : length;
    int divisor = 1;
    for (int i = n; i < 6; ++i) divisor *= 10;
    char buf[8];
    snprintf(buf, sizeof buf, "%0*d", n, microsecond / divisor);
    std::string digits = buf;
    if (length >= 2 && run[0] != run[1])
        while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    return digits;
}

// A text cut to the run's length, each letter in the case of the picture
// letter at its place.
std::string in_case(const std::string& text, const char* run, int length) {
    std::string out = text.substr(0, size_t(length));
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c >= 0x80) continue;
        out[i] = char(islower(static_cast<unsigned char>(run[i])) ? tolower(c) : toupper(c));
    }
    return out;
}

std::string name(const a_name* table, int count, int index, const char* run, int length) {
    if (index < 0 || index >= count) return "ERR";
    std::string text = table[index].text;
    if (count == 12 && length == 4 && text.size() > 4) text.resize(size_t(table[index].short4));
    return in_case(text, run, length);
}

} // namespace

void time_now(a_time_rec* t) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    *t = a_time_rec{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_wday, local.tm_yday,
                    local.tm_hour, local.tm_min, local.tm_sec, int(now.tv_nsec / 1000)};
}

uint32_t time_format(char* output, uint32_t size, const char* picture, const a_time_rec* t) {
    if (!output || size == 0) return 0;
    a_out out{output, size, 0};
    const char* pic = picture ? picture : "";
    bool twelve_hour = strpbrk(pic, "AaPp") != nullptr;
    const a_name_tables* names = &kEnglish;
    bool seconds_seen = false;
    for (size_t i = 0; pic[i];) {
        char c = pic[i];
        if (!is_field(c)) {
            out.put(c);
            ++i;
            continue;
        }
        char field = char(toupper(static_cast<unsigned char>(c)));
        int length = 1;
        while (toupper(static_cast<unsigned char>(pic[i + size_t(length)])) == field) ++length;
        const char* run = pic + i;
        switch (field) {
        case 'M':
            if (length >= 3) out.put(name(names->months, 12, t->month - 1, run, length));
            else if (i > 0 && pic[i - 1] == ':') out.put(number(t->minute, run, length));
            else out.put(number(t->month, run, length));
            break;
        case 'D':
            if (length == 1) out.put(number(t->weekday + 1, run, length));
            else if (length == 2) out.put(number(t->day, run, length));
            else out.put(name(names->weekdays, 7, t->weekday, run, length));
            break;
        case 'Y':
            if (length >= 3) out.put(number(t->year, run, length, true));
            else out.put(number(t->year % 100, run, length));
            break;
        case 'J': out.put(number(t->yday + 1, run, length)); break;
        case 'H': {
            int hour = t->hour;
            if (twelve_hour) hour = hour % 12 == 0 ? 12 : hour % 12;
            out.put(number(hour, run, length));
            break;
        }
        case 'N': out.put(number(t->minute, run, length)); break;
        case 'S':
            if (seconds_seen) out.put(fraction(t->microsecond, run, length));
            else out.put(number(t->second, run, length));
            seconds_seen = true;
            break;
        case 'I': out.put(number(t->microsecond / 1000, run, length)); break;
        case 'U': out.put(number(t->microsecond, run, length)); break;
        case 'A': out.put(in_case(t->hour < 12 ? "AM" : "PM", run, length)); break;
        case 'P':
            if (t->hour >= 12) out.put(in_case("PM", run, length));
            break;
        case 'E': names = &kEnglish; break;
        case 'F': names = &kFrench; break;
        default: break;
        }
        i += size_t(length);
    }
    output[out.used] = 0;
    return out.used;
}
