// The fixture of the security administration's tests: the embedded server
// of the driver's tests with a database of each test's own, owned by the
// fixture's login (who is dbo there); batches run as sa or any login
// straight through DB-Library; message boxes recorded and answered; dialogs
// answered by scripts. The dialogs' table, column and database lists come
// from the driver's own catalog requests 7, 9 and 20.
#pragma once

// SUCCEED and FAIL are DB-Library's result values here.
#define GTEST_DONT_DEFINE_FAIL 1
#define GTEST_DONT_DEFINE_SUCCEED 1

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "dblib/dblib.h"
#include "mss_module.h"
#include "mss_security.h"
#include "server_test_support.h"
#include "sqlite_rows.h"
#include "w32/windows.h"

namespace mss_test {

struct Box {
    HWND owner;
    std::string text, caption;
    UINT type;
};

inline std::vector<Box> g_boxes;
inline std::deque<int> g_answers;   // the answers of the next boxes; IDOK after them

using Rows = std::vector<std::vector<std::string>>;

struct Admin : Server {
    static inline int counter = 0;
    std::string database;

    void SetUp() override {
        Server::SetUp();
        std::string error;
        forget_other_logins();
        database = "adm" + std::to_string(++counter);
        ASSERT_TRUE(dblib::admin::create_database(kServer, database, kLogin, error)) << error;
        set(&r->databaseName, database.c_str());
        g_boxes.clear();
        g_answers.clear();
        w32_set_message_box_hook([](HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
            g_boxes.push_back({owner, text ? text : "", caption ? caption : "", type});
            if (g_answers.empty()) return IDOK;
            int answer = g_answers.front();
            g_answers.pop_front();
            return answer;
        });
        dblib::test::quick_password_hashes(true);
    }
    void TearDown() override {
        w32_set_dialog_script(nullptr);
        w32_set_message_box_hook(nullptr);
        dblib::test::quick_password_hashes(false);
        EXPECT_EQ(dialogStates, nullptr);
        Server::TearDown();
    }

    // Logins an earlier test of this process made stay in the server's
    // master, and their users in that test's database: each test starts with
    // the fixture's two logins only, as it does when it runs alone.
    static void forget_other_logins() {
        std::string dir = tw::test::stand_in_root() + "/servers/" + kServer;
        tw::test::run_sql(dir + "/master.db",
                          std::string("delete from syslogins where name not in ('sa', '") + kLogin + "')");
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() != ".db" || entry.path().filename() == "master.db") continue;
            tw::test::run_sql(entry.path().string(),
                              "attach database '" + dir + "/master.db' as m; "
                              "delete from sysusers where suid > 0 and suid not in (select suid from m.syslogins)");
        }
    }

    // The record connected as the fixture's login (dbo of the test's
    // database), with its user name read.
    void connected() {
        connect();
        ASSERT_EQ(send(171), 0) << message();
    }

    // Runs a batch as a login, in the test's database; the rows of its
    // results and the numbers of the errors it met.
    Rows as(const char* login, const char* password, const std::string& batch, std::vector<int>* errors = nullptr) {
        PLOGINREC rec = dblogin();
        dbsetlname(rec, login, DBSETUSER);
        dbsetlname(rec, password, DBSETPWD);
        PDBPROCESS d = dbopen(rec, kServer);
        dbfreelogin(rec);
        Rows rows;
        if (!d) {
            if (errors) errors->push_back(-1);
            return rows;
        }
        if (dbuse(d, database.c_str()) == FAIL && errors) errors->push_back(916);
        dbcmd(d, batch.c_str());
        if (dbsqlexec(d) == FAIL && errors) errors->push_back(0);
        for (RETCODE rc = dbresults(d); rc != NO_MORE_RESULTS; rc = dbresults(d)) {
            if (rc == FAIL) {
                if (errors) errors->push_back(0);
                continue;
            }
            int n = dbnumcols(d);
            std::vector<std::vector<char>> bufs(size_t(n), std::vector<char>(256));
            for (int c = 1; c <= n; ++c) dbbind(d, c, NTBSTRINGBIND, 256, reinterpret_cast<BYTE*>(bufs[size_t(c - 1)].data()));
            while (dbnextrow(d) != NO_MORE_ROWS) {
                std::vector<std::string> row;
                for (int c = 1; c <= n; ++c) row.emplace_back(bufs[size_t(c - 1)].data());
                rows.push_back(row);
            }
        }
        dbclose(d);
        return rows;
    }
    Rows as_sa(const std::string& batch) { return as("sa", "sa-Pass1", batch); }
    Rows as_dbo(const std::string& batch) { return as(kLogin, kPassword, batch); }
    // Whether a login logs in with the password.
    static bool logs_in(const char* login, const char* password) {
        PLOGINREC rec = dblogin();
        dbsetlname(rec, login, DBSETUSER);
        dbsetlname(rec, password, DBSETPWD);
        PDBPROCESS d = dbopen(rec, kServer);
        dbfreelogin(rec);
        if (d) dbclose(d);
        return d != nullptr;
    }

    // Runs a dialog of the driver over no owner with the record as the
    // administration's record, answered by the script; its end code, and
    // what the script asked to be shown in shown.
    int32_t dialog(int32_t id, DLGPROC procedure, const std::string& script, intptr_t parameter = 0,
                   std::string* shown = nullptr) {
        currentDialogRequest = r;
        w32_set_dialog_script(script.c_str());
        int32_t ended = -1;
        testing::internal::CaptureStdout();
        intptr_t ran = qsvm_DialogBoxParam(DriverInstance(), id, nullptr, procedure, parameter, &ended);
        std::string out = testing::internal::GetCapturedStdout();
        if (shown) *shown = out;
        w32_set_dialog_script(nullptr);
        EXPECT_EQ(ran, 0);
        return ended;
    }

    std::vector<std::string> box_texts() const {
        std::vector<std::string> out;
        for (const Box& b : g_boxes) out.push_back(b.text);
        return out;
    }

    // The batches the server received since the last call, in order.
    static std::vector<std::string> take_batches() {
        std::vector<std::string> out = batches();
        dblib::test::clear_batch_log();
        return out;
    }
};

} // namespace mss_test
