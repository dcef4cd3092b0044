/*
 * Runs option strings through the parser and compares the resulting lists, pair by pair, with
 * expected names and values. Helpers turn a list into a vector, record what the error callback was
 * told, and write a list back as text. The tests then cover accepted texts, rejected texts with
 * their error positions, very long names and values, changes to a list, and the way from text to
 * list and back. Lists and texts are freed by the test that obtained them.
 */
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "mem.h"
#include "optlist.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Also checks the list's bookkeeping on each call: count must match the pairs walked, and last
// must be the final one, or null for an empty list. That catches an add or remove that mends the
// links but forgets the tail.
Pairs pairs_of(const a_opt_list* list) {
    Pairs pairs;
    const a_opt_pair* last = nullptr;
    for (const a_opt_pair* p = list->first; p; p = p->next) {
        pairs.emplace_back(p->name, p->value);
        last = p;
    }
    EXPECT_EQ(list->count, int32_t(pairs.size()));
    EXPECT_EQ(list->last, last);
    return pairs;
}

// The starting kind of -1 matches neither error kind, so a callback that was not made cannot pass
// for one.
struct Failure {
    int calls = 0;
    int kind = -1;
    const char* position = nullptr;
};

// The user pointer comes back from optlist_parse unchanged and carries the Failure of the calling
// test.
void note_failure(int kind, const char* position, void* user) {
    auto* f = static_cast<Failure*>(user);
    ++f->calls;
    f->kind = kind;
    f->position = position;
}

// Turns a null result into "(null)", so a test can tell it from a text, and frees the block after
// copying it.
std::string text_of(a_opt_list* list, bool client) {
    char* text = optlist_to_text(list, client);
    std::string result = text ? text : "(null)";
    mem_free(text);
    return result;
}

TEST(OptionStrings, ParseGivesPairsInTextOrder) {
    struct Case {
        const char* text;
        Pairs pairs;
    } cases[] = {
        {"", {}},
        {" ;; ; ", {}},
        {"a = 1 ;b=x{c=2;d=3};", {{"a", "1 "}, {"b", "x{c=2;d=3}"}}},
        {"{a=1;b=2}", {{"a", "1"}, {"b", "2"}}},
        {"{a=1", {{"a", "1"}}},
        {"a=x{b=y{c=1;d=2}};e=3", {{"a", "x{b=y{c=1;d=2}}"}, {"e", "3"}}},
        {"_x9=v;A=1;a=2", {{"_x9", "v"}, {"A", "1"}, {"a", "2"}}},
        {";_client_=1", {{"_client_", "1"}}},
    };
    // The cases pin down that blanks after a value stay in it, that outer braces vanish while a
    // value's own are kept, and that an outer brace may stay open.
    for (const auto& c : cases) {
        Failure failure;
        a_opt_list* list = optlist_parse(c.text, note_failure, &failure);
        ASSERT_NE(list, nullptr) << c.text;
        EXPECT_EQ(pairs_of(list), c.pairs) << c.text;
        EXPECT_EQ(failure.calls, 0);
        optlist_free(list);
    }
    // A null text is parsed like an empty one: the result is a list without pairs, not null.
    a_opt_list* empty = optlist_parse(nullptr, nullptr, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->first, nullptr);
    optlist_free(empty);
}

TEST(OptionStrings, SyntaxErrorsNameTheirPosition) {
    // The position is the offset of the offending brace for a stray "}", and otherwise the start
    // of the failing pair.
    struct Case {
        const char* text;
        size_t position;
    } cases[] = {
        {"a=1}", 3},     // a closing brace at depth 0
        {"a=;b=2", 0},   // empty value
        {"=1", 0},       // no name
        {"a 1", 0},      // no equals sign
        {"1a=2", 0},     // a name starts with a letter or underscore
        {"a=x{y", 0},    // the value's brace is never closed
        {"b=2;a=;", 4},  // the pair that failed, not the text
        {"{a=1}}", 5},
    };
    for (const auto& c : cases) {
        Failure failure;
        EXPECT_EQ(optlist_parse(c.text, note_failure, &failure), nullptr) << c.text;
        EXPECT_EQ(failure.calls, 1) << c.text;
        EXPECT_EQ(failure.kind, OPT_ERROR_SYNTAX) << c.text;
        // Compares pointers, not characters: the reported position must lie in the caller's own
        // text. For "b=2;a=;" that is offset 4, where the second pair starts.
        EXPECT_EQ(failure.position, c.text + c.position) << c.text;
    }
    EXPECT_EQ(optlist_parse("a=", nullptr, nullptr), nullptr) << "no callback needed";
}

