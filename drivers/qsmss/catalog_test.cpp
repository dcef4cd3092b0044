// The driver's catalog against the embedded server. Its answers: tables,
// columns and databases, indexes and keys, procedures and views, sent as
// the host sends them, the answers read as the host reads its records. And
// the extended-attribute catalog: the tables created for each pattern of
// those already there (never one dropped), attributes saved, read back and
// saved again, edit styles written and deleted, rows of dropped tables
// purged, and the name tests.
#define GTEST_DONT_DEFINE_FAIL 1
#define GTEST_DONT_DEFINE_SUCCEED 1

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "definitions_fixture.h"
#include "dblib/testhook.h"
#include "mss_catalog.h"
#include "mss_rpc.h"
#include "mss_source_text.h"
#include "qsvm/host.h"
#include "server_fixture.h"

namespace {

using namespace mss_test;
using Strings = std::vector<std::string>;
using Texts = std::vector<std::string>;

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

struct Catalog : Server {
    static void SetUpTestSuite() {
        Server::SetUpTestSuite();
        std::string error;
        must(dblib::admin::create_database(kServer, "catdb", kLogin, error), error);
    }

    void SetUp() override {
        Server::SetUp();
        set(&r->databaseName, "catdb");
        static bool made = false;
        if (made) return;
        connect();
        for (const char* ddl : kSchema) ASSERT_EQ(exec(ddl), 0) << ddl << ": " << message();
        // The extended-attribute catalog, which the lists read.
        MssCreateCatalogTables(r);
        ASSERT_EQ(r->returnCode, 0) << message();
        send(4);
        made = true;
    }

    // Request 8 for one table (the tables' list, freed by the test).
    HostList* tables(const char* text) {
        set(&r->statementText, text);
        send(8);
        return reinterpret_cast<HostList*>(r->result);
    }
    static HostTableDef* first(HostList* list) {
        return list && list->first ? static_cast<HostTableDef*>(list->first->item) : nullptr;
    }
    // The table with its columns (request 9, defaults read as well).
    HostList* described(const char* name) {
        HostList* list = tables(name);
        HostTableDef* t = first(list);
        if (!t) return list;
        memset(r->requestArgs, 0, sizeof r->requestArgs);
        r->requestArgs[0] = 1;
        r->requestArgs[1] = reinterpret_cast<intptr_t>(t);
        EXPECT_EQ(send(9), 0) << message();
        t->columns = reinterpret_cast<HostList*>(r->result);
        return list;
    }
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
        uint32_t n[32];
        memcpy(n, numbers, sizeof n);
        std::string out;
        for (int32_t k = 0; k < count && k < 32; ++k) out += (k ? "," : "") + std::to_string(n[k]);
        return "(" + out + ")";
    }
    // The names of a list of tables, with their kinds.
    static Strings table_names(HostList* list) {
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
    for (const char* t : {"customers dbo", "orders dbo", "v_select view dbo", "sysobjects system dbo",
                          "qscattbl system dbo", "we'ird dbo", "big 'orders' view dbo"})
        EXPECT_TRUE(contains(names, t)) << t;
    free_tables(all);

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
    EXPECT_TRUE(MssIsCatalogTableName("qscattbl"));
    EXPECT_FALSE(MssIsCatalogTableName("QSCATTBL"));
    EXPECT_TRUE(MssIsCatalogColumnName("qsv_msg", "qscatvld"));
    EXPECT_FALSE(MssIsCatalogColumnName("qst_tnam", "QSCATTBL"));
    EXPECT_FALSE(MssIsCatalogColumnName("qst_tnam", "qscatcol"));
}

TEST_F(Catalog, ColumnLists) {
    connect();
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
        EXPECT_EQ(+col->typeCode, c.typeCode);
        EXPECT_EQ(+col->hostType, c.hostType);
        EXPECT_EQ(+col->length, c.length);
        EXPECT_EQ(+col->scale, c.scale);
        EXPECT_EQ(+col->hasLength, c.hasLength);
        EXPECT_EQ(+col->nullMode, c.nullMode);
        EXPECT_EQ(+col->isIdentity, c.identity);
        EXPECT_STREQ(col->defaultText, c.defaultText);
        EXPECT_EQ(+col->table, first(list));
        free_tables(list);
    }
    HostList* list = described("orders");
    HostTableDef* orders = first(list);
    ASSERT_NE(orders, nullptr);
    EXPECT_EQ(+orders->columnCount, 11);
    EXPECT_EQ(+orders->attributesRead, 1u);
    EXPECT_EQ(+column(list, "number")->columnNumber, 2u);
    // Timestamp and identity columns are not asked for a default.
    bool asked = false;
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
    qsvm_HeapFree(heap, copy->name);
    qsvm_ListDestroyAll(one);

