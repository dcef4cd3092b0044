// Procedure calls through the driver (request 248) on a provider procedure:
// the call text, the inputs, the result set and the output values,
// delivered once through request 23 or 56; and the host's column buffers
// (requests 53 to 56).
#include <string>

#include "statement_test_support.h"

namespace {

// One argument record as the host builds it, with a buffer of size bytes.
ProcedureParameter* Argument(HostHeap* heap, uint32_t hostType, uint32_t size, uint32_t position, bool output,
                             const void* value = nullptr, size_t length = 0) {
    auto* p = static_cast<ProcedureParameter*>(qsvm_HeapAlloc(heap, sizeof(ProcedureParameter), 0));
    memset(p, 0, sizeof *p);
    p->value = qsvm_HeapAlloc(heap, size, 0);
    memset(p->value, 0, size);
    if (value) memcpy(p->value, value, length);
    else p->nullIndicator = -1;
    p->size = size;
    p->hostType = hostType;
    p->position = position;
    p->outputFlag = output ? 1 : 0;
    return p;
}

struct ProcedureCall : StatementFixture {
    HostList* arguments = nullptr;
    ProcedureParameter* returned = nullptr;

    void TearDown() override {
        if (r->driverObject) send(4);
        TearDownArguments();
        StatementFixture::TearDown();
    }
    void make_procedure() {
        ASSERT_EQ(connect(), 0) << message();
        make_add_stock();
        arguments = qsvm_ListCreate(heap, 0);
        int32_t count = 21;
        qsvm_ListAppend(arguments, Argument(heap, 2, 21, 2, false, "bolt", 4));
        qsvm_ListAppend(arguments, Argument(heap, 5, 4, 3, true, &count, 4));
        qsvm_ListAppend(arguments, Argument(heap, 2, 8, 4, true));
        returned = Argument(heap, 5, 4, 1, false);
    }
    int32_t call(const char* name) {
        r->requestArgs[1] = reinterpret_cast<intptr_t>(arguments);
        r->requestArgs[2] = reinterpret_cast<intptr_t>(name);
        r->requestArgs[3] = reinterpret_cast<intptr_t>(returned);
        int32_t rc = send(248);
        r->requestArgs[1] = r->requestArgs[2] = r->requestArgs[3] = 0;
        return rc;
    }
    void TearDownArguments() {
        for (HostListNode* n = arguments ? arguments->first : nullptr; n; n = n->next)
            qsvm_HeapFree(heap, static_cast<ProcedureParameter*>(n->item)->value);
        if (arguments) qsvm_ListDestroyAll(arguments);
        if (returned) {
            qsvm_HeapFree(heap, returned->value);
            qsvm_HeapFree(heap, returned);
        }
        arguments = nullptr;
        returned = nullptr;
    }
    // Reads the rows of the call's result set and moves past it.
    void read_rows() {
        ASSERT_EQ(send(22, 1), 0) << message();
        give_buffers();
        ASSERT_EQ(send(25), 0) << message();
        ASSERT_EQ(send(23), 0) << message();
        ASSERT_EQ(send(23), 1) << message();
        ASSERT_EQ(send(96), 0) << message();
    }
    // Has the call's one output value delivered into data (length bytes)
    // and *null through a column buffer (of hostType, 0: as described) or
    // a descriptor: the answer of the fetch, after which a second fetch
    // must find nothing more.
    int32_t deliver(bool byBuffers, void* data, uint32_t length, int32_t* null, uint32_t hostType = 0) {
        int32_t answer = -1;
        if (byBuffers) {
            HostColumnBuffer buffer{};
            buffer.data = data;
            buffer.indicator = null;
            r->columnBuffers = &buffer;
            r->columnBufferCount = 1;
            if (send(53) == 0 && r->result == 1 && send(54) == 0) {
                if (hostType) buffer.hostType = hostType;
                buffer.length = length;
                answer = send(56);
                std::string said = message();
                EXPECT_EQ(send(56), 1) << "nothing more to deliver";
                snprintf(r->messageText, sizeof r->messageText, "%s", said.c_str());
            }
            r->columnBuffers = nullptr;
            r->columnBufferCount = 0;
        } else if (send(22, 1) == 0 && descriptors().size() == 1) {
            HostDescriptor* d = descriptors()[0];
            if (hostType) {
                EXPECT_EQ(uint32_t(d->hostType), hostType);
            }
            d->data = data;
            d->indicator = null;
            answer = send(23);
            std::string said = message();
            EXPECT_EQ(send(23), 1) << "nothing more to deliver";
            snprintf(r->messageText, sizeof r->messageText, "%s", said.c_str());
            d->data = nullptr;
            d->indicator = nullptr;
            qsvm_DescriptorsFree(r);
        }
        return answer;
    }
    const ProcedureParameter* argument(int k) const {
        HostListNode* n = arguments->first;
        while (k-- > 0) n = n->next;
        return static_cast<const ProcedureParameter*>(n->item);
    }
};

TEST_F(ProcedureCall, OutputsComeOnceThroughTheDescriptorsAfterTheRows) {
    make_procedure();
    ASSERT_EQ(call("add_stock;1"), 0) << message();
    // The result set first.
    ASSERT_EQ(send(22, 1), 0) << message();
    give_buffers();
    ASSERT_EQ(send(25), 0) << message();
    ASSERT_EQ(send(23), 0) << message();
    auto d = descriptors();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_STREQ(static_cast<char*>(d[0]->data), "bolt");
    EXPECT_EQ(send(23), 1);
    EXPECT_EQ(send(96), 0);
    // Then the output values: the return value, the count, the note cut to
    // its buffer of 8 bytes.
    ASSERT_EQ(send(22, 1), 0) << message();
    d = descriptors();
    ASSERT_EQ(d.size(), 3u);
    give_buffers();
    ASSERT_EQ(send(23), 0) << message();
    int32_t value = 0;
    memcpy(&value, d[0]->data, 4);
    EXPECT_EQ(value, 1);
    memcpy(&value, d[1]->data, 4);
    EXPECT_EQ(value, 42);
    EXPECT_STREQ(static_cast<char*>(d[2]->data), "added b");
    EXPECT_EQ(*d[2]->indicator, 0);
    EXPECT_EQ(send(23), 1) << "delivered once";
    EXPECT_EQ(send(96), 3);
    EXPECT_EQ(rows("select name, qty from stock"), (std::vector<std::vector<std::string>>{{"bolt", "21"}}));
}

TEST_F(ProcedureCall, OutputsComeOnceThroughTheColumnBuffers) {
    make_procedure();
    ASSERT_EQ(call("dbo.add_stock"), 0) << message();
    // The rows through the buffers: 53 counts, 54 describes, 55 binds.
    ASSERT_EQ(send(53), 0) << message();
    EXPECT_EQ(r->result, 2);
    char name[8];
    int32_t qty = 0, nulls[3] = {5, 5, 5};
    HostColumnBuffer buffers[3] = {};
    buffers[0].data = name;
    buffers[0].indicator = &nulls[0];
    buffers[1].data = &qty;
    buffers[1].indicator = &nulls[1];
    r->columnBuffers = buffers;
    r->columnBufferCount = 2;
    ASSERT_EQ(send(54), 0) << message();
    EXPECT_EQ(buffers[0].hostType, 2u); // varchar, as the provider types map it
    EXPECT_EQ(buffers[0].length, 21u);
    buffers[0].length = sizeof name; // the host's buffer is shorter
    ASSERT_EQ(send(55), 0) << message();
    memset(name, 'x', sizeof name);
    ASSERT_EQ(send(56), 0) << message();
    EXPECT_STREQ(name, "bolt");
    EXPECT_EQ(qty, 21);
    EXPECT_EQ(send(56), 1) << "the end of the rows";
    // Then the output values.
    ASSERT_EQ(send(53), 0) << message();
    EXPECT_EQ(r->result, 3);
    int32_t result = 0, count = 0;
    char note[6];
    buffers[0] = HostColumnBuffer{};
    buffers[0].data = &result;
    buffers[0].indicator = &nulls[0];
    buffers[1] = HostColumnBuffer{};
    buffers[1].data = &count;
    buffers[1].indicator = &nulls[1];
    buffers[2].data = note;
    buffers[2].indicator = &nulls[2];
    r->columnBufferCount = 3;
    ASSERT_EQ(send(54), 0) << message();
    buffers[2].length = sizeof note;
    ASSERT_EQ(send(56), 0) << message();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(count, 42);
    EXPECT_STREQ(note, "added");
    EXPECT_EQ(send(56), 1) << "delivered once";
    r->columnBuffers = nullptr;
    r->columnBufferCount = 0;
}

// Output values into column buffers: a binary value comes behind its 4-byte
// count (the buffer is described as its size + 4), and a decimal made from
// text or from a 64-bit integer stays within a buffer shorter than it.
TEST_F(ProcedureCall, OutputColumnsStayWithinTheirBuffers) {
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_EQ(exec("create procedure outs(out @b varbinary(10), out @n decimal(10,2), out @big bigint) as "
                   "set @b = x'0102'; set @n = 12.5; set @big = 123456789012; select 1 as one"),
              0)
        << message();
    arguments = qsvm_ListCreate(heap, 0);
    qsvm_ListAppend(arguments, Argument(heap, 15, 4 + 10, 1, true)); // the count, 10 bytes
    ProcedureParameter* number = Argument(heap, 2, 44, 2, true);
    number->numericText = 1;
    qsvm_ListAppend(arguments, number);
    qsvm_ListAppend(arguments, Argument(heap, 23, 8, 3, true));
    ASSERT_EQ(call("outs"), 0) << message();
    // The row first.
    char one[64] = {}; // the buffer as long as it is described
    int32_t nulls[3] = {5, 5, 5};
    HostColumnBuffer buffers[3] = {};
    buffers[0].data = one;
    buffers[0].indicator = &nulls[0];
    r->columnBuffers = buffers;
    r->columnBufferCount = 1;
    ASSERT_EQ(send(54), 0) << message();
    ASSERT_LE(buffers[0].length, sizeof one);
    ASSERT_EQ(send(55), 0) << message();
    ASSERT_EQ(send(56), 0) << message();
    EXPECT_EQ(nulls[0], 0);
    EXPECT_EQ(send(56), 1);
    // Then the outputs, the two decimals into buffers of 8 bytes with a
    // guard behind each: a decimal cut to 8 bytes would be another number,
    // so neither is written and the answer says so.
    uint8_t binary[14], guarded[2][24];
    memset(binary, 0xEE, sizeof binary);
    memset(guarded, 0xEE, sizeof guarded);
    for (int k = 0; k < 3; ++k) {
        buffers[k] = HostColumnBuffer{};
        buffers[k].indicator = &nulls[k];
    }
    buffers[0].data = binary;
    buffers[1].data = guarded[0];
    buffers[2].data = guarded[1];
    r->columnBufferCount = 3;
    ASSERT_EQ(send(54), 0) << message();
    EXPECT_EQ(buffers[0].length, 14u);
    buffers[1].length = 8;
    buffers[2].length = 8;
    buffers[2].hostType = 4; // the host takes the integer as a decimal
    EXPECT_EQ(send(56), 999);
    EXPECT_NE(message().find("column 2 does not fit its buffer of 8 bytes"), std::string::npos) << message();
    uint32_t count = 0;
    memcpy(&count, binary, 4);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(binary[4], 0x01);
    EXPECT_EQ(binary[5], 0x02);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(nulls[k + 1], 0);
        for (size_t i = 0; i < sizeof guarded[k]; ++i) ASSERT_EQ(guarded[k][i], 0xEE) << i;
    }
    r->columnBuffers = nullptr;
    r->columnBufferCount = 0;
}

