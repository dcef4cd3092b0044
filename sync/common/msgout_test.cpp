#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmdopts.h"
#include "gui.h"
#include "lang.h"
#include "msgout.h"
#include "test_support.h"
#include "time_format.h"

// The window layer and service support as the message output sees them:
// what reaches the console dialog is recorded, questions are answered.
namespace {
std::string console;
bool answer_yes = false;
std::string asked_title;
const char* running_service = nullptr;
} // namespace

// Threads write at the same time, as to the real console dialog.
std::mutex console_lock;
void gui_console_write(const char* text, int length) {
    std::lock_guard guard(console_lock);
    console.append(text, size_t(length));
}
int msgout_set_title(const char*) { return 1; }
int msg_pump(uint32_t) { return 1; }
void gui_progress_index(int32_t, int32_t) {}
void gui_progress_text(const char*) {}
bool gui_ask_yes_no(const char*, const char* title) {
    asked_title = title;
    return answer_yes;
}
bool service_is_running() { return running_service != nullptr; }
const char* service_name() { return running_service; }

namespace {

namespace fs = std::filesystem;
using tw::test::read_file;
using tw::test::TempDir;
using tw::test::write_file;

a_time_rec clock_now = {2024, 3, 5, 2, 64, 14, 7, 9, 123456};
void test_clock(a_time_rec* t) { *t = clock_now; }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class Output : public ::testing::Test {
protected:
    TempDir dir;
    a_common_opts opts{};
    std::string log = dir.file("server.log");

    void SetUp() override {
        setenv("SQLLOCALE", "Language=us_english", 1);
        while (lang_state()->chosen.refCount > 0) lang_fini();
        ASSERT_EQ(lang_init(nullptr, nullptr, nullptr), LANG_READY);
        clock_now = {2024, 3, 5, 2, 64, 14, 7, 9, 123456};
        log_set_clock(test_clock);
        console.clear();
        running_service = nullptr;
    }
    void TearDown() override {
        log_close();
        log_set_clock(nullptr);
        lang_fini();
    }
    void open_log(uint8_t flags, uint32_t size = 0) {
        opts.flags = flags | OPT_LOG_FILE;
        opts.logFileName = log.data();
        opts.sizeLimit = size;
        ASSERT_TRUE(log_open(&opts));
    }
};

TEST_F(Output, LinesAreMarkedAndIndented) {
    open_log(0);
    callback_error("first\r\nsecond\rthird");
    callback_msg("note\n");
    callback_msg(nullptr);
    std::string expected = "E. 03/05 14:07:09. first\r\n"
                           "                   second\r"
                           "                   third\n"
                           "I. 03/05 14:07:09. note\n\n"
                           "I. 03/05 14:07:09. (A message without text was written.)\n";
    EXPECT_EQ(read_file(log), expected);
    EXPECT_EQ(console, expected) << "the console dialog shows the same";
}

TEST_F(Output, LogOnlyTextsAndTheDisplayOption) {
    open_log(0);
    callback_log("quiet");
    EXPECT_EQ(console, "");
    log_close();
    open_log(OPT_DISPLAY_LOG);
    callback_log("shown");
    EXPECT_EQ(console, "I. 03/05 14:07:09. shown\n");
    EXPECT_EQ(lines_of(read_file(log)).size(), 2u);
    // Without a log file a log-only text goes to the console.
    log_close();
    console.clear();
    ASSERT_TRUE(log_open(nullptr));
    callback_log("nowhere else");
    EXPECT_EQ(console, "I. 03/05 14:07:09. nowhere else\n");
}

TEST_F(Output, AppendsOrTruncates) {
    write_file(log, "old line\n");
    open_log(0);
    callback_msg("new");
    EXPECT_EQ(lines_of(read_file(log)).size(), 2u);
    log_close();
    open_log(OPT_TRUNCATE);
    callback_msg("only");
    EXPECT_EQ(read_file(log), "I. 03/05 14:07:09. only\n");
}

TEST_F(Output, RotationAtTheSizeLimit) {
    // A name of today's stem is already taken: the next counter is used.
    write_file(dir.file("24030500.log"), "earlier\n");
    open_log(OPT_SIZE_LIMIT, 10000);
    std::string text(80, 'x');
    int written = 0;
    while (!fs::exists(dir.file("24030501.log")) && written < 200) {
        callback_msg(text.c_str());
        ++written;
    }
    ASSERT_TRUE(fs::exists(dir.file("24030501.log")));
    EXPECT_EQ(read_file(dir.file("24030500.log")), "earlier\n") << "never replaced";
    std::string moved = read_file(dir.file("24030501.log"));
    EXPECT_LE(moved.size(), 10000u);
    EXPECT_GT(moved.size(), 10000u - 100);
    // The new log begins with message 8045, then the text that did not fit.
    std::vector<std::string> fresh = lines_of(read_file(log));
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[0], "I. 03/05 14:07:09. The log file " + log + " was moved to " + dir.file("24030501.log") +
                            "; a new log file begins.");
    EXPECT_EQ(fresh[1], "I. 03/05 14:07:09. " + text);
    EXPECT_EQ(lines_of(moved).size() + 1, size_t(written));
    EXPECT_EQ(log_state()->bytesWritten, uint32_t(read_file(log).size()));

