// qshost run as a person would run it, against the test driver.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <string>

#include "test_support.h"

namespace {

std::string qshost() { return tw::test::bin_dir() + "/qshost"; }

TEST(QsHost, ConnectExecuteFetchDisconnect) {
    tw::test::TempDir dir;
    tw::test::write_file(dir.file("try.qsh"),
                         "# a session\n"
                         "register qsvmtestdriver\n"
                         "load TST\n"
                         "set password secret\n"
                         "connect Log=1,Async=0\n"
                         "exec select id, name from t\n"
                         "\n"
                         "fetch\n"
                         "disconnect\n");
    auto run = tw::test::run_program(qshost(), {"-f", dir.file("try.qsh")});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out,
              "register qsvmtestdriver: 0\n"
              "loaded TST from " + tw::test::bin_dir() + "/qsvmtestdriver.so\n"
              "35: returnCode 0, result 0\n"
              "3: returnCode 0, result 0\n"
              "26: returnCode 0, result 0\n"
              "message: select id, name from t\n"
              "22: returnCode 0, result 0\n"
              "25: returnCode 0, result 0\n"
              "id\tname\n"
              "1\tone\n"
              "2\ttwo\n"
              "3\tNULL\n"
              "23: returnCode 1\n"
              "4: returnCode 0, result 0\n");
    EXPECT_EQ(run.out.find("secret"), std::string::npos);
}

TEST(QsHost, TraceFilesAreTheOwnersOnly) {
    // A trace holds statements: whatever the umask, only its owner reads it.
    tw::test::TempDir dir;
    mode_t old = umask(022);
    auto run = tw::test::run_program(qshost(), {"-t", dir.file("run.trace"), "load qsvmtestdriver", "request 126"});
    umask(old);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    struct stat st {};
    ASSERT_EQ(stat(dir.file("run.trace").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(QsHost, CommandLineRequestsAndFailures) {
    auto run = tw::test::run_program(qshost(), {"load qsvmtestdriver", "request 126", "request 500 1 2"});
    EXPECT_EQ(run.exit_code, 1); // request 500 failed
    EXPECT_NE(run.out.find("126: returnCode 0, result 7\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("500: returnCode 999, result 0\nmessage: No such request.\n"), std::string::npos);

    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* err;
    } cases[] = {
        {{"request 126"}, 1, "no driver is loaded"},
        {{"load nosuchdriver"}, 1, "cannot load the driver nosuchdriver"},
        {{"load qsvmtestdriver", "frobnicate"}, 1, "unknown command frobnicate"},
        {{"load qsvmtestdriver", "set colour red"}, 1, "no field colour"},
        {{"-f", "/nonexistent/script"}, 2, "cannot read the script"},
        {{}, 2, "usage: qshost"},
    };
    for (const auto& c : cases) {
        auto r = tw::test::run_program(qshost(), c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

} // namespace
