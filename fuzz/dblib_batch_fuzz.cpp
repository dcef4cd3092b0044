// The embedded SQL server's batches: the input is one batch a client
// sends. The session has NOEXEC on, so each statement is split from the
// batch, translated to SQLite's dialect and compiled, but nothing runs
// (no statement can wait, loop or fill the disk); the batch log is on, so
// its passwords are masked too. Inputs that would turn NOEXEC off are
// skipped. The server has the database sales with the table stock.

#include <strings.h>

#include <cstring>

#include "dbserver/admin.h"
#include "dblib/dblib.h"
#include "fuzz_support.h"

namespace {

PDBPROCESS g_connection = nullptr;

int on_message(PDBPROCESS, DBINT, int, int, const char*, const char*, const char*, DBUSMALLINT) { return 0; }
int on_error(PDBPROCESS, int, int, int, const char*, const char*) { return INT_CANCEL; }

void run(const char* batch) {
    dbcmd(g_connection, batch);
    if (dbsqlexec(g_connection) != SUCCEED) return;
    RETCODE r;
    while ((r = dbresults(g_connection)) != NO_MORE_RESULTS && r != FAIL)
        while (dbnextrow(g_connection) != NO_MORE_ROWS) {
        }
}

bool mentions(const std::string& text, const char* word) {
    for (size_t i = 0; i + std::strlen(word) <= text.size(); ++i)
        if (strncasecmp(text.c_str() + i, word, std::strlen(word)) == 0) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& root = tw::fuzz::use_temp_root();
    setenv("DBLIB_BATCH_LOG", (root + "/batches.log").c_str(), 1);
    dbinit();
    dbmsghandle(on_message);
    dberrhandle(on_error);
    std::string error;
    dbserver::admin::LoginOptions quick;
    quick.quick_hash = true;
    quick.default_database = "sales";
    if (!dbserver::admin::create_server("fuzz", error) || !dbserver::admin::create_database("fuzz", "sales", "sa", error) ||
        !dbserver::admin::add_login("fuzz", "sa", "fuzz-pw", quick, error))
        tw::fuzz::fail(error.c_str());
    PLOGINREC login = dblogin();
    dbsetlname(login, "sa", DBSETUSER);
    dbsetlname(login, "fuzz-pw", DBSETPWD);
    g_connection = dbopen(login, "fuzz");
    dbfreelogin(login);
    if (!g_connection) tw::fuzz::fail("no connection");
    run("create table stock (id int identity, name varchar(20), price money, made datetime)");
    run("set noexec on");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string batch = tw::fuzz::text_of(data, size);
    if (mentions(batch, "noexec") || mentions(batch, "parseonly")) return -1;
    run(batch.c_str());
    // The log of batches is a file; it starts again now and then.
    static unsigned count = 0;
    if (++count % 1000 == 0) {
        FILE* f = std::fopen(getenv("DBLIB_BATCH_LOG"), "w");
        if (f) std::fclose(f);
    }
    return 0;
}
