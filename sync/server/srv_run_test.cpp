// twserver's run in this process: the real engine on a temporary
// database, streams of tnsock on 127.0.0.1 and of the test plug-ins, and
// peers that synchronize over TCP while the run goes on.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_shell.h"
#include "dyn_array.h"
#include "engine_bind.h"
#include "lang.h"
#include "optlist.h"
#include "peer_session.h"
#include "srv_args.h"
#include "srv_run.h"
#include "srv_streams.h"
#include "stream_bind.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using tw::test::TempDir;

// What the engine and the server wrote through the block's callbacks.
std::mutex g_mutex;
std::string g_lines;
uint16_t capture(const char* text) {
    std::lock_guard lock(g_mutex);
    g_lines += std::string(text ? text : "") + "\n";
    return 1;
}
std::string lines() {
    std::lock_guard lock(g_mutex);
    return g_lines;
}
bool has_line(const std::string& text) { return lines().find(text + "\n") != std::string::npos; }

// The engine stays loaded across a run, so that its statistics counter
// can be read after the run has ended.
class Run : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SQLLOCALE", "Language=us_english", 1);
        ASSERT_EQ(lang_init(nullptr, nullptr, nullptr), LANG_READY);
        api_ = engine_load(SYNC_ENGINE_LIBRARY);
        ASSERT_NE(api_, nullptr);
        engine_use(&api_->entries);
        app_clear_stop();
        std::lock_guard lock(g_mutex);
        g_lines.clear();
    }
    void TearDown() override {
        if (gui_.joinable()) {
            srv_request_shutdown(parms_);
            gui_.join();
        }
        srv_set_thread_start(nullptr);
        srv_free_settings(parms_);
        engine_unload(api_);
        lang_fini();
    }
    // The block of `twserver -c <db> words...` with capturing callbacks.
    void parse(const std::vector<std::string>& words) {
        argv_.clear();
        texts_ = {"twserver", "-c", database};
        texts_.insert(texts_.end(), words.begin(), words.end());
        for (std::string& t : texts_) argv_.push_back(t.data());
        argv_.push_back(nullptr);
        int bad = 0;
        parms_ = srv_parse_args(int(texts_.size()), argv_.data(), nullptr, &bad);
        ASSERT_NE(parms_, nullptr) << bad;
        parms_->msgCallback = parms_->errorCallback = parms_->logCallback = capture;
        parms_->titleCallback = nullptr;
    }
    // Starts the run on a thread of its own, which acts as the GUI thread,
    // and waits until its streams have started.
    void start() {
        srv_run_state()->startedFlag = 0;
        srv_run_state()->doneFlag = 0;
        gui_ = std::thread([this] { result_ = srv_app_run(parms_); });
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!srv_run_state()->startedFlag && !srv_run_state()->doneFlag &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(srv_run_state()->startedFlag) << lines();
    }
    // Waits for the end of the run (requesting it first when asked); its result.
    int32_t finish(bool request) {
        if (request) srv_request_shutdown(parms_);
        gui_.join();
        return result_;
    }
    // The workers change the words with atomic operations, so they are read so.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Waddress-of-packed-member"
    a_stat_counter counter() const {
        a_stat_counter* live = api_->entries.GetStatCounter();
        a_stat_counter c{};
        c.active = __atomic_load_n(&live->active, __ATOMIC_SEQ_CST);
        c.idle = __atomic_load_n(&live->idle, __ATOMIC_SEQ_CST);
        return c;
    }
#pragma GCC diagnostic pop
    TempDir dir;
    std::string database = dir.file("cons.db");
    a_engine_parms* parms_ = nullptr;
    a_engine_api* api_ = nullptr;

private:
    std::vector<std::string> texts_;
    std::vector<char*> argv_;
    std::thread gui_;
    std::atomic<int32_t> result_{-99};
};

std::string port() { return std::to_string(tw::test::free_loopback_port()); }

