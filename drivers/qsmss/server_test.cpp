// The driver against the embedded SQL server: connect, set-up, statements,
// transactions, result sets, cancel and the asynchronous wait. Requests go
// through QS_DB_Rout as the host sends them; what the server received is
// read from its batch log and the rows from its SQLite files.
#include <pwd.h>
#include <unistd.h>

#include <chrono>

#include "server_test_support.h"
#include "w32/sync.h"
#include "w32/window.h"

namespace {

using namespace mss_test;

TEST_F(Server, ConnectReadsTheServerAndSetsUp) {
    set(&r->lockText, "rc");
    // The quoted value keeps its blank, so the context's appName is "qs app" without the quotes.
    // MaxConnect=0 is not taken over as it stands: the context must hold 1.
    connect("appname='qs app',Async=1,QSCatalogOwner=cat1,DBTEXTLIMIT=8192,MaxConnect=0");
    MssContext* c = context();
    ASSERT_NE(c, nullptr);
    EXPECT_NE(r->nativeHandle, nullptr);
    EXPECT_EQ(r->connectFlag, 1);
    EXPECT_EQ(r->asyncRequested, 1);
    EXPECT_EQ(c->serverVersion, 65); // "6.50.201"
    EXPECT_EQ(c->outerJoinStyle, 1u);
    EXPECT_STREQ(c->dateOrder, "MDY");
    EXPECT_STREQ(c->catalogOwner, "cat1");
    EXPECT_STREQ(c->appName, "qs app");
    EXPECT_EQ(c->maxConnect, 1);
    EXPECT_EQ(c->cursorScroll, 1);
    EXPECT_EQ(c->cursorConcurrency, 3);
    EXPECT_EQ(c->logTextUpdates, 1u);
    EXPECT_NE(c->workArea, nullptr);
    auto log = dbserver::test::batch_log();
    // The checks below index log[0], so an empty log has to end the test here. The first entry
    // proves that the version is asked for before anything else.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].login, kLogin);
    EXPECT_EQ(log[0].text, "select @@version ");
    EXPECT_TRUE(sent("select @@langid "));
    EXPECT_TRUE(sent("SET TRANSACTION ISOLATION LEVEL READ COMMITTED"));
    EXPECT_TRUE(sent("SET TEXTSIZE 8192"));
    // This statement ends in the language id the server answered, so only its beginning can be
    // compared. rfind with position 0 matches at the very start of the text or not at all.
    bool asked = false;
    for (const auto& b : batches())
        asked = asked || b.rfind("select dateformat from master.dbo.syslanguages where langid = ", 0) == 0;
    EXPECT_TRUE(asked);
    // The password belongs to the login alone. No batch text may contain it, and a failure prints
    // the batch that does.
    for (const auto& b : log) EXPECT_EQ(b.text.find(kPassword), std::string::npos) << b.text;
    // The three requests answer in different places: 169 puts the limit into result as a number,
    // 94 puts the address of a text there, and 171 fills the record's userName.
    send(169);
    EXPECT_EQ(r->result, 8192);
    send(94);
    EXPECT_STREQ(reinterpret_cast<const char*>(r->result), "cat1");
    send(171);
    EXPECT_STREQ(r->userName, "dbo"); // alice owns appdb
}

// Each case connects anew and compares the whole list of batches, so a surplus statement or
// another order fails too. An unknown lock text, a limit of 0 and a limit that is not purely a
// number send nothing; in the last case the words after the 1 must not reach the server.
TEST_F(Server, SetUpSendsOnlyWhatTheRecordAsksFor) {
    struct Case {
        const char* lock;
        const char* parameters;
        std::vector<std::string> expected;
    } cases[] = {
        {"xx", nullptr, {"use appdb"}},
        {"TS", "DBTEXTLIMIT=0", {"use appdb", "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"}},
        {"", "DBTEXTLIMIT=32768", {"use appdb", "SET TEXTSIZE 32768"}},
        {nullptr, "DBTEXTLIMIT='1 drop table t'", {"use appdb"}},
    };
    for (const auto& c : cases) {
        set(&r->lockText, c.lock);
        set(&r->connectParameters, c.parameters);
        ASSERT_EQ(send(35), 0) << message();
        // Request 35 has sent batches of its own by now. Clearing the log between the two requests
        // leaves only those of request 3 for the comparison.
        dbserver::test::clear_batch_log();
        EXPECT_EQ(send(3), 0) << message();
        EXPECT_EQ(batches(), c.expected) << (c.lock ? c.lock : "null");
        send(4);
    }
}

// A failed request 35 must leave neither a native handle nor a driver object behind. The record is
// used again after each failure, so the steps also show that one failure does not spoil the next
// attempt.
TEST_F(Server, ConnectFailures) {
    // An empty login id without integrated security.
    for (const char* parameters : {(const char*)nullptr, "secure=no", "secure=2"}) {
        set(&r->loginId, "");
        set(&r->connectParameters, parameters);
        // Neither "no" nor "2" counts as switching integrated security on, so all three parameter
        // texts give the same refusal as having none.
        EXPECT_EQ(send(35), 10002);
        EXPECT_EQ(message(), "Invalid login id entered");
        EXPECT_EQ(int(r->sqlCode), -1);
        EXPECT_EQ(r->nativeHandle, nullptr);
        EXPECT_EQ(r->driverObject, nullptr);
    }
    // A wrong password: the server's message.
    set(&r->loginId, kLogin);
    set(&r->connectParameters, nullptr);
    set(&r->loginPassword, "wrong");
    // The number and text come from the server here, so the test asks only that both are present.
    EXPECT_NE(send(35), 0);
    EXPECT_NE(message(), "");
    EXPECT_EQ(r->nativeHandle, nullptr);
    EXPECT_EQ(r->driverObject, nullptr);
    // A catalog owner that would change the catalog statements.
    set(&r->loginPassword, kPassword);
    set(&r->connectParameters, "QSCatalogOwner='dbo; drop table x'");
    EXPECT_EQ(send(35), 999);
    EXPECT_NE(message().find("QSCatalogOwner"), std::string::npos) << message();
    EXPECT_EQ(r->nativeHandle, nullptr);
    // Not even the version query was sent: the owner name is refused before the first batch, and
    // the failed logins before it left no batch either.
    EXPECT_TRUE(dbserver::test::batch_log().empty());
    // A database that does not exist.
    set(&r->connectParameters, nullptr);
    // The missing database does not disturb request 35, because the database is selected only by
    // the "use" statement of request 3. That is where the failure has to appear.
    ASSERT_EQ(send(35), 0);
    set(&r->databaseName, "nodb");
    EXPECT_NE(send(3), 0);
    EXPECT_NE(message(), "");
}

// The server name "(LOCAL)" must arrive as "local". The fixture creates no appdb on that server,
// hence master, which stays in the record for the version cases as well.
TEST_F(Server, LocalServerAndOldVersions) {
    set(&r->serverName, "(LOCAL)");
    set(&r->databaseName, "master");
    connect();
    auto log = dbserver::test::batch_log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].server, "local");
    send(4);
    set(&r->serverName, kServer);
    // The number is the major version times ten plus the first digit after the point: 6.00 gives
    // 60 and 7.00 gives 70. A text without a version counts as 60. The outer join style is 0 at 60
    // and 1 at 70; the first test has 1 at 65.
    struct Case {
        const char* text;
        int16_t version;
        uint32_t outerJoin;
    } cases[] = {{"SQL Server 6.00.121", 60, 0}, {"no version at all", 60, 0}, {"SQL Server 7.00", 70, 1}};
    for (const auto& c : cases) {
        // The version is read while connecting, so the text has to be in place before connect(),
        // and each case needs a connection of its own.
        dbserver::test::set_version_text(kServer, c.text);
        connect();
        EXPECT_EQ(context()->serverVersion, c.version) << c.text;
        EXPECT_EQ(context()->outerJoinStyle, c.outerJoin) << c.text;
        send(183);
        EXPECT_EQ(r->result, c.outerJoin ? 1 : 0);
        send(4);
    }
}

