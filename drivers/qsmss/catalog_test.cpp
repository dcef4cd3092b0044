// The driver's catalog against the embedded server. Its answers: tables,
// columns and databases, indexes and keys, procedures and views, sent as
// the host sends them, the answers read as the host reads its records.
#define GTEST_DONT_DEFINE_FAIL 1
// DB-Library has return codes named SUCCEED and FAIL, and GoogleTest makes macros of the same
// names. These two defines stop GoogleTest from doing so, and they work only if they come before
// the first include that brings GoogleTest in.
#define GTEST_DONT_DEFINE_SUCCEED 1

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "definitions_test_support.h"
#include "dblib/testhook.h"
#include "mss_catalog.h"
#include "mss_rpc.h"
#include "mss_source_text.h"
#include "qsvm/host.h"
#include "server_test_support.h"
#include "w32/settings.h"

namespace {

using namespace mss_test;
using Strings = std::vector<std::string>;
using Texts = std::vector<std::string>;

// The order counts: a table must exist before another refers to it (customers, then orders, then
// lines; pairtarget, then pairs) and before an index or a view uses it. Several tests compare
// whole answers and column numbers, so a new index, key or column on one of these tables changes
// what they expect.
const char* const kSchema[] = {
    "create table customers (id int identity primary key, name varchar(40) not null,"
    " email varchar(60) null unique, joined datetime default getdate(), credit money default 0)",
    "create table orders (region char(2) not null, number int not null, customer int null references customers(id),"
    " total decimal(10,2) null, note text null, stamp timestamp, flags varbinary(8) null, rate real null,"
    " weight float null, paid bit, code tinyint identity,"
    " constraint pk_orders primary key (region, number))",
    "create index orders_total on orders(total)",
    "create table lines (region char(2) not null, number int not null, line smallint not null,"
    " qty int null, price smallmoney null, shipped smalldatetime null,"
    " constraint fk_lines_orders foreign key (region, number) references orders (region, number),"
    " constraint pk_lines primary key nonclustered (region, number, line))",
    "create clustered index lines_qty on lines(qty, line)",
    "create table notes (id smallint identity, body varchar(10), big numeric(12,0) null)",
    "create table odd (amount decimal(8,2) identity, tag varchar(5))",
    "create table pairtarget (x int not null, y int not null, primary key (x, y))",
    "create table pairs (a1 int, b1 int, a2 int, b2 int, constraint fk_a foreign key (a1, a2) references "
    "pairtarget (x, y), constraint fk_b foreign key (b1, b2) references pairtarget (x, y))",
    "create table uniq (u1 int not null, u2 int not null, other int)",
    "create unique index uniq_key on uniq(u2, u1)",
    "create table [we'ird] (a int primary key, [b]]c] int)",
    "create view v_select as select name from customers",
    "create view [big 'orders'] (region, number) as\nselect region, number\nfrom orders where total > 100",
};

// The fixture the catalog tests share. A request is made by filling fields of r, calling send with
// its number and reading r->result. The schema is built once and reused, and lists that come back
// belong to the test, which must free them.
struct Catalog : Server {
    static void SetUpTestSuite() {
        Server::SetUpTestSuite();
        std::string error;
        // The database has to exist before the first SetUp connects, since SetUp names it in the
        // request record.
        must(dblib::admin::create_database(kServer, "catdb", kLogin, error), error);
    }

    void SetUp() override {
        Server::SetUp();
        set(&r->databaseName, "catdb");
        // A function static, so the first test that gets this far builds the schema and later ones
        // find it, those of the derived fixture included. It is set only at the very end: a failed
        // statement leaves it false, and the next test starts again from the first statement.
        static bool made = false;
        if (made) return;
        connect();
        for (const char* ddl : kSchema) ASSERT_EQ(exec(ddl), 0) << ddl << ": " << message();
        // The extended-attribute catalog, which the lists read.
        MssCreateCatalogTables(r);
        ASSERT_EQ(r->returnCode, 0) << message();
        // Each test calls connect() itself, so the connection that built the schema is given up
        // here.
        send(4);
        made = true;
    }