// A binary output is its 4-byte count followed by its bytes: in the call's
// record, through the descriptors and through the column buffers, by a
// call of the host's or an exec statement, with or without a result set
// before it.
TEST_F(ProcedureCall, ABinaryOutputComesBehindItsCount) {
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_EQ(exec("create procedure bin_plain(out @b varbinary(10)) as set @b = x'0102'"), 0) << message();
    ASSERT_EQ(exec("create procedure bin_rows(out @b varbinary(10)) as set @b = x'0102'; select 1 as one"), 0)
        << message();
    const std::string value("\x02\0\0\0\x01\x02", 6);
    auto delivered = [](const uint8_t* data) { return std::string(reinterpret_cast<const char*>(data), 6); };
    for (const char* procedure : {"bin_plain", "bin_rows"}) {
        for (bool byExec : {false, true}) {
            for (bool byBuffers : {false, true}) {
                SCOPED_TRACE(std::string(procedure) + (byExec ? " by exec" : " by request 248") +
                             (byBuffers ? " into column buffers" : " into descriptors"));
                bool rows = std::string(procedure) == "bin_rows";
                if (byExec) {
                    ASSERT_EQ(exec(std::string("exec ") + procedure + " @b = '' out"), 0) << message();
                } else {
                    arguments = qsvm_ListCreate(heap, 0);
                    qsvm_ListAppend(arguments, Argument(heap, 15, 4 + 10, 1, true)); // the count, 10 bytes
                    ASSERT_EQ(call(procedure), 0) << message();
                    if (!rows) {
                        EXPECT_EQ(delivered(static_cast<uint8_t*>(argument(0)->value)), value) << "the record";
                        EXPECT_EQ(argument(0)->nullIndicator, 0);
                    }
                }
                if (rows) read_rows();
                uint8_t data[32];
                memset(data, 0xEE, sizeof data);
                int32_t null = 5;
                uint32_t length = 0;
                HostColumnBuffer buffer{};
                if (byBuffers) {
                    buffer.data = data;
                    buffer.indicator = &null;
                    r->columnBuffers = &buffer;
                    r->columnBufferCount = 1;
                    ASSERT_EQ(send(53), 0) << message();
                    EXPECT_EQ(r->result, 1);
                    ASSERT_EQ(send(54), 0) << message();
                    EXPECT_EQ(buffer.hostType, 15u);
                    length = buffer.length;
                    ASSERT_EQ(send(56), 0) << message();
                    EXPECT_EQ(send(56), 1);
                    r->columnBuffers = nullptr;
                    r->columnBufferCount = 0;
                } else {
                    ASSERT_EQ(send(22, 1), 0) << message();
                    ASSERT_EQ(descriptors().size(), 1u);
                    HostDescriptor* d = descriptors()[0];
                    EXPECT_EQ(uint32_t(d->hostType), 15u);
                    length = d->length;
                    d->data = data;
                    d->indicator = &null;
                    ASSERT_EQ(send(23), 0) << message();
                    EXPECT_EQ(send(23), 1);
                    d->data = nullptr;
                    d->indicator = nullptr;
                }
                EXPECT_EQ(length, 14u) << "the count and the declared bytes";
                EXPECT_EQ(null, 0);
                EXPECT_EQ(delivered(data), value);
                EXPECT_EQ(data[length], 0xEE) << "written past the described length";
                qsvm_DescriptorsFree(r);
                TearDownArguments();
            }
        }
    }
}

