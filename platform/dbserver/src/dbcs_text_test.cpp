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

} // namespace
