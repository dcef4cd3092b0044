#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "heap_test_support.h"

namespace {

struct Record {
    TestHeap heap;
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    ~Record() { qsvm_RecordDelete(r); }
    std::vector<std::string> statements() const {
        std::vector<std::string> out;
        if (r->statementList)
            for (HostListNode* n = r->statementList->first; n; n = n->next)
                out.push_back(static_cast<HostStatement*>(n->item)->text);
        return out;
    }
};

// Writes a piece at the cursor, as the drivers do, and asks for room.
void piece(HostRequest* r, HostSqlText* t, const std::string& text) {
    memcpy(t->cursor, text.data(), text.size());
    t->cursor += text.size();
    ASSERT_EQ(qsvm_SqlTextCheck(r, 0, t), 0);
}

TEST(SqlText, StatementsInPiecesAreHandedOver) {
    Record rec;
    HostSqlText* t = nullptr;
    ASSERT_EQ(qsvm_SqlTextOpen(rec.r, 3, 5, 2, &t), 0);
    EXPECT_EQ(t->cursor, t->base);
    EXPECT_EQ(t->limit, t->base + 120);
    char* first = t->base;
    // A long statement in pieces of up to 120 bytes; the buffer moves.
    std::string column(100, 'c');
    piece(rec.r, t, "CREATE TABLE t (");
    EXPECT_NE(t->base, first);
    for (int i = 0; i < 5; ++i) piece(rec.r, t, column + (i < 4 ? ", " : ")"));
    EXPECT_GE(t->limit - t->cursor, 120);
    *t->cursor = 0;
    ASSERT_EQ(qsvm_SqlTextCheck(rec.r, 1, t), 0);
    ASSERT_EQ(qsvm_SqlTextHandOver(rec.r, t), 0);
    EXPECT_EQ(int(t->statementCount), 3);
    EXPECT_EQ(int(t->listPosition), 1);
    // Two statements ended, one hand-over; the second without a terminator.
    t->cursor = t->statementStart = t->base;
    t->limit = t->base + 120;
    piece(rec.r, t, "DROP INDEX a");
    qsvm_SqlTextCheck(rec.r, 1, t);
    piece(rec.r, t, "DROP INDEX b");
    qsvm_SqlTextCheck(rec.r, 1, t);
    qsvm_SqlTextHandOver(rec.r, t);
    EXPECT_EQ(int(t->statementCount), 5);
    EXPECT_EQ(int(t->listPosition), 3);
    qsvm_SqlTextClose(rec.r, t);
    auto statements = rec.statements();
    ASSERT_EQ(statements.size(), 3u);
    EXPECT_EQ(statements[0].size(), 16u + 4 * 102 + 101);
    EXPECT_EQ(statements[0].substr(0, 17), "CREATE TABLE t (c");
    EXPECT_EQ(statements[1], "DROP INDEX a");
    EXPECT_EQ(statements[2], "DROP INDEX b");
    EXPECT_EQ(qsvm_SqlTextViolations(), rec.heap.violations);
}

TEST(SqlText, MoreThan120BytesBetweenChecksIsCounted) {
    Record rec;
    HostSqlText* t = nullptr;
    ASSERT_EQ(qsvm_SqlTextOpen(rec.r, 1, 0, 0, &t), 0);
    piece(rec.r, t, std::string(100, 'x'));
    piece(rec.r, t, std::string(120, 'y'));
    EXPECT_EQ(qsvm_SqlTextViolations(), rec.heap.violations);
    // 121 bytes (all of the room, the terminator's byte too) breaks the
    // contract; one byte more would already overrun the block.
    memset(t->cursor, 'z', 121);
    t->cursor += 121;
    qsvm_SqlTextCheck(rec.r, 0, t);
    EXPECT_EQ(qsvm_SqlTextViolations(), rec.heap.violations + 1);
    qsvm_SqlTextClose(rec.r, t);
    rec.heap.violations = qsvm_SqlTextViolations();
}

TEST(SqlText, DiscardDropsWhatWasNotHandedOver) {
    Record rec;
    HostSqlText* t = nullptr;
    qsvm_SqlTextOpen(rec.r, 1, 0, 0, &t);
    piece(rec.r, t, "DELETE FROM a");
    qsvm_SqlTextCheck(rec.r, 1, t);
    qsvm_SqlTextDiscard(rec.r);
    EXPECT_EQ(t->cursor, t->base);
    piece(rec.r, t, "DELETE FROM b");
    qsvm_SqlTextCheck(rec.r, 1, t);
    qsvm_SqlTextHandOver(rec.r, t);
    qsvm_SqlTextClose(rec.r, t);
    EXPECT_EQ(rec.statements(), std::vector<std::string>{"DELETE FROM b"});
}

TEST(SqlText, EverythingIsFreedWithTheRecord) {
    TestHeap heap;
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    HostSqlText* t = nullptr;
    qsvm_SqlTextOpen(r, 2, 0, 0, &t);
    piece(r, t, "SELECT 1");
    qsvm_SqlTextCheck(r, 1, t);
    qsvm_SqlTextHandOver(r, t);
    qsvm_SqlTextClose(r, t);
    HostSqlText* left_open = nullptr;
    qsvm_SqlTextOpen(r, 1, 0, 0, &left_open);
    qsvm_RecordDelete(r);
    heap.expect_clean();
}

} // namespace
