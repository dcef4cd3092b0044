#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmdopts.h"
#include "gui_window.h"
#include "lang.h"
#include "msgout.h"
#include "test_support.h"
#include "w32/sync.h"

namespace {

using tw::test::TempDir;

// The main window and console dialog of one test, under a class name of
// its own.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(lang_init(nullptr, nullptr, nullptr), LANG_READY);
        app_clear_stop();
        static int serial = 0;
        title_ = "Test " + std::to_string(++serial);
        class_text_ = "Probe text " + std::to_string(serial);
        parms_.title = title_.data();
        parms_.classText = class_text_.data();
        parms_.showCommand = SW_SHOWNORMAL;
        ASSERT_TRUE(gui_class_names(&parms_));
        ASSERT_TRUE(gui_create_window(&parms_));
    }
    void TearDown() override {
        if (IsWindow(gui_main_window())) DestroyWindow(gui_main_window());
        drain();
        gui_free_window();
        gui_free_class_names(&parms_);
        app_clear_stop();
        lang_fini();
    }
    // Dispatches what is waiting; true when the quit message was among it.
    static bool drain() {
        MSG msg;
        bool quit = false;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) quit = true;
            else DispatchMessageA(&msg);
        }
        return quit;
    }
    static std::string text() {
        HWND edit = GetDlgItem(gui_console_dialog(), CONSOLE_TEXT_ID);
        std::string t(size_t(GetWindowTextLengthA(edit)), '\0');
        GetWindowTextA(edit, t.data(), int(t.size() + 1));
        return t;
    }

    std::string title_;
    std::string class_text_;
    a_window_parms parms_{};
};

TEST_F(Window, ConsoleDialogFillsTheMainWindowsClientArea) {
    HWND dialog = gui_console_dialog();
    ASSERT_NE(dialog, nullptr);
    for (int id : {CONSOLE_FRAME_ID, CONSOLE_TEXT_ID, CONSOLE_CLOSE_ID}) EXPECT_NE(GetDlgItem(dialog, id), nullptr) << id;
    RECT client, dialog_rect, window, work;
    GetClientRect(gui_main_window(), &client);
    GetWindowRect(dialog, &dialog_rect);
    EXPECT_EQ(client.right, dialog_rect.right - dialog_rect.left);
    EXPECT_EQ(client.bottom, dialog_rect.bottom - dialog_rect.top);
    GetWindowRect(gui_main_window(), &window);
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_GE(window.left, work.left);
    EXPECT_LE(window.right, work.right);
    EXPECT_EQ(window.left - work.left, work.right - window.right);
    char name[64];
    GetClassNameA(gui_main_window(), name, sizeof name);
    char expected[64];
    snprintf(expected, sizeof expected, "%s CLASS%lx", title_.c_str(), static_cast<unsigned long>(GetCurrentProcessId()));
    EXPECT_STREQ(name, expected);
}