// The login record's items reach the server: the application and
// workstation names, the language and the login id in place of "user";
// with "secure" an empty login id logs in as the system's user.
TEST_F(Server, LoginItemsReachTheServer) {
    // The values are read back through the server's own functions, which shows what arrived there
    // and not merely what the driver's context holds. The user item is overruled by the record's
    // login id, so the third value is alice.
    connect("appname='qs app',host=ws7,language=Deutsch,user=nobody");
    EXPECT_EQ(exec("create table client1 (app varchar(30), host varchar(30), who varchar(30))"), 0) << message();
    EXPECT_EQ(exec("insert into client1 values (app_name(), host_name(), suser_name())"), 0) << message();
    // The columns are joined into one because rows() returns just the first column. In the SQLite
    // file the table's name carries a leading "~".
    EXPECT_EQ(rows("appdb", "select app || '|' || host || '|' || who from \"~client1\""),
              (std::vector<std::string>{"qs app|ws7|alice"}));
    EXPECT_STREQ(context()->dateOrder, "DMY");
    send(4);

    dbserver::admin::LoginOptions trusted;
    trusted.trusted = true;
    std::string error;
    // getpwuid returns storage owned by the C library, so it is not freed. It is null when the
    // process's user has no entry; the test is then skipped, as it is when the server does not
    // accept the name as a login.
    struct passwd* pw = getpwuid(getuid());
    if (!pw || !dbserver::admin::add_login(kServer, pw->pw_name, "", trusted, error))
        GTEST_SKIP() << "the system user's name is no login name: " << error;
    set(&r->loginId, "");
    set(&r->loginPassword, nullptr);
    set(&r->databaseName, "master");
    connect("secure=yes");
    EXPECT_EQ(exec("select 1"), 0) << message();
}

