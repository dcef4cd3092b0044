// twclient's run over the tools library: the connection dialog again
// after result 248, and what its answer does.
#include <cstring>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "client_args.h"
#include "cmdopts.h"
#include "common_test.h"
#include "tnconn.h"
#include "tntools.h"

namespace {

using tw::test::TempDir;

struct Dialog {
    std::vector<std::string> offered; // the buffer's text at each call
    std::vector<uintptr_t> owners;
    std::vector<const char*> answers; // per call; null cancels
} g_dialog;

int32_t answer_dialog(uintptr_t owner, int32_t, char* buffer, int32_t size, int32_t, int32_t, int32_t,
                      a_client_parms*) {
    size_t call = g_dialog.offered.size();
    g_dialog.offered.emplace_back(buffer);
    g_dialog.owners.push_back(owner);
    const char* answer = call < g_dialog.answers.size() ? g_dialog.answers[call] : nullptr;
    if (!answer || std::strlen(answer) >= size_t(size)) return 0;
    std::strcpy(buffer, answer);
    return 1;
}

std::vector<std::string> g_errors;
uint16_t keep_error(const char* text) {
    g_errors.emplace_back(text);
    return 1;
}

class ClientRun : public ::testing::Test {
protected:
    void SetUp() override {
        tw::test::stand_in_root();
        g_dialog = {};
        g_errors.clear();
        tnconn_set_hook(answer_dialog);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE items (id INTEGER PRIMARY KEY, note TEXT)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    void TearDown() override { tnconn_set_hook(nullptr); }

    // Parses the words and runs the block; the result of the run.
    int32_t run(std::vector<std::string> words) {
        words.insert(words.begin(), "twclient");
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        a_common_opts opts{};
        int bad = 0;
        a_client_parms* p = client_parse_args(int(words.size()), argv.data(), &opts, &bad);
        EXPECT_NE(p, nullptr);
        if (!p) return -1000;
        p->errorCallback = keep_error;
        int32_t result = client_run(p, 77);
        client_free_settings(p);
        return result;
    }

    TempDir dir;
    std::string database = dir.file("remote.db");
    // Nobody listens there: the run after the dialog fails to connect.
    std::string closed = "DBF=" + database + ";UID=ann;PWD=pw;PORT=" + std::to_string(tw::test::free_loopback_port());
};

TEST_F(ClientRun, AskedForTheConnectionTheDialogAnswersAndTheRunGoesAgain) {
    g_dialog.answers = {closed.c_str()};
    std::string given = "DBF=" + database;
    EXPECT_EQ(run({"-c", given}), TNTOOLS_UNREACHABLE);
    ASSERT_EQ(g_dialog.offered.size(), 1u);
    EXPECT_EQ(g_dialog.offered[0], given) << "the dialog offers what was given";
    EXPECT_EQ(g_dialog.owners[0], 77u) << "over the main window";
    ASSERT_EQ(g_errors.size(), 3u);
    EXPECT_EQ(g_errors[0], "The connection parameters give no synchronization user (UID).");
    EXPECT_NE(g_errors[1].find("cannot be reached"), std::string::npos) << g_errors[1];
    EXPECT_EQ(g_errors[2], "The remote database is unchanged.");
}

TEST_F(ClientRun, ACancelAfterTheQuestionEndsTheRunWithOne) {
    EXPECT_EQ(run({"-c", "DBF=" + database + ";UID=ann"}), 1);
    EXPECT_EQ(g_dialog.offered.size(), 1u);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], "No password is given for synchronization user ann (PWD, -mp or the extended option password).");
}

TEST_F(ClientRun, TheDialogAsksAgainUntilTheParametersAreWhole) {
    // At start (no -c), then after each run that still lacks something.
    std::string second = "DBF=" + database + ";UID=ann";
    g_dialog.answers = {"DBF=x.db", second.c_str(), nullptr};
    EXPECT_EQ(run({}), 1);
    ASSERT_EQ(g_dialog.offered.size(), 3u);
    EXPECT_EQ(g_dialog.owners[0], 0u) << "at start there is no window to own it";
    EXPECT_EQ(g_dialog.offered[1], "DBF=x.db");
    EXPECT_EQ(g_dialog.offered[2], second);
}

TEST_F(ClientRun, OtherFailuresAreTheResultWithoutAQuestion) {
    EXPECT_EQ(run({"-c", "DBF=" + database + ";UID=ann;PWD=pw;COLOUR=red"}), TNTOOLS_BAD_SETTINGS);
    EXPECT_TRUE(g_dialog.offered.empty());
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0],
              "The connection parameter COLOUR is not known; known are DBF, DBN, UID, PWD, HOST and PORT.");
}

} // namespace
