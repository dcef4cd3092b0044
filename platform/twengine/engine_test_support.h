// Test helpers around the engine (with the rows of a query on the
// consolidated database from sqlite_rows.h): a synchronization session over real TCP on 127.0.0.1 whose
// server side is handed to the engine on a worker thread while the test
// drives the client side through the exchange's frames.
#pragma once

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "exchange_wire.h"
#include "stream_options.h"
#include "sync_engine.h"
#include "entry_table.h"
#include "sqlite_rows.h"
#include "test_support.h"
#include "w32/module.h"

namespace tw::test {

inline std::string free_port() {
    uint16_t port = free_loopback_port();
    EXPECT_NE(port, 0);
    return std::to_string(port);
}
// tnsock bound by its entry names, as the server binds it.
inline const a_stream_entries& tnsock() {
    static a_stream_entries entries = [] {
        a_stream_entries e{};
        HMODULE module = LoadLibraryA("tnsock.dll");
        EXPECT_NE(module, nullptr);
        const char* names[] = SYNC_STREAM_ENTRY_NAMES;
        for (int i = 0; module && i < SYNC_STREAM_ENTRY_COUNT; ++i)
            tw::test::set_entry(e, size_t(i), GetProcAddress(module, names[i]));
        return e;
    }();
    return entries;
}

// One connection over TCP on 127.0.0.1: the server side is handed to the
// engine on a worker thread, the client side is driven by the test. The
// engine's thread is made for the session, or one the test keeps across
// sessions, as a server's worker is.
class TcpSession {
public:
    TcpSession(a_engine_instance* instance, a_engine_thread kept = nullptr) : api(tnsock()) {
        std::string port = free_port();
        StreamOptions server_options{{"host", "127.0.0.1"}, {"port", port}};
        StreamOptions client_options{{"_client_", "1"}, {"host", "127.0.0.1"}, {"port", port}};
        server_context = api.Register(&server_error);
        client_context = api.Register(&client_error);
        listening = api.Create(server_context, &server_options.list);
        connecting = api.Create(client_context, &client_options.list);
        EXPECT_TRUE(listening && connecting);
        worker = std::thread([this, instance, kept] {
            a_engine_thread thread = kept ? kept : KsSrvThreadInit(instance, "Stream 1 worker 1");
            EXPECT_NE(thread, nullptr);
            a_stream_context context = api.Register(&worker_error);
            a_sync_stream sync{&api, api.Open(context, listening), context};
            if (sync.connection) {
                result = KsSrvSynchronize(thread, &sync);
                api.Close(sync.connection);
            }
            api.Unregister(context);
            if (!kept) KsSrvThreadFini(thread);
        });
        client = api.Open(client_context, connecting);
        EXPECT_NE(client, nullptr);
    }
    ~TcpSession() {
        finish();
        api.Destroy(connecting);
        api.Destroy(listening);
        api.Unregister(client_context);
        api.Unregister(server_context);
    }
    // Closes the client side and waits for the engine.
    int32_t finish() {
        if (client) api.Close(client);
        client = nullptr;
        if (worker.joinable()) worker.join();
        return result;
    }
    twengine::wire::Link link() const { return twengine::wire::Link{&api, client}; }
    void hello() const { ASSERT_TRUE(link().write(twengine::wire::kHello, 4)); }
    // Sends the login and gives the answer's kind.
    uint8_t login(const std::string& user, const std::string& password) const {
        hello();
        EXPECT_TRUE(link().send(twengine::wire::kLogin, twengine::wire::Writer().str(user).str(password).data()));
        uint8_t kind = 0;
        std::string payload;
        EXPECT_TRUE(link().receive(1 << 20, kind, payload));
        return kind;
    }
    // Asks for a table and reads every frame of the answer; the problem
    // when it failed.
    std::string download(const std::string& name, twengine::wire::Table& out) const {
        std::string problem;
        EXPECT_TRUE(link().send(twengine::wire::kDownload, twengine::wire::Writer().str(name).data()));
        if (!twengine::wire::receive_download(link(), 1 << 20, out, problem)) return problem.empty() ? "failed" : problem;
        return "";
    }
    // Sends a frame and reads the answer; 0 when none came.
    std::pair<uint8_t, std::string> ask(uint8_t kind, const std::string& payload) const {
        EXPECT_TRUE(link().send(kind, payload));
        std::pair<uint8_t, std::string> answer{0, {}};
        if (!link().receive(1 << 20, answer.first, answer.second)) answer.first = 0;
        return answer;
    }

    const a_stream_entries& api;
    a_stream_error server_error{}, client_error{}, worker_error{};
    a_stream_context server_context = nullptr, client_context = nullptr;
    a_stream_handle listening = nullptr, connecting = nullptr;
    a_stream_conn client = nullptr;
    std::thread worker;
    std::atomic<int32_t> result{0};
};

} // namespace tw::test
