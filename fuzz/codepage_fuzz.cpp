// libFuzzer target: the code-page layer's conversions of outside text
// (platform/win32/src/codepage.cpp): the UTF-8 decoder and the single- and
// double-byte code pages, both ways. The first byte picks the code page,
// the rest is the text.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "w32/codepage.h"
#include "w32/system.h"

namespace {

const UINT kPages[] = {CP_UTF8, 1252, 850, 1251, 932, 936, 949, 950};

// The size query answers what the conversion writes; one unit less room
// fails as too small.
std::vector<char16_t> to_units(UINT cp, const char* text, int n) {
    int units = MultiByteToWideChar(cp, 0, text, n, nullptr, 0);
    if (units <= 0) abort(); // every byte sequence converts
    std::vector<char16_t> out(static_cast<size_t>(units));
    if (MultiByteToWideChar(cp, 0, text, n, out.data(), units) != units) abort();
    if (units > 1 && MultiByteToWideChar(cp, 0, text, n, out.data(), units - 1) != 0) abort();
    return out;
}

std::vector<char> to_bytes(UINT cp, const char16_t* units, int n) {
    int bytes = WideCharToMultiByte(cp, 0, units, n, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) abort();
    std::vector<char> out(static_cast<size_t>(bytes));
    if (WideCharToMultiByte(cp, 0, units, n, out.data(), bytes, nullptr, nullptr) != bytes) abort();
    if (bytes > 1 && WideCharToMultiByte(cp, 0, units, n, out.data(), bytes - 1, nullptr, nullptr) != 0) abort();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    UINT cp = kPages[data[0] % (sizeof kPages / sizeof kPages[0])];
    std::vector<char> text(data + 1, data + size);
    int n = int(text.size());
    std::vector<char16_t> units = to_units(cp, text.data(), n);
    std::vector<char> back = to_bytes(cp, units.data(), int(units.size()));
    // Every byte of a single-byte code page has a unit of its own.
    if ((cp == 1252 || cp == 850 || cp == 1251) && back != text) abort();
    // The input read as UTF-16 units, lone surrogates and all.
    std::vector<char16_t> wide(text.size() / 2);
    if (!wide.empty()) {
        memcpy(wide.data(), text.data(), wide.size() * 2);
        std::vector<char> bytes = to_bytes(cp, wide.data(), int(wide.size()));
        to_units(cp, bytes.data(), int(bytes.size()));
    }
    return 0;
}
