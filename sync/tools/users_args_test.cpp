#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cmdopts.h"
#include "common_test.h"
#include "users_args.h"

namespace {

using tw::test::ScopedEnv;

// Command words that the parser may change in place, as the process's own.
struct Words {
    explicit Words(std::vector<std::string> list) : text(std::move(list)) {
        text.insert(text.begin(), "twusers");
        for (auto& word : text) argv.push_back(word.data());
        argv.push_back(nullptr);
    }
    int argc() const { return int(text.size()); }
    std::vector<std::string> text;
    std::vector<char*> argv;
};

class UsersArgs : public ::testing::Test {
protected:
    void SetUp() override { tw::test::stand_in_root(); }
    ScopedEnv env{{"SQLLOCALE", "Language=us_english"}};
};

TEST_F(UsersArgs, WordsThatAreRefusedNameTheWordAtFault) {
    struct Case {
        std::vector<std::string> words;
        int bad; // -1: argc, no word at fault
    } cases[] = {
        {{}, -1},
        {{"-c", "db"}, -1},                                  // neither -pf nor -pu
        {{"-c", "db", "-pf", "f", "-pu", "ann"}, -1},        // both
        {{"-pu", "ann"}, -1},                                // no connection string
        {{"-c", "db", "-pp", "pw"}, -1},                     // -pp without -pu
        {{"-c", "db", "-pu", "ann", "stray"}, -1},
        {{"-c", "db", "-pu", "ann", "-?"}, -1},
        {{"-c", "db", "-pu", "ann", "-pc", "856HEB"}, -1},   // its charset has no id
        {{"-c", "db", "-pu", "ann", "-pc", "NOSUCH"}, 5},
        {{"-c", "db", "-pu", "-ann"}, 3},
        {{"-c", "db", "-pu"}, 3},
        {{"-cdb", "-pu", "ann"}, 1},
        {{"-c", "db", "-pu", "ann", "-pq", "x"}, 5},
        {{"-c", "db", "-pu", "ann", "-pff", "x"}, 5},
        {{"-c", "db", "-pu", "ann", "-i4"}, 5},
        {{"-c", "db", "-pu", "ann", "-i", "2"}, 5},          // the level is part of the word
        {{"-c", "db", "-pu", "ann", "-hws+"}, 5},            // s is beyond r
        {{"-c", "db", "-pu", "ann", "-hw"}, 5},
        {{"-c", "db", "-pu", "ann", "-hix"}, 5},
        {{"-c", "db", "-pu", "ann", "-h", "word"}, 5},
        {{"-c", "db", "-pu", "ann", "-z"}, 5},
        {{"-c", "db", "-pu", "ann", "/x"}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        Words w(c.words);
        int bad = -2;
        EXPECT_EQ(users_parse_args(w.argc(), w.argv.data(), nullptr, &bad), nullptr);
        EXPECT_EQ(bad, c.bad < 0 ? w.argc() : c.bad);
    }
}

TEST_F(UsersArgs, TheBlockHoldsWhatTheWordsSay) {
    Words w({"-c", "DBF=cons.db", "-pu", "ann", "-i2", "-hi", "-hwa+r-", "-hwb+", "-hl", "hl-value", "-v",
             "-h", "-pc", "UTF8"});
    a_common_opts opts{};
    int bad = 0;
    a_engine_parms* parms = users_parse_args(w.argc(), w.argv.data(), &opts, &bad);
    ASSERT_NE(parms, nullptr) << bad;
    EXPECT_STREQ(parms->connectString, "DBF=cons.db");
    EXPECT_STREQ(parms->userName, "ann");
    EXPECT_EQ(parms->userPassword, nullptr);
    EXPECT_EQ(parms->isolation, 2);
    EXPECT_EQ(parms->hiFlags, 1);
    EXPECT_STREQ(parms->hwLetters, "a+r-b+");
    EXPECT_STREQ(parms->hlText, "hl-value");
    EXPECT_EQ(parms->verbose, PARMS_VERBOSE);
    EXPECT_EQ(parms->charsetId, -4); // the charset of UTF8
    EXPECT_TRUE(opts.flags & OPT_CLOSE);
    users_free_settings(parms);

    // The default charset comes from SQLLOCALE; a file may be an absolute
    // path.
    ScopedEnv env{{"SQLLOCALE", "LABEL=850DAN"}};
    Words file({"-c", "db", "-pf", "/srv/users.txt"});
    parms = users_parse_args(file.argc(), file.argv.data(), nullptr, &bad);
    ASSERT_NE(parms, nullptr);
    EXPECT_EQ(parms->charsetId, 2);
    EXPECT_STREQ(parms->userFile, "/srv/users.txt");
    users_free_settings(parms);
}

TEST_F(UsersArgs, ThePasswordLeavesTheCommandWordsAtOnce) {
    Words w({"-c", "db", "-pu", "ann", "-pp", "s3cret-word"});
    char* word = w.argv[6];
    const size_t length = strlen(word);
    int bad = 0;
    a_engine_parms* parms = users_parse_args(w.argc(), w.argv.data(), nullptr, &bad);
    ASSERT_NE(parms, nullptr);
    EXPECT_STREQ(parms->userPassword, "s3cret-word");
    EXPECT_EQ(std::string(word, length), std::string(length, '\0'));
    users_free_settings(parms);

    // Also when the command line is refused after it.
    Words refused({"-c", "db", "-pu", "ann", "-pp", "s3cret-word", "-x"});
    word = refused.argv[6];
    EXPECT_EQ(users_parse_args(refused.argc(), refused.argv.data(), nullptr, &bad), nullptr);
    EXPECT_EQ(std::string(word, length), std::string(length, '\0'));
}

} // namespace
