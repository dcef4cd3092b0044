// User names and passwords beyond ASCII, as a person gives them in the
// ANSI code page of the machine: twusers adds the user from a file in that
// code page, twclient logs in with the same words, and the server's log
// shows the name in that code page, cut between characters.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "site.h"

namespace {

using tw::test::Process;
using tw::test::RunResult;
using tw::test::read_file;
using tw::test::run_program;
using tw::test::Site;

TEST_F(Site, NamesAndPasswordsBeyondAsciiLogInUnderTheirCodePage) {
    struct Case {
        const char* code_page;
        const char* collation;
        std::string user, password;
        std::string long_name; // a name longer than the log shows
        std::string logged;    // how the log shows it: its first whole characters within 64 bytes
    } cases[] = {
        // josé, päss-W0rd; 40 times é
        {"1252", "1252LATIN1", "jos\xE9", "p\xE4ss-W0rd", std::string(40, '\xE9'), std::string(40, '\xE9')},
        // テスト, テスト-Pass1; a and 40 times テ, two bytes each: the 64th
        // byte begins a character
        {"932", "932JPN", "\x83\x65\x83\x58\x83\x67", "\x83\x65\x83\x58\x83\x67-Pass1", [] {
             std::string name = "a";
             for (int i = 0; i < 40; ++i) name += "\x83\x65";
             return name;
         }(), [] {
             std::string shown = "a";
             for (int i = 0; i < 31; ++i) shown += "\x83\x65";
             return shown;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code_page);
        const std::map<std::string, std::string> env{{"W32_ACP", c.code_page}};
        std::string users = dir.file(std::string("users-") + c.code_page + ".txt");
        tw::test::write_file(users, c.user + " " + c.password + "\n" + c.long_name + " " + c.password + "\n");
        RunResult added = run_program(tw::test::bin_dir() + "/twusers",
                                      {"-c", database, "-pc", c.collation, "-pf", users}, env);
        ASSERT_EQ(added.exit_code, 0) << added.out;
        std::remove(log.c_str());
        Process running("twserver", {"-c", database, "-x", "tcpip{port=" + port + "}", "-w", "1", "-o", log}, env);
        ASSERT_TRUE(running.wait_for_output("Worker thread is waiting for connections.")) << running.out();
        std::string file = remote(1);
        auto login = [&](const std::string& user, const std::string& password) {
            return run_program(tw::test::bin_dir() + "/twclient",
                               {"-k", "-o", dir.file("client.log"), "-c",
                                "DBF=" + file + ";UID=" + user + ";PWD=" + password + ";PORT=" + port},
                               env);
        };
        RunResult good = login(c.user, c.password);
        EXPECT_EQ(good.exit_code, 0) << good.out;
        EXPECT_NE(good.out.find(done(1, 1)), std::string::npos) << good.out;
        RunResult refused = login(c.long_name, "wrong-Pass-9");
        EXPECT_EQ(refused.exit_code, 15) << refused.out;
        RunResult halt = run_program(tw::test::bin_dir() + "/twhalt", {}, {{"TNSOCK_PORT", port}});
        EXPECT_EQ(halt.exit_code, 0);
        EXPECT_EQ(running.finish(), 0);
        std::string logged = read_file(log);
        EXPECT_NE(logged.find("Synchronization user " + c.logged + " was refused"), std::string::npos) << logged;
    }
}

TEST_F(Site, AUserFileInUtf8MayBeginWithAByteOrderMark) {
    std::string users = dir.file("users-utf8.txt");
    tw::test::write_file(users, "\xEF\xBB\xBF" "ann ann-Pass-1\n" "jos\xC3\xA9 jos\xC3\xA9-Pass-2\n");
    RunResult added = run_program(tw::test::bin_dir() + "/twusers", {"-c", database, "-pc", "UTF8", "-pf", users});
    EXPECT_EQ(added.exit_code, 0) << added.out;
    EXPECT_EQ(tw::test::rows_of(database, "SELECT hex(name) FROM tw_users ORDER BY name"),
              (std::vector<std::string>{"616C696365", "616E6E", "6A6F73C3A9"}));
    // A file without the mark keeps its first bytes.
    tw::test::write_file(users, "bob bob-Pass-3\n");
    EXPECT_EQ(run_program(tw::test::bin_dir() + "/twusers", {"-c", database, "-pc", "UTF8", "-pf", users}).exit_code, 0);
    EXPECT_EQ(tw::test::rows_of(database, "SELECT name FROM tw_users WHERE name = 'bob'"), std::vector<std::string>{"bob"});
}

} // namespace