    // On the next day the counter starts again.
    clock_now.day = 6;
    ASSERT_TRUE(log_rotate());
    EXPECT_TRUE(fs::exists(dir.file("24030600.log")));
}

TEST_F(Output, ASizeBelowTheSmallestIsRaisedAndSaidSo) {
    // The option scan raised -os 5000 to 10000; the log says so once it
    // is open, and says nothing when the size was kept.
    opts.sizeAsked = 5000;
    open_log(OPT_SIZE_LIMIT, 10000);
    log_report_size_raised(&opts);
    EXPECT_EQ(read_file(log), "I. 03/05 14:07:09. The size given with -os, 5000 bytes, is below the smallest, 10000: "
                              "the log is moved aside when it would pass 10000 bytes.\n");
    EXPECT_EQ(console, read_file(log)) << "shown in the window too";
    log_close();
    std::filesystem::remove(log);
    opts.sizeAsked = 10000;
    open_log(OPT_SIZE_LIMIT, 10000);
    log_report_size_raised(&opts);
    EXPECT_EQ(read_file(log), "");
}

TEST_F(Output, RotationExtensionAndFailedMove) {
    opts.rotateExtension = "TWC";
    open_log(OPT_SIZE_LIMIT | OPT_TRUNCATE, 10000);
    callback_msg("kept");
    ASSERT_TRUE(log_rotate());
    EXPECT_EQ(read_file(dir.file("24030500.TWC")), "I. 03/05 14:07:09. kept\n");
    log_close();

    // A log whose rotation name would not fit the path limit cannot be
    // moved: it goes on, emptied neither by -ot nor by the failed move.
    std::string deep = dir.path() + "/" + std::string(250 - dir.path().size(), 'd');
    fs::create_directories(deep);
    log = deep + "/a";
    ASSERT_LT(log.size(), 259u);
    open_log(OPT_SIZE_LIMIT | OPT_TRUNCATE, 10000);
    std::string text(2000, 'y');
    for (int i = 0; i < 8; ++i) callback_msg(text.c_str());
    EXPECT_EQ(lines_of(read_file(log)).size(), 8u);
    EXPECT_EQ(console.find("was moved"), std::string::npos);
}

TEST_F(Output, LongTimestampsAndLongLinesFitTheLineBuffer) {
    open_log(0);
    snprintf(log_state()->picture, sizeof log_state()->picture, "%s",
             "yyyy-mm-dd hh:nn:ss.ssssss #jjj# yyyy-mm-dd hh:nn:ss.ssssss ");
    // Short enough for a fixed allowance of 50 bytes, too long for the
    // real prefix.
    std::string text(1990, 'z');
    callback_msg(text.c_str());
    EXPECT_EQ(read_file(log), "I. 2024-03-05 14:07:09.123456 #065# 2024-03-05 14:07:12.123456 " + text + "\n");
}

TEST_F(Output, ErrorsReachTheEventLogOfAService) {
    std::string events = tw::test::stand_in_root() + "/eventlog.txt";
    fs::remove(events);
    ASSERT_TRUE(log_open(nullptr));
    callback_error("interactive failure");
    EXPECT_FALSE(fs::exists(events)) << "no event log entry without a service";
    running_service = "TwSync";
    callback_error("service failure");
    callback_msg("plain message");
    std::vector<std::string> entries = lines_of(read_file(events));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].find("\tTwSync\tERROR\t1\tE. 03/05 14:07:09. service failure"), std::string::npos)
        << entries[0];
    event_report_error("direct", "Source");
    EXPECT_EQ(lines_of(read_file(events)).size(), 2u);
}

TEST_F(Output, Confirmations) {
    ASSERT_TRUE(log_open(nullptr));
    answer_yes = true;
    EXPECT_NE(callback_confirm("Go on?"), 0);
    EXPECT_EQ(asked_title, "Please confirm");
    answer_yes = false;
    EXPECT_EQ(callback_confirm("Go on?"), 0);
    running_service = "TwSync";
    asked_title.clear();
    EXPECT_NE(callback_confirm("Go on?"), 0) << "a service never asks";
    EXPECT_EQ(asked_title, "");
}

