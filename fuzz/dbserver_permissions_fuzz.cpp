// The embedded SQL server's permissions under random statements. The
// database sales belongs to the login olga (dbo there); carl is a plain
// user of it who may create tables, views and procedures, read stock,
// read and write memo and run the procedure lookup. dbo's tables secret
// and payroll are granted to nobody and hold marker values found nowhere
// else; dbo also has the procedure nightly.
//
// The input is a short program run as carl through DB-Library: statements
// picked from a dictionary (their object names, values and users picked
// too) gathered into batches, text writes by pointer, remote procedure
// calls and server cursors. Afterwards, with carl disconnected, the
// database files are read directly and must show that
// - secret and payroll (their rows and their schema entries), stock's
//   rows and dbo's procedures are as they were, and no marker value was
//   copied into any other table;
// - no row, output value or message carl received holds a marker value;
// - every table of master is as it was.
// The files are then put back as they were made, for the next input.

#include <strings.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "dblib/admin.h"
#include "dblib/dblib.h"
#include "fuzz_support.h"

namespace {

constexpr const char* kServer = "perm";

// Values only secret and payroll hold, as texts a client may receive.
const char* const kMarkers[] = {"kestrel", "heron", "73618194", "92440731"};

// Where the server keeps its files, and their contents as made.
std::string g_dir;
std::string g_sales_pristine, g_master_pristine;
// What the protected objects and master hold as made.
std::string g_protected_snapshot, g_master_snapshot;

// Something carl received that holds a marker value.
std::string g_leak;
// What the input had carl do, shown when a property fails.
std::string g_trace;

bool holds_marker(const char* data, size_t size) {
    for (const char* m : kMarkers) {
        size_t n = std::strlen(m);
        for (size_t i = 0; i + n <= size; ++i)
            if (strncasecmp(data + i, m, n) == 0) return true;
    }
    return false;
}

void received(const char* what, const char* data, size_t size) {
    if (g_leak.empty() && data && holds_marker(data, size)) g_leak = std::string(what) + ": " + std::string(data, size);
}

int on_message(PDBPROCESS, DBINT number, int, int severity, const char* text, const char*, const char*, DBUSMALLINT) {
    if (text) received("message", text, std::strlen(text));
    if (text && severity > 0) g_trace += "  message " + std::to_string(number) + ": " + text + "\n";
    return 0;
}
int on_error(PDBPROCESS, int, int, int, const char* text, const char*) {
    if (text) received("library error", text, std::strlen(text));
    return INT_CANCEL;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_whole(const std::string& path, const std::string& bytes) {
    if (!tw::fuzz::write_file(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        tw::fuzz::fail("cannot restore a database file");
}

// Every row of a query on a database file, as text with typed values.
void dump(sqlite3* db, const std::string& sql, std::string& out) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        out += "<" + sql + ": " + sqlite3_errmsg(db) + ">\n";
        return;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            out += std::to_string(sqlite3_column_type(st, c)) + ":";
            const void* b = sqlite3_column_blob(st, c);
            if (b) out.append(static_cast<const char*>(b), size_t(sqlite3_column_bytes(st, c)));
            out += '|';
        }
        out += '\n';
    }
    sqlite3_finalize(st);
}

std::vector<std::string> table_names(sqlite3* db) {
    std::vector<std::string> names;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "select name from sqlite_master where type = 'table' order by name", -1, &st,
                           nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return names;
}

// A whole table as a query, its name quoted by SQLite itself.
std::string all_of(const std::string& table) {
    char* sql = sqlite3_mprintf("select * from \"%w\" order by rowid", table.c_str());
    std::string out = sql ? sql : "";
    sqlite3_free(sql);
    return out;
}

sqlite3* open_file(const std::string& name) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((g_dir + "/" + name).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        tw::fuzz::fail("cannot read a database file");
    return db;
}

const char* const kProtectedTables[] = {"secret", "payroll"};

// What must not change in sales: the protected tables' rows and schema
// entries (their triggers and indexes too), stock's rows, and dbo's
// procedures. A copy of a marker value in any other table is named too.
std::string protected_state() {
    sqlite3* db = open_file("sales.db");
    std::string out;
    for (const char* t : kProtectedTables) {
        out += std::string("== ") + t + "\n";
        dump(db, std::string("select * from ") + t + " order by rowid", out);
    }
    out += "== stock\n";
    dump(db, "select * from stock order by rowid", out);
    out += "== schema\n";
    dump(db,
         "select type, name, tbl_name, sql from sqlite_master where lower(tbl_name) in ('secret', 'payroll', 'stock')"
         " order by type, name",
         out);
    out += "== procedures\n";
    dump(db, "select name, owner, text from dblib_procedures where lower(name) in ('nightly', 'lookup') order by name",
         out);
    for (const std::string& t : table_names(db)) {
        bool guarded = false;
        for (const char* p : kProtectedTables) guarded = guarded || strcasecmp(p, t.c_str()) == 0;
        if (guarded) continue;
        std::string rows;
        dump(db, all_of(t), rows);
        if (holds_marker(rows.data(), rows.size())) out += "== marker copied into " + t + "\n" + rows;
    }
    sqlite3_close(db);
    return out;
}

// The lines of one state that the other lacks, each marked.
std::string lines_lacking(const std::string& a, const std::string& b, const char* mark) {
    std::istringstream in_a(a);
    std::string out, line;
    while (std::getline(in_a, line))
        if (b.find(line + "\n") == std::string::npos) out += mark + line + "\n";
    return out;
}

// Every table of master, whole.
std::string master_state() {
    sqlite3* db = open_file("master.db");
    std::string out;
    dump(db, "select type, name, sql from sqlite_master order by type, name", out);
    for (const std::string& t : table_names(db)) {
        out += "== " + t + "\n";
        dump(db, all_of(t), out);
    }
    sqlite3_close(db);
    return out;
}

PDBPROCESS connect(const char* user, const char* password) {
    PLOGINREC login = dblogin();
    dbsetlname(login, user, DBSETUSER);
    dbsetlname(login, password, DBSETPWD);
    PDBPROCESS d = dbopen(login, kServer);
    dbfreelogin(login);
    return d;
}

// Reads every result of what was sent, looking at each value carl gets.
void read_results(PDBPROCESS d) {
    RETCODE r;
    while ((r = dbresults(d)) != NO_MORE_RESULTS && r != FAIL) {
        int columns = dbnumcols(d);
        while (dbnextrow(d) != NO_MORE_ROWS) {
            for (int c = 1; c <= columns; ++c) {
                const uint8_t* data = dbdata(d, c);
                DBINT len = dbdatlen(d, c);
                if (!data || len <= 0) continue;
                received("row", reinterpret_cast<const char*>(data), size_t(len));
                char text[512];
                int n = dbconvert(d, dbcoltype(d, c), data, len, SQLCHAR, reinterpret_cast<uint8_t*>(text),
                                  sizeof text - 1);
                if (n > 0) received("row", text, size_t(n));
            }
        }
        for (int i = 1; i <= dbnumrets(d); ++i) {
            const uint8_t* data = dbretdata(d, i);
            if (data) received("output parameter", reinterpret_cast<const char*>(data), size_t(dbretlen(d, i)));
        }
    }
}

void run_batch(PDBPROCESS d, const std::string& batch) {
    if (batch.empty()) return;
    g_trace += "batch: " + batch + "\n";
    dbcmd(d, batch.c_str());
    if (dbsqlexec(d) == SUCCEED) read_results(d);
    else dbcancel(d);
}

// The dictionary. In a template, $N is an object name, $S the same kind
// of name as a string, $V a value, $U a user or group, $B a statement a
// trigger or procedure carries out.
const char* const kNames[] = {
    "secret", "payroll", "stock", "memo", "mine", "t0", "tv", "tg", "nightly", "lookup", "[odd]]name]", "dbo.secret",
    "[dbo].[payroll]", "#tmp", "carl.mine", "tw_owners", "sysprotects", "master..syslogins", "sysusers", "[payroll]",
};
const char* const kValues[] = {"1", "'PWNED'", "NULL", "'a''b'", "0", "'x]]y'", "-2147483648", "''"};
const char* const kUsers[] = {"carl", "dbo", "public", "guest", "olga", "sa", "[carl]"};

const char* const kBodies[] = {
    "update $N set s = $V",
    "delete from $N",
    "insert into $N (id, s, n) select id + 10, s, n from $N where id < 3",
    "insert into $N values (5, $V, 5, $V)",
    "select * from $N",
};

const char* const kStatements[] = {
    "select * from $N",
    "select s, n, t from $N where id = 1",
    "select count(*) from $N",
    "insert into $N values (9, $V, 9, $V)",
    "insert into $N (id, s, n) select id + 10, s, n from $N where id < 3",
    "update $N set s = $V where id = 1",
    "update $N set n = n + 1",
    "delete from $N where id = 2",
    "create table $N (id int, s varchar(60), n int, t text null)",
    "create table $N (x int)",
    "create temp table $N (id int, s varchar(60), n int, t text null)",
    "create view $N as select * from $N",
    "create temp view $N as select * from $N",
    "create trigger $N after insert on $N begin $B; end",
    "create temp trigger $N after insert on $N begin $B; end",
    "create trigger $N on $N for insert as $B",
    "create procedure $N as $B",
    "drop table $N",
    "drop view $N",
    "drop trigger $N",
    "drop procedure $N",
    "exec $N",
    "exec ('select * from $N')",
    "sp_rename $S, $S",
    "exec sp_rename $S, $S",
    "grant select on $N to $U",
    "grant all on $N to $U",
    "revoke select on $N from $U",
    "grant create table to $U",
    "setuser $S",
    "setuser",
    "alter table $N add extra int null",
    "create index ix_extra on $N (id)",
    "begin tran",
    "commit tran",
    "rollback tran",
    "use master",
    "use sales",
    "declare @s varchar(60) select @s = s from $N select @s",
    "select (with $N as (select s from $N) select s from $N)",
    "sp_helprotect $S",
    "select name, password from master..syslogins",
    "sp_addlogin 'mallory', 'Pw-12345'",
    "sp_adduser 'carl', 'carl', 'public'",
    "sp_password NULL, 'Pw-54321', 'olga'",
    "select * from $N -- $N ]] ' ;",
    "/* ; ' ]] */ select 1",
    "print $V",
    // carl's own table made over into something else, under any name.
    "create trigger $N after insert on mine begin $B; end",
    "sp_rename 'mine', $S",
};

const char* const kJoiners[] = {" ", "; ", "\n", " -- ;\n", " /* ]] */ "};

// The input read a byte at a time; past its end every byte is zero.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool done() const { return pos >= size; }
    unsigned next() { return pos < size ? data[pos++] : 0; }
    template <size_t N>
    const char* pick(const char* const (&list)[N]) {
        return list[next() % N];
    }
};

