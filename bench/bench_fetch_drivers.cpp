// Rows fetched through the two drivers as the host fetches them (describe,
// bind, one fetch request a row), beside the same rows read with
// sqlite3_step: BENCH_ROWS rows (default 1,000,000) of an integer, a text
// of 20 characters, a float and a date. qsmss reads them from the embedded
// SQL server, qsole through the OLE DB provider over a SQLite file; each
// prints its rows per second, its ratio to raw SQLite and its peak memory,
// and the same again for a tenth of the rows, which shows whether the
// memory grows with the rows. The baseline opens its file as the drivers
// do (without SQLite's lock on every call), and the dates have fractions
// of a second.
//
// A person's select, `sql` in qshost, runs in a fresh process that loads
// the driver (and through qsmss logs in), runs the select and prints the
// rows as a table into a file; beside it the sqlite3 shell prints the same
// rows of the same file into a file. Through qsmss at 10,000 rows (where
// the login weighs most), through both drivers at both counts.
//
// With --fetch, five qsmss fetches of BENCH_ROWS rows and nothing else (for
// a profiler).
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_rows.h"
#include "bench_util.h"
#include "dblib/admin.h"
#include "qsvm/host.h"

namespace {

const char kServer[] = "benchsrv";
const char kPassword[] = "Bench-pw1";
const char kSelect[] = "select id, name, price, made from bench";

std::string g_root;       // the stand-in root of the embedded server
std::string g_oledbFile;  // the provider's SQLite file
std::string g_printed;    // where a person's select prints its rows

// Fills the table of a SQLite file with n rows.
bool fill(const std::string& file, long n) {
    return bench::fill_table(file,
                             "drop table if exists bench; "
                             "create table bench (id int, name varchar(20), price float, made datetime)",
                             "insert into bench values (?, ?, ?, ?)", n, [](long i) {
                                 char name[32];
                                 snprintf(name, sizeof name, "name-%015ld", i);
                                 return bench::TableRow{i, name, double(i) / 4, bench::date_time_of(i)};
                             });
}

std::string server_file() { return g_root + "/servers/" + kServer + "/sales.db"; }

bool set_up(long n) {
    static bool server = false;
    std::string error;
    dblib::admin::LoginOptions login;
    login.default_database = "sales";
    // The login's password is checked against a hash made as for any user:
    // its cost is every qsmss user's, shown on a line of its own.
    if (!server && (!dblib::admin::create_server(kServer, error) ||
                    !dblib::admin::create_database(kServer, "sales", "sa", error) ||
                    !dblib::admin::add_login(kServer, "sa", kPassword, login, error))) {
        fprintf(stderr, "bench_fetch_drivers: %s\n", error.c_str());
        return false;
    }
    server = true;
    return fill(server_file(), n) && fill(g_oledbFile, n);
}

// The baseline: every column of every row read with sqlite3_step.
int64_t raw_sqlite(const std::string& file) {
    sqlite3* db = bench::open_sqlite(file);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "select id, name, price, made from bench", -1, &st, nullptr) != SQLITE_OK) return -1;
    int64_t rows = 0, sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        sum += sqlite3_column_int(st, 0) + sqlite3_column_bytes(st, 1) + int64_t(sqlite3_column_double(st, 2)) +
               sqlite3_column_bytes(st, 3);
        const unsigned char* name = sqlite3_column_text(st, 1);
        const unsigned char* made = sqlite3_column_text(st, 3);
        sum += name[0] + made[0];
        ++rows;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return sum > 0 ? rows : -1;
}

// The host's side: a record on a heap, requests to a loaded driver.
struct Host {
    HostHeap* heap = qsvm_HeapCreate("bench");
    HostDriver* driver;
    HostRequest* record;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<int32_t> indicators;

    explicit Host(const char* file) : driver(qsvm_DriverLoad(file)), record(driver ? qsvm_RecordNew(driver, heap) : nullptr) {}
    ~Host() {
        if (record) {
            qsvm_Send(record, 4);
            for (HostListNode* n = record->resultDescriptors ? record->resultDescriptors->first : nullptr; n; n = n->next) {
                static_cast<HostColumnDef*>(n->item)->data = nullptr;
                static_cast<HostColumnDef*>(n->item)->indicator = nullptr;
            }
            qsvm_RecordDelete(record);
        }
        qsvm_DriverUnload(driver);
        qsvm_HeapDestroy(heap);
    }
    void set(char** field, const char* text) { qsvm_RecordSetText(record, field, text); }
    bool send(int32_t code, intptr_t arg0 = 0) {
        record->requestArgs[0] = arg0;
        int32_t rc = qsvm_Send(record, code);
        if (rc != 0) fprintf(stderr, "bench_fetch_drivers: request %d: %d %s\n", code, rc, record->messageText);
        return rc == 0;
    }
    // Describe, buffers as long as each column says, bind, and every row.
    int64_t fetch_all() {
        if (!send(22, 1) || !record->resultDescriptors) return -1;
        size_t count = record->resultDescriptors->count;
        buffers.assign(count, {});
        indicators.assign(count, 0);
        size_t k = 0;
        for (HostListNode* n = record->resultDescriptors->first; n; n = n->next, ++k) {
            auto* d = static_cast<HostColumnDef*>(n->item);
            buffers[k].assign(std::max<size_t>(d->length, 64), 0);
            d->data = buffers[k].data();
            d->indicator = &indicators[k];
        }
        if (!send(25)) return -1;
        int64_t rows = 0;
        while (qsvm_Send(record, 23) == 0) ++rows;
        return record->returnCode == 1 ? rows : -1;
    }
};