TEST_F(Run, WorkersAreDividedOverTheStreams) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::vector<int32_t> workers;
    } cases[] = {
        {"-w 5: a single-worker stream gets one, the others share the rest",
         {"-w", "5", "-x", "tcpip{dll=teststream.dll},b{dll=teststream.dll;flags=0},c{dll=teststream.dll}"},
         {2, 1, 2}},
        {"-w 1: each multi-worker stream still gets one",
         {"-w", "1", "-x", "tcpip{dll=teststream.dll},b{dll=teststream.dll}"},
         {1, 1}},
        {"-w 7: the first stream in order gets the one left over",
         {"-w", "7", "-x", "tcpip{dll=teststream.dll},b{dll=teststream.dll}"},
         {4, 3}},
        {"a stream that cannot be made gets none",
         {"-w", "4", "-x", "tcpip{dll=teststream_nocreate.dll},b{dll=teststream.dll}"},
         {0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        parse(c.words);
        a_engine_global* global = api_->entries.InitGlobal(parms_);
        ASSERT_FALSE(srv_configure_streams(global, parms_)) << lines();
        a_engine_instance instance{global};
        srv_distribute_workers(&instance);
        std::vector<int32_t> got;
        for (uint32_t i = 0; i < dynarray_count(parms_->streams); ++i) {
            a_stream_spec* spec = srv_stream_at(parms_, i);
            got.push_back(spec->workerCount);
            srv_close_stream(spec);
        }
        EXPECT_EQ(got, c.workers);
        // A stream that cannot be made stops the server.
        EXPECT_EQ(parms_->shutdownRequest, c.workers[0] == 0 ? 1 : 0);
        api_->entries.FiniGlobal(global);
        srv_free_settings(parms_);
        parms_ = nullptr;
        srv_run_state()->stopFlag = 0;
    }
}

TEST_F(Run, MoreClientsThanWorkersAllSynchronizeAndTheWorkersComeBackIdle) {
    ASSERT_TRUE(peer_add_user(database, "alice", "alice-Pass-7", capture, capture)) << lines();
    std::string p = port();
    parse({"-w", "3", "-x", "tcpip{port=" + p + "}"});
    std::string error;
    ASSERT_TRUE(peer_make_table(database, "items", error)) << error;
    start();
    EXPECT_EQ(counter().idle, 3);

    a_stream_api* tnsock = stream_load("tnsock.dll");
    ASSERT_NE(tnsock, nullptr);
    constexpr int kClients = 8, kRows = 50;
    std::atomic<int> done{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            a_opt_list* options = optlist_parse(("_client_=1;port=" + p).c_str(), nullptr, nullptr);
            a_peer_session session{"alice", "alice-Pass-7", {peer_rows("items", 1 + i * kRows, kRows)}, {}};
            a_peer_outcome outcome = peer_synchronize(&tnsock->entries, options, session);
            optlist_free(options);
            EXPECT_TRUE(outcome.ok) << outcome.reason;
            EXPECT_EQ(outcome.uploaded, uint32_t(kRows));
            if (outcome.ok) ++done;
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(done, kClients);

    // Every row once, read back in one more session.
    a_opt_list* options = optlist_parse(("_client_=1;port=" + p).c_str(), nullptr, nullptr);
    a_peer_outcome all = peer_synchronize(&tnsock->entries, options, {"alice", "alice-Pass-7", {}, {"items"}});
    optlist_free(options);
    ASSERT_TRUE(all.ok) << all.reason;
    ASSERT_EQ(all.tables.size(), 1u);
    std::set<int64_t> ids;
    for (const auto& row : all.tables[0].rows) ids.insert(row[0].integer_value);
    EXPECT_EQ(all.tables[0].rows.size(), size_t(kClients * kRows));
    EXPECT_EQ(ids.size(), size_t(kClients * kRows));

    // A worker counts itself idle again after it has closed the connection.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((counter().active != 0 || counter().idle != 3) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(counter().active, 0);
    EXPECT_EQ(counter().idle, 3);
    EXPECT_EQ(finish(true), 0);
    EXPECT_EQ(counter().idle, 0);
    EXPECT_TRUE(has_line("Shutting down.")) << lines();
    stream_unload(tnsock);
}

// Starts every thread but the second worker of the first stream.
a_thread_rec* all_but_one_worker(LPTHREAD_START_ROUTINE routine, uint32_t unused, uint32_t stack, void* argument,
                                 const char* name) {
    if (std::strcmp(name, "Stream 1 worker 2") == 0) return nullptr;
    return thread_start(routine, unused, stack, argument, name);
}

TEST_F(Run, AWorkerThatCannotStartIsNotWaitedForAtShutdown) {
    parse({"-w", "4", "-x", "tcpip{port=" + port() + "},tcpip{port=" + port() + "}"});
    srv_set_thread_start(all_but_one_worker);
    start();
    EXPECT_TRUE(has_line("Worker thread 2 could not be started.")) << lines();
    EXPECT_EQ(counter().idle, 3);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(finish(true), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    EXPECT_EQ(counter().idle, 0);
}

TEST_F(Run, FailuresOfTheRunAreItsResult) {
    struct Case {
        const char* name;
        std::function<std::vector<std::string>()> words;
        int32_t result;
        std::string line;
    } cases[] = {
        {"a database that cannot be opened",
         [&] { return std::vector<std::string>{"-c", dir.file("missing/cons.db")}; }, SRV_RUN_DATABASE,
         "could not be opened"},
        {"the only stream cannot listen", [&] { return std::vector<std::string>{"-x", "tcpip{port=x}"}; },
         SRV_RUN_NO_STREAM, "The stream plug-in reports: tnsock: the option port \"x\" is not a port number"},
        {"a stream specification that cannot be configured",
         [&] { return std::vector<std::string>{"-x", "tcpip{dll=teststream.dll},nonesuch"}; }, SRV_RUN_STREAM_SPEC,
         "Unknown stream type: nonesuch"},
    };
    std::string plugin_log = dir.file("plugin.log");
    setenv("TEST_STREAM_LOG", plugin_log.c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(g_mutex);
            g_lines.clear();
        }
        parse(c.words());
        EXPECT_EQ(srv_app_run(parms_), c.result);
        EXPECT_NE(lines().find(c.line), std::string::npos) << lines();
        // The run has let go of its plug-ins, their statistics ended, and of
        // the specifications before it returned.
        EXPECT_EQ(dynarray_count(parms_->streams), 0u);
        srv_free_settings(parms_);
        parms_ = nullptr;
    }
    unsetenv("TEST_STREAM_LOG");
    EXPECT_EQ(tw::test::read_file(plugin_log), "StatsFini\n");
}

} // namespace
