// twserver on loopback with N peers at once (1, 8, 64), each uploading
// 1,000 rows into a table of its own and downloading them again, beside the
// same rows written and read directly through SQLite in one process.
//
// The server is the built program with eight workers, started for each run
// on a copy of one starting database (the user and the tables it needs),
// which the baseline's run copies as well; the timed part is the peers'
// sessions, the peak memory the server's own. Then 64 peers against a
// server with 64 workers, named, of unknown names, and of a wrong password
// for a user whose hash has the 64 MiB of earlier versions: the server's
// peak.
//
// Then the client's side: the tools library (what twclient runs)
// synchronizing one remote SQLite database of many rows, every row read
// from it, uploaded, downloaded and stored back, beside the same rows
// copied through ATTACH into the same starting database, and beside the
// same work through ATTACH: copied up, then every row copied back down
// into the remote database. The baselines open their files as the
// project's connections do, without SQLite's lock on every call. The two
// sides take turns.
// (--client runs this part alone, --server the part before it;
// BENCH_CLIENT_SMALL and BENCH_CLIENT_ROWS set the two counts.)

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <cstdio>
#include <netinet/in.h>
#include <sqlite3.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_rows.h"
#include "bench_util.h"
#include "client_parms.h"
#include "optlist.h"
#include "peer_session.h"
#include "pwhash.h"
#include "stream_bind.h"
#include "tntools.h"

namespace {

constexpr const char* kPassword = "bench-Pass-1";

std::string program_dir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string p(path, size_t(n));
    return p.substr(0, p.rfind('/'));
}

