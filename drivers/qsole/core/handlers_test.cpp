// The request handlers over a SQLite file: each request's answer on a
// connected record and its failure, as the host sees them in the record.
#include "statement_test_support.h"

#include "ole_syntax_manager.h"
#include "ole_transaction.h"

#include "oledb/sqlite_provider.h"
#include "qsvm/qsvm.h"
#include "w32/mbstring.h"
#include "w32/window.h"

namespace {

struct Handlers : StatementFixture {
    void ini(const std::string& text) { tw::test::write_file(dir.file("qsodb.ini"), text); }
    // A request whose one argument is requestArgs word 1.
    int32_t send_with(int32_t code, const void* argument) {
        r->requestArgs[1] = reinterpret_cast<intptr_t>(argument);
        int32_t answer = send(code);
        r->requestArgs[1] = 0;
        return answer;
    }
};

// The syntax profile of the capability tests: patterns for some keys, one
// blank (the DBMS has no such statement) for others.
const char* const kCapabilityIni = "[SQLite]\nQSSyntax=CAPS\nQSPrimaryKeyName=YES\n"
                                   "QSTDateTimeInvalidInSearch=NO\n"
                                   "[CAPS]\nRenameTable=ALTER TABLE &TableName RENAME TO &NewName\n"
                                   "DropPrimaryKey=\" \"\nDropForeignKey=ALTER TABLE &TableName DROP &KeyName\n"
                                   "ColumnIndex=&ColumnName &Descending\n";

TEST_F(Handlers, CapabilitiesFromTheDefinitionInterfacesAndTheProfile) {
    struct Case {
        int32_t code;
        int32_t withInterfaces, withoutInterfaces;
    } cases[] = {
        {127, 1, 1}, // the pattern is there
        {128, 1, 0}, {130, 1, 0}, {146, 1, 0}, {195, 1, 0}, {196, 1, 0}, {197, 1, 0}, {198, 1, 0},
        {213, 0, 1}, // inverted; a blank pattern is no pattern
        {214, 0, 0}, // inverted; the pattern is there
        {317, 1, 0}, {322, 1, 0}, // the interface alone
        {133, 1, 1}, {212, 1, 1}, {194, 0, 0},
    };
    ini(kCapabilityIni);
    for (bool interfaces : {true, false}) {
        oledbsvc_set_test_hooks(interfaces ? "" : "nointerface=ITableDefinition,IIndexDefinition");
        ASSERT_EQ(connect(), 0) << message();
        for (const Case& c : cases) {
            EXPECT_EQ(send(c.code), 0) << c.code << " " << message();
            EXPECT_EQ(r->result, interfaces ? c.withInterfaces : c.withoutInterfaces) << c.code;
        }
        // Without IIndexDefinition the index requests say why.
        EXPECT_EQ(send(330), interfaces ? 0 : 999);
        EXPECT_EQ(r->result, interfaces ? 1 : 0);
        if (!interfaces) {
            EXPECT_TRUE(message().ends_with(" IIndexDefinition")) << message();
        }
        send(4);
    }
    oledbsvc_set_test_hooks("");
}

// Request 172 writes owner and name each in the connection's quotes, a
// quote inside doubled, so a hostile name stays one name.
TEST_F(Handlers, QuotedNames) {
    ini("[SQLite]\nIdentifierQuoteChar=\"\n");
    ASSERT_EQ(connect("DelimitIdentifier=yes"), 0) << message();
    struct Case {
        const char* name;
        const char* quoted;
    } cases[] = {
        {"dbo.orders", "\"dbo\".\"orders\""},
        {"orders", "\"orders\""},
        {"a\"b", "\"a\"\"b\""},
        {"x.y.z", "\"x\".\"y.z\""}, // a second dot stays inside the name
        {"o\".\"; drop table t; --", "\"o\"\"\".\"\"\"; drop table t; --\""},
    };
    char buffer[kHostQuotedNameSize];
    for (const Case& c : cases) {
        qsvm_RecordSetText(r, &r->statementText, c.name);
        EXPECT_EQ(send_with(172, buffer), 0) << message();
        EXPECT_STREQ(buffer, c.quoted);
    }
    // A name that cannot fit is refused, the buffer untouched.
    std::string huge(kHostQuotedNameSize, '"');
    qsvm_RecordSetText(r, &r->statementText, huge.c_str());
    strcpy(buffer, "kept");
    EXPECT_EQ(send_with(172, buffer), 999);
    EXPECT_STREQ(buffer, "kept");
    send(4);
    // Without a quote character the buffer is not touched.
    ASSERT_EQ(connect(), 0) << message();
    qsvm_RecordSetText(r, &r->statementText, "dbo.orders");
    EXPECT_EQ(send_with(172, buffer), 0);
    EXPECT_STREQ(buffer, "kept");
}

// Under a double-byte code page a name whose character ends in the byte of
// the closing quote is quoted whole: the statement made with it creates
// that table and nothing after it runs.
TEST_F(Handlers, DoubleByteNamesAreQuotedWhole) {
    const DoubleBytePage* page = RunUnderDoubleBytePages(dir);
    if (!page) return;
    const std::string quotes = "[`\"";
    for (char quote : quotes) {
        SCOPED_TRACE(quote);
        ini(std::string("[SQLite]\nIdentifierQuoteChar=") + quote + "\n");
        ASSERT_EQ(connect("DelimitIdentifier=yes"), 0) << message();
        ASSERT_EQ(exec("create table if not exists victim(x int)"), 0) << message();
        for (char trail : {']', '`'}) {
            std::string name = std::string(1, page->lead) + trail + " (x int); drop table victim; --" + quote;
            qsvm_RecordSetText(r, &r->statementText, ("main." + name).c_str());
            char buffer[kHostQuotedNameSize];
            ASSERT_EQ(send_with(172, buffer), 0) << message();
            std::string create = std::string("create table ") + buffer + " (y int)";
            // Under 949 "]" is never a trail byte but a quote of its own,
            // doubled, and SQLite takes no "]" inside brackets.
            if (quote == '[' && _mbschr(reinterpret_cast<const unsigned char*>(name.c_str()), ']')) {
                EXPECT_EQ(exec(create), 999) << buffer;
                continue;
            }
            ASSERT_EQ(exec(create), 0) << buffer << ": " << message();
            EXPECT_EQ(rows("select count(*) from sqlite_master where name = '" + Utf8OfAnsi(name) + "'"),
                      (std::vector<std::vector<std::string>>{{"1"}}))
                << buffer;
        }
        EXPECT_EQ(rows("select count(*) from victim").size(), 1u) << "no name reached beyond its quotes";
        send(4);
    }
}

// Request 276 reads the last identity through its own column buffer and
// leaves the host's column buffers as they were.
TEST_F(Handlers, IdentityValueKeepsTheHostsColumnBuffers) {
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_EQ(exec("create table t(id integer primary key, a int)"), 0) << message();
    ASSERT_EQ(exec("insert into t(a) values (5), (6), (7)"), 0) << message();
    int32_t value = 0;
    // No GetIdentity pattern: the request fails, and says so.
    EXPECT_EQ(send_with(276, &value), 999);
    EXPECT_EQ(r->result, 0);
    EXPECT_NE(message(), "");

    ini("[SQLite]\nQSSyntax=IDS\n[IDS]\nGetIdentity=select last_insert_rowid()\n");
    send(4);
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_EQ(exec("insert into t(a) values (8)"), 0) << message();
    HostColumnBuffer hostBuffers[2] = {};
    r->columnBuffers = hostBuffers;
    r->columnBufferCount = 2;
    r->requestArgs[5] = 5; // a 32-bit integer
    EXPECT_EQ(send_with(276, &value), 0) << message();
    EXPECT_EQ(r->result, 1);
    EXPECT_EQ(value, 4);
    HostColumnBuffer* after = r->columnBuffers;
    uint32_t count = r->columnBufferCount;
    EXPECT_EQ(after, hostBuffers);
    EXPECT_EQ(count, 2u);
    // A decimal comes as the host's 16 bytes.
    HostDecimal decimal{};
    r->requestArgs[5] = 4;
    EXPECT_EQ(send_with(276, &decimal), 0) << message();
    char text[32];
    ASSERT_GT(qsvm_DecimalToText(&decimal, text, sizeof text), 0);
    EXPECT_STREQ(text, "4");
    r->columnBuffers = nullptr;
    r->columnBufferCount = 0;
    // The connection is free for the next statement.
    ASSERT_EQ(exec("select count(*) from t"), 0) << message();
}

// Request 276 writes the identity whole in the host type asked for, and
// nothing past it.
TEST_F(Handlers, IdentityValueFillsItsHostType) {
    ini("[SQLite]\nQSSyntax=IDS\n[IDS]\nGetIdentity=select last_insert_rowid()\n");
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_EQ(exec("create table t(id integer primary key, a int)"), 0) << message();
    auto bytes = [](auto v) {
        std::string out(sizeof v, '\0');
        memcpy(out.data(), &v, sizeof v);
        return out;
    };
    HostDecimal big{};
    ASSERT_NE(qsvm_DecimalFromText(&big, "5000000000"), nullptr);
    struct Case {
        int64_t identity;
        uint32_t hostType;
        std::string expected; // empty: refused
    } cases[] = {
        {5000000000, 23, bytes(int64_t{5000000000})}, {5000000000, 3, bytes(5e9)}, {5000000000, 4, bytes(big)},
        {5000000000, 5, ""},                          {77, 6, bytes(int16_t{77})}, {77, 11, bytes(uint8_t{77})},
        {77, 5, bytes(int32_t{77})},
    };
    int64_t last = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.identity) + " into host type " + std::to_string(c.hostType));
        if (c.identity != last) {
            ASSERT_EQ(exec("insert into t(id, a) values (" + std::to_string(c.identity) + ", 1)"), 0) << message();
        }
        last = c.identity;
        uint8_t value[24];
        memset(value, 0xEE, sizeof value);
        r->requestArgs[5] = c.hostType;
        int32_t answer = send_with(276, value);
        if (c.expected.empty()) {
            EXPECT_EQ(answer, 999);
            EXPECT_NE(message().find("beyond the range"), std::string::npos) << message();
            EXPECT_EQ(value[0], 0xEE) << "written into";
            continue;
        }
        EXPECT_EQ(answer, 0) << message();
        EXPECT_EQ(r->result, 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(value), c.expected.size()), c.expected);
        EXPECT_EQ(value[c.expected.size()], 0xEE) << "written past the value";
    }
    r->requestArgs[5] = 0;
}