// A binary argument is given as the host holds one, its count and its
// bytes, and reaches the procedure as those bytes alone: by a call of the
// host's, by an exec statement, as an input or an input-output.
TEST_F(ProcedureCall, ABinaryArgumentGoesAsItsBytes) {
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_EQ(exec("create table kept(b blob)"), 0) << message();
    ASSERT_EQ(exec("create procedure keep(@b varbinary(10)) as insert into kept values (@b)"), 0) << message();
    ASSERT_EQ(exec("create procedure swap(inout @b varbinary(10)) as insert into kept values (@b); set @b = x'09'"),
              0)
        << message();
    arguments = qsvm_ListCreate(heap, 0);
    qsvm_ListAppend(arguments, Argument(heap, 15, 4 + 10, 1, false, "\x02\0\0\0\x01\x02", 6));
    ASSERT_EQ(call("keep"), 0) << message();
    TearDownArguments();
    ASSERT_EQ(exec("exec keep @b = 'ab'"), 0) << message();
    ASSERT_EQ(exec("exec swap @b = 'cd' out"), 0) << message();
    EXPECT_EQ(rows("select hex(b) from kept order by rowid"),
              (std::vector<std::vector<std::string>>{{"0102"}, {"6162"}, {"6364"}}));
}

// Each integer of the host reaches the procedure as its own number: an
// unsigned one above the signed range included.
TEST_F(ProcedureCall, IntegerArgumentsKeepTheirValues) {
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_EQ(exec("create table kept(u bigint, w int, s int, y int)"), 0) << message();
    ASSERT_EQ(exec("create procedure keep(@u bigint, @w int, @s int, @y int) as insert into kept values (@u, @w, @s, @y)"),
              0)
        << message();
    uint32_t u = 3000000000u;
    uint16_t w = 65535;
    int16_t sh = -32768;
    uint8_t y = 255;
    arguments = qsvm_ListCreate(heap, 0);
    qsvm_ListAppend(arguments, Argument(heap, 20, 4, 1, false, &u, 4));
    qsvm_ListAppend(arguments, Argument(heap, 19, 2, 2, false, &w, 2));
    qsvm_ListAppend(arguments, Argument(heap, 6, 2, 3, false, &sh, 2));
    qsvm_ListAppend(arguments, Argument(heap, 11, 1, 4, false, &y, 1));
    ASSERT_EQ(call("keep"), 0) << message();
    EXPECT_EQ(rows("select u, w, s, y from kept"),
              (std::vector<std::vector<std::string>>{{"3000000000", "65535", "-32768", "255"}}));
}

