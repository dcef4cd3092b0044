// qsmss's test of a regular identifier, which decides whether the driver
// writes a name without delimiters into SQL. The first byte of the input
// chooses the ANSI code page (1252, or the double-byte 932, 936, 949,
// 950); the rest, up to a zero byte, is the name, in a buffer of its own
// size so that a read past its end shows. A name found regular must hold
// nothing that SQL reads as more than a name: no blank, quote, bracket,
// operator or separator as a character of its own (a trail byte of a
// double-byte character is part of that character).

#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "mss_syntax.h"
#include "w32/codepage.h"
#include "w32/mbstring.h"
#include "w32/settings.h"

namespace {

const char* const kCodePages[] = {"1252", "932", "936", "949", "950"};

bool name_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '#' ||
           c == '$' || c >= 0x80;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    w32::AnsiCodePage page(kCodePages[data[0] % 5]);
    std::string text = tw::fuzz::text_of(data + 1, size - 1);
    std::unique_ptr<char[]> name(new char[text.size() + 1]);
    std::memcpy(name.get(), text.c_str(), text.size() + 1);
    if (!IsPlainIdentifier(name.get())) return 0;

    const auto* p = reinterpret_cast<const unsigned char*>(name.get());
    if (p[0] >= '0' && p[0] <= '9') tw::fuzz::fail("a name beginning with a digit is regular");
    while (*p) {
        if (IsDBCSLeadByte(*p) && p[1] && _ismbbtrail(p[1])) {
            p += 2;
            continue;
        }
        if (!name_byte(*p)) tw::fuzz::fail("a regular name holds a character SQL reads apart");
        ++p;
    }
    return 0;
}
