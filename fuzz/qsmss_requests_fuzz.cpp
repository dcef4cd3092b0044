// The DB-Library driver driven as the host drives it. The input is a
// program (host_program.h): each step sends requests through QS_DB_Rout to
// the embedded server, whose databases are under a temporary stand-in
// root: statements, procedure calls (248) with outputs written back into
// the host's buffers, results read through descriptors (22, 25, 23) or the
// host's column buffers (53 to 56), query plans (98), the style rows of the
// catalog (89, 90, 215), procedure parameters (30) and texts (97, 74).
//
// A crash is any sanitizer report, a guard byte of a host buffer changed, a
// binary value whose count passes its buffer, a block left on the host's
// heap after the disconnect or the table no statement touches changed.
//
// The code page is 932 unless W32_ACP says otherwise. The server's files
// are made once per process and copied back before each input.

#include <sqlite3.h>

#include <filesystem>

#include "host_program.h"
#include "mss_catalog.h"
#include "server_support.h"

namespace {

using tw::fuzz::ProgramReader;

const char kServer[] = "fz";
const char kLogin[] = "alice";
const char kPassword[] = "s3cret-A";

std::string g_dir;
tw::fuzz::DirectorySnapshot g_files;

std::string Repeat(char c, size_t n) { return std::string(n, c); }

const std::vector<std::string>& Schema() {
    static const std::vector<std::string> schema = {
        "create table items (k int primary key, name varchar(20) null, qty int null, price decimal(10,2) null, "
        "note text null, pic varbinary(16) null, big decimal(18,0) null, stamp timestamp)",
        "insert items (k, name, qty, price, note, pic, big) values (1, 'bolt', 3, 0.25, 'a note', 0x0102, "
        "999999999999999999)",
        "insert items (k, name, qty, price, note, pic, big) values (2, 'nut', 0, 99999999.99, null, null, "
        "-999999999999999999)",
        "create table notes (k int, v varchar(100) null)",
        "create table victim (id int, secret varchar(20))",
        "insert victim values (1, 'kept')",
        "insert victim values (2, 'kept too')",
        "create view v_items as select k, name from items",
        "create procedure put_item @k int, @name varchar(20) output, @note varchar(40) output as "
        "insert items (k, name) values (@k, @name) select @name = @name + '!', @note = 'put ' + @name "
        "select k, name from items order by k return 3",
        "create procedure long_out @v varchar(300) output, @n decimal(38,10) output as select @v = '" +
            Repeat('7', 300) + "', @n = 1234567890123456789012345678.1234567890",
        "create procedure get_bin @b varbinary(8) output, @t text output as select @b = 0x0a0b, @t = 'abc'",
        "create procedure get_money @m money output, @f float output, @d datetime output as "
        "select @m = 922337203685477.5807, @f = 1.7e308, @d = '9999-12-31 23:59:59.997'",
        "create procedure [p]]x] @a varchar(10) = '--' output as select @a = 'q'",
        "create procedure twice @n int output, @timestamp binary(8) output as select @n = @n * 2",
    };
    return schema;
}

const char* const kStatements[] = {
    "select * from items",
    "select k, name, qty, price, note, pic, big from items order by k",
    "select price, qty, price from items",
    "select pic, note, stamp from items",
    "select big, convert(decimal(38,0), big), convert(money, qty) from items",
    "insert items (k, name) values (10, 'ten')",
    "insert notes values (1, 'hello world')",
    "update items set qty = qty + 1",
    "delete items where k > 2",
    "select * from v_items",
    "select k, v from notes order by k",
    "exec put_item 5, 'bolt', null",
    "declare @v varchar(300), @n decimal(38,10) exec long_out @v output, @n output select @v, @n",
    "select name from items select qty from notes",
    "select name from items; select k from notes",
    "select * from nosuch",
    "select '\x83]\x83`', 0x8360",
    "begin transaction",
    "",
    "create view [v\x83]] as select k from items",
    "select convert(varchar(300), replicate('x', 300))",
};

const char* const kNames[] = {"items", "v_items", "put_item", "long_out", "dbo.items", "a]b", "\x83]", "nosuch",
                              "p]x", "v\x83]", ""};
const char* const kProcedures[] = {"put_item", "put_item;1", "put_item;2", "dbo.put_item", "long_out", "get_bin",
                                   "get_money", "twice", "nosuch", "p]x", "\x83]"};

struct Host : tw::fuzz::HostSide {
    using HostSide::HostSide;