TEST_F(ProcedureCall, WithoutResultSetsTheOutputsAreThereAtOnce) {
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_EQ(exec("create procedure twice(inout @n int, out @s varchar(10)) as set @n = @n * 2; set @s = 'x' || @n"),
              0)
        << message();
    arguments = qsvm_ListCreate(heap, 0);
    int32_t n = 4;
    qsvm_ListAppend(arguments, Argument(heap, 5, 4, 1, true, &n, 4));
    qsvm_ListAppend(arguments, Argument(heap, 2, 11, 2, true));
    ASSERT_EQ(call("twice"), 0) << message();
    memcpy(&n, argument(0)->value, 4);
    EXPECT_EQ(n, 8);
    EXPECT_STREQ(static_cast<char*>(argument(1)->value), "x8");
    EXPECT_EQ(argument(1)->nullIndicator, 0);
}

// Under a double-byte code page the quoted procedure name is read back
// whole, whatever its characters' trail bytes: the provider is given one
// name, and the text after the quote is part of it.
TEST_F(ProcedureCall, DoubleByteNamesAreQuotedWhole) {
    const DoubleBytePage* page = RunUnderDoubleBytePages(dir);
    if (!page) return;
    ASSERT_EQ(connect(), 0) << message();
    for (char second : {'"', ']', '`'}) {
        std::string name = std::string(1, page->lead) + second + "\"); drop table victim --";
        call(name.c_str());
        LPOLESTR text = nullptr;
        GUID dialect = DBGUID_DEFAULT;
        OleCommand* command = session()->CurrentCommand();
        ASSERT_TRUE(command && command->GetCommandText() &&
                    SUCCEEDED(command->GetCommandText()->GetCommandText(&dialect, &text)));
        std::u16string wide(reinterpret_cast<const char16_t*>(text));
        CoTaskMemFree(text);
        // The name as a reader of the call takes it: from the opening quote
        // to the one not doubled.
        std::u16string opening = u"{ call \"";
        ASSERT_EQ(wide.substr(0, opening.size()), opening);
        std::u16string read;
        size_t k = opening.size();
        for (; k < wide.size(); ++k) {
            if (wide[k] == u'"' && k + 1 < wide.size() && wide[k + 1] == u'"') read += wide[++k];
            else if (wide[k] == u'"') break;
            else read += wide[k];
        }
        std::u16string expected(name.size() + 1, u'\0');
        expected.resize(size_t(MultiByteToWideChar(CP_ACP, 0, name.c_str(), int(name.size()),
                                                   reinterpret_cast<LPWSTR>(expected.data()), int(expected.size()))));
        EXPECT_EQ(read, expected);
        EXPECT_EQ(wide.substr(k), u"\"}");
    }
}

