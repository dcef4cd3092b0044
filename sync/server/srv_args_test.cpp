#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app_data.h"
#include "dyn_array.h"
#include "engine_parms.h"
#include "lang.h"
#include "msgout.h"
#include "srv_args.h"
#include "srv_streams.h"
#include "test_support.h"

namespace {

// Command words as the shell hands them over: writable, with word 0 and a
// null end.
struct Words {
    std::vector<std::string> texts;
    std::vector<char*> argv;
    explicit Words(const std::vector<std::string>& words) : texts{"twserver"} {
        texts.insert(texts.end(), words.begin(), words.end());
        for (std::string& t : texts) argv.push_back(t.data());
        argv.push_back(nullptr);
    }
    int argc() const { return int(texts.size()); }
};

// The fields that differ from a block of defaults, the connection string
// with its word index, and the stream list when it is not the default one.
std::string describe(const a_engine_parms& p) {
    a_engine_parms d;
    parms_init(&d, 0, nullptr);
    parms_validate(&d);
    std::ostringstream out;
    out << "c=" << (p.connectString ? p.connectString : "(null)") << "@"
        << srv_settings()->connectWordIndex;
    auto field = [&](const char* name, long value, long def) {
        if (value != def) out << " " << name << "=" << value;
    };
    if (p.verbose != d.verbose) out << " v=" << std::hex << int(p.verbose) << std::dec;
    field("vn", p.verboseMore, d.verboseMore);
    field("hi", p.hiFlags, d.hiFlags);
    field("bc", p.bcSize, d.bcSize);
    field("bn", p.bnSize, d.bnSize);
    field("u", p.uploadSize, d.uploadSize);
    field("cn", p.cnCount, d.cnCount);
    field("cr", p.crCount, d.crCount);
    field("w", p.workerCount, d.workerCount);
    field("wu", p.wuCount, d.wuCount);
    if (p.hwLetters) out << " hw=" << p.hwLetters;
    field("i", p.isolation, d.isolation);
    field("r", p.retryCount, d.retryCount);
    field("rd", p.retryDelay, d.retryDelay);
    field("s", p.sValue, d.sValue);
    field("a", p.autoFlag, d.autoFlag);
    if (p.hlText) out << " hl=" << p.hlText;
    field("zu", p.zuFlag, d.zuFlag);
    field("zs", p.zsFlag, d.zsFlag);
    std::string streams;
    for (uint32_t i = 0; i < dynarray_count(p.streams); ++i) {
        const a_stream_spec* s = srv_stream_at(&p, i);
        streams += std::string(i ? "|" : "") + s->text + "@" + std::to_string(s->wordIndex);
    }
    if (streams != "tcpip@0") out << " x=" << streams;
    return out.str();
}

// The block described, or "null@" and the index of the offending word.
std::string parse(const std::vector<std::string>& words, std::vector<std::string>* after = nullptr) {
    Words w(words);
    int bad = -1;
    a_engine_parms* parms = srv_parse_args(w.argc(), w.argv.data(), nullptr, &bad);
    if (after)
        for (int i = 0; i < w.argc(); ++i) after->push_back(w.argv[size_t(i)]);
    if (!parms) return "null@" + std::to_string(bad);
    std::string text = describe(*parms);
    srv_free_settings(parms);
    return text;
}

TEST(ServerCommandLine, WordsToBlockFieldsOrToTheOffendingWord) {
    struct Case {
        std::vector<std::string> words;
        const char* expected;
    };
    const Case cases[] = {
        {{"-c", "db"}, "c=db@2"},
        {{"/c", "db"}, "c=db@2"},
        {{}, "null@1"},
        // Without -c, or after -?, the usage (no offending word).
        {{"-w", "3"}, "null@3"},
        {{"-c", "db", "-?"}, "null@4"},
        {{"-c"}, "null@1"},
        {{"-cdb"}, "null@1"},
        // Streams: the default tcpip stays in front unless an item names
        // tcpip; later tcpip items remove nothing.
        {{"-x", "http", "-c", "db"}, "c=db@4 x=tcpip@0|http@2"},
        {{"-x", "TCPIP{port=1},http", "-c", "db"}, "c=db@4 x=TCPIP{port=1}@2|http@2"},
        {{"-xtcpip,tcpip{port=2}", "-x", "tcpip", "-c", "db"},
         "c=db@5 x=tcpip@1|tcpip{port=2}@1|tcpip@3"},
        {{"-x", "a,,b", "-c", "db"}, "c=db@4 x=tcpip@0|a@2|@2|b@2"},
        {{"-c", "db", "-x"}, "null@3"},
        // Retries and their delay.
        {{"-rd30", "-c", "db"}, "c=db@3"},
        {{"-rd7", "-c", "db"}, "c=db@3 rd=7"},
        {{"-rd31", "-c", "db"}, "null@1"},
        {{"-rd-1", "-c", "db"}, "null@1"},
        {{"-r", "d12", "-c", "db"}, "c=db@4 rd=12"},
        {{"-r", " 12x", "-c", "db"}, "c=db@4 r=12"},
        {{"-r3", "-s", "20", "-c", "db"}, "c=db@5 r=3 s=20"},
        // Values outside an option's range (its field's width where no
        // other is given) are refused rather than cut into another value.
        {{"-r", "32767", "-s32767", "-c", "db"}, "c=db@5 r=32767 s=32767"},
        {{"-r", "70000", "-c", "db"}, "null@1"},
        {{"-r", "-1", "-c", "db"}, "null@1"},
        {{"-s", "32768", "-c", "db"}, "null@1"},
        {{"-s-2", "-c", "db"}, "null@1"},
        {{"-rd65566", "-c", "db"}, "null@1"},
        {{"-rd99999", "-c", "db"}, "null@1"},
        {{"-rd", "9", "-c", "db"}, "null@1"},
        {{"-r", "", "-c", "db"}, "null@1"},
        {{"-w", "-5", "-c", "db"}, "null@1"},
        {{"-wu", "-1", "-c", "db"}, "null@1"},
        {{"-w", "2147483648", "-c", "db"}, "null@1"},
        {{"-w", "99999999999999999999", "-c", "db"}, "null@1"},
        {{"-w", "2147483647", "-c", "db"}, "c=db@4 cn=2147483647 w=2147483647"},
        {{"-cn", "-1", "-c", "db"}, "null@1"},
        {{"-cr", "2147483648", "-c", "db"}, "null@1"},
        {{"-zt", "-1", "-c", "db"}, "null@1"},
        {{"-zt", "4294967296", "-c", "db"}, "null@1"},
        {{"-u", "4095M", "-c", "db"}, "c=db@4 u=4293918720"},
        {{"-u", "4096M", "-c", "db"}, "null@1"},
        {{"-u", "4194304k", "-c", "db"}, "null@1"},
        {{"-u", "-1K", "-c", "db"}, "null@1"},
        {{"-bn", "2047M", "-bc", "4294967295", "-c", "db"}, "c=db@6 bc=4294967295 bn=2146435072"},
        {{"-bn", "2048M", "-c", "db"}, "null@1"},
        {{"-bc", "-1", "-c", "db"}, "null@1"},
        // Verbosity letters.
        {{"-v", "-c", "db"}, "c=db@3 v=1"},
        {{"-vrs", "-c", "db"}, "c=db@3 v=7"},
        {{"-v", "rs", "-c", "db"}, "c=db@4 v=7"},
        {{"-vabcdnrstx", "-c", "db"}, "c=db@3 v=ff vn=3"},
        {{"-vt", "-c", "db"}, "c=db@3 v=2d"},
        {{"-vq", "-c", "db"}, "null@1"},
        // Workers.
        {{"-w", "0", "-c", "db"}, "null@1"},
        {{"-wu", "0", "-c", "db"}, "null@1"},
        {{"-w"}, "null@1"},
        {{"-w", "3", "-c", "db"}, "c=db@4 cn=4 w=3"},
        {{"-w", "3", "-wu", "2", "-c", "db"}, "c=db@6 cn=4 w=3 wu=2"},
        {{"-w", "3", "-wu", "9", "-c", "db"}, "c=db@6 cn=4 w=3"},
        {{"-wx", "-c", "db"}, "c=db@3"},
        {{"-wu5", "-c", "db"}, "null@1"},
        {{"-cn", "2", "-cr", "7", "-c", "db"}, "c=db@6 cn=2 cr=7"},
        {{"-cx", "2", "-c", "db"}, "null@1"},
        // Sizes.
        {{"-u", "64K", "-c", "db"}, "c=db@4 u=65536"},
        {{"-u2m", "-c", "db"}, "c=db@3 u=2097152"},
        {{"-u", "0", "-c", "db"}, "c=db@4 u=0"},
        {{"-bc", "1M", "-bn", "4k", "-c", "db"}, "c=db@6 bc=1048576 bn=4096"},
        {{"-bx", "1", "-c", "db"}, "null@1"},
        {{"-bc1M", "-c", "db"}, "null@1"},
        // The -h family.
        {{"-hwA+b-", "-hwC+w-", "-c", "db"}, "c=db@4 hw=A+b-C+w-"},
        {{"-hwx+", "-c", "db"}, "null@1"},
        {{"-hwB+", "-c", "db"}, "null@1"},
        {{"-hwa", "-c", "db"}, "null@1"},
        {{"-hw", "-c", "db"}, "null@1"},
        {{"-hi", "-hl", "trace", "-c", "db"}, "c=db@5 hi=1 hl=trace"},
        {{"-hix", "-c", "db"}, "null@1"},
        {{"-hltrace", "-c", "db"}, "null@1"},
        {{"-h", "-c", "db"}, "c=db@3"},
        {{"-c", "db", "-h"}, "c=db@2"},
        {{"-h", "word", "-c", "db"}, "null@1"},
        {{"-hq", "-c", "db"}, "null@1"},
        // The rest.
        {{"-i2", "-c", "db"}, "c=db@3 i=2"},
        {{"-i", "0", "-c", "db"}, "c=db@4 i=0"},
        {{"-i4", "-c", "db"}, "null@1"},
        {{"-a", "-q", "-c", "db"}, "c=db@4 a=0"},
        {{"-zs-", "-zu-", "-c", "db"}, "c=db@4 zu=0 zs=0"},
        {{"-zs+", "-zu+", "-c", "db"}, "c=db@4"},
        {{"-zs", "-c", "db"}, "null@1"},
        {{"-zt", "0", "-c", "db"}, "null@1"},
        {{"-zt5", "-c", "db"}, "null@1"},
        {{"-k", "-c", "db"}, "null@1"},
        {{"-c", "db", "-w", "2", "-y"}, "null@5"},
        {{"stray", "-c", "db"}, "c=db@3"},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& w : c.words) words += w + " ";
        EXPECT_EQ(parse(c.words), c.expected) << words;
    }
}

