#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_shell.h"
#include "common_test.h"
#include "process.h"
#include "w32/registry.h"
#include "w32/service.h"

namespace {

using tw::test::read_file;
using tw::test::TempDir;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The test program run as a person would, with its output in files so
// that the test can look while it runs and send it signals, and the hooks
// it was asked for recorded in the test's directory.
class Probe {
public:
    Probe(const TempDir& dir, std::vector<std::string> args, std::map<std::string, std::string> env = {},
          tw::test::Input input = tw::test::Input::none)
        : dir_(dir), process_("shell_probe", std::move(args), with_record(dir, std::move(env)), input) {}
    std::string record_path() const { return dir_.file("record"); }
    std::vector<std::string> record() const { return lines_of(read_file(record_path())); }
    std::string out() const { return process_.out(); }
    std::string err() const { return process_.err(); }

    // Waits until the condition holds (at most 20 seconds).
    bool wait_for(const std::function<bool()>& condition) {
        for (int i = 0; i < 2000; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool wait_for_record(const std::string& line) {
        return wait_for([&] { return read_file(record_path()).find(line + "\n") != std::string::npos; });
    }
    void signal(int number) { process_.signal(number); }
    // The exit code, or -1 when it did not end within 30 seconds.
    int finish() { return process_.finish(); }

private:
    static std::map<std::string, std::string> with_record(const TempDir& dir, std::map<std::string, std::string> env) {
        env["PROBE_RECORD"] = dir.file("record");
        return env;
    }
    const TempDir& dir_;
    tw::test::Process process_;
};

// The record without the trace lines.
std::vector<std::string> hooks(const std::vector<std::string>& record) {
    std::vector<std::string> out;
    for (const std::string& line : record)
        if (line.rfind("trace ", 0) != 0) out.push_back(line);
    return out;
}

TEST(Shell, HookOrderAndTheLowBitsOfTheRunWithCloseAndLog) {
    TempDir dir;
    Probe p(dir, {"-k", "-o", dir.file("log"), "say=hello there", "result=300"});
    EXPECT_EQ(p.finish(), 300 & 0xFF);
    EXPECT_EQ(hooks(p.record()),
              (std::vector<std::string>{"startup", "gui_params show 10", "parse_args [probe] [say=hello there] [result=300]",
                                        "run", "run end 300", "free_settings"}));
    EXPECT_EQ(p.record()[2], "trace main thread started");
    EXPECT_NE(p.out().find("hello there\n"), std::string::npos);
    EXPECT_NE(read_file(dir.file("log")).find("hello there"), std::string::npos);
}

TEST(Shell, ExitCodesWithoutAWindowToClose) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int code;
        std::string last_hook;
        std::string shown;  // on standard error (entry) or output (main sequence)
    };
    const Case cases[] = {
        // The settings are freed (they may hold a password); nothing runs.
        {"program asks to stop", {"stop"}, {}, 5, "free_settings", ""},
        {"-k closes after a run that went well", {"-k"}, {}, 0, "free_settings", ""},
        {"no language at the entry", {"-k"}, {{"SQLLOCALE", "Language"}}, 1, "startup",
         "Error\nAn error occurred parsing the SQLLOCALE environment variable."},
        {"no language in the main sequence", {}, {{"SQLLOCALE", "Language"}, {"PROBE_GUI_MAIN", "1"}}, 3, "",
         "An error occurred parsing the SQLLOCALE environment variable.\n"},
        // A failure, not the 0 of a closed window; the program never runs.
        {"no window can be made", {}, {{"PROBE_COMMAND_LINE", "-k say=x"}, {"PROBE_PREV_INSTANCE", "1"}}, 1,
         "gui_params show 10", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Probe p(dir, c.args, c.env);
        EXPECT_EQ(p.finish(), c.code);
        std::vector<std::string> h = hooks(p.record());
        EXPECT_EQ(h.empty() ? "" : h.back(), c.last_hook);
        if (c.code == 5) {
            EXPECT_EQ(std::count(h.begin(), h.end(), "run"), 0);
        }
        EXPECT_NE((p.err() + p.out()).find(c.shown), std::string::npos);
    }
}

TEST(Shell, MinimizedWithQ) {
    TempDir dir;
    Probe p(dir, {"-q", "-k"});
    EXPECT_EQ(p.finish(), 0);
    EXPECT_EQ(hooks(p.record())[1], "gui_params show 6");
}

TEST(Shell, ClosingTheWindowWithSigint) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string running;  // the record line after which the window waits
        int code;
        int signal = SIGINT;
    };
    const Case cases[] = {
        {"a run that pumps until the close", {"wait"}, "waiting", 0},
        {"SIGTERM closes the window as well", {"wait"}, "waiting", 0, SIGTERM},
        // At a terminal the window stays for the person to read; the
        // failure stays the exit code.
        {"-k without log after a failed run keeps the window", {"-k", "result=7"}, "run end 7", 7},
        {"the window of a finished run", {"result=9"}, "run end 9", 9},
        {"the window of a run that went well", {"result=0"}, "run end 0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Probe p(dir, c.args, {}, tw::test::Input::terminal);
        ASSERT_TRUE(p.wait_for_record(c.running));
        p.signal(c.signal);
        EXPECT_EQ(p.finish(), c.code);
        EXPECT_EQ(hooks(p.record()).back(), "free_settings");
    }
}

TEST(Shell, UsageAfterAWordThatIsRefused) {
    TempDir dir;
    Probe p(dir, {"-o", dir.file("log"), "bad"});
    // Without a terminal no one can close the usage window: the program
    // ends by itself.
    EXPECT_EQ(p.finish(), 255);
    EXPECT_NE(p.out().find("Usage: probe [options]"), std::string::npos);
    EXPECT_NE(p.out().find("Invalid option or value: bad"), std::string::npos);
    EXPECT_EQ(hooks(p.record()).back(), "free_settings none");
}

TEST(Shell, WordsSurviveTheCommandLine) {
    TempDir dir;
    Probe p(dir, {"-k", "a b", "", "say \"hi\"", "back\\slash\\", "tab\there", "\"lead"});
    EXPECT_EQ(p.finish(), 0);
    EXPECT_EQ(hooks(p.record())[2],
              "parse_args [probe] [a b] [] [say \"hi\"] [back\\slash\\] [tab\there] [\"lead]");
}

TEST(Shell, DoubleByteWordsSurviveTheCommandLine) {
    TempDir dir;
    // The second byte of the character is a backslash.
    Probe p(dir, {"-k", "a \x95\x5c", "\x95\x5c\x95\x5c"}, {{"W32_ACP", "932"}});
    EXPECT_EQ(p.finish(), 0);
    EXPECT_EQ(hooks(p.record())[2], "parse_args [probe] [a \x95\x5c] [\x95\x5c\x95\x5c]");
}

TEST(CommandWords, Splitting) {
    struct Case {
        const char* name;
        const char* line;
        std::vector<std::string> words;
        const char* acp = "1252";
    };
    const Case cases[] = {
        {"blanks, CR and LF separate", "  a  b\r\nc ", {"a", "b", "c"}},
        {"a tab does not separate", "a\tb c", {"a\tb", "c"}},
        {"quotes group", "\"a b\" c", {"a b", "c"}},
        {"escaped quotes inside quotes", "\"say \\\"hi\\\"\" x", {"say \"hi\"", "x"}},
        {"escaped backslash inside quotes", "\"a\\\\b\"", {"a\\b"}},
        {"other backslashes stay", "\"a\\b\" c\\d", {"a\\b", "c\\d"}},
        {"backslash-quote outside quotes", "a\\\"b", {"a\"b"}},
        {"empty quotes", "\"\" x", {"", "x"}},
        {"quote left open", "\"open end", {"open end"}},
        {"nothing", "", {}},
        {"double-byte pairs are whole", "\"\x95\\\" x", {"\x95\\", "x"}, "932"},
        {"the same bytes in 1252", "\"\x95\\\" x\"", {"\x95\" x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tw::test::ScopedEnv env{{"W32_ACP", c.acp}};
        std::string line = c.line;
        char** words = nullptr;
        int count = cmdline_split(line.data(), "prog", &words);
        ASSERT_NE(words, nullptr);
        std::vector<std::string> got;
        for (int i = 1; i < count; ++i) got.push_back(words[i]);
        EXPECT_EQ(got, c.words);
        EXPECT_STREQ(words[0], "prog");
        EXPECT_EQ(words[count], nullptr);
        cmdline_free(words);
    }
    char** words = nullptr;
    EXPECT_EQ(cmdline_split(nullptr, "prog", &words), 1);
    cmdline_free(words);
}

// Event-log entries: source, type and event id of each line.
std::vector<std::string> events(const std::string& source) {
    std::vector<std::string> out;
    for (const std::string& line : lines_of(read_file(tw::test::stand_in_root() + "/eventlog.txt"))) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
        if (fields.size() >= 5 && fields[1] == source) out.push_back(fields[2] + " " + fields[3] + " " + fields[4]);
    }
    return out;
}

std::vector<std::string> status_reports(const std::string& name) {
    return lines_of(read_file(tw::test::stand_in_root() + "/services/" + name + ".status"));
}

void set_parameters(const std::string& name, const std::string& value) {
    HKEY key;
    std::string path = "System\\CurrentControlSet\\Services\\" + name + "\\Parameters";
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "Parameters", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
    RegCloseKey(key);
}

TEST(Service, NameFromTheHvWord) {
    struct Case {
        std::vector<std::string> args;
        std::string name;
    };
    const Case cases[] = {
        {{"-hvalpha"}, "alpha"},
        {{"-hv", "beta"}, "beta"},
        {{"/hvgamma"}, "gamma"},
        {{"-hvone", "x", "-hv", "delta"}, "delta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Probe p(dir, c.args);
        EXPECT_EQ(p.finish(), 1);
        std::vector<std::string> e = events(c.name);
        ASSERT_FALSE(e.empty());
        EXPECT_EQ(e[0], "INFORMATION 6889 Service " + c.name + " is starting.");
        // Without a Parameters value the start fails.
        EXPECT_EQ(e.back(), "ERROR 6825 The service could not start its main thread.");
        EXPECT_EQ(status_reports(c.name).back().substr(0, 2), "1\t");
    }
}

TEST(Service, WithoutLanguageTheFailureGoesToTheEventLogAndStandardError) {
    TempDir dir;
    Probe p(dir, {"-hvnolanguage"}, {{"SQLLOCALE", "Language"}});
    EXPECT_EQ(p.finish(), 1);
    const std::string text = "An error occurred parsing the SQLLOCALE environment variable.";
    std::vector<std::string> e = events("nolanguage");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].rfind("ERROR ", 0), 0u) << e[0];
    EXPECT_NE(e[0].find(text), std::string::npos) << e[0];
    // No message box waits for a person who is not there.
    EXPECT_EQ(p.err(), text + "\n");
    EXPECT_TRUE(status_reports("nolanguage").empty());
}

TEST(Service, StartsRunsAndStopsOnSigterm) {
    // The program takes a while to end after it saw the stop.
    set_parameters("probesvc", "-k wait linger=1500");
    TempDir dir;
    Probe p(dir, {"-hv", "probesvc"});
    ASSERT_TRUE(p.wait_for([] {
        auto r = status_reports("probesvc");
        return !r.empty() && r.back().rfind("4\t", 0) == 0;
    }));
    ASSERT_TRUE(p.wait_for_record("waiting"));
    p.signal(SIGTERM);
    EXPECT_EQ(p.finish(), 1);
    std::vector<std::string> r = status_reports("probesvc");
    ASSERT_GE(r.size(), 5u);
    // state, checkpoint, wait hint, exit code, service exit code, controls accepted
    EXPECT_EQ(r[0], "2\t10020\t1000\t0\t0\t0");
    EXPECT_EQ(r[1], "2\t10040\t1000\t0\t0\t0");
    EXPECT_EQ(r[2], "4\t0\t0\t0\t0\t7");
    EXPECT_EQ(r[3], "3\t20000\t3000\t0\t0\t7");
    // Meanwhile the stop stays pending, with rising checkpoints.
    EXPECT_EQ(r[4], "3\t20001\t3000\t0\t0\t7");
    EXPECT_EQ(r.back(), "1\t0\t0\t0\t0\t7");
    EXPECT_EQ(events("probesvc"),
              (std::vector<std::string>{"INFORMATION 6889 Service probesvc is starting.",
                                        "INFORMATION 1 Service not able to access Desktop",
                                        "INFORMATION 6892 Service probesvc has started.",
                                        "INFORMATION 6864 Service probesvc has stopped."}));
    // The program's clean-up runs before the service reports stopped.
    std::vector<std::string> h = hooks(p.record());
    EXPECT_EQ(std::vector<std::string>(h.end() - 4, h.end()),
              (std::vector<std::string>{"stop seen", "run end 0", "free_settings", "service_stop"}));
}

TEST(Service, AWindowThatCannotBeMadeFailsTheStart) {
    set_parameters("nowindow", "-k say=x");
    TempDir dir;
    Probe p(dir, {"-hvnowindow"}, {{"PROBE_COMMAND_LINE", ""}, {"PROBE_PREV_INSTANCE", "1"}});
    EXPECT_EQ(p.finish(), 1);
    EXPECT_EQ(hooks(p.record()).back(), "gui_params show 10");
    std::vector<std::string> e = events("nowindow");
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.back(), "ERROR 6825 The service could not start its main thread.");
    std::vector<std::string> r = status_reports("nowindow");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().substr(0, 2), "1\t");
    EXPECT_EQ(std::count(r.begin(), r.end(), "4\t0\t0\t0\t0\t7"), 0);  // never running
}

TEST(Service, RefusedParametersStopTheService) {
    set_parameters("refusing", "bad");
    TempDir dir;
    Probe p(dir, {"-hvrefusing"});
    EXPECT_EQ(p.finish(), 1);
    std::vector<std::string> e = events("refusing");
    ASSERT_GE(e.size(), 3u);
    EXPECT_EQ(e[e.size() - 2], "ERROR 6847 Invalid parameters: bad");
    EXPECT_EQ(e.back(), "ERROR 6825 The service could not start its main thread.");
    std::vector<std::string> fields;
    std::istringstream last(status_reports("refusing").back());
    for (std::string f; std::getline(last, f, '\t');) fields.push_back(f);
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[0], "1");
    EXPECT_NE(fields[3], "0");  // the failure's error code
}

} // namespace
