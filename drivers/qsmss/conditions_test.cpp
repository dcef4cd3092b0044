// The where and having clauses split into conditions (request 238), on a
// record of the host without a server: what the host receives for each
// clause, and that a clause that cannot be split leaves nothing behind.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "host_request.h"
#include "mss_conditions.h"
#include "qsvm/host.h"
#include "qsvm/qsvm.h"
#include "w32/settings.h"

extern "C" int32_t QS_DB_Rout(HostRequest* record);

namespace {

struct Conditions : ::testing::Test {
    HostHeap* heap = qsvm_HeapCreate("qsmss conditions test");
    HostRequest* r = qsvm_RecordNew(nullptr, heap);

    void TearDown() override {
        qsvm_RecordDelete(r);
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        qsvm_HeapDestroy(heap);
    }

    // The answer as text, one condition a line: column|comparison|value|
    // connector|outer join; "null" for no list.
    std::string scan(const char* statement, intptr_t clause) {
        qsvm_RecordSetText(r, &r->statementText, statement);
        r->requestArgs[0] = r->requestArgs[1] = 7;
        r->requestArgs[4] = clause;
        r->requestCode = 238;
        QS_DB_Rout(r);
        EXPECT_EQ(r->requestArgs[0], 0);
        EXPECT_EQ(r->requestArgs[1], 0);
        auto* list = reinterpret_cast<HostList*>(r->result);
        if (!list) return "null";
        std::string out;
        for (HostListNode* n = list->first; n; n = n->next) {
            auto* c = static_cast<ClauseCondition*>(n->item);
            out += std::string(c->column) + "|" + c->comparison + "|" + c->value + "|" + c->connector + "|" +
                   std::to_string(c->outerJoin) + "\n";
        }
        FreeClauseConditions(r, list);
        r->result = 0;
        return out;
    }
};

TEST_F(Conditions, ClausesSplit) {
    struct Case {
        const char* statement;
        intptr_t clause;
        const char* conditions;
        int32_t returnCode;
    } cases[] = {
        {"select a from t where x = 1 and y <> 'it''s'", 3, "x|=|1|and|0\ny|<>|'it''s'||0\n", 0},
        {"select * from a, b where a.id *= b.id", 3, "a.id|=|b.id||1\n", 0},
        {"select * from a, b where a.id =* b.id", 3, "a.id|=|b.id||2\n", 0},
        {"select * from a, b where a.id*=b.id", 3, "a.id|=|b.id||1\n", 0},
        {"select * from t where (a = 1 or b = 2)", 3, "(a|=|1|or|0\nb|=|2)||0\n", 0},
        {"select * from t where(a = 1 or b = 2)", 3, "(a|=|1|or|0\nb|=|2)||0\n", 0},
        {"select * from t where ((a = 1) and b = 2)", 3, "((a|=|1)|and|0\nb|=|2)||0\n", 0},
        {"select * from t where name like 'a%'", 3, "name|like|'a%'||0\n", 0},
        {"select * from t where name LIKE 'a b'", 3, "name|LIKE|'a b'||0\n", 0},
        {"select * from t where x in ('a)', 'b')", 3, "x|in|('a)', 'b')||0\n", 0},
        {"select * from t where x = 'a)' and y = \"b(\"", 3, "x|=|'a)'|and|0\ny|=|\"b(\"||0\n", 0},
        {"select * from t where x = all(select y from u)", 3, "x|= all|(select y from u)||0\n", 0},
        {"select * from t where x not in(12345,6)", 3, "x|not in|(12345,6)||0\n", 0},
        {"select * from t where x IS  NOT null", 3, "x|IS NOT|null||0\n", 0},
        {"select * from t where x is not null or y >= 3\r\n", 3, "x|is not|null|or|0\ny|>=|3||0\n", 0},
        {"select * from t where x <= 1 group by x", 3, "x|<=|1||0\n", 0},
        {"select * from t where x > 1 order by x", 3, "x|>|1||0\n", 0},
        {"select x from t group by x having x > 1", 4, "x|>|1||0\n", 0},
        {"select x from t group by x having x > 1", 3, "null", 0},
        // A function call on the column side is not split.
        {"select x from t group by x having count(*) > 1", 4, "null", 0},
        {"select x from t where y = 2 group by x having x < 5", 4, "x|<|5||0\n", 0},
        {"select x from t where y = 2 group by x having x < 5", 3, "y|=|2||0\n", 0},
        // The keyword begins a word: names that hold it are passed over.
        {"select nowhere from elsewhere where x = 1", 3, "x|=|1||0\n", 0},
        {"select [where] from \"where\" where 'where' = x", 3, "'where'|=|x||0\n", 0},
        {"select x from t /* where y = 1 */ where z = 2", 3, "z|=|2||0\n", 0},
        // A clause that ends where it begins.
        {"select * from t where", 3, "", 0},
        {"select * from t where ", 3, "", 0},
        {"select * from t", 3, "null", 0},
        {"select * from t where x between 1 and 5", 3, "null", 0},
        {"select * from t where not exists (select 1 from u)", 3, "null", 0},
        {"select * from t where exists (select 1 from u)", 3, "null", 0},
        {"select * from t where x = 1 /* note */", 3, "null", 0},
        {"select * from t where x = /* note */ 1", 3, "null", 0},
        {"select * from t where () = 1", 3, "null", 0},
        {"select * from t where x ! 1", 3, "null", 0},
        {"select * from t where (x = 1", 3, "null", 0},
        {"select * from t where x(1) = 1", 3, "null", 0},
        {"select * from t where x", 3, "null", 0},
        {"select 'where x = 1", 3, "null", 0},
        {"select /* where x = 1", 3, "null", 0},
        {"", 3, "null", 0},
        {"w", 3, "null", 0},
        // After an outer join the complete conditions stand.
        {"select * from a, b where a.x *= b.x and z = /* c */ 1", 3, "a.x|=|b.x||1\n", 999},
        {"select * from a, b where a.x *= b.x and (z = 1", 3, "a.x|=|b.x|and|1\n(z|=|1||0\n", 999},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scan(c.statement, c.clause), c.conditions) << c.statement;
        EXPECT_EQ(r->returnCode, c.returnCode) << c.statement;
    }
}

TEST_F(Conditions, DoubleByteNames) {
    // 0x81 0x5d is one character whose second byte is "]" in code page 932.
    w32::AnsiCodePage page("932");
    std::string statement = "select [\x81\x5d where] from t where \x81\x5d = 1";
    EXPECT_EQ(scan(statement.c_str(), kWhereClause), "\x81\x5d|=|1||0\n");
}

TEST_F(Conditions, ComparisonFitsItsBlock) {
    // Blanks between the words of a comparison count as one, so the text
    // never outgrows its 12 bytes.
    std::string out = scan("select * from t where x not    \t between 1 and 2", kWhereClause);
    EXPECT_EQ(out, "null");
    out = scan("select * from t where x not    \t like 'a'", kWhereClause);
    EXPECT_EQ(out, "x|not like|'a'||0\n");
}

} // namespace
