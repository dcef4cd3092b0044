#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "msg_format.h"
#include "w32/settings.h"

namespace {

template <class... A>
std::string fmt(uint32_t size, const char* text, const A&... args) {
    std::string out(size + 8, 'X');
    uint32_t n = msg_sformat(out.data(), size, text, args...);
    EXPECT_EQ(n, strlen(out.c_str()));
    return out.c_str();
}

template <class... A>
std::string fmt(const char* text, const A&... args) {
    return fmt(256, text, args...);
}

TEST(MessageFormat, PlaceholdersFollowNumbersNotPositions) {
    EXPECT_EQ(fmt("%2 then %1", "A", "B"), "B then A");
    // %3 alone still takes the third argument word.
    EXPECT_EQ(fmt("only %3", "a", "b", "c"), "only c");
    EXPECT_EQ(fmt("%1!s! and %1", "x", "y"), "1!s! and x") << "the earlier %1 loses its percent sign";
}

TEST(MessageFormat, SuffixTypes) {
    struct Case {
        const char* text;
        uint32_t value;
        const char* expected;
    } cases[] = {
        {"[%1!d!]", uint32_t(-42), "[-42]"},
        {"[%1!ld!]", uint32_t(-7), "[-7]"},
        {"[%1!u!]", 4000000000u, "[4000000000]"},
        {"[%1!lu!]", 17u, "[17]"},
        {"[%1!c!]", 0x141u, "[A]"},
        {"[%1!4x!]", 0x1234ABCDu, "[ABCD]"},
        {"[%1!8x!]", 0x1234ABCDu, "[1234abcd]"},
        {"[%1!8x!]", 0xFu, "[0000000f]"},
        {"[%1!x!]", 0u, nullptr}, // unknown suffix: a plain string placeholder
    };
    for (const auto& c : cases) {
        if (!c.expected) continue;
        EXPECT_EQ(fmt(c.text, c.value), c.expected) << c.text;
    }
    EXPECT_EQ(fmt("[%1!x!]", "s"), "[s!x!]");
    EXPECT_EQ(fmt("%1!s!-%2!d!-%3", "a", 5, "c"), "a-5-c");
}

TEST(MessageFormat, EscapesApplyToTheFinishedText) {
    EXPECT_EQ(fmt("100%%"), "100%");
    EXPECT_EQ(fmt("a%nb"), "a\nb");
    EXPECT_EQ(fmt("%x%y"), "xy");
    // A percent sign inside a substituted argument is escaped too.
    EXPECT_EQ(fmt("[%1]", "50%n%%"), "[50\n%]");
    EXPECT_EQ(fmt("%0 zero"), "0 zero");
    EXPECT_EQ(fmt(""), "");
}

TEST(MessageFormat, OutputIsCutAtSizeMinusOneWithoutEscapes) {
    EXPECT_EQ(fmt(1, "anything %1", "x"), "");
    EXPECT_EQ(fmt(6, "abc%1xyz", "12345"), "abc12");
    // When cut, escapes are not applied.
    EXPECT_EQ(fmt(5, "a%%bcdef"), "a%%b");
    EXPECT_EQ(fmt(9, "a%%bcdef"), "a%bcdef");
}

TEST(MessageFormat, NullStringArgumentPrintsQuestionMarks) {
    EXPECT_EQ(fmt("<%1>", static_cast<const char*>(nullptr)), "<???" ">");
}

TEST(MessageFormat, TrailBytesUnder932AreNotPlaceholders) {
    w32::AnsiCodePage cp("932");
    // 0x81 0x25 is one double-byte character whose trail byte is '%'.
    EXPECT_EQ(fmt("\x81%1x", "A"), "\x81%1x");
    EXPECT_EQ(fmt("\x81%%1", "A"), "\x81%A");
    // Escapes skip the trail byte as well.
    EXPECT_EQ(fmt("\x81%n"), "\x81%n");
    cp.set(nullptr);
    // Under 1252 the same bytes hold a placeholder.
    EXPECT_EQ(fmt("\x81%1x", "A"), "\x81" "Ax");
}

TEST(MessageFormat, StringsArray) {
    const char* args[] = {"one", nullptr, "three"};
    char out[64];
    msg_format_strings(out, sizeof out, "%3 %2 %1 %4!d!", args);
    EXPECT_STREQ(out, "three ??? one 0");
    msg_format_strings(out, sizeof out, "<%1>", nullptr, 0);
    EXPECT_STREQ(out, "<???" ">");
    // Past the array's end: the array's size bounds what is read.
    const char* one[] = {"one"};
    msg_format_strings(out, sizeof out, "%1 %2", one);
    EXPECT_STREQ(out, "one ???");
}

// Arguments carry their count and kind; a placeholder without a usable
// argument shows "???". Argument n stands for placeholder n even when the
// text skips numbers.
TEST(MessageFormat, ArgumentsAreCountedAndTyped) {
    struct Case {
        std::string got;
        const char* expected;
    } cases[] = {
        {fmt("%1 %2 %3", "a"), "a ??? ???"},
        {fmt("%1!d! %2!s!", "text", 7), "??? ???"},
        {fmt("%1!u! %2!4x! %3!8x!", 1u, "x", int64_t(-1)), "1 ??? ffffffff"},
        {fmt("%3!d!", "skipped", "skipped", 42), "42"},
        {fmt("%2", "a"), "???"},
        {fmt("[%1!c!]", 'Z'), "[Z]"},
        {fmt("[%1!c!]", "Z"), "[???]"},
        {fmt("%1", std::string("owned")), "owned"},
        {fmt("%1%2", static_cast<char*>(nullptr), 0), "??????"},
        {fmt("no placeholders", 1, "two"), "no placeholders"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(MessageFormat, PrintfStyleText) {
    char out[128];
    const char packed[] = "alpha\0beta";
    msg_format_printf(out, sizeof out, "%s and %s%r", packed, sizeof packed);
    // Two conversions: %r is placeholder 4, the rolled-back text.
    EXPECT_STREQ(out, "alpha and beta-- transaction rolled back");
    msg_format_printf(out, sizeof out, "no args %r", nullptr, 0);
    EXPECT_STREQ(out, "no args -- transaction rolled back");
    // A packed string without its terminator is cut at the total length.
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    msg_format_printf(out, sizeof out, "[%s]", unterminated, 3);
    EXPECT_STREQ(out, "[abc]");
}

} // namespace
