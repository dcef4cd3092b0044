// tnsock loaded as the programs load it (by its decorated entry names) and
// driven over real TCP on 127.0.0.1.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "entry_table.h"
#include "stream_plugin.h"
#include "test_support.h"
#include "tnsock_options.h"
#include "w32/module.h"

namespace {

// An option list built from name/value pairs, owning its texts.
class Options {
public:
    Options(std::initializer_list<std::pair<std::string, std::string>> pairs)
        : Options(std::vector<std::pair<std::string, std::string>>(pairs)) {}
    explicit Options(std::vector<std::pair<std::string, std::string>> pairs) : texts_(std::move(pairs)) {
        pairs_.resize(texts_.size());
        for (size_t i = 0; i < texts_.size(); ++i) {
            pairs_[i].name = texts_[i].first.data();
            pairs_[i].value = texts_[i].second.data();
            pairs_[i].next = i + 1 < texts_.size() ? &pairs_[i + 1] : nullptr;
        }
        list_.count = int32_t(pairs_.size());
        list_.first = pairs_.empty() ? nullptr : &pairs_.front();
        list_.last = pairs_.empty() ? nullptr : &pairs_.back();
    }
    Options(const Options&) = delete;
    const a_opt_list* get() const { return &list_; }

private:
    std::vector<std::pair<std::string, std::string>> texts_;
    std::vector<a_opt_pair> pairs_;
    a_opt_list list_{};
};

uint16_t free_port() {
    uint16_t port = tw::test::free_loopback_port();
    EXPECT_NE(port, 0);
    return port;
}
// One registration with a 100-byte error text buffer, as the server gives.
struct Registration {
    explicit Registration(const a_stream_entries& api) : api(api) {
        error.errorText = text;
        error.errorTextSize = sizeof text;
        context = api.Register(&error);
    }
    ~Registration() { api.Unregister(context); }
    const a_stream_entries& api;
    char text[100] = {};
    a_stream_error error{};
    a_stream_context context;
};

class Tnsock : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        module_ = LoadLibraryA("tnsock.dll");
        ASSERT_NE(module_, nullptr);
        const char* names[] = SYNC_STREAM_ENTRY_NAMES;
        for (int i = 0; i < SYNC_STREAM_ENTRY_COUNT; ++i) {
            FARPROC entry = GetProcAddress(module_, names[i]);
            ASSERT_NE(entry, nullptr) << names[i];
            tw::test::set_entry(api_, i, entry);
        }
    }
    static void TearDownTestSuite() {
        if (module_) FreeLibrary(module_);
    }

    static HMODULE module_;
    static a_stream_entries api_;
    const a_stream_entries& api = api_;
};

HMODULE Tnsock::module_ = nullptr;
a_stream_entries Tnsock::api_ = {};

TEST_F(Tnsock, ClientWithOnlyTheClientOptionReachesServerWithoutOptions) {
    std::string port = std::to_string(free_port());
    setenv("TNSOCK_PORT", port.c_str(), 1);
    Registration server(api), client(api);
    a_stream_handle listening = api.Create(server.context, Options{}.get());
    ASSERT_NE(listening, nullptr) << server.text;
    EXPECT_EQ(api.GetFlags(listening) & SYNC_STREAM_FLAG_MULTI_THREADED, 1u);
    a_stream_handle connecting = api.Create(client.context, Options{{"_client_", "1"}}.get());
    unsetenv("TNSOCK_PORT");
    ASSERT_NE(connecting, nullptr) << client.text;

    a_stream_conn accepted = nullptr;
    std::thread waiter([&] { accepted = api.Open(server.context, listening); });
    a_stream_conn out = api.Open(client.context, connecting);
    ASSERT_NE(out, nullptr) << client.text;
    const unsigned char stop[2] = {0xFF, 0xFF};
    EXPECT_EQ(api.WriteBytes(out, stop, 2), 2u);
    EXPECT_NE(api.EndWrite(out), 0u);
    api.Close(out);
    waiter.join();
    ASSERT_NE(accepted, nullptr) << server.text;

    unsigned char got[3] = {};
    EXPECT_EQ(api.ReadBytes(accepted, got, 2), 2u);
    EXPECT_EQ(got[0], 0xFF);
    EXPECT_EQ(got[1], 0xFF);
    // Nothing more came: the peer has closed.
    EXPECT_EQ(api.ReadBytes(accepted, got, 1), 0u);
    EXPECT_EQ(api.EndRead(accepted), 0u);
    char text[100];
    EXPECT_NE(api.GetErrorInfo(server.context, text, sizeof text), 0u);
    EXPECT_STREQ(text, "tnsock: the peer closed the connection");
    EXPECT_STREQ(server.text, text);
    api.Close(accepted);
    api.Destroy(connecting);
    api.Destroy(listening);
}

