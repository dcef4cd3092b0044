#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "w32/codepage.h"
#include "w32/mbstring.h"
#include "w32/settings.h"

namespace {

// The ANSI and OEM code pages for a scope (null: the default).
struct CodePages {
    CodePages(const char* acp, const char* oemcp) : ansi("W32_ACP", acp), oem("W32_OEMCP", oemcp) {}
    w32::ScopedSetting ansi, oem;
};

TEST(CodePage, DefaultsAre1252And850) {
    CodePages defaults(nullptr, nullptr);
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(GetOEMCP(), 850u);
    CPINFO info;
    ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
    EXPECT_EQ(info.MaxCharSize, 1u);
    EXPECT_EQ(info.LeadByte[0], 0);
}

TEST(CodePage, Every1252ByteRoundTrips) {
    w32::AnsiCodePage defaults(nullptr);
    for (int b = 1; b < 256; ++b) {
        char in[1] = {char(b)};
        WCHAR unit = 0;
        ASSERT_EQ(MultiByteToWideChar(1252, 0, in, 1, &unit, 1), 1) << b;
        char back[2] = {};
        BOOL used = FALSE;
        ASSERT_EQ(WideCharToMultiByte(1252, 0, &unit, 1, back, 2, nullptr, &used), 1) << b;
        EXPECT_EQ(static_cast<unsigned char>(back[0]), b);
        EXPECT_FALSE(used);
    }
    // Bytes iconv rejects map as Windows maps them; others as the table says.
    WCHAR unit;
    MultiByteToWideChar(1252, 0, "\x81", 1, &unit, 1);
    EXPECT_EQ(unit, u'\u0081');
    MultiByteToWideChar(1252, 0, "\x80", 1, &unit, 1);
    EXPECT_EQ(unit, u'\u20AC');
}

TEST(CodePage, Code932LeadBytes) {
    CodePages cp("932", "932");
    EXPECT_EQ(GetACP(), 932u);
    CPINFO info;
    ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
    EXPECT_EQ(info.MaxCharSize, 2u);
    EXPECT_EQ(info.LeadByte[0], 0x81);
    EXPECT_EQ(info.LeadByte[1], 0x9F);
    EXPECT_EQ(info.LeadByte[2], 0xE0);
    EXPECT_EQ(info.LeadByte[3], 0xFC);
    EXPECT_TRUE(IsDBCSLeadByte(0x82));
    EXPECT_FALSE(IsDBCSLeadByte('A'));
    EXPECT_FALSE(IsDBCSLeadByte(0xA0));

    // Hiragana "a" (82 A0) followed by "%": one character, then the percent sign.
    const char text[] = "\x82\xa0%";
    EXPECT_EQ(CharNextA(text), text + 2);
    EXPECT_EQ(CharPrevA(text, text + 2), text);
    WCHAR units[4] = {};
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, units, 4), 3);
    EXPECT_EQ(units[0], u'\u3042');
    EXPECT_EQ(units[1], u'%');
    char back[8] = {};
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, units, -1, back, sizeof back, nullptr, nullptr), 4);
    EXPECT_STREQ(back, text);

    // A trail byte that looks like a letter is not changed in case.
    char mixed[] = "\x83\x61" "a"; // katakana small A (83 61), then 'a'
    CharUpperA(mixed);
    EXPECT_EQ(std::string(mixed), std::string("\x83\x61" "A"));

    // A lead byte before a byte that is no trail byte is a character of its
    // own (the default one): the quote after it stays a quote, for the
    // conversion and for the multi-byte functions alike.
    const char stray[] = "\x83'x\x83]";
    WCHAR wide[8] = {};
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, stray, -1, wide, 8), 5);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide)), u"\u30FB'x\u30BE");
    EXPECT_EQ(CharNextA(stray), stray + 1);
    EXPECT_EQ(CharNextA(stray + 3), stray + 5);
    auto* bytes = reinterpret_cast<const unsigned char*>(stray);
    EXPECT_EQ(_mbschr(bytes, '\''), bytes + 1);
    EXPECT_EQ(_mbschr(bytes, ']'), nullptr);
}

