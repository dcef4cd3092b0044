// The server reads a client's statement by characters of the ANSI code
// page: under a double-byte code page the trail byte of a character may be
// "]" or "`", and it closes no quoted name.
// SUCCEED and FAIL are the library's result values here.
#define GTEST_DONT_DEFINE_FAIL 1
#define GTEST_DONT_DEFINE_SUCCEED 1
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog_text.h"
#include "ddl_text.h"
#include "internal.h"
#include "w32/settings.h"

namespace {

using namespace dblib;

TEST(DoubleByteText, AQuotedNameEndsAtAQuoteOfItsOwn) {
    // Each page with a character whose trail byte is "]"; under 949 "]"
    // is never a trail byte, and the same bytes are a lone lead byte and a
    // quote (doubled, as its writer doubles it).
    const struct {
        const char* page;
        std::string name;   // as the client wrote it
        std::string quoted; // in brackets
    } cases[] = {
        {"932", "\x83] x; drop table victim", "[\x83] x; drop table victim]"},
        {"936", "\x81] x; drop table victim", "[\x81] x; drop table victim]"},
        {"950", "\xA4] x; drop table victim", "[\xA4] x; drop table victim]"},
        {"950", "\xA4`]", "[\xA4`]]]"},
        {"949", "\x81] x; drop table victim", "[\x81]] x; drop table victim]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        w32::ScopedSetting acp("W32_ACP", c.page);
        std::string batch = "create table " + c.quoted + " (a int)";
        std::vector<Statement> statements = split_batch(batch);
        ASSERT_EQ(statements.size(), 1u);
        ASSERT_GE(statements[0].tokens.size(), 3u);
        EXPECT_EQ(statements[0].token(2), c.quoted);
        EXPECT_EQ(unquoted_name(c.quoted), c.name);
        EXPECT_EQ(bracketed_name(c.quoted), c.name);
        EXPECT_EQ(unquote_name(c.quoted), c.name);
        std::vector<std::string> parts;
        ASSERT_TRUE(split_object_name("[dbo]." + c.quoted, parts));
        EXPECT_EQ(parts, (std::vector<std::string>{"dbo", c.name}));
        EXPECT_EQ(split_object_name("dbo." + c.quoted), (std::vector<std::string>{"dbo", c.name}));
    }
}

// A catalog procedure's name pattern is read by characters of the code
// page too: a trail byte "_", "[" or "]" is part of its character and
// stands for nothing, and "_" is one character of either width.
TEST(DoubleByteText, ALikePatternReadsCharactersOfTheCodePage) {
    const struct {
        const char* page;
        std::string pattern, text;
        bool match;
    } cases[] = {
        {"932", "\x83_", "\x83_", true},
        {"932", "\x83_", "\x83" "A", false},
        {"932", "\x83_", "\x83", false},
        {"932", "_", "\x83" "A", true},
        {"932", "a_b", "a\x83" "Ab", true},
        {"932", "%\x83_", "xy\x83_", true},
        {"932", "%\x83_", "xy\x83" "A", false},
        {"932", "[\x83" "A\x83_]", "\x83_", true},
        {"932", "[\x83" "A]", "\x83_", false},
        {"932", "[\x83]]", "\x83]", true},
        {"932", "[^\x83" "A]", "\x83" "B", true},
        {"936", "\x81[", "\x81[", true},
        {"1252", "__", "\xc3\xa9", true},   // two characters in a single-byte page
        {"1252", "_", "\xc3\xa9", false},
        {"1252", "\xc9t\xc9", "\xc9T\xc9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + c.pattern + " " + c.text);
        w32::ScopedSetting acp("W32_ACP", c.page);
        EXPECT_EQ(like_match(c.pattern, c.text), c.match);
    }
}

} // namespace
