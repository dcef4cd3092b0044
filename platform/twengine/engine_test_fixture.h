// What the engine's tests share: the lines the engine wrote through the
// block's callbacks, values of the exchange, a block as the server fills
// it, the engine started on a database file of a temporary directory (with
// users and a table for the exchange), and an in-memory connection whose
// peer address the test chooses.
#pragma once

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "exchange_wire.h"
#include "sync_engine.h"
#include "test_support.h"

namespace engine_test {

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
extern Captured g_lines;

uint16_t on_message(const char* text);
uint16_t on_error(const char* text);
uint16_t on_log(const char* text);

std::string messages();
std::string errors();
std::string logged();

Value integer(int64_t v);
Value text(const std::string& s);
Value real(double d);
Value null();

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

a_stream_entries memory_entries();

// A whole frame as it travels.
std::string frame(uint8_t kind, const std::string& payload = "");

} // namespace engine_test
