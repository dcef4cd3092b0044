// The console's question: answers come from standard input (a pipe here),
// the question and prompt go to standard output.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <string>
#include <unistd.h>

#include "lang.h"
#include "msgout.h"
#include "msgout_console.h"
#include "test_support.h"

namespace {

// Runs f with standard input reading the text from a pipe and standard
// output going to a file; gives what was written.
template <class F>
std::string with_console(const std::string& input, F f) {
    tw::test::TempDir dir;
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    EXPECT_EQ(write(pipe_fds[1], input.data(), input.size()), ssize_t(input.size()));
    close(pipe_fds[1]);
    int saved_in = dup(0), saved_out = dup(1);
    fflush(stdout);
    int out = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(pipe_fds[0], 0);
    dup2(out, 1);
    close(pipe_fds[0]);
    close(out);
    __fpurge(stdin);
    clearerr(stdin);
    f();
    fflush(stdout);
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    close(saved_in);
    close(saved_out);
    __fpurge(stdin);
    clearerr(stdin);
    return tw::test::read_file(dir.file("out"));
}

int asked(const std::string& output) {
    int count = 0;
    for (size_t at = 0; (at = output.find("Go on? (yes/no)? ", at)) != std::string::npos; ++at) ++count;
    return count;
}

TEST(Console, TheQuestionIsAskedUntilAnAnswerIsYesOrNo) {
    tw::test::stand_in_root();
    setenv("SQLLOCALE", "Language=us_english", 1);
    ASSERT_EQ(lang_init(nullptr, nullptr, nullptr), LANG_READY);
    struct Case {
        std::string input;
        int answer;
        int times;
    } cases[] = {
        {"yes\n", 1, 1},
        {"maybe\nyes\n", 1, 2},
        {"n\n", 0, 1},
        {"Yes\nno\n", 0, 2}, // answers compare exactly
        {"y\r\n", 1, 1},
        {"", 0, 1},          // the end of input answers no
        {"what\n", 0, 2},
        // An answer longer than what is read is read to its end: its rest
        // does not answer the next time.
        {"this answer is far longer than nineteen characters yes\nno\n", 0, 2},
        {"y", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        int answer = -1;
        std::string shown = with_console(c.input, [&] { answer = msgout_confirm("Go on?"); });
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(asked(shown), c.times) << shown;
    }
    EXPECT_EQ(console_yes_no_all("all\n"), CONSOLE_ALL);
    EXPECT_EQ(console_yes_no_all("yes\n"), CONSOLE_OTHER);
    lang_fini();
}

} // namespace