    // Ids of objects and of columns.
    set(&r->statementText, "orders");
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
    EXPECT_EQ(last_batch(), "select object_id('[dbo].[orders]')");
    set(&r->statementText, "total");
    r->requestArgs[1] = id;
    send(59);
    EXPECT_EQ(r->result, 4);
    set(&r->statementText, "no'such");
    send(59);
    EXPECT_EQ(r->result, 0);
    EXPECT_EQ(r->returnCode, 0) << message();

    // The built-in defaults.
    send(283);
    auto* defaults = reinterpret_cast<HostList*>(r->result);
    ASSERT_EQ(qsvm_ListCount(defaults), 11u);
    EXPECT_STREQ(static_cast<char*>(defaults->first->item), "USER");
    EXPECT_STREQ(static_cast<char*>(defaults->last->item), "");
    qsvm_ListDestroyAll(defaults);
}

TEST_F(Catalog, DatabaseList) {
    connect();
    ASSERT_EQ(send(20), 0) << message();
    auto* block = reinterpret_cast<char*>(r->result);
    ASSERT_NE(block, nullptr);
    Strings names;
    for (const char* p = block; *p; p += strlen(p) + 1) names.push_back(p);
    EXPECT_EQ(names, (Strings{"master", "appdb", "catdb"}));
    EXPECT_EQ(last_batch(), "sp_databases");
    qsvm_HeapFree(heap, block);

    // Names that with their terminators fill 255 bytes of the first block,
    // then one more: the closing empty name always has its place.
    std::string error;
    for (char c = 'a'; c <= 'g'; ++c)
        must(dblib::admin::create_database(kServer, std::string(30, c), kLogin, error), error);
    must(dblib::admin::create_database(kServer, std::string(18, 'h'), kLogin, error), error);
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
        r->requestArgs[2] = reinterpret_cast<intptr_t>(columns);
        set(&r->statementText, c.table);
        EXPECT_EQ(send(199), 0);
        auto* key = reinterpret_cast<HostPrimaryKeyDef*>(r->result);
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
            for (int32_t k = 0; k < key->columnCount; ++k) {
                uint32_t i = 0;
                for (HostListNode* n = columns->first; n; n = n->next)
                    if (++i == numbers[k]) names.push_back(static_cast<HostColumnDef*>(n->item)->name);
            }
            EXPECT_EQ(names, c.columns);
            EXPECT_EQ(+key->isClustered, c.clustered);
            EXPECT_STREQ(key->tableOwner, c.tableOwner);
            EXPECT_EQ(+key->table, nullptr);
            qsvm_HeapFree(heap, key);
        }
        free_tables(list);
        dblib::test::clear_batch_log();
    }
    set(&r->ownerName, nullptr);
    set(&r->userName, nullptr);
}

TEST_F(Catalog, ForeignKeysAndTheTablesThatReferToATable) {
    connect();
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
            EXPECT_EQ(+k->deleteRuleFlags[0], 1);
        }
        EXPECT_EQ(found, c.keys) << c.table;
        qsvm_ListDestroyAll(keys);
        free_tables(list);
    }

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

TEST_F(Catalog, UniqueKeyColumns) {
    connect();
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
        auto nothing = [](const std::vector<dblib::test::ProcedureArgument>&) { return dblib::test::ProcedureAnswer{}; };
        dblib::test::ProcedureDeclaration d;
        d.database = "catdb";
        d.text = kAddStock;
        d.parameters = {{"@qty2", "int", true}, {"@qty", "int"}, {"@note", "varchar(20)"}, {"@price", "money", true}};
        dblib::test::register_procedure(kServer, "add_stock", nothing, d);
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
        std::string text = "create procedure add_stock;2 as\n";
        for (int i = 0; i < 100; ++i) text += "select " + std::to_string(i) + " /* " + std::string(40, '-') + " */\n";
        return text + "return 0";
    }
    static std::string crlf(const std::string& text) {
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
        for (HostListNode* n = list ? list->first : nullptr; n; n = n->next)
            qsvm_HeapFree(heap, static_cast<HostProcedureItem*>(n->item)->owner);
        qsvm_ListDestroyAll(list);
    }
    HostProcedureItem item(const char* name, uint32_t number, bool inMaster = false) {
        HostProcedureItem p{};
        strcpy(p.name, name);
        p.number = number;
        p.inMaster = inMaster ? 1 : 0;
        return p;
    }
    // Request 30 for a procedure, for a call or not: each parameter as
    // "name hostType isOutput", the descriptors freed.
    Strings parameters(HostProcedureItem* p, bool call) {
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
        EXPECT_EQ(r->result, 0);
        Strings found;
        uint32_t expected_colid = 0;
        for (HostListNode* n = r->resultDescriptors ? r->resultDescriptors->first : nullptr; n; n = n->next) {
            auto* d = static_cast<HostColumnDef*>(n->item);
            found.push_back(std::string(d->name) + " " + std::to_string(d->hostType) + " " + std::to_string(d->isOutput));
            EXPECT_EQ(+d->columnNumber, ++expected_colid);
            if (strstr(d->name, "price")) {
                EXPECT_EQ(+d->length, 19u);
                EXPECT_EQ(+d->precision, 19u);
                EXPECT_EQ(+d->scale, 4u);
            }
        }
        EXPECT_EQ(found, c.names);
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
    EXPECT_EQ(exec("select count(*) from lines"), 0) << message();
}

