// qsole over the SQLite provider beside raw SQLite, on a table of rows of
// (integer, 24-character text, real, date-time text with a fraction):
//   - a fetch through the driver's requests without printing (describe,
//     bind, fetch as a host sends them), beside sqlite3_step with column
//     reads;
//   - inserts in one transaction through the driver as statement texts,
//     beside the same texts run by sqlite3_exec and beside a prepared
//     insert, and with bound parameters (requests 224, 244, 26);
//   - the peak memory of the fetch at 10,000 rows and at the full count;
//   - a qshost script of a tenth of the inserts run with `sql`, beside the
//     sqlite3 shell reading the same inserts (its peak memory shows that
//     the script is not held).
// The baselines open their files as the provider does, without SQLite's
// lock on every call.
// BENCH_ROWS sets the large row and insert count (1,000,000; the fetches
// and inserts are measured at a tenth of it too), BENCH_RUNS the runs of each side (at least 5), which take turns.

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench_rows.h"
#include "bench_util.h"
#include "qsvm/host.h"

namespace {

std::string g_bin;

std::string own_dir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    std::string p = path;
    return p.substr(0, p.rfind('/'));
}

const char kSelect[] = "select id, name, amount, day from t";

// The texts of row k: a 24-character name and a date-time.
void row_texts(long k, char (&name)[32], char (&day)[32]) {
    snprintf(name, sizeof name, "customer-%015ld", k);
    snprintf(day, sizeof day, "20%02ld-%02ld-%02ld %02ld:%02ld:%02ld.%03ld", k % 100, k % 12 + 1, k % 28 + 1, k % 24,
             k % 60, (k / 60) % 60, (k % 333) * 3);
}

