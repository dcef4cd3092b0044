// twclient run as a person runs it against a running twserver: the remote
// rows go up and the consolidated rows come down, twice without a row
// doubled; every failure ends with its own exit code and message and
// leaves the remote database as it was; no password is ever shown.
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "site.h"

namespace {

using tw::test::Process;
using tw::test::RunResult;
using tw::test::rows_of;
using tw::test::run_sql;

class Client : public tw::test::RunningSite {
protected:
    void SetUp() override {
        RunningSite::SetUp();
        run_sql(database, "INSERT INTO items VALUES (2, 'cons two'), (10, 'cons ten')");
    }
};

TEST_F(Client, SynchronizesTheRemoteDatabaseBothWaysAndTwiceDoublesNothing) {
    std::string file = remote(3);
    const std::vector<std::string> all{"1|row 1", "2|row 2", "3|row 3", "10|cons ten"};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        RunResult r = client(file);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(done(run ? 4 : 3, 4)), std::string::npos) << r.out;
        EXPECT_EQ(rows_of(file, "SELECT * FROM items ORDER BY id"), all);
        EXPECT_EQ(rows_of(database, "SELECT * FROM items ORDER BY id"), all);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Client, EachFailureHasItsExitCodeAndMessageAndLeavesTheRemoteDatabaseAsItWas) {
    std::string file = remote(2);
    run_sql(file, "CREATE TABLE extra (id INTEGER PRIMARY KEY)");
    const std::vector<std::string> before = rows_of(file, "SELECT * FROM items ORDER BY id");
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string password;
        int code;
        std::string text;
    } cases[] = {
        {"a wrong password", {}, "wrong-Pass-9", 15,
         "The server refused synchronization user alice: wrong user name or password"},
        // items comes down before the server refuses the table it lacks.
        {"a table the server lacks", {"-d", "-n", "items", "-n", "extra"}, kPassword, 16,
         "The server refused the synchronization: "},
        {"a publication the remote database lacks", {"-n", "orders"}, kPassword, 13,
         "The publication orders names no publication or table of the remote database."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = client(file, c.words, c.password);
        EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
        EXPECT_EQ(rows_of(file, "SELECT * FROM items ORDER BY id"), before);
        EXPECT_EQ(r.out.find("wrong-Pass-9"), std::string::npos);
    }
    // A stopped server cannot be reached.
    TearDown();
    RunResult r = client(file);
    EXPECT_EQ(r.exit_code, 14) << r.out << r.err;
    EXPECT_NE(r.out.find("The server at 127.0.0.1 port " + port + " cannot be reached: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("The remote database is unchanged."), std::string::npos) << r.out;
    EXPECT_EQ(rows_of(file, "SELECT * FROM items ORDER BY id"), before);
}

TEST_F(Client, TheStatementsOfIAreKeptOnlyWithASynchronizationThatSucceeds) {
    std::string file = remote(2);
    const std::vector<std::string> before = rows_of(file, "SELECT * FROM items ORDER BY id");
    struct Case {
        const char* name;
        std::string statements;
        bool stopped; // the server is not running
        int code;
        std::string said;
    } cases[] = {
        {"the second statement fails", "INSERT INTO items VALUES (7, 'seven'); INSERT INTO nosuch VALUES (1);", false,
         11, "The statements of " + dir.file("i.sql") + " failed: no such table: nosuch"},
        {"a statement ends the transaction", "INSERT INTO items VALUES (7, 'seven'); COMMIT; BEGIN;", false, 11,
         "failed: a statement begins or ends a transaction"},
        {"the server cannot be reached", "INSERT INTO items VALUES (7, 'seven');", true, 14,
         "The server at 127.0.0.1 port " + port + " cannot be reached: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stopped) TearDown();
        tw::test::write_file(dir.file("i.sql"), c.statements);
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{"-i", dir.file("i.sql")}, {"-u", "-i", dir.file("i.sql")}}) {
            RunResult r = client(file, words);
            EXPECT_EQ(r.exit_code, c.code) << r.out;
            EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("The remote database is unchanged."), std::string::npos) << r.out;
            EXPECT_EQ(rows_of(file, "SELECT * FROM items ORDER BY id"), before);
        }
    }
}