TEST(OptionStrings, LongNamesAndValuesAreKeptWhole) {
    // 70000 is above 65535, so a length squeezed into 16 bits anywhere on the way would show up as
    // a shortened text.
    std::string name(70000, 'n');
    std::string value(70000, 'v');
    std::string text = name + "=" + value + ";b=1";
    a_opt_list* list = optlist_parse(text.c_str(), nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(pairs_of(list), (Pairs{{name, value}, {"b", "1"}}));
    optlist_free(list);
}

TEST(OptionStrings, LookupsAndChanges) {
    // "a" and "A" count as the same name, so lookups and removals must settle on the first of the
    // two.
    a_opt_list* list = optlist_parse("a=1;security=tls{c=1;d=2};A=2;plain=x", nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(optlist_get(list, "a"), "1");
    EXPECT_STREQ(optlist_get(list, "SECURITY"), "tls{c=1;d=2}");
    EXPECT_EQ(optlist_get(list, "b"), nullptr);

    EXPECT_TRUE(optlist_split_value(list, "security", "security_parms"));
    // A value without braces still gets its companion pair, with an empty value.
    EXPECT_TRUE(optlist_split_value(list, "plain", "plain_parms"));
    EXPECT_FALSE(optlist_split_value(list, "monitor", "monitor_parms"));
    EXPECT_EQ(pairs_of(list), (Pairs{{"a", "1"},
                                     {"security", "tls"},
                                     {"A", "2"},
                                     {"plain", "x"},
                                     {"security_parms", "{c=1;d=2}"},
                                     {"plain_parms", ""}}));

    EXPECT_TRUE(optlist_remove(list, "A")); // the first pair of that name
    EXPECT_TRUE(optlist_remove(list, "plain_parms"));
    EXPECT_FALSE(optlist_remove(list, "nothing"));
    EXPECT_TRUE(optlist_add(list, "port", "6210"));
    // With the first "a" gone, the pair "A" stays in its place. Removing the tail and then adding
    // "port" shows that last was moved back properly.
    EXPECT_EQ(pairs_of(list),
              (Pairs{{"security", "tls"}, {"A", "2"}, {"plain", "x"}, {"security_parms", "{c=1;d=2}"},
                     {"port", "6210"}}));
    optlist_free(list);
    optlist_free(nullptr);
}

TEST(OptionStrings, ListWrittenBackAsText) {
    EXPECT_EQ(text_of(nullptr, true), "(null)");
    a_opt_list* list = optlist_parse(" ; ", nullptr, nullptr);
    // The client prefix alone is never written: a list without pairs gives null even with the flag
    // set.
    EXPECT_EQ(text_of(list, true), "(null)");
    optlist_free(list);

    list = optlist_parse("a = 1 ;b=x{c=2;d=3}", nullptr, nullptr);
    std::string long_value(300, 'z'); // longer than one step of the buffer
    ASSERT_TRUE(optlist_add(list, "long", long_value.c_str()));
    // Blanks around the equals sign are lost in parsing, but the one after the value is kept and
    // written back.
    std::string text = "a=1 ;b=x{c=2;d=3};long=" + long_value;
    EXPECT_EQ(text_of(list, false), text);
    EXPECT_EQ(text_of(list, true), ";_client_=1;" + text);

    // What is written parses back to the same list.
    a_opt_list* again = optlist_parse(text_of(list, true).c_str(), nullptr, nullptr);
    // The parsed text was a temporary and is gone by now; the list stays usable because it holds
    // its own copies.
    ASSERT_NE(again, nullptr);
    Pairs expected = pairs_of(list);
    // The prefix's leading semicolon is skipped as a separator, so "_client_" comes back as an
    // ordinary first pair.
    expected.insert(expected.begin(), {"_client_", "1"});
    EXPECT_EQ(pairs_of(again), expected);
    optlist_free(again);
    optlist_free(list);

    char* copy = optlist_copy_text("abc");
    EXPECT_STREQ(copy, "abc");
    mem_free(copy);
}

} // namespace