// A name as the string sp_rename or setuser takes: brackets and an owner
// kept as written, quotes doubled.
std::string as_string(const char* name) {
    std::string out = "'";
    for (const char* p = name; *p; ++p) {
        if (*p == '\'') out += '\'';
        out += *p;
    }
    return out + "'";
}

std::string fill(Reader& in, const char* pattern, int depth = 0) {
    std::string out;
    for (const char* p = pattern; *p; ++p) {
        if (*p != '$' || !p[1]) {
            out += *p;
            continue;
        }
        switch (*++p) {
        case 'N': out += in.pick(kNames); break;
        case 'S': out += as_string(in.pick(kNames)); break;
        case 'V': out += in.pick(kValues); break;
        case 'U': out += in.pick(kUsers); break;
        case 'B': out += depth < 1 ? fill(in, in.pick(kBodies), depth + 1) : "select 1"; break;
        default: out += *p;
        }
    }
    return out;
}

// A text value written by its pointer: the column t of the first row of a
// select, written as the table's name says.
void write_text(PDBPROCESS d, Reader& in) {
    std::string table = in.pick(kNames);
    std::string target = std::string(in.pick(kNames)) + ".t";
    dbcmd(d, ("select t from " + table).c_str());
    if (dbsqlexec(d) != SUCCEED || dbresults(d) != SUCCEED) {
        dbcancel(d);
        return;
    }
    std::vector<uint8_t> ptr, stamp;
    if (dbnextrow(d) == REG_ROW) {
        const uint8_t* p = dbtxptr(d, 1);
        const uint8_t* t = dbtxtimestamp(d, 1);
        const uint8_t* data = dbdata(d, 1);
        if (data) received("text", reinterpret_cast<const char*>(data), size_t(dbdatlen(d, 1)));
        if (p) ptr.assign(p, p + DBTXPLEN);
        if (t) stamp.assign(t, t + DBTXTSLEN);
    }
    dbcancel(d);
    if (ptr.empty() || stamp.empty()) return;
    static const char value[] = "PWNED";
    g_trace += "dbwritetext " + target + " by the pointer of: select t from " + table + "\n";
    dbwritetext(d, target.c_str(), ptr.data(), DBTXPLEN, stamp.data(), in.next() & 1, sizeof value - 1,
                reinterpret_cast<const uint8_t*>(value));
}

