// The engine over a temporary SQLite file: users and their hashes, the
// database name, messages through the block's callbacks, the stop request
// and the synchronization exchange over real TCP through tnsock (and over
// an in-memory stream where the peer must be another machine).
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sodium.h>
#include <sqlite3.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "entry_table.h"
#include "exchange_wire.h"
#include "sqlite_wire.h"
#include "stream_options.h"
#include "test_support.h"
#include "sync_engine.h"
#include "engine_test_support.h"
#include "w32/module.h"

using tw::test::rows_of;
using tw::test::run_sql;
using tw::test::TcpSession;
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
    EXPECT_EQ(logged(), "Network buffer size: -1 bytes (not used: the stream sets its own)\n");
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

TEST(EngineDatabase, TheDatabaseItMakesIsTheOwnersOnlyWithItsJournals) {
    TempDir dir;
    g_lines.clear();
    mode_t umask_before = umask(022);
    Block block("DBF=" + dir.file("cons.db"));
    a_engine_global* global = KsSrvInitGlobal(&block.parms);
    a_engine_instance* instance = KsSrvInit(global, &block.parms);
    umask(umask_before);
    ASSERT_NE(instance, nullptr) << errors();
    std::u16string name = u"alice", password = u"pw";
    ASSERT_EQ(KsSrvUser(instance, name.data(), 5, password.data(), 2), 1);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        struct stat info {};
        ASSERT_EQ(stat(dir.file(std::string("cons.db") + suffix).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    KsSrvFini(instance);
    KsSrvFiniGlobal(global);
}

// ---- streams -------------------------------------------------------------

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
// program exports the peer query, as a plug-in would. Once its input is
// spent a read comes short, and the connection (which is also its own
// registration context) tells the failure the test chose: an idle
// time-out, the peer closing, ...
struct MemoryConn {
    std::string input;
    size_t pos = 0;
    std::string peer;
    std::string failure;
    std::string output;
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

uint32_t memory_write(a_stream_conn conn, const void* buffer, uint32_t count) {
    static_cast<MemoryConn*>(conn)->output.append(static_cast<const char*>(buffer), count);
    return count;
}
uint32_t memory_flush(a_stream_conn) { return 1; }
uint32_t memory_failure(a_stream_context context, char* text, uint32_t size) {
    const std::string& failure = static_cast<MemoryConn*>(context)->failure;
    size_t n = std::min<size_t>(failure.size(), size - 1);
    std::memcpy(text, failure.data(), n);
    text[n] = 0;
    return failure.empty() ? 0 : 6;
}

a_stream_entries memory_entries() {
    a_stream_entries entries{};
    entries.Open = memory_open;
    entries.ReadBytes = memory_read;
    entries.WriteBytes = memory_write;
    entries.Flush = memory_flush;
    entries.GetErrorInfo = memory_failure;
    return entries;
}

// A whole frame as it travels.
std::string frame(uint8_t kind, const std::string& payload = "") {
    Writer w;
    return w.begin_frame(kind).raw(payload).end_frame();
}

TEST_F(Engine, StopMessageIsHonouredOnlyFromALoopbackPeer) {
    a_stream_entries entries = memory_entries();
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
        MemoryConn conn{"\xFF\xFF", 0, c.peer, "", ""};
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
    // The work of a refusal is measured in the processor time of the whole
    // process (the engine's worker is one of its threads).
    auto cpu_seconds = tw::test::process_cpu_seconds;
    std::vector<double> seconds;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        // The cheaper of two tries, so that a slow moment of the machine
        // does not count.
        double least = 0;
        for (int attempt = 0; attempt < 2; ++attempt) {
            g_lines.clear();
            TcpSession session(instance);
            double started = cpu_seconds();
            EXPECT_EQ(session.login(c.user, c.password), wire::kRefused);
            double spent = cpu_seconds() - started;
            least = attempt == 0 ? spent : std::min(least, spent);
            EXPECT_EQ(session.finish(), 0);
            EXPECT_NE(errors().find(std::string("Synchronization user ") + c.user + " was refused"),
                      std::string::npos)
                << errors();
        }
        seconds.push_back(least);
    }
    // Every refusal costs a hash verification, so an unknown name or a
    // user without a password is not told apart from a wrong password.
    auto [fastest, slowest] = std::minmax_element(seconds.begin(), seconds.end());
    EXPECT_GT(*fastest, *slowest / 3) << "fastest " << *fastest << " s, slowest " << *slowest << " s";
}

// A hash stored with the limits of before (64 MiB) still lets its user in,
// and the login replaces it with one of today's; a refused login leaves
// it as it is.
TEST_F(Exchange, AHashOfOtherLimitsIsMadeAgainAtTheNextLogin) {
    const std::string password = "carol-Pass-9";
    char old[crypto_pwhash_STRBYTES];
    ASSERT_EQ(crypto_pwhash_str(old, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                crypto_pwhash_MEMLIMIT_INTERACTIVE),
              0);
    run_sql(file, std::string("INSERT INTO tw_users (name, password_hash) VALUES ('carol', '") + old + "')");
    auto stored = [&] { return rows_of(file, "SELECT password_hash FROM tw_users WHERE name = 'carol'").at(0); };
    {
        TcpSession session(instance);
        EXPECT_EQ(session.login("carol", "carol-Pass-8"), wire::kRefused);
        EXPECT_EQ(session.finish(), 0);
    }
    EXPECT_EQ(stored(), old);
    for (int login = 0; login < 2; ++login) {
        TcpSession session(instance);
        ASSERT_EQ(session.login("carol", password), wire::kAccepted) << errors();
        EXPECT_EQ(session.ask(wire::kEnd, "").first, wire::kDone) << errors();
        EXPECT_EQ(session.finish(), 1);
        std::string hash = stored();
        EXPECT_EQ(hash.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << hash;
        EXPECT_EQ(crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()), 0);
    }
}

TEST_F(Exchange, RowsAreUploadedThenDownloaded) {
    TcpSession session(instance);
    ASSERT_EQ(session.login("alice", "alice-Pass-7"), wire::kAccepted);

    Table upload{"ITEMS", {"id", "name", "price"}, {}};
    upload.rows = {{integer(1), text("new"), real(2.5)}, {integer(2), text("second"), null()}};
    auto stored = session.ask(wire::kUpload, Writer().table(upload).data());
    EXPECT_EQ(stored, std::make_pair(uint8_t(wire::kAccepted), Writer().u32(2).data()));
    Table got;
    ASSERT_EQ(session.download("items", got), "");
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
    Table got;
    ASSERT_EQ(session.download("items", got), "");
    ASSERT_EQ(got.rows.size(), 1u);
    EXPECT_TRUE(got.rows[0][3] == data);
    EXPECT_EQ(session.ask(wire::kEnd, "").first, wire::kDone);
}

// A large upload fills the write-ahead log past the point of a checkpoint:
// the checkpoint waits for the end of the session, so the peer gets its
// download without waiting for it, and then it runs.
TEST_F(Exchange, TheCheckpointOfALargeUploadWaitsForTheSessionsEnd) {
    // The rows that the database file itself holds, without its log.
    auto rows_in_file = [&] {
        std::string copy = dir.file("copy.db");
        std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
        return rows_of(copy, "SELECT count(*) FROM items");
    };
    run_sql(file, "PRAGMA wal_checkpoint");
    ASSERT_EQ(rows_in_file(), std::vector<std::string>{"1"});
    TcpSession session(instance);
    ASSERT_EQ(session.login("alice", "alice-Pass-7"), wire::kAccepted);
    constexpr int kFrames = 12, kRows = 40; // 12 x 40 rows of 10 KB: more than 1000 pages
    for (int f = 0; f < kFrames; ++f) {
        Table upload{"items", {"id", "name"}, {}};
        for (int r = 0; r < kRows; ++r) upload.rows.push_back({integer(2 + f * kRows + r), text(std::string(10000, 'x'))});
        ASSERT_EQ(session.ask(wire::kUpload, Writer().table(upload).data()).first, wire::kAccepted);
    }
    Table got;
    ASSERT_EQ(session.download("items", got), "");
    EXPECT_EQ(got.rows.size(), size_t(1 + kFrames * kRows));
    EXPECT_EQ(rows_in_file(), std::vector<std::string>{"1"});
    EXPECT_EQ(session.ask(wire::kEnd, "").first, wire::kDone);
    EXPECT_EQ(session.finish(), 1);
    EXPECT_EQ(rows_in_file(), std::vector<std::string>{std::to_string(1 + kFrames * kRows)});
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
    // The -u size is the smallest; the second case uploads more than that
    // in three frames before it stalls.
    block->parms.uploadSize = 65536;
    const std::string big(40000, 'b');
    for (int frames : {1, 3}) {
        SCOPED_TRACE(frames);
        run_sql(file, "DELETE FROM items WHERE id >= 10");
        g_lines.clear();
        TcpSession slow(instance);
        ASSERT_EQ(slow.login("alice", "alice-Pass-7"), wire::kAccepted);
        for (int i = 0; i < frames; ++i) {
            Table first{"items", {"id", "name", "data"}, {{integer(10 + i), text("slow"), text(frames > 1 ? big : "")}}};
            ASSERT_EQ(slow.ask(wire::kUpload, Writer().table(first).data()).first, wire::kAccepted);
        }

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
        std::vector<std::string> stored = {"1|old|NULL", "10|slow|0", "20|quick|NULL"};
        if (frames > 1) stored = {"1|old|NULL", "10|slow|40000", "11|slow|40000", "12|slow|40000", "20|quick|NULL"};
        EXPECT_EQ(rows_of(file, "SELECT id, name, length(data) FROM items ORDER BY id"), stored);
    }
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
        // A row without its key would be added again at every upload.
        {wire::kUpload, Writer().table({"items", {"id", "name"}, {{null(), text("no key")}}}).data()},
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

TEST_F(Exchange, EveryEndOfAStoredUploadLetsTheNextWriterInAtOnce) {
    // Writers of one file take turns. The first session runs on an engine
    // thread kept for the whole test, as a server's worker is, so a turn it
    // did not give back would hold the next writer (on a thread of its own)
    // for the ten seconds of the busy wait.
    run_sql(file, "CREATE TABLE strict_items (id INTEGER PRIMARY KEY, name TEXT NOT NULL)");
    a_engine_thread kept = KsSrvThreadInit(instance, "Stream 1 worker 1");
    ASSERT_NE(kept, nullptr);
    const Table good{"items", {"id", "name"}, {{integer(5), text("five")}}};
    const Table bad{"strict_items", {"id", "name"}, {{integer(1), null()}}};
    for (const Table* first : {&good, &bad}) {
        SCOPED_TRACE(first->name);
        {
            TcpSession session(instance, kept);
            ASSERT_EQ(session.login("alice", "alice-Pass-7"), wire::kAccepted);
            ASSERT_EQ(session.ask(wire::kUpload, Writer().table(*first).data()).first, wire::kAccepted);
            EXPECT_EQ(session.ask(wire::kEnd, "").first, first == &good ? wire::kDone : wire::kFailed);
        }
        auto started = std::chrono::steady_clock::now();
        TcpSession next(instance);
        ASSERT_EQ(next.login("alice", "alice-Pass-7"), wire::kAccepted);
        Table row{"items", {"id", "name"}, {{integer(first == &good ? 6 : 7), text("next")}}};
        ASSERT_EQ(next.ask(wire::kUpload, Writer().table(row).data()).first, wire::kAccepted);
        EXPECT_EQ(next.ask(wire::kEnd, "").first, wire::kDone) << errors();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
    KsSrvThreadFini(kept);
    EXPECT_EQ(rows_of(file, "SELECT id, name FROM items ORDER BY id"),
              (std::vector<std::string>{"1|old", "5|five", "6|next", "7|next"}));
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

TEST_F(Exchange, ASessionWhoseConnectionEndsIsLoggedAndLetsTheWorkerGo) {
    const std::string hello(wire::kHello, 4);
    const std::string login = frame(wire::kLogin, Writer().str("alice").str("alice-Pass-7").data());
    const std::string upload =
        frame(wire::kUpload, Writer().table({"items", {"id", "name"}, {{integer(30), text("staged")}}}).data());
    const std::string size = std::to_string(login.size());
    const std::string before = "A connection from 192.0.2.7 ended before its login: nothing more came";
    const std::string during = "Synchronization of user alice ended before it was complete: nothing more came";
    struct Case {
        std::string input;
        std::string failure; // what the stream says went wrong
        std::string logged;
    } cases[] = {
        {"", "memory: idle time-out", before + " (memory: idle time-out)"},
        {"TW", "memory: the peer closed", before + " after 2 of 4 bytes of the greeting (memory: the peer closed)"},
        {hello + login.substr(0, 9), "memory: idle time-out",
         before + " after 9 of " + size + " bytes of a frame (memory: idle time-out)"},
        {hello + login.substr(0, 2), "memory: idle time-out",
         before + " after 2 of 5 bytes of a frame (memory: idle time-out)"},
        {hello + login + upload, "memory: idle time-out", during + " (memory: idle time-out)"},
        {hello + login + upload + upload.substr(0, 12), "",
         during + " after 12 of " + std::to_string(upload.size()) + " bytes of a frame"},
    };
    a_stream_entries entries = memory_entries();
    a_engine_thread thread = KsSrvThreadInit(instance, "Stream 1 worker 1");
    ASSERT_NE(thread, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        g_lines.clear();
        MemoryConn conn{c.input, 0, "192.0.2.7", c.failure, ""};
        a_sync_stream sync{&entries, &conn, &conn};
        EXPECT_EQ(KsSrvSynchronize(thread, &sync), 0);
        EXPECT_EQ(errors(), c.logged + "\n");
    }
    // Nothing of the broken sessions was stored, and the same worker then
    // serves a whole session.
    EXPECT_EQ(items(), (std::vector<std::string>{"1|old|1.5|NULL"}));
    MemoryConn whole{hello + login + upload + frame(wire::kEnd), 0, "192.0.2.7", "", ""};
    a_sync_stream sync{&entries, &whole, &whole};
    EXPECT_EQ(KsSrvSynchronize(thread, &sync), 1) << errors();
    EXPECT_EQ(whole.output, frame(wire::kAccepted) + frame(wire::kAccepted, Writer().u32(1).data()) +
                                frame(wire::kDone, Writer().u32(1).u32(0).data()));
    EXPECT_EQ(items(), (std::vector<std::string>{"1|old|1.5|NULL", "30|staged|NULL|NULL"}));
    KsSrvThreadFini(thread);

    // Over TCP the reason is the plug-in's.
    g_lines.clear();
    TcpSession session(instance);
    ASSERT_EQ(session.login("alice", "alice-Pass-7"), wire::kAccepted);
    ASSERT_TRUE(session.link().write(upload.data(), 7));
    EXPECT_EQ(session.finish(), 0);
    EXPECT_EQ(errors().rfind(during + " after 7 of " + std::to_string(upload.size()) + " bytes of a frame (tnsock: ", 0),
              0u)
        << errors();
}

TEST_F(Exchange, AFrameLongerThanTheUploadSizeEndsTheSessionSayingSo) {
    block->parms.uploadSize = 65536;
    struct Case {
        bool log_in;
        uint8_t kind;
        uint32_t length;
        std::string logged;
    } cases[] = {
        {false, wire::kLogin, 65537,
         "A connection from 127.0.0.1 was refused: a frame of 65537 bytes is longer than the largest frame taken "
         "in (65536 bytes)."},
        {true, wire::kUpload, 1000000,
         "Synchronization of user alice failed: a frame of 1000000 bytes is longer than the largest frame taken in "
         "(65536 bytes)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        g_lines.clear();
        TcpSession session(instance);
        if (c.log_in) ASSERT_EQ(session.login("alice", "alice-Pass-7"), wire::kAccepted);
        else session.hello();
        // Only the head, and for an upload the name of its table (which
        // holds no row that long): the engine must not wait for the rest.
        std::string head = Writer().u8(c.kind).u32(c.length).data();
        if (c.kind == wire::kUpload) head += Writer().str("items").data();
        ASSERT_TRUE(session.link().write(head.data(), uint32_t(head.size())));
        uint8_t kind = 0;
        std::string reason;
        ASSERT_TRUE(session.link().receive(1 << 20, kind, reason));
        EXPECT_EQ(kind, wire::kFailed);
        EXPECT_NE(reason.find("a frame of " + std::to_string(c.length) + " bytes is longer"), std::string::npos);
        EXPECT_NE(reason.find("65536 bytes"), std::string::npos);
        EXPECT_EQ(session.finish(), 0);
        EXPECT_EQ(errors(), c.logged + "\n");
    }
}

TEST_F(Exchange, AnUploadedRowChangesOnlyTheColumnsItNames) {
    run_sql(file, "CREATE TABLE parts (id INTEGER PRIMARY KEY, name TEXT NOT NULL, price REAL DEFAULT 1.5,"
                  " data BLOB, code TEXT UNIQUE)");
    struct Case {
        Table upload;
        std::vector<std::string> stored;
    } cases[] = {
        {{"parts", {"id", "name"}, {{integer(1), text("renamed")}}}, {"1|renamed|9.99|BEEF|A1"}},
        // name may not be NULL: a row that leaves it out can only update.
        {{"parts", {"price", "id"}, {{real(5), integer(1)}}}, {"1|old|5.0|BEEF|A1"}},
        // Another unique key finds the row as well.
        {{"parts", {"code", "name"}, {{text("A1"), text("by code")}}}, {"1|by code|9.99|BEEF|A1"}},
        {{"parts", {"id", "name"}, {{integer(2), text("new")}}}, {"1|old|9.99|BEEF|A1", "2|new|1.5||NULL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.back());
        run_sql(file, "DELETE FROM parts; INSERT INTO parts VALUES (1, 'old', 9.99, x'beef', 'A1')");
        TcpSession session(instance);
        ASSERT_EQ(session.login("alice", "alice-Pass-7"), wire::kAccepted);
        ASSERT_EQ(session.ask(wire::kUpload, Writer().table(c.upload).data()).first, wire::kAccepted);
        EXPECT_EQ(session.ask(wire::kEnd, "").first, wire::kDone) << errors();
        EXPECT_EQ(rows_of(file, "SELECT id, name, price, hex(data), code FROM parts ORDER BY id"), c.stored);
    }
}

TEST_F(Exchange, ADownloadComesInBoundedFramesEndedByItsRowCount) {
    run_sql(file, "CREATE TABLE empty (id INTEGER PRIMARY KEY, name TEXT);"
                  "CREATE TABLE many (id INTEGER PRIMARY KEY, name TEXT);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
                  " INSERT INTO many SELECT i, printf('row %030d', i) FROM n;");
    TcpSession session(instance);
    ASSERT_EQ(session.login("alice", "alice-Pass-7"), wire::kAccepted);
    for (uint32_t rows : {0u, 5000u}) {
        SCOPED_TRACE(rows);
        ASSERT_TRUE(session.link().send(wire::kDownload, Writer().str(rows ? "many" : "empty").data()));
        int frames = 0;
        std::vector<int64_t> ids;
        for (;;) {
            uint8_t kind = 0;
            std::string payload;
            ASSERT_TRUE(session.link().receive(1 << 20, kind, payload));
            Reader reader(payload);
            if (kind == wire::kRowsEnd) {
                uint32_t count = 0;
                EXPECT_TRUE(reader.u32(count) && reader.finished());
                EXPECT_EQ(count, rows);
                break;
            }
            ASSERT_EQ(kind, wire::kRows) << payload;
            ++frames;
            EXPECT_LE(payload.size(), wire::kRowFrameBound);
            Table part;
            ASSERT_TRUE(reader.table(part) && reader.finished());
            EXPECT_EQ(part.columns, (std::vector<std::string>{"id", "name"}));
            for (const auto& row : part.rows) ids.push_back(row[0].integer_value);
        }
        EXPECT_EQ(frames, rows ? 4 : 1);
        ASSERT_EQ(ids.size(), rows);
        for (uint32_t i = 0; i < rows; ++i) ASSERT_EQ(ids[i], int64_t(i + 1));
    }
    auto [done, counts] = session.ask(wire::kEnd, "");
    EXPECT_EQ(done, wire::kDone);
    EXPECT_EQ(counts, Writer().u32(0).u32(5000).data());
}

TEST_F(Exchange, ADownloadAPeerTakesLateComesWholeAndInOrder) {
    // 20 MB against a spool of 64 KB in memory: while the peer takes
    // nothing, the engine reads the table to its end, most of it into a
    // file; the peer then gets every row, in order.
    block->parms.uploadSize = 65536;
    run_sql(file, "CREATE TABLE large (id INTEGER PRIMARY KEY, name TEXT);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
                  " INSERT INTO large SELECT i, printf('%01000d', i) FROM n;");
    TcpSession session(instance);
    ASSERT_EQ(session.login("alice", "alice-Pass-7"), wire::kAccepted);
    ASSERT_TRUE(session.link().send(wire::kDownload, Writer().str("large").data()));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int64_t next = 1;
    std::string problem;
    bool done = wire::receive_download(
        session.link(), 1 << 20,
        [&](const wire::TableHead& head, Reader& reader) {
            for (uint32_t r = 0; r < head.rows; ++r) {
                Value id, name;
                if (!reader.value(id) || !reader.value(name) || id.integer_value != next ||
                    name.bytes.size() != 1000)
                    return false;
                ++next;
            }
            return true;
        },
        problem);
    EXPECT_TRUE(done) << problem << " at row " << next;
    EXPECT_EQ(next, 20001);
    auto [end, counts] = session.ask(wire::kEnd, "");
    EXPECT_EQ(end, wire::kDone);
    EXPECT_EQ(session.finish(), 1);
}

TEST(ExchangeWire, RowsGoInFramesWithinTheBoundAndALargerRowAlone) {
    // Text sizes of the rows of each case, with a bound of 100 bytes.
    struct Case {
        std::vector<size_t> sizes;
        std::vector<size_t> rows_per_frame;
    } cases[] = {
        {{}, {0}},
        {{10, 10, 10}, {3}},
        {{30, 30, 30, 30}, {2, 2}},
        {{30, 300, 30}, {1, 1, 1}},
        {{300}, {1}},
        {{300, 300}, {1, 1}},
    };
    a_stream_entries entries = memory_entries();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sizes.size());
        MemoryConn conn{"", 0, "", "", ""};
        Link link{&entries, &conn};
        wire::TableSender sender(link, wire::kRows, 100);
        sender.begin("t", {"v"});
        for (size_t size : c.sizes) {
            sender.row().text(std::string(size, 'x'));
            ASSERT_TRUE(sender.end_row());
        }
        ASSERT_TRUE(sender.finish());
        EXPECT_EQ(sender.rows(), c.sizes.size());

        conn.input = conn.output + frame(wire::kRowsEnd, Writer().u32(sender.rows()).data());
        std::vector<size_t> rows_per_frame, sizes;
        std::string problem;
        EXPECT_TRUE(wire::receive_download(
            link, 1 << 20,
            [&](const wire::TableHead& head, Reader& reader) {
                rows_per_frame.push_back(head.rows);
                wire::ValueRef v;
                for (uint32_t r = 0; r < head.rows; ++r) {
                    if (!reader.value(v)) return false;
                    sizes.push_back(v.bytes.size());
                }
                return true;
            },
            problem))
            << problem;
        EXPECT_EQ(rows_per_frame, c.rows_per_frame);
        EXPECT_EQ(sizes, c.sizes);
    }
}

TEST(ExchangeWire, ADownloadIsTakenOnlyWhenItsFramesAgree) {
    auto part = [](const std::string& name, std::vector<int64_t> ids) {
        Table t{name, {"id"}, {}};
        for (int64_t id : ids) t.rows.push_back({integer(id)});
        return frame(wire::kRows, Writer().table(t).data());
    };
    auto end = [](uint32_t n) { return frame(wire::kRowsEnd, Writer().u32(n).data()); };
    struct Case {
        std::string answer;
        std::string problem; // "" when taken
    } cases[] = {
        {part("t", {1, 2}) + part("t", {3}) + end(3), ""},
        {part("t", {}) + end(0), ""},
        {part("t", {1}) + frame(wire::kFailed, Writer().str("disk full").data()), "disk full"},
        {part("t", {1}) + frame(wire::kFailed, Writer().str("").data()), "the server failed"},
        {part("t", {1, 2}) + end(3), "the end of the rows does not agree with the rows received"},
        {end(0), "a frame of rows was expected"},
        {part("t", {1}) + part("u", {2}) + end(2), "the frames of one table disagree"},
        {part("t", {1}) + frame(wire::kDone, Writer().u32(0).u32(1).data()), "a frame of rows was expected"},
        {part("t", {1}), "nothing more came"},
        {part("t", {1}) + part("t", {2}).substr(0, 9),
         "nothing more came after 9 of " + std::to_string(part("t", {2}).size()) + " bytes of a frame"},
        {std::string("T\x00\x20\x00\x00", 5), "a frame of 2097152 bytes is longer than the largest frame taken in, 1048576 bytes"},
    };
    a_stream_entries entries = memory_entries();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        MemoryConn conn{c.answer, 0, "", "", ""};
        Table got;
        std::string problem;
        EXPECT_EQ(wire::receive_download(Link{&entries, &conn}, 1 << 20, got, problem), c.problem.empty());
        EXPECT_EQ(problem, c.problem);
        if (c.problem.empty()) {
            EXPECT_EQ(got.rows.size(), c.answer.size() > 40 ? 3u : 0u);
        }
    }
}


// The rows of a frame stored a batch at a time give what one statement a
// row gives: the same rows, values and types, a later row over an earlier
// one of its key, and the same failure at the same row.
TEST(ExchangeWire, RowsStoredInBatchesMeetTheTableAsRowByRow) {
    // Per row: a key (the first 100 rows take the keys 0 to 49 twice, the
    // others keys of their own), a value of each type in turn (null,
    // integer, real, text, blob, empty text), and a unique column.
    auto frame_of = [](uint32_t rows, int64_t clash_at) {
        Writer w;
        for (uint32_t r = 0; r < rows; ++r) {
            w.integer(r < 100 ? int64_t(r % 50) : int64_t(r));
            switch (r % 6) {
            case 0: w.null(); break;
            case 1: w.integer(-int64_t(r) << 40); break;
            case 2: w.real(r + 0.25); break;
            case 3: w.text("t" + std::to_string(r)); break;
            case 4: w.blob(std::string("b\0", 2) + std::to_string(r)); break;
            default: w.text(""); break;
            }
            w.text("skipped");
            w.integer(int64_t(r) == clash_at ? int64_t(r) - 1 : int64_t(r)); // the row before keeps its own
        }
        return w.data();
    };
    struct Outcome {
        wire::RowStore::Result result;
        uint32_t stored;
        std::string error;
        std::vector<std::string> rows, log;
    };
    // Stores the frames into a fresh table: one whose triggers log each
    // insert and update in the order they come (a batch's keys are looked
    // up first), one with a CHECK rule (a batch of new rows is tried as it
    // is), or a plain one (a batch is upserted); limit caps the parameters
    // of a statement (3: one row a statement).
    enum Table { with_triggers, with_check, plain } table = with_triggers;
    auto store = [&](const std::vector<std::string>& frames, const std::vector<uint32_t>& counts, int limit) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        if (limit) sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, limit);
        std::string rule = table == with_check ? ", CHECK (k >= 0)" : "";
        sqlite3_exec(db, ("CREATE TABLE t (k INTEGER PRIMARY KEY, v, u INTEGER UNIQUE" + rule + ");"
                          "CREATE TABLE log (what, k)").c_str(),
                     nullptr, nullptr, nullptr);
        if (table == with_triggers)
            sqlite3_exec(db,
                         "CREATE TRIGGER ti BEFORE INSERT ON t BEGIN INSERT INTO log VALUES ('insert', new.k); END;"
                         "CREATE TRIGGER tu AFTER UPDATE ON t BEGIN INSERT INTO log VALUES ('update', new.k); END;",
                         nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        Outcome out{wire::RowStore::Result::stored, 0, "", {}, {}};
        {
            wire::RowStore rows;
            EXPECT_TRUE(rows.prepare(db, "t", {"k", "v", "u"}, {0}));
            for (size_t f = 0; f < frames.size() && out.result == wire::RowStore::Result::stored; ++f) {
                Reader reader(frames[f]);
                out.result = rows.store(reader, counts[f], 4, {1, 2, 0, 3}, out.stored);
            }
            out.error = rows.error();
        }
        for (auto [sql, into] : {std::pair{"SELECT k, typeof(v), quote(v), u FROM t ORDER BY k", &out.rows},
                                 std::pair{"SELECT what, k, '', '' FROM log ORDER BY rowid", &out.log}}) {
            sqlite3_stmt* select = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &select, nullptr);
            while (sqlite3_step(select) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < 4; ++i)
                    row += std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, i))) + "|";
                into->push_back(row);
            }
            sqlite3_finalize(select);
        }
        sqlite3_close(db);
        return out;
    };
    struct Case {
        std::vector<uint32_t> counts; // rows of each frame
        int64_t clash_at;             // the row whose unique column is taken, -1 for none
    } cases[] = {
        {{1}, -1}, {{63}, -1}, {{64}, -1}, {{65}, -1}, {{300}, -1}, {{64, 1, 130}, -1},
        {{130}, 40},  // a row within a batch fails
        {{300}, 250}, // a row within a batch of new rows after the stored ones fails
        {{130}, 129}, // a row stored alone fails
    };
    for (Table kind : {with_triggers, with_check, plain})
        for (const Case& c : cases) {
            table = kind;
            SCOPED_TRACE(testing::PrintToString(c.counts) + " clash at " + std::to_string(c.clash_at) + " table " +
                         std::to_string(int(table)));
            std::vector<std::string> frames;
            for (uint32_t n : c.counts) frames.push_back(frame_of(n, c.clash_at));
            Outcome batched = store(frames, c.counts, 0), alone = store(frames, c.counts, 3);
            EXPECT_EQ(batched.result, alone.result);
            EXPECT_EQ(batched.error, alone.error);
            bool fails = c.clash_at >= 0;
            EXPECT_EQ(batched.result, fails ? wire::RowStore::Result::failed : wire::RowStore::Result::stored);
            if (fails) {
                EXPECT_EQ(batched.error, "UNIQUE constraint failed: t.u");
                continue;
            }
            // (A failed statement leaves its rows out; the caller then undoes
            // the whole transaction, so only what was stored is compared.)
            EXPECT_EQ(batched.stored, alone.stored);
            EXPECT_EQ(batched.rows, alone.rows);
            // Each row was an insert or an update, in the frame's order.
            EXPECT_EQ(batched.log, alone.log);
            EXPECT_EQ(batched.log.size(), table == with_triggers ? size_t(batched.stored) : 0);
            std::set<int64_t> keys;
            for (uint32_t n : c.counts)
                for (uint32_t r = 0; r < n; ++r) keys.insert(r < 100 ? r % 50 : r);
            EXPECT_EQ(batched.rows.size(), keys.size());
        }
    // A frame shorter than its rows is refused, batched or not.
    for (int limit : {0, 3}) {
        std::string cut = frame_of(100, -1);
        cut.resize(cut.size() / 2);
        Outcome out = store({cut}, {100}, limit);
        EXPECT_EQ(out.result, wire::RowStore::Result::bad_frame) << limit;
    }
}

} // namespace