TEST(CodePage, Oem850OfEAcute) {
    CodePages defaults(nullptr, nullptr);
    char oem[8];
    ASSERT_TRUE(CharToOemA("\xe9", oem)); // é in 1252
    EXPECT_EQ(static_cast<unsigned char>(oem[0]), 0x82);
    EXPECT_EQ(oem[1], 0);
    char ansi[8];
    ASSERT_TRUE(OemToCharA(oem, ansi));
    EXPECT_EQ(static_cast<unsigned char>(ansi[0]), 0xe9);
    // In place, as callers do.
    char inplace[] = "caf\xe9";
    CharToOemBuffA(inplace, inplace, 4);
    EXPECT_EQ(std::string(inplace), "caf\x82");
}

TEST(CodePage, CaseOfAnsiText) {
    w32::AnsiCodePage defaults(nullptr);
    char text[] = "abc\xe9\xff\x9a";
    CharUpperA(text);
    EXPECT_EQ(std::string(text), "ABC\xc9\x9f\x8a");
    CharLowerA(text);
    EXPECT_EQ(std::string(text), "abc\xe9\xff\x9a");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(uintptr_t('q')))), uintptr_t('Q'));
    EXPECT_EQ(lstrcmpiA("Stra\xdf" "e", "STRA\xdf" "E"), 0);
    EXPECT_TRUE(IsCharAlphaA('\xe9'));
    EXPECT_FALSE(IsCharAlphaA('1'));
}

TEST(CodePage, Utf8AndBufferRules) {
    WCHAR units[8];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xc3\xa9", 3, nullptr, 0), 2);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xc3\xa9", 3, units, 1), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xc3\xa9", 3, units, 8), 2);
    EXPECT_EQ(units[1], u'\u00e9');
    char out[4];
    BOOL used = FALSE;
    WCHAR snowman = u'\u2603';
    ASSERT_EQ(WideCharToMultiByte(1252, 0, &snowman, 1, out, 4, nullptr, &used), 1);
    EXPECT_EQ(out[0], '?');
    EXPECT_TRUE(used);
}

// Each conversion is one pass: what a size query answers is exactly what
// a conversion writes, and a buffer one short is refused, for ASCII runs,
// single-byte, double-byte and UTF-8 texts alike.
TEST(CodePage, SizeQueriesAgreeWithTheConversionAndShortBuffersAreRefused) {
    const struct {
        UINT cp;
        std::string text;
    } cases[] = {
        {1252, "plain ASCII text"},
        {1252, "caf\xe9 \x80" " and \x81"},
        {932, "ab\x82\xa0" "cd\x83\x61"},
        {936, "x\xc4\xe3y"},
        {CP_UTF8, "h\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        int units = MultiByteToWideChar(c.cp, 0, c.text.data(), int(c.text.size()), nullptr, 0);
        ASSERT_GT(units, 0) << c.text;
        std::u16string wide(size_t(units), u'\0');
        EXPECT_EQ(MultiByteToWideChar(c.cp, 0, c.text.data(), int(c.text.size()), wide.data(), units), units);
        std::u16string short_(size_t(units - 1), u'\0');
        EXPECT_EQ(MultiByteToWideChar(c.cp, 0, c.text.data(), int(c.text.size()), short_.data(), units - 1), 0);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));

        int bytes = WideCharToMultiByte(c.cp, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
        EXPECT_EQ(bytes, int(c.text.size())) << c.text;
        std::string back(size_t(bytes), '\0');
        EXPECT_EQ(WideCharToMultiByte(c.cp, 0, wide.data(), units, back.data(), bytes, nullptr, nullptr), bytes);
        EXPECT_EQ(back, c.text) << "round trip of " << c.cp;
        EXPECT_EQ(WideCharToMultiByte(c.cp, 0, wide.data(), units, back.data(), bytes - 1, nullptr, nullptr), 0);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    }
}

TEST(CodePage, TheSettingIsReadAgainWhenReloaded) {
    {
        CodePages cp("932", "437");
        EXPECT_EQ(GetACP(), 932u);
        EXPECT_EQ(GetOEMCP(), 437u);
        EXPECT_TRUE(IsDBCSLeadByte(0x82));
        setenv("W32_ACP", "1251", 1);
        EXPECT_EQ(GetACP(), 932u) << "read once, until the settings are reloaded";
        w32_reload_settings();
        EXPECT_EQ(GetACP(), 1251u);
        EXPECT_FALSE(IsDBCSLeadByte(0x82));
    }
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(GetOEMCP(), 850u);
}

} // namespace