bool exec_sql(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

uint16_t quiet(const char*) { return 1; }

uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

bool accepts(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

std::string table_name(int i) { return "t" + std::to_string(i); }

// The starting database of a measurement: the user and one table per peer,
// made once; each run of either side begins with a copy of it.
std::string make_template(int peers) {
    std::string db = bench::temp_dir("template") + "/cons.db";
    std::string tables;
    for (int i = 0; i < peers; ++i)
        tables += "CREATE TABLE " + table_name(i) + " (id INTEGER PRIMARY KEY, note TEXT);";
    if (!exec_sql(db, tables) || !peer_add_user(db, "bench", kPassword, quiet, quiet)) return {};
    return db;
}

std::string copy_of(const std::string& file, const char* tag) {
    std::string copy = bench::temp_dir(tag) + "/" + file.substr(file.rfind('/') + 1);
    std::error_code ec;
    std::filesystem::copy_file(file, copy, ec);
    return ec ? std::string() : copy;
}

// A server started on a copy of the starting database and stopped at the
// end, when its own peak memory is known.
struct Server {
    pid_t pid = -1;
    uint16_t port = 0;
    long peakKiB = 0;
    bool start(const std::string& start_db, int workers) {
        std::string db = copy_of(start_db, "server");
        if (db.empty()) return false;
        std::string dir = db.substr(0, db.rfind('/'));
        port = free_port();
        std::string server = program_dir() + "/twserver";
        fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::string stream = "tcpip{port=" + std::to_string(port) + "}";
            std::string log = dir + "/server.log";
            std::string w = std::to_string(workers);
            execl(server.c_str(), server.c_str(), "-c", db.c_str(), "-x", stream.c_str(), "-w", w.c_str(), "-o",
                  log.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 3000 && !accepts(port); ++i) usleep(10000);
        // The probe took a worker for a moment: let it come back.
        usleep(100000);
        return accepts(port);
    }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        struct rusage ru {};
        wait4(pid, &status, 0, &ru);
        pid = -1;
        peakKiB = ru.ru_maxrss;
    }
    ~Server() { stop(); }
};

// The processor time a running process has used so far, every thread's,
// in seconds to the nanosecond (the scheduler's account in /proc).
double process_cpu(pid_t pid) {
    std::error_code ec;
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream stat(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (stat >> ns) total += double(ns) / 1e9;
    }
    return total;
}

// The server's processor time once it has finished what the peers asked
// of it (work it does after its answers, such as a checkpoint, included):
// read again every 2 ms until it stays put, at most for a second.
double settled_cpu(pid_t pid) {
    double now = process_cpu(pid);
    for (int i = 0; i < 500; ++i) {
        usleep(2000);
        double later = process_cpu(pid);
        if (later - now < 50e-6) return later;
        now = later;
    }
    return now;
}

// One run of ours: a server on a copy of the starting database, the peers'
// work timed in a child; the figures' memory is the server's peak, the
// processor time the peers' and the server's together, from after its
// start until it has done their work (its start and its stop are not).
bench::Figures server_run(const std::string& start_db, int workers, const std::function<int64_t(uint16_t)>& peers) {
    Server server;
    bench::Figures f;
    if (!server.start(start_db, workers)) {
        fprintf(stderr, "the server did not start\n");
        return f;
    }
    double started = settled_cpu(server.pid);   // the server's start is not the peers' work
    f = bench::run_child([&] { return peers(server.port); });
    double done = settled_cpu(server.pid);
    server.stop();
    f.peakKiB = server.peakKiB;
    f.cpuSeconds += done - started;
    return f;
}

// The starting database with the user's hash replaced by one of the
// limits earlier versions made (64 MiB, three passes).
std::string with_former_hash(const std::string& start_db) {
    std::string db = copy_of(start_db, "former");
    pwhash::Hash former;
    if (db.empty() || !pwhash::make(kPassword, std::strlen(kPassword), former, {3, size_t(64) << 20})) return {};
    return exec_sql(db, std::string("UPDATE tw_users SET password_hash = '") + former + "'") ? db : std::string();
}

// Ours: N peers at once against the running server; the rows moved. Peers
// of another user than "bench" (numbered) or of another password are
// refused after their password check: the sessions refused.
int64_t through_server(uint16_t port, int peers, int rows, const char* user = "bench",
                       const char* password = kPassword) {
    a_stream_api* tnsock = stream_load("tnsock.dll");
    a_opt_list* options = optlist_parse(("_client_=1;port=" + std::to_string(port)).c_str(), nullptr, nullptr);
    if (!tnsock || !options) return -1;
    bench::restart_clock();
    std::vector<std::thread> threads;
    std::vector<int> good(size_t(peers), 0);
    for (int i = 0; i < peers; ++i)
        threads.emplace_back([&, i] {
            bool named = std::string(user) == "bench";
            bool known = named && std::string(password) == kPassword;
            a_peer_session session{named ? user : user + std::to_string(i), password,
                                   {peer_rows(table_name(i), 1, rows)}, {table_name(i)}};
            a_peer_outcome outcome = peer_synchronize(&tnsock->entries, options, session);
            good[size_t(i)] = known ? outcome.ok && outcome.uploaded == uint32_t(rows) &&
                                          outcome.downloaded == uint32_t(rows)
                                    : !outcome.ok;
            if (good[size_t(i)] == 0) fprintf(stderr, "session failed: %s\n", outcome.reason.c_str());
        });
    for (auto& t : threads) t.join();
    if (std::string(user) != "bench" || std::string(password) != kPassword) {
        for (int g : good)
            if (!g) return -1;
        return peers;
    }
    int64_t moved = 0;
    for (int g : good) moved += g ? 2 * rows : 0;
    return moved == int64_t(2) * peers * rows ? moved : -1;
}

// The baseline: the same rows written (one transaction per peer, prepared
// inserts of 64 rows a statement, as the engine stores them) and read back,
// in one process.
int64_t direct(const std::string& start_db, int peers, int rows) {
    std::string db = copy_of(start_db, "direct");
    sqlite3* handle = bench::open_sqlite(db);
    if (!handle) return -1;
    bench::restart_clock();
    int64_t moved = 0;
    for (int i = 0; i < peers; ++i) {
        sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
        {
            bench::RowBatches inserts(handle, "INSERT OR REPLACE INTO " + table_name(i) + " (id, note)", 2);
            for (long id = 1, now = 0; inserts.ok() && id <= rows;) {
                sqlite3_stmt* insert = inserts.next(rows - id + 1, now);
                for (long r = 0; r < now; ++r, ++id) {
                    std::string note = "row " + std::to_string(id);
                    sqlite3_bind_int64(insert, int(r) * 2 + 1, id);
                    sqlite3_bind_text(insert, int(r) * 2 + 2, note.c_str(), int(note.size()), SQLITE_TRANSIENT);
                }
                if (sqlite3_step(insert) == SQLITE_DONE) moved += now;
                sqlite3_reset(insert);
            }
        }
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_stmt* select = nullptr;
        std::string sql = "SELECT id, note FROM " + table_name(i);
        sqlite3_prepare_v2(handle, sql.c_str(), -1, &select, nullptr);
        int64_t sum = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            sum += sqlite3_column_int64(select, 0) + sqlite3_column_bytes(select, 1);
            ++moved;
        }
        sqlite3_finalize(select);
        if (sum == 0) return -1;
    }
    sqlite3_close(handle);
    return moved;
}