TEST_F(Window, FirstCloseRequestsTheStopAndTheSecondClosesTheWindow) {
    HWND main = gui_main_window();
    // The close button of the dialog asks for the close.
    SendDlgItemMessageA(gui_console_dialog(), CONSOLE_CLOSE_ID, BM_CLICK, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    ASSERT_EQ(msg.message, UINT(WM_CLOSE));
    DispatchMessageA(&msg);
    EXPECT_TRUE(app_stop_requested());
    EXPECT_TRUE(IsWindow(main));
    // Output after the close request no longer reaches the window.
    gui_console_write("late\n", 5);
    EXPECT_EQ(text(), "");
    EXPECT_TRUE(drain());
    EXPECT_FALSE(IsWindow(main));
}

TEST_F(Window, OutputGetsCarriageReturnsAndStandardOutputGetsWholeLines) {
    testing::internal::CaptureStdout();
    gui_console_write("one\ntw", 6);
    gui_console_write("o\n", 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "one\ntwo\n");
    EXPECT_EQ(text(), "one\r\ntwo\r\n");
    gui_edit_append(gui_console_dialog(), CONSOLE_TEXT_ID, "three", true);
    EXPECT_EQ(text(), "one\r\ntwo\r\nthree\r\n");
}

TEST_F(Window, OutputOfAnotherThreadArrivesWhileTheWindowsThreadPumps) {
    testing::internal::CaptureStdout();
    // The worker's write waits for this thread to read its queue, so keep
    // pumping until the write has returned, however late the worker starts.
    std::atomic<bool> written{false};
    std::thread worker([&written] {
        gui_console_write("from worker\n", 12);
        written = true;
    });
    for (int i = 0; i < 6000 && !written; ++i) msg_pump(10);
    if (!written) {
        worker.detach();
        FAIL() << "the worker's write never returned";
    }
    worker.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(text(), "from worker\r\n");
}

TEST_F(Window, WorkersWritingMessagesDoNotStopTheWindowsThreadFromPumping) {
    // The pump looks for the stop file on every turn, under the output's
    // lock, while the workers' messages wait for this thread to take them
    // into the console dialog: neither may wait on the other, and the
    // lines of two workers must not run into each other in the control.
    TempDir dir;
    std::string stop = dir.file("stop");
    std::string log = dir.file("run.log");
    a_common_opts opts{};
    opts.flags = OPT_LOG_FILE;
    opts.logFileName = log.data();
    opts.stopFileName = stop.data();
    ASSERT_TRUE(log_open(&opts));
    constexpr int kLines = 1500;
    testing::internal::CaptureStdout();
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (char name : {'a', 'b'})
        workers.emplace_back([&finished, name] {
            for (int i = 0; i < kLines; ++i)
                msgout_emit((std::string(1, name) + " line " + std::to_string(i)).c_str(), MSGOUT_MESSAGE);
            ++finished;
        });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (finished < 2 && std::chrono::steady_clock::now() < deadline) msg_pump(10);
    std::string out = testing::internal::GetCapturedStdout();
    if (finished < 2) {
        for (auto& w : workers) w.detach();
        FAIL() << "the workers' messages never got through";
    }
    for (auto& w : workers) w.join();
    log_close();
    EXPECT_NE(out.find("a line 1499\n"), std::string::npos);
    EXPECT_NE(out.find("b line 1499\n"), std::string::npos);
    std::string logged = tw::test::read_file(log);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 2 * kLines);
    // The control keeps only the last lines, and how the two workers'
    // lines interleave is up to the scheduler (one may end long before the
    // other). What holds: every kept line is whole, each worker's kept
    // lines follow one another without a gap, and the text ends with the
    // last line of one of them.
    std::string shown = text();
    const std::regex whole("I\\. \\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\. ([ab]) line (\\d+)\r");
    std::istringstream lines(shown);
    std::map<std::string, int> previous;
    int last = -1;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, whole)) {
            ADD_FAILURE() << line;
            continue;
        }
        last = std::stoi(m[2]);
        auto [at, first] = previous.try_emplace(m[1], last);
        if (!first) {
            EXPECT_EQ(last, at->second + 1) << line;
        }
        at->second = last;
    }
    EXPECT_EQ(last, kLines - 1);
}

