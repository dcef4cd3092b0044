// The engine's download and upload: a client over a real TCP stream (tnsock on
// 127.0.0.1) logs in and asks for a table, and the engine's worker answers
// through KsSrvSynchronize, as a server's worker would; timed from the
// client's connect, its login included (every session pays it), to the end
// of the session, each value read by the client. Beside it the same rows
// read in raw SQLite: a select stepped with its columns read, at three
// sizes: the peak memory of a small and a large download should not differ
// by much. Then new rows uploaded in frames and stored at the session's
// end, beside the same rows inserted in one transaction by one prepared
// insert of as many rows a statement as the engine stores (64), each run on
// a copy of the same database. The baselines open the file as the engine
// does, without SQLite's lock on every call. The two sides take turns.
//
// BENCH_SMALL_ROWS (10000), BENCH_ROWS (100000) and BENCH_LARGE_ROWS
// (1000000) rows; BENCH_RUNS (at least 5) runs of each side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "bench_rows.h"
#include "bench_util.h"
#include "exchange_wire.h"
#include "stream_options.h"
#include "sync_engine.h"
#include "w32/module.h"

namespace wire = twengine::wire;

namespace {

constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-Password-1";

// An entry of the plug-in, bound to its own type.
template <class Fn>
bool bind_entry(Fn& slot, HMODULE module, const char* name) {
    slot = reinterpret_cast<Fn>(GetProcAddress(module, name));
    return slot != nullptr;
}

bool load_tnsock(a_stream_entries& e) {
    HMODULE m = LoadLibraryA("tnsock.dll");
    return m && bind_entry(e.Register, m, "_SyncStreamRegister@4") &&
           bind_entry(e.Unregister, m, "_SyncStreamUnregister@4") &&
           bind_entry(e.GetErrorInfo, m, "_SyncStreamGetErrorInfo@12") &&
           bind_entry(e.Create, m, "_SyncStreamCreate@8") && bind_entry(e.Destroy, m, "_SyncStreamDestroy@4") &&
           bind_entry(e.Open, m, "_SyncStreamOpen@8") && bind_entry(e.Close, m, "_SyncStreamClose@4") &&
           bind_entry(e.ReadBytes, m, "_SyncStreamReadBytes@12") &&
           bind_entry(e.WriteBytes, m, "_SyncStreamWriteBytes@12") &&
           bind_entry(e.EndWrite, m, "_SyncStreamEndWrite@4") && bind_entry(e.EndRead, m, "_SyncStreamEndRead@4") &&
           bind_entry(e.Flush, m, "_SyncStreamFlush@4");
}

// A loopback port nobody listens on right now.
std::string free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (fd >= 0) close(fd);
    return ok ? std::to_string(ntohs(address.sin_port)) : "";
}

bool exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok) std::fprintf(stderr, "bench_engine: %s\n", error ? error : "?");
    sqlite3_free(error);
    return ok;
}

// A database with the bench user and a table of rows: an integer, a
// 24-character text, a real and a date as text.
bool make_database(const std::string& file, long rows) {
    a_engine_parms parms{};
    std::string connect = "DBF=" + file;
    parms.connectString = connect.data();
    parms.charsetId = -3;
    a_engine_global* global = KsSrvInitGlobal(&parms);
    a_engine_instance* instance = global ? KsSrvInit(global, &parms) : nullptr;
    std::u16string name(kUser, kUser + std::strlen(kUser)), password(kPassword, kPassword + std::strlen(kPassword));
    bool ok = instance && KsSrvUser(instance, name.data(), int32_t(name.size()), password.data(),
                                    int32_t(password.size())) != 0;
    KsSrvFini(instance);
    KsSrvFiniGlobal(global);
    sqlite3* db = nullptr;
    ok = ok && sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
         exec(db, "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, price REAL, day TEXT);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(rows) +
                      ") INSERT INTO items SELECT i, printf('item name %014d', i), i * 0.25,"
                      " printf('2024-%02d-%02d %02d:%02d:%02d.%03d', i % 12 + 1, i % 28 + 1, i % 24, i % 60,"
                      " (i / 60) % 60, (i % 333) * 3) FROM n;");
    sqlite3_close(db);
    return ok;
}

// A copy of a database file, for a run that changes it.
std::string copy_of(const std::string& file) {
    std::string copy = bench::temp_dir("run") + "/cons.db";
    std::error_code ec;
    std::filesystem::copy_file(file, copy, ec);
    return ec ? std::string() : copy;
}