TEST_F(Procedures, SourceText) {
    connect();
    HostProcedureItem one = item("add_stock", 1), two = item("add_stock", 2), who = item("sp_who", 1);
    EXPECT_EQ(text_of(74, &one), crlf(kAddStock));
    // Over 4,000 characters: every piece of syscomments, whole.
    ASSERT_GT(long_text().size(), 4000u);
    EXPECT_EQ(text_of(74, &two), crlf(long_text()));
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
    const std::string text = "create procedure restock @qty int = 1 output, @label varchar(12) = 'OUT' as\n"
                             "select @qty = @qty + 1";
    ASSERT_EQ(exec(text.c_str()), 0) << message();
    EXPECT_TRUE(contains(procedures(), "restock;1"));

    HostProcedureItem p = item("restock", 1);
    EXPECT_EQ(parameters(&p, true), (Strings{"qty 5 1", "label 1 0"}));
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
    EXPECT_EQ(parameters(&p, true), (Strings{"timestamp 18 0", "other 15 0"}));
    EXPECT_EQ(parameters(&p, false), (Strings{"@timestamp 15 0", "@other 15 0"}));
    ASSERT_EQ(exec("drop procedure stamp_check"), 0) << message();
}

TEST_F(Procedures, ViewSource) {
    connect();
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
    EXPECT_EQ(r->returnCode, 999);
    EXPECT_EQ(message(), "The specified object does not exist. No associated object id found.");
    ASSERT_EQ(exec("drop view v_long"), 0) << message();
}

TEST(SourceText, ViewHeadingsAndParameters) {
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
        const char* behind = MssFindParameter(text, p.name);
        ASSERT_NE(behind, nullptr) << p.name;
        EXPECT_EQ(ParamDeclaresOutput(behind), p.output) << p.name;
    }
    EXPECT_EQ(MssFindParameter(text, "@Q"), nullptr);
    EXPECT_EQ(MssNormalisedLines("a\rb\r\nc\n\nd", 9), "a\r\nb\r\nc\r\n\r\nd\r\n");
    EXPECT_EQ(MssNormalisedLines("", 0), "\r\n");
}

// The extended-attribute catalog.

const char* const kCatalog[] = {"qscattbl", "qscatcol", "qscatfmt", "qscatvld", "qscatedt"};

std::string Text(const char* text) { return text ? text : "(null)"; }

struct AttributeCatalog : Server {
    std::optional<Definitions> kept{std::in_place, heap};
    Definitions& defs = *kept;
    std::string database;

    // A database of its own for each test, its tables made by the case.
    void SetUp() override {
        Server::SetUp();
        fresh_database();
    }
    // The record disconnected and pointed at a new database.
    void fresh_database() {
        send(4);
        static int counter = 0;
        database = "cat" + std::to_string(++counter);
        std::string error;
        must(dblib::admin::create_database(kServer, database, kLogin, error), error);
        set(&r->databaseName, database.c_str());
    }
    static bool sent_within(const std::string& text) {
        for (const std::string& b : batches())
            if (b.find(text) != std::string::npos) return true;
        return false;
    }
    void TearDown() override {
        qsvm_StatementListFree(r);
        kept.reset();
        Server::TearDown();
    }
    Texts db(const std::string& query) { return rows(database.c_str(), query.c_str()); }
    std::string count(const std::string& table) {
        Texts n = db("select count(*) from " + table);
        return n.empty() ? "" : n[0];
    }
    bool exists(const std::string& table) { return db("select count(*) from sqlite_master where name = '" + table + "'") == Texts{"1"}; }

    int32_t request(int32_t code, intptr_t arg1 = 0) {
        r->requestArgs[1] = arg1;
        return send(code);
    }
    // Runs what was handed over, each through request 5.
    Texts run_handed() {
        Texts texts = handed_over(r);
        for (const std::string& s : texts) EXPECT_EQ(exec(s.c_str()), 0) << s << ": " << message();
        return texts;
    }
    int32_t save(HostTableDef* t) {
        request(45, reinterpret_cast<intptr_t>(defs.list({t})));
        return r->returnCode;
    }
};