// Request 49: literals of dates, times and timestamps, in the escape forms
// unless the connection names a picture; a value that is neither is
// refused.
TEST_F(Handlers, DateAndTimeLiterals) {
    HostDateTime stamp{789000, 101, 1, 3, 4, 5, 6, 0};
    HostDateTime date = stamp, time = stamp, neither = stamp;
    date.hour = kHostNoTime;
    time.year = kHostNoDate;
    neither.hour = kHostNoTime;
    neither.year = kHostNoDate;
    auto literal = [&](const HostDateTime& v) {
        send_with(49, &v);
        return r->result ? std::string(reinterpret_cast<const char*>(r->result)) : std::string("(none)");
    };
    ASSERT_EQ(connect(), 0) << message();
    EXPECT_EQ(literal(stamp), "{ts '2001-02-03 04:05:06.789'}");
    EXPECT_EQ(literal(date), "{d '2001-02-03' }");
    EXPECT_EQ(literal(time), "{t '04:05:06'}");
    EXPECT_EQ(literal(neither), "(none)");
    EXPECT_EQ(int(r->returnCode), 999);
    EXPECT_EQ(message(), "The date or time value has neither a date nor a time part.");
    send(4);
    ASSERT_EQ(connect("dateformat=\"'#'dd/mm/yyyy'#'\",timeformat=hh:mm"), 0) << message();
    EXPECT_EQ(literal(date), "#03/02/2001#");
    EXPECT_EQ(literal(time), "04:05");
    send(4);
    // A picture the host cannot read gives the host's message.
    ASSERT_EQ(connect("datetimeformat=\"yyyy-mm-dd 'unclosed\""), 0) << message();
    EXPECT_EQ(literal(stamp), "(none)");
    EXPECT_EQ(int(r->returnCode), 999);
    EXPECT_NE(message(), "");
}

