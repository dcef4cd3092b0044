#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app_data.h"
#include "cmdopts.h"
#include "lang.h"
#include "test_support.h"

// Program data of the test program: the server's usage lines, then the
// client's, so that the text passes 4096 bytes.
const char app_program_name[] = "twtest";
const uint16_t app_usage_title_id = 8100;
const uint16_t app_usage_ids[] = {
    5826, 9016, 9013, 9052, 8102, 8103, 9088, 9331, 8002, 8104, 8005, 8003, 7927, 8622, 8849, 8802, 9053,
    8105, 8106, 8860, 8107, 8108, 8333, 8332, 9621, 8109, 8110, 9400, 9620, 9288, 5179, 9110, 9111, 9112,
    8974, 5649, 5650, 9087, 8845, 8846, 9359, 9075, 8968, 5646, 9346, 9347, 8847, 5834, 9171, 8978, 8979,
    8848, 8983, 8984, 5742, 8997, 8998, 8976, 9005, 9000, 8969, 8975, 8999, 9004, 8985, 8990, 8991, 8992,
    9001, 9078, 9002, 0};

namespace {
std::vector<std::string> shown;
}

void usage_show_text(const char* text) { shown.push_back(text); }

namespace {

// Command words owned by the test, as a program's own vector.
struct Words {
    std::vector<std::string> text;
    std::vector<char*> v;
    int argc;
    char** argv;
    explicit Words(const std::vector<std::string>& words) : text(words) {
        text.insert(text.begin(), "prog");
        for (auto& w : text) v.push_back(w.data());
        v.push_back(nullptr);
        argc = int(v.size()) - 1;
        argv = v.data();
    }
    std::vector<std::string> kept() const {
        std::vector<std::string> out;
        EXPECT_STREQ(argv[0], "prog");
        for (int i = 1; i < argc; ++i) out.push_back(argv[i]);
        EXPECT_EQ(argv[argc], nullptr);
        return out;
    }
};

std::string str(const char* s) { return s ? s : "(null)"; }

TEST(CommonOptions, ScanTable) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> kept;
        uint8_t flags;
        const char* log;
        uint32_t size;
        const char* stop;
    } cases[] = {
        {{"-o", "a.log", "x"}, {"x"}, OPT_LOG_FILE, "a.log", 0, nullptr},
        {{"-oa.log"}, {}, OPT_LOG_FILE, "a.log", 0, nullptr},
        {{"/ot", "t.log"}, {}, OPT_LOG_FILE | OPT_TRUNCATE, "t.log", 0, nullptr},
        {{"-Ee.log", "-c", "conn"}, {"-c", "conn"}, OPT_LOG_FILE, "e.log", 0, nullptr},
        {{"-os", "5"}, {}, OPT_SIZE_LIMIT, nullptr, 10000, nullptr},
        {{"-os1M"}, {}, OPT_SIZE_LIMIT, nullptr, 1048576, nullptr},
        {{"-os", "5000000000"}, {}, OPT_SIZE_LIMIT, nullptr, UINT32_MAX, nullptr},
        // Options whose value is missing are dropped and change nothing.
        {{"-x", "-os"}, {"-x"}, 0, nullptr, 0, nullptr},
        {{"-o"}, {}, 0, nullptr, 0, nullptr},
        {{"-q", "-k"}, {"-q"}, OPT_QUIET | OPT_CLOSE, nullptr, 0, nullptr},
        {{"-dl", "-dx", "-d"}, {"-dx", "-d"}, OPT_DISPLAY_LOG, nullptr, 0, nullptr},
        {{"-hv", "name", "-hs", "stop"}, {"-hv", "name"}, OPT_H_WORD, nullptr, 0, "stop"},
        {{"/hsstop.txt", "plain"}, {"plain"}, OPT_H_WORD, nullptr, 0, "stop.txt"},
        {{"-", "-c", "conn", "word"}, {"-", "-c", "conn", "word"}, 0, nullptr, 0, nullptr},
        {{"-o", "first.log", "-o", "second.log"}, {}, OPT_LOG_FILE, "second.log", 0, nullptr},
    };
    for (const auto& c : cases) {
        Words w(c.words);
        a_common_opts* o = cmdopts_parse(&w.argc, &w.argv);
        ASSERT_NE(o, nullptr);
        std::string label = c.words.empty() ? "" : c.words[0];
        EXPECT_EQ(w.kept(), c.kept) << label;
        EXPECT_EQ(o->flags, c.flags) << label;
        EXPECT_EQ(str(o->logFileName), str(c.log)) << label;
        EXPECT_EQ(o->sizeLimit, c.size) << label;
        EXPECT_EQ(str(o->stopFileName), str(c.stop)) << label;
        cmdopts_free(o);
    }
}