TEST_F(AttributeCatalog, CreatedForEachPatternOfTablesThere) {
    // Which tables are there first: all, none, each one missing alone.
    std::vector<std::vector<bool>> patterns = {{1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}};
    for (int missing = 0; missing < 5; ++missing) {
        std::vector<bool> p(5, true);
        p[size_t(missing)] = false;
        patterns.push_back(p);
    }
    for (const auto& there : patterns) {
        SCOPED_TRACE(testing::PrintToString(there));
        fresh_database();
        connect();
        // The tables that are there hold a row of their own.
        for (int t = 0; t < 5; ++t) {
            if (!there[size_t(t)]) continue;
            ASSERT_EQ(exec(("create table " + std::string(kCatalog[t]) + " (kept int)").c_str()), 0) << message();
            ASSERT_EQ(exec(("insert " + std::string(kCatalog[t]) + " values (1)").c_str()), 0);
        }
        dblib::test::clear_batch_log();

        MssCreateCatalogTables(r);
        EXPECT_EQ(r->returnCode, 0) << message();
        EXPECT_EQ(r->catalogChecked, 0);
        for (int t = 0; t < 5; ++t) {
            EXPECT_TRUE(exists(kCatalog[t])) << kCatalog[t];
            if (there[size_t(t)]) {
                EXPECT_EQ(count(kCatalog[t]), "1") << kCatalog[t] << " lost its rows";
            } else {
                // Everyone may read what was made, nobody more.
                EXPECT_TRUE(sent_within("grant select on dbo." + std::string(kCatalog[t]) + " to PUBLIC\n"));
            }
        }
        EXPECT_EQ(count("qscatfmt"), there[2] ? "1" : "20");
        EXPECT_EQ(count("qscatedt"), there[4] ? "1" : "21");
        EXPECT_EQ(count("qscatvld"), there[3] ? "1" : "0");
        for (const std::string& b : batches()) EXPECT_EQ(b.find("drop"), std::string::npos) << b;
        if (there == std::vector<bool>(5, true)) {
            EXPECT_EQ(batches().size(), 1u);
        }
        if (!there[2]) {
            EXPECT_EQ(db("select qsf_name || '|' || qsf_frmt || '|' || qsf_type from qscatfmt where qsf_name = "
                         "'$#,##0;($#,##0)'"),
                      Texts{"$#,##0;($#,##0)|$#,##0;($#,##0)|81"});
        }
        for (const std::string& b : batches()) EXPECT_EQ(b.find("insert, delete"), std::string::npos) << b;
    }
}

TEST_F(AttributeCatalog, GranteeOfTheProfileMayChangeTheCatalog) {
    connect("QSCatalogGrantee=catalog editors");
    // A grantee the database does not know is refused by the server.
    MssCreateCatalogTables(r);
    EXPECT_NE(r->returnCode, 0);
    EXPECT_NE(message().find("catalog editors"), std::string::npos) << message();
    ASSERT_EQ(exec("sp_addgroup 'catalog editors'"), 0) << message();
    MssCreateCatalogTables(r);
    EXPECT_EQ(r->returnCode, 0) << message();
    EXPECT_TRUE(sent("grant select on dbo.qscatfmt to PUBLIC\ngrant select, update, insert, delete on dbo.qscatfmt to "
                     "[catalog editors]\n"));
}

TEST_F(AttributeCatalog, NotCreatedWhenTheHostSaysSo) {
    connect();
    for (const char* t : {"qscattbl", "qscatcol"}) ASSERT_EQ(exec(("create table " + std::string(t) + " (k int)").c_str()), 0);
    r->catalogNoCreate = 1;
    MssCreateCatalogTables(r);
    EXPECT_EQ(r->returnCode, 0);
    EXPECT_EQ(message(), "");
    EXPECT_EQ(r->catalogChecked, 1);
    for (const char* t : {"qscatfmt", "qscatvld", "qscatedt"}) EXPECT_FALSE(exists(t)) << t;
    // A failure is not reported either.
    r->catalogChecked = 0;
    dblib::test::inject_error(10004, 9, "Unable to read the server's answer.");
    MssCreateCatalogTables(r);
    EXPECT_EQ(r->returnCode, 0);
    EXPECT_EQ(message(), "");
    EXPECT_EQ(r->catalogChecked, 0);
    // Without catalogNoCreate it is: here the catalog's owner has no schema
    // in the database.
    r->catalogNoCreate = 0;
    send(4);
    connect("QSCatalogOwner=nobody");
    MssCreateCatalogTables(r);
    EXPECT_NE(r->returnCode, 0);
    EXPECT_NE(message().find("nobody"), std::string::npos) << message();
}

