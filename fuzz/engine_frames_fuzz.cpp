// The server side of the synchronization exchange: the input is everything
// a peer sends on one connection (the hello, then frames), served through
// a stream entry table that reads from it and takes every byte written.
// The consolidated database has the user "alice" (password "alice-pw")
// and the table items; see PROTOCOL.md.
//
// The user's hash is made with the cheapest parameters, so that a login
// costs microseconds rather than the interactive hash's tenth of a second.

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "fuzz_support.h"
#include "input_stream.h"
#include "sync_engine.h"

namespace {

uint16_t quiet(const char*) { return 1; }

struct Engine {
    std::string file;
    std::string connect;
    a_engine_parms parms{};
    a_engine_global* global = nullptr;
    a_engine_instance* instance = nullptr;
    a_engine_thread thread = nullptr;
    unsigned sessions = 0;
};
Engine* g_engine = nullptr;

void sql(const std::string& file, const char* text, const char* bound = nullptr) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK || sqlite3_prepare_v2(db, text, -1, &st, nullptr) != SQLITE_OK)
        tw::fuzz::fail(sqlite3_errmsg(db));
    if (bound) sqlite3_bind_text(st, 1, bound, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) tw::fuzz::fail(sqlite3_errmsg(db));
    sqlite3_finalize(st);
    sqlite3_close(db);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& root = tw::fuzz::use_temp_root();
    if (sodium_init() < 0) tw::fuzz::fail("sodium_init");
    auto* e = new Engine;
    e->file = root + "/cons.db";
    e->connect = "DBF=" + e->file;
    e->parms.connectString = e->connect.data();
    e->parms.isolation = 1;
    e->parms.uploadSize = 65536;
    e->parms.workerCount = 1;
    e->parms.charsetId = -3;
    e->parms.msgCallback = quiet;
    e->parms.errorCallback = quiet;
    e->parms.logCallback = quiet;
    e->global = KsSrvInitGlobal(&e->parms);
    e->instance = e->global ? KsSrvInit(e->global, &e->parms) : nullptr;
    if (!e->instance) tw::fuzz::fail("the engine did not start");
    std::u16string user = u"alice", password = u"alice-pw";
    if (!KsSrvUser(e->instance, user.data(), int32_t(user.size()), password.data(), int32_t(password.size())))
        tw::fuzz::fail("the user was not added");
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, "alice-pw", 8, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN) != 0)
        tw::fuzz::fail("crypto_pwhash_str");
    sql(e->file, "UPDATE tw_users SET password_hash = ?1 WHERE name = 'alice'", hash);
    sql(e->file, "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, price REAL, data BLOB)");
    e->thread = KsSrvThreadInit(e->instance, "fuzz");
    g_engine = e;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Engine& e = *g_engine;
    tw::fuzz::InputStream input{data, size};
    a_sync_stream stream{&tw::fuzz::input_stream_entries(), &input, nullptr};
    KsSrvSynchronize(e.thread, &stream);
    if (KsSrvShuttingDown(e.instance)) tw::fuzz::fail("a stop request from an unknown peer was honoured");
    // Uploaded rows stay; now and then the table is emptied so that the
    // database does not grow with the run.
    if (++e.sessions % 1000 == 0) sql(e.file, "DELETE FROM items");
    return 0;
}