TEST_F(Tnsock, ReadsAndWritesMoveExactlyTheBytesAsked) {
    Options options{{"host", "127.0.0.1"}, {"port", std::to_string(free_port())}};
    Options client_options{{"_client_", "1"}, {"host", "127.0.0.1"}, {"port", options.get()->last->value}};
    Registration server(api), client(api);
    a_stream_handle listening = api.Create(server.context, options.get());
    a_stream_handle connecting = api.Create(client.context, client_options.get());
    ASSERT_TRUE(listening && connecting) << server.text << client.text;

    std::vector<unsigned char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 7 + i / 251);
    a_stream_conn out = api.Open(client.context, connecting);
    ASSERT_NE(out, nullptr) << client.text;
    std::thread writer([&] {
        EXPECT_EQ(api.WriteBytes(out, block.data(), uint32_t(block.size())), block.size());
        EXPECT_NE(api.EndWrite(out), 0u);
        EXPECT_NE(api.Flush(out), 0u);
    });
    a_stream_conn in = api.Open(server.context, listening);
    ASSERT_NE(in, nullptr) << server.text;
    std::vector<unsigned char> got(block.size());
    EXPECT_EQ(api.ReadBytes(in, got.data(), uint32_t(got.size())), got.size());
    EXPECT_TRUE(got == block);
    EXPECT_NE(api.EndRead(in), 0u);
    writer.join();
    api.Close(in);
    api.Close(out);
    api.Destroy(connecting);
    api.Destroy(listening);
}