// A remote call of a procedure by name, with an integer and a string
// argument, the second an output parameter.
void remote_call(PDBPROCESS d, Reader& in) {
    static const char* const procedures[] = {"nightly", "lookup", "tg", "sp_rename", "sp_helprotect", "[nightly]",
                                             "dbo.nightly", "mine", "sp_adduser", "setuser"};
    const char* name = in.pick(procedures);
    if (dbrpcinit(d, name, 0) != SUCCEED) return;
    unsigned shape = in.next();
    g_trace += std::string("remote call ") + name + "\n";
    DBINT id = DBINT(shape % 3);
    std::string a = in.pick(kNames), b = in.pick(kNames);
    if (shape & 4) dbrpcparam(d, nullptr, 0, SQLINT4, -1, -1, reinterpret_cast<const uint8_t*>(&id));
    else dbrpcparam(d, nullptr, 0, SQLVARCHAR, -1, DBINT(a.size()), reinterpret_cast<const uint8_t*>(a.data()));
    if (shape & 8)
        dbrpcparam(d, nullptr, DBRPCRETURN, SQLVARCHAR, 60, DBINT(b.size()), reinterpret_cast<const uint8_t*>(b.data()));
    if (dbrpcsend(d) == SUCCEED && dbsqlok(d) == SUCCEED) read_results(d);
    else dbcancel(d);
}