// One session: the engine on a worker thread, the client here, logged in;
// `exchange` then runs on the link and returns the rows it moved, -1 on
// failure. The clock starts at the client's connect.
int64_t engine_session(const std::string& file, const std::function<int64_t(wire::Link&)>& exchange) {
    a_stream_entries api{};
    if (!load_tnsock(api)) return -1;
    a_engine_parms parms{};
    std::string connect = "DBF=" + file;
    parms.connectString = connect.data();
    parms.isolation = 1;
    parms.uploadSize = 524288;
    parms.charsetId = -3;
    a_engine_global* global = KsSrvInitGlobal(&parms);
    a_engine_instance* instance = global ? KsSrvInit(global, &parms) : nullptr;
    if (!instance) return -1;

    std::string port = free_port();
    StreamOptions server_options{{"host", "127.0.0.1"}, {"port", port}};
    StreamOptions client_options{{"_client_", "1"}, {"host", "127.0.0.1"}, {"port", port}};
    a_stream_error server_error{}, client_error{}, worker_error{};
    a_stream_context server_context = api.Register(&server_error), client_context = api.Register(&client_error);
    a_stream_handle listening = api.Create(server_context, &server_options.list);
    a_stream_handle connecting = api.Create(client_context, &client_options.list);
    std::thread worker([&] {
        a_engine_thread thread = KsSrvThreadInit(instance, "Stream 1 worker 1");
        a_stream_context context = api.Register(&worker_error);
        a_sync_stream sync{&api, api.Open(context, listening), context};
        if (sync.connection) {
            KsSrvSynchronize(thread, &sync);
            api.Close(sync.connection);
        }
        api.Unregister(context);
        KsSrvThreadFini(thread);
    });
    // The session as a client has it: its connect and its login (the
    // password checked against its hash) are part of it.
    bench::restart_clock();
    a_stream_conn client = api.Open(client_context, connecting);
    wire::Link link{&api, client};
    int64_t rows = -1;
    uint8_t kind = 0;
    std::string payload;
    if (client && link.write(wire::kHello, 4) &&
        link.send(wire::kLogin, wire::Writer().str(kUser).str(kPassword).data()) &&
        link.receive(1 << 20, kind, payload) && kind == wire::kAccepted)
        rows = exchange(link);
    if (client) api.Close(client);
    worker.join();
    api.Destroy(connecting);
    api.Destroy(listening);
    api.Unregister(client_context);
    api.Unregister(server_context);
    KsSrvFini(instance);
    KsSrvFiniGlobal(global);
    return rows;
}

// The download: every row of the table, each value read by the client.
int64_t engine_download(const std::string& file) {
    return engine_session(file, [](wire::Link& link) -> int64_t {
        uint8_t kind = 0;
        std::string payload;
        int64_t read = 0, touched = 0;
        std::string problem;
        bool ok = link.send(wire::kDownload, wire::Writer().str("items").data()) &&
                  wire::receive_download(
                      link, 1 << 20,
                      [&](const wire::TableHead& head, wire::Reader& reader) {
                          wire::ValueRef v;
                          for (uint32_t r = 0; r < head.rows; ++r) {
                              for (size_t c = 0; c < head.columns.size(); ++c) {
                                  if (!reader.value(v)) return false;
                                  touched += v.type == wire::Value::integer ? v.integer_value : int64_t(v.bytes.size());
                              }
                              ++read;
                          }
                          return true;
                      },
                      problem) &&
                  link.send(wire::kEnd) && link.receive(1 << 20, kind, payload) && kind == wire::kDone;
        if (!ok) std::fprintf(stderr, "bench_engine: the download failed: %s\n", problem.c_str());
        return ok && touched != 0 ? read : -1;
    });
}

// The values of uploaded row i, the same for both sides.
void upload_row(long i, char (&name)[32], char (&day)[32]) {
    std::snprintf(name, sizeof name, "item name %014ld", i);
    std::snprintf(day, sizeof day, "2024-%02ld-%02ld %02ld:%02ld:%02ld.%03ld", i % 12 + 1, i % 28 + 1, i % 24,
                  i % 60, (i / 60) % 60, (i % 333) * 3);
}

