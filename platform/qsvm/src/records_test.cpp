#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "qsvm/sql_quote.h"
#include "heap_test_support.h"
#include "w32/settings.h"
#include "test_support.h"

namespace {

struct Driver {
    Driver() {
        EXPECT_EQ(qsvm_DriverRegister("qsvmtestdriver"), 0);
        driver = qsvm_DriverLoad("TST");
    }
    ~Driver() {
        qsvm_DriverUnload(driver);
        qsvm_DriverUnregister("qsvmtestdriver");
    }
    HostDriver* driver = nullptr;
};

TEST(Drivers, RegisteredByIdentifierAndLoaded) {
    char path[260];
    EXPECT_EQ(qsvm_RegisteredModule("TST", path, sizeof path), 0u);
    {
        Driver d;
        ASSERT_NE(d.driver, nullptr);
        ASSERT_GT(qsvm_RegisteredModule("tst", path, sizeof path), 0u);
        EXPECT_EQ(std::string(path), tw::test::bin_dir() + "/qsvmtestdriver.so");
    }
    EXPECT_EQ(qsvm_RegisteredModule("TST", path, sizeof path), 0u);
    EXPECT_EQ(qsvm_DriverLoad("TST"), nullptr);
    EXPECT_EQ(qsvm_DriverLoad("w32testmod"), nullptr); // no QS_DB_Rout
    EXPECT_EQ(qsvm_DriverRegister("nosuchdriver"), -1);
    EXPECT_NE(qsvm_RegisterDbInterface("a\\b", "x"), 0);
}

TEST(Drivers, TransactionsAndRequestsRunThroughTheRecordsDriver) {
    Driver d;
    TestHeap heap;
    HostRequest* r = qsvm_RecordNew(d.driver, heap);
    EXPECT_EQ(qsvm_TranBegin(r), 0);
    EXPECT_STREQ(r->messageText, "begin");
    EXPECT_EQ(qsvm_TranCommit(r), 0);
    EXPECT_STREQ(r->messageText, "commit");
    EXPECT_EQ(qsvm_TranRollback(r), 0);
    EXPECT_STREQ(r->messageText, "rollback");
    // The keyword lists of the host's dialect are the host's own answer;
    // other codes run through the driver.
    r->requestCode = 185;
    ASSERT_EQ(qsvm_RequestRun(r), 0);
    auto** keywords = reinterpret_cast<const char**>(r->result);
    EXPECT_STREQ(keywords[0], "holdlock");
    r->requestCode = 126;
    ASSERT_EQ(qsvm_RequestRun(r), 0);
    EXPECT_EQ(r->result, 7);
    EXPECT_EQ(qsvm_Send(r, 500), 999);
    qsvm_RecordDelete(r);
    // A deleted record is no longer the driver's, though it was the last
    // one sent on (its address is only compared).
    EXPECT_EQ(qsvm_Send(r, 126), -1);
    HostRequest* alone = qsvm_RecordNew(nullptr, heap);
    EXPECT_EQ(qsvm_RequestRun(alone), -1);
    EXPECT_EQ(qsvm_TranBegin(alone), -1);
    HostRequest* other = qsvm_RecordNew(d.driver, heap);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(qsvm_Send(other, 126), 0);
        EXPECT_EQ(qsvm_Send(alone, 126), -1);
    }
    qsvm_RecordDelete(other);
    qsvm_RecordDelete(alone);
    heap.expect_clean();
}

TEST(Drivers, SecondRecordOnTheSameServer) {
    Driver d;
    TestHeap heap;
    HostRequest* first = qsvm_RecordNew(d.driver, heap);
    strcpy(first->recordCreateArea, "server key");
    HostRequest* second = nullptr;
    ASSERT_EQ(qsvm_RecordCreate(heap, first->recordCreateArea, "srv", "me", "secret", "Log=1", 0x1000, &second), 0);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->recordCreateArea, "server key");
    EXPECT_STREQ(second->loginId, "me");
    EXPECT_EQ(uint32_t(second->hostFlags), 0x1000u);
    EXPECT_EQ(qsvm_RecordConnect(second, "db", "dbo", nullptr, "RC"), 0);
    EXPECT_NE(second->driverObject, nullptr);
    EXPECT_STREQ(second->lockText, "RC");
    EXPECT_EQ(qsvm_RecordRelease(second), 0);
    char other[128] = {};
    EXPECT_EQ(qsvm_RecordCreate(heap, other, "srv", "me", "", "", 0, &second), -1);
    EXPECT_EQ(second, nullptr);
    qsvm_RecordDelete(first);
    heap.expect_clean();
}

