// DB-Library and the qsmss driver beside raw SQLite, on one table of
// (integer, 24-character text, real, date text):
//   - the fetch of every row with dbbind and dbnextrow, against
//     sqlite3_step with column reads;
//   - qsmss's execute request of that select with the rows left unread,
//     against preparing it and stepping to the first row;
//   - qsmss's execute requests of single-row inserts in one transaction,
//     as the host sends them, against the same texts run by sqlite3_exec
//     and against one prepared insert;
// with the peak memory at a small and at a large row count.
// With --fetch, one fetch of the large table and nothing else (for a
// profiler). BENCH_ROWS (1000000) sets the large fetch and insert count, a
// tenth of it the small ones, BENCH_RUNS (at least 5) the runs of each side, which
// take turns. The login is checked against a hash made as for any user: its
// cost shows on a line of its own, and every peak of memory includes it.
// The baselines open the file as the embedded server does, without
// SQLite's lock on every call.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_rows.h"
#include "bench_util.h"
#include "dblib/admin.h"
#include "dblib/dblib.h"
#include "qsvm/host.h"

extern "C" int32_t QS_DB_Rout(HostRequest* record);

namespace {

const char kServer[] = "benchsrv";
const char kDatabase[] = "benchdb";
const char kLogin[] = "bench";
const char kPassword[] = "bench-Pw1";

std::string g_dir;   // the server's directory

std::string database_file() { return g_dir + "/" + kDatabase + ".db"; }

std::string name_of(long i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "name-%019ld", i);   // 24 characters
    return buf;
}

std::string date_of(long i) { return bench::date_time_of(i); }

bool set_up_server() {
    std::string error;
    dblib::admin::LoginOptions options;
    options.default_database = kDatabase;
    if (!dblib::admin::create_server(kServer, error) ||
        !dblib::admin::create_database(kServer, kDatabase, kLogin, error) ||
        !dblib::admin::add_login(kServer, kLogin, kPassword, options, error)) {
        std::fprintf(stderr, "bench_dblib: %s\n", error.c_str());
        return false;
    }
    return true;
}

// A table of rows, written straight into the database file.
bool fill_table(const char* table, long rows) {
    return bench::fill_table(database_file(),
                             std::string("create table ") + table +
                                 " (id int, name varchar(24) collate nocase, amount float, placed datetime)",
                             std::string("insert into ") + table + " values (?, ?, ?, ?)", rows, [](long i) {
                                 return bench::TableRow{i, name_of(i), static_cast<double>(i) * 0.25, date_of(i)};
                             });
}

std::string select_of(const char* table) {
    return std::string("select id, name, amount, placed from ") + table;
}

// The fetch through DB-Library: every column bound, every row read.
int64_t dblib_fetch(const char* table) {
    dbinit();
    PLOGINREC login = dblogin();
    dbsetlname(login, kLogin, DBSETUSER);
    dbsetlname(login, kPassword, DBSETPWD);
    PDBPROCESS d = dbopen(login, kServer);
    dbfreelogin(login);
    if (!d) return -1;
    bench::restart_clock();
    dbcmd(d, select_of(table).c_str());
    if (dbsqlexec(d) != SUCCEED || dbresults(d) != SUCCEED) return -1;
    DBINT id = 0;
    char name[25];
    DBFLT8 amount = 0;
    DBDATETIME placed{};
    dbbind(d, 1, INTBIND, 0, reinterpret_cast<uint8_t*>(&id));
    dbbind(d, 2, NTBSTRINGBIND, sizeof name, reinterpret_cast<uint8_t*>(name));
    dbbind(d, 3, FLT8BIND, 0, reinterpret_cast<uint8_t*>(&amount));
    dbbind(d, 4, DATETIMEBIND, 0, reinterpret_cast<uint8_t*>(&placed));
    int64_t rows = 0;
    int64_t check = 0;
    while (dbnextrow(d) == REG_ROW) {
        ++rows;
        check += id + name[5] + static_cast<int64_t>(amount) + placed.dtdays;
    }
    if (check == 42) std::puts("");   // keeps the reads
    dbclose(d);
    return rows;
}

