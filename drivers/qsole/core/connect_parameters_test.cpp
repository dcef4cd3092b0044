// The connect parameters the connection takes into its settings.
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "connection_test_access.h"
#include "ole_connection.h"
#include "ole_syntax_manager.h"
#include "qsvm/host.h"

namespace {

struct ConnectParameters : ::testing::Test {
    HostHeap* heap = qsvm_HeapCreate("parameters test");
    uint32_t objects = qsvm_ObjectsLive();
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    OleConnection* c = nullptr;

    void SetUp() override {
        HRESULT hr = E_FAIL;
        c = OleConnection::Create(r, &hr);
        ASSERT_EQ(hr, S_OK);
    }
    void TearDown() override {
        c->Release();
        qsvm_RecordDelete(r);
        EXPECT_EQ(qsvm_ObjectsLive(), objects);
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        EXPECT_EQ(qsvm_HeapMisuse(heap), 0u);
        qsvm_HeapDestroy(heap);
    }
    void read(const char* text) {
        qsvm_RecordSetText(r, &r->connectParameters, text);
        EXPECT_EQ(c->ReadConnectParameters(), S_OK);
    }
    int32_t answer(HRESULT (OleConnection::*get)(int32_t*)) {
        int32_t value = -99;
        (c->*get)(&value);
        return value;
    }
};

TEST_F(ConnectParameters, EachKeyTakesItsValueAndLaterEntriesWin) {
    struct Case {
        const char* text;
        std::function<void(ConnectParameters&)> check;
    } cases[] = {
        {"Block=0", [](auto& t) {
             EXPECT_EQ(t.c->GetBlockGiven(), 0);
             EXPECT_EQ(t.answer(&OleConnection::GetBlockSize), 1);
         }},
        {"Block=50, block=20", [](auto& t) {
             EXPECT_EQ(t.c->GetBlockGiven(), 1);
             EXPECT_EQ(t.answer(&OleConnection::GetBlockSize), 20);
         }},
        {"Blocks=5", [](auto& t) { EXPECT_EQ(t.c->GetBlockGiven(), 0); }},
        {"QSMaxBlobSize=1000", [](auto& t) { EXPECT_EQ(t.answer(&OleConnection::GetMaxBlobSize), 327670); }},
        {"QSMaxBlobSize=500000", [](auto& t) { EXPECT_EQ(t.answer(&OleConnection::GetMaxBlobSize), 500000); }},
        {"DelimitIdentifier=yes,DelimitIdentifier=no", [](auto& t) { EXPECT_EQ(t.c->GetDelimitIdentifiers(), 1); }},
        {"DelimitIdentifier=true", [](auto& t) { EXPECT_EQ(t.c->GetDelimitIdentifiers(), 0); }},
        {"OJSyntax=ansi", [](auto& t) { EXPECT_EQ(t.c->GetOuterJoinStyle(), 'A'); }},
        {"OJSyntax=Ansi_Escape", [](auto& t) { EXPECT_EQ(t.c->GetOuterJoinStyle(), 'E'); }},
        {"OJSyntax=qs", [](auto& t) { EXPECT_EQ(t.c->GetOuterJoinStyle(), 'P'); }},
        {"OJSyntax", [](auto& t) { EXPECT_EQ(t.c->GetOuterJoinStyle(), 'P'); }},
        {"OJSyntax=ANSI92", [](auto& t) { EXPECT_EQ(t.c->GetOuterJoinStyle(), 'N'); }},
        {"IdentifierQuoteChar=[]", [](auto& t) { EXPECT_EQ(t.c->GetQuoteChar(), '['); }},
        {"TableCriteria=' pat%, owner'", [](auto& t) {
             EXPECT_STREQ(t.c->GetTableCriteria(0), "pat%");
             EXPECT_STREQ(t.c->GetTableCriteria(1), "owner");
             EXPECT_EQ(t.c->GetTableCriteria(2), nullptr);
             EXPECT_EQ(t.c->GetTableCriteria(3), nullptr);
             EXPECT_EQ(t.c->GetTableCriteriaGiven(), 1);
         }},
        {"TableCriteria='a,b, c, d,e'", [](auto& t) {
             EXPECT_STREQ(t.c->GetTableCriteria(2), "c");
             EXPECT_STREQ(t.c->GetTableCriteria(3), " d,e");
         }},
        {"datasource=first.db,datasource=second.db", [](auto& t) {
             EXPECT_STREQ(OleConnectionTestAccess::DataSourceName(t.c), "second.db");
             EXPECT_STREQ(t.r->dataSourceText, "second.db");
         }},
        {"DecimalSeparator=','", [](auto& t) { EXPECT_EQ(t.r->decimalSeparator, ','); }},
        {"StaticBind=no", [](auto& t) { EXPECT_EQ(t.answer(&OleConnection::GetStaticBind), 0); }},
        {"QSTrimCharColumns=yes,ReCheckRows=no", [](auto& t) {
             EXPECT_EQ(t.c->GetTrimCharColumns(), 1);
             EXPECT_EQ(t.c->GetRecheckRows(), 0);
         }},
        {"ReturnSessionHandle=yes,ReturnCommandHandle=y", [](auto& t) {
             EXPECT_EQ(OleConnectionTestAccess::ReturnHandles(t.c), 3);
         }},
        // The security settings are asked for only by a true value: "no"
        // must never ask the provider to persist the password.
        {"persistsensitive=no,cacheauthentication=false,maskpassword=0", [](auto& t) {
             EXPECT_EQ(OleConnectionTestAccess::SecurityFlags(t.c), 0);
         }},
        {"cacheauthentication=yes,encryptpassword=true,maskpassword=1,persistencrypted=on,persistsensitive=y",
         [](auto& t) { EXPECT_EQ(OleConnectionTestAccess::SecurityFlags(t.c), 31); }},
        {"persistsensitive=yes,persistsensitive=no", [](auto& t) {
             EXPECT_EQ(OleConnectionTestAccess::SecurityFlags(t.c), 0);
         }},
        {"QSCatalogOwner=dbo", [](auto& t) {
             ASSERT_NE(t.c->GetSyntaxManager(), nullptr);
             EXPECT_STREQ(t.c->GetSyntaxManager()->CatalogOwner(), "dbo");
         }},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.text);
        TearDown();
        heap = qsvm_HeapCreate("parameters test");
        r = qsvm_RecordNew(nullptr, heap);
        SetUp();
        read(k.text);
        k.check(*this);
    }
}