TEST(Records, HostFreesDescriptorsTablesAndSlotsWithTheirTexts) {
    TestHeap heap;
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    auto column = [&](const char* name) {
        auto* c = static_cast<HostColumnDef*>(qsvm_HeapAlloc(heap, sizeof(HostColumnDef), 0));
        memset(c, 0, sizeof *c);
        c->name = qsvm_HeapStrDup(heap, name, 0);
        c->typeName = qsvm_HeapStrDup(heap, "integer", 0);
        c->label = qsvm_HeapStrDup(heap, "Label", 0);
        c->defaultText = qsvm_HeapStrDup(heap, "0", 0);
        return c;
    };
    r->resultDescriptors = qsvm_ListCreate(heap, 0);
    qsvm_ListAppend(r->resultDescriptors, column("a"));
    qsvm_DescriptorsFree(r);
    EXPECT_EQ(r->resultDescriptors, nullptr);

    HostList* tables = qsvm_ListCreate(heap, 0);
    auto* t = static_cast<HostTableDef*>(qsvm_HeapAlloc(heap, sizeof(HostTableDef), 0));
    memset(t, 0, sizeof *t);
    t->owner = qsvm_HeapStrDup(heap, "dbo", 0);
    t->columns = qsvm_ListCreate(heap, 0);
    qsvm_ListAppend(t->columns, column("b"));
    t->indexes = qsvm_ListCreate(heap, 0);
    qsvm_ListAppend(t->indexes, qsvm_HeapAlloc(heap, sizeof(HostIndexDef), 0));
    qsvm_ListAppend(tables, t);
    qsvm_TableListFree(heap, tables);

    HostList* slots = qsvm_ListCreate(heap, 0);
    auto* slot = static_cast<ParameterSlot*>(qsvm_HeapAlloc(heap, sizeof(ParameterSlot), 0));
    slot->value = qsvm_HeapAlloc(heap, 10, 0);
    qsvm_ListAppend(slots, slot);
    qsvm_DescListRelease(&slots);
    EXPECT_EQ(slots, nullptr);

    void* block = qsvm_HeapAlloc(heap, 32, 0);
    qsvm_RecordBlockFree(r, block);
    qsvm_RecordDelete(r);
    heap.expect_clean();
}

TEST(Records, ARecordADriverMadeForItself) {
    TestHeap heap;
    auto* r = static_cast<HostRequest*>(qsvm_HeapAlloc(heap, sizeof(HostRequest), 0));
    memset(r, 0, sizeof *r);
    r->hostHeap = heap;
    qsvm_RecordFree(r);
    heap.expect_clean();
}

TEST(Trace, LinesAreWrittenOnlyWhileTracing) {
    tw::test::TempDir dir;
    HostTraceContext* context = qsvm_TraceContext();
    ASSERT_NE(context, nullptr);
    qsvm_TracePrintf(502, "not written\n");
    EXPECT_EQ(context->enabled, 0);
    EXPECT_EQ(qsvm_TraceActive(), 0);
    ASSERT_EQ(qsvm_TraceStart(dir.file("trace.txt").c_str()), 0);
    EXPECT_EQ(context->enabled, 1);
    qsvm_TraceSelect(context);
    qsvm_TracePrintf(502, "Error: %s\n", "bad");
    qsvm_TraceStop();
    qsvm_TracePrintf(502, "after\n");
    EXPECT_EQ(tw::test::read_file(dir.file("trace.txt")), "Error: bad\n");
}

TEST(Paths, SplitGivesTheFileName) {
    HostPath* p = qsvm_PathSplit("/opt/tw/bin/qsole.so");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->directory, "/opt/tw/bin/");
    EXPECT_STREQ(p->fileName, "qsole.so");
    EXPECT_STREQ(p->extension, ".so");
    qsvm_PathFree(p);
    p = qsvm_PathSplit("plain");
    EXPECT_STREQ(p->directory, "");
    EXPECT_STREQ(p->extension, "");
    qsvm_PathFree(p);
}