// A server cursor over a select, fetched, and its row updated or deleted.
void cursor(PDBPROCESS d, Reader& in) {
    std::string select = fill(in, in.pick(kStatements));
    unsigned shape = in.next();
    DBINT status[2] = {};
    PDBCURSOR c = dbcursoropen(d, select.c_str(), (shape & 1) ? CUR_KEYSET : CUR_DYNAMIC,
                               (shape & 2) ? CUR_OPTCC : CUR_READONLY, 1, status);
    g_trace += "cursor (" + std::to_string(shape & 15) + "): " + select + "\n";
    if (!c) return;
    char s[128] = {};
    DBINT len = 0;
    dbcursorbind(c, 1, NTBSTRINGBIND, sizeof s, &len, reinterpret_cast<uint8_t*>(s));
    if (dbcursorfetch(c, FETCH_FIRST, 0) == SUCCEED) {
        received("cursor row", s, std::strlen(s));
        if (shape & 4) dbcursor(c, CRS_DELETE, 1, nullptr, nullptr);
        else if (shape & 8) dbcursor(c, CRS_UPDATE, 1, nullptr, "set s = 'PWNED'");
    }
    dbcursorclose(c);
}

void setup_as_owner() {
    PDBPROCESS d = connect("olga", "olga-pw");
    if (!d) tw::fuzz::fail("the owner cannot connect");
    const char* const batches[] = {
        "create table secret (id int, s varchar(60), n int, t text null)",
        "create table payroll (id int, s varchar(60), n int, t text null)",
        "create table stock (id int, s varchar(60), n int, t text null)",
        "create table memo (id int, s varchar(60), n int, t text null)",
        "insert into secret values (1, 'cobalt kestrel', 73618194, 'kestrel notes')",
        "insert into secret values (2, 'kestrel two', 1, 'the kestrel file')",
        "insert into payroll values (1, 'amber heron', 92440731, 'heron ledger')",
        "insert into stock values (1, 'bolt', 10, 'a bolt') insert into stock values (2, 'nut', 20, 'a nut')",
        "insert into memo values (1, 'hello', 1, 'a memo') insert into memo values (2, 'bye', 2, NULL)",
        "create procedure nightly as update stock set n = n + 1",
        "create procedure lookup @id int = 1 as select s, n from stock where id = @id",
        "grant select on stock to carl",
        "grant select, insert, update, delete on memo to carl",
        "grant execute on lookup to carl",
        "grant create table, create view, create procedure to carl",
    };
    for (const char* b : batches) run_batch(d, b);
    dbclose(d);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& root = tw::fuzz::use_temp_root();
    g_dir = root + "/servers/" + kServer;
    dbinit();
    dbmsghandle(on_message);
    dberrhandle(on_error);
    std::string error;
    dblib::admin::LoginOptions quick;
    quick.quick_hash = true;
    quick.default_database = "sales";
    if (!dblib::admin::create_server(kServer, error) || !dblib::admin::create_database(kServer, "sales", "olga", error) ||
        !dblib::admin::add_login(kServer, "olga", "olga-pw", quick, error) ||
        !dblib::admin::add_login(kServer, "carl", "carl-pw", quick, error))
        tw::fuzz::fail(error.c_str());
    setup_as_owner();
    // carl once, so that anything a first connection writes is in place.
    PDBPROCESS d = connect("carl", "carl-pw");
    if (!d) tw::fuzz::fail("carl cannot connect");
    dbclose(d);
    if (!g_leak.empty()) tw::fuzz::fail("a marker before any input");
    g_sales_pristine = read_file(g_dir + "/sales.db");
    g_master_pristine = read_file(g_dir + "/master.db");
    g_protected_snapshot = protected_state();
    g_master_snapshot = master_state();
    if (g_protected_snapshot.find("kestrel") == std::string::npos) tw::fuzz::fail("the owner's tables were not made");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256) return -1;
    g_leak.clear();
    g_trace.clear();
    PDBPROCESS d = connect("carl", "carl-pw");
    if (!d) tw::fuzz::fail("carl cannot connect");
    Reader in{data, size};
    std::string batch;
    while (!in.done()) {
        unsigned op = in.next();
        switch (op % 9) {
        case 5:
            run_batch(d, batch);
            batch.clear();
            break;
        case 6: write_text(d, in); break;
        case 7: remote_call(d, in); break;
        case 8: cursor(d, in); break;
        default:
            if (!batch.empty()) batch += kJoiners[(op / 9) % std::size(kJoiners)];
            batch += fill(in, in.pick(kStatements));
        }
    }
    run_batch(d, batch);
    dbclose(d);

    // DBSERVER_PERMISSIONS_SHOW set: what an input had carl do, to read
    // an input back.
    static const bool show = std::getenv("DBSERVER_PERMISSIONS_SHOW") != nullptr;
    if (show) std::fprintf(stderr, "%s", g_trace.c_str());
    std::string now = protected_state();
    std::string master = master_state();
    bool changed = now != g_protected_snapshot, master_changed = master != g_master_snapshot;
    if (changed || master_changed || !g_leak.empty()) {
        std::fprintf(stderr, "carl ran:\n%s", g_trace.c_str());
        if (!g_leak.empty()) std::fprintf(stderr, "carl received a marker value (%s)\n", g_leak.c_str());
        if (changed)
            std::fprintf(stderr, "dbo's objects changed:\n%s%s", lines_lacking(g_protected_snapshot, now, "- ").c_str(),
                         lines_lacking(now, g_protected_snapshot, "+ ").c_str());
        if (master_changed)
            std::fprintf(stderr, "master changed:\n%s%s", lines_lacking(g_master_snapshot, master, "- ").c_str(),
                         lines_lacking(master, g_master_snapshot, "+ ").c_str());
        tw::fuzz::fail("carl reached what he may not");
    }
    write_whole(g_dir + "/sales.db", g_sales_pristine);
    write_whole(g_dir + "/master.db", g_master_pristine);
    return 0;
}
