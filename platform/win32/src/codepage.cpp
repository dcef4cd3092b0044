// Code pages over iconv.
//
// Each code page is read once through iconv into flat tables: 256 entries
// for the single bytes, for the double-byte code pages every lead-byte and
// trail-byte pair, and one entry per UTF-16 unit the other way. Bytes iconv
// rejects in a single-byte code page map to the UTF-16 unit of the same
// value (0x81 in 1252 is U+0081), as Windows maps them; an undefined pair of
// a double-byte code page maps to the code page's default character. A
// conversion is one pass over its text (a size query one pass that writes
// nothing), with ASCII copied as it is.
//
// The ANSI and OEM code page numbers are read from W32_ACP and W32_OEMCP
// once and kept; w32_reload_settings (w32/settings.h) has them read again,
// for a test or tool that changes them in its own environment.

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <locale.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <wctype.h>

#include "internal.h"
#include "w32/codepage.h"
#include "w32/settings.h"

namespace {

struct CodePage {
    UINT number = 0;
    bool dbcs = false;
    bool ascii = true; // the bytes below 0x80 are the same UTF-16 units
    bool lead[256] = {};
    bool trail[256] = {};
    BYTE lead_ranges[MAX_LEADBYTES] = {};
    char16_t single[256] = {};
    std::vector<char16_t> pairs; // (lead << 8 | trail) -> unit, 0 when undefined
    // unit -> byte or pair, 0 when none (but for U+0000), in blocks of 256
    // units: only the blocks holding a unit of the code page are made, so a
    // single-byte code page keeps a few hundred bytes, not a table of every
    // unit.
    std::unique_ptr<uint16_t[]> reverse[256];
    char16_t unicode_default = u'?';