TEST(ServerCommandLine, DefaultsOfTheBlock) {
    Words w({"-c", "db"});
    int bad;
    a_engine_parms* parms = srv_parse_args(w.argc(), w.argv.data(), nullptr, &bad);
    ASSERT_NE(parms, nullptr);
    const a_engine_parms& p = *parms;
    // Fields of the packed block are copied out before they are compared.
    int32_t argc = p.argc;
    char** argv = p.argv;
    EXPECT_EQ(argc, 3);
    EXPECT_EQ(argv, w.argv.data());
    struct Field {
        const char* name;
        long value;
        long expected;
    };
    const Field fields[] = {
        {"reserved8", long(p.reserved8), 0},   {"verbose", p.verbose, 0},
        {"verboseMore", p.verboseMore, 0},     {"hi", p.hiFlags, 0},
        {"bc", long(p.bcSize), 0},             {"bn", p.bnSize, -1},
        {"u", long(p.uploadSize), 524288},     {"cn", p.cnCount, 6},
        {"cr", p.crCount, 3},                  {"w", p.workerCount, 5},
        {"wu", p.wuCount, 0},                  {"reserved52", long(p.reserved52), 0},
        {"i", p.isolation, 1},                 {"r", p.retryCount, 10},
        {"rd", p.retryDelay, 30},              {"s", p.sValue, 10},
        {"reserved68", p.reserved68, 0},       {"reserved69", p.reserved69, 0},
        {"a", p.autoFlag, 1},                  {"reserved71", p.reserved71, 1},
        {"charset", p.charsetId, -3},          {"zu", p.zuFlag, 1},
        {"shutdown", p.shutdownRequest, 0},    {"zs", p.zsFlag, 1},
        {"zt", long(p.cpuCount), long(parms_cpu_count())},
    };
    for (const Field& f : fields) EXPECT_EQ(f.value, f.expected) << f.name;
    for (const void* text : {static_cast<const void*>(p.hwLetters), static_cast<const void*>(p.hlText),
                             static_cast<const void*>(p.userFile), static_cast<const void*>(p.userName),
                             static_cast<const void*>(p.userPassword)})
        EXPECT_EQ(text, nullptr);
    a_engine_text_fn callbacks[] = {p.msgCallback, p.errorCallback, p.logCallback, p.titleCallback};
    a_engine_text_fn expected[] = {get_callback_msg(), get_callback_error(), get_callback_log(),
                                   get_callback_settitle()};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(callbacks[i], expected[i]) << i;
    srv_free_settings(parms);
}

