// Text, image and binary values of one row through requests 120 (read) and
// 121 (write) against tables of the embedded server: values read in two
// passes and in pieces, the refusals, writes within the host's transaction,
// and the text size as the connection had it.
#include <cstring>
#include <string>
#include <vector>

#include "mss_blob.h"
#include "server_test_support.h"

namespace {

using namespace mss_test;

// Longer than the 270 bytes the first pass asks for and the 4096 a plain fetch returns, so a read
// that gives all 40000 must have made its second pass.
const std::string kLong(40000, 'x');

// The tests count on what SetUp stores: row 1 has a value in all columns, row 2 has nulls beyond
// its name, and row 3 has a short note but null pic, vb and small. A read needs UseSecondRecord or
// OwnConnection called first; the write tests call neither.
struct Blob : Server {
    HostRequest* other = nullptr;   // the host's second record, when a test makes one

    void SetUp() override {
        Server::SetUp();
        connect();
        exec("drop table if exists docs");
        ASSERT_EQ(exec("create table docs (id int, name varchar(10), note text, pic image, vb varbinary(16), "
                       "small varchar(5))"),
                  0)
            << message();
        ASSERT_EQ(exec(("insert docs values (1, 'a1', '" + kLong + "', 0x0102, 0x00010203040506070809, 'abc')").c_str()),
                  0)
            << message();
        ASSERT_EQ(exec("insert docs (id, name) values (2, 'a2')"), 0) << message();
        ASSERT_EQ(exec("insert docs (id, name, note) values (3, 'b3', 'three')"), 0) << message();
        // SetUp's own inserts leave the log here, so that what a test finds with sent() or
        // batches() comes from the test itself.
        dbserver::test::clear_batch_log();
    }
    void TearDown() override {
        if (other) {
            // The second record was made on the base fixture's heap, so it gets request 4 and is
            // deleted before the base is torn down.
            other->requestCode = 4;
            QS_DB_Rout(other);
            qsvm_RecordDelete(other);
        }
        Server::TearDown();
    }
    // The host's second record, connected, as blobRecord.
    void UseSecondRecord() {
        // The record takes the same server and login as r, and must get through requests 35 and 3,
        // in that order, before r may point to it.
        other = qsvm_RecordNew(nullptr, heap);
        qsvm_RecordSetText(other, &other->serverName, kServer);
        qsvm_RecordSetText(other, &other->loginId, kLogin);
        qsvm_RecordSetText(other, &other->loginPassword, kPassword);
        qsvm_RecordSetText(other, &other->databaseName, "appdb");
        for (int32_t code : {35, 3}) {
            other->requestCode = code;
            QS_DB_Rout(other);
            ASSERT_EQ(other->returnCode, 0) << other->messageText;
        }
        // This is a borrowed pointer: the record still belongs to the fixture, which deletes it
        // through other.
        r->blobRecord = other;
    }
    // The other way to make reads possible: request 170 takes the parsed parameter list in
    // argument 1. The list is freed here, so the argument is cleared as well, since Write uses the
    // same slot for its value block.
    void OwnConnection() {
        HostParmList* list = nullptr;
        set(&r->connectParameters, "optselectblob=yes");
        qsvm_ParmParse(r, &list);
        r->requestArgs[1] = reinterpret_cast<intptr_t>(list);
        send(170);
        qsvm_ParmFree(r, &list);
        r->requestArgs[1] = 0;
    }
    // Request 120 for a column of the rows the tail selects; the answer
    // block as text (its length and bytes), freed.
    std::string Read(const char* column, const char* tail) {
        set(&r->statementText, tail);
        // Request 120 takes the column name in argument 2 and the heap for its answer in argument
        // 4. Both are cleared after the call, so that no later request finds them.
        r->requestArgs[2] = reinterpret_cast<intptr_t>(column);
        r->requestArgs[4] = reinterpret_cast<intptr_t>(heap);
        r->requestArgs[6] = 0;
        send(120);
        r->requestArgs[2] = r->requestArgs[4] = 0;
        // No answer block can mean a null, no row or a refusal. The text is the same for all
        // three, so a test has to look at returnCode too: 0, 1 or 9999 in ReadCases.
        if (!r->result) return "<none>";
        int32_t n;
        memcpy(&n, reinterpret_cast<void*>(r->result), 4);
        std::string out = std::to_string(n) + ":" + std::string(reinterpret_cast<const char*>(r->result) + 4, size_t(n));
        qsvm_HeapFree(heap, reinterpret_cast<void*>(r->result));
        return out;
    }
    // Builds the block request 121 reads, in the same form as the answer of request 120: a 4-byte
    // length, then the bytes. "now" makes a block of 7 bytes with 3 in its length word. The block
    // lives only for this call, so the arguments are cleared before it goes.
    int32_t Write(const char* table, const char* column, const char* tail, const std::string& value) {
        std::vector<uint8_t> block(value.size() + 4);
        int32_t n = int32_t(value.size());
        memcpy(block.data(), &n, 4);
        memcpy(block.data() + 4, value.data(), value.size());
        set(&r->statementText, tail);
        r->requestArgs[1] = reinterpret_cast<intptr_t>(block.data());
        r->requestArgs[2] = reinterpret_cast<intptr_t>(column);
        r->requestArgs[3] = reinterpret_cast<intptr_t>(table);
        r->requestArgs[4] = reinterpret_cast<intptr_t>(heap);
        int32_t rc = send(121);
        r->requestArgs[1] = r->requestArgs[2] = r->requestArgs[3] = r->requestArgs[4] = 0;
        return rc;
    }
    // Looks at the table through rows() and not through Read, so a write is not judged by the
    // driver's own long read. quote() shows text as 'now' and bytes as X'00FF'; a null comes back
    // as NULL without quotes, and a missing row as "<no row>".
    std::string Stored(const char* column, int id) {
        auto v = rows("appdb", (std::string("select ifnull(quote(") + column + "), 'NULL') from \"~docs\" where id = " +
                                std::to_string(id))
                                   .c_str());
        return v.empty() ? "<no row>" : v[0];
    }
    // Counts batches, not words. The first pass writes its SELECT in capitals and the second in
    // small letters, so both spellings are looked for: a long note read in full counts 2.
    int SelectsSent() {
        int n = 0;
        for (const std::string& b : batches())
            n += b.find("SELECT ") != std::string::npos || b.find(" select ") != std::string::npos;
        return n;
    }
};

TEST_F(Blob, ReadsALongTextInTwoPassesAndPieces) {
    OwnConnection();
    EXPECT_EQ(Read("note", "from docs where id = 1"), "40000:" + kLong);
    EXPECT_EQ(r->returnCode, 0) << message();
    EXPECT_TRUE(sent("set textsize 270 SELECT note from docs where id = 1"));
    EXPECT_TRUE(sent("set textsize 2147483647  select note  from docs where id = 1"));
    // The two passes fetched the row twice, yet request 38 must report one row, as the host asked
    // for one value.
    EXPECT_EQ(send(38), 0);
    EXPECT_EQ(r->result, 1);
    // The connection's text size is what it was: a fetch cuts at 4096.
    ASSERT_EQ(exec("select note from docs where id = 1"), 0) << message();
    describeAndBind();
    ASSERT_EQ(send(23), 0) << message();
    int32_t n;
    memcpy(&n, buffers[0].data(), 4);
    EXPECT_EQ(n, 4096);
    send(71);
}

TEST_F(Blob, ReadsThroughTheHostsSecondRecord) {
    UseSecondRecord();
    EXPECT_EQ(Read("note", "from docs where id = 3"), "5:three");
    EXPECT_EQ(r->returnCode, 0) << message();
    // The length is given because the value begins with a zero byte, which would end a plain
    // literal: 3 characters of "10:" and 10 bytes make 13.
    EXPECT_EQ(Read("vb", "from docs where id = 1"), std::string("10:\0\1\2\3\4\5\6\7\x8\x9", 13));
    // Two rows: which is meant cannot be told.
    EXPECT_EQ(Read("note", "from docs where id > 1"), "<none>");
    // Rows 2 and 3 match. The first of them is null, so this also shows that a null does not hide
    // the second row.
    EXPECT_EQ(r->returnCode, 9999);
    EXPECT_EQ(message(), "Long read operation detected multiple rows present");
}

TEST_F(Blob, ReadCases) {
    OwnConnection();
    ASSERT_EQ(exec("insert docs (id, name, note, pic, vb) values (4, 'e4', '', 0x, 0x)"), 0) << message();
    // 0x is the empty binary value as an exec argument too.
    exec("drop procedure put_doc");
    ASSERT_EQ(exec("create procedure put_doc @id int, @pic image, @vb varbinary(16) as "
                   "insert docs (id, pic, vb) values (@id, @pic, @vb)"),
              0)
        << message();
    ASSERT_EQ(exec("exec put_doc 5, 0x, @vb = 0x"), 0) << message();
    struct Case {
        const char* column;
        const char* tail;
        int32_t returnCode;
        std::string answer;
        int selects;
    } cases[] = {
        {"note", "from docs where id = 2", 0, "<none>", 1},   // null: no second pass
        {"note", "from docs where id = 4", 0, "0:", 1},       // empty: nor here, but a value
        {"pic", "from docs where id = 4", 0, "0:", 1},
        {"vb", "from docs where id = 4", 0, "0:", 1},
        {"pic", "from docs where id = 5", 0, "0:", 1},
        {"vb", "from docs where id = 5", 0, "0:", 1},
        {"note", "from docs where id = 9", 1, "<none>", 1},   // no row
        {"pic", "from docs where id = 1", 0, std::string("2:\1\2", 4), 2},
        {"vb", "from docs where id = 1", 0, std::string("10:\0\1\2\3\4\5\6\7\x8\x9", 13), 1},
        {"vb", "from docs where id = 2", 0, "<none>", 1},
        {"note", "from docs where id in (1, 3)", 9999, "<none>", 1},
        {"small", "from docs where id = 1", 9999, "<none>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + c.tail);
        // Without this the selects of the earlier cases would be counted again.
        dbserver::test::clear_batch_log();
        EXPECT_EQ(Read(c.column, c.tail), c.answer);
        EXPECT_EQ(r->returnCode, c.returnCode) << message();
        EXPECT_EQ(SelectsSent(), c.selects);
    }
    EXPECT_EQ(Read("small", "from docs where id = 1"), "<none>");
    EXPECT_EQ(message(), "Column 'small' must be text or image data type.");
    // Afterwards the connection takes statements again.
    EXPECT_EQ(exec("select 1"), 0) << message();
    send(71);
}

TEST_F(Blob, WritesTextImageAndBinary) {
    const std::string value(40000, 'w');
    EXPECT_EQ(Write("docs", "note", "from docs where id = 3", value), 0) << message();
    EXPECT_EQ(Stored("note", 3), "'" + value + "'");
    EXPECT_EQ(send(38), 0);
    EXPECT_EQ(r->result, 1);
    // A value never written gets its text pointer first.
    EXPECT_EQ(Write("docs", "note", "from docs where\tid = 2", "now"), 0) << message();
    EXPECT_EQ(Stored("note", 2), "'now'");
    // The tab is still there: the clause goes into the update as the host wrote it, and just the
    // part before "where" is replaced.
    EXPECT_TRUE(sent("update docs set note = null where\tid = 2"));
    EXPECT_EQ(Write("docs", "pic", "from docs where id = 2", std::string("\0\xff", 2)), 0) << message();
    EXPECT_EQ(Stored("pic", 2), "X'00FF'");
    // Binary goes as an update; a pattern's "%" reaches the server as it is.
    EXPECT_EQ(Write("docs", "vb", "from docs where name like 'a1%'", std::string("\xab\xcd", 2)), 0) << message();
    EXPECT_TRUE(sent("update docs set vb = 0xabcd where name like 'a1%'"));
    EXPECT_EQ(Stored("vb", 1), "X'ABCD'");
    EXPECT_EQ(send(38), 0);
    EXPECT_EQ(r->result, 1);
    // The connection's text size is what it was.
    EXPECT_EQ(batches().back(), "set textsize 0 ");
}

TEST_F(Blob, WritesThatAreRefused) {
    // The cases cover a tail with no WHERE, an alias that merely ends in "where", a clause that
    // matches rows 2 and 3, and a binary value of 300 bytes, over the limit.
    struct Case {
        const char* column;
        const char* tail;
        std::string value;
        int32_t returnCode;
        const char* message;
    } cases[] = {
        {"note", "from docs", "all", 999,
         "A long value is written only into the row a WHERE clause selects: the statement has none."},
        {"note", "from docs d_where", "all", 999,
         "A long value is written only into the row a WHERE clause selects: the statement has none."},
        {"note", "from docs where id > 1", "two", 999,
         "A long value is written into one row: the WHERE clause selects more than one, and nothing was written."},
        {"vb", "from docs where id > 1", "2", 999,
         "A long value is written into one row: the WHERE clause selects more than one, and nothing was written."},
        {"vb", "from docs where id = 1", std::string(300, 'b'), 999, "Binary value too long - must be under 255 bytes"},
        {"vb", "from docs where id = 1", std::string(300, 'b'), 999, "Binary value too long - must be under 255 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + c.tail);
        dbserver::test::clear_batch_log();
        EXPECT_EQ(Write("docs", c.column, c.tail, c.value), c.returnCode);
        EXPECT_EQ(message(), c.message);
        // The refusal has to come before the first change. Even the update that sets a null note,
        // to get a text pointer, would be found here.
        for (const std::string& b : batches()) EXPECT_EQ(b.find("update"), std::string::npos) << b;
    }
    EXPECT_EQ(Stored("note", 2), "NULL");
    EXPECT_EQ(Stored("note", 3), "'three'");
    EXPECT_EQ(Stored("vb", 1), "X'00010203040506070809'");
    // A binary update longer than the work area is refused, not cut.
    std::string table = "docs " + std::string(3000, ' ');
    // The value alone would pass, 250 bytes being under 255. It is the 3000 spaces in the table
    // name, with 502 characters of hex text for the value, that make the statement too long.
    EXPECT_EQ(Write(table.c_str(), "vb", "from docs where id = 1", std::string(250, 'c')), 999);
    EXPECT_EQ(message(), "The text of request 121 does not fit in its buffer.");
    EXPECT_EQ(Stored("vb", 1), "X'00010203040506070809'");
}

// The write goes on the record's own connection, within the host's
// transaction: nothing is committed halfway, and a rollback takes back
// the write with the rest.
TEST_F(Blob, TheHostsTransactionStaysOpenAndWhole) {
    // Request 58 opens the transaction and request 6 below rolls it back. The log is cleared after
    // the opening, so that a "begin" found later could come only from the writes.
    ASSERT_EQ(send(58), 0) << message();
    ASSERT_EQ(exec("insert docs (id, name) values (4, 'new')"), 0) << message();
    dbserver::test::clear_batch_log();
    // Row 4 has a null note and row 3 a stored one, so both ways of writing a text run inside the
    // transaction.
    EXPECT_EQ(Write("docs", "note", "from docs where id = 4", "in the transaction"), 0) << message();
    EXPECT_EQ(Write("docs", "note", "from docs where id = 3", "changed"), 0) << message();
    for (const std::string& b : batches()) {
        EXPECT_EQ(b.find("commit"), std::string::npos) << b;
        EXPECT_EQ(b.find("begin"), std::string::npos) << b;
    }
    ASSERT_EQ(exec("select @@trancount as open"), 0);
    describeAndBind();
    ASSERT_EQ(send(23), 0);
    // A count of 0 would mean that a write had ended the host's transaction, and 2 that it had
    // left one of its own open.
    EXPECT_EQ(value<int32_t>("open"), 1);
    send(71);
    ASSERT_EQ(send(6), 0) << message();
    // The row inserted before the writes is gone too, so the writes shared its transaction and
    // committed nothing on the way.
    EXPECT_EQ(Stored("note", 4), "<no row>");
    EXPECT_EQ(Stored("note", 3), "'three'");
}

TEST(BinaryToHexText, TwoDigitsAByte) {
    HostHeap* heap = qsvm_HeapCreate("hex");
    // The block starts with its length, here 3, and the zero byte that follows must come out as
    // "00" and not end the text. The result is allocated on the heap passed in, and the caller
    // frees it.
    const uint8_t block[] = {3, 0, 0, 0, 0x00, 0xab, 0x7f};
    char* text = BinaryToHexText(block, heap, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "0x00ab7f");
    qsvm_HeapFree(heap, text);
    // A length of 0 gives "0x", the server's empty binary value, and not a null pointer.
    const uint8_t none[] = {0, 0, 0, 0};
    text = BinaryToHexText(none, heap, 0);
    EXPECT_STREQ(text, "0x");
    qsvm_HeapFree(heap, text);
    qsvm_HeapDestroy(heap);
}

TEST(FindWhereClause, TheWordOutsideQuotes) {
    // The result points into the tail itself, from the word to the end, in the case it was
    // written. The word must stand alone, with a space, tab or line break after it: "nowhere" is
    // passed over for the real one behind it, and "where_x" gives null, as does a "where" inside
    // brackets or quotes.
    struct Case {
        const char* tail;
        const char* found;
    } cases[] = {
        {"from t where id = 1", "where id = 1"},
        {"from t WHERE\tid = 1", "WHERE\tid = 1"},
        {"from t\nwhere\r\nid = 1", "where\r\nid = 1"},
        {"from nowhere t where id = 1", "where id = 1"},
        {"from t where_x = 1", nullptr},
        {"from t", nullptr},
        {"from [where ] t", nullptr},
        {"from t n where n.a = 'where x'", "where n.a = 'where x'"},
        {"from t n, 'where '", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        const char* at = FindWhereClause(c.tail);
        if (c.found) {
            ASSERT_NE(at, nullptr);
            EXPECT_STREQ(at, c.found);
        } else {
            EXPECT_EQ(at, nullptr);
        }
    }
}

} // namespace