// The login's language reaches the server, which answers its date order.
TEST_F(Server, DateOrderOfTheLoginsLanguage) {
    struct Case {
        const char* parameters;
        const char* order;
    } cases[] = {{"language=Deutsch", "DMY"}, {"language=Japanese", "YMD"}, {"language=us_english", "MDY"}};
    // The language is an item of the login, so it can change only with a new connection. Request 4
    // ends the old one before the next case.
    for (const auto& c : cases) {
        connect(c.parameters);
        EXPECT_STREQ(context()->dateOrder, c.order) << c.parameters;
        send(4);
    }
}

// A cursor context works on another record's connection and leaves it
// open when it goes.
TEST_F(Server, CursorContextSharesTheConnection) {
    connect("CursorScroll=keyset,StaticBind=yes,DBTEXTLIMIT=100,QSCatalogOwner=cat9");
    exec("create table shared1 (n int)");
    HostRequest* other = qsvm_RecordNew(nullptr, heap);
    // The second record borrows the native handle and passes the owning record in argument 1. Both
    // must be set before request 116, which builds the cursor context from them.
    other->nativeHandle = r->nativeHandle;
    other->requestArgs[1] = reinterpret_cast<intptr_t>(r);
    other->requestCode = 116;
    QS_DB_Rout(other);
    auto* c = static_cast<MssContext*>(other->driverObject);
    ASSERT_NE(c, nullptr);
    // The second record has no connect parameters of its own. The static bind flag, the scroll
    // value -1 for keyset, the text limit and the catalog owner must therefore come from the first
    // record's context.
    EXPECT_EQ(c->flags, kMssCursorContext | kMssStaticBind);
    EXPECT_EQ(c->sharedConnection, 1);
    EXPECT_EQ(c->cursorScroll, -1);
    EXPECT_EQ(c->messageSlot, context()->messageSlot);
    EXPECT_STREQ(c->textLimit, "100");
    // Its own work area and the catalog owner: requests answer there.
    EXPECT_STREQ(c->catalogOwner, "cat9");
    ASSERT_NE(c->workArea, nullptr);
    other->requestCode = 94;
    QS_DB_Rout(other);
    // The answer is the address of this context's own work area, not the first record's, so the
    // two records do not write over each other's text.
    EXPECT_EQ(other->result, reinterpret_cast<intptr_t>(c->workArea));
    EXPECT_STREQ(c->workArea, "cat9");
    other->requestCode = 3;
    QS_DB_Rout(other);
    EXPECT_EQ(int(other->returnCode), 0) << other->messageText;
    // Another statement than select, update or delete ends the cursor mode
    // and runs on the shared connection.
    qsvm_RecordSetText(other, &other->statementText, "insert into shared1 values (8)");
    other->requestCode = 5;
    QS_DB_Rout(other);
    EXPECT_EQ(int(other->returnCode), 0) << other->messageText;
    EXPECT_FALSE(c->flags & kMssCursorContext);
    other->requestCode = 4;
    QS_DB_Rout(other);
    // Request 4 removes the borrowed context but must leave the message slot in use, since the
    // first record still works with it. The insert of 9 below proves that the connection survived.
    EXPECT_EQ(other->driverObject, nullptr);
    EXPECT_TRUE(MessageSlotInUse(context()->messageSlot));
    // The record lives on the fixture's heap, and TearDown expects no live blocks there, so it has
    // to be deleted within the test.
    qsvm_RecordDelete(other);
    EXPECT_EQ(exec("insert into shared1 values (9)"), 0) << message();
    EXPECT_EQ(rows("appdb", "select n from \"~shared1\" order by n"), (std::vector<std::string>{"8", "9"}));
}

