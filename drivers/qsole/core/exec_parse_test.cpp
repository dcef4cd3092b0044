// Exec statements through the driver: the text read into a procedure call
// on a provider procedure, its arguments matched by name, the call run
// with its outputs delivered once (requests 23 and 56); and the table of
// texts with what the parse makes of them or the message it leaves.
#include <string>

#include "statement_test_support.h"

namespace {

struct ExecStatement : StatementFixture {
    void make_procedures() {
        ASSERT_EQ(connect(), 0) << message();
        make_add_stock();
        ASSERT_EQ(exec("create procedure kinds(@i int, out @s varchar(4), @d date, @t time, @ts datetime, "
                       "@m decimal(10,2), @r real, @b bigint) as set @s = @s"),
                  0)
            << message();
    }
    // The provider's command text after the last execution.
    std::string command_text() {
        std::string out;
        LPOLESTR text = nullptr;
        GUID dialect = DBGUID_DEFAULT;
        OleCommand* command = session()->CurrentCommand();
        if (command && command->GetCommandText() &&
            SUCCEEDED(command->GetCommandText()->GetCommandText(&dialect, &text)) && text)
            for (LPOLESTR c = text; *c; ++c) out.push_back(char(*c));
        CoTaskMemFree(text);
        return out;
    }
};

TEST_F(ExecStatement, CallWithOutputsDeliveredOnceThroughTheDescriptors) {
    make_procedures();
    ASSERT_EQ(exec("exec @rc = add_stock @name = 'bo''lt', @count = 21 output, @note = null OUT"), 0) << message();
    EXPECT_EQ(command_text(), "{ ? = call add_stock( ?, ?, ?)}");
    // The result set of the body first.
    ASSERT_EQ(send(22, 1), 0) << message();
    give_buffers();
    ASSERT_EQ(send(25), 0) << message();
    ASSERT_EQ(send(23), 0) << message();
    auto d = descriptors();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_STREQ(static_cast<char*>(d[0]->data), "bo'lt");
    EXPECT_EQ(send(23), 1);
    EXPECT_EQ(send(96), 0);
    // Then the return value and the two outputs.
    ASSERT_EQ(send(22, 1), 0) << message();
    d = descriptors();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_STREQ(d[0]->name, "RETURN_VALUE");
    EXPECT_STREQ(d[1]->name, "PARAMETER1");
    EXPECT_STREQ(d[2]->name, "PARAMETER2");
    give_buffers();
    ASSERT_EQ(send(23), 0) << message();
    int32_t value = 0;
    memcpy(&value, d[0]->data, 4);
    EXPECT_EQ(value, 1);
    memcpy(&value, d[1]->data, 4);
    EXPECT_EQ(value, 42);
    EXPECT_STREQ(static_cast<char*>(d[2]->data), "added bo'lt");
    EXPECT_EQ(send(23), 1) << "delivered once";
    EXPECT_EQ(send(96), 3);
    EXPECT_EQ(rows("select name, qty from stock"), (std::vector<std::vector<std::string>>{{"bo'lt", "21"}}));
    // A parameter without an argument is DEFAULT in the call.
    ASSERT_EQ(exec("exec add_stock @name = 'gap', @note = null out"), 0) << message();
    EXPECT_EQ(command_text(), "{ call add_stock( ?, DEFAULT, ?)}");
}

// A decimal output travels as text and is described as a decimal (host
// type 4) whose length is the parameter's own size, room for its value.
TEST_F(ExecStatement, ADecimalOutputIsDescribedAsADecimalOfTheParameterSize) {
    make_procedures();
    ASSERT_EQ(exec("create procedure price(out @m decimal(10,2)) as set @m = 12.5"), 0) << message();
    ASSERT_EQ(exec("exec price @m = 0 out"), 0) << message();
    ASSERT_EQ(send(22, 1), 0) << message();
    auto d = descriptors();
    ASSERT_EQ(d.size(), 1u);
    uint32_t hostType = d[0]->hostType, length = d[0]->length, scale = d[0]->scale;
    EXPECT_EQ(hostType, 4u);
    EXPECT_EQ(length, 44u);
    EXPECT_EQ(scale, 2u);
    give_buffers();
    ASSERT_EQ(send(23), 0) << message();
    HostDecimal value;
    memcpy(&value, d[0]->data, sizeof value);
    char text[64] = {};
    qsvm_DecimalToText(&value, text, sizeof text);
    EXPECT_STREQ(text, "12.50");
}

TEST_F(ExecStatement, CallWithOutputsDeliveredOnceThroughTheColumnBuffers) {
    make_procedures();
    // An argument left out is DEFAULT; one without OUT is passed as input.
    ASSERT_EQ(exec("execute @rc=add_stock @count = 5 out, @name='nut'"), 0) << message();
    EXPECT_EQ(command_text(), "{ ? = call add_stock( ?, ?)}");
    ASSERT_EQ(send(53), 0) << message();
    EXPECT_EQ(r->result, 2);
    char name[21];
    int32_t qty = 0, nulls[3] = {5, 5, 5};
    HostColumnBuffer buffers[3] = {};
    buffers[0].data = name;
    buffers[0].indicator = &nulls[0];
    buffers[1].data = &qty;
    buffers[1].indicator = &nulls[1];
    r->columnBuffers = buffers;
    r->columnBufferCount = 2;
    ASSERT_EQ(send(54), 0) << message();
    ASSERT_EQ(send(55), 0) << message();
    memset(name, 'x', sizeof name); // a buffer that starts with 0 would be handed a new string
    ASSERT_EQ(send(56), 0) << message();
    EXPECT_STREQ(name, "nut");
    EXPECT_EQ(qty, 5);
    EXPECT_EQ(send(56), 1) << "the end of the rows";
    // The return value and the count; the note was not asked for.
    ASSERT_EQ(send(53), 0) << message();
    EXPECT_EQ(r->result, 2);
    int32_t result = 0, count = 0;
    buffers[0] = HostColumnBuffer{};
    buffers[0].data = &result;
    buffers[0].indicator = &nulls[0];
    buffers[1] = HostColumnBuffer{};
    buffers[1].data = &count;
    buffers[1].indicator = &nulls[1];
    ASSERT_EQ(send(54), 0) << message();
    ASSERT_EQ(send(56), 0) << message();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(nulls[1], 0);
    EXPECT_EQ(send(56), 1) << "delivered once";
    r->columnBuffers = nullptr;
    r->columnBufferCount = 0;
}

// The session's next statement runs on the command object of the last
// one, made anew: nothing of a call carries over, neither its call text,
// its outputs nor its count of rows.
TEST_F(ExecStatement, TheNextStatementKeepsNothingOfACall) {
    make_procedures();
    ASSERT_EQ(exec("exec @rc = add_stock @name = 'bolt', @count = 21 output, @note = null OUT"), 0) << message();
    ASSERT_EQ(send(22, 1), 0) << message();
    give_buffers();
    ASSERT_EQ(send(25), 0) << message();
    while (send(23) == 0) {
    }
    EXPECT_EQ(send(96), 0);
    ASSERT_EQ(send(22, 1), 0) << message();
    give_buffers();
    ASSERT_EQ(send(23), 0) << message();

    ASSERT_EQ(exec("select qty from stock"), 0) << message();
    EXPECT_EQ(command_text(), "select qty from stock");
    ASSERT_EQ(send(22, 1), 0) << message();
    auto d = descriptors();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_STREQ(d[0]->name, "qty");
    give_buffers();
    ASSERT_EQ(send(25), 0) << message();
    ASSERT_EQ(send(23), 0) << message();
    int32_t value = 0;
    memcpy(&value, d[0]->data, 4);
    EXPECT_EQ(value, 21);
    EXPECT_EQ(send(23), 1);
    EXPECT_FALSE(session()->CommandOutputsPending());

    ASSERT_EQ(exec("update stock set qty = 5 where qty = 0"), 0) << message();
    send(38);
    EXPECT_EQ(r->result, 0) << "no row changed, not the last statement's count";
    EXPECT_EQ(rows("select name, qty from stock"), (std::vector<std::vector<std::string>>{{"bolt", "21"}}));
}

// A host prepares an exec statement once and executes it in a loop: every
// execution is the call with its arguments, and each one's outputs come
// once.
TEST_F(ExecStatement, PreparedCallExecutedTwiceRunsWithItsArgumentsEachTime) {
    make_procedures();
    const char* call = "exec @rc = add_stock @name = 'bolt', @count = 21 output, @note = null OUT";
    ASSERT_EQ(exec(call, 2), 0) << message();
    for (int32_t run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(exec(call, 5), 0) << message();
        EXPECT_EQ(command_text(), "{ ? = call add_stock( ?, ?, ?)}");
        // The body's rows: one bolt more each time.
        ASSERT_EQ(send(22, 1), 0) << message();
        give_buffers();
        ASSERT_EQ(send(25), 0) << message();
        int32_t fetched = 0;
        while (send(23) == 0) ++fetched;
        EXPECT_EQ(fetched, run);
        EXPECT_EQ(send(96), 0);
        // The return value counts the rows; the count was passed in as 21.
        ASSERT_EQ(send(22, 1), 0) << message();
        auto d = descriptors();
        ASSERT_EQ(d.size(), 3u);
        give_buffers();
        ASSERT_EQ(send(23), 0) << message();
        int32_t value = 0;
        memcpy(&value, d[0]->data, 4);
        EXPECT_EQ(value, run);
        memcpy(&value, d[1]->data, 4);
        EXPECT_EQ(value, 42);
        EXPECT_STREQ(static_cast<char*>(d[2]->data), "added bolt");
        EXPECT_EQ(send(23), 1) << "delivered once";
        EXPECT_EQ(send(96), 3);
    }
    EXPECT_EQ(rows("select name, qty from stock"),
              (std::vector<std::vector<std::string>>{{"bolt", "21"}, {"bolt", "21"}}));
    // Once another program has dropped the procedure, the statement can no
    // longer be read as a call and runs as written, not as the last call.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("sales.db").c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "delete from tw_procedures", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(exec(call, 5), 999);
    EXPECT_EQ(command_text(), call);
}

// What the parse makes of each text: the call's arguments in order (their
// positions, directions and values) or its message, with returnCode 0
// either way so that a text it cannot read runs as written.
TEST_F(ExecStatement, ParseTable) {
    make_procedures();
    OleCommand* command = nullptr;
    ASSERT_EQ(session()->GetCommand(&command), S_OK);
    struct Case {
        const char* text;
        const char* parsed; // the arguments, or empty when the parse fails
        const char* message;
    };
    const Case cases[] = {
        // Quoted values, a doubled quote, OUT and OUTPUT in any case.
        {"exec add_stock @name = 'it''s', @count = 3 OUT", "1 in 'it's'; 2 out 3", ""},
        {"EXEC add_stock @count=3 output,@name='a b'", "1 in 'a b'; 2 out 3", ""},
        {"exec add_stock @name = null, @note = 'x' out", "1 in null; 3 out 'x'", ""},
        {"exec add_stock @name = 'null'", "1 in 'null'", ""},
        {"exec add_stock @name = bolt in", "1 in 'bolt'", ""},
        // The return-value form puts the return value first.
        {"exec @r = add_stock @name = 'x'", "1 return; 2 in 'x'", ""},
        {"exec add_stock", "none", ""},
        // Escapes give the text between their quotes.
        {"exec kinds @d = {d '2024-02-29'}, @t = {t '13:45:10'}, @ts = {ts '2024-02-29 13:45:10'}",
         "3 in 2024-02-29; 4 in 13:45:10; 5 in 2024-02-29 13:45:10", ""},
        // Numbers; a text longer than its parameter is cut to it.
        {"exec kinds @i = -7, @m = 12.50, @r = 1.5, @b = 9000000000, @s = 'abcdefghij' out",
         "1 in -7; 2 out 'abcd'; 6 in '12.50'; 7 in 1.5; 8 in 9000000000", ""},
        // Errors, with their texts.
        {"exec add_stock @name = 'x' inout", "", "Syntax Error near @name"},
        {"exec add_stock @name 'x'", "", "Syntax Error near @name"},
        {"exec add_stock @name = 'open", "", "Syntax Error near @name"},
        {"exec kinds @d = {d '2024-02-29'", "", "Syntax Error near @d"},
        {"exec kinds @d = {fn now()}", "", "Syntax Error near @d"},
        {"exec add_stock @name = 'x' @count = 1", "", "Syntax Error near @name"},
        {"exec add_stock @name = 'x',", "", "Syntax Error near ,"},
        {"exec kinds @i = seven", "", "Syntax Error near @i"},
        {"exec kinds @d = 'not a date'", "", "Syntax Error near @d"},
        {"exec add_stock @colour = 'red'", "", "@colour is not a parameter for procedure add_stock"},
        {"exec add_stock name = 'x'", "", "name is not a parameter for procedure add_stock"},
        {"exec add_stock @name = 'x' out", "",
         "@name was defined as OUTPUT but the actual parameter not declared OUTPUT."},
        {"exec @r = kinds @i = 1", "", "The Procedure Has No Return Value. "},
        {"exec missing @a = 1", "", ""},
        {"exec a..b @a = 1", "", ""},
        {"exec .b", "", ""},
        {"exec a.b.c.d", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        r->messageText[0] = 0;
        HostList* list = nullptr;
        HRESULT hr = command->ParseProcedureCall(c.text, &list);
        EXPECT_EQ(r->returnCode, 0);
        if (!*c.parsed) {
            EXPECT_TRUE(FAILED(hr));
            EXPECT_EQ(list, nullptr);
            EXPECT_EQ(r->requestArgs[2], 0);
            EXPECT_EQ(r->requestArgs[3], 0);
            EXPECT_EQ(message(), c.message);
            continue;
        }
        ASSERT_EQ(hr, S_OK) << message();
        std::string got;
        auto describe = [&](const ProcedureParameter* p) {
            if (!got.empty()) got += "; ";
            got += std::to_string(p->position) + (p->outputFlag ? " out " : " in ");
            if (p->nullIndicator == -1) {
                got += "null";
                return;
            }
            const auto* v = static_cast<const uint8_t*>(p->value);
            switch (p->hostType) {
            case 5: case 22: { int32_t n; memcpy(&n, v, 4); got += std::to_string(n); break; }
            case 23: { int64_t n; memcpy(&n, v, 8); got += std::to_string(n); break; }
            case 21: { float f; memcpy(&f, v, 4); got += std::to_string(f).substr(0, 3); break; }
            case 3: { double f; memcpy(&f, v, 8); got += std::to_string(f).substr(0, 3); break; }
            case 7: case 8: case 9: {
                HostDateTime h;
                memcpy(&h, v, sizeof h);
                char text[32];
                if (p->hostType == 7)
                    snprintf(text, sizeof text, "%04d-%02d-%02d", h.year + 1900, h.month + 1, h.day);
                else if (p->hostType == 8)
                    snprintf(text, sizeof text, "%02d:%02d:%02d", h.hour, h.minute, h.second);
                else
                    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", h.year + 1900, h.month + 1, h.day,
                             h.hour, h.minute, h.second);
                got += text;
                break;
            }
            default: got += "'" + std::string(static_cast<const char*>(p->value)) + "'"; break;
            }
        };
        if (auto* returned = reinterpret_cast<ProcedureParameter*>(r->requestArgs[3])) {
            got = "1 return";
            EXPECT_EQ(returned->nullIndicator, -1);
        }
        for (HostListNode* n = list ? list->first : nullptr; n; n = n->next)
            describe(static_cast<const ProcedureParameter*>(n->item));
        EXPECT_EQ(got.empty() ? "none" : got, c.parsed);
        command->FreeProcedureParameters(&list);
        EXPECT_EQ(r->requestArgs[2], 0);
    }
}

// A number argument is stored as the number written, or refused when its
// parameter's type cannot hold it: the parse declines, the statement runs
// as written (which SQLite refuses) and nothing is stored.
TEST_F(ExecStatement, NumbersBeyondTheirParameterTypeAreRefused) {
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_EQ(exec("create table kept(i int, s smallint, y tinyint, r real, f float, b bigint, t bit)"), 0)
        << message();
    ASSERT_EQ(exec("create procedure keep(@i int, @s smallint, @y tinyint, @r real, @f float, @b bigint, @t bit) as "
                   "insert into kept values (@i, @s, @y, @r, @f, @b, @t)"),
              0)
        << message();
    struct Case {
        const char* arguments;
        const char* stored; // the row kept, or empty when refused
    };
    const Case cases[] = {
        {"@i = 2147483647, @s = -32768, @y = 255, @t = 1", "2147483647 -32768 255 NULL NULL NULL 1"},
        {"@i = -2147483648, @s = 32767, @y = 0, @t = 0", "-2147483648 32767 0 NULL NULL NULL 0"},
        {"@r = 1.5, @f = -2.5e300, @b = -9223372036854775808", "NULL NULL NULL 1.5 -2.5e+300 -9223372036854775808 NULL"},
        {"@i = 2147483648", ""},
        {"@i = -2147483649", ""},
        {"@s = 32768", ""},
        {"@s = -32769", ""},
        {"@y = 256", ""},
        {"@y = -1", ""},
        {"@t = 65536", ""},
        {"@r = 3.5e38", ""},
        {"@r = -3.5e38", ""},
        {"@f = 1e309", ""},
        {"@f = inf", ""},
        {"@b = 9223372036854775808", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ASSERT_EQ(exec("delete from kept"), 0) << message();
        int32_t answer = exec(std::string("exec keep ") + c.arguments);
        std::vector<std::string> got;
        for (const auto& row : rows("select i, s, y, r, f, b, t from kept")) {
            std::string line;
            for (const std::string& v : row) line += (line.empty() ? "" : " ") + v;
            got.push_back(line);
        }
        if (*c.stored) {
            EXPECT_EQ(answer, 0) << message();
            EXPECT_EQ(got, std::vector<std::string>{c.stored});
        } else {
            EXPECT_EQ(answer, 999);
            EXPECT_NE(message(), "");
            EXPECT_TRUE(got.empty()) << got[0];
        }
    }
}

// A binary literal x'..' is the bytes its hex digits stand for, never the
// text of the literal; a literal that is not whole hex bytes is refused
// and nothing is stored.
TEST_F(ExecStatement, ABinaryLiteralArgumentIsItsBytes) {
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_EQ(exec("create table kept(b blob)"), 0) << message();
    ASSERT_EQ(exec("create procedure keep(@b varbinary(10)) as insert into kept values (@b)"), 0) << message();
    ASSERT_EQ(exec("create procedure keep_blob(@b blob) as insert into kept values (@b)"), 0) << message();
    struct Case {
        const char* exec;
        const char* stored; // the bytes kept in hex, or null when refused
    };
    const Case cases[] = {
        {"exec keep @b = x'0102ff'", "0102FF"},
        {"exec keep @b = X'00aB' in", "00AB"},
        {"exec keep_blob @b = x'7f'", "7F"},
        {"exec keep_blob @b = x''", ""},
        {"exec keep @b = 'ab'", "6162"},
        {"exec keep @b = x'012'", nullptr},
        {"exec keep @b = x'0g'", nullptr},
        {"exec keep @b = x'01", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        ASSERT_EQ(exec("delete from kept"), 0) << message();
        int32_t answer = exec(c.exec);
        if (c.stored) {
            EXPECT_EQ(answer, 0) << message();
            EXPECT_EQ(rows("select hex(b) from kept"), (std::vector<std::vector<std::string>>{{c.stored}}));
        } else {
            EXPECT_EQ(answer, 999);
            EXPECT_NE(message(), "");
            EXPECT_TRUE(rows("select b from kept").empty());
        }
    }
}

// A text the parse declines runs as written: here SQLite says what it
// makes of it, and the host's request words are as they were.
TEST_F(ExecStatement, TextThatCannotBeReadRunsAsWritten) {
    make_procedures();
    r->requestArgs[3] = 77;
    EXPECT_EQ(exec("exec add_stock @name = 'x' inout"), 999);
    EXPECT_NE(message().find("syntax error"), std::string::npos) << message();
    EXPECT_EQ(r->requestArgs[3], 77);
    r->requestArgs[3] = 0;
    EXPECT_TRUE(rows("select * from stock").empty());
}

} // namespace