// An output longer than the host's buffer is cut to it; what is read of
// it stays within what the call's binding holds.
TEST_F(ProcedureCall, AnOutputLongerThanItsBufferIsCut) {
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_EQ(exec("create procedure longer(out @s varchar(40)) as set @s = 'abcdefghijklmnopqrstuvwxyz0123456789'"),
              0)
        << message();
    arguments = qsvm_ListCreate(heap, 0);
    qsvm_ListAppend(arguments, Argument(heap, 2, 4, 1, true));
    ASSERT_EQ(call("longer"), 0) << message();
    EXPECT_STREQ(static_cast<char*>(argument(0)->value), "abc");
    EXPECT_EQ(argument(0)->nullIndicator, 0);
}

// An output its host type cannot hold is refused with a message, never
// handed over as null or as the host's buffer was: read at once, or
// delivered through the descriptors or the column buffers.
TEST_F(ProcedureCall, AnOutputItsHostTypeCannotHoldIsRefused) {
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_EQ(exec("create procedure a_time(out @v time) as set @v = '23:59:59'"), 0) << message();
    ASSERT_EQ(exec("create procedure huge(out @v real) as set @v = 1e300"), 0) << message();
    ASSERT_EQ(exec("create procedure huge_rows(out @v real) as select 1 as one; set @v = 1e300"), 0) << message();
    // At once: a time read into the host's date; a real beyond the 4-byte
    // real of the parameter an exec statement makes.
    arguments = qsvm_ListCreate(heap, 0);
    qsvm_ListAppend(arguments, Argument(heap, 7, 12, 1, true));
    EXPECT_EQ(call("a_time"), 999);
    EXPECT_NE(message().find("column 1 cannot be converted"), std::string::npos) << message();
    TearDownArguments();
    EXPECT_EQ(exec("exec huge @v = null output"), 999);
    EXPECT_NE(message().find("column 1 is beyond the range"), std::string::npos) << message();
    // Delivered after the rows.
    for (bool byBuffers : {false, true}) {
        SCOPED_TRACE(byBuffers ? "column buffers" : "descriptors");
        ASSERT_EQ(exec("exec huge_rows @v = null output"), 0) << message();
        read_rows();
        uint8_t data[16] = {};
        int32_t null = 5;
        EXPECT_EQ(deliver(byBuffers, data, sizeof data, &null), 999);
        EXPECT_NE(message().find("column 1 is beyond the range"), std::string::npos) << message();
        EXPECT_EQ(null, 5) << "the indicator left as it was";
    }
}