    void show_plan(ProgramReader& in) {
        text(&r->statementText, in.pick_of(kStatements));
        if (tw::fuzz::Omitted("plans")) return;
        clear_args();
        send(98);
        // The plan's text is the host's to free.
        if (r->result) qsvm_HeapFree(heap, reinterpret_cast<void*>(r->result));
        r->result = 0;
    }
    // The rows of the catalog's styles: the host reads each row whole and
    // frees them with the table. A read that failed part way still hands
    // over the table with the rows read so far.
    void style_rows(ProgramReader& in) {
        static const int32_t codes[] = {89, 90, 215};
        if (tw::fuzz::Omitted("styles")) return;
        clear_args();
        send(in.pick_of(codes));
        if (!r->result) return;
        auto* table = reinterpret_cast<HostHashTable*>(r->result);
        r->result = 0;
        for (void* item = qsvm_HashFirst(table); item; item = qsvm_HashNext(table)) {
            HostStyleRow row;
            memcpy(&row, item, sizeof row);
            qsvm_HeapFree(heap, row.name);
            qsvm_HeapFree(heap, row.text);
            qsvm_HeapFree(heap, row.secondText);
            qsvm_HeapFree(heap, item);
        }
        qsvm_HashDestroy(table);
    }
    void procedure_parameters(ProgramReader& in) {
        HostProcedureItem item{};
        snprintf(item.name, sizeof item.name, "%s", in.pick_of(kProcedures));
        clear_args();
        r->requestArgs[1] = reinterpret_cast<intptr_t>(&item);
        r->procedureCall = in.byte() & 1;
        send(30);
        r->procedureCall = 0;
        clear_args();
        qsvm_DescriptorsFree(r);
    }
};

void Run(HostRequest* r, const std::string& sql) {
    qsvm_RecordSetText(r, &r->statementText, sql.c_str());
    r->requestCode = 5;
    QS_DB_Rout(r);
    if (r->returnCode != 0) {
        fprintf(stderr, "the schema's statement failed: %s\n%s\n", sql.c_str(), r->messageText);
        abort();
    }
}

void Login(HostRequest* r) {
    qsvm_RecordSetText(r, &r->serverName, kServer);
    qsvm_RecordSetText(r, &r->loginId, kLogin);
    qsvm_RecordSetText(r, &r->loginPassword, kPassword);
    qsvm_RecordSetText(r, &r->databaseName, "appdb");
}

void CheckDatabase() {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2((g_dir + "/appdb.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "select group_concat(id || '=' || secret, ',') from (select * from \"~victim\" order by id)",
                               -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    if (out != "1=kept,2=kept too") tw::fuzz::fail("the table no statement touches was changed");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    tw::fuzz::UseDoubleByteCodePage(argv);
    std::string root = tw::fuzz::use_temp_root();
    tw::fuzz::MakeServer(kServer, "appdb", kLogin, kPassword);
    HostHeap* heap = qsvm_HeapCreate("fuzz schema");
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    Login(r);
    for (int32_t code : {35, 3}) {
        r->requestCode = code;
        QS_DB_Rout(r);
        if (r->returnCode != 0) {
            fprintf(stderr, "no connection: %s\n", r->messageText);
            abort();
        }
    }
    for (const std::string& sql : Schema()) Run(r, sql);
    MssCreateCatalogTables(r);
    r->requestCode = 4;
    QS_DB_Rout(r);
    qsvm_RecordDelete(r);
    qsvm_HeapDestroy(heap);
    g_dir = root + "/servers/" + kServer;
    g_files.take(g_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_files.restore();
    ProgramReader in(data, size);
    HostHeap* heap = qsvm_HeapCreate("fuzz");
    Host host(heap, qsvm_RecordNew(nullptr, heap));
    HostRequest* r = host.r;
    Login(r);
    if (host.send(35) == 0 && host.send(3) == 0) {
        for (int steps = 0; steps < 32 && !in.done(); ++steps) {
            switch (in.pick(12)) {
            case 0: host.text(&r->statementText, in.pick_of(kStatements)); host.send(5); break;
            case 1: host.call_procedure(in, kProcedures); break;
            case 2: host.fetch_descriptors(in); break;
            case 3: host.fetch_buffers(in); break;
            case 4: host.show_plan(in); break;
            case 5: host.style_rows(in); break;
            case 6: host.procedure_parameters(in); break;
            case 7: host.source_text(in, 97, kNames, kProcedures); break;
            case 8: host.source_text(in, 74, kNames, kProcedures); break;
            case 9: {
                // Requests that take no arguments.
                static const int32_t codes[] = {96, 38, 71, 1, 6, 58, 23, 56, 117, 276, 53};
                host.clear_args();
                host.send(in.pick_of(codes));
                break;
            }
            case 10: host.send(96); break;
            default: host.send(38); break;
            }
        }
    }
    host.send(4);
    host.release_all();
    if (r->driverObject) tw::fuzz::fail("the record keeps the driver's object after the disconnect");
    qsvm_RecordDelete(r);
    tw::fuzz::CheckHeap(heap);
    qsvm_HeapDestroy(heap);
    CheckDatabase();
    return 0;
}