TEST_F(Tnsock, ManyWaitersSharePeersAndDestroyReleasesTheRest) {
    std::string port = std::to_string(free_port());
    Registration owner(api);
    a_stream_handle listening = api.Create(owner.context, Options{{"port", port}}.get());
    ASSERT_NE(listening, nullptr) << owner.text;

    constexpr int kWaiters = 8;
    std::atomic<int> returned{0};
    std::vector<unsigned char> first_byte(kWaiters, 0);
    std::vector<std::string> errors(kWaiters);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&, i] {
            Registration worker(api);
            a_stream_conn conn = api.Open(worker.context, listening);
            if (conn) {
                api.ReadBytes(conn, &first_byte[i], 1);
                api.Close(conn);
            } else {
                errors[i] = worker.text;
            }
            ++returned;
        });

    // Three peers each get exactly one waiter.
    Registration client(api);
    a_stream_handle connecting =
        api.Create(client.context, Options{{"_client_", "1"}, {"port", port}}.get());
    for (unsigned char mark = 1; mark <= 3; ++mark) {
        a_stream_conn out = api.Open(client.context, connecting);
        ASSERT_NE(out, nullptr) << client.text;
        EXPECT_EQ(api.WriteBytes(out, &mark, 1), 1u);
        api.Close(out);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (returned < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(returned, 3) << "the other waiters stay in Open";

    api.Destroy(listening);
    for (auto& t : waiters) t.join();
    std::multiset<int> marks(first_byte.begin(), first_byte.end());
    EXPECT_EQ(marks, (std::multiset<int>{0, 0, 0, 0, 0, 1, 2, 3}));
    for (int i = 0; i < kWaiters; ++i)
        if (!first_byte[i]) {
            EXPECT_EQ(errors[i], "tnsock: the stream was destroyed");
        }

    // An Open that comes after Destroy finds no stream.
    EXPECT_EQ(api.Open(owner.context, listening), nullptr);
    api.Destroy(connecting);
}

TEST_F(Tnsock, RefusalsAreExplained) {
    std::string port = std::to_string(free_port());
    Registration holder(api);
    a_stream_handle taken = api.Create(holder.context, Options{{"port", port}}.get());
    ASSERT_NE(taken, nullptr) << holder.text;

    struct Case {
        Options options;
        const char* environment_port; // TNSOCK_PORT, or null
        std::string text;             // start of the error text
    } cases[] = {
        {{{"port", "abc"}}, nullptr, "tnsock: the option port \"abc\" is not a port number"},
        {{{"port", "65536"}}, nullptr, "tnsock: the option port \"65536\" is not a port number"},
        {{{"_client_", "1"}, {"port", "0"}}, nullptr,
         "tnsock: the option port \"0\" is not a port number"},
        {{}, "x1", "tnsock: TNSOCK_PORT \"x1\" is not a port number"},
        {{{"port", port}}, nullptr, "tnsock: cannot listen on 127.0.0.1 port " + port + ": "},
        {{{"timeout", "-1"}}, nullptr, "tnsock: the option timeout \"-1\" is not a number of seconds"},
        {{{"timeout", "1.5"}}, nullptr, "tnsock: the option timeout \"1.5\" is not a number of seconds"},
        {{{"timeout", ""}}, nullptr, "tnsock: the option timeout \"\" is not a number of seconds"},
        {{{"timeout", "99999999"}}, nullptr, "tnsock: the option timeout \"99999999\" is not a number of seconds"},
        {{{"logintimeout", "5s"}}, nullptr, "tnsock: the option logintimeout \"5s\" is not a number of seconds"},
    };
    for (auto& c : cases) {
        if (c.environment_port) setenv("TNSOCK_PORT", c.environment_port, 1);
        Registration r(api);
        EXPECT_EQ(api.Create(r.context, c.options.get()), nullptr);
        unsetenv("TNSOCK_PORT");
        EXPECT_EQ(std::string(r.text).substr(0, c.text.size()), c.text);
        EXPECT_NE(api.GetErrorInfo(r.context, nullptr, 0), 0u);
    }

    // A client finds nobody listening.
    api.Destroy(taken);
    Registration r(api);
    a_stream_handle connecting = api.Create(r.context, Options{{"_client_", "1"}, {"port", port}}.get());
    ASSERT_NE(connecting, nullptr);
    EXPECT_EQ(api.Open(r.context, connecting), nullptr);
    EXPECT_EQ(std::string(r.text), "tnsock: cannot connect to 127.0.0.1 port " + port +
                                       ": Connection refused");
    api.Destroy(connecting);

    // A transport cannot be layered.
    EXPECT_EQ(api.CreateWithSubStream(r.context, Options{}.get(), &api, Options{}.get()), nullptr);
    EXPECT_STREQ(r.text, "tnsock: a TCP stream cannot be layered over another stream");
}

TEST_F(Tnsock, ASilentPeerFailsTheReadAfterTheIdleTimeOut) {
    struct Case {
        const char* name;
        std::string sent; // what the peer sends before it falls silent
        const char* failure;
    } cases[] = {{"nothing at all", "", "tnsock: the peer sent nothing for 1 seconds"},
                 {"half of what is read", "ab", "tnsock: the peer sent only 2 bytes of a message within 1 seconds"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string port = std::to_string(free_port());
        Registration server(api), client(api);
        a_stream_handle listening = api.Create(server.context, Options{{"port", port}, {"timeout", "1"}}.get());
        a_stream_handle connecting = api.Create(client.context, Options{{"_client_", "1"}, {"port", port}}.get());
        ASSERT_TRUE(listening && connecting) << server.text << client.text;
        a_stream_conn out = api.Open(client.context, connecting);
        ASSERT_NE(out, nullptr) << client.text;
        if (!c.sent.empty()) api.WriteBytes(out, c.sent.data(), uint32_t(c.sent.size()));
        a_stream_conn in = api.Open(server.context, listening);
        ASSERT_NE(in, nullptr) << server.text;

        auto start = std::chrono::steady_clock::now();
        char got[4];
        EXPECT_EQ(api.ReadBytes(in, got, 4), c.sent.size());
        auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(900));
        EXPECT_LT(waited, std::chrono::seconds(5));
        EXPECT_EQ(api.EndRead(in), 0u);
        EXPECT_STREQ(server.text, c.failure);
        api.Close(in);
        api.Close(out);
        api.Destroy(connecting);
        api.Destroy(listening);
    }
}

// A server stream with the options, a client connected to it, and the
// server's side of the connection.
struct Connected {
    Connected(const a_stream_entries& api, std::vector<std::pair<std::string, std::string>> server_options)
        : api(api), server(api), client(api), port(std::to_string(free_port())) {
        server_options.insert(server_options.begin(), {"port", port});
        Options own(server_options), peer{{"_client_", "1"}, {"port", port}, {"timeout", "0"}};
        listening = api.Create(server.context, own.get());
        connecting = api.Create(client.context, peer.get());
        out = connecting ? api.Open(client.context, connecting) : nullptr;
        in = listening ? api.Open(server.context, listening) : nullptr;
    }
    ~Connected() {
        api.Close(in);
        api.Close(out);
        api.Destroy(connecting);
        api.Destroy(listening);
    }
    const a_stream_entries& api;
    Registration server, client;
    std::string port;
    a_stream_handle listening = nullptr, connecting = nullptr;
    a_stream_conn out = nullptr, in = nullptr;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(Tnsock, TheTimeOutBoundsAWholeMessageWhateverThePaceOfItsBytes) {
    // The peer sends one byte every 300 ms: each byte comes well within
    // the time-out, the message of 10 bytes does not.
    Connected c(api, {{"timeout", "1"}, {"logintimeout", "0"}});
    ASSERT_TRUE(c.in && c.out) << c.server.text << c.client.text;
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (int i = 0; i < 10 && !done; ++i) {
            api.WriteBytes(c.out, "x", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    auto start = std::chrono::steady_clock::now();
    char got[10];
    uint32_t n = api.ReadBytes(c.in, got, sizeof got);
    double waited = seconds_since(start);
    done = true;
    trickle.join();
    EXPECT_LT(n, 10u);
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 1.5);
    EXPECT_EQ(api.EndRead(c.in), 0u);
    EXPECT_EQ(std::string(c.server.text),
              "tnsock: the peer sent only " + std::to_string(n) + " bytes of a message within 1 seconds");
}

TEST_F(Tnsock, EachMessageHasItsOwnDeadline) {
    // Three messages 600 ms apart: each within the time-out of 1 second,
    // all of them together not. EndRead ends a message read; a write (the
    // answer) ends it too.
    for (bool end_read : {true, false}) {
        SCOPED_TRACE(end_read ? "EndRead" : "an answer");
        Connected c(api, {{"timeout", "1"}});
        ASSERT_TRUE(c.in && c.out) << c.server.text << c.client.text;
        std::thread peer([&] {
            for (int i = 0; i < 3; ++i) {
                api.WriteBytes(c.out, "abcd", 4);
                std::this_thread::sleep_for(std::chrono::milliseconds(600));
            }
        });
        char got[4];
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(api.ReadBytes(c.in, got, 2), 2u);
            EXPECT_EQ(api.ReadBytes(c.in, got + 2, 2), 2u) << c.server.text;
            if (end_read) EXPECT_NE(api.EndRead(c.in), 0u);
            else EXPECT_EQ(api.WriteBytes(c.in, "ok", 2), 2u);
        }
        peer.join();
    }
}

TEST_F(Tnsock, TheFirstMessageHasTheLoginTimeOutFromTheAccept) {
    // A long time-out for a session, a short one to log in: a peer that
    // connects and says nothing is let go after the short one, counted
    // from the accept, not from the first read.
    Connected c(api, {{"timeout", "30"}, {"logintimeout", "1"}});
    ASSERT_TRUE(c.in && c.out) << c.server.text << c.client.text;
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    char got[4];
    EXPECT_EQ(api.ReadBytes(c.in, got, 4), 0u);
    double waited = seconds_since(start);
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 1.4);
    EXPECT_STREQ(c.server.text, "tnsock: the peer sent nothing for 1 seconds");
}

TEST_F(Tnsock, APeerThatTakesNothingFailsTheWriteOfAMessageAfterTheTimeOut) {
    Connected c(api, {{"timeout", "1"}});
    ASSERT_TRUE(c.in && c.out) << c.server.text << c.client.text;
    std::string big(32u << 20, 'r');
    auto start = std::chrono::steady_clock::now();
    uint32_t n = api.WriteBytes(c.in, big.data(), uint32_t(big.size()));
    double waited = seconds_since(start);
    EXPECT_LT(n, big.size());
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 1.5);
    EXPECT_EQ(api.EndWrite(c.in), 0u);
    EXPECT_EQ(std::string(c.server.text),
              "tnsock: the peer took only " + std::to_string(n) + " bytes of a message within 1 seconds");
}