bool connect_qsmss(Host& host) {
    if (!host.record) return false;
    host.set(&host.record->serverName, kServer);
    host.set(&host.record->loginId, "sa");
    host.set(&host.record->loginPassword, kPassword);
    host.set(&host.record->databaseName, "sales");
    return host.send(35) && host.send(3);
}

// The connect alone: the driver loaded, the login checked.
int64_t qsmss_connect() {
    bench::restart_clock();
    Host host("qsmss.dll");
    return connect_qsmss(host) ? 1 : -1;
}

// The rows after the connect; the peak memory includes the login.
int64_t through_qsmss() {
    Host host("qsmss.dll");
    if (!connect_qsmss(host)) return -1;
    bench::restart_clock();
    host.set(&host.record->statementText, kSelect);
    if (!host.send(5)) return -1;
    return host.fetch_all();
}

int64_t through_qsole() {
    Host host("qsole.dll");
    if (!host.record) return -1;
    std::string parameters = "PROVIDER=TWSQLite,datasource='" + g_oledbFile + "'";
    host.set(&host.record->connectParameters, parameters.c_str());
    if (!host.send(35)) return -1;
    bench::restart_clock();
    host.set(&host.record->statementText, kSelect);
    if (!host.send(26)) return -1;
    return host.fetch_all();
}

std::string g_bin;   // this program's directory, where qshost and the drivers are

// A person's select through qshost and the driver given, beside the sqlite3
// shell printing the rows of the same file.
bench::Row person_select(const std::string& driver, long n, int runs) {
    std::vector<std::string> ours{g_bin + "/qshost", "load " + g_bin + "/" + driver + ".so"};
    std::string file = g_oledbFile;
    if (driver == "qsmss") {
        for (const std::string& command : {"set server " + std::string(kServer), std::string("set login sa"),
                                           "set password " + std::string(kPassword), std::string("set database sales"),
                                           std::string("connect")})
            ours.push_back(command);
        file = server_file();
    } else {
        ours.push_back("connect PROVIDER=TWSQLite,datasource='" + g_oledbFile + "'");
    }
    ours.push_back(std::string("sql ") + kSelect);
    return bench::compare(
        "qshost sql through " + driver + " vs the sqlite3 shell", runs,
        [&] { return bench::run_program(ours, uint64_t(n), g_printed); },
        [&] { return bench::run_program({"/usr/bin/sqlite3", file, kSelect}, uint64_t(n), g_printed); });
}

void measure(long n, int runs, bool drivers) {
    if (!set_up(n)) return;
    char title[128];
    snprintf(title, sizeof title, "%ld rows of (integer, 20 characters, float, date): describe + bind + fetch; sql", n);
    bench::print_header(title);
    if (drivers) {
        bench::print_row(bench::compare_children("qsmss (embedded server) vs sqlite3_step", runs, through_qsmss,
                                                 [] { return raw_sqlite(server_file()); }));
        bench::print_row(bench::compare_children("qsole (OLE DB provider) vs sqlite3_step", runs, through_qsole,
                                                 [] { return raw_sqlite(g_oledbFile); }));
    }
    bench::print_row(person_select("qsmss", n, runs));
    if (drivers) bench::print_row(person_select("qsole", n, runs));
}

} // namespace

int main(int argc, char** argv) {
    const bool profile = argc == 2 && strcmp(argv[1], "--fetch") == 0;
    long rows = bench::env_long("BENCH_ROWS", 1000000);
    int runs = bench::runs();
    std::string dir = bench::temp_dir("fetch");
    char self[4096];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    g_bin = len > 0 ? std::string(self, size_t(len)) : ".";
    g_bin = g_bin.substr(0, g_bin.rfind('/'));
    if (dir.empty()) return 1;
    g_root = dir + "/root";
    g_oledbFile = dir + "/provider.db";
    g_printed = dir + "/printed.txt";
    setenv("W32_ROOT", g_root.c_str(), 1);
    if (profile) {
        if (!set_up(rows)) return 1;
        for (int i = 0; i < 5; ++i)
            if (through_qsmss() != rows) return 1;
        return 0;
    }
    if (!set_up(1)) return 1;
    bench::print_header("qsmss connect: the driver loaded and the login's hash checked");
    bench::Figures connect = bench::median_of(runs, qsmss_connect);
    bench::print_single("connect (median of each figure)", connect);
    std::printf("%-46s %9.1f MiB the connect's own (its growth of the peak)\n", "", connect.grownKiB / 1024.0);
    measure(10000, runs, false);
    // The figures of a tenth of the rows show whether memory grows.
    measure(std::max(1L, rows / 10), runs, true);
    measure(rows, runs, true);
    return 0;
}