TEST_F(AttributeCatalog, AttributesSavedReadBackAndSavedAgain) {
    connect();
    MssCreateCatalogTables(r);
    ASSERT_EQ(r->returnCode, 0) << message();
    ASSERT_EQ(exec("create table orders (id int, qty int)"), 0);

    HostColumnDef* id = defs.column("id", 3);
    HostColumnDef* qty = defs.column("qty", 3);
    qty->label = defs.mutable_text("It's a label");
    qty->labelPosition = 2;
    qty->heading = defs.mutable_text("Qty");
    qty->justification = 1;
    qty->mask = defs.mutable_text("#,##0");
    qty->letterCase = 3;
    qty->height = -1;
    qty->width = 120;
    qty->pattern = defs.mutable_text("positive");
    qty->initialValue = defs.mutable_text("0");
    qty->comment = defs.mutable_text("how many");
    qty->editStyle = defs.mutable_text("#####");
    qty->bitmap = 1;
    HostTableDef* t = defs.table("dbo", "orders", {id, qty});
    t->comment = defs.mutable_text("the 'orders'");
    HostFont font;
    memset(&font, 0, sizeof font);
    font.lfHeight = -13;
    font.lfWeight = 700;
    font.lfItalic = 1;
    font.lfCharSet = 1;
    font.lfPitchAndFamily = 34;
    strcpy(font.lfFaceName, "Arial");
    t->headingFont = font;

    dblib::test::clear_batch_log();
    ASSERT_EQ(save(t), 0) << message();
    EXPECT_EQ(batches().size(), 3u); // the existence tests
    Texts first = run_handed();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].rfind("INSERT INTO dbo.qscattbl (qst_tnam, qst_tid, qst_ownr, qsd_fhgt,", 0), 0u) << first[0];
    EXPECT_NE(first[0].find("OBJECT_ID('[dbo].[orders]')"), std::string::npos) << first[0];
    EXPECT_NE(first[2].find("-1 ,120 ,"), std::string::npos) << first[2]; // signed, not 4294967295

    // Read back into definitions of the host's own.
    HostColumnDef* qty2 = defs.column("qty", 3);
    HostTableDef* t2 = defs.table("dbo", "orders", {qty2});
    MssReadTableAttributes(r, t2);
    MssReadColumnAttributes(r, "orders", "dbo", qty2);
    ASSERT_EQ(r->returnCode, 0) << message();
    EXPECT_STREQ(t2->comment, "the 'orders'");
    // (Packed records: their fields are compared as values.)
    EXPECT_EQ(int32_t(t2->headingFont.lfHeight), -13);
    EXPECT_EQ(int32_t(t2->headingFont.lfWeight), 700);
    EXPECT_EQ(int(t2->headingFont.lfItalic), 1);
    EXPECT_EQ(int(t2->headingFont.lfUnderline), 0);
    EXPECT_EQ(int(t2->headingFont.lfPitchAndFamily), 34);
    EXPECT_STREQ(t2->headingFont.lfFaceName, "Arial");
    EXPECT_EQ(int32_t(t2->dataFont.lfWeight), 0);
    for (auto [got, want] : std::map<std::string, std::string>{{Text(qty2->label), "It's a label"},
                                                                {Text(qty2->heading), "Qty"},
                                                                {Text(qty2->mask), "#,##0"},
                                                                {Text(qty2->pattern), "positive"},
                                                                {Text(qty2->initialValue), "0"},
                                                                {Text(qty2->comment), "how many"},
                                                                {Text(qty2->editStyle), "#####"}})
        EXPECT_EQ(got, want);
    EXPECT_EQ(uint32_t(qty2->labelPosition), 2u);
    EXPECT_EQ(uint32_t(qty2->justification), 1u);
    EXPECT_EQ(uint32_t(qty2->letterCase), 3u);
    EXPECT_EQ(int32_t(qty2->height), -1);
    EXPECT_EQ(int32_t(qty2->width), 120);
    EXPECT_EQ(uint32_t(qty2->bitmap), 1u);

    // Saved again: the rows are changed, none added.
    t2->columns = defs.list({defs.column("id", 3), qty2});
    ASSERT_EQ(save(t2), 0) << message();
    Texts second = run_handed();
    ASSERT_EQ(second.size(), 3u);
    for (const std::string& s : second) EXPECT_EQ(s.rfind("UPDATE dbo.qscat", 0), 0u) << s;
    EXPECT_EQ(count("qscattbl"), "1");
    EXPECT_EQ(count("qscatcol"), "2");
    EXPECT_EQ(db("select qst_cmnt || qsh_fhgt || qsh_fitl || qsh_ffce from qscattbl"), Texts{"the 'orders'-13YArial"});
    EXPECT_EQ(db("select qsc_labl || qsc_hght || qsc_bmap || qsc_tag from qscatcol where qsc_cnam = 'qty'"),
              Texts{"It's a label-1Y"});
    for (char* text : {qty2->label, qty2->heading, qty2->mask, qty2->pattern, qty2->initialValue, qty2->comment,
                       qty2->editStyle})
        qsvm_HeapFree(heap, text);
    qsvm_HeapFree(heap, t2->comment);

    // Without a connection's tests every row is an INSERT, and no select
    // goes to the server.
    dblib::test::clear_batch_log();
    r->requestArgs[5] = 42;
    ASSERT_EQ(save(t), 0);
    EXPECT_EQ(batches().size(), 0u);
    for (const std::string& s : handed_over(r)) EXPECT_EQ(s.rfind("INSERT INTO", 0), 0u) << s;
}