    // Request 8 for one table (the tables' list, freed by the test).
    HostList* tables(const char* text) {
        set(&r->statementText, text);
        // The answer is a list's address carried in an integer field, hence the cast. The next
        // request overwrites r->result, so the caller has to keep the pointer.
        send(8);
        return reinterpret_cast<HostList*>(r->result);
    }
    // Null for a null list and for an empty one, so one check on the result covers both.
    static HostTableDef* first(HostList* list) {
        return list && list->first ? static_cast<HostTableDef*>(list->first->item) : nullptr;
    }
    // The table with its columns (request 9, defaults read as well).
    HostList* described(const char* name) {
        // Two requests in a row: 8 finds the table's record, and 9 takes that record as argument 1
        // and answers its columns. When no table is found the list is returned as it is, so
        // callers check first() before they use a column.
        HostList* list = tables(name);
        HostTableDef* t = first(list);
        if (!t) return list;
        memset(r->requestArgs, 0, sizeof r->requestArgs);
        r->requestArgs[0] = 1;
        r->requestArgs[1] = reinterpret_cast<intptr_t>(t);
        EXPECT_EQ(send(9), 0) << message();
        // The columns are hung on the table's record, and the tests free nothing but the table
        // list afterwards. A pointer taken from t->columns is therefore good only until
        // free_tables.
        t->columns = reinterpret_cast<HostList*>(r->result);
        return list;
    }
    // Compares names exactly, case included, and answers null when the table, its columns or the
    // name is missing.
    static HostColumnDef* column(HostList* tables, const char* name) {
        HostTableDef* t = first(tables);
        for (HostListNode* n = t && t->columns ? t->columns->first : nullptr; n; n = n->next)
            if (strcmp(static_cast<HostColumnDef*>(n->item)->name, name) == 0) return static_cast<HostColumnDef*>(n->item);
        return nullptr;
    }
    void free_tables(HostList* list) { qsvm_TableListFree(heap, list); }
    // A key's or an index's column numbers as "(a,b)"; the numbers are
    // copied out of the packed record.
    static std::string positions(const void* numbers, int32_t count) {
        // All 32 numbers are copied whatever the count, so the argument must point at a full array
        // of 32. The count only limits what is printed: numbers 4 and 3 with a count of 2 give
        // "(4,3)", a count of 0 gives "()".
        uint32_t n[32];
        memcpy(n, numbers, sizeof n);
        std::string out;
        for (int32_t k = 0; k < count && k < 32; ++k) out += (k ? "," : "") + std::to_string(n[k]);
        return "(" + out + ")";
    }
    // The names of a list of tables, with their kinds.
    static Strings table_names(HostList* list) {
        // Each entry reads name, kind if there is one, owner: "orders dbo", "v_select view dbo",
        // "sysobjects system dbo". A view is shown as a view even if it is a system object too,
        // and a missing owner as "?". A null list and an empty one both give no names, so a test
        // that cares about the difference must look at the pointer.
        Strings out;
        for (HostListNode* n = list ? list->first : nullptr; n; n = n->next) {
            auto* t = static_cast<HostTableDef*>(n->item);
            out.push_back(std::string(t->name) + (t->isView ? " view" : t->isSystem ? " system" : "") + " " +
                          (t->owner ? t->owner : "?"));
        }
        return out;
    }
    static bool contains(const Strings& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    std::string last_batch() const {
        // The text of the latest batch the server received, or an empty string if there was none.
        // It has to be read before the next request, which may add batches of its own.
        auto log = dblib::test::batch_log();
        return log.empty() ? "" : log.back().text;
    }
};

// A query left with rows (its reader stopped early) skips them at its
// end: the variables its columns were bound to are declared after it and
// gone by then, and nothing may be written into them.
TEST_F(Catalog, AQueryLeftWithRowsWritesNothingIntoItsBindingsAtItsEnd) {
    connect();
    {
        MssCatalogQuery q(r);
        ASSERT_TRUE(q.Run("select colid from dbo.syscolumns"));
        ASSERT_TRUE(q.NextResult());
        // Locals are destroyed in reverse order, so this goes before q does. Declared above q it
        // would outlive the query, and the test would no longer show anything.
        auto colid = std::make_unique<int16_t>(0);
        ASSERT_TRUE(q.Bind(1, SMALLBIND, 0, colid.get()));
        ASSERT_TRUE(q.NextRow());
        ASSERT_TRUE(q.NextRow()) << "more than one row is left";
    }
    // The connection is free again.
    EXPECT_EQ(exec("select 1"), 0) << message();
}

TEST_F(Catalog, TableLists) {
    connect();
    send(7);
    auto* all = reinterpret_cast<HostList*>(r->result);
    Strings names = table_names(all);
    // Membership is checked, not the whole list: the server has system tables of its own, and
    // other tests leave tables behind in this database.
    for (const char* t : {"customers dbo", "orders dbo", "v_select view dbo", "sysobjects system dbo",
                          "qscattbl system dbo", "we'ird dbo", "big 'orders' view dbo"})
        EXPECT_TRUE(contains(names, t)) << t;
    free_tables(all);

    // text goes into the statement field and owner into the owner field; sent is the exact batch
    // expected. An owner written before the dot in the text becomes @table_owner, an empty owner
    // field counts as none, and a quote inside a name is doubled. A % goes through unchanged as a
    // pattern.
    struct Case {
        const char* text;
        const char* owner;
        const char* sent;
        Strings found;
    } const cases[] = {
        {"dbo.orders", nullptr, "exec sp_tables @table_name = 'orders', @table_owner = 'dbo'", {"orders dbo"}},
        {"orders", "", "exec sp_tables @table_name = 'orders'", {"orders dbo"}},
        {"orders", "dbo", "exec sp_tables @table_name = 'orders', @table_owner = 'dbo'", {"orders dbo"}},
        {"we'ird", nullptr, "exec sp_tables @table_name = 'we''ird'", {"we'ird dbo"}},
        {"ord%", nullptr, "exec sp_tables @table_name = 'ord%'", {"orders dbo"}},
        // A name cannot change the statement it goes into.
        {"x'; drop table orders --", nullptr, "exec sp_tables @table_name = 'x''; drop table orders --'", {}},
        {"nobody.orders", nullptr, "exec sp_tables @table_name = 'orders', @table_owner = 'nobody'", {}},
    };
    // Finding no table is no error: the last two cases expect an empty list and still a return
    // code of 0. The batch is compared before anything else is sent, since last_batch() sees only
    // the latest one.
    for (const Case& c : cases) {
        set(&r->ownerName, c.owner);
        HostList* list = tables(c.text);
        EXPECT_EQ(table_names(list), c.found) << c.text;
        EXPECT_EQ(last_batch(), c.sent);
        EXPECT_EQ(r->returnCode, 0) << message();
        free_tables(list);
    }
    set(&r->ownerName, nullptr);
    set(&r->statementText, "orders");
    send(70);
    auto* with = reinterpret_cast<HostList*>(r->result);
    EXPECT_EQ(table_names(with), Strings{"orders dbo"});
    free_tables(with);
    // The names are compared with their case, so the same name in capitals is not a catalog table.
    // A column counts only together with its own table: qst_tnam is a column of qscattbl and is
    // refused for qscatcol.
    EXPECT_TRUE(MssIsCatalogTableName("qscattbl"));
    EXPECT_FALSE(MssIsCatalogTableName("QSCATTBL"));
    EXPECT_TRUE(MssIsCatalogColumnName("qsv_msg", "qscatvld"));
    EXPECT_FALSE(MssIsCatalogColumnName("qst_tnam", "QSCATTBL"));
    EXPECT_FALSE(MssIsCatalogColumnName("qst_tnam", "qscatcol"));
}

TEST_F(Catalog, ColumnLists) {
    connect();
    // The numbers follow the server's types. nullMode is 21 for a column that takes no nulls and
    // 20 for one that does; a bit column declared without either is 21. An identity has a type
    // code of its own while its host type stays: int is 3 and int identity 22, both with host type
    // 5. hasLength marks the types declared with a length, so note reports 32767 without it. A
    // default comes back as the server words it, getdate() as CURRENT_TIMESTAMP and 0 as (0).
    struct Case {
        const char* table;
        const char* column;
        uint32_t typeCode, hostType, length, scale, hasLength, nullMode, identity;
        const char* defaultText;
    } const cases[] = {
        {"customers", "id", 22, 5, 0, 0, 0, 21, 1, nullptr},
        {"customers", "name", 2, 2, 40, 0, 1, 21, 0, nullptr},
        {"customers", "email", 2, 2, 60, 0, 1, 20, 0, nullptr},
        {"customers", "joined", 13, 9, 0, 0, 0, 20, 0, "CURRENT_TIMESTAMP"},
        {"customers", "credit", 12, 17, 0, 4, 0, 20, 0, "(0)"},
        {"orders", "region", 1, 1, 2, 0, 1, 21, 0, nullptr},
        {"orders", "customer", 3, 5, 0, 0, 0, 20, 0, nullptr},
        {"orders", "total", 18, 4, 10, 2, 1, 20, 0, nullptr},
        {"orders", "note", 7, 14, 32767, 0, 0, 20, 0, nullptr},
        {"orders", "stamp", 14, 18, 0, 0, 0, 20, 0, nullptr},
        {"orders", "flags", 9, 15, 8, 0, 1, 20, 0, nullptr},
        {"orders", "rate", 15, 21, 0, 0, 0, 20, 0, nullptr},
        {"orders", "weight", 6, 3, 0, 0, 0, 20, 0, nullptr},
        {"orders", "paid", 11, 16, 0, 0, 0, 21, 0, nullptr},
        {"orders", "code", 24, 11, 0, 0, 0, 21, 1, nullptr},
        {"lines", "line", 4, 6, 0, 0, 0, 21, 0, nullptr},
        {"lines", "price", 16, 17, 0, 4, 0, 20, 0, nullptr},
        {"lines", "shipped", 17, 9, 0, 0, 0, 20, 0, nullptr},
        {"notes", "id", 23, 6, 0, 0, 0, 21, 1, nullptr},
        {"notes", "big", 19, 4, 12, 0, 1, 20, 0, nullptr},
        // A decimal identity with a scale is no identity to the host.
        {"odd", "amount", 18, 4, 8, 2, 1, 21, 0, nullptr},
        {"we'ird", "b]c", 3, 5, 0, 0, 0, 20, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + "." + c.column);
        HostList* list = described(c.table);
        HostColumnDef* col = column(list, c.column);
        ASSERT_NE(col, nullptr);
        // The unary plus turns the field into a value. The expectation macros take their arguments
        // by reference, and a reference cannot be bound to a field of a packed record; it also
        // makes byte fields print as numbers.
        EXPECT_EQ(+col->typeCode, c.typeCode);
        EXPECT_EQ(+col->hostType, c.hostType);
        EXPECT_EQ(+col->length, c.length);
        EXPECT_EQ(+col->scale, c.scale);
        EXPECT_EQ(+col->hasLength, c.hasLength);
        EXPECT_EQ(+col->nullMode, c.nullMode);
        EXPECT_EQ(+col->isIdentity, c.identity);
        EXPECT_STREQ(col->defaultText, c.defaultText);
        // Each column points back at the very table record that was passed in, not at a copy of
        // it.
        EXPECT_EQ(+col->table, first(list));
        free_tables(list);
    }
    HostList* list = described("orders");
    HostTableDef* orders = first(list);
    ASSERT_NE(orders, nullptr);
    // The count and the attributesRead mark are filled in by request 9 itself; described() only
    // attaches the list. Column numbers start at 1, so number, the second column declared, is 2.
    EXPECT_EQ(+orders->columnCount, 11);
    EXPECT_EQ(+orders->attributesRead, 1u);
    EXPECT_EQ(+column(list, "number")->columnNumber, 2u);
    // Timestamp and identity columns are not asked for a default.
    bool asked = false;
    // A lookup of a default is recognised by a batch that names both syscomments and the quoted
    // column name.
    for (const std::string& b : batches())
        asked = asked || (b.find("syscomments") != std::string::npos && b.find("'stamp'") != std::string::npos);
    EXPECT_FALSE(asked);
    free_tables(list);

    // A system table's columns are system columns; a catalog table's only
    // where they are the catalog's.
    list = described("qscattbl");
    EXPECT_EQ(+column(list, "qst_tnam")->isSystem, 1u);
    free_tables(list);
    list = described("sysobjects");
    EXPECT_EQ(+column(list, "name")->isSystem, 1u);
    free_tables(list);

    // Column 64: one column, with the table's name.
    HostColumnDef given{};
    // A writable array, as the record's name field is a plain char pointer. The comparison of
    // pointers further down shows that the answer carries a copy of the name and not this address.
    char name[] = "total";
    given.name = name;
    given.typeCode = 18;
    memset(r->requestArgs, 0, sizeof r->requestArgs);
    r->requestArgs[1] = reinterpret_cast<intptr_t>(&given);
    set(&r->statementText, "orders");
    ASSERT_EQ(send(64), 0) << message();
    auto* one = reinterpret_cast<HostList*>(r->result);
    ASSERT_EQ(qsvm_ListCount(one), 1u);
    auto* copy = static_cast<HostColumnDef*>(one->first->item);
    EXPECT_STREQ(copy->name, "total");
    EXPECT_NE(copy->name, name);
    EXPECT_STREQ(copy->tableName, "orders");
    EXPECT_EQ(+copy->typeCode, 18u);
    // The name is an allocation of its own, so it is freed before the list that holds the record
    // pointing to it.
    qsvm_HeapFree(heap, copy->name);
    qsvm_ListDestroyAll(one);

    // Ids of objects and of columns.
    set(&r->statementText, "orders");
    // Argument 1 chooses the kind of lookup: -1 asks for the id of the object named in the
    // statement field, while an object's id asks for the number of the named column within that
    // object.
    r->requestArgs[1] = -1;
    send(59);
    intptr_t id = r->result;
    EXPECT_GT(id, 0);
    set(&r->ownerName, " dbo");   // a leading blank: no owner
    send(59);
    EXPECT_EQ(r->result, id);
    EXPECT_EQ(last_batch(), "select object_id('orders')");
    set(&r->ownerName, "dbo");
    send(59);
    EXPECT_EQ(r->result, id);
    // With a real owner both parts are bracketed and joined in one name; without one the bare name
    // is sent. Both forms must lead to the same id.
    EXPECT_EQ(last_batch(), "select object_id('[dbo].[orders]')");
    set(&r->statementText, "total");
    r->requestArgs[1] = id;
    send(59);
    // total is the fourth column of orders, after region, number and customer.
    EXPECT_EQ(r->result, 4);
    set(&r->statementText, "no'such");
    send(59);
    // An unknown column answers 0 and leaves the return code at 0. The quote in the name would
    // break the statement if it were not doubled.
    EXPECT_EQ(r->result, 0);
    EXPECT_EQ(r->returnCode, 0) << message();

    // The built-in defaults.
    send(283);
    auto* defaults = reinterpret_cast<HostList*>(r->result);
    // The items are plain strings. The empty one at the end is an entry of the list and counts
    // among the 11.
    ASSERT_EQ(qsvm_ListCount(defaults), 11u);
    EXPECT_STREQ(static_cast<char*>(defaults->first->item), "USER");
    EXPECT_STREQ(static_cast<char*>(defaults->last->item), "");
    qsvm_ListDestroyAll(defaults);
}

TEST_F(Catalog, DatabaseList) {
    connect();
    ASSERT_EQ(send(20), 0) << message();
    // The answer is one block: each name with its terminator, one after another, then an empty
    // name as the end. Adding strlen + 1 steps from one name to the next.
    auto* block = reinterpret_cast<char*>(r->result);
    ASSERT_NE(block, nullptr);
    Strings names;
    for (const char* p = block; *p; p += strlen(p) + 1) names.push_back(p);
    // The whole list is compared, order included, so this has to run before the databases below
    // are made, and a database added by an earlier test would make it fail.
    EXPECT_EQ(names, (Strings{"master", "appdb", "catdb"}));
    EXPECT_EQ(last_batch(), "sp_databases");
    qsvm_HeapFree(heap, block);

    // Names that with their terminators fill 255 bytes of the first block,
    // then one more: the closing empty name always has its place.
    std::string error;
    for (char c = 'a'; c <= 'g'; ++c)
        must(dblib::admin::create_database(kServer, std::string(30, c), kLogin, error), error);
    // The sum behind the 255: master, appdb and catdb take 7 + 6 + 6 = 19 bytes with their
    // terminators, seven names of 30 characters take 7 * 31 = 217, and this one takes 19. The
    // closing empty name needs one byte more.
    must(dblib::admin::create_database(kServer, std::string(18, 'h'), kLogin, error), error);
    // The first pass sees 255 bytes of names. The database z, made at the end of that pass, adds
    // two bytes, so the second pass expects 257.
    for (size_t expected : {255u, 257u}) {
        ASSERT_EQ(send(20), 0) << message();
        block = reinterpret_cast<char*>(r->result);
        size_t used = 0;
        while (block[used]) used += strlen(block + used) + 1;
        EXPECT_EQ(used, expected);
        qsvm_HeapFree(heap, block);
        must(dblib::admin::create_database(kServer, "z", kLogin, error), error);
    }
}

TEST_F(Catalog, IndexesAndKeys) {
    connect();
    // An index is written as "lines_qty u0 c1 (4,3)": not unique, clustered, on column 4 (qty) and
    // then column 3 (line). The numbers stand in the order of the key, not of the table, which is
    // why uniq_key on (u2, u1) gives (2,1).
    struct IndexCase {
        const char* table;
        Strings indexes;   // name, unique, clustered, key column numbers
    } const index_cases[] = {
        // The constraints' indexes are left to the constraints.
        {"lines", {"lines_qty u0 c1 (4,3)"}},
        {"orders", {"orders_total u0 c0 (4)"}},
        {"uniq", {"uniq_key u1 c0 (2,1)"}},
        {"customers", {}},
        {"notes", {}},
    };
    for (const IndexCase& c : index_cases) {
        HostList* list = described(c.table);
        HostTableDef* t = first(list);
        ASSERT_NE(t, nullptr);
        memset(r->requestArgs, 0, sizeof r->requestArgs);
        r->requestArgs[1] = reinterpret_cast<intptr_t>(t);
        EXPECT_EQ(send(10), 0) << message();
        // Hung on the table's record like the columns, so that free_tables is the one release at
        // the end of the round.
        t->indexes = reinterpret_cast<HostList*>(r->result);
        Strings found;
        for (HostListNode* n = t->indexes ? t->indexes->first : nullptr; n; n = n->next) {
            auto* x = static_cast<HostIndexDef*>(n->item);
            found.push_back(std::string(x->name) + " u" + std::to_string(x->isUnique) + " c" +
                            std::to_string(x->isClustered) + " " + positions(x->columnNumbers, x->columnCount));
            EXPECT_EQ(+x->fromServer, 1u);
        }
        EXPECT_EQ(found, c.indexes) << c.table;
        EXPECT_EQ(+t->indexCount, c.indexes.size()) << c.table;
        // A table without indexes to report has a null pointer here, not an empty list. customers
        // is such a table although it has a primary key and a unique column, because both belong
        // to constraints.
        EXPECT_EQ(+t->indexes == nullptr, c.indexes.empty());
        free_tables(list);
    }

    // Whether a table has a primary key (182), and the key (199).
    struct KeyCase {
        const char* table;
        const char* owner;
        const char* user;
        intptr_t has;
        const char* name;
        Strings columns;
        uint8_t clustered;
        const char* tableOwner;
    } const key_cases[] = {
        {"orders", "dbo", nullptr, 1, "pk_orders", {"region", "number"}, 1, "dbo"},
        {"lines", nullptr, "dbo", 1, "pk_lines", {"region", "number", "line"}, 0, "dbo"},
        {"pairtarget", nullptr, nullptr, 1, "", {"x", "y"}, 1, "dbo"},
        {"we'ird", nullptr, nullptr, 1, "", {"a"}, 1, "dbo"},
        {"notes", nullptr, nullptr, 0, nullptr, {}, 0, nullptr},
        // 182 asks for the table's own owner; 199 for the record's.
        {"orders", "nobody", nullptr, 1, nullptr, {}, 0, nullptr},
    };
    for (const KeyCase& c : key_cases) {
        SCOPED_TRACE(c.table);
        set(&r->ownerName, nullptr);
        // The table is described while the owner field is still empty, because request 8 narrows
        // its search by that field: with "nobody" set, orders would not be found at all. The
        // case's owner and user are filled in afterwards, for 182 and 199.
        HostList* list = described(c.table);
        HostTableDef* t = first(list);
        ASSERT_NE(t, nullptr);
        HostList* columns = t->columns;
        set(&r->ownerName, c.owner);
        set(&r->userName, c.user);
        memset(r->requestArgs, 0, sizeof r->requestArgs);
        r->requestArgs[1] = reinterpret_cast<intptr_t>(t);
        EXPECT_EQ(send(182), 0);
        EXPECT_EQ(r->result, c.has);
        // Request 199 needs more than 182: the table's columns as argument 2 and the table's name
        // in the statement field, besides the record in argument 1.
        r->requestArgs[2] = reinterpret_cast<intptr_t>(columns);
        set(&r->statementText, c.table);
        EXPECT_EQ(send(199), 0);
        auto* key = reinterpret_cast<HostPrimaryKeyDef*>(r->result);
        // A null owner or user formatted straight into a statement would typically show up as the
        // text "(null)", and several cases leave one or both of them null.
        for (const std::string& b : batches()) EXPECT_EQ(b.find("(null)"), std::string::npos) << b;
        if (!c.name) {
            EXPECT_EQ(key, nullptr);
        } else {
            ASSERT_NE(key, nullptr);
            if (*c.name) EXPECT_STREQ(key->name, c.name);
            else EXPECT_EQ(std::string(key->name).rfind("PK__", 0), 0u) << key->name;
            uint32_t numbers[32];
            memcpy(numbers, key->columnNumbers, sizeof numbers);
            Strings names;
            // A column number is a position in the table's column list, counted from 1. Each is
            // turned back into a name, so the comparison shows the right columns and also their
            // order within the key. A number that fits no column adds nothing and leaves the list
            // short.
            for (int32_t k = 0; k < key->columnCount; ++k) {
                uint32_t i = 0;
                for (HostListNode* n = columns->first; n; n = n->next)
                    if (++i == numbers[k]) names.push_back(static_cast<HostColumnDef*>(n->item)->name);
            }
            EXPECT_EQ(names, c.columns);
            EXPECT_EQ(+key->isClustered, c.clustered);
            EXPECT_STREQ(key->tableOwner, c.tableOwner);
            EXPECT_EQ(+key->table, nullptr);
            // The key is a single record on the host's heap, freed directly. It is not attached to
            // the table, as its null table field shows.
            qsvm_HeapFree(heap, key);
        }
        free_tables(list);
        // Emptied after each round so that the search for "(null)" in the next one reports batches
        // of that round.
        dblib::test::clear_batch_log();
    }
    set(&r->ownerName, nullptr);
    set(&r->userName, nullptr);
}

TEST_F(Catalog, ForeignKeysAndTheTablesThatReferToATable) {
    connect();
    // Keys are written as name, referenced table and the numbers of the referring columns. In
    // pairs the columns are a1, b1, a2, b2, so fk_a on (a1, a2) is (1,3) and fk_b on (b1, b2) is
    // (2,4). Code that began a new key at each change of name in the rows would split both of
    // them.
    struct Case {
        const char* table;
        Strings keys;   // name, referenced table, column numbers
    } const cases[] = {
        {"lines", {"fk_lines_orders orders (1,2)"}},
        // Two keys whose rows come interleaved by key position.
        {"pairs", {"fk_a pairtarget (1,3)", "fk_b pairtarget (2,4)"}},
        {"customers", {}},
    };
    for (const Case& c : cases) {
        HostList* list = described(c.table);
        HostTableDef* t = first(list);
        ASSERT_NE(t, nullptr);
        memset(r->requestArgs, 0, sizeof r->requestArgs);
        r->requestArgs[1] = reinterpret_cast<intptr_t>(t);
        r->requestArgs[2] = reinterpret_cast<intptr_t>(t->columns);
        set(&r->statementText, c.table);
        EXPECT_EQ(send(200), 0);
        auto* keys = reinterpret_cast<HostList*>(r->result);
        Strings found;
        for (HostListNode* n = keys ? keys->first : nullptr; n; n = n->next) {
            auto* k = static_cast<HostForeignKeyDef*>(n->item);
            found.push_back(std::string(k->name) + " " + k->refTable + " " + positions(k->columnNumbers, k->columnCount));
            EXPECT_EQ(+k->table, t);
            EXPECT_STREQ(k->refOwner, "dbo");
            EXPECT_STREQ(k->tableOwner, "dbo");
            // None of the schema's foreign keys names an action for deletes, so this is the flag
            // for a key without one.
            EXPECT_EQ(+k->deleteRuleFlags[0], 1);
        }
        EXPECT_EQ(found, c.keys) << c.table;
        // Unlike columns and indexes, these keys are not hung on the table in this test, so their
        // list is destroyed by itself.
        qsvm_ListDestroyAll(keys);
        free_tables(list);
    }

    // null says whether the list pointer itself may be null. It is false throughout: request 210
    // answers an empty list when no table refers to this one, where request 10 answers null for no
    // indexes. A table that refers through several keys is listed once.
    struct Referring {
        const char* table;
        bool null;
        Strings tables;
    } const referring[] = {
        {"orders", false, {"lines dbo"}},
        {"pairtarget", false, {"pairs dbo"}},   // two keys, one table
        {"lines", false, {}},                   // none: an empty list
    };
    for (const Referring& c : referring) {
        set(&r->statementText, c.table);
        EXPECT_EQ(send(210), 0);
        auto* list = reinterpret_cast<HostList*>(r->result);
        EXPECT_EQ(list == nullptr, c.null) << c.table;
        EXPECT_EQ(table_names(list), c.tables) << c.table;
        free_tables(list);
    }
}

// Under a double-byte code page a table's name may end in a character
// whose trail byte is "_": the column list and the lookups of the tables
// that refer to a table answer that table alone, not the one whose name
// has another trail byte there.
TEST_F(Catalog, ATrailByteIsNoWildcard) {
    // Set before connect() so that the connection and the requests after it run under the code
    // page; the setting is scoped to this test.
    w32::ScopedSetting acp("W32_ACP", "932");
    connect();
    // Both names begin with the lead byte 0x83 and differ only in the trail byte. The second
    // literal is written in two parts because a hex escape takes in every hex digit that follows,
    // and the A would become part of it.
    const std::string under = "\x83_", other = "\x83" "A";
    // The results of the drops are ignored, as the tables may not exist yet. The referring table
    // goes before dbcs_parent, which could not be dropped while a foreign key still points at it.
    exec(("drop table [" + under + "]").c_str());
    exec(("drop table [" + other + "]").c_str());
    exec("drop table dbcs_parent");
    ASSERT_EQ(exec("create table dbcs_parent (id int not null primary key)"), 0) << message();
    ASSERT_EQ(exec(("create table [" + under + "] (a int, p int references dbcs_parent (id))").c_str()), 0)
        << message();
    ASSERT_EQ(exec(("create table [" + other + "] (b int, c int)").c_str()), 0) << message();
    HostList* list = described(under.c_str());
    ASSERT_NE(first(list), nullptr);
    EXPECT_EQ(table_names(list), Strings{under + " dbo"});
    Strings columns;
    for (HostListNode* n = first(list)->columns ? first(list)->columns->first : nullptr; n; n = n->next)
        columns.push_back(static_cast<HostColumnDef*>(n->item)->name);
    // If the trail byte were matched as a wildcard, the other table's columns b and c would turn
    // up in this list too.
    EXPECT_EQ(columns, (Strings{"a", "p"}));
    free_tables(list);
    set(&r->statementText, "dbcs_parent");
    EXPECT_EQ(send(210), 0) << message();
    list = reinterpret_cast<HostList*>(r->result);
    EXPECT_EQ(table_names(list), Strings{under + " dbo"});
    free_tables(list);
}

TEST_F(Catalog, UniqueKeyColumns) {
    connect();
    // Request 61 answers names in a block like that of the databases, in key order: uniq's index
    // is on (u2, u1), so u2 comes first. Without a key or a unique index the block is null, not a
    // lone empty name.
    struct Case {
        const char* table;
        const char* owner;
        Strings columns;
    } const cases[] = {
        {"orders", "dbo", {"region", "number"}},
        {"orders", nullptr, {"region", "number"}},
        {"uniq", "dbo", {"u2", "u1"}},   // no primary key: the unique index
        {"notes", "dbo", {}},
        {"we'ird", "dbo", {"a"}},
    };
    for (const Case& c : cases) {
        set(&r->statementText, c.table);
        set(&r->ownerName, c.owner);
        EXPECT_EQ(send(61), 0) << message();
        auto* block = reinterpret_cast<char*>(r->result);
        Strings names;
        for (const char* p = block; p && *p; p += strlen(p) + 1) names.push_back(p);
        EXPECT_EQ(names, c.columns) << c.table;
        EXPECT_EQ(block == nullptr, c.columns.empty());
        qsvm_HeapFree(heap, block);
    }
    set(&r->ownerName, nullptr);
}

// Procedures registered with the server, as its catalog shows them.
struct Procedures : Catalog {
    void SetUp() override {
        Catalog::SetUp();
        // The registered procedures do nothing when run; the tests look at their declarations and
        // texts alone.
        auto nothing = [](const std::vector<dblib::test::ProcedureArgument>&) { return dblib::test::ProcedureAnswer{}; };
        dblib::test::ProcedureDeclaration d;
        d.database = "catdb";
        d.text = kAddStock;
        // The third value marks an output parameter. @qty2 stands before @qty, so a search of the
        // text for "@qty" that does not compare whole names would stop at the wrong one.
        d.parameters = {{"@qty2", "int", true}, {"@qty", "int"}, {"@note", "varchar(20)"}, {"@price", "money", true}};
        dblib::test::register_procedure(kServer, "add_stock", nothing, d);
        // The same declaration is changed and used again: number 2 gets the long text and no
        // parameters, then number 1 with an empty text serves for sp_who. What is not reset, such
        // as the database, carries over.
        d.number = 2;
        d.text = long_text();
        d.parameters = {};
        dblib::test::register_procedure(kServer, "add_stock", nothing, d);
        d.number = 1;
        d.text = "";
        dblib::test::register_procedure(kServer, "sp_who", nothing, d);
        dblib::test::register_procedure(kServer, "sp_who", nothing);   // master's too
    }

