// The fixture of the tests of DB-Library against the embedded server (the
// server's tests and DB-Library's own): a server of its own for each test
// with the database sales and the logins sa and bob, the messages and
// errors its handlers received, and batches run with their rows read as
// text.
// SUCCEED and FAIL are the library's result values here.
#pragma once

#define GTEST_DONT_DEFINE_FAIL 1
#define GTEST_DONT_DEFINE_SUCCEED 1
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>
#include <string>
#include <vector>

#include "dbserver/admin.h"
#include "dblib/dblib.h"
#include "dbserver/testhook.h"
#include "test_support.h"

// Each test makes a server of its own; the number is shared by every file
// of the test program.
namespace dblib_test {
inline int server_counter = 0;
}

namespace dblib_test {

struct Seen {
    bool library_error;
    bool null_connection;
    int number;
    int severity;
    std::string text;
};

inline std::mutex g_seen_mutex;
inline std::vector<Seen> g_seen;
inline int g_error_answer = INT_CANCEL;

inline int on_message(PDBPROCESS dbproc, DBINT number, int, int severity, const char* text, const char*,
               const char*, DBUSMALLINT) {
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    g_seen.push_back({false, dbproc == nullptr, number, severity, text ? text : ""});
    return 0;
}

inline int on_error(PDBPROCESS dbproc, int severity, int number, int, const char* text, const char*) {
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    g_seen.push_back({true, dbproc == nullptr, number, severity, text ? text : ""});
    return g_error_answer;
}

inline std::vector<Seen> take_seen() {
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    std::vector<Seen> out;
    out.swap(g_seen);
    return out;
}

// Messages that a client would report: informational ones (severity 0)
// left out.
inline std::vector<int> reported_numbers() {
    std::vector<int> out;
    for (const Seen& s : take_seen())
        if (s.severity > 0 || s.library_error) out.push_back(s.number);
    return out;
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dbinit();
        dbmsghandle(on_message);
        dberrhandle(on_error);
        g_error_answer = INT_CANCEL;
        dbserver::test::reset();
        server_ = "srv" + std::to_string(++dblib_test::server_counter);
        std::string error;
        ASSERT_TRUE(dbserver::admin::create_server(server_, error)) << error;
        ASSERT_TRUE(dbserver::admin::create_database(server_, "sales", "sa", error)) << error;
        dbserver::admin::LoginOptions quick;
        quick.quick_hash = true;
        ASSERT_TRUE(dbserver::admin::add_login(server_, "sa", "s3cret!", quick, error)) << error;
        quick.language = "Deutsch";
        quick.default_database = "sales";
        ASSERT_TRUE(dbserver::admin::add_login(server_, "bob", "bobs-pw", quick, error)) << error;
        take_seen();
    }
    void TearDown() override {
        for (PDBPROCESS d : open_) dbclose(d);
        dbmsghandle(nullptr);
        dberrhandle(nullptr);
    }

    PDBPROCESS connect(const char* user = "sa", const char* password = "s3cret!",
                       const char* language = nullptr) {
        PLOGINREC login = dblogin();
        dbsetlname(login, user, DBSETUSER);
        dbsetlname(login, password, DBSETPWD);
        dbsetlname(login, nullptr, DBVER60);
        if (language) dbsetlname(login, language, DBSETLANG);
        PDBPROCESS d = dbopen(login, server_.c_str());
        dbfreelogin(login);
        if (d) open_.push_back(d);
        return d;
    }

    // Runs a batch and reads every result; the rows of the results with
    // columns as text.
    std::vector<std::vector<std::string>> query(PDBPROCESS d, const std::string& batch,
                                                RETCODE* exec_status = nullptr) {
        std::vector<std::vector<std::string>> rows;
        dbcmd(d, batch.c_str());
        RETCODE rc = dbsqlexec(d);
        if (exec_status) *exec_status = rc;
        if (rc != SUCCEED) return rows;
        RETCODE r;
        while ((r = dbresults(d)) != NO_MORE_RESULTS) {
            if (r == FAIL) continue;
            int n = dbnumcols(d);
            std::vector<std::vector<char>> bufs(static_cast<size_t>(n), std::vector<char>(512));
            for (int c = 1; c <= n; ++c)
                dbbind(d, c, NTBSTRINGBIND, 512, reinterpret_cast<uint8_t*>(bufs[c - 1].data()));
            while (dbnextrow(d) != NO_MORE_ROWS) {
                std::vector<std::string> row;
                for (int c = 1; c <= n; ++c)
                    row.push_back(dbdatlen(d, c) == 0 ? "NULL" : std::string(bufs[c - 1].data()));
                rows.push_back(row);
            }
        }
        return rows;
    }

    std::string scalar(PDBPROCESS d, const std::string& batch) {
        auto rows = query(d, batch);
        return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
    }

    std::string database_file(const std::string& db) {
        return tw::test::stand_in_root() + "/servers/" + server_ + "/" + db + ".db";
    }

    // A count read straight from the database file.
    int count_in_file(const std::string& db, const std::string& sql) {
        sqlite3* h = nullptr;
        int n = -1;
        if (sqlite3_open_v2(database_file(db).c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                n = sqlite3_column_int(st, 0);
            sqlite3_finalize(st);
        }
        sqlite3_close(h);
        return n;
    }

    std::string server_;
    std::vector<PDBPROCESS> open_;
};

} // namespace dblib_test

using namespace dblib_test;