TEST_F(Window, AFullTextControlLosesLinesFromTheFront) {
    struct Case {
        const char* name;
        int lines;        // lines of the text, each 98 characters and CR LF
        int line_length;
        const char* appended;
        size_t expected_length;
        std::string expected_start;
    };
    const Case cases[] = {
        // 29500 characters: the first ten lines go.
        {"over the high mark", 295, 98, "tail", 29500 - 1000 + 6, "line 10 "},
        // Below the high mark, but the text would not fit below 30000: ten
        // lines at a time until it fits.
        {"text that does not fit", 285, 98, nullptr, 28500 - 2000 + 2600, "line 20 "},
        // Fewer than eleven lines: only the characters needed.
        {"few long lines", 1, 29990 - 2, "tail", 28999 + 6, "xxxx"},
        {"room enough", 100, 98, "tail", 10000 + 6, "line 0 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string initial;
        for (int i = 0; i < c.lines; ++i) {
            std::string line = c.line_length > 100 ? std::string() : "line " + std::to_string(i) + " ";
            line.resize(size_t(c.line_length), 'x');
            initial += line + "\r\n";
        }
        HWND edit = GetDlgItem(gui_console_dialog(), CONSOLE_TEXT_ID);
        SetWindowTextA(edit, initial.c_str());
        std::string appended = c.appended ? c.appended : std::string(2598, 'y');
        gui_edit_append(gui_console_dialog(), CONSOLE_TEXT_ID, appended.c_str(), true);
        std::string t = text();
        EXPECT_EQ(t.size(), c.expected_length);
        EXPECT_EQ(t.substr(0, c.expected_start.size()), c.expected_start);
        EXPECT_EQ(t.substr(t.size() - appended.size() - 2), appended + "\r\n");
        EXPECT_LT(t.size(), size_t(CONSOLE_TEXT_LIMIT));
    }
}

TEST_F(Window, ProgressBarAndStatusLineBesideTheCloseButton) {
    gui_progress_index(5, 0);  // nothing without a progress bar
    gui_create_progress();
    gui_progress_index(30, 60);
    gui_progress_text("half way");
    HWND dialog = gui_console_dialog();
    HWND progress = GetDlgItem(dialog, 805);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(SendMessageA(progress, PBM_GETPOS, 0, 0), 30);
    EXPECT_EQ(SendMessageA(progress, PBM_GETRANGE, FALSE, 0), 60);
    char status[32];
    GetDlgItemTextA(dialog, 804, status, sizeof status);
    EXPECT_STREQ(status, "half way");
    RECT button, bar_rect;
    GetWindowRect(GetDlgItem(dialog, CONSOLE_CLOSE_ID), &button);
    GetWindowRect(progress, &bar_rect);
    EXPECT_EQ(bar_rect.right, button.left - 10);
    EXPECT_EQ(bar_rect.top, button.top + (button.bottom - button.top) / 2 + 2);
}

TEST_F(Window, PumpReturnsAfterItsTimeWhileDispatching) {
    EXPECT_EQ(msg_pump(0), 1);
    PostMessageA(gui_main_window(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("retitled"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(msg_pump(40), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    char title[32];
    GetWindowTextA(gui_main_window(), title, sizeof title);
    EXPECT_STREQ(title, "retitled");
    // A close while pumping: the stop is seen and the window stays for the second pass.
    PostMessageA(gui_main_window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(msg_pump(5000), 0);
    EXPECT_TRUE(app_stop_requested());
    EXPECT_EQ(msg_pump(0), 0);
}

TEST_F(Window, PumpStopsWhenTheStopFileExists) {
    TempDir dir;
    std::string stop = dir.file("stop");
    a_common_opts opts{};
    opts.stopFileName = stop.data();
    ASSERT_TRUE(log_open(&opts));
    EXPECT_EQ(msg_pump(10), 1);
    tw::test::write_file(stop, "");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(msg_pump(5000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(app_stop_requested());
    log_close();
}

TEST_F(Window, QuitMessageStopsThePump) {
    PostQuitMessage(0);
    EXPECT_EQ(msg_pump(0), 0);
    EXPECT_TRUE(app_stop_requested());
}

std::vector<std::string> entries(HWND box) {
    std::vector<std::string> out;
    LRESULT count = SendMessageA(box, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        std::string s(size_t(SendMessageA(box, LB_GETTEXTLEN, WPARAM(i), 0)), '\0');
        SendMessageA(box, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(s.data()));
        out.push_back(s);
    }
    return out;
}

TEST_F(Window, ListViewLines) {
    struct Case {
        const char* name;
        std::vector<const char*> chunks;
        int limit;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"line feeds and CR LF", {"one\ntwo\r\nthr", "ee\n"}, 0, {"one", "two", "three"}},
        {"a lone CR is replaced by the next line", {"10%\r20%\r", "done\n"}, 0, {"done"}},
        {"lone CR after complete lines", {"a\nb\rc\n"}, 0, {"a", "c"}},
        {"text after the last break waits", {"x\ny"}, 0, {"x"}},
        {"line limit drops the oldest", {"1\n2\n3\n4\n"}, 3, {"2", "3", "4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        text_list* view = text_list_create(gui_main_window(), 10 + int(&c - cases), c.limit);
        ASSERT_NE(view, nullptr);
        for (const char* chunk : c.chunks) text_list_append(view, chunk, -1);
        EXPECT_EQ(entries(view->listBox), c.expected);
        DestroyWindow(view->listBox);
        text_list_free(view);
    }
}

struct Seen {
    RECT rect{};
    std::vector<std::string> lines;
    LRESULT top = -1;
};
Seen g_seen;
std::string g_text_class;

void CALLBACK inspect_and_close(HWND, UINT, UINT_PTR id, DWORD) {
    HWND w = FindWindowA(g_text_class.c_str(), nullptr);
    if (!w) return;
    KillTimer(nullptr, id);
    GetWindowRect(w, &g_seen.rect);
    HWND box = GetDlgItem(w, 10);
    g_seen.lines = entries(box);
    g_seen.top = SendMessageA(box, LB_GETTOPINDEX, 0, 0);
    PostMessageA(w, WM_CLOSE, 0, 0);
}

TEST_F(Window, TextWindowFitsTheWorkAreaAndEndsWhenClosed) {
    std::string text;
    for (int i = 0; i < 60; ++i) text += "\tline " + std::to_string(i) + "\r\n";
    g_text_class = parms_.textClassName;
    SetTimer(nullptr, 0, 10, inspect_and_close);
    testing::internal::CaptureStdout();
    gui_show_text(text.c_str());
    testing::internal::GetCapturedStdout();
    RECT work;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_EQ(g_seen.rect.bottom - g_seen.rect.top, work.bottom - work.top);
    EXPECT_EQ(g_seen.rect.right - g_seen.rect.left, 7 * (8 + 7 + 4));
    ASSERT_EQ(g_seen.lines.size(), 60u);
    EXPECT_EQ(g_seen.lines[59], "\tline 59");
    EXPECT_EQ(g_seen.top, 0);
    EXPECT_EQ(FindWindowA(g_text_class.c_str(), nullptr), nullptr);
}

TEST(Rectangles, KeepInsideAndCentre) {
    const RECT outer{0, 0, 100, 50};
    struct Case {
        RECT in;
        RECT kept;
    };
    const Case cases[] = {
        {{90, 40, 120, 60}, {70, 30, 100, 50}},
        {{-10, -5, 10, 5}, {0, 0, 20, 10}},
        {{20, 10, 40, 20}, {20, 10, 40, 20}},
        {{30, 30, 180, 40}, {0, 30, 150, 40}},   // wider: left edges meet
        {{30, 30, 40, 100}, {30, 0, 40, 70}},    // taller: top edges meet
    };
    for (const Case& c : cases) {
        RECT r = c.in;
        rect_keep_inside(&r, &outer);
        EXPECT_EQ(std::vector<LONG>({r.left, r.top, r.right, r.bottom}),
                  std::vector<LONG>({c.kept.left, c.kept.top, c.kept.right, c.kept.bottom}));
    }
    RECT r{0, 0, 20, 10};
    rect_centre(&r, &outer);
    EXPECT_EQ(std::vector<LONG>({r.left, r.top, r.right, r.bottom}), std::vector<LONG>({40, 20, 60, 30}));
}

} // namespace