    static constexpr const char* kAddStock =
        "create procedure add_stock @qty2 int output, @qty int, @note varchar(20) = 'OUTPUT',\n"
        "  @price money output\nas\nselect 1";
    // Over 4,000 characters, its lines ended by bare line feeds.
    static std::string long_text() {
        // 32 characters of heading, 100 lines of 56 or 57 characters and 8 at the end make 5,730,
        // well past the 4,000 the tests need.
        std::string text = "create procedure add_stock;2 as\n";
        for (int i = 0; i < 100; ++i) text += "select " + std::to_string(i) + " /* " + std::string(40, '-') + " */\n";
        return text + "return 0";
    }
    static std::string crlf(const std::string& text) {
        // The form in which a source text is expected outside a call: each line feed becomes a
        // carriage return and line feed, with one more pair at the end. The input must have bare
        // line feeds, or the carriage returns would be doubled.
        std::string out;
        for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out + "\r\n";
    }

    // Request 73's answer: name;number and where it was found.
    Strings procedures() {
        send(73);
        auto* list = reinterpret_cast<HostList*>(r->result);
        Strings out;
        for (HostListNode* n = list ? list->first : nullptr; n; n = n->next) {
            auto* p = static_cast<HostProcedureItem*>(n->item);
            out.push_back(std::string(p->name) + ";" + std::to_string(p->number) + (p->inMaster ? " master" : ""));
            EXPECT_STREQ(p->owner, "dbo");
        }
        free_procedures(list);
        return out;
    }
    void free_procedures(HostList* list) {
        // Each item's owner is a separate allocation, which destroying the list does not release.
        // The owners go first, while the items that point to them still exist.
        for (HostListNode* n = list ? list->first : nullptr; n; n = n->next)
            qsvm_HeapFree(heap, static_cast<HostProcedureItem*>(n->item)->owner);
        qsvm_ListDestroyAll(list);
    }
    HostProcedureItem item(const char* name, uint32_t number, bool inMaster = false) {
        HostProcedureItem p{};
        // The name is an array inside the record and strcpy checks no length, so the name has to
        // fit. Fields not set here stay zero.
        strcpy(p.name, name);
        p.number = number;
        p.inMaster = inMaster ? 1 : 0;
        return p;
    }
    // Request 30 for a procedure, for a call or not: each parameter as
    // "name hostType isOutput", the descriptors freed.
    Strings parameters(HostProcedureItem* p, bool call) {
        // Describing for a call changes names, output flags and the answer about a return value.
        // The mark lives in the shared request record, so it is put back to 0 below; otherwise the
        // next request for a source text would be answered in its call form.
        r->procedureCall = call ? 1 : 0;
        memset(r->requestArgs, 0, sizeof r->requestArgs);
        r->requestArgs[1] = reinterpret_cast<intptr_t>(p);
        EXPECT_EQ(send(30), 0) << message();
        Strings found;
        for (HostListNode* n = r->resultDescriptors ? r->resultDescriptors->first : nullptr; n; n = n->next) {
            auto* d = static_cast<HostColumnDef*>(n->item);
            found.push_back(std::string(d->name) + " " + std::to_string(d->hostType) + " " +
                            std::to_string(d->isOutput));
        }
        qsvm_DescriptorsFree(r);
        r->procedureCall = 0;
        return found;
    }
    // Request 74 or 97: the text answered, and freed.
    std::string text_of(int32_t code, HostProcedureItem* p = nullptr) {
        // Request 74 takes the procedure from argument 1. Request 97 goes by the view name in the
        // statement field, so p stays null for it. A null answer comes back as "<null>", which
        // keeps it apart from an empty text.
        memset(r->requestArgs, 0, sizeof r->requestArgs);
        r->requestArgs[1] = reinterpret_cast<intptr_t>(p);
        send(code);
        auto* text = reinterpret_cast<char*>(r->result);
        std::string out = text ? text : "<null>";
        qsvm_HeapFree(heap, text);
        return out;
    }
};

TEST_F(Procedures, ListsFromTheDatabaseAndFromMaster) {
    connect();
    Strings all = procedures();
    // The size is asserted first because the next check reads three elements from the front. The
    // database's own procedures come before those of master; sp_who keeps its place among them but
    // carries the mark of master.
    ASSERT_GE(all.size(), 4u);
    // sp_who is in both: listed once, found in master.
    EXPECT_EQ(Strings(all.begin(), all.begin() + 3), (Strings{"add_stock;1", "add_stock;2", "sp_who;1 master"}));
    for (const char* system : {"sp_tables;1 master", "sp_columns;1 master", "sp_pkeys;1 master"})
        EXPECT_TRUE(contains(all, system)) << system;
    EXPECT_EQ(std::count(all.begin(), all.end(), "sp_who;1 master"), 1);
    // The connection is back in its database.
    EXPECT_EQ(exec("select count(*) from lines"), 0) << message();
    send(4);

    // A master pass that fails keeps the database's own procedures.
    connect();
    // The injected error makes the pass over master fail. The answer is then the same as with
    // SystemProcs=no, sp_who without its mark, and the request still counts as successful.
    dblib::test::inject_message(kServer, "master", 50000, 16, "master is away");
    EXPECT_EQ(procedures(), (Strings{"add_stock;1", "add_stock;2", "sp_who;1"}));
    EXPECT_EQ(r->returnCode, 0) << message();
    send(4);

    connect("SystemProcs=no");
    EXPECT_EQ(procedures(), (Strings{"add_stock;1", "add_stock;2", "sp_who;1"}));
    send(4);
    set(&r->databaseName, "appdb");   // no procedures there
    connect("SystemProcs=no");
    EXPECT_TRUE(procedures().empty());
    // With nothing to list the answer is null, not an empty list.
    EXPECT_EQ(r->result, 0);
}

TEST_F(Procedures, Parameters) {
    connect();
    struct Case {
        bool call;
        Strings names;   // name, host type, output
    } const cases[] = {
        {false, {"@qty2 5 0", "@qty 5 0", "@note 1 0", "@price 4 0"}},
        // For a call: names without their @, OUTPUT read from the text, by
        // whole names (@qty is no output, @qty2 is), not inside a default.
        {true, {"qty2 5 1", "qty 5 0", "note 1 0", "price 4 1"}},
    };
    for (const Case& c : cases) {
        HostProcedureItem p = item("add_stock", 1);
        r->procedureCall = c.call ? 1 : 0;
        memset(r->requestArgs, 0, sizeof r->requestArgs);
        r->requestArgs[1] = reinterpret_cast<intptr_t>(&p);
        EXPECT_EQ(send(30), 0) << message();
        // The parameters are answered in r->resultDescriptors, so the plain result stays 0.
        EXPECT_EQ(r->result, 0);
        Strings found;
        uint32_t expected_colid = 0;
        for (HostListNode* n = r->resultDescriptors ? r->resultDescriptors->first : nullptr; n; n = n->next) {
            auto* d = static_cast<HostColumnDef*>(n->item);
            found.push_back(std::string(d->name) + " " + std::to_string(d->hostType) + " " + std::to_string(d->isOutput));
            EXPECT_EQ(+d->columnNumber, ++expected_colid);
            // strstr finds the parameter with or without its @, as the two cases name it
            // differently. A money value is described with 19 digits, 4 of them behind the point.
            if (strstr(d->name, "price")) {
                EXPECT_EQ(+d->length, 19u);
                EXPECT_EQ(+d->precision, 19u);
                EXPECT_EQ(+d->scale, 4u);
            }
        }
        EXPECT_EQ(found, c.names);
        // For a call the request also writes into the item it was given: there is a return value,
        // of host type 5, the same as the int parameters. The item is made afresh in each round,
        // so the zeros of the first case are not left over from another.
        EXPECT_EQ(+p.hasReturnValue, c.call ? 1u : 0u);
        EXPECT_EQ(+p.returnHostType, c.call ? 5u : 0u);
        qsvm_DescriptorsFree(r);
    }
    r->procedureCall = 0;

    // A procedure of master, asked about from the database.
    HostProcedureItem pkeys = item("sp_pkeys", 1, true);
    r->requestArgs[1] = reinterpret_cast<intptr_t>(&pkeys);
    EXPECT_EQ(send(30), 0) << message();
    ASSERT_NE(r->resultDescriptors, nullptr);
    EXPECT_EQ(qsvm_ListCount(r->resultDescriptors), 3u);
    EXPECT_STREQ(static_cast<HostColumnDef*>(r->resultDescriptors->first->item)->name, "@table_name");
    qsvm_DescriptorsFree(r);
    // lines is a table of catdb, so this fails if the request has left the connection in master.
    EXPECT_EQ(exec("select count(*) from lines"), 0) << message();
}

TEST_F(Procedures, SourceText) {
    connect();
    HostProcedureItem one = item("add_stock", 1), two = item("add_stock", 2), who = item("sp_who", 1);
    EXPECT_EQ(text_of(74, &one), crlf(kAddStock));
    // Over 4,000 characters: every piece of syscomments, whole.
    ASSERT_GT(long_text().size(), 4000u);
    EXPECT_EQ(text_of(74, &two), crlf(long_text()));
    // For a call the text comes back as it is stored, with its bare line feeds and no line end
    // added.
    r->procedureCall = 1;
    EXPECT_EQ(text_of(74, &two), long_text());
    r->procedureCall = 0;
    // No text at all: one empty line.
    EXPECT_EQ(text_of(74, &who), "\r\n");
    EXPECT_EQ(r->returnCode, 0) << message();
}

// A procedure made with CREATE PROCEDURE answers the same requests as one
// the server was given.
TEST_F(Procedures, MadeWithCreateProcedure) {
    connect();
    exec("drop procedure restock");
    // The output word follows a default here, and the other parameter has the string 'OUT' as its
    // default. Only the first may be read as an output parameter.
    const std::string text = "create procedure restock @qty int = 1 output, @label varchar(12) = 'OUT' as\n"
                             "select @qty = @qty + 1";
    ASSERT_EQ(exec(text.c_str()), 0) << message();
    EXPECT_TRUE(contains(procedures(), "restock;1"));

    HostProcedureItem p = item("restock", 1);
    EXPECT_EQ(parameters(&p, true), (Strings{"qty 5 1", "label 1 0"}));
    // parameters() has set the call mark back to 0, so the text is expected in the form with
    // carriage returns.
    EXPECT_EQ(text_of(74, &p), crlf(text));

    set(&r->statementText, "restock");
    r->requestArgs[1] = -1;
    send(59);
    EXPECT_GT(r->result, 0);
    EXPECT_EQ(r->returnCode, 0) << message();
    ASSERT_EQ(exec("drop procedure restock"), 0) << message();
    EXPECT_FALSE(contains(procedures(), "restock;1"));
}

// A binary(8) parameter named timestamp is described as a timestamp; the
// name compared is the one the descriptor carries (without its @ for a call).
TEST_F(Procedures, ATimestampParameter) {
    connect();
    exec("drop procedure stamp_check");
    ASSERT_EQ(exec("create procedure stamp_check @timestamp binary(8), @other binary(8) as select 1"), 0) << message();
    HostProcedureItem p = item("stamp_check", 1);
    // 18 is the host type of a timestamp column and 15 that of binary data, as orders.stamp and
    // orders.flags show. For a call the name loses its @ and equals "timestamp"; otherwise it is
    // "@timestamp", which does not match, and the type stays 15.
    EXPECT_EQ(parameters(&p, true), (Strings{"timestamp 18 0", "other 15 0"}));
    EXPECT_EQ(parameters(&p, false), (Strings{"@timestamp 15 0", "@other 15 0"}));
    ASSERT_EQ(exec("drop procedure stamp_check"), 0) << message();
}

TEST_F(Procedures, ViewSource) {
    connect();
    // Long enough to be stored in more than one piece. The view is dropped at the end of the test,
    // since creating it again under the same name would fail.
    const std::string long_view = "create view v_long as select name /*" + std::string(4100, 'x') + "*/ from customers";
    ASSERT_EQ(exec(long_view.c_str()), 0) << message();
    exec("drop view v_bracket");
    ASSERT_EQ(exec("create view [v_bracket] as select [name] from [customers]"), 0) << message();
    struct Case {
        const char* view;
        const char* owner;
        std::string text;
    } const cases[] = {
        // A view named v_select: the query, not the text from "select" in its name.
        {"v_select", nullptr, "select name from customers\r\n"},
        {"big 'orders'", "dbo", "select region, number\r\nfrom orders where total > 100\r\n"},
        {"v_long", nullptr, "select name /*" + std::string(4100, 'x') + "*/ from customers\r\n"},
        // The query as its maker wrote it.
        {"v_bracket", nullptr, "select [name] from [customers]\r\n"},
    };
    for (const Case& c : cases) {
        set(&r->statementText, c.view);
        set(&r->ownerName, c.owner);
        EXPECT_EQ(text_of(97), c.text) << c.view;
        EXPECT_EQ(r->returnCode, 0) << message();
    }
    set(&r->ownerName, nullptr);
    set(&r->statementText, "no_such_view");
    EXPECT_EQ(text_of(97), "<null>");
    // A missing view is an error, unlike a missing table or column: no text, return code 999 and a
    // message for the user.
    EXPECT_EQ(r->returnCode, 999);
    EXPECT_EQ(message(), "The specified object does not exist. No associated object id found.");
    ASSERT_EQ(exec("drop view v_long"), 0) << message();
}

TEST(SourceText, ViewHeadingsAndParameters) {
    // offset is the position at which the view's query begins. Blanks and comments after AS are
    // skipped: in the third text AS ends at 30 and the query starts at 39, behind the note. A
    // heading with nothing after it gives the text's length, 16. Text that is no view, or whose
    // bracket or column list is not closed, gives -1.
    struct View {
        const char* text;
        long offset;
    } const views[] = {
        {"CREATE VIEW v_select as select name from customers", 24},
        {"create view dbo.[a]]b] (x, [y z]) with encryption as\r\n  select 1", 56},
        {"/* made */ CREATE VIEW \"as\" AS -- note\nselect 1", 39},
        {"CREATE VIEW v AS", 16},
        {"CREATE VIEW v (a, AS select 1", -1},
        {"create table t (a int)", -1},
        {"CREATE VIEW [unclosed AS select 1", -1},
    };
    for (const View& v : views) EXPECT_EQ(MssViewQueryOffset(v.text), v.offset) << v.text;

    const char* text = "CREATE PROC P @QTY2 INT OUTPUT, @QTY INT, @N VARCHAR(9) = 'OUTPUT', @O INT OUT AS SELECT 1";
    struct Parameter {
        const char* name;
        int output;
    } const parameters[] = {{"@QTY2", 1}, {"@QTY", 0}, {"@N", 0}, {"@O", 1}};
    for (const Parameter& p : parameters) {
        // The pointer returned stands behind the parameter's name, and the output test reads on
        // from there. It must stop at the end of that parameter, or @QTY would pick up the OUT of
        // a later one, and it must pass over the quoted 'OUTPUT' of @N.
        const char* behind = MssFindParameter(text, p.name);
        ASSERT_NE(behind, nullptr) << p.name;
        EXPECT_EQ(ParamDeclaresOutput(behind), p.output) << p.name;
    }
    // "@Q" is only the beginning of other names, and a beginning is no match.
    EXPECT_EQ(MssFindParameter(text, "@Q"), nullptr);
    // A lone carriage return, a pair and a lone line feed each count as one line end. The two line
    // feeds after c therefore keep their empty line, and the last line gets an end it did not
    // have. An empty text becomes one empty line, as for a procedure without text.
    EXPECT_EQ(MssNormalisedLines("a\rb\r\nc\n\nd", 9), "a\r\nb\r\nc\r\n\r\nd\r\n");
    EXPECT_EQ(MssNormalisedLines("", 0), "\r\n");
}

} // namespace