// The outer-join style from OJSyntax, the profile and the provider's SQL
// support; requests 173, 183, 207 answer it and 84 writes the condition.
TEST_F(Handlers, OuterJoinStylesAndTexts) {
    const std::string profile = "[SQLite]\nQSSyntax=OJ\n[OJ]\nQSOuterJoin=&FirstJoin&OuterJoin1&Operator&OuterJoin2 "
                                "&SecondJoin\nQSOuterJoinOperator=*\n";
    const std::string patternOnly = "[SQLite]\nQSSyntax=OJ\n[OJ]\nQSOuterJoin=&FirstJoin&Operator &SecondJoin\n";
    struct Case {
        const char* ini;
        const char* parameters;
        int32_t a173, a183;
        const char* text; // null: 84 fails with message 1250
    } cases[] = {
        {"", "OJSyntax=ANSI", 1, 1, "a LEFT OUTER JOIN b ON a.x = b.y"},
        {"", "OJSyntax=ANSI_Escape,providerstring='SQLSupport=256'", 1, 1, "{oj a LEFT OUTER JOIN b ON a.x = b.y}"},
        {"", "OJSyntax=ANSI_Escape", 1, 1, nullptr}, // the provider has no escape clauses
        {"", "OJSyntax=QS,providerstring='SQLSupport=256'", 1, 1, "{oj a LEFT OUTER JOIN b ON a.x = b.y}"},
        {"", "OJSyntax=QS,providerstring='SQLSupport=192'", 1, 1, "a LEFT OUTER JOIN b ON a.x = b.y"},
        {"", "OJSyntax=QS", 0, 0, nullptr},
        {profile.c_str(), "OJSyntax=QS", 1, 0, "a.x *= b.y"},
        {patternOnly.c_str(), "OJSyntax=QS", 0, 0, nullptr},
        {"", "OJSyntax=none", 0, 0, nullptr},
    };
    char output[kHostOuterJoinTextSize];
    HostOuterJoinRequest join{"a.x", "b.y", "=", "a.x", output};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        ini(c.ini);
        ASSERT_EQ(connect(c.parameters), 0) << message();
        // 84 first: it settles the style itself.
        output[0] = 0;
        char* kept = r->statementText;
        r->statementText = reinterpret_cast<char*>(&join);
        int32_t answer = send(84);
        r->statementText = kept;
        if (c.text) {
            EXPECT_EQ(answer, 0) << message();
            EXPECT_STREQ(output, c.text);
        } else {
            EXPECT_EQ(answer, 999);
            EXPECT_EQ(message(), "The current database does not support the outer join syntax.\nDo you want to continue?");
        }
        EXPECT_EQ(send(173), 0);
        EXPECT_EQ(r->result, c.a173);
        for (int32_t code : {183, 207}) {
            EXPECT_EQ(send(code), 0);
            EXPECT_EQ(r->result, c.a183) << code;
        }
        send(4);
    }
}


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