TEST_F(Server, ConnectingAgainClosesTheEarlierConnection) {
    connect();
    EXPECT_EQ(exec("create table again1 (n int)"), 0) << message();
    connect();
    // The second connect() comes without a request 4 before it. One used slot, not two, shows that
    // the first connection gave its slot back.
    int used = 0;
    for (int16_t s = 0; s < 4; ++s) used += MessageSlotInUse(s) ? 1 : 0;
    EXPECT_EQ(used, 1);
    EXPECT_EQ(exec("insert into again1 values (1)"), 0) << message();
    EXPECT_EQ(rows("appdb", "select n from \"~again1\""), (std::vector<std::string>{"1"}));
}

TEST_F(Server, SaIsDboWithoutAskingTheServer) {
    set(&r->loginId, "SA");
    set(&r->loginPassword, "sa-Pass1");
    connect();
    // Cleared after connecting, so that a query sent for request 171 would be seen. The login was
    // created as "sa" and is given as "SA": the driver's comparison ignores case.
    dbserver::test::clear_batch_log();
    send(171);
    EXPECT_STREQ(r->userName, "dbo");
    EXPECT_TRUE(batches().empty());
}

TEST_F(Server, StatementsAndTransactions) {
    connect();
    EXPECT_EQ(exec("create table parts (id int, name varchar(20))"), 0) << message();
    EXPECT_EQ(exec("insert into parts values (1, 'bolt')"), 0) << message();
    // Request 58 begins a transaction, 6 rolls it back and 1 commits it. Row 1 is written outside
    // a transaction, row 2 is rolled back and row 3 committed, which leaves bolt and washer.
    EXPECT_EQ(send(58), 0) << message();
    EXPECT_EQ(exec("insert into parts values (2, 'nut')"), 0) << message();
    EXPECT_EQ(send(6), 0) << message();
    EXPECT_EQ(send(58), 0);
    EXPECT_EQ(exec("insert into parts values (3, 'washer')"), 0) << message();
    EXPECT_EQ(send(1), 0) << message();
    EXPECT_EQ(rows("appdb", "select name from \"~parts\" order by id"), (std::vector<std::string>{"bolt", "washer"}));
    EXPECT_TRUE(sent("begin tran"));
    EXPECT_TRUE(sent("rollback tran"));
    EXPECT_TRUE(sent("commit tran"));

    // A commit without a transaction: the execute request passes over 3902,
    // the transaction request reports it.
    EXPECT_EQ(exec("commit tran"), 0);
    EXPECT_EQ(r->result, 1);
    // The server's number is still handed over in argument 4 although the request as a whole
    // returns 0.
    EXPECT_EQ(r->requestArgs[4], 3902);
    EXPECT_EQ(send(1), 3902);
    EXPECT_NE(message().find("COMMIT"), std::string::npos);

    // Server errors carry their numbers.
    EXPECT_EQ(exec("select * from nowhere"), 208);
    EXPECT_EQ(int(r->sqlCode), -1);
    EXPECT_EQ(exec("select 1 from"), 102);
    // A null statement is refused by the driver itself, with its own code 999 instead of a server
    // number.
    EXPECT_EQ(exec(nullptr), 999);
    EXPECT_EQ(message(), "Null string passed to Execute request");
    EXPECT_EQ(send(38), 0);
}