TEST_F(ConnectParameters, ReadingAgainWithoutParametersChangesNothing) {
    read("Block=30,OJSyntax=ANSI,datasource=x.db");
    read("");
    EXPECT_EQ(answer(&OleConnection::GetBlockSize), 30);
    EXPECT_EQ(c->GetOuterJoinStyle(), 'A');
    EXPECT_STREQ(OleConnectionTestAccess::DataSourceName(c), "x.db");
}

TEST_F(ConnectParameters, UserAndPasswordIgnoreEmptyTexts) {
    c->SetPassword("secret");
    c->SetPassword("");
    c->SetPassword(nullptr);
    EXPECT_STREQ(OleConnectionTestAccess::Password(c), "secret");
}

TEST_F(ConnectParameters, IsolationLevelFromTheLockText) {
    struct Case {
        const char* lock;
        int32_t level;
    } cases[] = {{"ru", 0x100}, {"RC", 0x1000}, {"rR", 0x10000}, {"TS", 0x100000}, {"XY", 0x100000}, {"", 0x100000}};
    for (const auto& k : cases) {
        qsvm_RecordSetText(r, &r->lockText, k.lock);
        int32_t level = 0;
        c->GetIsolationLevel(&level);
        EXPECT_EQ(level, k.level) << k.lock;
    }
}

} // namespace
