// The request handlers over a SQLite file: each request's answer on a
// connected record and its failure, as the host sees them in the record.
#include "statement_fixture.h"

#include "oledb/sqlite_provider.h"
#include "qsvm/qsvm.h"

namespace {

struct Handlers : StatementFixture {};

// Request 229 takes the host's parameter text as it is: the text stays the
// host's, and the driver neither frees nor copies it.
TEST_F(Handlers, ConnectWithTextOnlyPointsAtTheHostsText) {
    std::string text = "PROVIDER=TWSQLite,datasource='" + dir.file("sales.db") + "'";
    char* host = qsvm_HeapStrDup(heap, text.c_str(), 0);
    char* before = qsvm_HeapStrDup(heap, "PROVIDER=Nothing", 0);
    r->connectParameters = before;
    r->requestCode = 229;
    r->requestArgs[1] = reinterpret_cast<intptr_t>(host);
    QS_DB_Rout(r);
    ASSERT_EQ(int(r->returnCode), 0) << message();
    EXPECT_EQ(r->connectParameters, host);
    EXPECT_EQ(qsvm_HeapMisuse(heap), 0u);
    send(4);
    r->connectParameters = nullptr;
    qsvm_HeapFree(heap, host);
    qsvm_HeapFree(heap, before);
}

// A prepared query that was never run has no rows: the fetch says so
// instead of answering success with nothing for ever.
TEST_F(Handlers, FetchOfAPreparedButNotExecutedStatementFails) {
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_EQ(exec("create table t(a int)"), 0) << message();
    ASSERT_EQ(exec("select a from t", 2), 0) << message();
    ASSERT_EQ(send(22, 1), 0) << message();
    give_buffers();
    ASSERT_EQ(send(25), 0) << message();
    EXPECT_EQ(send(23), 999);
    EXPECT_EQ(message(), "The statement has not been executed: there are no rows to fetch.");
    EXPECT_EQ(int(r->sqlCode), -1);
}

// Request 96 through the results of a procedure whose second result fails:
// the failure is the answer, with the provider's message, not a quiet end
// of the results; and the fetch that moves on by itself (56) says so too.
TEST_F(Handlers, NextResultReportsAFailingLaterResult) {
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_EQ(exec("create table t(a int)"), 0) << message();
    ASSERT_EQ(exec("insert into t values (1)"), 0) << message();
    ASSERT_EQ(exec("create procedure two_lists() returns int as select a from t; select a + 1 from t; return 7"), 0)
        << message();
    // The return value is an output the host reads after the results.
    int32_t value = 0;
    ProcedureParameter returned{};
    auto call = [&] {
        returned = ProcedureParameter{};
        returned.value = &value;
        returned.size = 4;
        returned.hostType = 5;
        returned.position = 1;
        returned.nullIndicator = -1;
        r->requestArgs[2] = reinterpret_cast<intptr_t>("two_lists");
        r->requestArgs[3] = reinterpret_cast<intptr_t>(&returned);
        int32_t answer = send(248);
        r->requestArgs[2] = r->requestArgs[3] = 0;
        return answer;
    };
    for (int32_t fetch : {23, 56}) {
        SCOPED_TRACE(fetch);
        oledbsvc_set_test_hooks("fail=GetResult");
        ASSERT_EQ(call(), 0) << message();
        ASSERT_EQ(send(22, 1), 0) << message();
        give_buffers();
        ASSERT_EQ(send(25), 0) << message();
        ASSERT_EQ(send(fetch), 0) << message();
        EXPECT_EQ(fetch == 23 ? send(96) : send(56), 999);
        EXPECT_NE(message().find("A later statement of the batch failed."), std::string::npos) << message();
        EXPECT_EQ(int(r->sqlCode), -1);
        oledbsvc_set_test_hooks("");
        send(71);
    }
    // Without a failure the procedure's two results come one after the other
    // and 96 then answers 3 with no message.
    ASSERT_EQ(call(), 0) << message();
    ASSERT_EQ(send(22, 1), 0) << message();
    give_buffers();
    ASSERT_EQ(send(25), 0) << message();
    ASSERT_EQ(send(23), 0) << message();
    EXPECT_EQ(send(23), 1);
    EXPECT_EQ(send(96), 0) << message();
    ASSERT_EQ(send(22, 1), 0) << message();
    give_buffers();
    ASSERT_EQ(send(25), 0) << message();
    ASSERT_EQ(send(23), 0) << message();
    EXPECT_EQ(*static_cast<int32_t*>(descriptors()[0]->data), 2);
    EXPECT_EQ(send(23), 1);
    EXPECT_EQ(send(96), 0) << message(); // the return value comes next
    ASSERT_EQ(send(22, 1), 0) << message();
    give_buffers();
    ASSERT_EQ(send(23), 0) << message();
    EXPECT_EQ(*static_cast<int32_t*>(descriptors()[0]->data), 7);
    EXPECT_EQ(send(23), 1);
    EXPECT_EQ(send(96), 3) << message();
    EXPECT_EQ(message(), "");
}

} // namespace
