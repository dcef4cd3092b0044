// The provider's readers of outside text: which texts the reader of
// single-row inserts of literals takes apart, and into what (what they
// store is checked against SQLite itself in sqlite_command_test.cpp), and
// the text of a data-link file in its encodings.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data_link_text.h"
#include "literal_insert.h"

namespace {

using oledb::LiteralInsert;

// Reads a text from a copy of exactly its length, so that a read past its
// end is caught by the address sanitizer.
bool parse(LiteralInsert& insert, const char* text) {
    std::vector<char> copy(text, text + strlen(text));
    return insert.parse(copy.data(), copy.size());
}

std::string values_of(const LiteralInsert& insert) {
    std::string out;
    for (const auto& v : insert.values()) {
        if (!out.empty()) out += ' ';
        std::string bytes(insert.data() + v.at, v.size);
        switch (v.kind) {
        case LiteralInsert::Kind::Null: out += "null"; break;
        case LiteralInsert::Kind::Integer: out += "i:" + std::to_string(v.integer); break;
        case LiteralInsert::Kind::Real: out += "r:" + bytes; break;
        case LiteralInsert::Kind::Text: out += "t:" + bytes; break;
        case LiteralInsert::Kind::Blob:
            out += "b:";
            for (unsigned char c : bytes) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
            break;
        }
    }
    return out;
}

TEST(LiteralInsert, TakesApartInsertsOfLiterals) {
    struct Case {
        const char* text;
        const char* shape;
        const char* values;
    } cases[] = {
        {"insert into t values (1, 'a''b', 1.5, x'00fF', NULL, -2)",
         "insert into t values (?,?,CAST(? AS REAL),?,?,?)", "i:1 t:a'b r:1.5 b:00ff null i:-2"},
        {" ;/* lead */ INSERT OR REPLACE INTO main.\"t \"\"t\"\"\" ([a], `b``c`, d) VALUES(-- note\n 7,\t- /*x*/ 8 ) ; -- end",
         "INSERT OR REPLACE INTO main.\"t \"\"t\"\"\" ([a], `b``c`, d) VALUES(?,?)", "i:7 i:-8"},
        {"Replace Into t Values (+3, -.5, 5., 1e3, -2E-3, '')", "Replace Into t Values (?,CAST(? AS REAL),CAST(? AS REAL),"
                                                               "CAST(? AS REAL),CAST(? AS REAL),?)",
         "i:3 r:-.5 r:5. r:1e3 r:-2E-3 t:"},
        // Integers at the edges of 64 bits; past them a decimal is a real.
        {"insert into t values (9223372036854775807, -9223372036854775808, 9223372036854775808, 000000000000000000000042)",
         "insert into t values (?,?,CAST(? AS REAL),?)",
         "i:9223372036854775807 i:-9223372036854775808 r:9223372036854775808 i:42"},
        // Hex integers are 64-bit two's complement.
        {"insert into t values (0x10, -0X10, 0xFFFFFFFFFFFFFFFF, 0x0000000000000000008000000000000000, x'')",
         "insert into t values (?,?,?,?,?)", "i:16 i:-16 i:-1 i:-9223372036854775808 b:"},
    };
    for (const auto& c : cases) {
        LiteralInsert insert;
        ASSERT_TRUE(parse(insert, c.text)) << c.text;
        EXPECT_EQ(c.shape, insert.shape()) << c.text;
        EXPECT_EQ(c.values, values_of(insert)) << c.text;
    }
}

TEST(LiteralInsert, LeavesEverythingElseAsItStands) {
    const char* texts[] = {
        "", "select 1", "update t set a = 1", "insert into t default values", "insert into t select 1",
        "with x as (select 1) insert into t values (1)", "insert into t as a values (1)",
        "insert into t values (1), (2)", "insert into t values (1) on conflict do nothing",
        "insert into t values (1) returning *", "insert into t values (1); select 1", "insert into t values (1) x",
        // Parameters, expressions and the like.
        "insert into t values (?)", "insert into t values (:a)", "insert into t values (@a)", "insert into t values ($a)",
        "insert into t values (1 + 1)", "insert into t values (abs(-1))", "insert into t values ((1))",
        "insert into t values (\"a\")", "insert into t values (true)", "insert into t values (-'1')",
        "insert into t values (- -1)", "insert into t values (+NULL)", "insert into t values (-x'00')",
        "insert into t values (1 'a')", "insert into t values ()", "insert into t values (1,)",
        // What SQLite refuses or reads in another way.
        "insert into t values (0x10000000000000000)", "insert into t values (-0x8000000000000000)",
        "insert into t values (1x)", "insert into t values (1e)", "insert into t values (1_000)",
        "insert into t values (0x)", "insert into t values ('open)", "insert into t values (x'abc')",
        "insert into t values (x'zz')", "insert into t values (1 /* open", "insert into \"t values (1)",
        "insert into [t values (1)", "insert into t(a values (1)", "insert into t values (1",
        "insert into t values 1",
    };
    for (const char* text : texts) {
        LiteralInsert insert;
        EXPECT_FALSE(parse(insert, text)) << text;
    }
}

TEST(DataLinkText, EncodingsLinesAndComments) {
    struct Case {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"[oledb]\r\n; a comment\r\n  Provider=TWSQLite.1  \r\n\r\n# another\nData Source=a.db",
         u"Provider=TWSQLite.1;Data Source=a.db"},
        {"\xEF\xBB\xBF" "Data Source=gr\xC3\xB6\xC3\x9F" "e.db\n", u"Data Source=gr\u00f6\u00dfe.db"},
        {std::string("\xFF\xFE" "A\0=\0\xE9\0\r\0\n\0;\0x\0\n\0B\0=\0" "1\0", 24), u"A=\u00e9;B=1"},
        {"", u""},
    };
    for (auto& c : cases) {
        std::string bytes = c.bytes;
        unsigned bad_line = 0;
        EXPECT_EQ(c.text, oledb::data_link_text(bytes, &bad_line)) << c.bytes;
        EXPECT_EQ(bad_line, 0u) << c.bytes;
        EXPECT_EQ(std::string(bytes.size(), '\0'), bytes) << "the file's bytes are wiped";
    }
    // A line that is not a pair makes the text no data link, and says where.
    const struct {
        std::string bytes;
        unsigned line;
    } bad[] = {{"Provider=TWSQLite.1\nnot a pair\n", 2}, {std::string("A=1\n\nB\0=2", 9), 3}, {"garbage", 1}};
    for (auto& c : bad) {
        std::string bytes = c.bytes;
        unsigned bad_line = 0;
        EXPECT_EQ(u"", oledb::data_link_text(bytes, &bad_line)) << c.bytes;
        EXPECT_EQ(bad_line, c.line) << c.bytes;
    }
}

} // namespace