// Ours on the client's side: a remote database of `rows` rows in table t0,
// synchronized by the tools library; the rows moved.
std::string make_remote(int rows) {
    std::string remote = bench::temp_dir("remote") + "/remote.db";
    std::string fill = "CREATE TABLE t0 (id INTEGER PRIMARY KEY, note TEXT);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(rows) + ") INSERT INTO t0 SELECT i, 'row ' || i FROM n";
    return exec_sql(remote, fill) ? remote : std::string();
}

// The client's baseline: the remote rows copied into a copy of the same
// starting database through ATTACH, and nothing else.
int64_t attach_copy(const std::string& start_db, const std::string& remote_db, int rows) {
    std::string db = copy_of(start_db, "attach"), remote = copy_of(remote_db, "attach-remote");
    sqlite3* handle = db.empty() || remote.empty() ? nullptr : bench::open_sqlite(db);
    if (!handle) return -1;
    bench::restart_clock();
    bool ok = sqlite3_exec(handle, ("ATTACH '" + remote + "' AS r; BEGIN; INSERT OR REPLACE INTO main.t0 SELECT * FROM r.t0;"
                                    " COMMIT").c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    int64_t up = ok ? sqlite3_changes(handle) : 0;
    sqlite3_close(handle);
    return ok && up == rows ? int64_t(2) * rows : -1;
}

// The same work as a first sync, through ATTACH: the remote rows copied up
// into a copy of the starting database, committed, and every row of it
// copied back down into the remote database, a stored row's values replaced
// by the downloaded ones, as the tools library stores a download; each
// database written in a transaction of its own.
int64_t attach_copy_both(const std::string& start_db, const std::string& remote_db, int rows) {
    std::string db = copy_of(start_db, "attach"), remote = copy_of(remote_db, "attach-remote");
    sqlite3* handle = db.empty() || remote.empty() ? nullptr : bench::open_sqlite(db);
    if (!handle) return -1;
    bench::restart_clock();
    bool ok = sqlite3_exec(handle, ("ATTACH '" + remote + "' AS r; BEGIN; INSERT OR REPLACE INTO main.t0 SELECT * FROM r.t0;"
                                    " COMMIT; BEGIN; INSERT INTO r.t0 (id, note) SELECT id, note FROM main.t0 WHERE true"
                                    " ON CONFLICT (id) DO UPDATE SET note = excluded.note; COMMIT").c_str(),
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    int64_t down = ok ? sqlite3_changes(handle) : 0;
    sqlite3_close(handle);
    return ok && down == rows ? int64_t(2) * rows : -1;
}

int64_t through_client(uint16_t port, const std::string& remote_db, int rows) {
    std::string remote = copy_of(remote_db, "remote");
    if (remote.empty()) return -1;
    std::string connect = "DBF=" + remote + ";UID=bench;PWD=" + kPassword + ";PORT=" + std::to_string(port);
    a_client_parms parms{};
    parms.version = CLIENT_PARMS_VERSION;
    parms.connectString = connect.data();
    parms.flags2 = CLIENT_F2_SEND;
    a_tntools_record record{nullptr};
    if (TnToolsInit(&record) != 0) return -1;
    bench::restart_clock();
    int32_t result = DBSyncronizeLog(&parms);
    TnToolsFini(&record);
    return result == 0 ? int64_t(2) * rows : -1;
}

} // namespace

int main(int argc, char** argv) {
    int rows = int(bench::env_long("BENCH_ROWS", 1000));
    int runs = bench::runs();
    // --client: the client's section alone; --server: the server's alone
    // (for profiling either).
    std::string only = argc > 1 ? argv[1] : "";
    bool client_only = only == "--client";
    if (!client_only) {
        bench::print_header("twserver -w 8: peers at once, each uploading and downloading its rows (items: rows moved;"
                            " memory: the server's peak)");
        std::string start64;
        for (int peers : {1, 8, 64}) {
            std::string start = make_template(peers);
            if (start.empty()) return 1;
            if (peers == 64) start64 = start;
            bench::Row row = bench::compare(
                std::to_string(peers) + (peers == 1 ? " peer" : " peers") + ", " + std::to_string(rows) + " rows each",
                runs, [&] { return server_run(start, 8, [&](uint16_t port) { return through_server(port, peers, rows); }); },
                [&] { return bench::run_child([&] { return direct(start, peers, rows); }); });
            bench::print_row(row);
            if (row.ours.seconds > 0) std::printf("%-46s %9.1f sessions/s\n", "", peers / row.ours.seconds);
        }

        bench::print_header("twserver -w 64, 64 peers at once: the server's peak memory");
        bench::Figures named =
            bench::median(runs, [&] { return server_run(start64, 64, [&](uint16_t port) { return through_server(port, 64, rows); }); });
        bench::print_single("64 named peers", named);
        bench::Figures unknown = bench::median(
            runs, [&] { return server_run(start64, 64, [&](uint16_t port) { return through_server(port, 64, rows, "nobody"); }); });
        bench::print_single("64 peers of unknown names (refused)", unknown);
        std::string former64 = with_former_hash(start64);
        if (former64.empty()) return 1;
        bench::Figures former = bench::median(runs, [&] {
            return server_run(former64, 64, [&](uint16_t port) { return through_server(port, 64, rows, "bench", "wrong-Pass-1"); });
        });
        bench::print_single("64 wrong passwords, a hash of 64 MiB (refused)", former);
    }

    if (only == "--server") return 0;
    bench::print_header("tntools: a first sync of one remote database, every row up and down, vs an ATTACH copy"
                        " (items: rows moved)");
    std::string start1 = make_template(1);
    for (int client_rows : {int(bench::env_long("BENCH_CLIENT_SMALL", 100000)), int(bench::env_long("BENCH_CLIENT_ROWS", 1000000))}) {
        std::string remote = make_remote(client_rows);
        if (start1.empty() || remote.empty()) return 1;
        auto ours = [&] {
            return server_run(start1, 8, [&](uint16_t port) { return through_client(port, remote, client_rows); });
        };
        bench::print_row(bench::compare(std::to_string(client_rows) + " rows up and down", runs, ours, [&] {
            return bench::run_child([&] { return attach_copy(start1, remote, client_rows); });
        }));
        // The same work on both sides: the baseline writes the rows back
        // into the remote database too.
        bench::print_row(bench::compare(std::to_string(client_rows) + " rows, vs ATTACH up and down", runs, ours, [&] {
            return bench::run_child([&] { return attach_copy_both(start1, remote, client_rows); });
        }));
    }
    return 0;
}