TEST_F(AttributeCatalog, LongNamesKeptWholeOrRefused) {
    connect();
    MssCreateCatalogTables(r);
    std::string name(128, 't');
    ASSERT_EQ(exec(("create table " + name + " (c int)").c_str()), 0);
    HostTableDef* t = defs.table("dbo", name, {defs.column(std::string(128, 'c'), 3)});
    ASSERT_EQ(save(t), 0) << message();
    run_handed();
    ASSERT_EQ(save(t), 0) << message();
    run_handed();
    EXPECT_EQ(db("select length(qst_tnam) from qscattbl"), Texts{"128"});
    EXPECT_EQ(db("select length(qsc_cnam) from qscatcol"), Texts{"128"});

    HostTableDef* tooLong = defs.table("dbo", std::string(129, 't'), {});
    EXPECT_EQ(save(tooLong), 999);
    EXPECT_NE(message().find("1 to 128 characters"), std::string::npos);
    EXPECT_EQ(handed_over(r), Texts{});
}

TEST_F(AttributeCatalog, ReadsLeaveWhatTheCatalogDoesNotHold) {
    connect();
    MssCreateCatalogTables(r);
    ASSERT_EQ(exec("insert qscattbl (qst_tnam, qst_ownr, qsd_fwgt, qsd_ffce) values ('t', 'dbo', 400, "
                   "'abcdefghijklmnopqrstuvwxyz012345')"),
              0);
    ASSERT_EQ(exec("insert qscatcol (qsc_tnam, qsc_ownr, qsc_cnam, qsc_bmap, qsc_mask, qsc_hpos) values ('t', 'dbo', "
                   "'c', 'N', ' blank', 7)"),
              0);
    HostTableDef* none = defs.table("dbo", "other", {});
    none->comment = defs.mutable_text("kept");
    none->dataFont.lfWeight = 100;
    MssReadTableAttributes(r, none);
    EXPECT_STREQ(none->comment, "kept");
    EXPECT_EQ(int32_t(none->dataFont.lfWeight), 100);

    HostTableDef* t = defs.table("dbo", "t", {});
    t->comment = defs.mutable_text("kept");
    MssReadTableAttributes(r, t);
    EXPECT_STREQ(t->comment, "kept"); // a NULL comment keeps it
    EXPECT_EQ(int32_t(t->dataFont.lfWeight), 400);
    EXPECT_STREQ(t->dataFont.lfFaceName, "abcdefghijklmnopqrstuvwxyz01234"); // 31 characters

    HostColumnDef* c = defs.column("c", 3);
    c->bitmap = 1;
    c->labelPosition = 9;
    MssReadColumnAttributes(r, "t", "dbo", c);
    EXPECT_EQ(r->returnCode, 0) << message();
    EXPECT_EQ(uint32_t(c->bitmap), 1u);        // 'N' leaves it
    EXPECT_TRUE(c->mask == nullptr);           // a name beginning with a blank is no name
    EXPECT_EQ(uint32_t(c->labelPosition), 9u); // NULL leaves it
    EXPECT_EQ(uint32_t(c->headingPosition), 7u);

    // Without the catalog: the server's message, or message 102.
    ASSERT_EQ(exec("drop table qscatcol"), 0);
    MssReadColumnAttributes(r, "t", "dbo", c);
    EXPECT_EQ(r->returnCode, 208);
}

TEST_F(AttributeCatalog, NameTests) {
    struct Case {
        int32_t code;
        const char* name;
        const char* table;
        intptr_t result;
    } cases[] = {
        {42, "qscattbl", nullptr, 1}, {42, "qscatedt", nullptr, 1}, {42, "QSCATTBL", nullptr, 0},
        {42, "qscat", nullptr, 0},    {47, "qst_tnam", "qscattbl", 1}, {47, "qst_tnam", "QSCATTBL", 0},
        {47, "qsc_tag", "qscatcol", 1}, {47, "qsc_tag", "qscattbl", 0}, {47, "qse_work", "qscatedt", 1},
        {47, "qsv_msg", "qscatvld", 1}, {47, "qsf_cntr", "qscatfmt", 1}, {47, "qsl_ffce", "qscattbl", 1},
    };
    for (const Case& c : cases) {
        set(&r->statementText, c.table);
        EXPECT_EQ((request(c.code, reinterpret_cast<intptr_t>(c.name)), r->result), c.result) << c.name << " " << c.code;
    }
}