// What a stream takes from the options it accepts; the refusals are
// told through Create above.
TEST(TnsockOptions, AcceptedValuesGiveTheSettings) {
    struct Case {
        Options options;
        const char* environment_port; // TNSOCK_PORT, or null
        bool client;
        std::string host, port;
        long timeout, login_timeout;
    } cases[] = {
        {{}, nullptr, false, "127.0.0.1", "6210", 60, 10},
        {{{"_client_", "0"}, {"host", ""}}, nullptr, false, "127.0.0.1", "6210", 60, 10},
        {{{"_CLIENT_", "yes"}, {"Host", "::1"}, {"PORT", "00080"}}, nullptr, true, "::1", "80", 60, 10},
        {{{"port", "0"}, {"timeout", "0"}, {"LoginTimeout", "0"}}, nullptr, false, "127.0.0.1", "0", 0, 0},
        {{{"port", ""}, {"timeout", "9999999"}}, "7001", false, "127.0.0.1", "7001", 9999999, 10},
        {{{"port", "7002"}, {"port", "x"}, {"logintimeout", "3"}}, "x", false, "127.0.0.1", "7002", 60, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        if (c.environment_port) setenv("TNSOCK_PORT", c.environment_port, 1);
        tnsock::Settings settings;
        std::string refusal;
        bool read = tnsock::read_options(c.options.get(), settings, refusal);
        unsetenv("TNSOCK_PORT");
        ASSERT_TRUE(read) << refusal;
        EXPECT_EQ(settings.client, c.client);
        EXPECT_EQ(settings.host, c.host);
        EXPECT_EQ(settings.port, c.port);
        EXPECT_EQ(settings.timeout, c.timeout);
        EXPECT_EQ(settings.login_timeout, c.login_timeout);
    }
}

} // namespace
