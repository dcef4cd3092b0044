// Request 189: the table references of a FROM clause with outer-join
// escapes, as the host receives them.
#include <gtest/gtest.h>

#include <string>

#include "ole_from_clause.h"
#include "qsvm/host.h"
#include "qsvm/qsvm.h"

// Sends statements to QS_DB_Rout as request 189 and checks the table list it leaves in the
// record's result. The fixture owns one host heap and one record, and scan turns each list into a
// string the tests can compare. Beside the list, the tests watch two words of requestArgs: word 0
// tells whether the clause was read, and word 4 points to where the escape ends. After each test
// the heap is checked for blocks left behind.
extern "C" int32_t QS_DB_Rout(HostRequest* record);

namespace {

struct FromClause : ::testing::Test {
    // Stays declared before r: members are initialized in this order, and the record is made on
    // this heap.
    HostHeap* heap = qsvm_HeapCreate("from clause test");
    HostRequest* r = qsvm_RecordNew(nullptr, heap);

    void TearDown() override {
        // The record goes first, so that a block still live afterwards is a leak; the heap goes
        // last because both counts are read from it.
        qsvm_RecordDelete(r);
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        EXPECT_EQ(qsvm_HeapMisuse(heap), 0u);
        qsvm_HeapDestroy(heap);
    }
    // Sends request 189 and renders its list: "owner.name alias holdlock"
    // per entry, joined by ", "; "(none)" for no list. The list is freed.
    std::string scan(const std::string& statement) {
        qsvm_RecordSetText(r, &r->statementText, statement.c_str());
        r->requestCode = 189;
        QS_DB_Rout(r);
        // A refused clause also returns 0, so it shows only in the missing list and in
        // requestArgs[0].
        EXPECT_EQ(int(r->returnCode), 0);
        auto* list = reinterpret_cast<HostList*>(r->result);
        if (!list) return "(none)";
        std::string out;
        for (HostListNode* n = list->first; n; n = n->next) {
            auto* e = static_cast<const HostTableEntry*>(n->item);
            if (!out.empty()) out += ", ";
            if (e->owner[0]) out += std::string(e->owner) + ".";
            out += e->name;
            if (e->alias[0]) out += std::string(" ") + e->alias;
            if (e->holdlock) out += " holdlock";
        }
        qsvm_JoinListFree(r, list);
        // A list without entries differs from no list: "select '{'" gives "(empty)", a refused
        // clause "(none)".
        return out.empty() ? "(empty)" : out;
    }
};

// A brace inside a quoted string is enough to get a list, hence the '{' in plain statements. A
// repeated reference with an alias is listed once, one without is kept: "dbo.t x, dbo.t x, u, u"
// gives "dbo.t x, u, u".
TEST_F(FromClause, TableReferences) {
    struct Case {
        const char* statement;
        const char* tables;
        int32_t complete;
    } cases[] = {
        {"select * from {oj a left outer join b on a.k = b.k}", "a, b", 1},
        {"select * from {oj {oj a left outer join b on a.k = b.k} left outer join c on b.k = c.k}, d where d.x = 1",
         "a, b, c, d", 1},
        {"select * from {OJ orders o LEFT OUTER JOIN dbo.lines l ON o.id = l.id} order by 1", "orders o, dbo.lines l",
         1},
        {"select '{' from t1 x, t2 holdlock where x.a = 1", "t1 x, t2 holdlock", 1},
        {"select '{' from t1 x", "t1 x", 1},
        {"select '{' from t1 nolock, t2", "t1, t2", 1}, // another hint is stepped over
        {"select '{' from t1 a b", "(none)", 0},
        {"select * from {oj\ta left outer join b on a.k = b.k}", "(none)", 0},
        {"select '{' from dbo.t x, dbo.t x, u, u", "dbo.t x, u, u", 1},
        {"select '{' from t1 /* , t9 */ , t2 where 1 = 1", "t1, t2", 1},
        {"select '{', \"from x\" from \"my table\" m, [o].[t] where m.a = 1", "my table m, o.t", 1},
        {"select * from {oj a left outer join b on a.k = b.k} where a.x in (select y from c)", "a, b", 1},
        {"select '{' from t1 inner join t2 on t1.a = t2.a", "(none)", 0},
        {"select 'it''s {' from t1 union select a from t2", "t1", 1},
        {"select '{' from t1,", "(none)", 0},
        {"select '{ from t1", "(none)", 0},          // the string never ends
        {"select * from {oj a left outer join b on a.k = b.k", "(none)", 0}, // nor the escape
        {"select * from {oj a left outer join}", "(none)", 0},
        // FROM is a word of its own, and a bracketed name is passed whole.
        {"select valid_from, b from {oj a left outer join b on a.k = b.k}", "a, b", 1},
        {"select datefrom from {oj a left outer join b on a.k = b.k}", "a, b", 1},
        {"select fromage.x from {oj a left outer join b on a.k = b.k}", "a, b", 1},
        {"select [from] f, [a]]from] g from {oj a left outer join b on a.k = b.k}", "a, b", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        // 77 is neither expected answer, so a request that leaves the word alone fails the case.
        r->requestArgs[0] = 77;
        EXPECT_EQ(scan(c.statement), c.tables);
        EXPECT_EQ(r->requestArgs[0], c.complete);
        EXPECT_EQ(int(r->requestCode), 189);
    }
}

TEST_F(FromClause, StatementsWithoutAnEscapeOrAFromClause) {
    r->requestArgs[0] = 77;
    r->requestArgs[4] = 78;
    EXPECT_EQ(scan("select a from t"), "(none)");
    EXPECT_EQ(scan("select '{'"), "(empty)");
    // Both seeds must outlast both scans: without a FROM clause to read, neither word is written.
    EXPECT_EQ(r->requestArgs[0], 77);
    EXPECT_EQ(r->requestArgs[4], 78);
}

TEST_F(FromClause, TheEscapeEndsWhereTheTextEnds) {
    std::string statement = "select * from {oj a left outer join b on a.k = b.k}";
    qsvm_RecordSetText(r, &r->statementText, statement.c_str());
    r->requestCode = 189;
    QS_DB_Rout(r);
    // Compares addresses, not text: the closing brace is the last character, so the word must
    // point at the terminating null of the record's own text.
    EXPECT_EQ(reinterpret_cast<const char*>(r->requestArgs[4]), r->statementText + statement.size());
    // This test bypasses scan, so it frees the list itself; otherwise TearDown would count it as
    // live.
    qsvm_JoinListFree(r, reinterpret_cast<HostList*>(r->result));
}

// Escapes nested beyond reason, and comments that run to the end of the
// text, are refused without reading past it.
TEST_F(FromClause, HostileTexts) {
    std::string deep = "select * from ";
    for (int k = 0; k < 200; ++k) deep += "{oj ";
    EXPECT_EQ(scan(deep), "(none)");
    EXPECT_EQ(scan("select '{' from /* unclosed"), "(none)");
    EXPECT_EQ(scan("select * from {oj a /*"), "(none)");
}

} // namespace