TEST(ServerCommandLine, ProcessorCountIsKeptWithinTheMachine) {
    Words w({"-zt", "1", "-c", "db"});
    int bad;
    a_engine_parms* parms = srv_parse_args(w.argc(), w.argv.data(), nullptr, &bad);
    ASSERT_NE(parms, nullptr);
    EXPECT_EQ(uint32_t(parms->cpuCount), 1u);
    srv_free_settings(parms);

    Words many({"-zt", "100000", "-c", "db"});
    parms = srv_parse_args(many.argc(), many.argv.data(), nullptr, &bad);
    ASSERT_NE(parms, nullptr);
    EXPECT_EQ(uint32_t(parms->cpuCount), parms_cpu_count());
    srv_free_settings(parms);
}

TEST(ServerCommandLine, PlainWordsMoveToTheFrontAndTheBlockHoldsTheWords) {
    std::vector<std::string> after;
    EXPECT_EQ(parse({"-c", "db", "one", "-w", "2", "two"}, &after), "c=db@2 cn=3 w=2");
    EXPECT_EQ(after, (std::vector<std::string>{"twserver", "one", "two", "one", "-w", "2", "two"}));

    Words w({"-x", "http", "-c", "db"});
    a_common_opts opts{};
    int bad;
    a_engine_parms* parms = srv_parse_args(w.argc(), w.argv.data(), &opts, &bad);
    ASSERT_NE(parms, nullptr);
    char** words = parms->argv;
    char* connect = parms->connectString;
    EXPECT_EQ(int(parms->argc), 5);
    EXPECT_EQ(words, w.argv.data());
    EXPECT_TRUE(opts.flags & OPT_CLOSE);
    // The texts point into the words.
    EXPECT_EQ(connect, w.argv[4]);
    EXPECT_EQ(srv_stream_at(parms, 1)->text, w.argv[2]);
    srv_free_settings(parms);
    srv_free_settings(nullptr);
}

