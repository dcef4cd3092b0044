// SQLite's text as the server writes it from a client's tokens, without a
// server: what the dialect has is written so that SQLite reads the tokens
// the server read, and nothing else is written at all.
#define GTEST_DONT_DEFINE_FAIL 1
#define GTEST_DONT_DEFINE_SUCCEED 1
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql_writer.h"
#include "w32/settings.h"

namespace {

using namespace dbserver;

// The statement written for SQLite, or the number of the message that
// refuses it.
std::string written(const std::string& text, int parameters = 0) {
    std::string sql;
    Message error;
    WriteOptions options;
    options.parameters = parameters;
    if (!write_sql(tokenize(text), sql, error, options)) return std::to_string(error.number);
    return sql;
}

TEST(SqlWriter, WhatTheDialectHasIsWrittenAsSQLiteReadsIt) {
    const struct {
        const char* text;
        const char* sql;
    } cases[] = {
        // Tokens side by side that SQLite would read as one, or as a
        // comment, a blob or a parameter running on: apart.
        {"select 2-/**/-1, 3/-- x\n*4", "select 2- -1, 3/ *4"},
        {"select [a][b], \"c\"\"d\"[e] from t", "select `a` `b`, \"c\"\"d\" `e` from t"},
        {"select x'41', N'b', 1abc", "select x '41', N 'b', 1 abc"},
        {"select @a(1), @b.c", "select @a (1), @b.c"},
        // Names in brackets are names only; a word SQLite would read
        // otherwise is one too; strings and numbers as the dialect has them.
        {"select [it's]]], #t, a$b, 'it''s', 0x0A1, .5e-3, t.*", "select `it's]`, `#t`, `a$b`, 'it''s', X'00A1', .5e-3, t.*"},
        {"select 1 where 2 !< 1 and 1 !> 2 and 'a' || 'b' <> ''", "select 1 where 2 >= 1 and 1 <= 2 and 'a' || 'b' <> ''"},
        // A variable whose name SQLite would end early becomes one
        // parameter of the server's naming.
        {"select @a#b, @@x", "select @$612362, @$4078"},
        {"insert t values (?1, ?2)", "insert t values (?1, ?2)"},
    };
    for (const auto& c : cases) EXPECT_EQ(written(c.text, 2), c.sql) << c.text;
    EXPECT_EQ(parameter_variable(variable_parameter("@a#b")), "@a#b");
    EXPECT_EQ(parameter_variable("@plain"), "@plain");
    EXPECT_EQ(parameter_variable("@$6"), "");
}

TEST(SqlWriter, WhatTheDialectLacksIsRefused) {
    const struct {
        const char* text;
        int number;
    } cases[] = {
        {"select $a", 102},       {"select :a", 102},         {"select ?", 102},          {"select ?3", 102},
        {"select `a`", 102},      {"select 1.2.3", 102},      {"select 1e", 102},         {"select a { b", 102},
        {"select a \\ b", 102},   {"select 'open", 105},      {"select [open", 105},      {"select 1 /* open", 113},
        {"select [~secret]", 208}, {"select @", 102},
    };
    for (const auto& c : cases) EXPECT_EQ(written(c.text, 2), std::to_string(c.number)) << c.text;
}

// Edits of a statement's tokens, as the resolver and the translation make
// them, whether they grow the statement, shrink it, or both, and with
// edits that keep the count of tokens beside them.
TEST(SqlWriter, EditedTokensAreWrittenInTheirPlaces) {
    struct Edit {
        size_t first, last;
        std::vector<const char*> with;
    };
    const struct {
        std::vector<Edit> edits;
        const char* sql;
    } cases[] = {
        {{}, "a b c d e"},
        {{{2, 2, {"x"}}, {6, 6, {"y"}}}, "a x c y e"},
        {{{2, 2, {"x"}}, {6, 6, {"y", " ", "z"}}}, "a x c y z e"},
        {{{0, 0, {"w", " ", "v"}}, {4, 4, {"x"}}, {8, 8, {"y", " ", "z"}}}, "w v b x d y z"},
        {{{0, 2, {"x"}}, {6, 6, {"y"}}}, "x c y e"},
        {{{2, 2, {"x"}}, {4, 8, {}}}, "a x"},
        {{{0, 0, {"x", " ", "y"}}, {4, 6, {}}}, "x y b e"},
        {{{2, 4, {"x"}}, {8, 8, {"y", " ", "z"}}}, "a x d y z"},
    };
    for (const auto& c : cases) {
        std::vector<Token> tokens = tokenize("a b c d e");
        std::vector<TokenEdit> edits;
        for (const Edit& e : c.edits) {
            TokenEdit& edit = edits.emplace_back();
            edit.first = e.first;
            edit.last = e.last;
            for (const char* w : e.with) edit.with.emplace_back(*w == ' ' ? Tok::Space : Tok::Word, w, w);
        }
        apply_edits(tokens, edits);
        std::string sql;
        Message error;
        ASSERT_TRUE(write_sql(tokens, sql, error)) << c.sql;
        EXPECT_EQ(sql, c.sql);
    }
}

// In a double-byte code page the text is read by its characters: a trail
// byte that is a quote, a bracket or a backquote closes nothing, and the
// name goes to SQLite whole, in double quotes, which no trail byte is.
TEST(SqlWriter, ADoubleByteTextIsReadByItsCharacters) {
    w32::ScopedSetting acp("W32_ACP", "932");
    EXPECT_EQ(written("select [\x83] x] from t"), "select \"\x83] x\" from t");
    EXPECT_EQ(written("select [\x83\x5d], [\x83`] from t"), "select \"\x83]\", \"\x83`\" from t");
    EXPECT_EQ(written("select `\x83` from t -- `"), "102");
    EXPECT_EQ(written("select '\x83' + 'x'"), "select '\x83' + 'x'");
}

// A batch's statements read again from the tokens split_batch() found in
// them: the same tokens, blanks and comments among them, as their texts
// read afresh, in a code page of bytes and in one of double bytes.
TEST(SqlWriter, AStatementsTokensAreThoseOfItsText) {
    const std::vector<std::string> batches = {
        "select a, [b c] from t -- note\n/* two\n lines */ where x <> 'it''s'",
        "select 1; select 2\n\tselect @v = ?1 + .5e3 from t /* open",
        "update t set a = 1 where b in (select c from u)  \r\n  delete t",
        "select '\x83' + [\x83] from t",
        "create proc p as select 1\nselect 2",
        "  ",
    };
    for (const char* acp : {"1252", "932"}) {
        w32::ScopedSetting page("W32_ACP", acp);
        for (const std::string& batch : batches)
            for (const Statement& statement : split_batch(batch)) {
                const std::vector<Token> read = tokenize(statement.text, statement.tokens);
                const std::vector<Token> afresh = tokenize(statement.text);
                ASSERT_EQ(read.size(), afresh.size()) << statement.text;
                for (size_t i = 0; i < read.size(); ++i) {
                    EXPECT_EQ(read[i].kind, afresh[i].kind) << statement.text << " " << i;
                    EXPECT_EQ(read[i].text, afresh[i].text) << statement.text << " " << i;
                    EXPECT_EQ(read[i].lower, afresh[i].lower) << statement.text << " " << i;
                }
            }
    }
}

} // namespace