// Under a double-byte code page a character whose trail byte is a quote's
// byte is copied whole, and a lead byte that ends the text is left out (it
// would take the closing quote for its trail byte); the bytes that stand
// for themselves are doubled as usual (under 949 "]" and "`" are never
// trail bytes, nor "'" under any).
TEST(Sql, QuotingKeepsDoubleByteCharactersWhole) {
    struct Case {
        const char* page;
        const char* text;
        char open;
        const char* quoted;
    } cases[] = {
        {"932", "\x83]x]", '[', "[\x83]x]]]"},   {"932", "\x83`", '`', "`\x83``"},
        {"936", "\x81]", '[', "[\x81]]"},       {"950", "\xA4`a`", '`', "`\xA4`a```"},
        {"949", "\x81]\x81`", '[', "[\x81]]\x81`]"}, {"932", "ab\x83", '[', "[ab]"},
        {"950", "it's\xA4", '\'', "'it''s'"},   {"936", "\x81'", '\'', "'\x81'''"},
        {"1252", "\x83]", '[', "[\x83]]]"},
    };
    TestHeap heap;
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + c.text);
        w32::ScopedSetting acp("W32_ACP", c.page);
        EXPECT_EQ(qsvm_Quoted(c.text, c.open), c.quoted);
        if (c.open != '\'') continue;
        // The host's own quoting of a literal's inside does the same.
        char* copy = nullptr;
        ASSERT_EQ(qsvm_SqlQuote(r, c.text, &copy), 0);
        std::string quoted = c.quoted;
        EXPECT_EQ(copy, quoted.substr(1, quoted.size() - 2));
        qsvm_HeapFree(heap, copy);
    }
    qsvm_RecordDelete(r);
}

TEST(Sql, QuoteKeywordsAndTableReferences) {
    TestHeap heap;
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    char* copy = nullptr;
    ASSERT_EQ(qsvm_SqlQuote(r, "O'Brien's", &copy), 0);
    EXPECT_STREQ(copy, "O''Brien''s");
    qsvm_HeapFree(heap, copy);
    ASSERT_EQ(qsvm_SqlQuote(r, nullptr, &copy), 0);
    EXPECT_STREQ(copy, "");
    qsvm_HeapFree(heap, copy);

    struct Keyword {
        const char* text;
        const char* keyword;
        int matched;
    } keywords[] = {
        {"FROM orders", "from", 4}, {"fromage", "from", 0},    {"from", "from", 4},
        {"<= 5", "<=", 2},          {"<5", "<=", 0},           {"not   in (1)", "not in", 8},
        {"= all(x)", "= all", 5},   {"where_x", "where", 0},  {"x", "", 0},
    };
    for (const auto& k : keywords) EXPECT_EQ(qsvm_KeywordAt(k.text, k.keyword), k.matched) << k.text;

    struct Reference {
        const char* text;
        const char* name;
        const char* owner;
        const char* rest;
    } references[] = {
        {"  dbo.orders o, x", "orders", "dbo", " o, x"},
        {"orders}", "orders", "", "}"},
        {"db.\"my owner\".[order lines] ", "order lines", "my owner", " "},
    };
    for (const auto& ref : references) {
        HostTableEntry parse{};
        const char* p = ref.text;
        ASSERT_EQ(qsvm_ParseTableRef(r, &parse, &p), 0) << ref.text;
        EXPECT_STREQ(parse.alias, ref.name);
        EXPECT_STREQ(parse.owner, ref.owner);
        EXPECT_STREQ(p, ref.rest);
    }
    HostTableEntry parse{};
    const char* p = "  , x";
    EXPECT_EQ(qsvm_ParseTableRef(r, &parse, &p), -1);

    HostList* joins = qsvm_ListCreate(heap, 0);
    qsvm_ListAppend(joins, qsvm_HeapAlloc(heap, sizeof(HostTableEntry), 0));
    qsvm_JoinListFree(r, joins);
    qsvm_RecordDelete(r);
    heap.expect_clean();
}

TEST(Services, YieldWithoutAHandlerAndTheMode) {
    int32_t busy = 1;
    EXPECT_EQ(qsvm_Yield(nullptr, 0, 0, &busy), 0);
    EXPECT_EQ(busy, 0);
    qsvm_SetMode(2);
    EXPECT_EQ(qsvm_GetMode(), 2);
    qsvm_SetMode(0);
}

// The host's work during a driver's wait runs until it lets the driver go.
TEST(Services, YieldRunsTheHostsHandler) {
    static int calls;
    static void* seen;
    calls = 0;
    HostYieldHandler old = qsvm_SetYieldHandler([](void* environment, int32_t* busy) {
        seen = environment;
        if (++calls == 3) *busy = 0;
    });
    int environment;
    int32_t busy = 1;
    while (busy) qsvm_Yield(&environment, 0, 0, &busy);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(seen, &environment);
    qsvm_SetYieldHandler(old);
}

} // namespace
