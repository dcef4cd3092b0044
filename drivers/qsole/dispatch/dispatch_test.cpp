// The entry routine around handlers of its own: the transaction it makes for
// connect-type requests, and what it does with a handler's answer.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "ole_dispatch.h"
#include "ole_error_holder.h"
#include "ole_transaction.h"
#include "qsvm/host.h"

extern "C" int32_t QS_DB_Rout(HostRequest* record);

namespace {

OleTransaction* g_seen = nullptr;
HRESULT g_answer = S_OK;

HRESULT Remember(HostRequest*, OleTransaction* t) {
    g_seen = t;
    return g_answer;
}

HRESULT ReleaseTransaction(HostRequest*, OleTransaction* t) {
    if (t) t->Release();
    return S_OK;
}

struct Dispatch : ::testing::Test {
    HostHeap* heap = qsvm_HeapCreate("dispatch test");
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    uint32_t objects = qsvm_ObjectsLive();
    std::vector<std::pair<int32_t, RequestHandler>> replaced;

    void replace(int32_t code, RequestHandler h) { replaced.emplace_back(code, ReplaceRequestHandler(code, h)); }
    int32_t send(int32_t code) {
        r->requestCode = code;
        return QS_DB_Rout(r);
    }
    void TearDown() override {
        for (auto& [code, h] : replaced) ReplaceRequestHandler(code, h);
        if (r->driverObject) static_cast<OleTransaction*>(r->driverObject)->Release();
        qsvm_RecordDelete(r);
        EXPECT_EQ(qsvm_ObjectsLive(), objects);
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        EXPECT_EQ(qsvm_HeapMisuse(heap), 0u);
        qsvm_HeapDestroy(heap);
        g_seen = nullptr;
        g_answer = S_OK;
    }
};

TEST_F(Dispatch, ConnectTypeRequestsMakeTheTransactionOnce) {
    for (int32_t code : {35, 67, 227, 229, 233, 234}) replace(code, Remember);
    replace(4, ReleaseTransaction);
    EXPECT_EQ(send(35), 0);
    ASSERT_NE(g_seen, nullptr);
    EXPECT_EQ(r->driverObject, g_seen);
    EXPECT_EQ(g_seen->GetRecord(), r);
    OleTransaction* first = g_seen;
    for (int32_t code : {67, 227, 229, 233, 234}) {
        send(code);
        EXPECT_EQ(g_seen, first) << code;
    }
    send(4);
    EXPECT_EQ(r->driverObject, nullptr);
    EXPECT_EQ(qsvm_ObjectsLive(), objects);
    // Other requests make none.
    replace(170, Remember);
    g_seen = first;
    send(170);
    EXPECT_EQ(g_seen, nullptr);
    EXPECT_EQ(r->driverObject, nullptr);
}

TEST_F(Dispatch, SecondConnectionAlwaysMakesANewTransaction) {
    replace(35, Remember);
    replace(116, Remember);
    send(35);
    OleTransaction* first = g_seen;
    send(116);
    ASSERT_NE(g_seen, first);
    EXPECT_EQ(r->driverObject, g_seen);
    EXPECT_EQ(g_seen->GetPrevious(), first);
    g_seen->Release();
    r->driverObject = first;
}

TEST_F(Dispatch, IdentityValueAndCancelUseTheHandlersAnswer) {
    replace(276, Remember);
    g_answer = S_FALSE;
    send(276);
    EXPECT_EQ(r->result, 1);
    g_answer = E_FAIL;
    send(276);
    EXPECT_EQ(r->result, 0);

    replace(71, Remember);
    struct Case {
        int32_t busy;
        HRESULT answer;
        int32_t after;
    } cases[] = {{1, S_OK, 0}, {3, S_OK, 0}, {1, E_FAIL, 2}, {3, E_FAIL, 0}, {0, E_FAIL, 0}};
    for (const auto& c : cases) {
        r->busyState = c.busy;
        g_answer = c.answer;
        send(71);
        EXPECT_EQ(int(r->busyState), c.after) << c.busy << " " << c.answer;
    }
}

// A handler that fails without a word is not passed off as a success.
TEST_F(Dispatch, AFailureWithoutAMessageIsReported) {
    replace(172, Remember);
    g_answer = E_FAIL;
    send(172);
    EXPECT_EQ(int(r->returnCode), 999);
    EXPECT_STREQ(r->messageText, "Request 172 needs a connected record.");
    EXPECT_EQ(int(r->sqlCode), -1);
    // A warning is still a success.
    g_answer = S_FALSE;
    send(172);
    EXPECT_EQ(int(r->returnCode), 0);
    EXPECT_STREQ(r->messageText, "");
}

TEST_F(Dispatch, TransactionReadsProviderAndDataLink) {
    qsvm_RecordSetText(r, &r->connectParameters, "DATALINK='c:\\links\\a.udl',provider='Seed.Provider.1'");
    OleTransaction* t = OleTransaction::Create(r);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->GetErrorHolder(), nullptr);
    char* name = nullptr;
    EXPECT_EQ(t->GetProviderName(&name), S_OK);
    EXPECT_STREQ(name, "Seed.Provider.1");
    qsvm_HeapFree(heap, name);
    qsvm_RecordSetText(r, &r->connectParameters, "datasource=x");
    OleTransaction* none = OleTransaction::Create(r);
    EXPECT_EQ(none->ReadConnectParameters(), E_FAIL);
    name = nullptr;
    none->GetProviderName(&name);
    EXPECT_EQ(name, nullptr);
    none->Release();
    t->Release();
    EXPECT_EQ(r->driverObject, nullptr);
}

} // namespace

namespace {

// Every request the driver serves has a handler of its own: none is left
// answering that it is not available yet.
TEST(DispatchTable, NoServedRequestIsLeftNotAvailable) {
    std::vector<int32_t> notAvailable;
    for (int32_t code = kFirstRequestCode; code <= kLastRequestCode; ++code)
        if (FindRequestHandler(code) == RequestNotAvailable) notAvailable.push_back(code);
    EXPECT_EQ(notAvailable, std::vector<int32_t>{});
}

} // namespace