TEST(CommonOptions, AtNameExpandsAVariableOrAFile) {
    tw::test::TempDir dir;
    std::string file = dir.file("opts.txt");
    tw::test::write_file(file, "-hs \"my stop\" \"say \\\"hi\\\"\"\ta\\\"b c\\d\r\nsecond line is not read\n");
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv("TwOpts", "-c \"dsn=a b\" -x tcpip -ox.log", 1);

    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> kept;
        const char* log;
        const char* stop;
    } cases[] = {
        // The variable's name is found whatever its case; its words are
        // scanned for common options too.
        {{"first", "@TWOPTS", "last"}, {"first", "-c", "dsn=a b", "-x", "tcpip", "last"}, "x.log", nullptr},
        {{"@twopts"}, {"-c", "dsn=a b", "-x", "tcpip"}, "x.log", nullptr},
        // The first line of a file: quoted words keep their blanks.
        {{"@" + file}, {"say \"hi\"", "a\"b", "c\\d"}, nullptr, "my stop"},
        // Neither a variable nor a file: the word disappears.
        {{"a", "@no-such-thing", "b"}, {"a", "b"}, nullptr, nullptr},
        // Only a regular file is read: a FIFO (no writer would ever come)
        // or a device is not waited on and disappears too.
        {{"a", "@" + fifo, "@/dev/zero", "b"}, {"a", "b"}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        Words w(c.words);
        a_common_opts* o = cmdopts_parse(&w.argc, &w.argv);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(w.kept(), c.kept) << c.words[0];
        EXPECT_EQ(str(o->logFileName), str(c.log));
        EXPECT_EQ(str(o->stopFileName), str(c.stop));
        cmdopts_free(o);
    }
    unsetenv("TwOpts");
}

// An @name met again inside its own expansion would expand without end:
// it is dropped and named on standard error. The same @name side by side,
// not inside itself, expands each time.
TEST(CommonOptions, AtNameInsideItsOwnExpansionIsReportedAndDropped) {
    setenv("SQLLOCALE", "Language=us_english", 1);
    ASSERT_EQ(lang_init(nullptr, nullptr, nullptr), LANG_READY);
    tw::test::TempDir dir;
    std::string file = dir.file("loop.txt");
    tw::test::write_file(file, "-x @" + file + " -y\n");
    setenv("TwSelf", "a @TWSELF b", 1);
    setenv("TwOne", "1 @TwTwo", 1);
    setenv("TwTwo", "2 @twone", 1);
    setenv("TwPlain", "p", 1);
    setenv("TwTwice", "@TwPlain @TwPlain", 1);
    std::string many;
    for (int i = 0; i < 45; ++i) many += "@TwTwice ";
    setenv("TwMany", many.c_str(), 1);
    const std::string loop = " refers to itself and is not expanded again.\n";

    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> kept;
        std::string reported;
    } cases[] = {
        {{"@TwSelf", "-k", "c"}, {"a", "b", "c"}, "The option @TWSELF" + loop},
        {{"@TwOne"}, {"1", "2"}, "The option @twone" + loop},
        {{"@" + file}, {"-x", "-y"}, "The option @" + file + loop},
        {{"@TwPlain", "@TwTwice", "@TwPlain"}, {"p", "p", "p", "p"}, ""},
        // At most 64 expansions: TwMany's own, then 21 times TwTwice and
        // its two TwPlain; the other 24 @TwTwice words are dropped.
        {{"@TwMany", "z"}, std::vector<std::string>(42, "p"), ""},
    };
    cases[4].kept.push_back("z");
    for (int i = 0; i < 24; ++i) cases[4].reported += "More than 64 @ options: @TwTwice is not expanded.\n";
    for (const auto& c : cases) {
        Words w(c.words);
        testing::internal::CaptureStderr();
        a_common_opts* o = cmdopts_parse(&w.argc, &w.argv);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.reported) << c.words[0];
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(w.kept(), c.kept) << c.words[0];
        cmdopts_free(o);
    }
    for (const char* name : {"TwSelf", "TwOne", "TwTwo", "TwPlain", "TwTwice", "TwMany"}) unsetenv(name);
    lang_fini();
}

TEST(CommonOptions, SizesAndDurations) {
    struct {
        const char* text;
        uint32_t size;
        uint32_t seconds;
    } cases[] = {
        {"0", 0, 0},           {"10", 10, 600},          {"10K", 10240, 10},      {"3k", 3072, 3},
        {"2M", 2097152, 120},  {"2m", 2097152, 120},     {"5H", 5, 18000},        {"1d", 1, 86400},
        {"12x", 12, 12},       {" 7", 7, 420},           {"", 0, 0},              {"-5", 0, 0},
        {"4096M", UINT32_MAX, 245760}, {"99999999999", UINT32_MAX, UINT32_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_size(c.text), c.size) << c.text;
        EXPECT_EQ(parse_duration(c.text), c.seconds) << c.text;
    }
}

TEST(Usage, TextFromTheUsageIdsCutAt4096Bytes) {
    setenv("SQLLOCALE", "Language=us_english", 1);
    while (lang_state()->chosen.refCount > 0) lang_fini();
    ASSERT_EQ(lang_init(nullptr, nullptr, nullptr), LANG_READY);

    std::string whole = "Invalid option or value: -zz\r\n\r\nUsage: twtest [options]\n";
    char line[256];
    for (const uint16_t* id = app_usage_ids; *id; ++id) {
        ASSERT_GT(msg_text(*id, line, sizeof line), 0) << *id;
        whole += std::string(line) + "\r\n";
    }
    ASSERT_GT(whole.size(), 4096u);

    shown.clear();
    usage_show("-zz");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].size(), 4095u);
    EXPECT_EQ(shown[0], whole.substr(0, 4095));

    shown.clear();
    usage_show(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].substr(0, 80), whole.substr(32, 80)) << "no offending word, no first lines";
    lang_fini();
}

} // namespace
