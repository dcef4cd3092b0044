#include "dbcs.h"

#include <cstring>

#include "w32/codepage.h"
#include "w32/mbstring.h"

namespace {

// Letters of the runtime library's "C" locale.
bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

const int32_t g_multiByte = DetectMultiByteCodePage();

} // namespace

int32_t DetectMultiByteCodePage() {
    CPINFO info;
    return GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1 ? 1 : 0;
}

int32_t IsMultiByteCodePage() { return g_multiByte; }

int DbcsConvertCase(char* text, int n, int mode) {
    if (!text || !*text) return 0;
    auto* p = reinterpret_cast<unsigned char*>(text);
    bool trail_next = false;
    int count = 0;
    while (count < n && p[count]) {
        unsigned char c = p[count];
        if (trail_next) {
            trail_next = false;
        } else if (IsDBCSLeadByte(c)) {
            trail_next = true;
        } else if ((mode & kDbcsUpper) && is_lower(c)) {
            p[count] = static_cast<unsigned char>(c - 'a' + 'A');
        } else if ((mode & kDbcsLower) && is_upper(c)) {
            p[count] = static_cast<unsigned char>(c - 'A' + 'a');
        }
        ++count;
    }
    return count;
}

char* DbcsStrUpper(char* text) {
    if (text) DbcsConvertCase(text, int(strlen(text)), kDbcsUpper);
    return text;
}

char* DbcsStrLower(char* text) {
    if (text) DbcsConvertCase(text, int(strlen(text)), kDbcsLower);
    return text;
}

size_t DbcsFittingLength(const char* text, size_t length, size_t room) {
    if (length <= room) return length;
    if (!IsMultiByteCodePage()) return room;
    size_t n = 0;
    while (n < room) {
        size_t step = IsDBCSLeadByte(static_cast<BYTE>(text[n])) && n + 1 < length ? 2 : 1;
        if (n + step > room) break;
        n += step;
    }
    return n;
}

bool DbcsEqualNoCase(const char* a, const char* b) {
    if (IsMultiByteCodePage())
        return _mbsicmp(reinterpret_cast<const unsigned char*>(a), reinterpret_cast<const unsigned char*>(b)) == 0;
    return _stricmp(a, b) == 0;
}
