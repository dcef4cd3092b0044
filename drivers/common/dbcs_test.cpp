#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "dbcs.h"
#include "test_support.h"
#include "w32/settings.h"

namespace {

using w32::AnsiCodePage;

std::string convert(const char* cp, std::string text, int n, int mode, int* count = nullptr) {
    AnsiCodePage page(cp);
    int c = DbcsConvertCase(text.data(), n, mode);
    if (count) *count = c;
    return text;
}

TEST(Dbcs, ConvertCase) {
    struct Case {
        const char* cp;
        const char* in;
        int n, mode;
        const char* out;
        int count;
    } cases[] = {
        {"1252", "abc", 3, kDbcsUpper, "ABC", 3},
        {"1252", "MiXed", 5, kDbcsLower, "mixed", 5},
        // Second byte a lead byte: it and its trail byte ('a') stay.
        {"932", "x\x83" "ab", 4, kDbcsUpper, "X\x83" "aB", 4},
        {"932", "X\x83" "AB", 4, kDbcsLower, "x\x83" "Ab", 4},
        // The same bytes in a single-byte code page are plain letters.
        {"1252", "x\x83" "ab", 4, kDbcsUpper, "X\x83" "AB", 4},
        // Only the first n bytes are examined.
        {"1252", "abcdef", 2, kDbcsUpper, "ABcdef", 2},
        // n beyond the text stops at the terminator.
        {"1252", "ab", 10, kDbcsUpper, "AB", 2},
        // A lead byte right before the terminator stays.
        {"932", "a\x83", 2, kDbcsUpper, "A\x83", 2},
        // Letters beyond ASCII are not changed.
        {"1252", "\xe9t\xe9", 3, kDbcsUpper, "\xe9T\xe9", 3},
        {"1252", "", 0, kDbcsUpper, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cp) + " " + c.in);
        int count = -1;
        EXPECT_EQ(convert(c.cp, c.in, c.n, c.mode, &count), c.out);
        EXPECT_EQ(count, c.count);
    }
}

TEST(Dbcs, WholeTextUpperAndLower) {
    AnsiCodePage page("932");
    std::string text = "select \x83" "a from t";
    EXPECT_STREQ(DbcsStrUpper(text.data()), "SELECT \x83" "a FROM T");
    EXPECT_STREQ(DbcsStrLower(text.data()), "select \x83" "a from t");
    EXPECT_EQ(DbcsStrUpper(nullptr), nullptr);
}

// The flag is decided when the code is loaded and does not follow later
// changes of the code page; DetectMultiByteCodePage does.
TEST(Dbcs, MultiByteFlagIsDecidedAtLoad) {
    const char* expect = getenv("DBCS_EXPECT_FLAG");
    EXPECT_EQ(IsMultiByteCodePage(), expect ? atoi(expect) : 0);
    {
        AnsiCodePage page("936");
        EXPECT_EQ(DetectMultiByteCodePage(), 1);
        EXPECT_EQ(IsMultiByteCodePage(), expect ? atoi(expect) : 0);
    }
    // Back to the code page the process started with.
    EXPECT_EQ(DetectMultiByteCodePage(), expect ? atoi(expect) : 0);
}

TEST(Dbcs, MultiByteFlagUnderCodePage932) {
    if (getenv("DBCS_EXPECT_FLAG")) GTEST_SKIP() << "inner run";
    auto run = tw::test::run_program("/proc/self/exe", {"--gtest_filter=Dbcs.MultiByteFlagIsDecidedAtLoad"},
                                     {{"W32_ACP", "932"}, {"DBCS_EXPECT_FLAG", "1"}});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

} // namespace
