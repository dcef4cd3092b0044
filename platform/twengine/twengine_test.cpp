// The engine over a temporary SQLite file: users and their hashes, the
// database name, messages through the block's callbacks, the stop request
// and the synchronization exchange over real TCP through tnsock (and over
// an in-memory stream where the peer must be another machine).
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sodium.h>
#include <sqlite3.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "entry_table.h"
#include "exchange_wire.h"
#include "test_support.h"
#include "sync_engine.h"
#include "w32/module.h"

using tw::test::TempDir;
using twengine::wire::Link;
using twengine::wire::Reader;
using twengine::wire::Table;
using twengine::wire::Value;
using twengine::wire::Writer;
namespace wire = twengine::wire;

namespace {

// Lines the engine wrote, per callback.
struct Captured {
    std::mutex mutex;
    std::vector<std::string> message, error, log;
    void clear() {
        std::lock_guard lock(mutex);
        message.clear();
        error.clear();
        log.clear();
    }
    uint16_t add(std::vector<std::string>& lines, const char* text) {
        std::lock_guard lock(mutex);
        lines.emplace_back(text);
        return 1;
    }
    std::string joined(const std::vector<std::string>& lines) {
        std::lock_guard lock(mutex);
        std::string all;
        for (const auto& l : lines) all += l + "\n";
        return all;
    }
};
Captured g_lines;

uint16_t on_message(const char* text) { return g_lines.add(g_lines.message, text); }
uint16_t on_error(const char* text) { return g_lines.add(g_lines.error, text); }
uint16_t on_log(const char* text) { return g_lines.add(g_lines.log, text); }

std::string messages() { return g_lines.joined(g_lines.message); }
std::string errors() { return g_lines.joined(g_lines.error); }
std::string logged() { return g_lines.joined(g_lines.log); }

Value integer(int64_t v) {
    Value x;
    x.type = Value::integer;
    x.integer_value = v;
    return x;
}
Value text(const std::string& s) {
    Value x;
    x.type = Value::text;
    x.bytes = s;
    return x;
}
Value real(double d) {
    Value x;
    x.type = Value::real;
    x.real_value = d;
    return x;
}
Value null() { return Value{}; }

// One query's rows, each value as text ("NULL" for null).
std::vector<std::string> rows_of(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const unsigned char* t = sqlite3_column_text(stmt, i);
            row += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

void run_sql(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// A block as the server fills it: defaults and the capturing callbacks.
struct Block {
    a_engine_parms parms{};
    std::string connect;
    explicit Block(const std::string& connect_string) : connect(connect_string) {
        parms.connectString = connect.data();
        parms.isolation = 1;
        parms.uploadSize = 524288;
        parms.workerCount = 5;
        parms.charsetId = -3;
        parms.msgCallback = on_message;
        parms.errorCallback = on_error;
        parms.logCallback = on_log;
    }
};

// The engine started on a database file of a temporary directory.
class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        g_lines.clear();
        file = dir.file("cons.db");
        block = std::make_unique<Block>("DBF=" + file);
        global = KsSrvInitGlobal(&block->parms);
        ASSERT_NE(global, nullptr);
        instance = KsSrvInit(global, &block->parms);
        ASSERT_NE(instance, nullptr) << errors();
    }
    void TearDown() override {
        KsSrvFini(instance);
        KsSrvFiniGlobal(global);
    }
    uint8_t user(const std::u16string& name, const char16_t* password) {
        std::u16string pw = password ? password : u"";
        return KsSrvUser(instance, name.data(), int32_t(name.size()), password ? pw.data() : nullptr,
                         int32_t(pw.size()));
    }

    TempDir dir;
    std::string file;
    std::unique_ptr<Block> block;
    a_engine_global* global = nullptr;
    a_engine_instance* instance = nullptr;
};

TEST_F(Engine, UsersAreAddedAndChangedWithOnlyAHashStored) {
    EXPECT_EQ(user(u"alice", u"first-Secret-1"), 1);
    EXPECT_EQ(user(u"alice", u"second-Secret-2"), 1);
    EXPECT_EQ(user(u"j\u00f6rg", u"third-Secret-3"), 1);
    EXPECT_EQ(user(u"bob", nullptr), 1);
    EXPECT_EQ(user(u"bob", nullptr), 1);
    EXPECT_EQ(user(u"", u"x"), 0);
    EXPECT_EQ(messages(),
              "User alice was added.\n"
              "The password of user alice was changed.\n"
              "User j\xf6rg was added.\n"
              "User bob was added.\n"
              "User bob has no password and cannot synchronize until one is set.\n"
              "User bob exists already; its password was left unchanged.\n");
    EXPECT_NE(errors().find("could not be added or changed"), std::string::npos) << errors();

    auto users = rows_of(file, "SELECT name, password_hash IS NULL FROM tw_users ORDER BY name");
    EXPECT_EQ(users, (std::vector<std::string>{"alice|0", "bob|1", "j\xc3\xb6rg|0"}));
    auto hash = rows_of(file, "SELECT password_hash FROM tw_users WHERE name = 'alice'");
    ASSERT_EQ(hash.size(), 1u);
    EXPECT_EQ(hash[0].rfind("$argon2id$", 0), 0u) << hash[0];
    EXPECT_EQ(crypto_pwhash_str_verify(hash[0].c_str(), "second-Secret-2", 15), 0);
    EXPECT_NE(crypto_pwhash_str_verify(hash[0].c_str(), "first-Secret-1", 14), 0);

    KsSrvFini(instance);
    instance = nullptr;
    std::string bytes = tw::test::read_file(file);
    ASSERT_FALSE(bytes.empty());
    for (const char* secret : {"first-Secret-1", "second-Secret-2", "third-Secret-3"})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
}

TEST_F(Engine, MessagesAreFormattedByIdAndGoThroughTheCallbacks) {
    // At -i1 the opening of the database was only logged.
    EXPECT_EQ(logged(), "Consolidated database cons (" + file + ") is open.\n");
    g_lines.clear();
    void* context = global->context;
    KsSrvMessage(context, 9327, 3, "-w");
    KsSrvInfo(context, 1, 9319, 524288u);
    KsSrvMessage(context, 5377, "", "", "users.txt", "No such file");
    KsSrvInfo(context, 2, 9324, -1);
    KsSrvError(context, 8129, 4);
    EXPECT_EQ(messages(),
              "Argument 3: -w\n"
              "Largest upload kept in memory: 524288 bytes\n"
              "The file users.txt could not be opened: No such file\n");
    EXPECT_EQ(logged(), "Network buffer size: -1 bytes\n");
    EXPECT_EQ(errors(), "Worker thread 4 could not be started.\n");

    // The entries take C variable arguments: a number where the text wants
    // a text is never read as a text.
    g_lines.clear();
    KsSrvMessage(context, 5377, 1, 2, 3, "No such file");
    EXPECT_EQ(messages(), "The file ??? could not be opened: No such file\n");

    // -i0: only errors are shown; other messages go to the log.
    g_lines.clear();
    block->parms.isolation = 0;
    KsSrvMessage(context, 9057);
    KsSrvError(context, 8251);
    EXPECT_EQ(messages(), "");
    EXPECT_EQ(logged(), "Shutting down.\n");
    EXPECT_EQ(errors(), "The network stream could not be set up.\n");
}

TEST(EngineLibrary, EveryEntryIsFoundByItsDecoratedName) {
    HMODULE module = LoadLibraryA(SYNC_ENGINE_LIBRARY);
    ASSERT_NE(module, nullptr);
    const char* names[] = SYNC_ENGINE_ENTRY_NAMES;
    a_engine_entries entries{};
    for (int i = 0; i < SYNC_ENGINE_ENTRY_COUNT; ++i) {
        FARPROC entry = GetProcAddress(module, names[i]);
        EXPECT_NE(entry, nullptr) << names[i];
        tw::test::set_entry(entries, i, entry);
    }
    ASSERT_EQ(entries.InitStreamCounter, &InitStreamCounter);

    // Each counted stream type has counters of its own; other types none.
    a_stream_counter tcpip{}, http{}, tcpip_again{}, other{};
    entries.InitStreamCounter(&tcpip, "tcpip");
    entries.InitStreamCounter(&http, "http");
    entries.InitStreamCounter(&tcpip_again, "tcpip");
    entries.InitStreamCounter(&other, "nettech");
    EXPECT_NE(tcpip.words[0], 0u);
    EXPECT_NE(http.words[0], tcpip.words[0]);
    EXPECT_EQ(tcpip_again.words[0], tcpip.words[0]);
    EXPECT_EQ(other.words[0], 0u);
    EXPECT_EQ(entries.GetStatCounter(), KsSrvGetStatCounter());
    FreeLibrary(module);
}

TEST(EngineLanguage, TextsComeInTheLanguageTheProgramLoaded) {
    TempDir dir;
    g_lines.clear();
    HMODULE german = LoadLibraryA("tnmgde.dll");
    ASSERT_NE(german, nullptr);
    Block block("DBF=" + dir.file("cons.db"));
    a_engine_global* global = KsSrvInitGlobal(&block.parms);
    a_engine_instance* instance = KsSrvInit(global, &block.parms);
    ASSERT_NE(instance, nullptr) << errors();
    std::u16string name = u"alice", password = u"pw";
    KsSrvUser(instance, name.data(), 5, password.data(), 2);
    KsSrvUser(instance, name.data(), 5, password.data(), 2);
    KsSrvMessage(global->context, 9057);
    // A text the language lacks comes in English.
    EXPECT_EQ(messages(), "Benutzer alice wurde hinzugef\xfcgt.\n"
                          "The password of user alice was changed.\n"
                          "Wird beendet.\n");
    KsSrvFini(instance);
    KsSrvFiniGlobal(global);
    FreeLibrary(german);
}

TEST(EngineDatabase, ConnectionStringNamesTheFileAndTheDatabase) {
    TempDir dir;
    struct Case {
        std::string connect;
        std::string name;  // "" when the engine must refuse
        std::string error; // part of the error when refused
    } cases[] = {
        {"DBF=" + dir.file("cons.db"), "cons", ""},
        {"dbf=" + dir.file("cons.db") + ";DBN=Main", "Main", ""},
        {dir.file("plain.sqlite"), "plain", ""},
        {" DBF = " + dir.file("spaced.db") + " ; ", "spaced", ""},
        {"", "", "(at DBF)"},
        {"DBN=only", "", "(at DBF)"},
        {"DBF=" + dir.file("a.db") + ";PWD=hush-hush", "", "(at pwd)"},
        {"DBF=" + dir.file("missing/a.db"), "", "could not be opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connect);
        g_lines.clear();
        Block block(c.connect);
        a_engine_global* global = KsSrvInitGlobal(&block.parms);
        ASSERT_NE(global, nullptr);
        EXPECT_EQ(global->parms, &block.parms);
        a_engine_instance* instance = KsSrvInit(global, &block.parms);
        if (c.name.empty()) {
            EXPECT_EQ(instance, nullptr);
            EXPECT_NE(errors().find(c.error), std::string::npos) << errors();
            EXPECT_EQ(errors().find("hush-hush"), std::string::npos);
        } else {
            ASSERT_NE(instance, nullptr) << errors();
            EXPECT_EQ(instance->global, global);
            char name[128] = "x";
            KsSrvDatabaseName(instance, name, sizeof name);
            EXPECT_EQ(std::string(name), c.name);
            KsSrvDatabaseName(instance, name, 3);
            EXPECT_EQ(std::string(name), c.name.substr(0, 2));
        }
        KsSrvFini(instance);
        KsSrvFiniGlobal(global);
    }
}

// ---- streams -------------------------------------------------------------

std::string free_port() {
    uint16_t port = tw::test::free_loopback_port();
    EXPECT_NE(port, 0);
    return std::to_string(port);
}
// An option list of name/value pairs.
struct Options {
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<a_opt_pair> pairs;
    a_opt_list list{};
    Options(std::initializer_list<std::pair<std::string, std::string>> init) : texts(init), pairs(texts.size()) {
        for (size_t i = 0; i < texts.size(); ++i)
            pairs[i] = {texts[i].first.data(), texts[i].second.data(), i + 1 < texts.size() ? &pairs[i + 1] : nullptr};
        list = {int32_t(pairs.size()), &pairs.front(), &pairs.back()};
    }
};

// tnsock bound by its entry names, as the server binds it.
const a_stream_entries& tnsock() {
    static a_stream_entries entries = [] {
        a_stream_entries e{};
        HMODULE module = LoadLibraryA("tnsock.dll");
        EXPECT_NE(module, nullptr);
        const char* names[] = SYNC_STREAM_ENTRY_NAMES;
        for (int i = 0; module && i < SYNC_STREAM_ENTRY_COUNT; ++i)
            tw::test::set_entry(e, i, GetProcAddress(module, names[i]));
        return e;
    }();
    return entries;
}

// One connection over TCP on 127.0.0.1: the server side is handed to the
// engine on a worker thread, the client side is driven by the test.
class TcpSession {
public:
    TcpSession(a_engine_instance* instance) : api(tnsock()) {
        std::string port = free_port();
        Options server_options{{"host", "127.0.0.1"}, {"port", port}};
        Options client_options{{"_client_", "1"}, {"host", "127.0.0.1"}, {"port", port}};
        server_context = api.Register(&server_error);
        client_context = api.Register(&client_error);
        listening = api.Create(server_context, &server_options.list);
        connecting = api.Create(client_context, &client_options.list);
        EXPECT_TRUE(listening && connecting);
        worker = std::thread([this, instance] {
            a_engine_thread thread = KsSrvThreadInit(instance, "Stream 1 worker 1");
            EXPECT_NE(thread, nullptr);
            a_stream_context context = api.Register(&worker_error);
            a_sync_stream sync{&api, api.Open(context, listening), context};
            if (sync.connection) {
                result = KsSrvSynchronize(thread, &sync);
                api.Close(sync.connection);
            }
            api.Unregister(context);
            KsSrvThreadFini(thread);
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
    Link link() const { return Link{&api, client}; }
    void hello() const { ASSERT_TRUE(link().write(wire::kHello, 4)); }
    // Sends the login and gives the answer's kind.
    uint8_t login(const std::string& user, const std::string& password) const {
        hello();
        EXPECT_TRUE(link().send(wire::kLogin, Writer().str(user).str(password).data()));
        uint8_t kind = 0;
        std::string payload;
        EXPECT_TRUE(link().receive(1 << 20, kind, payload));
        return kind;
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

TEST_F(Engine, StopMessageFromLoopbackMakesTheEngineShutDown) {
    EXPECT_EQ(KsSrvShuttingDown(instance), 0);
    TcpSession session(instance);
    const unsigned char stop[2] = {0xFF, 0xFF};
    EXPECT_EQ(session.api.WriteBytes(session.client, stop, 2), 2u);
    EXPECT_NE(session.api.EndWrite(session.client), 0u);
    EXPECT_EQ(session.finish(), 1);
    EXPECT_NE(KsSrvShuttingDown(instance), 0);
    EXPECT_NE(messages().find("Stop request from 127.0.0.1 accepted"), std::string::npos) << messages();
}

// An in-memory connection whose peer address the test chooses; the test
// program exports the peer query, as a plug-in would.
struct MemoryConn {
    std::string input;
    size_t pos = 0;
    std::string peer;
};

extern "C" __attribute__((visibility("default"))) uint32_t SyncStreamPeerAddress(a_stream_conn conn, char* out,
                                                                                  uint32_t size) {
    auto* c = static_cast<MemoryConn*>(conn);
    if (c->peer.empty() || size <= c->peer.size()) return 0;
    std::memcpy(out, c->peer.c_str(), c->peer.size() + 1);
    return 1;
}

a_stream_conn memory_open(a_stream_context, a_stream_handle) { return nullptr; }
uint32_t memory_read(a_stream_conn conn, void* buffer, uint32_t count) {
    auto* c = static_cast<MemoryConn*>(conn);
    uint32_t n = uint32_t(std::min<size_t>(count, c->input.size() - c->pos));
    std::memcpy(buffer, c->input.data() + c->pos, n);
    c->pos += n;
    return n;
}

TEST_F(Engine, StopMessageIsHonouredOnlyFromALoopbackPeer) {
    a_stream_entries entries{};
    entries.Open = memory_open;
    entries.ReadBytes = memory_read;
    struct Case {
        const char* peer;
        bool honoured;
    } cases[] = {
        {"192.0.2.7", false}, {"10.127.0.1", false}, {"2001:db8::1", false}, {"", false},
        {"127.0.0.1", true},  {"127.8.9.10", true},  {"::1", true},          {"::ffff:127.0.0.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer);
        g_lines.clear();
        a_engine_instance* fresh = KsSrvInit(global, &block->parms);
        a_engine_thread thread = KsSrvThreadInit(fresh, "worker");
        MemoryConn conn{"\xFF\xFF", 0, c.peer};
        a_sync_stream sync{&entries, &conn, nullptr};
        KsSrvSynchronize(thread, &sync);
        EXPECT_EQ(KsSrvShuttingDown(fresh) != 0, c.honoured);
        if (!c.honoured) {
            std::string shown = *c.peer ? c.peer : "unknown";
            EXPECT_NE(errors().find("A stop request from " + shown + " was refused"), std::string::npos)
                << errors();
        }
        KsSrvThreadFini(thread);
        KsSrvFini(fresh);
    }
}

// ---- the exchange ----------------------------------------------------------

class Exchange : public Engine {
protected:
    void SetUp() override {
        Engine::SetUp();
        ASSERT_EQ(user(u"alice", u"alice-Pass-7"), 1);
        ASSERT_EQ(user(u"bob", nullptr), 1);
        run_sql(file, "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, price REAL, data BLOB);"
                      "INSERT INTO items VALUES (1, 'old', 1.5, NULL);");
        g_lines.clear();
    }
    std::vector<std::string> items() { return rows_of(file, "SELECT * FROM items ORDER BY id"); }
};

TEST_F(Exchange, LoginWithAWrongPasswordIsRefused) {
    struct Case {
        const char* user;
        const char* password;
    } cases[] = {{"alice", "alice-Pass-8"}, {"alice", ""}, {"Alice", "alice-Pass-7"}, {"nobody", "x"}, {"bob", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        g_lines.clear();
        TcpSession session(instance);
        EXPECT_EQ(session.login(c.user, c.password), wire::kRefused);
        EXPECT_EQ(session.finish(), 0);
        EXPECT_NE(errors().find(std::string("Synchronization user ") + c.user + " was refused"), std::string::npos)
            << errors();
    }
}

TEST_F(Exchange, RowsAreUploadedThenDownloaded) {
    TcpSession session(instance);
    ASSERT_EQ(session.login("alice", "alice-Pass-7"), wire::kAccepted);

    Table upload{"ITEMS", {"id", "name", "price"}, {}};
    upload.rows = {{integer(1), text("new"), real(2.5)}, {integer(2), text("second"), null()}};
    auto stored = session.ask(wire::kUpload, Writer().table(upload).data());
    EXPECT_EQ(stored, std::make_pair(uint8_t(wire::kAccepted), Writer().u32(2).data()));
    auto [kind, payload] = session.ask(wire::kDownload, Writer().str("items").data());
    ASSERT_EQ(kind, wire::kRows) << payload;
    Table got;
    Reader reader(payload);
    ASSERT_TRUE(reader.table(got) && reader.finished());
    EXPECT_EQ(got.name, "items");
    EXPECT_EQ(got.columns, (std::vector<std::string>{"id", "name", "price", "data"}));
    ASSERT_EQ(got.rows.size(), 2u);
    EXPECT_EQ(got.rows[0], (std::vector<Value>{integer(1), text("new"), real(2.5), null()}));
    EXPECT_EQ(got.rows[1], (std::vector<Value>{integer(2), text("second"), null(), null()}));

    auto [done, counts] = session.ask(wire::kEnd, "");
    ASSERT_EQ(done, wire::kDone);
    uint32_t uploaded = 0, downloaded = 0;
    Reader totals(counts);
    ASSERT_TRUE(totals.u32(uploaded) && totals.u32(downloaded) && totals.finished());
    EXPECT_EQ(uploaded, 2u);
    EXPECT_EQ(downloaded, 2u);
    EXPECT_EQ(session.finish(), 1);

    EXPECT_EQ(items(), (std::vector<std::string>{"1|new|2.5|NULL", "2|second|NULL|NULL"}));
    EXPECT_NE(logged().find("Synchronization of user alice done: 2 rows uploaded, 2 rows downloaded."),
              std::string::npos)
        << logged();
    EXPECT_EQ(errors(), "");
}

TEST_F(Exchange, LargeValuesTravelBothWays) {
    std::string blob(300000, '\0');
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = char(i * 31 + i / 997);
    Value data;
    data.type = Value::blob;
    data.bytes = blob;
    TcpSession session(instance);
    ASSERT_EQ(session.login("alice", "alice-Pass-7"), wire::kAccepted);
    Table upload{"items", {"id", "data"}, {{integer(1), data}}};
    ASSERT_EQ(session.ask(wire::kUpload, Writer().table(upload).data()).first, wire::kAccepted);
    auto [kind, payload] = session.ask(wire::kDownload, Writer().str("items").data());
    ASSERT_EQ(kind, wire::kRows);
    Table got;
    Reader reader(payload);
    ASSERT_TRUE(reader.table(got) && reader.finished());
    ASSERT_EQ(got.rows.size(), 1u);
    EXPECT_TRUE(got.rows[0][3] == data);
    EXPECT_EQ(session.ask(wire::kEnd, "").first, wire::kDone);
}

TEST_F(Exchange, WorkersSynchronizeAtTheSameTimeEachOnItsOwnConnection) {
    constexpr int kSessions = 4;
    std::vector<std::thread> clients;
    std::atomic<int> done{0};
    for (int i = 0; i < kSessions; ++i)
        clients.emplace_back([&, i] {
            TcpSession session(instance);
            if (session.login("alice", "alice-Pass-7") != wire::kAccepted) return;
            Table rows{"items", {"id", "name"}, {}};
            for (int r = 0; r < 50; ++r) rows.rows.push_back({integer(100 * (i + 1) + r), text("w" + std::to_string(i))});
            if (session.ask(wire::kUpload, Writer().table(rows).data()).first != wire::kAccepted) return;
            if (session.ask(wire::kEnd, "").first == wire::kDone && session.finish() == 1) ++done;
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(done, kSessions) << errors();
    EXPECT_EQ(rows_of(file, "SELECT name, count(*) FROM items GROUP BY name ORDER BY name"),
              (std::vector<std::string>{"old|1", "w0|50", "w1|50", "w2|50", "w3|50"}));
}

TEST_F(Exchange, APeerThatStallsAfterItsUploadHoldsNoLock) {
    TcpSession slow(instance);
    ASSERT_EQ(slow.login("alice", "alice-Pass-7"), wire::kAccepted);
    Table first{"items", {"id", "name"}, {{integer(10), text("slow")}}};
    ASSERT_EQ(slow.ask(wire::kUpload, Writer().table(first).data()).first, wire::kAccepted);

    // While the first peer waits, a second one stores its rows at once.
    auto started = std::chrono::steady_clock::now();
    {
        TcpSession quick(instance);
        ASSERT_EQ(quick.login("alice", "alice-Pass-7"), wire::kAccepted);
        Table second{"items", {"id", "name"}, {{integer(20), text("quick")}}};
        ASSERT_EQ(quick.ask(wire::kUpload, Writer().table(second).data()).first, wire::kAccepted);
        EXPECT_EQ(quick.ask(wire::kEnd, "").first, wire::kDone) << errors();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    EXPECT_EQ(slow.ask(wire::kEnd, "").first, wire::kDone) << errors();
    EXPECT_EQ(slow.finish(), 1);
    EXPECT_EQ(items(), (std::vector<std::string>{"1|old|1.5|NULL", "10|slow|NULL|NULL", "20|quick|NULL|NULL"}));
}

TEST_F(Exchange, OnlyTheSynchronizedTablesAndColumnsCanBeReached) {
    struct Case {
        uint8_t kind;
        std::string payload;
    } cases[] = {
        {wire::kUpload, Writer().table({"tw_users", {"name", "password_hash"}, {{text("eve"), null()}}}).data()},
        {wire::kUpload, Writer().table({"sqlite_schema", {"name"}, {{text("x")}}}).data()},
        {wire::kUpload, Writer().table({"nosuch", {"id"}, {{integer(1)}}}).data()},
        {wire::kUpload,
         Writer().table({"items\" (id) VALUES (9); DROP TABLE items; --", {"id"}, {{integer(9)}}}).data()},
        {wire::kUpload, Writer().table({"items", {"id", "name\") VALUES (9, 'x'); --"}, {{integer(9), text("y")}}}).data()},
        {wire::kUpload, Writer().table({"items", {"id", "id"}, {{integer(9), integer(9)}}}).data()},
        {wire::kDownload, Writer().str("tw_users").data()},
        {wire::kDownload, Writer().str("TW_USERS").data()},
        {wire::kDownload, Writer().str("sqlite_master").data()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        g_lines.clear();
        TcpSession session(instance);
        ASSERT_EQ(session.login("alice", "alice-Pass-7"), wire::kAccepted);
        // A good row goes first: a refused frame undoes the whole upload.
        Table good{"items", {"id", "name"}, {{integer(5), text("five")}}};
        ASSERT_EQ(session.ask(wire::kUpload, Writer().table(good).data()).first, wire::kAccepted);
        auto answer = session.ask(c.kind, c.payload);
        EXPECT_EQ(answer.first, wire::kFailed);
        EXPECT_EQ(session.finish(), 0);
        EXPECT_NE(errors(), "");
        EXPECT_EQ(errors().find("argon2"), std::string::npos);
    }
    std::vector<std::string> expected_items = {"1|old|1.5|NULL"};
    // A refused download comes after the upload was stored.
    expected_items.push_back("5|five|NULL|NULL");
    EXPECT_EQ(items(), expected_items);
    EXPECT_EQ(rows_of(file, "SELECT name FROM tw_users ORDER BY name"), (std::vector<std::string>{"alice", "bob"}));
}

TEST_F(Exchange, ARowTheTableRefusesUndoesTheWholeUpload) {
    run_sql(file, "CREATE TABLE strict_items (id INTEGER PRIMARY KEY, name TEXT NOT NULL)");
    TcpSession session(instance);
    ASSERT_EQ(session.login("alice", "alice-Pass-7"), wire::kAccepted);
    Table good{"items", {"id", "name"}, {{integer(5), text("five")}}};
    Table bad{"strict_items", {"id", "name"}, {{integer(1), null()}}};
    ASSERT_EQ(session.ask(wire::kUpload, Writer().table(good).data()).first, wire::kAccepted);
    ASSERT_EQ(session.ask(wire::kUpload, Writer().table(bad).data()).first, wire::kAccepted);
    auto [kind, reason] = session.ask(wire::kEnd, "");
    EXPECT_EQ(kind, wire::kFailed);
    EXPECT_NE(reason.find("NOT NULL"), std::string::npos) << reason;
    EXPECT_EQ(session.finish(), 0);
    EXPECT_EQ(items(), (std::vector<std::string>{"1|old|1.5|NULL"}));
    EXPECT_TRUE(rows_of(file, "SELECT * FROM strict_items").empty());
}

TEST_F(Exchange, AnythingButTheProtocolEndsTheSessionUnanswered) {
    struct Case {
        std::string bytes;
    } cases[] = {{"GET / HTTP/1.0\r\n\r\n"},
                 {"TWS2"},
                 {std::string("TWS1X\0\0\0\0", 9)},
                 {"\xFF"}};
    for (const auto& c : cases) {
        g_lines.clear();
        TcpSession session(instance);
        ASSERT_TRUE(session.link().write(c.bytes.data(), uint32_t(c.bytes.size())));
        EXPECT_EQ(session.finish(), 0);
        EXPECT_EQ(KsSrvShuttingDown(instance), 0);
    }
}

} // namespace