// Messages the server sends with a batch that itself succeeds.
TEST_F(Server, MessagesWithASuccessfulBatch) {
    connect();
    exec("create table m1 (n int)");
    // Each message travels with an insert that works. 5701 is dropped, 4035 shows only as result
    // 1, and 50000 becomes the return code. A message numbered 0 has no code to pass on and gives
    // 999, except the one about the password, which is passed over.
    struct Case {
        int number, severity;
        const char* text;
        int32_t returnCode;
        intptr_t result;
        const char* message;
    } cases[] = {
        {5701, 0, "Changed database context to 'appdb'.", 0, 0, ""},
        {4035, 10, "Processed 10 pages for database 'appdb'.", 0, 1, ""},
        {50000, 16, "A rule of the application failed.", 50000, 0, "A rule of the application failed."},
        {0, 0, "Rows were checked.", 999, 0, "Rows were checked."},
        {0, 0, "Password changed.", 0, 0, ""},
    };
    for (const auto& c : cases) {
        dbserver::test::inject_message(kServer, c.number, c.severity, c.text);
        EXPECT_EQ(exec("insert into m1 values (1)"), c.returnCode) << c.number;
        EXPECT_EQ(r->result, c.result) << c.number;
        EXPECT_EQ(message(), c.message) << c.number;
    }
    // Request 1 cancels and reports every message, 4035 too.
    send(58);
    dbserver::test::inject_message(kServer, 4035, 10, "Processed 10 pages.");
    EXPECT_EQ(send(1), 4035);
}

TEST_F(Server, ResultSetsAndRowCounts) {
    connect();
    exec("create table r3 (n int)");
    exec("insert into r3 values (1)");
    exec("insert into r3 values (2)");
    const char batch[] = "select n from r3 where n = 1 select n from r3 select n from r3 where n = 2";
    // The result sets are counted from 1. Of the three in the batch, choosing number k leaves 3 -
    // k, so number 1 leaves two. Numbers 0 and 4 do not exist, and -1 marks them as failures.
    struct Case {
        intptr_t wanted;
        int32_t returnCode;
        int more; // results left after the one selected
    } cases[] = {{1, 0, 2}, {2, 0, 1}, {3, 0, 0}, {4, 999, -1}, {0, 999, -1}};
    for (const auto& c : cases) {
        r->requestArgs[0] = c.wanted;
        EXPECT_EQ(exec(batch, 75), c.returnCode) << c.wanted;
        if (c.more < 0) {
            EXPECT_EQ(message(), "Requested result set number " + std::to_string(c.wanted) + " not found");
            continue;
        }
        // Request 96 moves to the next result set and returns 0 while there is one. After the last
        // it returns 3 with SQL code 100. For number 1 that makes 0, 0, 3.
        for (int i = 0; i < c.more; ++i) EXPECT_EQ(send(96), 0) << c.wanted;
        EXPECT_EQ(send(96), 3) << c.wanted;
        EXPECT_EQ(int(r->sqlCode), 100);
    }
    // A select leaves its result pending; the cancel throws it away.
    EXPECT_EQ(exec("select n from r3"), 0);
    EXPECT_EQ(send(71), 0);
    EXPECT_EQ(int(r->busyState), 0);
    // Rows affected: a count kept by the driver is answered once.
    EXPECT_EQ(exec("update r3 set n = n + 10"), 0);
    // The count is planted by hand. The first request 38 must answer 7 and use it up; the second
    // then gives the 2 rows the update really changed.
    context()->pendingRowCount = 7;
    send(38);
    EXPECT_EQ(r->result, 7);
    send(38);
    EXPECT_EQ(r->result, 2);
}