// The same read straight from SQLite.
int64_t sqlite_fetch(const char* table, bool first_row_only = false) {
    sqlite3* db = bench::open_sqlite(database_file());
    if (!db) return -1;
    bench::restart_clock();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, select_of(table).c_str(), -1, &st, nullptr) != SQLITE_OK) return -1;
    int64_t rows = 0, check = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
        check += sqlite3_column_int(st, 0);
        const unsigned char* name = sqlite3_column_text(st, 1);
        check += name ? name[5] : 0;
        check += static_cast<int64_t>(sqlite3_column_double(st, 2));
        const unsigned char* placed = sqlite3_column_text(st, 3);
        check += placed ? placed[3] : 0;
        if (first_row_only) break;
    }
    if (check == 42) std::puts("");
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// A host's request record connected through qsmss.
struct Host {
    HostHeap* heap = qsvm_HeapCreate("bench");
    HostRequest* r = qsvm_RecordNew(nullptr, heap);

    bool connect() {
        qsvm_RecordSetText(r, &r->serverName, kServer);
        qsvm_RecordSetText(r, &r->loginId, kLogin);
        qsvm_RecordSetText(r, &r->loginPassword, kPassword);
        qsvm_RecordSetText(r, &r->databaseName, kDatabase);
        return send(35) == 0 && send(3) == 0;
    }
    int32_t send(int32_t code) {
        r->requestCode = code;
        QS_DB_Rout(r);
        return r->returnCode;
    }
    int32_t exec(const char* sql) {
        qsvm_RecordSetText(r, &r->statementText, sql);
        return send(5);
    }
    ~Host() {
        send(4);
        qsvm_RecordDelete(r);
        qsvm_HeapDestroy(heap);
    }
};

// The texts of the inserts, the same for both sides.
std::vector<std::string> insert_texts(const char* table, long rows) {
    std::vector<std::string> statements;
    statements.reserve(static_cast<size_t>(rows));
    for (long i = 0; i < rows; ++i) {
        char amount[32];
        std::snprintf(amount, sizeof amount, "%.2f", static_cast<double>(i) * 0.25);
        statements.push_back(std::string("insert into ") + table + " values (" + std::to_string(i) + ", '" +
                             name_of(i) + "', " + amount + ", '" + date_of(i) + "')");
    }
    return statements;
}