TEST(ServerCommandLine, WindowParametersAndUsageLinesFromTheLanguage) {
    setenv("SQLLOCALE", "Language=us_english", 1);
    ASSERT_EQ(lang_init(nullptr, nullptr, nullptr), LANG_READY);
    char text[256];
    EXPECT_GT(msg_text(app_usage_title_id, text, sizeof text), 0);
    for (const uint16_t* id = app_usage_ids; *id; ++id)
        EXPECT_GT(msg_text(*id, text, sizeof text), 0) << *id;
    a_window_parms window{};
    app_gui_params(0, &window);
    EXPECT_STREQ(window.title, "Telmora Synchronization Server");
    EXPECT_STREQ(window.classText, "Telmora Synchronization Server Help");
    // The two window classes are named after these texts: equal texts
    // would make the second class fail to register, and no window.
    EXPECT_STRNE(window.title, window.classText);
    EXPECT_EQ(srv_settings()->bitmapId, 200);
    lang_fini();

    // Under Japanese the window shows the other bitmap; the English library
    // stands in for the Japanese one.
    std::string windows = tw::test::stand_in_root() + "/windows";
    std::filesystem::create_directories(windows);
    std::filesystem::copy_file(tw::test::bin_dir() + "/tnmgen.so", windows + "/tnmgja.so",
                               std::filesystem::copy_options::overwrite_existing);
    setenv("SQLLOCALE", "Language=japanese", 1);
    ASSERT_EQ(lang_init(nullptr, nullptr, nullptr), LANG_READY);
    ASSERT_STREQ(lang_chosen_code(), "ja");
    a_window_parms japanese{};
    app_gui_params(0, &japanese);
    EXPECT_EQ(srv_settings()->bitmapId, 201);
    EXPECT_EQ(japanese.bitmapId, 201);
    lang_fini();
    std::filesystem::remove(windows + "/tnmgja.so");
}

} // namespace