TEST_F(Server, DescribeOnlyAndSyntaxCheck) {
    connect();
    exec("create table d1 (a int)");
    dbserver::test::clear_batch_log();
    r->requestArgs[0] = 0;
    // The select is recognised behind its leading blanks, and the text is sent with them
    // unchanged. Argument 0 at zero asks for a description only, so FMTONLY goes on first and the
    // cancel turns it off again.
    EXPECT_EQ(exec("  select a from d1", 21), 0) << message();
    EXPECT_TRUE(context()->flags & kMssFmtOnly);
    EXPECT_EQ(batches(), (std::vector<std::string>{"set FMTONLY ON", "  select a from d1"}));
    EXPECT_EQ(send(71), 0);
    EXPECT_FALSE(context()->flags & kMssFmtOnly);
    EXPECT_TRUE(sent("set FMTONLY OFF"));
    // Mode 0 with another statement runs it.
    dbserver::test::clear_batch_log();
    EXPECT_EQ(exec("insert into d1 values (5)", 21), 0);
    EXPECT_EQ(batches(), std::vector<std::string>{"insert into d1 values (5)"});

    // Request 76 has the insert checked but not carried out, so the table still holds only the 5.
    // An unknown table gives 208 and a syntax error 102.
    EXPECT_EQ(exec("insert into d1 values (6)", 76), 0) << message();
    EXPECT_EQ(rows("appdb", "select a from \"~d1\""), std::vector<std::string>{"5"});
    EXPECT_EQ(exec("insert into nowhere values (6)", 76), 208); // the server compiles, so names are checked
    EXPECT_EQ(exec("insert d1 valuez (6)", 76), 102);
}

// Describe-only mode lasts for the describe of its select: the statements
// of later requests run (they used to "succeed" with the table unchanged).
TEST_F(Server, StatementsAfterADescribeOnlySelectRun) {
    connect();
    exec("create table d2 (a int)");
    // Each case first enters describe-only mode and then sends an insert by another way. Request
    // 21 appears with both values of its argument, as neither may leave the mode on for a
    // statement that is no select.
    struct Case {
        int32_t code;     // the request that sends the insert
        intptr_t mode;    // its argument 0
    } cases[] = {{5, 0}, {88, 0}, {21, 1}, {21, 0}};
    int value = 0;
    for (const auto& c : cases) {
        r->requestArgs[0] = 0;
        ASSERT_EQ(exec("select a from d2", 21), 0) << message();
        ASSERT_TRUE(context()->flags & kMssFmtOnly);
        r->requestArgs[0] = c.mode;
        // Every round inserts a different value, so the final list 1 to 4 would show which request
        // lost its row.
        std::string insert = "insert into d2 values (" + std::to_string(++value) + ")";
        EXPECT_EQ(exec(insert.c_str(), c.code), 0) << c.code << ": " << message();
        EXPECT_FALSE(context()->flags & kMssFmtOnly) << c.code;
    }
    // And a transaction command.
    r->requestArgs[0] = 0;
    ASSERT_EQ(exec("select a from d2", 21), 0) << message();
    EXPECT_EQ(send(1), 3902); // the commit runs: the server has no transaction
    EXPECT_EQ(rows("appdb", "select a from \"~d2\" order by a"), (std::vector<std::string>{"1", "2", "3", "4"}));
}

// The asynchronous wait, against a server that answers late.
struct AsyncServer : Server {
    // The base set-up has to run first, because it fills in the server, login and database that
    // connect() needs. DbGetTime=1 then limits a wait to one second.
    void SetUp() override {
        Server::SetUp();
        connect("Async=1,DbGetTime=1");
        exec("create table slow (n int)");
    }
    static double seconds(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

TEST_F(AsyncServer, AnswerWithinTheTimeOut) {
    dbserver::test::inject_delay(kServer, 300);
    EXPECT_EQ(exec("insert into slow values (1)"), 0) << message();
    EXPECT_EQ(int(r->busyState), 0);
    EXPECT_EQ(rows("appdb", "select n from \"~slow\" where n = 1"), std::vector<std::string>{"1"});
}

TEST_F(AsyncServer, TimeOutCancelsTheBatch) {
    // The server is silent for three seconds against a limit of one. At least 0.9 shows that the
    // driver did wait, and less than 2.5 that it gave up before the answer could come.
    dbserver::test::inject_delay(kServer, 3000);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exec("insert into slow values (2)"), 999);
    double waited = seconds(start);
    EXPECT_EQ(message(), "Request has been cancelled.");
    EXPECT_EQ(int(r->busyState), 0);
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 2.5);
    EXPECT_TRUE(rows("appdb", "select n from \"~slow\" where n = 2").empty());
    // The connection goes on.
    EXPECT_EQ(exec("insert into slow values (3)"), 0) << message();
}