// Each insert measurement begins with a table of its own.
void drop(const char* table) {
    sqlite3* db = nullptr;
    if (sqlite3_open(database_file().c_str(), &db) == SQLITE_OK)
        sqlite3_exec(db, (std::string("drop table if exists ") + table).c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// The connect alone: the login's hash checked as for any user.
int64_t qsmss_connect() {
    Host host;
    return host.connect() ? 1 : -1;
}

int64_t qsmss_execute(const char* table) {
    Host host;
    if (!host.connect()) return -1;
    bench::restart_clock();
    return host.exec(select_of(table).c_str()) == 0 ? 1 : -1;
}

// The statements and values are made before the clock starts: what is
// measured is the database work of each side.
int64_t qsmss_inserts(long rows) {
    drop("ins");
    Host host;
    if (!host.connect() ||
        host.exec("create table ins (id int, name varchar(24), amount float, placed datetime)") != 0)
        return -1;
    std::vector<std::string> statements = insert_texts("ins", rows);
    bench::restart_clock();
    if (host.send(58) != 0) return -1;
    for (const std::string& sql : statements)
        if (host.exec(sql.c_str()) != 0) return -1;
    return host.send(1) == 0 ? rows : -1;
}

// The baseline's table of inserts, new for each measurement.
sqlite3* raw_insert_table() {
    drop("raw_ins");
    sqlite3* db = bench::open_sqlite(database_file());
    if (db &&
        sqlite3_exec(db, "create table raw_ins (id int, name varchar(24), amount float, placed datetime)", nullptr,
                     nullptr, nullptr) == SQLITE_OK)
        return db;
    sqlite3_close(db);
    return nullptr;
}

// The same statement texts run through sqlite3_exec in one transaction.
int64_t sqlite_exec_inserts(long rows) {
    sqlite3* db = raw_insert_table();
    if (!db) return -1;
    std::vector<std::string> statements = insert_texts("raw_ins", rows);
    bench::restart_clock();
    bool ok = sqlite3_exec(db, "begin", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const std::string& sql : statements)
        ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok ? rows : -1;
}

int64_t sqlite_inserts(long rows) {
    sqlite3* db = raw_insert_table();
    if (!db) return -1;
    std::vector<std::string> names, dates;
    for (long i = 0; i < rows; ++i) {
        names.push_back(name_of(i));
        dates.push_back(date_of(i));
    }
    bench::restart_clock();
    sqlite3_stmt* st = nullptr;
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    if (sqlite3_prepare_v2(db, "insert into raw_ins values (?, ?, ?, ?)", -1, &st, nullptr) != SQLITE_OK)
        return -1;
    for (long i = 0; i < rows; ++i) {
        const std::string& name = names[static_cast<size_t>(i)];
        const std::string& date = dates[static_cast<size_t>(i)];
        sqlite3_bind_int64(st, 1, i);
        sqlite3_bind_text(st, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 3, static_cast<double>(i) * 0.25);
        sqlite3_bind_text(st, 4, date.c_str(), static_cast<int>(date.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE) return -1;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    bool ok = sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok ? rows : -1;
}

} // namespace

int main(int argc, char** argv) {
    // One fetch of the large table in this process, for a profiler.
    const bool profile = argc == 2 && std::strcmp(argv[1], "--fetch") == 0;
    const long big = bench::env_long("BENCH_ROWS", 1000000);
    const long small = std::max(1L, big / 10);
    const int runs = bench::runs();

    std::string root = bench::temp_dir("dblib");
    if (root.empty()) return 1;
    setenv("W32_ROOT", root.c_str(), 1);
    g_dir = root + "/servers/" + kServer;
    if (!set_up_server() || !fill_table("small", small) || !fill_table("big", big)) {
        std::fprintf(stderr, "bench_dblib: the tables could not be made\n");
        return 1;
    }
    if (profile) return dblib_fetch("big") == big ? 0 : 1;

    bench::print_header("qsmss connect: the login's password checked against its hash");
    bench::print_single("connect (median of each figure)", bench::median_of(runs, qsmss_connect));

    bench::print_header("DB-Library fetch (dbbind + dbnextrow) vs sqlite3_step with column reads");
    for (const char* table : {"small", "big"})
        bench::print_row(bench::compare_children(
            std::string("fetch ") + std::to_string(table == std::string("big") ? big : small) + " rows", runs,
            [&] { return dblib_fetch(table); }, [&] { return sqlite_fetch(table); }));

    bench::print_header("qsmss execute of the select, rows left unread, vs prepare and first step");
    for (const char* table : {"small", "big"})
        bench::print_row(bench::compare_children(
            std::string("execute, ") + std::to_string(table == std::string("big") ? big : small) + " rows", runs,
            [&] { return qsmss_execute(table); }, [&] { return sqlite_fetch(table, true); }));

    bench::print_header("qsmss insert texts in one transaction vs the same texts by sqlite3_exec, and vs prepared");
    for (long n : {small, big}) {
        bench::print_row(bench::compare_children("insert texts " + std::to_string(n) + " rows vs sqlite3_exec",
                                                 runs, [&] { return qsmss_inserts(n); },
                                                 [&] { return sqlite_exec_inserts(n); }));
        bench::print_row(bench::compare_children("insert texts " + std::to_string(n) + " rows vs prepared", runs,
                                                 [&] { return qsmss_inserts(n); }, [&] { return sqlite_inserts(n); }));
    }
    return 0;
}
