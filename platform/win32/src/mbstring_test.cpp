/*
 * Runs the multi-byte string functions over the same bytes under code pages 932 and 1252, where
 * they form different characters. An AnsiCodePage object selects the page before each group of
 * calls, and the functions pick it up because they read the page anew on every call. Expected
 * offsets and signs therefore differ per page for one input. The last test covers the functions
 * that ignore the code page.
 */
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "w32/mbstring.h"
#include "w32/settings.h"

namespace {

using w32::AnsiCodePage;

auto* u(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Offset of a found character, -1 for none.
long at(const unsigned char* found, const char* text) {
    // Offsets let one table serve both pages and print readably when a check fails.
    return found ? long(found - u(text)) : -1;
}

// In code page 932, 0x95 0x5C is one character whose trail byte is a
// backslash, and 0x83 0x61 one whose trail byte is a small letter a.
TEST(MbString, SearchesStepByCharacters) {
    struct Case {
        const char* cp;
        long chr, rchr, str, pbrk;
    } cases[] = {
        {"932", 3, 3, 3, 2},
        {"1252", 1, 3, 1, 1},
    };
    // Four bytes: 95 5C 7A 5C. In 932 the first two are one character, so the only backslash is at
    // 3 and z at 2 is the first hit of the set. In 1252 the backslash at 1 is found first.
    const char* text = "\x95\\z\\";
    for (const auto& c : cases) {
        AnsiCodePage cp(c.cp);
        SCOPED_TRACE(c.cp);
        EXPECT_EQ(at(_mbschr(u(text), '\\'), text), c.chr);
        EXPECT_EQ(at(_mbsrchr(u(text), '\\'), text), c.rchr);
        EXPECT_EQ(at(_mbsstr(u(text), u("\\")), text), c.str);
        EXPECT_EQ(at(_mbspbrk(u(text), u("\\z")), text), c.pbrk);
    }
    AnsiCodePage cp("932");
    EXPECT_EQ(at(_mbschr(u(text), 0x955C), text), 0);
    // Searching for 0 gives the terminator, which is at offset 4.
    EXPECT_EQ(at(_mbschr(u(text), 0), text), 4);
    EXPECT_EQ(_mbschr(u(text), 'q'), nullptr);
}

TEST(MbString, CaseChangesLeaveDoubleByteCharactersAlone) {
    struct Case {
        const char* cp;
        const char* in;
        const char* upper;
        const char* lower;
    } cases[] = {
        // 0xE9 is a lead byte in 932: it and the C after it stay.
        {"932", "\x83" "ab\xe9" "C\x83", "\x83" "aB\xe9" "C\x83", "\x83" "ab\xe9" "C\x83"},
        {"1252", "\x83" "ab\xe9" "C\x83", "\x83" "AB\xe9" "C\x83", "\x83" "ab\xe9" "c\x83"},
    };
    // In 932 the a after 0x83 is a trail byte, so the upper pass changes only b and the lower pass
    // nothing. In 1252 each letter stands alone and changes.
    for (const auto& c : cases) {
        AnsiCodePage cp(c.cp);
        SCOPED_TRACE(c.cp);
        std::string a = c.in, b = c.in;
        _mbsupr(reinterpret_cast<unsigned char*>(a.data()));
        _mbslwr(reinterpret_cast<unsigned char*>(b.data()));
        EXPECT_EQ(a, c.upper);
        EXPECT_EQ(b, c.lower);
    }
}

TEST(MbString, ComparisonsByCharacterCode) {
    struct Case {
        const char* cp;
        const char* a;
        const char* b;
        int cmp, icmp;
    } cases[] = {
        // A single byte sorts before a double-byte character.
        {"932", "\xA1", "\x81\x40", -1, -1},
        {"1252", "\xA1", "\x81\x40", 1, 1},
        // Trail bytes are not letters.
        {"932", "\x83" "a", "\x83" "A", 1, 1},
        {"1252", "\x83" "a", "\x83" "A", 1, 0},
        {"932", "Name", "nAME", -1, 0},
        {"932", "abc", "abcd", -1, -1},
    };
    // The sign comes from the first differing character: N is 0x4E and n is 0x6E, so Name sorts
    // before nAME until case is folded.
    for (const auto& c : cases) {
        AnsiCodePage cp(c.cp);
        SCOPED_TRACE(std::string(c.cp) + " " + c.a);
        EXPECT_EQ(_mbscmp(u(c.a), u(c.b)), c.cmp);
        EXPECT_EQ(_mbsicmp(u(c.a), u(c.b)), c.icmp);
    }
}

TEST(MbString, TokensNeverSplitACharacter) {
    AnsiCodePage cp("932");
    // An array, since _mbstok writes into it. The first backslash belongs to the character 0x95
    // 0x5C and the second is a delimiter. The two commas are skipped together, so y follows x with
    // no empty token.
    char text[] = "\x95\\\\x,,y";
    auto* t = reinterpret_cast<unsigned char*>(text);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(_mbstok(t, u("\\,")))), "\x95\\");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(_mbstok(nullptr, u("\\,")))), "x");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(_mbstok(nullptr, u("\\,")))), "y");
    EXPECT_EQ(_mbstok(nullptr, u("\\,")), nullptr);
}

TEST(MbString, LeadAndTrailBytes) {
    AnsiCodePage cp("932");
    EXPECT_TRUE(_ismbblead(0x81));
    EXPECT_FALSE(_ismbblead(0xA1));
    EXPECT_TRUE(_ismbbtrail(0x5C));
    EXPECT_FALSE(_ismbbtrail(0x7F));
    EXPECT_TRUE(_ismbcdigit('7'));
    EXPECT_FALSE(_ismbcdigit('x'));
    // With the setting cleared, the bytes that passed above must be neither lead nor trail bytes.
    cp.set(nullptr);
    EXPECT_FALSE(_ismbblead(0x81));
    EXPECT_FALSE(_ismbbtrail(0x5C));
}

TEST(MbString, PlainCaseFreeFunctions) {
    EXPECT_EQ(_stricmp("Provider", "PROVIDER"), 0);
    EXPECT_LT(_stricmp("abc", "ABD"), 0);
    // The texts agree up to the s, which is compared with the terminator and is greater.
    EXPECT_GT(_stricmp("Blocks", "block"), 0);
    // Only the first four bytes count, so what follows exec does not matter.
    EXPECT_EQ(_strnicmp("exec proc", "EXECUTE", 4), 0);
    // 0xE9 is no ASCII letter and must come through both calls unchanged.
    char text[] = "Mixed \xe9 Case";
    EXPECT_STREQ(_strupr(text), "MIXED \xe9 CASE");
    EXPECT_STREQ(_strlwr(text), "mixed \xe9 case");
}

} // namespace