    // The byte or pair of a unit; false when the code page has none.
    bool encode(char16_t unit, uint16_t& code) const {
        const uint16_t* block = reverse[unit >> 8].get();
        code = block ? block[unit & 0xFF] : 0;
        return code != 0 || unit == 0;
    }
    void set_reverse(char16_t unit, uint16_t code) {
        std::unique_ptr<uint16_t[]>& block = reverse[unit >> 8];
        if (!block) block = std::make_unique<uint16_t[]>(256);
        block[unit & 0xFF] = code;
    }
};

const char* iconv_name(UINT cp) {
    switch (cp) {
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    default: return nullptr;
    }
}

// Lead-byte ranges reported by GetCPInfo, pairs of first and last byte.
void lead_ranges(UINT cp, BYTE* out) {
    static const BYTE r932[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
    static const BYTE rwide[] = {0x81, 0xFE, 0, 0};
    const BYTE* r = cp == 932 ? r932 : rwide;
    for (int i = 0; r[i]; i += 2) {
        out[i] = r[i];
        out[i + 1] = r[i + 1];
    }
}

bool decode(iconv_t cd, const char* in, size_t len, char16_t& unit) {
    char16_t out[4];
    char* ip = const_cast<char*>(in);
    char* op = reinterpret_cast<char*>(out);
    size_t il = len, ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || il != 0) return false;
    if (iconv(cd, nullptr, nullptr, &op, &ol) == size_t(-1)) return false;
    size_t units = (sizeof out - ol) / 2;
    if (units != 1) return false;
    unit = out[0];
    return true;
}

std::unique_ptr<CodePage> build(UINT cp) {
    std::string name;
    const char* dbcs_name = iconv_name(cp);
    if (dbcs_name) name = dbcs_name;
    else name = "CP" + std::to_string(cp);
    iconv_t cd = iconv_open("UTF-16LE", name.c_str());
    if (cd == iconv_t(-1)) return nullptr;
    auto page = std::make_unique<CodePage>();
    page->number = cp;
    page->dbcs = dbcs_name != nullptr;
    if (page->dbcs) {
        lead_ranges(cp, page->lead_ranges);
        for (int i = 0; i < MAX_LEADBYTES && page->lead_ranges[i]; i += 2)
            for (int b = page->lead_ranges[i]; b <= page->lead_ranges[i + 1]; ++b)
                page->lead[b] = true;
        page->unicode_default = cp == 932 ? u'\u30FB' : u'?';
        for (int b = 0; b < 256; ++b) page->trail[b] = w32::is_trail_byte(cp, unsigned(b));
    }
    for (int b = 0; b < 256; ++b) {
        if (page->lead[b]) continue;
        char c = char(b);
        char16_t unit;
        if (!decode(cd, &c, 1, unit)) unit = page->dbcs ? page->unicode_default : char16_t(b);
        page->single[b] = unit;
    }
    // Lower byte values win the reverse lookup: fill from the top down.
    if (page->dbcs) {
        page->pairs.assign(65536, 0);
        for (int l = 255; l >= 0; --l) {
            if (!page->lead[l]) continue;
            for (int t = 255; t >= 0x40; --t) {
                char both[2] = {char(l), char(t)};
                char16_t unit;
                if (decode(cd, both, 2, unit)) {
                    page->pairs[size_t(l << 8 | t)] = unit;
                    page->set_reverse(unit, uint16_t(l << 8 | t));
                }
            }
        }
    }
    for (int b = 255; b >= 0; --b)
        if (!page->lead[b]) page->set_reverse(page->single[b], uint16_t(b));
    for (int b = 0; b < 0x80; ++b)
        if (page->lead[b] || page->single[b] != char16_t(b)) page->ascii = false;
    iconv_close(cd);
    return page;
}

// The code pages read so far, by number: built once under the lock, then
// read without it. A number iconv does not know is marked as such.
const CodePage kUnknownPage{};
std::atomic<const CodePage*> g_pages[65536];

const CodePage* code_page(UINT cp) {
    if (cp > 65535) return nullptr;
    const CodePage* page = g_pages[cp].load(std::memory_order_acquire);
    if (!page) {
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        page = g_pages[cp].load(std::memory_order_acquire);
        if (!page) {
            std::unique_ptr<CodePage> built = build(cp);
            page = built ? built.release() : &kUnknownPage; // kept for the life of the process
            g_pages[cp].store(page, std::memory_order_release);
        }
    }
    return page == &kUnknownPage ? nullptr : page;
}

// Counts the calls of w32_reload_settings: a kept setting read before the
// last one is read again.
std::atomic<unsigned> g_reloads{0};

UINT env_code_page(const char* name, UINT fallback) {
    const char* v = getenv(name);
    if (!v || !*v) return fallback;
    char* end;
    unsigned long n = strtoul(v, &end, 10);
    if (*end || n == 0 || n > 65535) return fallback;
    return code_page(UINT(n)) ? UINT(n) : fallback;
}

// A code page number read from the environment, kept until the settings
// are reloaded.
class SettingCache {
public:
    constexpr SettingCache(const char* name, UINT fallback) : name_(name), fallback_(fallback) {}
    UINT get() {
        unsigned reloads = g_reloads.load(std::memory_order_acquire);
        uint64_t kept = kept_.load(std::memory_order_acquire);
        if (kept && unsigned(kept >> 32) == reloads) return UINT(kept & 0xffffffffu);
        UINT cp = env_code_page(name_, fallback_);
        kept_.store(uint64_t(reloads) << 32 | cp, std::memory_order_release);
        return cp;
    }

private:
    const char* name_;
    UINT fallback_;
    std::atomic<uint64_t> kept_{0}; // reloads seen << 32 | code page; 0 before the first read
};

constinit SettingCache g_acp("W32_ACP", 1252);
constinit SettingCache g_oemcp("W32_OEMCP", 850);

const CodePage* acp() { return code_page(GetACP()); }

locale_t unicode_locale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return loc;
}