namespace {

// Request 116: a second connection on the record that shares the first's
// provider session and type lists; a statement runs on it while the
// first's rows are pending, and the two end in either order with nothing
// left on the host heap.
TEST_F(Handlers, SecondConnectionEndsInEitherOrder) {
    for (bool firstEndsFirst : {true, false}) {
        SCOPED_TRACE(firstEndsFirst);
        ASSERT_EQ(connect(), 0) << message();
        if (firstEndsFirst) {
            ASSERT_EQ(exec("create table t(a int)"), 0) << message();
            ASSERT_EQ(exec("insert into t values (1), (2)"), 0) << message();
        }
        void* first = r->driverObject;
        ASSERT_EQ(send(124), 0);
        intptr_t types = r->result;
        ASSERT_GT(types, 0);
        // The first connection's rows are pending.
        ASSERT_EQ(exec("select a from t order by a"), 0) << message();
        ASSERT_EQ(send(22, 1), 0) << message();
        give_buffers();
        ASSERT_EQ(send(25), 0) << message();
        ASSERT_EQ(send(23), 0) << message();
        EXPECT_EQ(*static_cast<int32_t*>(descriptors()[0]->data), 1);
        HostList* firstDescriptors = r->resultDescriptors;
        r->resultDescriptors = nullptr;

        ASSERT_EQ(send(116), 0) << message();
        void* second = r->driverObject;
        ASSERT_NE(second, first);
        // The types come from the first connection's list.
        ASSERT_EQ(send(124), 0);
        EXPECT_EQ(r->result, types);
        ASSERT_EQ(exec("select count(*) from t"), 0) << message();
        ASSERT_EQ(send(22, 1), 0) << message();
        give_buffers();
        ASSERT_EQ(send(25), 0) << message();
        ASSERT_EQ(send(23), 0) << message();
        EXPECT_EQ(*static_cast<int32_t*>(descriptors()[0]->data), 2);
        EXPECT_EQ(send(38), 0);
        EXPECT_EQ(r->result, 1); // a second connection answers 1 rows
        qsvm_DescriptorsFree(r);

        // Back to the first: its next row is still there.
        r->driverObject = first;
        r->resultDescriptors = firstDescriptors;
        ASSERT_EQ(send(23), 0) << message();
        EXPECT_EQ(*static_cast<int32_t*>(descriptors()[0]->data), 2);
        EXPECT_EQ(send(23), 1);

        // One ends, the other still works, then it ends too.
        void* later = firstEndsFirst ? second : first;
        r->driverObject = firstEndsFirst ? first : second;
        ASSERT_EQ(send(4), 0) << message();
        r->driverObject = later;
        ASSERT_EQ(send(124), 0);
        EXPECT_EQ(r->result, types);
        ASSERT_EQ(exec("select count(*) from t"), 0) << message();
        ASSERT_EQ(send(4), 0) << message();
        EXPECT_EQ(r->driverObject, nullptr);
        EXPECT_EQ(qsvm_HeapMisuse(heap), 0u);
    }
    // Without a first connection there is nothing to share.
    EXPECT_EQ(send(116), 999);
    EXPECT_EQ(message(), "Request 116 needs a connected record.");
    EXPECT_EQ(r->driverObject, nullptr);
}

} // namespace

