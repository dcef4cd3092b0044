// The procedure and view requests over a SQLite file: the provider's own
// procedures (73, 30, 74) and SQLite's views (97), with the syntax file's
// source-text queries; and the texts they hand over.
#include "statement_test_support.h"

#include "ole_procedure_text.h"
#include "w32/settings.h"
#include "qsvm/qsvm.h"

namespace {

const char* const kSyntax =
    "[SQLite]\nQSSyntax=SQLITE_SYNTAX\n[SQLITE_SYNTAX]\n"
    "QSSelectViewSyntax=SELECT sql FROM sqlite_master WHERE name='&ObjectName'AND type='view'\n"
    "QSSelectProcSyntax=SELECT definition FROM tw_procedures WHERE name='&ObjectName'AND definition LIKE 'create%'\n";

const char* const kAddStock =
    "create procedure add_stock(in @name varchar(20), inout @count int, out @note varchar(40)) "
    "returns int as insert into stock(name, qty) values (@name, @count); return (select count(*) from stock)";

struct ProcedureQueries : StatementFixture {
    void SetUp() override {
        StatementFixture::SetUp();
        tw::test::write_file(dir.file("qsodb.ini"), kSyntax);
    }
    void make_objects() {
        ASSERT_EQ(connect(), 0) << message();
        ASSERT_EQ(exec("create table stock(name varchar(20), qty int)"), 0) << message();
        ASSERT_EQ(exec(kAddStock), 0) << message();
        ASSERT_EQ(exec("create procedure Counted() as select count(*) from stock"), 0) << message();
        ASSERT_EQ(exec("create view v as select name from stock"), 0) << message();
        ASSERT_EQ(exec("create view \"it's\" as\nselect qty\r\nfrom stock"), 0) << message();
        ASSERT_EQ(exec("create view listed as values (1)"), 0) << message();
    }
    // The text of request 74 or 97, freed.
    std::string text() {
        auto* block = reinterpret_cast<char*>(r->result);
        std::string out = block ? block : "(none)";
        qsvm_HeapFree(heap, block);
        return out;
    }
    HostProcedureItem item(const char* name) {
        HostProcedureItem i{};
        strcpy(i.name, name);
        return i;
    }
};

TEST_F(ProcedureQueries, ProcedureList) {
    make_objects();
    ASSERT_EQ(send(73), 0) << message();
    auto* list = reinterpret_cast<HostList*>(r->result);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> names;
    for (HostListNode* n = list->first; n; n = n->next) {
        auto* p = static_cast<HostProcedureItem*>(n->item);
        names.push_back(p->name);
        uint32_t number = p->number;
        char* owner = p->owner;
        EXPECT_EQ(number, 0u); // not SQL Server: no procedure numbers
        EXPECT_NE(owner, nullptr);
        qsvm_HeapFree(heap, owner);
    }
    qsvm_ListDestroyAll(list);
    EXPECT_EQ(names, (std::vector<std::string>{"add_stock", "Counted"}));
}

TEST_F(ProcedureQueries, ParametersAndTheReturnValue) {
    make_objects();
    for (bool flag : {true, false}) {
        SCOPED_TRACE(flag);
        HostProcedureItem add = item("add_stock");
        r->procedureFlag = flag ? 1 : 0;
        r->requestArgs[1] = reinterpret_cast<intptr_t>(&add);
        ASSERT_EQ(send(30), 0) << message();
        struct Want {
            const char* name;
            uint32_t hostType, length, output;
        } want[] = {{"@name", 2, 20, 0}, {"@count", 5, 0, flag}, {"@note", 2, 40, flag}};
        auto d = descriptors();
        ASSERT_EQ(d.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            const HostDescriptor& got = *d[k];
            uint32_t hostType = got.hostType, length = got.length, output = got.isOutput, number = got.columnNumber;
            EXPECT_STREQ(got.name, want[k].name);
            EXPECT_EQ(hostType, want[k].hostType) << want[k].name;
            EXPECT_EQ(length, want[k].length) << want[k].name;
            EXPECT_EQ(output, want[k].output) << want[k].name;
            EXPECT_EQ(number, k + 1);
        }
        // The return value is no descriptor; the item learns of it only
        // when the host asks for outputs.
        uint32_t hasReturn = add.hasReturnValue, returnType = add.returnHostType;
        EXPECT_EQ(hasReturn, flag ? 1u : 0u);
        EXPECT_EQ(returnType, flag ? 5u : 0u);
    }
    // A procedure without parameters has no descriptors.
    HostProcedureItem counted = item("Counted");
    r->requestArgs[1] = reinterpret_cast<intptr_t>(&counted);
    ASSERT_EQ(send(30), 0) << message();
    HostList* none = r->resultDescriptors;
    EXPECT_EQ(none, nullptr);
}

TEST_F(ProcedureQueries, ProcedureSourceText) {
    make_objects();
    HostProcedureItem add = item("add_stock;1");
    r->requestArgs[1] = reinterpret_cast<intptr_t>(&add);
    ASSERT_EQ(send(74), 0) << message();
    std::string source = text();
    // The one long line comes back broken at blanks into lines of CR LF.
    ASSERT_TRUE(source.ends_with("\r\n")) << source;
    EXPECT_EQ(source.rfind("create procedure\r\nadd_stock(", 0), 0u) << source;
    for (size_t at; (at = source.find("\r\n")) != std::string::npos;) source.replace(at, 2, " ");
    EXPECT_EQ(source, std::string(kAddStock) + " ");
    // A procedure that is not there: 999 and no text.
    HostProcedureItem missing = item("o'missing");
    r->requestArgs[1] = reinterpret_cast<intptr_t>(&missing);
    EXPECT_EQ(send(74), 999);
    EXPECT_EQ(r->result, 0);
    EXPECT_EQ(message(), "The source text of procedure o'missing was not found.");
    // Without a query in the syntax file the text says so.
    tw::test::write_file(dir.file("qsodb.ini"), "");
    r->requestArgs[1] = reinterpret_cast<intptr_t>(&add);
    ASSERT_EQ(send(74), 0) << message();
    EXPECT_EQ(text(), "The database does not currently support retrieval of procedure text.\r\n");
}

TEST_F(ProcedureQueries, ViewText) {
    make_objects();
    struct Case {
        const char* view;
        int32_t returnCode, sqlCode;
        const char* text;
    } cases[] = {
        {"v", 0, 0, "select name from stock\r\n"},
        {"it's", 0, 0, "select qty\r\nfrom stock\r\n"},
        {"listed", 0, 0, "\r\n"}, // a view's text without a select: empty
        {"x' or '1'='1", 0, 4, "The current database does not support retrieval of view information.\r\n"},
        {"stock", 0, 4, "The current database does not support retrieval of view information.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        r->sqlCode = 0;
        qsvm_RecordSetText(r, &r->statementText, c.view);
        EXPECT_EQ(send(97), c.returnCode) << message();
        EXPECT_EQ(int(r->sqlCode), c.sqlCode);
        EXPECT_EQ(text(), c.text);
    }
    // Without a view query in the syntax file: returnCode 4 as well.
    tw::test::write_file(dir.file("qsodb.ini"), "");
    qsvm_RecordSetText(r, &r->statementText, "v");
    EXPECT_EQ(send(97), 4);
    EXPECT_EQ(int(r->sqlCode), 4);
    EXPECT_EQ(text(), "The current database does not support retrieval of view information.\r\n");
}

// Request 75 runs the host's exec statement for its first result set; an
// owner before the name is dropped unless the profile's QSUseProcOwner
// says YES.
TEST_F(ProcedureQueries, ExecStatementsRunForTheirResultSet) {
    make_objects();
    for (const char* statement : {"exec Counted", "EXECUTE public.Counted", "exec other.Counted;1"}) {
        SCOPED_TRACE(statement);
        ASSERT_EQ(exec(statement, 75), 0) << message();
        ASSERT_EQ(send(22, 1), 0) << message(); // the statement stays for the fetches
        ASSERT_EQ(descriptors().size(), 1u);
        give_buffers();
        ASSERT_EQ(send(25), 0) << message();
        EXPECT_EQ(send(23), 0) << message();
        EXPECT_EQ(send(23), 1);
    }
}

TEST_F(ProcedureQueries, TheProfileDecidesWhetherTheOwnerIsUsed) {
    std::string syntax = kSyntax;
    syntax.insert(syntax.find("QSSyntax"), "QSUseProcOwner=YES\n");
    tw::test::write_file(dir.file("qsodb.ini"), syntax);
    make_objects();
    // The owner now goes to the provider, quoted, and names no procedure.
    EXPECT_EQ(exec("exec other.Counted", 75), 999);
    ASSERT_EQ(exec("exec Counted", 75), 0) << message();
}

TEST(ProcedureText, LineBreaks) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a", "a\r\n"},         {"a\nb", "a\r\nb\r\n"},     {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\rb\nc", "a\r\nb\r\nc\r\n"}, {"", "\r\n"},          {"a\n\nb", "a\r\n\r\nb\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(NormalizeLineBreaks(c.in), c.out) << c.in;
}

TEST(ProcedureText, LongLinesAreBroken) {
    // One line of 140 characters without breaks, blanks at 10, 75 and 130:
    // broken first at its first blank from the 8th character on, then at
    // the first blank from the new line's 69th character on; the rest after
    // 130 is short.
    std::string line(140, 'x');
    for (size_t k : {10u, 75u, 130u}) line[k] = ' ';
    BreakLongLines(line);
    EXPECT_EQ(line[10], '\r');
    EXPECT_EQ(line[75], ' ');
    EXPECT_EQ(line[130], '\r');
    // After a break of its own the text breaks a long last line at its
    // 69th character or later.
    std::string text = "short\n" + std::string(100, 'y');
    text[6 + 30] = ' ';
    text[6 + 70] = ' ';
    BreakLongLines(text);
    EXPECT_EQ(text[6 + 30], ' ');
    EXPECT_EQ(text[6 + 70], '\r');
}

TEST(ProcedureText, ProcedureCalls) {
    struct Case {
        const char* in;
        char quote;
        bool useOwner; // QSUseProcOwner=YES
        const char* out; // null: refused
    } cases[] = {
        {"EXEC dbo.myproc;1 5", '"', true, "EXEC \"dbo\".myproc   5"},
        {"exec myproc;0", 0, true, "exec myproc  "},
        {"execute  other.proc;2 @a = 1", '"', true, "execute  \"other\".proc;2 @a = 1"},
        {"EXEC p;10", 0, true, "EXEC p;10"},
        {"EXEC p;21", 0, true, "EXEC p;21"},
        {"EXEC [odd].p", '[', true, "EXEC [odd].p"},
        {"EXEC o\"x.p", '"', true, "EXEC \"o\"\"x\".p"},
        {"EXEC own.p", 0, true, "EXEC own.p"},
        {"EXEC a-b.p", 0, true, nullptr}, // an owner that is no plain name, with nothing to quote it
        {"  myproc", 0, true, "  myproc"},
        // Without the owner the qualifier and its dot become blanks.
        {"EXEC dbo.myproc;1 5", '"', false, "EXEC     myproc   5"},
        {"EXEC a-b.c.p", 0, false, "EXEC       p"},
        // Under the double-byte code page below, an owner whose character
        // ends in the quote's byte is quoted whole.
        {"EXEC \x83]x.p", '[', true, "EXEC [\x83]x].p"},
        {"EXEC \x83`.p", '`', true, "EXEC `\x83``.p"},
    };
    w32::ScopedSetting acp("W32_ACP", "932");
    for (const Case& c : cases) {
        std::string out;
        bool ok = RewriteProcedureCall(c.in, c.quote, c.useOwner, &out);
        EXPECT_EQ(ok, c.out != nullptr) << c.in;
        if (c.out) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
}

} // namespace