// The yield handler is a plain function, so the test shares its record, the call count and the
// refused request's return code with it through globals.
HostRequest* g_waiting = nullptr;
int g_yields = 0;
int32_t g_busySeen = -1;

// The host, while the driver waits, sends a cancel on the same record; a
// second request in that state is refused.
void CancelFromTheHost(void*, int32_t* busy) {
    *busy = 0;
    // Only the second call acts, when the driver is already waiting. The count rises before any
    // request is sent, so a yield from within the nested requests returns at once instead of
    // starting over.
    if (++g_yields != 2) return;
    g_waiting->requestCode = 22;
    QS_DB_Rout(g_waiting);
    // The nested requests use the waiting record itself. The refusal's code must be copied now, as
    // the cancel that follows writes its own into the same field.
    g_busySeen = g_waiting->returnCode;
    g_waiting->requestCode = 71;
    QS_DB_Rout(g_waiting);
}

TEST_F(AsyncServer, ReentrantCancelThroughTheHostsYield) {
    // With 0 the fixture's one second does not end the wait. The cancel has to, well before the
    // five seconds of the delay.
    context()->asyncTimeout = 0;
    dbserver::test::inject_delay(kServer, 5000);
    g_waiting = r;
    g_yields = 0;
    int environment;
    // The handler ignores this argument, so the address of a local will do. It must be taken out
    // of the record before the local goes out of scope, since TearDown sends another request.
    r->hostEnvironment = &environment;
    HostYieldHandler old = qsvm_SetYieldHandler(CancelFromTheHost);
    auto start = std::chrono::steady_clock::now();
    set(&r->statementText, "insert into slow values (4)");
    r->requestCode = 5;
    QS_DB_Rout(r);
    // The former handler is put back before the checks, so that later requests do not run into the
    // cancelling one.
    qsvm_SetYieldHandler(old);
    r->hostEnvironment = nullptr;
    EXPECT_LT(seconds(start), 2.0);
    EXPECT_EQ(g_busySeen, 999); // request 22 refused while the response was pending
    // The outer request must still end with 999 although the nested ones have used the same record
    // in the meantime.
    EXPECT_EQ(int(r->returnCode), 999);
    EXPECT_EQ(message(), "Request has been cancelled.");
    EXPECT_EQ(int(r->busyState), 0);
    EXPECT_TRUE(rows("appdb", "select n from \"~slow\" where n = 4").empty());
}

TEST_F(AsyncServer, CtrlCCancelsAndAQuitMessageIsKept) {
    context()->asyncTimeout = 0;
    dbserver::test::inject_delay(kServer, 5000);
    DWORD thread = GetCurrentThreadId();
    // All three are queued before the statement starts, so the wait finds them on this thread. The
    // letter x must not cancel; character 3, which is Ctrl+C, must.
    ASSERT_TRUE(PostThreadMessageA(thread, WM_CHAR, 'x', 0));
    PostQuitMessage(4);
    ASSERT_TRUE(PostThreadMessageA(thread, WM_CHAR, 3, 0));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exec("insert into slow values (5)"), 999);
    EXPECT_LT(seconds(start), 2.0);
    EXPECT_EQ(message(), "Request has been cancelled.");
    EXPECT_EQ(int(r->busyState), 0);
    EXPECT_TRUE(rows("appdb", "select n from \"~slow\" where n = 5").empty());
    // The quit message is the host's again.
    MSG msg;
    bool quit = false;
    // Draining the queue finds the quit message with its exit code 4, so the wait did not swallow
    // it. It also leaves the queue empty for the last insert.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        if (msg.message == WM_QUIT) {
            quit = true;
            EXPECT_EQ(msg.wParam, 4u);
        }
    EXPECT_TRUE(quit);
    EXPECT_EQ(exec("insert into slow values (6)"), 0) << message();
}

} // namespace