TEST_F(Output, StopFile) {
    std::string stop = dir.file("stop");
    opts.stopFileName = stop.data();
    ASSERT_TRUE(log_open(&opts));
    EXPECT_FALSE(msgout_stop_file_seen());
    write_file(stop, "");
    EXPECT_TRUE(msgout_stop_file_seen());
}

TEST_F(Output, CallbackAddresses) {
    EXPECT_EQ(get_callback_msg(), &callback_msg);
    EXPECT_EQ(get_callback_error(), &callback_error);
    EXPECT_EQ(get_callback_confirm(), &callback_confirm);
    EXPECT_EQ(get_callback_log(), &callback_log);
    EXPECT_EQ(get_callback_msgqueue(), &callback_msgqueue);
    EXPECT_EQ(get_callback_settitle(), &callback_settitle);
    EXPECT_EQ(get_callback_progress_index(), &callback_progress_index);
    EXPECT_EQ(get_callback_progress_text(), &callback_progress_text);
    EXPECT_EQ(callback_settitle("t"), 1);
    EXPECT_EQ(callback_msgqueue(0), 1);
}

TEST_F(Output, ThreadsWriteWholeLines) {
    open_log(OPT_SIZE_LIMIT, 20000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 150; ++i) {
                std::string text = "thread " + std::to_string(t) + " line " + std::to_string(i) + "\nmore";
                callback_msg(text.c_str());
            }
        });
    for (auto& th : threads) th.join();
    size_t total = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        for (const auto& line : lines_of(read_file(entry.path().string()))) {
            bool first = line.rfind("I. 03/05 14:07:09. ", 0) == 0;
            bool second = line == "                   more";
            EXPECT_TRUE(first || second) << line;
            if (first && line.find("thread ") != std::string::npos) ++total;
        }
    }
    EXPECT_EQ(total, 600u);
}

TEST(TimeFormat, Pictures) {
    a_time_rec t = {2024, 7, 4, 4, 185, 15, 5, 9, 120300};
    a_time_rec morning = {2024, 1, 9, 2, 8, 0, 30, 0, 0};
    struct {
        const char* picture;
        const a_time_rec* time;
        const char* expected;
    } cases[] = {
        {"mm/dd hh:nn:ss. ", &t, "07/04 15:05:09. "},
        {"hh:mm:ss", &t, "15:05:09"},              // mm after a colon: minutes
        {"yy yyyy j jjj", &t, "24 2024 186 186"},
        {"d dd ddd Dddd DDDD", &t, "5 04 thu Thur THUR"},
        {"MMM Mmmm mmmmmmmmm", &t, "JUL July july"},
        {"FMMMM FMMMM", &t, "JUIL JUIL"},
        {"h:nn AA", &t, "3:05 PM"},
        {"hh:nn a p", &morning, "12:30 a "},
        {"Hh:nn Pp", &t, "3:05 Pm"},
        {"ss.ss", &t, "09.12"},
        {"ss.ssssss ss", &t, "09.120300 12"},   // every later S run is a fraction
        {"ss.Sssss", &t, "09.1203"},            // no padding: trailing zeros go
        {"iii uuuuuu", &t, "120 120300"},
        {"m:n yY", &t, "7:5 24"},
        {"j", &t, "186"},
        {"jj", &t, "**"},                          // a number longer than its run
        {"<%x>", &t, "<%x>"},
    };
    char out[64];
    for (const auto& c : cases) {
        EXPECT_EQ(time_format(out, sizeof out, c.picture, c.time), strlen(c.expected)) << c.picture;
        EXPECT_STREQ(out, c.expected) << c.picture;
    }

    // French names in code page 850, and the short forms of a run of four.
    struct {
        int month;
        const char* expected;
    } french[] = {{1, "jan"}, {2, "f\x82v"}, {3, "mars"}, {7, "juil"}, {8, "ao\x96t"}, {9, "sept"}, {12, "d\x82" "c"}};
    for (const auto& f : french) {
        a_time_rec m = t;
        m.month = f.month;
        time_format(out, sizeof out, "Fmmmm", &m);
        EXPECT_STREQ(out, f.expected) << f.month;
    }
    a_time_rec bad = t;
    bad.month = 13;
    bad.weekday = 9;
    time_format(out, sizeof out, "MMM DDD", &bad);
    EXPECT_STREQ(out, "ERR ERR");
    EXPECT_EQ(time_format(out, 6, "yyyy-mm-dd", &t), 5u);
    EXPECT_STREQ(out, "2024-");
}

} // namespace