namespace {

std::string g_boxText, g_boxCaption;
UINT g_boxType = 0;

int RememberBox(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    g_boxText = text ? text : "";
    g_boxCaption = caption ? caption : "";
    g_boxType = type;
    return IDOK;
}

// Request 67: the connect kind decides whether the user may be asked; the
// catalog tables are made after the connect, and a catalog that cannot be
// made is a warning that leaves the connection; a failed connect is shown
// in a message box, and the record keeps no connection and nothing on the
// heap.
TEST_F(Handlers, ConnectWithPrompt) {
    w32_set_message_box_hook(RememberBox);
    HostConnectPrompt block{};
    char caption[] = "Sales";
    block.caption = caption;
    block.promptMode = 4;
    ini("[SQLite]\nQSCatalogGrant=NO\n");
    qsvm_RecordSetText(r, &r->connectParameters,
                       ("PROVIDER=TWSQLite,datasource='" + dir.file("sales.db") + "'").c_str());
    EXPECT_EQ(send_with(67, &block), 0) << message();
    EXPECT_EQ(int(r->promptFlag), 1);
    EXPECT_NE(r->driverObject, nullptr);
    EXPECT_EQ(int(r->catalogChecked), 0);
    EXPECT_EQ(g_boxText, "");
    EXPECT_EQ(rows("select name from sqlite_master where name = 'qscatcol'"),
              (std::vector<std::vector<std::string>>{{"qscatcol"}}));
    ASSERT_EQ(exec("select 1"), 0) << message();
    send(4);

    // SQLite cannot grant: the catalog is not made, and the connection stays.
    ini("");
    qsvm_RecordSetText(r, &r->connectParameters,
                       ("PROVIDER=TWSQLite,datasource='" + dir.file("other.db") + "'").c_str());
    EXPECT_EQ(send_with(67, &block), 0) << message();
    EXPECT_EQ(message(), "");
    EXPECT_EQ(int(r->catalogChecked), 1);
    EXPECT_TRUE(g_boxText.ends_with("Catalog tables could not be created and are not available for use."))
        << g_boxText;
    EXPECT_EQ(g_boxType, UINT(MB_ICONEXCLAMATION));
    ASSERT_EQ(exec("select 1"), 0) << message();
    send(4);
    r->catalogChecked = 0;

    block.promptMode = 1;
    qsvm_RecordSetText(r, &r->connectParameters, "PROVIDER=NoSuchProvider");
    EXPECT_EQ(send_with(67, &block), 999);
    EXPECT_EQ(int(r->promptFlag), 0);
    EXPECT_EQ(message(), "");
    EXPECT_EQ(g_boxText, "Invalid OLE DB provider name specified.");
    EXPECT_EQ(g_boxCaption, "Sales");
    EXPECT_EQ(g_boxType, UINT(MB_ICONHAND));
    EXPECT_EQ(r->driverObject, nullptr);
    w32_set_message_box_hook(nullptr);
}

} // namespace