TEST_F(AttributeCatalog, StylesReadIntoKeyedTables) {
    connect();
    MssCreateCatalogTables(r);
    ASSERT_EQ(exec("insert qscatedt (qse_name, qse_type, qse_seqn) values ('bare', 90, 1)"), 0);
    struct Case {
        int32_t code;
        size_t rows;
    } cases[] = {{89, 20}, {90, 0}, {215, 22}};
    for (const Case& c : cases) {
        ASSERT_EQ(request(c.code), 0) << message();
        auto* table = reinterpret_cast<HostHashTable*>(r->result);
        ASSERT_NE(table, nullptr) << c.code;
        size_t n = 0;
        for (void* item = qsvm_HashFirst(table); item; item = qsvm_HashNext(table)) {
            auto* row = static_cast<HostStyleRow*>(item);
            ++n;
            ASSERT_TRUE(row->text != nullptr);
            // The record is the host's whole, cleared where the driver
            // writes nothing.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(row->host01a), sizeof row->host01a),
                      std::string(sizeof row->host01a, '\0'));
            if (c.code == 215 && std::string(row->name) == "bare") {
                EXPECT_STREQ(row->text, "");
                EXPECT_TRUE(row->secondText == nullptr);
            }
            if (c.code == 215 && std::string(row->name) == "MM/DD/YY") {
                EXPECT_STREQ(row->secondText, "20");
                EXPECT_EQ(int(row->flag), 32);
                EXPECT_EQ(int(row->sequence), 1);
                EXPECT_EQ(int(row->type), 90);
                EXPECT_EQ(uint32_t(row->counter), 1u);
            }
            qsvm_HeapFree(heap, row->name);
            qsvm_HeapFree(heap, row->text);
            qsvm_HeapFree(heap, row->secondText);
            qsvm_HeapFree(heap, row);
        }
        qsvm_HashDestroy(table);
        EXPECT_EQ(n, c.rows) << c.code;
    }
}

// Edit-style rows for request 217.
struct EditStyles : AttributeCatalog {
    std::deque<HostStyleRow> rows;
    HostStyleRow* row(const char* name, uint32_t counter, int16_t sequence, const char* edit) {
        HostStyleRow& s = rows.emplace_back();
        memset(&s, 0, sizeof s);
        s.name = defs.mutable_text(name);
        s.text = defs.mutable_text(edit);
        s.secondText = defs.mutable_text("10");
        s.type = 90;
        s.counter = counter;
        s.sequence = sequence;
        s.flag = -1;
        return &s;
    }
    // The stored rows of a style as the server holds them: sequence,
    // counter and edit text of each.
    Texts stored(const char* name) {
        return db(std::string("select qse_seqn || ':' || qse_cntr || ':' || qse_edit || ':' || qse_flag from qscatedt "
                              "where qse_name = '") + name + "' order by qse_seqn");
    }
};

