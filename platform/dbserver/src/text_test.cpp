// Text and image values through DB-Library: text pointers and timestamps
// of the rows a select reads, values read in pieces with dbreadtext and
// written whole by their pointer with dbwritetext, within the session's
// transaction.
#include "embedded_server_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

class TextTest : public ServerTest {
protected:
    PDBPROCESS d = nullptr;

    void SetUp() override {
        ServerTest::SetUp();
        d = connect();
        ASSERT_NE(d, nullptr);
        dbuse(d, "sales");
        query(d, "create table notes (id int, note text, pic image, tag varchar(10))");
        query(d, "insert notes values (1, 'short', 0x0102, 'a') insert notes (id) values (2)");
        take_seen();
    }
    // Selects and stands on the first row; its pointer and timestamp, copied.
    bool pointer(const char* select, std::vector<uint8_t>& ptr, std::vector<uint8_t>& stamp, int column = 1) {
        dbcmd(d, select);
        if (dbsqlexec(d) != SUCCEED || dbresults(d) != SUCCEED || dbnextrow(d) != REG_ROW) return false;
        const uint8_t* p = dbtxptr(d, column);
        const uint8_t* t = dbtxtimestamp(d, column);
        if (p) ptr.assign(p, p + DBTXPLEN);
        if (t) stamp.assign(t, t + DBTXTSLEN);
        dbcancel(d);
        return p && t;
    }
    std::string file_value(const char* column, int id) {
        sqlite3* h = nullptr;
        std::string out = "<none>";
        if (sqlite3_open_v2(database_file("sales").c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            std::string sql = std::string("select typeof(") + column + ") || ':' || ifnull(" + column +
                              ", '') from \"~notes\" where id = " + std::to_string(id);
            if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                out.assign(reinterpret_cast<const char*>(sqlite3_column_blob(st, 0)),
                           static_cast<size_t>(sqlite3_column_bytes(st, 0)));
            sqlite3_finalize(st);
        }
        sqlite3_close(h);
        return out;
    }
};

TEST_F(TextTest, AValueIsWrittenByItsPointer) {
    std::vector<uint8_t> ptr, stamp;
    ASSERT_TRUE(pointer("select note from notes where id = 1", ptr, stamp));
    const std::string value(40000, 'x');
    EXPECT_EQ(dbwritetext(d, "notes.note", ptr.data(), DBTXPLEN, stamp.data(), 1, static_cast<DBINT>(value.size()),
                          reinterpret_cast<const uint8_t*>(value.data())),
              SUCCEED);
    EXPECT_EQ(file_value("note", 1), "text:" + value);
    EXPECT_EQ(file_value("note", 2), "null:");
    // A null value has a pointer too; an image column keeps bytes; the
    // name may come with its owner.
    ASSERT_TRUE(pointer("select pic from notes where id = 2", ptr, stamp));
    const uint8_t bytes[] = {0, 'a', 0xff};
    EXPECT_EQ(dbwritetext(d, "dbo.notes.pic", ptr.data(), DBTXPLEN, stamp.data(), 0, 3, bytes), SUCCEED);
    EXPECT_EQ(file_value("pic", 2), std::string("blob:\0a\xff", 8));
    EXPECT_TRUE(reported_numbers().empty());

    // A pointer is of its column: another name is refused, and so is a
    // write with results pending.
    ASSERT_TRUE(pointer("select note from notes where id = 1", ptr, stamp));
    EXPECT_EQ(dbwritetext(d, "notes.pic", ptr.data(), DBTXPLEN, stamp.data(), 0, 1, bytes), FAIL);
    EXPECT_EQ(reported_numbers(), std::vector<int>{7123});
    dbcmd(d, "select id from notes");
    ASSERT_EQ(dbsqlexec(d), SUCCEED);
    EXPECT_EQ(dbwritetext(d, "notes.note", ptr.data(), DBTXPLEN, stamp.data(), 0, 1, bytes), FAIL);
    EXPECT_EQ(reported_numbers(), std::vector<int>{SQLERPND});
    dbcancel(d);
    // The row gone, the pointer is no more.
    query(d, "delete from notes where id = 1");
    EXPECT_EQ(dbwritetext(d, "notes.note", ptr.data(), DBTXPLEN, stamp.data(), 0, 1, bytes), FAIL);
    EXPECT_EQ(reported_numbers(), std::vector<int>{7123});
}

TEST_F(TextTest, AWriteIsPartOfTheTransaction) {
    std::vector<uint8_t> ptr, stamp;
    query(d, "begin tran");
    ASSERT_TRUE(pointer("select note from notes where id = 1", ptr, stamp));
    EXPECT_EQ(dbwritetext(d, "notes.note", ptr.data(), DBTXPLEN, stamp.data(), 0, 3,
                          reinterpret_cast<const uint8_t*>("new")),
              SUCCEED);
    EXPECT_EQ(scalar(d, "select @@trancount"), "1");
    EXPECT_EQ(scalar(d, "select convert(varchar(10), note) from notes where id = 1"), "new");
    query(d, "rollback tran");
    EXPECT_EQ(file_value("note", 1), "text:short");
}

TEST_F(TextTest, ValuesAreReadInPieces) {
    query(d, "update notes set note = '" + std::string(40000, 'y') + "z' where id = 1");
    query(d, "insert notes (id, note) values (3, 'tail')");
    dbcmd(d, "set textsize 2147483647 select note from notes where id <> 2 order by id");
    ASSERT_EQ(dbsqlexec(d), SUCCEED);
    while (dbresults(d) == SUCCEED && dbnumcols(d) == 0) {
    }
    std::vector<int> counts;
    std::string read;
    std::vector<char> piece(32767);
    for (;;) {
        STATUS n = dbreadtext(d, piece.data(), static_cast<DBINT>(piece.size()));
        counts.push_back(n);
        if (n > 0) read.append(piece.data(), static_cast<size_t>(n));
        if (n == NO_MORE_ROWS || n < 0) break;
    }
    EXPECT_EQ(counts, (std::vector<int>{32767, 7234, 0, 4, 0, NO_MORE_ROWS}));
    EXPECT_EQ(read, std::string(40000, 'y') + "z" + "tail");
    EXPECT_EQ(dbresults(d), NO_MORE_RESULTS);
    // Under the text size a value is cut, as a fetch cuts it.
    dbcmd(d, "set textsize 270 select note from notes where id = 1");
    ASSERT_EQ(dbsqlexec(d), SUCCEED);
    while (dbresults(d) == SUCCEED && dbnumcols(d) == 0) {
    }
    EXPECT_EQ(dbreadtext(d, piece.data(), 1000), 270);
    EXPECT_EQ(dbreadtext(d, piece.data(), 1000), 0);
    EXPECT_EQ(dbreadtext(d, piece.data(), 1000), NO_MORE_ROWS);
}

// A constraint change makes the table anew: its text and image values stay
// whole, a pointer taken before still names its own row, and the new
// table's rows have pointers of their own.
TEST_F(TextTest, ATableMadeAnewKeepsItsValuesAndPointers) {
    query(d, "insert notes (id, note, pic) values (3, 'third', 0x0a0b)");
    query(d, "delete from notes where id = 1");   // the row ids no longer count from 1
    std::vector<uint8_t> ptr, stamp;
    ASSERT_TRUE(pointer("select note from notes where id = 3", ptr, stamp));
    query(d, "alter table notes add constraint df_tag default 'none' for tag");
    query(d, "alter table notes drop constraint df_tag");
    ASSERT_TRUE(reported_numbers().empty());

    const std::string value = "new third";
    EXPECT_EQ(dbwritetext(d, "notes.note", ptr.data(), DBTXPLEN, stamp.data(), 0, static_cast<DBINT>(value.size()),
                          reinterpret_cast<const uint8_t*>(value.data())),
              SUCCEED);
    EXPECT_EQ(file_value("note", 3), "text:" + value);
    EXPECT_EQ(file_value("note", 2), "null:");
    EXPECT_EQ(file_value("pic", 3), "blob:\x0a\x0b");

    ASSERT_TRUE(pointer("select pic from notes where id = 2", ptr, stamp));
    const uint8_t bytes[] = {0, 0xfe};
    EXPECT_EQ(dbwritetext(d, "notes.pic", ptr.data(), DBTXPLEN, stamp.data(), 0, 2, bytes), SUCCEED);
    dbcmd(d, "select pic from notes order by id");
    ASSERT_EQ(dbsqlexec(d), SUCCEED);
    ASSERT_EQ(dbresults(d), SUCCEED);
    std::string read;
    char piece[16];
    for (STATUS n; (n = dbreadtext(d, piece, sizeof piece)) != NO_MORE_ROWS && n >= 0;)
        read.append(piece, static_cast<size_t>(n));
    EXPECT_EQ(read, std::string("\0\xfe\x0a\x0b", 4));
    EXPECT_TRUE(reported_numbers().empty());
}

// Only a select whose text and image columns come straight from one table
// gives pointers, and its rows look the same with or without them.
TEST_F(TextTest, PointersOfOneTablesRows) {
    std::vector<uint8_t> ptr, stamp;
    EXPECT_TRUE(pointer("select id, note, tag from notes where id = 1", ptr, stamp, 2));
    EXPECT_FALSE(pointer("select id, note, tag from notes where id = 1", ptr, stamp, 1));
    auto rows = query(d, "select id, note, tag from notes order by id");
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"1", "short", "a"}, {"2", "NULL", "NULL"}}));
    EXPECT_FALSE(pointer("select id from notes where id = 1", ptr, stamp));
    EXPECT_FALSE(pointer("select n.note from notes n, notes m where n.id = 1 and m.id = 2", ptr, stamp));
    EXPECT_FALSE(pointer("select 'x' + convert(varchar(10), note) from notes where id = 1", ptr, stamp));
    EXPECT_FALSE(pointer("select distinct note from notes", ptr, stamp));
    EXPECT_TRUE(reported_numbers().empty());
}

} // namespace