namespace {

OleConnection* ConnectionOf(HostRequest* r) {
    OleConnection* c = nullptr;
    static_cast<OleTransaction*>(r->driverObject)->GetConnection(&c);
    return c;
}

// Request 64 hands back a copy of the host's descriptor in a list of its
// own, the table name cut to its field; the connection finds a named
// column of a rowset.
TEST_F(Handlers, ColumnAttributesAndConnectionServices) {
    ini("[SQLite]\nQSCatalogGrant=NO\n");
    ASSERT_EQ(connect(), 0) << message();
    // The attributes are read from the catalog tables, which a host's
    // connect with request 67 makes.
    ASSERT_EQ(ConnectionOf(r)->GetSyntaxManager()->CreateCatalogTables(), S_OK) << message();
    HostDescriptor given{};
    char name[] = "qty", type[] = "INT", label[] = "the host's";
    given.name = name;
    given.typeName = type;
    given.label = label;
    given.hostType = 5;
    for (std::string table : {std::string(), std::string("stock"), std::string(300, 't')}) {
        qsvm_RecordSetText(r, &r->statementText, table.c_str());
        ASSERT_EQ(send_with(64, &given), 0) << message();
        auto* list = reinterpret_cast<HostList*>(r->result);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count, 1u);
        auto* copy = static_cast<HostDescriptor*>(list->first->item);
        EXPECT_NE(copy, &given);
        EXPECT_STREQ(copy->name, "qty");
        EXPECT_NE(copy->name, name);
        EXPECT_EQ(copy->label, nullptr);
        EXPECT_EQ(std::string(copy->tableName), table.substr(0, 128));
        // The host frees the list as it frees descriptors.
        r->resultDescriptors = list;
        qsvm_DescriptorsFree(r);
    }

    OleConnection* c = ConnectionOf(r);
    DBCOLUMNINFO columns[2] = {};
    char16_t id[] = u"ID", orders[] = u"ORDERS_ID";
    columns[0].pwszName = reinterpret_cast<LPOLESTR>(id);
    columns[1].pwszName = reinterpret_cast<LPOLESTR>(orders);
    columns[0].iOrdinal = 1;
    columns[1].iOrdinal = 2;
    DBORDINAL index = 9;
    r->requestArgs[2] = reinterpret_cast<intptr_t>("t.orders_id");
    EXPECT_EQ(c->FindColumnOrdinal(columns, 2, &index), S_OK);
    EXPECT_EQ(index, 1u);
    r->requestArgs[2] = reinterpret_cast<intptr_t>("t.missing");
    EXPECT_EQ(c->FindColumnOrdinal(columns, 2, &index), E_FAIL);
    r->requestArgs[2] = 0;
}

} // namespace