TEST_F(EditStyles, NewRowsPairWithTheStoredRowsOfTheirName) {
    connect();
    MssCreateCatalogTables(r);
    for (const char* row : {"('s', 'a', 90, 5, 1, 0, '10')", "('s', 'b', 90, 0, 2, 0, '10')",
                            "('s', 'c', 90, 9, 3, 0, '10')", "('t', 'x', 90, 1, 1, 0, '10')"})
        ASSERT_EQ(exec((std::string("insert qscatedt values ") + row).c_str()), 0);
    struct Case {
        std::vector<std::pair<uint32_t, int16_t>> fresh; // counter and sequence of each new row
        Texts after;
    } cases[] = {
        // As many rows as stored, whatever their counters: each changes its partner.
        {{{0, 1}, {7, 2}, {0, 3}}, {"1:6:n1:-1", "2:1:n2:-1", "3:10:n3:-1"}},
        // More: the last is inserted.
        {{{0, 1}, {0, 2}, {0, 3}, {0, 4}}, {"1:7:n1:-1", "2:2:n2:-1", "3:11:n3:-1", "4:0:n4:-1"}},
        // Fewer: the stored rows left over are deleted.
        {{{0, 1}}, {"1:8:n1:-1"}},
        // None: nothing is written.
        {{}, {"1:8:n1:-1"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(request(215), 0) << message();
        r->storedStyleRows = reinterpret_cast<HostHashTable*>(r->result);
        std::vector<HostStyleRow*> fresh;
        for (size_t i = 0; i < c.fresh.size(); ++i)
            fresh.push_back(row("s", c.fresh[i].first, c.fresh[i].second, ("n" + std::to_string(i + 1)).c_str()));
        HostList* list = qsvm_ListCreate(heap, 0);
        for (HostStyleRow* f : fresh) qsvm_ListAppend(list, f);
        request(217, reinterpret_cast<intptr_t>(list));
        EXPECT_EQ(r->returnCode, 0) << message();
        run_handed();
        EXPECT_EQ(stored("s"), c.after);
        EXPECT_EQ(stored("t"), Texts{"1:1:x:0"});
        qsvm_ListDestroy(list);
        for (void* item = qsvm_HashFirst(r->storedStyleRows); item; item = qsvm_HashNext(r->storedStyleRows)) {
            auto* s = static_cast<HostStyleRow*>(item);
            qsvm_HeapFree(heap, s->name);
            qsvm_HeapFree(heap, s->text);
            qsvm_HeapFree(heap, s->secondText);
            qsvm_HeapFree(heap, s);
        }
        qsvm_HashDestroy(r->storedStyleRows);
        r->storedStyleRows = nullptr;
    }
    // A style with no stored rows: every row inserted.
    HostList* list = qsvm_ListCreate(heap, 0);
    qsvm_ListAppend(list, row("new", 0, 1, "e'1"));
    request(217, reinterpret_cast<intptr_t>(list));
    Texts texts = run_handed();
    EXPECT_EQ(texts, Texts{"insert into dbo.qscatedt values('new', 'e''1', 90, 0, 1, -1, '10' )"});
    qsvm_ListDestroy(list);
}

TEST_F(EditStyles, DeletedInItsOwnTransactionOrWithinTheHosts) {
    connect();
    MssCreateCatalogTables(r);
    ASSERT_EQ(exec("create table work (n int)"), 0);
    // Outside a transaction: deleted and committed.
    set(&r->statementText, "MM/DD/YY");
    EXPECT_EQ(send(218), 0) << message();
    EXPECT_EQ(stored("MM/DD/YY"), Texts{});
    EXPECT_TRUE(sent("commit tran"));
    // A name without rows deletes nothing and succeeds.
    set(&r->statementText, "no such style");
    EXPECT_EQ(send(218), 0) << message();

    // Within the host's transaction, a delete that fails leaves the host's
    // work as it was, and the transaction open.
    ASSERT_EQ(send(58), 0);
    ASSERT_EQ(exec("insert work values (1)"), 0);
    ASSERT_EQ(exec("drop table qscatedt"), 0);
    set(&r->statementText, "DD/MM/YY");
    EXPECT_EQ(send(218), 208);
    EXPECT_TRUE(sent("rollback tran qs_edit_style"));
    ASSERT_EQ(send(1), 0) << message();
    EXPECT_EQ(count("work"), "1");
    EXPECT_FALSE(exists("qscatedt")); // the host's own drop stands

    // A delete within the host's transaction is the host's to commit.
    MssCreateCatalogTables(r);
    ASSERT_EQ(send(58), 0);
    set(&r->statementText, "MM/DD/YY");
    EXPECT_EQ(send(218), 0) << message();
    ASSERT_EQ(send(6), 0);
    EXPECT_EQ(stored("MM/DD/YY").size(), 1u);

    // When the transaction state cannot be read nothing is risked.
    dblib::test::inject_error(10004, 9, "Unable to read the server's answer.");
    set(&r->statementText, "MM/DD/YY");
    EXPECT_NE(send(218), 0);
    EXPECT_EQ(stored("MM/DD/YY").size(), 1u);
}

TEST_F(AttributeCatalog, DeletedAndPurged) {
    connect();
    MssCreateCatalogTables(r);
    ASSERT_EQ(exec("create table kept (c int)"), 0);
    ASSERT_EQ(exec("create table gone (c int)"), 0);
    for (const char* t : {"kept", "gone", "other"}) {
        HostTableDef* def = defs.table("dbo", t, {defs.column("c", 3)});
        ASSERT_EQ(save(def), 0) << message();
        run_handed();
    }
    HostTableDef* other = defs.table("dbo", "other", {});
    request(60, reinterpret_cast<intptr_t>(defs.list({other})));
    EXPECT_EQ(run_handed(), (Texts{"DELETE FROM dbo.qscattbl WHERE qst_tnam = 'other' AND qst_ownr = 'dbo'",
                                   "DELETE FROM dbo.qscatcol WHERE qsc_tnam = 'other' AND qsc_ownr = 'dbo'"}));
    EXPECT_EQ(db("select group_concat(n) from (select qst_tnam as n from qscattbl order by n)"), Texts{"gone,kept"});

    // The purge reads the server's sysobjects and syscolumns.
    ASSERT_EQ(exec("drop table gone"), 0);
    request(153);
    Texts purge = run_handed();
    EXPECT_EQ(purge, (Texts{"DELETE FROM dbo.qscattbl WHERE NOT EXISTS (SELECT * FROM sysobjects WHERE "
                            "OBJECT_ID(dbo.qscattbl.qst_ownr + '.' + dbo.qscattbl.qst_tnam) =       sysobjects.id) ",
                            "DELETE FROM dbo.qscatcol WHERE NOT EXISTS (SELECT * FROM syscolumns WHERE "
                            "OBJECT_ID(dbo.qscatcol.qsc_ownr + '.' + dbo.qscatcol.qsc_tnam) =       syscolumns.id) "}));
    EXPECT_EQ(db("select group_concat(qst_tnam) from qscattbl"), Texts{"kept"});
    EXPECT_EQ(db("select group_concat(qsc_tnam) from qscatcol"), Texts{"kept"});
}

} // namespace