// The upload: `rows` new rows in frames of the session's size, each frame's
// answer read, then the end, when the engine stores them.
int64_t engine_upload(const std::string& start, long rows) {
    std::string file = copy_of(start);
    if (file.empty()) return -1;
    return engine_session(file, [rows](wire::Link& link) -> int64_t {
        wire::TableSender sender(link, wire::kUpload, 524288);
        sender.begin("uploaded", {"id", "name", "price", "day"});
        char name[32], day[32];
        for (long i = 1; i <= rows; ++i) {
            upload_row(i, name, day);
            sender.row().integer(i).text(name).real(double(i) * 0.25).text(day);
            if (!sender.end_row()) return -1;
        }
        if (!sender.finish()) return -1;
        uint8_t kind = 0;
        std::string payload;
        for (uint32_t f = 0; f < sender.frames(); ++f)
            if (!link.receive(1 << 20, kind, payload) || kind != wire::kAccepted) return -1;
        bool ok = link.send(wire::kEnd) && link.receive(1 << 20, kind, payload) && kind == wire::kDone;
        if (!ok) std::fprintf(stderr, "bench_engine: the upload failed: %s\n", payload.c_str());
        uint32_t stored = 0;
        wire::Reader done(payload);
        return ok && done.u32(stored) && stored == uint32_t(rows) ? rows : -1;
    });
}

// The same rows inserted in raw SQLite: one transaction, a prepared insert
// of 64 rows (and one of a row for the rest).
int64_t sqlite_insert(const std::string& start, long rows) {
    std::string file = copy_of(start);
    sqlite3* db = file.empty() ? nullptr : bench::open_sqlite(file);
    if (!db) return -1;
    bench::restart_clock();
    bool ok;
    {
        bench::RowBatches inserts(db, "INSERT INTO uploaded (id, name, price, day)", 4);
        ok = inserts.ok() && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
        char name[32], day[32];
        for (long i = 1, now = 0; ok && i <= rows;) {
            sqlite3_stmt* insert = inserts.next(rows - i + 1, now);
            for (long r = 0; r < now; ++r, ++i) {
                upload_row(i, name, day);
                int at = int(r) * 4;
                sqlite3_bind_int64(insert, at + 1, i);
                sqlite3_bind_text(insert, at + 2, name, -1, SQLITE_TRANSIENT);
                sqlite3_bind_double(insert, at + 3, double(i) * 0.25);
                sqlite3_bind_text(insert, at + 4, day, -1, SQLITE_TRANSIENT);
            }
            ok = sqlite3_step(insert) == SQLITE_DONE;
            sqlite3_reset(insert);
        }
    }
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok ? rows : -1;
}

// The same rows in raw SQLite: the select stepped, every column read.
int64_t sqlite_select(const std::string& file) {
    sqlite3* db = bench::open_sqlite(file);
    if (!db) return -1;
    bench::restart_clock();
    sqlite3_stmt* stmt = nullptr;
    int64_t rows = 0, touched = 0;
    if (sqlite3_prepare_v2(db, "SELECT id, name, price, day FROM items", -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            touched += sqlite3_column_int64(stmt, 0);
            const unsigned char* name = sqlite3_column_text(stmt, 1);
            touched += sqlite3_column_bytes(stmt, 1) + (name ? name[0] : 0);
            touched += int64_t(sqlite3_column_double(stmt, 2));
            const unsigned char* day = sqlite3_column_text(stmt, 3);
            touched += sqlite3_column_bytes(stmt, 3) + (day ? day[0] : 0);
            ++rows;
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return touched != 0 ? rows : -1;
}

} // namespace

int main() {
    long rows = bench::env_long("BENCH_ROWS", 100000);
    long small = bench::env_long("BENCH_SMALL_ROWS", 10000);
    long large = bench::env_long("BENCH_LARGE_ROWS", 1000000);
    int runs = bench::runs();
    std::string dir = bench::temp_dir("engine");
    if (dir.empty()) return 1;
    auto file = [&](long n) { return dir + "/cons" + std::to_string(n) + ".db"; };
    for (long n : {rows, small, large})
        if (!make_database(file(n), n)) return 1;

    bench::print_header("engine download (client over tnsock, its login included) vs SQLite select with column reads");
    for (long n : {small, rows, large})
        bench::print_row(bench::compare_children("download " + std::to_string(n) + " rows", runs,
                                                 [&] { return engine_download(file(n)); },
                                                 [&] { return sqlite_select(file(n)); }));

    bench::print_header("engine upload (client over tnsock, frames of 512 KiB, its login included) vs SQLite"
                        " prepared inserts of 64 rows");
    std::string start = file(small);   // its user, and an empty table for the uploads
    sqlite3* db = nullptr;
    bool made = sqlite3_open(start.c_str(), &db) == SQLITE_OK &&
                exec(db, "CREATE TABLE uploaded (id INTEGER PRIMARY KEY, name TEXT, price REAL, day TEXT)");
    sqlite3_close(db);
    if (!made) return 1;
    for (long n : {rows, large})
        bench::print_row(bench::compare_children("upload " + std::to_string(n) + " rows", runs,
                                                 [&] { return engine_upload(start, n); },
                                                 [&] { return sqlite_insert(start, n); }));
    return 0;
}