// Binds row k to an insert of (?, ?, ?, ?) and runs it.
int insert_row(sqlite3_stmt* s, long k) {
    char name[32], day[32];
    row_texts(k, name, day);
    sqlite3_bind_int64(s, 1, k);
    sqlite3_bind_text(s, 2, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(s, 3, double(k) * 1.25);
    sqlite3_bind_text(s, 4, day, -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc;
}

// A table of `rows` rows in a new database file.
std::string make_table(const std::string& dir, long rows) {
    std::string db = dir + "/rows" + std::to_string(rows) + ".db";
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_exec(h, "create table t(id integer, name varchar(24), amount double, day datetime)", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(h, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(h, "insert into t values (?, ?, ?, ?)", -1, &s, nullptr);
    for (long k = 1; k <= rows; ++k) insert_row(s, k);
    sqlite3_finalize(s);
    sqlite3_exec(h, "commit", nullptr, nullptr, nullptr);
    sqlite3_close(h);
    return db;
}

// A host of its own: the driver loaded, a record, and a connection.
struct Host {
    HostHeap* heap = qsvm_HeapCreate("bench");
    HostDriver* driver = qsvm_DriverLoad((g_bin + "/qsole.so").c_str());
    HostRequest* r = driver ? qsvm_RecordNew(driver, heap) : nullptr;
    std::vector<void*> blocks;

    bool connect(const std::string& db) {
        if (!r) return false;
        std::string parameters = "PROVIDER=TWSQLite,datasource='" + db + "'";
        qsvm_RecordSetText(r, &r->connectParameters, parameters.c_str());
        return qsvm_Send(r, 35) == 0 && qsvm_Send(r, 3) == 0;
    }
    int32_t exec(const char* sql) {
        qsvm_RecordSetText(r, &r->statementText, sql);
        return qsvm_Send(r, 26);
    }
    // Describes the result, gives each column a buffer and binds.
    bool bind() {
        memset(r->requestArgs, 0, sizeof r->requestArgs);
        r->requestArgs[0] = 1;
        if (qsvm_Send(r, 22) != 0 || !r->resultDescriptors) return false;
        for (HostListNode* n = r->resultDescriptors->first; n; n = n->next) {
            auto* d = static_cast<HostDescriptor*>(n->item);
            size_t size = d->length + 1 < 64 ? 64 : d->length + 1;
            d->data = qsvm_HeapAlloc(heap, size, 0);
            d->indicator = static_cast<int32_t*>(qsvm_HeapAlloc(heap, 4, 0));
            memset(d->data, 0, size);
            blocks.push_back(d->data);
            blocks.push_back(d->indicator);
        }
        return qsvm_Send(r, 25) == 0;
    }
};

int64_t qsole_fetch(const std::string& db) {
    Host host;
    if (!host.connect(db) || host.exec(kSelect) != 0 || !host.bind()) return -1;
    bench::restart_clock();
    int64_t rows = 0;
    while (qsvm_Send(host.r, 23) == 0) ++rows;
    return host.r->returnCode == 1 ? rows : -1;
}

int64_t sqlite_fetch(const std::string& db) {
    sqlite3* h = bench::open_sqlite(db);
    bench::restart_clock();
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(h, kSelect, -1, &s, nullptr);
    int64_t rows = 0;
    volatile int64_t sink = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        sink = sink + sqlite3_column_int64(s, 0) + sqlite3_column_bytes(s, 1) +
               int64_t(sqlite3_column_double(s, 2)) + sqlite3_column_bytes(s, 3);
        (void)sqlite3_column_text(s, 1);
        (void)sqlite3_column_text(s, 3);
        ++rows;
    }
    sqlite3_finalize(s);
    sqlite3_close(h);
    return rows;
}

std::string empty_table(const std::string& dir, const char* name) {
    std::string db = dir + "/" + name;
    unlink(db.c_str());
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_exec(h, "create table t(id integer, name varchar(24), amount double, day datetime)", nullptr, nullptr,
                 nullptr);
    sqlite3_close(h);
    return db;
}

// The text of insert k, the same for both sides.
void insert_text(long k, char (&sql)[160]) {
    char name[32], day[32];
    row_texts(k, name, day);
    snprintf(sql, sizeof sql, "insert into t values (%ld, '%s', %.15g, '%s')", k, name, double(k) * 1.25, day);
}

int64_t qsole_inserts(const std::string& db, long count) {
    Host host;
    if (!host.connect(db)) return -1;
    bench::restart_clock();
    if (host.exec("begin") != 0) return -1;
    char sql[160];
    for (long k = 1; k <= count; ++k) {
        insert_text(k, sql);
        if (host.exec(sql) != 0) return -1;
    }
    if (host.exec("commit") != 0) return -1;
    return count;
}

// The same statement texts run through sqlite3_exec.
int64_t sqlite_exec_inserts(const std::string& db, long count) {
    sqlite3* h = bench::open_sqlite(db);
    bench::restart_clock();
    sqlite3_exec(h, "begin", nullptr, nullptr, nullptr);
    char sql[160];
    for (long k = 1; k <= count; ++k) {
        insert_text(k, sql);
        if (sqlite3_exec(h, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return -1;
    }
    bool ok = sqlite3_exec(h, "commit", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(h);
    return ok ? count : -1;
}

// The host's parameter list of one insert: items on the host's heap whose
// values the host rewrites for each row.
struct InsertParameters {
    HostHeap* heap;
    HostList* list;
    ParameterSlot* items[4] = {};
    explicit InsertParameters(HostHeap* h) : heap(h), list(qsvm_ListCreate(h, 0)) {
        const uint32_t types[4] = {5, 2, 3, 7}; // integer, text, double, date
        for (int k = 0; k < 4; ++k) {
            auto* item = static_cast<ParameterSlot*>(qsvm_HeapAlloc(heap, sizeof(ParameterSlot), 0));
            memset(item, 0, sizeof *item);
            item->hostType = types[k];
            item->value = qsvm_HeapAlloc(heap, 32, 0);
            snprintf(item->name, sizeof item->name, "p%d", k + 1);
            qsvm_ListAppend(list, item);
            items[k] = item;
        }
    }
    ~InsertParameters() { qsvm_DescListRelease(&list); }
    void set(long k) {
        char name[32], day[32];
        row_texts(k, name, day);
        int32_t id = int32_t(k);
        double amount = double(k) * 1.25;
        HostDateTime date{};
        date.year = int16_t(2000 + k % 100 - 1900);
        date.month = uint8_t(k % 12);
        date.day = uint8_t(k % 28 + 1);
        date.hour = uint8_t(k % 24);
        date.minute = uint8_t(k % 60);
        date.second = uint8_t((k / 60) % 60);
        date.microseconds = uint32_t((k % 333) * 3000);
        memcpy(items[0]->value, &id, 4);
        items[0]->length = 4;
        memcpy(items[1]->value, name, strlen(name));
        items[1]->length = int32_t(strlen(name));
        memcpy(items[2]->value, &amount, 8);
        items[2]->length = 8;
        memcpy(items[3]->value, &date, sizeof date);
        items[3]->length = sizeof date;
    }
};

// The host's way with parameters: request 224 prepares and binds the first
// row, then each row is executed (26) and the next one bound (244).
int64_t qsole_bound_inserts(const std::string& db, long count) {
    Host host;
    if (!host.connect(db)) return -1;
    InsertParameters p(host.heap);
    bench::restart_clock();
    if (host.exec("begin") != 0) return -1;
    const char* sql = "insert into t values (?, ?, ?, ?)";
    qsvm_RecordSetText(host.r, &host.r->statementText, sql);
    host.r->requestArgs[1] = reinterpret_cast<intptr_t>(p.list);
    for (long k = 1; k <= count; ++k) {
        p.set(k);
        if (qsvm_Send(host.r, k == 1 ? 224 : 244) != 0) return -1;
        if (qsvm_Send(host.r, 26) != 0) return -1;
    }
    host.r->requestArgs[1] = 0;
    if (host.exec("commit") != 0) return -1;
    return count;
}

int64_t sqlite_inserts(const std::string& db, long count) {
    sqlite3* h = bench::open_sqlite(db);
    bench::restart_clock();
    sqlite3_exec(h, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(h, "insert into t values (?, ?, ?, ?)", -1, &s, nullptr);
    for (long k = 1; k <= count; ++k)
        if (insert_row(s, k) != SQLITE_DONE) return -1;
    sqlite3_finalize(s);
    sqlite3_exec(h, "commit", nullptr, nullptr, nullptr);
    sqlite3_close(h);
    return count;
}

// The same inserts as a qshost script (`sql` a line, in one transaction)
// and as a script of the sqlite3 shell; the files' names.
std::pair<std::string, std::string> insert_scripts(const std::string& dir, const std::string& db, long count) {
    std::string ours = dir + "/inserts.qsh", theirs = dir + "/inserts.sql";
    FILE* a = fopen(ours.c_str(), "w");
    FILE* b = fopen(theirs.c_str(), "w");
    if (a && b) {
        fprintf(a, "load %s/qsole.so\nconnect PROVIDER=TWSQLite,datasource='%s'\nexec begin\n", g_bin.c_str(),
                db.c_str());
        fprintf(b, "begin;\n");
        char sql[160];
        for (long k = 1; k <= count; ++k) {
            insert_text(k, sql);
            fprintf(a, "sql %s\n", sql);
            fprintf(b, "%s;\n", sql);
        }
        fprintf(a, "exec commit\n");
        fprintf(b, "commit;\n");
    }
    bool ok = a && b;
    if (a) ok = fclose(a) == 0 && ok;
    if (b) ok = fclose(b) == 0 && ok;
    return ok ? std::make_pair(ours, theirs) : std::make_pair(std::string(), std::string());
}

} // namespace

int main(int argc, char** argv) {
    g_bin = own_dir();
    // One fetch of a file's rows in this process, for a profiler.
    if (argc == 3 && strcmp(argv[1], "--fetch") == 0) return qsole_fetch(argv[2]) >= 0 ? 0 : 1;
    if (argc == 3 && strcmp(argv[1], "--insert") == 0) return qsole_inserts(argv[2], 20000) >= 0 ? 0 : 1;
    long rows = bench::env_long("BENCH_ROWS", 1000000);
    int runs = bench::runs();
    std::string dir = bench::temp_dir("qsole");
    std::string db = make_table(dir, rows);
    std::string tenth = make_table(dir, std::max(1L, rows / 10));
    std::string small = make_table(dir, 10000);

    bench::print_header("qsole over the SQLite provider (sides in turn, medians)");
    bool ok = true;
    bench::Row fetched;
    for (long n : {std::max(1L, rows / 10), rows}) {
        const std::string& file = n == rows ? db : tenth;
        std::string count = " " + std::to_string(n);
        fetched = bench::compare_children("fetch" + count + ": requests 22/25/23 vs step+columns", runs,
                                          [&] { return qsole_fetch(file); }, [&] { return sqlite_fetch(file); });
        bench::print_row(fetched);
        ok = ok && fetched.ours.ok;
    }
    for (long n : {std::max(1L, rows / 10), rows}) {
        std::string count = " " + std::to_string(n);
        bench::Row texts = bench::compare_children(
            "insert texts" + count + " vs the same by sqlite3_exec", runs,
            [&] { return qsole_inserts(empty_table(dir, "ins1.db"), n); },
            [&] { return sqlite_exec_inserts(empty_table(dir, "ins2.db"), n); });
        bench::print_row(texts);
        bench::Row inserted = bench::compare_children(
            "insert texts" + count + " vs a prepared insert", runs,
            [&] { return qsole_inserts(empty_table(dir, "ins1.db"), n); },
            [&] { return sqlite_inserts(empty_table(dir, "ins2.db"), n); });
        bench::print_row(inserted);
        bench::Row bound = bench::compare_children(
            "bound inserts" + count + " vs prepared", runs,
            [&] { return qsole_bound_inserts(empty_table(dir, "ins3.db"), n); },
            [&] { return sqlite_inserts(empty_table(dir, "ins4.db"), n); });
        bench::print_row(bound);
        ok = ok && texts.ours.ok && inserted.ours.ok && bound.ours.ok;
    }

    // A script of inserts through qshost, beside the sqlite3 shell: the
    // script is read as it runs, so its peak does not grow with it.
    long count = std::max(1L, rows / 10);
    std::string script_db = dir + "/script.db";
    auto [ours, theirs] = insert_scripts(dir, script_db, count);
    if (ours.empty()) return 1;
    bench::Row script = bench::compare(
        "qshost -f, " + std::to_string(count) + " sql inserts vs sqlite3 .read", runs,
        [&, ours = ours] {
            empty_table(dir, "script.db");
            return bench::run_program({g_bin + "/qshost", "-f", ours}, uint64_t(count));
        },
        [&, theirs = theirs] {
            empty_table(dir, "script.db");
            return bench::run_program({"/usr/bin/sqlite3", script_db, ".read " + theirs}, uint64_t(count));
        });
    bench::print_row(script);
    ok = ok && script.ours.ok;

    bench::Figures at10k = bench::median_of(runs, [&] { return qsole_fetch(small); });
    printf("peak memory of the qsole fetch: %.1f MiB at 10,000 rows, %.1f MiB at %ld rows (%+.1f MiB)\n",
           at10k.peakKiB / 1024.0, fetched.ours.peakKiB / 1024.0, rows,
           (fetched.ours.peakKiB - at10k.peakKiB) / 1024.0);
    fflush(stdout);
    return ok && at10k.ok ? 0 : 1;
}
