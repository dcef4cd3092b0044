// What the connection reads from texts: the server version, the text
// limit, the catalog owner and the profile parameters.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "mss_connect.h"
#include "qsvm/host.h"
#include "w32/settings.h"

namespace {

TEST(ServerVersion, FromTheFirstNumberOfTheText) {
    struct Case {
        const char* text;
        int16_t version;
    } cases[] = {
        {"Microsoft SQL Server  6.50 - 6.50.201 (Intel X86)", 65},
        {"SQL Server 7.00 - 7.00.623", 70},
        {"4.21", 42},
        {"Server 10.50.1600", 105},
        {"6.0", 60},
        {"6.5", 65},
        {"12345.6", 123},
        {"version 8", 8},
        {"no digits here", 60},
        {"", 60},
        {nullptr, 60},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseServerVersion(c.text), c.version) << (c.text ? c.text : "null");
}

TEST(TextLimit, OnlyWholeUnsignedNumbers) {
    struct Case {
        const char* text;
        bool valid;
        uint32_t value;
    } cases[] = {
        {"8192", true, 8192}, {"0", true, 0},           {"00", true, 0},      {"2147483647", true, 2147483647},
        {"2147483648", false, 0}, {"99999999999", false, 0}, {"", false, 0}, {nullptr, false, 0},
        {"-1", false, 0},     {"8192 ", false, 0},       {"64k", false, 0},    {"1; drop table t", false, 0},
    };
    for (const auto& c : cases) {
        uint32_t value = 7;
        EXPECT_EQ(ParseTextLimit(c.text, &value), c.valid) << (c.text ? c.text : "null");
        if (c.valid) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(CatalogOwner, RegularOrDelimitedNamesOfAtMost32Characters) {
    for (const char* good : {"dbo", "_x", "Owner_1", "abcdefghijklmnopqrstuvwxyz012345", "[dbo]", "[my owner]",
                             "[a]]b]", "[it's]", "[abcdefghijklmnopqrstuvwxyz0123]"})
        EXPECT_TRUE(IsCatalogOwnerName(good)) << good;
    for (const char* bad : {"", "1abc", "a b", "dbo'--", "x.y", "abcdefghijklmnopqrstuvwxyz0123456", "o\"x", "[]",
                            "[a]b]", "[a", "[a]]", "[a].x", "[abcdefghijklmnopqrstuvwxyz01234]"})
        EXPECT_FALSE(IsCatalogOwnerName(bad)) << bad;
    // Under a double-byte code page a "]" that is a character's trail byte
    // closes nothing: the name below would end after its first character
    // and run the rest.
    w32::ScopedSetting acp("W32_ACP", "932");
    EXPECT_TRUE(IsCatalogOwnerName("[\x83]]"));
    EXPECT_TRUE(IsCatalogOwnerName("[\x83]]]]"));
    EXPECT_FALSE(IsCatalogOwnerName("[\x83]]; drop table victim;--]"));
}

struct Parameters : ::testing::Test {
    HostHeap* heap = qsvm_HeapCreate("qsmss parameters test");
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    MssContext context{};
    HostParmList* list = nullptr;

    void SetUp() override {
        context.cursorScroll = 1;
        context.cursorConcurrency = 3;
        context.outerJoinStyle = 1;
        r->driverObject = &context;
    }
    void TearDown() override {
        qsvm_ParmFree(r, &list);
        for (char* p : {context.appName, context.hostName, context.textLimit, context.showPlanText})
            qsvm_HeapFree(heap, p);
        r->driverObject = nullptr;
        qsvm_RecordDelete(r);
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        EXPECT_EQ(qsvm_HeapMisuse(heap), 0u);
        qsvm_HeapDestroy(heap);
    }
    void apply(const char* text) {
        qsvm_ParmFree(r, &list);
        qsvm_RecordSetText(r, &r->connectParameters, text);
        qsvm_ParmParse(r, &list);
        r->requestCode = 170;
        r->requestArgs[1] = reinterpret_cast<intptr_t>(list);
        ApplyParameterRequest(r);
    }
};

TEST_F(Parameters, EachKeySetsItsField) {
    apply("Appname='my app',host=ws1,Log=no,Async=yes,DbGetTime=5,StaticBind=1,DateTimeAllowed=true,"
          "SystemProcs=no,optselectblob=yes,atatidentity=1,MaxConnect=7");
    EXPECT_STREQ(context.appName, "my app");
    EXPECT_STREQ(context.hostName, "ws1");
    EXPECT_EQ(context.logTextUpdates, 0u);
    EXPECT_EQ(context.asyncEnabled, 1u);
    EXPECT_EQ(context.asyncTimeout, 5u);
    EXPECT_EQ(context.flags, kMssStaticBind | kMssDateTimeAllowed | kMssOptSelectBlob);
    EXPECT_EQ(context.hideSystemProcs, 1u);
    EXPECT_EQ(context.useAtAtIdentity, 1u);
    EXPECT_EQ(context.maxConnect, 7);
    apply("Appname=other,StaticBind=no,SystemProcs=yes,Log=yes");
    EXPECT_STREQ(context.appName, "other");
    EXPECT_EQ(context.flags, kMssDateTimeAllowed | kMssOptSelectBlob);
    EXPECT_EQ(context.hideSystemProcs, 0u);
    EXPECT_EQ(context.logTextUpdates, 1u);
}

TEST_F(Parameters, CursorOptionsAndOuterJoins) {
    struct Case {
        const char* text;
        int32_t scroll, concurrency;
        uint32_t outerJoin;
    } cases[] = {
        {"CursorScroll=keyset", -1, 3, 1},  {"CursorScroll=static", 1, 3, 1}, {"CursorScroll=-2", -2, 3, 1},
        {"CursorScroll=Forward", 0, 3, 1},  {"CursorLock=readonly", 1, 1, 1}, {"CursorLock=OptVal", 1, 4, 1},
        {"CursorLock=none", 1, 3, 1},       {"OJSyntax=qs", 1, 3, 0},         {"OJSyntax=other", 1, 3, 1},
    };
    for (const auto& c : cases) {
        context.cursorScroll = 1;
        context.cursorConcurrency = 3;
        context.outerJoinStyle = 1;
        apply(c.text);
        EXPECT_EQ(context.cursorScroll, c.scroll) << c.text;
        EXPECT_EQ(context.cursorConcurrency, c.concurrency) << c.text;
        EXPECT_EQ(context.outerJoinStyle, c.outerJoin) << c.text;
    }
    context.outerJoinStyle = 0;
    apply("OJSyntax=ansi");
    EXPECT_EQ(context.outerJoinStyle, 1u);
}

TEST_F(Parameters, MaxConnectIsAtLeastOne) {
    for (const char* text : {"MaxConnect=0", "MaxConnect=-5"}) {
        apply(text);
        EXPECT_EQ(context.maxConnect, 1) << text;
    }
}

TEST_F(Parameters, TextLimitNeedsAConnectionAndANumber) {
    apply("DBTEXTLIMIT=8192");
    EXPECT_EQ(context.textLimit, nullptr); // no connection yet
}

TEST_F(Parameters, ShowPlanTextStartsAgain) {
    context.showPlanText = qsvm_HeapStrDup(heap, "STEP 1\r\n", 0);
    context.showPlanSize = 9;
    apply("Log=yes");
    EXPECT_EQ(context.showPlanText, nullptr);
    EXPECT_EQ(context.showPlanSize, 0u);
    // A record without a context answers nothing.
    r->driverObject = nullptr;
    apply("Log=no");
    r->driverObject = &context;
    EXPECT_EQ(context.logTextUpdates, 1u);
}

} // namespace
