// twserver on loopback with N peers at once (1, 8, 64), each uploading
// 1,000 rows into a table of its own and downloading them again, beside the
// same rows written and read directly through SQLite in one process.
//
// The server is the built program with eight workers, started once for
// each number of peers with the user and the tables it needs; the timed
// part is the peers' sessions, and the peak memory is the peers' side.
//
// Then the client's side: the tools library (what twclient runs)
// synchronizing one remote SQLite database of many rows, every row read
// from it, uploaded, downloaded and stored back, beside the same rows
// written and read directly; the peak memory is the client's.

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <netinet/in.h>
#include <sqlite3.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_util.h"
#include "client_parms.h"
#include "optlist.h"
#include "peer_session.h"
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

// A server started on a fresh database with the user and one table per
// peer, and stopped at the end.
struct Server {
    pid_t pid = -1;
    uint16_t port = 0;
    bool start(int peers) {
        std::string dir = bench::temp_dir("server");
        std::string db = dir + "/cons.db";
        std::string tables;
        for (int i = 0; i < peers; ++i)
            tables += "CREATE TABLE " + table_name(i) + " (id INTEGER PRIMARY KEY, note TEXT);";
        if (!exec_sql(db, tables) || !peer_add_user(db, "bench", kPassword, quiet, quiet)) return false;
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
            execl(server.c_str(), server.c_str(), "-c", db.c_str(), "-x", stream.c_str(), "-w", "8", "-o",
                  log.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 3000 && !accepts(port); ++i) usleep(10000);
        // The probe took a worker for a moment: let it come back.
        usleep(100000);
        return accepts(port);
    }
    ~Server() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

// Ours: N peers at once against the running server; the rows moved.
int64_t through_server(uint16_t port, int peers, int rows) {
    a_stream_api* tnsock = stream_load("tnsock.dll");
    a_opt_list* options = optlist_parse(("_client_=1;port=" + std::to_string(port)).c_str(), nullptr, nullptr);
    if (!tnsock || !options) return -1;
    bench::restart_clock();
    std::vector<std::thread> threads;
    std::vector<int> good(size_t(peers), 0);
    for (int i = 0; i < peers; ++i)
        threads.emplace_back([&, i] {
            a_peer_session session{"bench", kPassword, {peer_rows(table_name(i), 1, rows)}, {table_name(i)}};
            a_peer_outcome outcome = peer_synchronize(&tnsock->entries, options, session);
            good[size_t(i)] = outcome.ok && outcome.uploaded == uint32_t(rows) && outcome.downloaded == uint32_t(rows);
            if (!outcome.ok) fprintf(stderr, "session failed: %s\n", outcome.reason.c_str());
        });
    for (auto& t : threads) t.join();
    int64_t moved = 0;
    for (int g : good) moved += g ? 2 * rows : 0;
    return moved == int64_t(2) * peers * rows ? moved : -1;
}

// The baseline: the same rows written (one transaction per peer, one
// prepared statement) and read back, in one process.
int64_t direct(int peers, int rows) {
    std::string dir = bench::temp_dir("direct");
    std::string db = dir + "/cons.db";
    std::string tables;
    for (int i = 0; i < peers; ++i)
        tables += "CREATE TABLE " + table_name(i) + " (id INTEGER PRIMARY KEY, note TEXT);";
    if (!exec_sql(db, tables)) return -1;
    sqlite3* handle = nullptr;
    if (sqlite3_open(db.c_str(), &handle) != SQLITE_OK) return -1;
    bench::restart_clock();
    int64_t moved = 0;
    for (int i = 0; i < peers; ++i) {
        sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        std::string sql = "INSERT OR REPLACE INTO " + table_name(i) + " (id, note) VALUES (?, ?)";
        sqlite3_prepare_v2(handle, sql.c_str(), -1, &insert, nullptr);
        for (int id = 1; id <= rows; ++id) {
            std::string note = "row " + std::to_string(id);
            sqlite3_bind_int64(insert, 1, id);
            sqlite3_bind_text(insert, 2, note.c_str(), int(note.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) == SQLITE_DONE) ++moved;
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_stmt* select = nullptr;
        sql = "SELECT id, note FROM " + table_name(i);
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
int64_t through_client(uint16_t port, int rows) {
    std::string remote = bench::temp_dir("remote") + "/remote.db";
    std::string fill = "CREATE TABLE t0 (id INTEGER PRIMARY KEY, note TEXT);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(rows) + ") INSERT INTO t0 SELECT i, 'row ' || i FROM n";
    if (!exec_sql(remote, fill)) return -1;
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

int main() {
    int rows = int(bench::env_long("BENCH_ROWS", 1000));
    int runs = int(bench::env_long("BENCH_RUNS", 3));
    bench::print_header("twserver: peers at once, each uploading and downloading its rows (items: rows moved)");
    for (int peers : {1, 8, 64}) {
        bench::Row row;
        row.path = std::to_string(peers) + (peers == 1 ? " peer" : " peers") + ", " + std::to_string(rows) + " rows each";
        Server server;
        if (!server.start(peers)) {
            fprintf(stderr, "the server did not start\n");
            return 1;
        }
        row.ours = bench::median_of(runs, [&] { return through_server(server.port, peers, rows); });
        row.base = bench::median_of(runs, [&] { return direct(peers, rows); });
        bench::print_row(row);
        if (row.ours.seconds > 0)
            std::printf("%-44s %10.1f sessions/s\n", "", peers / row.ours.seconds);
    }

    bench::print_header("tntools: one remote database synchronized, every row up and down (items: rows moved)");
    for (int client_rows : {10000, int(bench::env_long("BENCH_CLIENT_ROWS", 200000))}) {
        bench::Row row;
        row.path = std::to_string(client_rows) + " rows up and down";
        Server server;
        if (!server.start(1)) {
            fprintf(stderr, "the server did not start\n");
            return 1;
        }
        row.ours = bench::median_of(runs, [&] { return through_client(server.port, client_rows); });
        row.base = bench::median_of(runs, [&] { return direct(1, client_rows); });
        bench::print_row(row);
    }
    return 0;
}