// A number beyond the host's decimal of 18 digits is refused with a
// message, never handed over as 0 or as another number: read at once into
// the host's decimal, or delivered as one after an exec statement.
TEST_F(ProcedureCall, AnOutputBeyondTheHostDecimalIsRefused) {
    ASSERT_EQ(connect(), 0) << message();
    const char* const wide = "1234567890123456789012345678";
    ASSERT_EQ(exec(std::string("create procedure wide(out @v decimal(38,10)) as set @v = ") + wide), 0) << message();
    ASSERT_EQ(exec(std::string("create procedure wide_rows(out @v decimal(38,10)) as select 1 as one; set @v = ") +
                   wide),
              0)
        << message();
    ASSERT_EQ(exec("create procedure big_rows(out @v bigint) as select 1 as one; set @v = 9223372036854775807"), 0)
        << message();
    arguments = qsvm_ListCreate(heap, 0);
    qsvm_ListAppend(arguments, Argument(heap, 4, 16, 1, true));
    EXPECT_EQ(call("wide"), 999);
    EXPECT_NE(message().find("column 1 is beyond the range"), std::string::npos) << message();
    TearDownArguments();
    struct Case {
        const char* exec;
        bool rows, byBuffers;
    };
    for (const Case& c : {Case{"exec wide @v = null output", false, false}, Case{"exec wide @v = null output", false, true},
                          Case{"exec wide_rows @v = null output", true, false},
                          Case{"exec wide_rows @v = null output", true, true},
                          Case{"exec big_rows @v = null output", true, true}}) {
        SCOPED_TRACE(std::string(c.exec) + (c.byBuffers ? " into column buffers" : " into descriptors"));
        ASSERT_EQ(exec(c.exec), 0) << message();
        if (c.rows) read_rows();
        // The host takes the number as its decimal.
        uint8_t data[48];
        memset(data, 0xEE, sizeof data);
        int32_t null = 5;
        EXPECT_EQ(deliver(c.byBuffers, data, 16, &null, 4), 999);
        EXPECT_NE(message().find("column 1 is beyond the range"), std::string::npos) << message();
        for (uint8_t b : data) ASSERT_EQ(b, 0xEE) << "nothing written";
    }
}

