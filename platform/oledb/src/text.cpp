// Conversions between UTF-8 and UTF-16 over the code-page layer.

#include "text.h"

#include "w32/codepage.h"

namespace oledb {

// A UTF-8 text has at least as many bytes as UTF-16 units, so a buffer of
// its length always holds it: one pass.
std::u16string widen(const std::string& s) {
    if (s.empty()) return {};
    std::u16string out(s.size(), u'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), int(out.size()));
    out.resize(size_t(n > 0 ? n : 0));
    return out;
}

// One pass when the text is as long in UTF-8 as in UTF-16 (plain ASCII,
// the usual case), else a second one once its size is known.
void narrow(const std::u16string& s, std::string& out) {
    out.resize(s.size());
    if (s.empty()) return;
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), out.data(), int(out.size()), nullptr, nullptr);
    if (n <= 0) {
        n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
        out.resize(size_t(n > 0 ? n : 0));
        if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n, nullptr, nullptr);
    }
    out.resize(size_t(n > 0 ? n : 0));
}

std::string narrow(const std::u16string& s) {
    std::string out;
    narrow(s, out);
    return out;
}

std::u16string trim(const std::u16string& s) {
    size_t a = s.find_first_not_of(u" \t\r\n");
    size_t b = s.find_last_not_of(u" \t\r\n");
    return a == std::u16string::npos ? std::u16string() : s.substr(a, b - a + 1);
}

void wipe(std::u16string& text) {
    volatile char16_t* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

} // namespace oledb
