// What qshost reads from a person and how it lays out rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "qshost_script.h"
#include "qshost_table.h"

namespace {

TEST(QsHostText, CommandsSplitIntoTheirFirstWordAndTheRest) {
    struct Case {
        const char* line;
        const char* name;
        const char* rest;
    } cases[] = {
        {"load OLE", "load", "OLE"},
        {"  load\tOLE  \r", "load", "OLE"},
        {"sql select 'a  b' from t\r", "sql", "select 'a  b' from t"},
        {"disconnect", "disconnect", ""},
        {"", "", ""},
        {" \t\r", "", ""},
        {"# load OLE", "", ""},
        {"#comment", "", ""},
    };
    for (const auto& c : cases) {
        qshost::Command cmd = qshost::parse_command(c.line);
        EXPECT_EQ(cmd.name, c.name) << c.line;
        EXPECT_EQ(cmd.rest, c.rest) << c.line;
    }
    qshost::SetField set = qshost::parse_set("password  it has blanks ");
    EXPECT_EQ(set.field, "password");
    EXPECT_EQ(set.text, "it has blanks");
    EXPECT_EQ(qshost::parse_set("database").text, "");
}

TEST(QsHostText, RequestWordsAreWholeNumbersThatFit) {
    qshost::RequestWords words;
    std::string error;
    ASSERT_TRUE(qshost::parse_request("500 1 -2 3", words, error)) << error;
    EXPECT_EQ(words.code, 500);
    EXPECT_EQ(words.args, (std::vector<intptr_t>{1, -2, 3}));
    ASSERT_TRUE(qshost::parse_request("-1", words, error));
    EXPECT_EQ(words.code, -1);
    EXPECT_TRUE(words.args.empty());

    struct Case {
        const char* rest;
        const char* error;
    } refused[] = {
        {"", "request needs a code"},
        {"5abc", "the request code 5abc is not a whole number"},
        {"+5", "the request code +5 is not a whole number"},
        {"4294967296", "the request code 4294967296 is not a whole number"},
        {"5 1x", "the request argument 1x is not a whole number"},
        {"5 99999999999999999999", "the request argument 99999999999999999999 is not a whole number"},
        {"5 1 2 3 4 5 6 7 8", "a request takes at most 7 arguments"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(qshost::parse_request(c.rest, words, error)) << c.rest;
        EXPECT_EQ(error, c.error);
    }
}

TEST(QsHostText, StatementsThatChangeRows) {
    for (const char* s : {"insert into t values (1)", " UPDATE t set a = 1", "delete from t", "Replace into t values (1)",
                          "merge t using u on 1 = 1"})
        EXPECT_TRUE(qshost::changes_rows(s)) << s;
    for (const char* s : {"create table t(a int)", "select * from t", "inserts", "", "drop table t", "deleted"})
        EXPECT_FALSE(qshost::changes_rows(s)) << s;
}

TEST(QsHostText, ScriptsEndLinesWithLfOrCrLf) {
    std::istringstream in("\xEF\xBB\xBFload OLE\r\nconnect\n\r\nsql select 1\r\nlast");
    qshost::ScriptReader reader(in);
    std::vector<std::string> lines;
    for (std::string line; reader.next(line);) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"load OLE", "connect", "", "sql select 1", "last"}));
    EXPECT_EQ(reader.line_number(), 5u);
}

TEST(QsHostText, ValuesAreShownWithoutControlCharacters) {
    std::string shown;
    qshost::append_shown(shown, std::string("a\tb\nc\rd\x1b[2J\x7f\0e", 14));
    EXPECT_EQ(shown, "a\\tb\\nc\\rd\\x1B[2J\\x7F\\x00e");
    EXPECT_EQ(qshost::shown_width("Grüße"), 5u);
}

std::string printed(const std::vector<std::string>& names, const std::vector<bool>& numeric,
                    const std::vector<std::vector<std::string>>& rows) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    qshost::TablePrinter table(out, names, numeric);
    for (const auto& r : rows) table.add(r);
    table.finish();
    fclose(out);
    std::string s(text, size);
    free(text);
    return s;
}

TEST(QsHostText, TablesAlignTextLeftAndNumbersRight) {
    EXPECT_EQ(printed({"id", "name", "price"}, {true, false, true},
                      {{"1", "bolt", "0.25"}, {"12", "Grüße", "NULL"}}),
              "id | name  | price\n"
              "---+-------+------\n"
              " 1 | bolt  |  0.25\n"
              "12 | Grüße |  NULL\n"
              "(2 rows)\n");
    // The last column, aligned left, is not padded.
    EXPECT_EQ(printed({"a", "b"}, {false, false}, {{"x", "y"}, {"long", "z"}}),
              "a    | b\n"
              "-----+--\n"
              "x    | y\n"
              "long | z\n"
              "(2 rows)\n");
    EXPECT_EQ(printed({"n"}, {true}, {{"1"}}), "n\n-\n1\n(1 row)\n");
    EXPECT_EQ(printed({"n"}, {true}, {}), "n\n-\n(0 rows)\n");
}

// Past the sample the widths stay: a longer value pushes only its line,
// and nothing of the rows is held.
TEST(QsHostText, RowsAfterTheSampleKeepTheWidths) {
    std::vector<std::vector<std::string>> rows(qshost::TablePrinter::kSampleRows, {"ab", "x"});
    rows.push_back({"abcdef", "y"});
    std::string out = printed({"k", "v"}, {false, false}, rows);
    EXPECT_EQ(out.substr(0, 21), "k  | v\n---+--\nab | x\n");
    EXPECT_NE(out.find("\nabcdef | y\n(" + std::to_string(rows.size()) + " rows)\n"), std::string::npos);
}

// Each value is shown (control characters as escapes) and measured where
// it is written, in the sample and after it: UTF-8 characters count once,
// an escape by its characters, wherever they fall in the value.
TEST(QsHostText, ShownValuesKeepTheirColumnsAligned) {
    EXPECT_EQ(printed({"k", "v"}, {false, false}, {{"\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\x01", "a"},
                                                   {"tab\there-and-on", "b"}}),
              "k                | v\n"
              "-----------------+--\n"
              "\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\\x01    | a\n"
              "tab\\there-and-on | b\n"
              "(2 rows)\n");

    std::vector<std::vector<std::string>> rows(qshost::TablePrinter::kSampleRows, {"100", "abcdefgh\xC3\xA9", "z"});
    rows.push_back({"7", "\xC3\xBC\x01", "z"});
    rows.push_back({"12345", "x\x7F", "tail\r"});
    rows.push_back({"8"});
    rows.push_back({"9", "v", "w", "dropped"});
    std::string out = printed({"n", "v", "w"}, {true, false, false}, rows);
    std::string head = "  n | v         | w\n"
                       "----+-----------+--\n"
                       "100 | abcdefgh\xC3\xA9 | z\n";
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_NE(out.find("\n  7 | \xC3\xBC\\x01     | z\n"
                       "12345 | x\\x7F     | tail\\r\n"
                       "  8 |           | \n"
                       "  9 | v         | w\n"
                       "(504 rows)\n"),
              std::string::npos)
        << out.substr(out.size() - 120);
}

} // namespace
