// Exec statements with output parameters or a return-status variable: the
// four texts they are rewritten into, and the rewritten batch run against
// procedures of the embedded server, the output row read with requests
// 22, 25 and 23.
#include <cstring>
#include <map>
#include <tuple>

#include "mss_dispatch.h"
#include "mss_rewrite.h"
#include "server_test_support.h"

namespace {

using namespace mss_test;

struct RewriteCase {
    const char* statement;
    bool rewritten;
    const char* declare;
    const char* assign;
    const char* exec;
    const char* result;
};

// The parameter types a catalog would give (owner|procedure|parameter).
std::string TypeOf(const std::string& owner, const std::string& procedure, const std::string& parameter) {
    static const std::map<std::string, std::string> types = {
        {"dbo|p|@q", "varchar(20)"}, {"|p|@a", "int"}, {"|p|@b", "smallint"}, {"|p|@d", "decimal(10,2)"}};
    auto it = types.find(owner + "|" + procedure + "|" + parameter);
    return it == types.end() ? "" : it->second;
}

TEST(RewriteExecText, TheFourTexts) {
    // Each token read where a parameter is expected (values and commas
    // too) counts: 998 of them put @a at 999.
    std::string before;
    for (int i = 0; i < 499; ++i) before += "1 , ";
    const std::string atLimit = "exec p " + before + "@a = 5 output";
    const std::string beyond = "exec p " + before + "1 , @a = 5 output";
    const std::string atLimitExec = "exec p " + before + "@a = @P999 output ";
    const RewriteCase cases[] = {
        // The seven cases: an output with a literal value, a return status
        // alone, neither, an output variable, a variable input before an
        // output, a quoted value with an owner, an output without a value.
        {"exec p @a = 5 output", true, "DECLARE @P001 int ", "SELECT @P001 = 5 ", "exec p @a = @P001 output ",
         "SELECT @P001 "},
        {"exec @rc = p 1, 2", true, "DECLARE @rc int ", "", "exec @rc = p 1, 2 ", "SELECT @rc "},
        {"exec p 1, 2", false, "", "", "", ""},
        {"exec p @a = @x output", true, "DECLARE @x int ", "", "exec p @a = @x output ", "SELECT @x "},
        {"exec p @a = @x, @b = 2 output", false, "", "", "", ""},
        {"exec dbo.p @q = 'it''s' output", true, "DECLARE @P001 varchar(20) ", "SELECT @P001 = 'it''s' ",
         "exec dbo.p @q = @P001 output ", "SELECT @P001 "},
        {"exec p @a output", false, "", "", "", ""},
        // More of each: the status and outputs together, literal inputs
        // kept, OUT, types looked up, a variable named twice declared once.
        {"  EXECUTE @rc = p @a = 1, @b = @y out, @d = 2.5 OUTPUT, @c = 'x'", true,
         "DECLARE @rc int, @y smallint, @P004 decimal(10,2) ", "SELECT @P004 = 2.5 ",
         "EXECUTE @rc = p @a = 1, @b = @y output , @d = @P004 output , @c = 'x' ", "SELECT @rc, @y, @P004 "},
        {"exec p 7, @a = @x output, @b = @x output", true, "DECLARE @x int ", "",
         "exec p 7 , @a = @x output , @b = @x output ", "SELECT @x "},
        // Abandoned: a quote never closed, a value missing, a word after a
        // value, a variable input at the end.
        {"exec p @a = 'open output", false, "", "", "", ""},
        {"exec p @a = 5 output, @b =", false, "", "", "", ""},
        {"exec p @a = 5 maybe", false, "", "", "", ""},
        {"exec p @a = 5 output, @b = @z", false, "", "", "", ""},
        // The 999th parameter variable is the last one there is.
        {atLimit.c_str(), true, "DECLARE @P999 int ", "SELECT @P999 = 5 ", atLimitExec.c_str(), "SELECT @P999 "},
        {beyond.c_str(), false, "", "", "", ""},
    };
    for (const RewriteCase& c : cases) {
        SCOPED_TRACE(std::string(c.statement).substr(0, 80));
        ExecRewrite out;
        ASSERT_EQ(RewriteExecText(c.statement + strspn(c.statement, " "), TypeOf, out), c.rewritten);
        if (!c.rewritten) continue;
        EXPECT_EQ(out.declareText, c.declare);
        EXPECT_EQ(out.assignText, c.assign);
        EXPECT_EQ(out.execText, c.exec);
        EXPECT_EQ(out.resultText, c.result);
    }
}

TEST(RewriteExecText, Tokens) {
    struct Case {
        const char* text;
        const char* keyword;
        int32_t length;
        size_t at;
    } cases[] = {
        {"  exec p", nullptr, 4, 2},
        {"\t=x", nullptr, 1, 1},
        {"'it''s' output", nullptr, 7, 0},
        {"'a' ,b", nullptr, 3, 0},
        {"'a'b c", nullptr, 4, 0},
        {"\"q\"\"r\" s", nullptr, 6, 0},
        {"a\tb c", nullptr, 3, 0},
        {"'never", nullptr, -1, 0},
        {"", nullptr, 0, 0},
        {"exec p @a = 5 Output", "out", 6, 14},
        {"exec p @a = 5", "out", 0, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const char* p = c.text;
        EXPECT_EQ(NextExecToken(&p, c.keyword), c.length);
        if (c.length >= 0) {
            EXPECT_EQ(size_t(p - c.text), c.at);
        }
    }
}

struct Rewrite : Server {
    void SetUp() override {
        Server::SetUp();
        connect();
        // The server is the test program's: what an earlier test made goes.
        exec("drop procedure p, listed, mover, quoted");
        exec("drop table if exists sysnames drop table if exists moved");
        ASSERT_EQ(exec("create procedure p @a int = 1 output, @b int = 2 output as\n"
                       "  select @a = @a * 10, @b = @b + 1\n"
                       "  return 7"),
                  0)
            << message();
        ASSERT_EQ(exec("create procedure listed @a int output as\n"
                       "  select name from sysnames order by name\n"
                       "  set @a = @a + 1"),
                  0)
            << message();
        dbserver::test::clear_batch_log();
    }
    // The one row of the current result, each column's value as text.
    std::vector<std::string> outputRow() {
        describeAndBind();
        std::vector<std::string> row;
        if (r->returnCode != 0) return row;
        EXPECT_EQ(send(23), 0) << message();
        for (size_t k = 0; k < buffers.size(); ++k) {
            int32_t n;
            memcpy(&n, buffers[k].data(), sizeof n);
            row.push_back(indicators[k] == -1 ? "NULL" : std::to_string(n));
        }
        EXPECT_EQ(send(23), 1);
        return row;
    }
};

TEST_F(Rewrite, EachCaseRunsAgainstAProcedure) {
    struct Case {
        const char* statement;
        const char* batch;                 // what the server received
        int32_t returnCode;
        std::vector<std::string> outputs;  // the row of request 23
    } cases[] = {
        {"exec p @a = 5 output", "DECLARE @P001 int SELECT @P001 = 5 exec p @a = @P001 output SELECT @P001 ", 0,
         {"50"}},
        {"exec @rc = p 1, 2", "DECLARE @rc int exec @rc = p 1, 2 SELECT @rc ", 0, {"7"}},
        {"exec p 1, 2", "exec p 1, 2", 0, {}},
        {"exec p @a = @x output", "DECLARE @x int exec p @a = @x output SELECT @x ", 0, {"NULL"}},
        {"exec p @a = @x, @b = 2 output", "exec p @a = @x, @b = 2 output", 137, {}},
        {"exec p @a output", "exec p @a output", 137, {}},
        {"exec @rc = p @b = 4 output, @a = 3 output",
         "DECLARE @rc int, @P002 int, @P003 int SELECT @P002 = 4, @P003 = 3 "
         "exec @rc = p @b = @P002 output , @a = @P003 output SELECT @rc, @P002, @P003 ",
         0, {"7", "5", "30"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        dbserver::test::clear_batch_log();
        EXPECT_EQ(exec(c.statement), c.returnCode) << message();
        // The last batch is the statement as it ran; the catalog's lookups of
        // the parameters' types may come before it.
        std::vector<std::string> sentBatches = batches();
        ASSERT_FALSE(sentBatches.empty());
        EXPECT_EQ(sentBatches.back(), c.batch);
        if (c.outputs.empty()) {
            send(71);
            continue;
        }
        EXPECT_EQ(outputRow(), c.outputs);
        // Nothing of the batch is kept for the next statement.
        MssContext* ctx = context();
        EXPECT_EQ(ctx->procExecText, nullptr);
        EXPECT_EQ(ctx->flags & (kMssProcRewritten | kMssProcAssigns), 0);
    }
}

// The procedure's own result sets come first; the row of the outputs is
// the last result, reached with request 96.
TEST_F(Rewrite, TheOutputsFollowTheProceduresResults) {
    ASSERT_EQ(exec("create table sysnames (name varchar(10)) insert sysnames values ('b') insert sysnames values ('a')"),
              0)
        << message();
    ASSERT_EQ(exec("exec listed @a = 41 output"), 0) << message();
    describeAndBind();
    ASSERT_EQ(send(23), 0);
    EXPECT_EQ(text("name"), "a");
    ASSERT_EQ(send(23), 0);
    EXPECT_EQ(send(23), 1);
    // The procedure's end, then the select of the outputs.
    EXPECT_EQ(send(96), 0);
    describe();
    EXPECT_EQ(r->resultDescriptors, nullptr);
    EXPECT_EQ(send(96), 0);
    EXPECT_EQ(outputRow(), std::vector<std::string>{"42"});
    EXPECT_EQ(send(96), 3);
}

// A syntax check of an exec statement checks the batch it becomes; nothing
// of it runs.
TEST_F(Rewrite, ASyntaxCheckChecksTheRewrittenBatch) {
    ASSERT_EQ(exec("create table moved (n int)"), 0) << message();
    ASSERT_EQ(exec("create procedure mover @n int output as insert moved values (@n)"), 0) << message();
    dbserver::test::clear_batch_log();
    EXPECT_EQ(exec("exec mover @n = 5 output", 76), 0) << message();
    EXPECT_TRUE(sent("DECLARE @P001 int SELECT @P001 = 5 exec mover @n = @P001 output SELECT @P001 "));
    EXPECT_EQ(rows("appdb", "select count(*) from \"~moved\""), std::vector<std::string>{"0"});
    EXPECT_EQ(context()->procExecText, nullptr);
}

// The type of an output parameter comes from the catalog: the procedure's
// object id (request 59, with the owner the statement names), then its
// row of syscolumns. Without either the variable is an int.
TEST_F(Rewrite, ParameterTypesComeFromTheCatalog) {
    static std::vector<std::string> asked;
    asked.clear();
    MssHandler real = MssReplaceHandler(59, [](HostRequest* record) {
        asked.push_back(std::string(record->ownerName ? record->ownerName : "") + "|" + record->statementText + "|" +
                        std::to_string(record->requestArgs[1]));
        record->result = 0;
    });
    set(&r->ownerName, "someone");
    EXPECT_EQ(exec("exec dbo.p @a = 'it''s' output"), 245);   // an int cannot hold it
    EXPECT_EQ(asked, std::vector<std::string>{"dbo|p|-1"});
    EXPECT_STREQ(r->ownerName, "someone");
    EXPECT_TRUE(sent("DECLARE @P001 int SELECT @P001 = 'it''s' exec dbo.p @a = @P001 output SELECT @P001 "));
    MssReplaceHandler(59, real);

    // With the server's catalog the parameter's declared type is used.
    ASSERT_EQ(exec("create procedure quoted @q varchar(20) output as set @q = @q + '!'"), 0) << message();
    dbserver::test::clear_batch_log();
    ASSERT_EQ(exec("exec dbo.quoted @q = 'it''s' output"), 0) << message();
    EXPECT_TRUE(sent("DECLARE @P001 varchar(20) SELECT @P001 = 'it''s' exec dbo.quoted @q = @P001 output SELECT @P001 "));
    describeAndBind();
    ASSERT_EQ(send(23), 0) << message();
    EXPECT_EQ(text(""), "it's!");
}

} // namespace

// An output argument of a text or image parameter is declared with the
// parameter's type, and its value comes back.
TEST_F(Rewrite, OutputsOfLongTypes) {
    exec("drop procedure longs");
    ASSERT_EQ(exec("create procedure longs @t text output, @i image output as select @t = 'abc', @i = 0x0102"), 0)
        << message();
    dbserver::test::clear_batch_log();
    ASSERT_EQ(exec("exec longs @t = @t output, @i = @i output"), 0) << message();
    EXPECT_EQ(batches().back(), "DECLARE @t text, @i image exec longs @t = @t output , @i = @i output SELECT @t, @i ");
    describeAndBind();
    ASSERT_EQ(buffers.size(), 2u);
    ASSERT_EQ(send(23), 0) << message();
    auto counted = [&](size_t k) {
        int32_t n;
        memcpy(&n, buffers[k].data(), sizeof n);
        return std::to_string(n) + ":" + std::string(reinterpret_cast<const char*>(buffers[k].data()) + 4, size_t(n));
    };
    EXPECT_EQ(counted(0), "3:abc");
    EXPECT_EQ(counted(1), std::string("2:\1\2", 4));
    EXPECT_EQ(send(23), 1);
}