// A real read at once comes as its number: into the host's decimal also
// when its text is written with an exponent, as text (a 4-byte real) in as
// few digits as give the same real back.
TEST_F(ProcedureCall, ARealOutputComesAsItsNumber) {
    ASSERT_EQ(connect(), 0) << message();
    struct Case {
        const char *type, *value;
        uint32_t hostType;
        const char* got; // the decimal's text, or the text
    };
    int k = 0;
    for (const Case& c : {Case{"float", "1.5e-5", 4, "0.000015"}, Case{"float", "1e17", 4, "100000000000000000"},
                          Case{"float", "-2.5e-7", 4, "-0.00000025"},
                          Case{"float", "123456789.125", 4, "123456789.125"},
                          Case{"real", "3.4028234663852886e+38", 2, "3.4028235e+38"}, Case{"real", "0.1", 2, "0.1"},
                          Case{"real", "16777217", 2, "16777216"}, Case{"real", "-2.25", 2, "-2.25"}}) {
        SCOPED_TRACE(std::string(c.type) + " " + c.value);
        std::string name = "real" + std::to_string(k++);
        ASSERT_EQ(exec("create procedure " + name + "(out @v " + c.type + ") as set @v = " + c.value), 0) << message();
        arguments = qsvm_ListCreate(heap, 0);
        qsvm_ListAppend(arguments, Argument(heap, c.hostType, c.hostType == 4 ? 16 : 32, 1, true));
        ASSERT_EQ(call(name.c_str()), 0) << message();
        EXPECT_EQ(argument(0)->nullIndicator, 0);
        char text[48] = {};
        if (c.hostType == 4) {
            HostDecimal d;
            memcpy(&d, argument(0)->value, sizeof d);
            qsvm_DecimalToText(&d, text, sizeof text);
        } else {
            snprintf(text, sizeof text, "%s", static_cast<char*>(argument(0)->value));
        }
        EXPECT_STREQ(text, c.got);
        TearDownArguments();
    }
}

TEST_F(ProcedureCall, CallTexts) {
    ASSERT_EQ(connect(), 0) << message();
    // The text the provider is given, read back from the command.
    auto text_of = [&](const char* name, std::vector<uint32_t> positions, bool withReturn) {
        arguments = qsvm_ListCreate(heap, 0);
        for (uint32_t p : positions) qsvm_ListAppend(arguments, Argument(heap, 5, 4, p, false));
        if (withReturn) returned = Argument(heap, 5, 4, 1, false);
        call(name);
        std::string out;
        LPOLESTR text = nullptr;
        GUID dialect = DBGUID_DEFAULT;
        OleCommand* command = session()->CurrentCommand();
        if (command && command->GetCommandText() &&
            SUCCEEDED(command->GetCommandText()->GetCommandText(&dialect, &text)))
            for (LPOLESTR c = text; *c; ++c) out.push_back(char(*c));
        CoTaskMemFree(text);
        TearDownArguments();
        return out;
    };
    EXPECT_EQ(text_of("p", {1, 3}, false), "{ call p( ?, DEFAULT, ?)}");
    EXPECT_EQ(text_of("p", {3}, false), "{ call p(DEFAULT, DEFAULT, ?)}");
    EXPECT_EQ(text_of("p", {2}, true), "{ ? = call p( ?)}");
    EXPECT_EQ(text_of("p;1", {}, false), "{ call p}");
    // A group number other than the default stays behind the name, outside
    // its quotes.
    EXPECT_EQ(text_of("p;2", {}, false), "{ call p;2}");
    EXPECT_EQ(text_of("my p;2", {}, false), "{ call \"my p\";2}");
    EXPECT_EQ(text_of("dbo.p", {}, false), "{ call dbo.p}");
    // A name that is not plain is quoted, so it cannot change the call
    // (the group suffix rule cuts it at its second ";" first).
    EXPECT_EQ(text_of("p); drop table t; --", {}, false), "{ call \"p); drop table t\"}");
    // A call that would not fit is refused.
    std::string longName(1100, 'a');
    EXPECT_EQ(call(longName.c_str()), 999);
    EXPECT_EQ(message().substr(0, 24), "The call of procedure aa");
}

} // namespace