// One character of a multi-byte text: its length (1 or 2) and unit. A lead
// byte without a trail byte after it is the default character, and the
// byte after it is read on its own, as Windows reads it: so a quote after
// a stray lead byte is still a quote.
size_t next_char(const CodePage* page, const unsigned char* p, size_t left, char16_t& unit) {
    if (page->dbcs && page->lead[p[0]]) {
        if (left < 2 || !page->trail[p[1]]) {
            unit = page->unicode_default;
            return 1;
        }
        char16_t u = page->pairs[size_t(p[0] << 8 | p[1])];
        unit = u ? u : page->unicode_default;
        return 2;
    }
    unit = page->single[p[0]];
    return 1;
}

// Writes the units of a text into out (room units; null: only counted).
// Answers the count, or -1 when out has no room for them all.
template <class Put>
long decode_utf8(const unsigned char* p, size_t len, Put put) {
    size_t i = 0;
    long n = 0;
    while (i < len) {
        uint32_t c = p[i];
        if (c < 0x80) {
            if (!put(n++, char16_t(c))) return -1;
            ++i;
            continue;
        }
        size_t k = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = k != 0 && i + k <= len;
        if (ok) {
            c &= 0x7F >> k;
            for (size_t j = 1; j < k; ++j) {
                if ((p[i + j] & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                c = c << 6 | (p[i + j] & 0x3F);
            }
            static const uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
            if (ok && (c < min[k] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
        }
        if (!ok) {
            if (!put(n++, u'\uFFFD')) return -1;
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            if (!put(n++, char16_t(0xD800 + (c >> 10))) || !put(n++, char16_t(0xDC00 + (c & 0x3FF)))) return -1;
        } else if (!put(n++, char16_t(c))) {
            return -1;
        }
        i += k;
    }
    return n;
}

// The units of a multi-byte text, into out when it is given (room units),
// else only counted. Answers the count, -1 when out is too small, -2 for a
// code page that does not exist.
long to_units(UINT cp, const char* source, size_t len, char16_t* out, size_t room) {
    cp = w32::resolve_code_page(cp);
    auto* s = reinterpret_cast<const unsigned char*>(source);
    auto put = [&](long at, char16_t unit) {
        if (!out) return true;
        if (size_t(at) >= room) return false;
        out[at] = unit;
        return true;
    };
    if (cp == CP_UTF8) {
        // A run of ASCII is copied as it is.
        size_t run = 0;
        while (run < len && s[run] < 0x80) ++run;
        if (out) {
            if (run > room) return -1;
            for (size_t k = 0; k < run; ++k) out[k] = char16_t(s[k]);
        }
        long rest = decode_utf8(s + run, len - run, [&](long at, char16_t unit) { return put(at + long(run), unit); });
        return rest < 0 ? rest : long(run) + rest;
    }
    const CodePage* page = code_page(cp);
    if (!page) return -2;
    size_t i = 0;
    long n = 0;
    while (i < len) {
        if (page->ascii) {
            // A run of ASCII is copied as it is.
            size_t run = i;
            while (run < len && s[run] < 0x80) ++run;
            if (out) {
                if (size_t(n) + (run - i) > room) return -1;
                for (size_t k = i; k < run; ++k) out[n + long(k - i)] = char16_t(s[k]);
            }
            n += long(run - i);
            i = run;
            if (i >= len) break;
        }
        char16_t unit;
        i += next_char(page, s + i, len - i, unit);
        if (!put(n++, unit)) return -1;
    }
    return n;
}

// The bytes of a UTF-16 text, into out when it is given (room bytes), else
// only counted; a unit the code page lacks becomes fallback. Answers the
// count, -1 when out is too small, -2 for a code page that does not exist.
long from_units(UINT cp, const char16_t* source, size_t len, char* out, size_t room, char fallback,
                bool* used_default) {
    cp = w32::resolve_code_page(cp);
    long n = 0;
    auto put = [&](unsigned char byte) {
        if (out) {
            if (size_t(n) >= room) return false;
            out[n] = char(byte);
        }
        ++n;
        return true;
    };
    // A run of ASCII from i, the usual text, is copied as it is.
    auto ascii_run = [&](size_t& i) {
        size_t run = i;
        while (run < len && source[run] < 0x80) ++run;
        if (out) {
            if (size_t(n) + (run - i) > room) return false;
            for (size_t k = i; k < run; ++k) out[n + long(k - i)] = char(source[k]);
        }
        n += long(run - i);
        i = run;
        return true;
    };
    if (cp == CP_UTF8) {
        for (size_t i = 0; i < len; ++i) {
            if (!ascii_run(i)) return -1;
            if (i >= len) break;
            uint32_t c = source[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < len && source[i + 1] >= 0xDC00 && source[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (source[i + 1] - 0xDC00);
                ++i;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                c = 0xFFFD;
            }
            bool ok = c < 0x80    ? put(uint8_t(c))
                      : c < 0x800 ? put(uint8_t(0xC0 | c >> 6)) && put(uint8_t(0x80 | (c & 0x3F)))
                      : c < 0x10000
                          ? put(uint8_t(0xE0 | c >> 12)) && put(uint8_t(0x80 | (c >> 6 & 0x3F))) &&
                                put(uint8_t(0x80 | (c & 0x3F)))
                          : put(uint8_t(0xF0 | c >> 18)) && put(uint8_t(0x80 | (c >> 12 & 0x3F))) &&
                                put(uint8_t(0x80 | (c >> 6 & 0x3F))) && put(uint8_t(0x80 | (c & 0x3F)));
            if (!ok) return -1;
        }
        return n;
    }
    const CodePage* page = code_page(cp);
    if (!page) return -2;
    for (size_t i = 0; i < len; ++i) {
        if (page->ascii) {
            if (!ascii_run(i)) return -1;
            if (i >= len) break;
        }
        char16_t unit = source[i];
        uint16_t code;
        if (!page->encode(unit, code)) {
            if (!put(uint8_t(fallback))) return -1;
            if (used_default) *used_default = true;
        } else if (code > 0xFF) {
            if (!put(uint8_t(code >> 8)) || !put(uint8_t(code & 0xFF))) return -1;
        } else if (!put(uint8_t(code))) {
            return -1;
        }
    }
    return n;
}

// A single-byte character of the ANSI code page changed in case; a byte
// whose changed form is not one byte of the code page stays as it is.
unsigned char change_case(const CodePage* page, unsigned char c, bool upper) {
    if (page->lead[c]) return c;
    char16_t unit = page->single[c];
    wint_t changed = upper ? towupper_l(unit, unicode_locale()) : towlower_l(unit, unicode_locale());
    if (changed == wint_t(unit) || changed > 0xFFFF) return c;
    uint16_t code;
    if (!page->encode(char16_t(changed), code) || code > 0xFF) return c;
    return static_cast<unsigned char>(code);
}

DWORD change_case_buffer(LPSTR text, DWORD length, bool upper) {
    const CodePage* page = acp();
    auto* p = reinterpret_cast<unsigned char*>(text);
    DWORD i = 0;
    while (i < length) {
        if (page->dbcs && page->lead[p[i]] && i + 1 < length && page->trail[p[i + 1]]) {
            i += 2;
            continue;
        }
        p[i] = change_case(page, p[i], upper);
        ++i;
    }
    return length;
}

bool char_class(CHAR c, int (*test)(wint_t, locale_t)) {
    const CodePage* page = acp();
    auto b = static_cast<unsigned char>(c);
    if (page->lead[b]) return false;
    return test(page->single[b], unicode_locale()) != 0;
}

} // namespace

namespace w32 {
bool is_trail_byte(UINT cp, unsigned c) {
    switch (cp) {
    case 932: return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
    case 936: return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE);
    case 949: return (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) || (c >= 0x81 && c <= 0xFE);
    case 950: return (c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE);
    default: return false;
    }
}

UINT resolve_code_page(UINT cp) {
    if (cp == CP_ACP || cp == CP_THREAD_ACP || cp == CP_MACCP) return GetACP();
    if (cp == CP_OEMCP) return GetOEMCP();
    return cp;
}
} // namespace w32

W32_EXPORT UINT WINAPI GetACP(void) { return g_acp.get(); }
W32_EXPORT UINT WINAPI GetOEMCP(void) { return g_oemcp.get(); }

W32_EXPORT void WINAPI w32_reload_settings(void) { g_reloads.fetch_add(1, std::memory_order_acq_rel); }

W32_EXPORT BOOL WINAPI IsValidCodePage(UINT cp) { return cp == CP_UTF8 || code_page(cp) != nullptr; }

W32_EXPORT BOOL WINAPI GetCPInfo(UINT cp, LPCPINFO info) {
    cp = w32::resolve_code_page(cp);
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::memset(info, 0, sizeof *info);
    info->DefaultChar[0] = '?';
    if (cp == CP_UTF8) {
        info->MaxCharSize = 4;
        return TRUE;
    }
    const CodePage* page = code_page(cp);
    if (!page) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->MaxCharSize = page->dbcs ? 2 : 1;
    std::memcpy(info->LeadByte, page->lead_ranges, MAX_LEADBYTES);
    return TRUE;
}

W32_EXPORT BOOL WINAPI IsDBCSLeadByteEx(UINT cp, BYTE c) {
    const CodePage* page = code_page(w32::resolve_code_page(cp));
    return page && page->lead[c];
}

W32_EXPORT BOOL WINAPI IsDBCSLeadByte(BYTE c) { return acp()->lead[c]; }

W32_EXPORT LPSTR WINAPI CharNextA(LPCSTR p) {
    if (!*p) return const_cast<LPSTR>(p);
    const CodePage* page = acp();
    if (page->dbcs && page->lead[BYTE(p[0])] && page->trail[BYTE(p[1])]) return const_cast<LPSTR>(p + 2);
    return const_cast<LPSTR>(p + 1);
}

W32_EXPORT LPSTR WINAPI CharPrevA(LPCSTR start, LPCSTR p) {
    if (p <= start) return const_cast<LPSTR>(start);
    LPCSTR q = start;
    for (;;) {
        LPCSTR next = CharNextA(q);
        if (next >= p || next == q) return const_cast<LPSTR>(q);
        q = next;
    }
}

W32_EXPORT int WINAPI MultiByteToWideChar(UINT cp, DWORD flags, LPCSTR source, int source_len,
                                          LPWSTR target, int target_len) {
    if (!source || source_len == 0 || target_len < 0 || (target_len > 0 && !target)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    (void)flags;
    size_t len = source_len < 0 ? strlen(source) + 1 : size_t(source_len);
    long n = to_units(cp, source, len, target_len ? target : nullptr, size_t(target_len));
    if (n < 0) {
        SetLastError(n == -1 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
        return 0;
    }
    return int(n);
}

W32_EXPORT int WINAPI WideCharToMultiByte(UINT cp, DWORD, LPCWSTR source, int source_len,
                                          LPSTR target, int target_len, LPCSTR default_char,
                                          LPBOOL used_default_char) {
    if (!source || source_len == 0 || target_len < 0 || (target_len > 0 && !target)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t len = 0;
    if (source_len < 0) {
        while (source[len]) ++len;
        ++len;
    } else {
        len = size_t(source_len);
    }
    bool used = false;
    long n = from_units(cp, source, len, target_len ? target : nullptr, size_t(target_len),
                        default_char ? *default_char : '?', &used);
    if (n < 0) {
        SetLastError(n == -1 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (used_default_char) *used_default_char = used;
    return int(n);
}

static BOOL convert_between(UINT from, UINT to, LPCSTR source, LPSTR target, size_t len) {
    if (!source || !target) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string units(len, u'\0');
    long n = to_units(from, source, len, units.data(), units.size());
    if (n < 0) return FALSE;
    std::string bytes(size_t(n) * 2, '\0');
    long m = from_units(to, units.data(), size_t(n), bytes.data(), bytes.size(), '?', nullptr);
    if (m < 0) return FALSE;
    bytes.resize(size_t(m));
    // Between single-byte code pages the length stays; a double-byte page
    // may change it, so never write more than the source length.
    std::memcpy(target, bytes.data(), std::min(bytes.size(), len));
    return TRUE;
}

W32_EXPORT BOOL WINAPI CharToOemBuffA(LPCSTR source, LPSTR target, DWORD length) {
    return convert_between(CP_ACP, CP_OEMCP, source, target, length);
}

W32_EXPORT BOOL WINAPI OemToCharBuffA(LPCSTR source, LPSTR target, DWORD length) {
    return convert_between(CP_OEMCP, CP_ACP, source, target, length);
}

W32_EXPORT BOOL WINAPI CharToOemA(LPCSTR source, LPSTR target) {
    return source && convert_between(CP_ACP, CP_OEMCP, source, target, strlen(source) + 1);
}

W32_EXPORT BOOL WINAPI OemToCharA(LPCSTR source, LPSTR target) {
    return source && convert_between(CP_OEMCP, CP_ACP, source, target, strlen(source) + 1);
}

W32_EXPORT LPSTR WINAPI CharUpperA(LPSTR text) {
    if (reinterpret_cast<uintptr_t>(text) < 0x10000) {
        auto c = static_cast<unsigned char>(reinterpret_cast<uintptr_t>(text) & 0xFF);
        return reinterpret_cast<LPSTR>(uintptr_t(change_case(acp(), c, true)));
    }
    change_case_buffer(text, DWORD(strlen(text)), true);
    return text;
}

W32_EXPORT LPSTR WINAPI CharLowerA(LPSTR text) {
    if (reinterpret_cast<uintptr_t>(text) < 0x10000) {
        auto c = static_cast<unsigned char>(reinterpret_cast<uintptr_t>(text) & 0xFF);
        return reinterpret_cast<LPSTR>(uintptr_t(change_case(acp(), c, false)));
    }
    change_case_buffer(text, DWORD(strlen(text)), false);
    return text;
}

W32_EXPORT DWORD WINAPI CharUpperBuffA(LPSTR text, DWORD length) {
    return text ? change_case_buffer(text, length, true) : 0;
}

W32_EXPORT DWORD WINAPI CharLowerBuffA(LPSTR text, DWORD length) {
    return text ? change_case_buffer(text, length, false) : 0;
}

W32_EXPORT BOOL WINAPI IsCharAlphaA(CHAR c) { return char_class(c, iswalpha_l); }
W32_EXPORT BOOL WINAPI IsCharAlphaNumericA(CHAR c) { return char_class(c, iswalnum_l); }
W32_EXPORT BOOL WINAPI IsCharUpperA(CHAR c) { return char_class(c, iswupper_l); }
W32_EXPORT BOOL WINAPI IsCharLowerA(CHAR c) { return char_class(c, iswlower_l); }

W32_EXPORT int WINAPI lstrlenA(LPCSTR text) { return text ? int(strlen(text)) : 0; }

W32_EXPORT int WINAPI lstrcmpA(LPCSTR a, LPCSTR b) {
    int r = strcmp(a ? a : "", b ? b : "");
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

W32_EXPORT int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) {
    const CodePage* page = acp();
    auto* p = reinterpret_cast<const unsigned char*>(a ? a : "");
    auto* q = reinterpret_cast<const unsigned char*>(b ? b : "");
    for (;; ++p, ++q) {
        unsigned char x = change_case(page, *p, false), y = change_case(page, *q, false);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}