TEST_F(Client, AServerThatStopsAnsweringOrAnswersTooMuchIsToldApart) {
    // A peer in place of the server: it takes the login and then says
    // nothing, or answers with the head of a frame larger than any the
    // client takes.
    struct Case {
        const char* name;
        std::string answer;
        std::string text;
    } cases[] = {
        {"no answer", "",
         "The connection to the server ended: the server did not answer: nothing more came (tnsock: the peer sent "
         "nothing for 1 seconds)"},
        {"too large", std::string("A\x7f\xff\xff\xff", 5),
         "The connection to the server ended: the server's answer is too large: a frame of 2147483647 bytes is "
         "longer than the largest frame taken in, 67108864 bytes"},
    };
    std::string file = remote(1);
    std::string extended = dir.file("extended.txt");
    tw::test::write_file(extended, "timeout=1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        std::thread peer([&] {
            int fd = accept(listener, nullptr, nullptr);
            // The greeting and the login frame: its head tells its length.
            char head[9];
            ASSERT_EQ(recv(fd, head, sizeof head, MSG_WAITALL), 9);
            uint32_t size;
            std::memcpy(&size, head + 5, 4);
            std::string login(ntohl(size), 0);
            ASSERT_EQ(recv(fd, login.data(), login.size(), MSG_WAITALL), ssize_t(login.size()));
            send(fd, c.answer.data(), c.answer.size(), MSG_NOSIGNAL);
            char more;
            recv(fd, &more, 1, 0); // until the client goes
            close(fd);
        });
        RunResult r = client(file, {"-e", extended}, kPassword, std::to_string(ntohs(address.sin_port)));
        peer.join();
        close(listener);
        EXPECT_EQ(r.exit_code, 17) << r.out << r.err;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    }
}

TEST_F(Client, TheVerboseEchoMasksThePasswordEverywhere) {
    std::string file = remote(1);
    RunResult r = client(file, {"-vcp"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Connection parameters: DBF=" + file + ";UID=alice;PWD=****************;PORT=" + port),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Table items: columns id, note; primary key id"), std::string::npos) << r.out;
    std::string logged = tw::test::read_file(dir.file("client.log")) + tw::test::read_file(log);
    for (const std::string& text : {r.out, r.err, logged}) EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
}

TEST_F(Client, WithoutConnectionParametersOrATerminalTheProgramStopsBeforeRunning) {
    // Standard input is not a terminal: the connection dialog answers
    // cancel, and the program ends with 5 without a run.
    RunResult none = tw::test::run_program(tw::test::bin_dir() + "/twclient", {"-k", "-v"});
    EXPECT_EQ(none.exit_code, 5) << none.out << none.err;
    EXPECT_EQ(none.out.find("Synchronization"), std::string::npos) << none.out;
    // Parameters that lack the password ask the dialog again: cancel gives 1.
    std::string file = remote(1);
    RunResult partial = tw::test::run_program(tw::test::bin_dir() + "/twclient",
                                              {"-k", "-o", dir.file("c.log"), "-c", "DBF=" + file + ";UID=alice"});
    EXPECT_EQ(partial.exit_code, 1) << partial.out;
    EXPECT_NE(partial.out.find("No password is given for synchronization user alice"), std::string::npos);
    // A refused option shows the usage, naming the word, and ends: nobody
    // could close the window.
    Process usage("twclient", {"-c", "DBF=x", "-w"});
    EXPECT_EQ(usage.finish(std::chrono::seconds(2)), 255);
    EXPECT_NE(usage.out().find("Usage: twclient [options] [site]"), std::string::npos) << usage.out();
    EXPECT_NE(usage.out().find("Invalid option or value: -w"), std::string::npos) << usage.out();
}

} // namespace
