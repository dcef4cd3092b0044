// The catalog questions of the host on a SQLite file through the provider:
// the provider's types and their host mapping, the schema rowsets and the
// restrictions the driver passes, and the table, column, key and index
// records it answers with.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <cstring>
#include <string>
#include <vector>

#include "com/errors.h"
#include "com/object.h"
#include "connection_test_access.h"
#include "driver_fixture.h"
#include "ole_connection.h"
#include "ole_session.h"
#include "ole_syntax_manager.h"
#include "ole_transaction.h"
#include "ole_type_map.h"
#include "ole_rowset.h"
#include "ole_schema_rows.h"
#include "oledb/sqlite_provider.h"
#include "oledb/table_rowset.h"
#include "qsvm/host.h"
#include "test_support.h"

namespace {

struct Catalog : DriverFixture {
    std::string db() const { return dir.file("shop.db"); }
    using DriverFixture::send;
    int32_t send(int32_t code, std::initializer_list<intptr_t> args) {
        memset(r->requestArgs, 0, sizeof r->requestArgs);
        size_t i = 0;
        for (intptr_t a : args) r->requestArgs[i++] = a;
        return send(code);
    }
    int32_t connect(const std::string& more = "") {
        std::string parameters = "PROVIDER=TWSQLite,datasource='" + db() + "'";
        if (!more.empty()) parameters += "," + more;
        qsvm_RecordSetText(r, &r->connectParameters, parameters.c_str());
        int32_t code = send(35);
        return code == 0 ? send(3) : code;
    }
    void sql(const std::string& text) {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(db().c_str(), &handle), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(handle, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(handle);
    }
    // The requests the provider saw since the last call (the schemalog hook).
    std::vector<std::string> schema_log() {
        std::string file = dir.file("schema.log");
        std::vector<std::string> lines;
        if (tw::test::file_exists(file)) {
            std::string text = tw::test::read_file(file);
            size_t start = 0;
            for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
                lines.push_back(text.substr(start, end - start));
            tw::test::write_file(file, "");
        }
        return lines;
    }
    void log_schema_requests(const std::string& more = "") {
        oledbsvc_set_test_hooks(("schemalog=" + dir.file("schema.log") + (more.empty() ? "" : ";" + more)).c_str());
    }
};

std::string Ansi(const char16_t* wide) {
    std::string out;
    for (; *wide; ++wide) out.push_back(char(*wide));
    return out;
}

std::vector<const ProviderTypeRow*> TypeRows(OleConnection* c) {
    std::vector<const ProviderTypeRow*> rows;
    for (HostListNode* n = c && c->GetProviderTypes() ? c->GetProviderTypes()->first : nullptr; n; n = n->next)
        rows.push_back(static_cast<const ProviderTypeRow*>(n->item));
    return rows;
}

const ProviderTypeRow* TypeNamed(OleConnection* c, const std::string& name) {
    for (const ProviderTypeRow* row : TypeRows(c))
        if (Ansi(row->typeName) == name) return row;
    return nullptr;
}

// --- Provider types ----------------------------------------------------------------

TEST_F(Catalog, ProviderTypesAreReadAndMappedAfterConnect) {
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_GT(TypeRows(connection()).size(), 20u);
    struct Case {
        const char* name;
        uint16_t dataType;
        int16_t hostType;
        uint32_t typeOrdinal; // 0: the row's load ordinal (1000 and up)
        uint16_t typeCode;    // 1: a code of its own from 1000 up
        int32_t createParams, twoParams;
    } cases[] = {
        {"INTEGER", DBTYPE_I4, 5, 5, 0, 0, 0},
        {"CHAR", DBTYPE_STR, 1, 1, 0, 1, 0},
        {"VARCHAR", DBTYPE_STR, 2, 2, 1, 1, 0}, // the second text type
        {"TEXT", DBTYPE_STR, 14, 19, 1, 0, 0},
        {"NTEXT", DBTYPE_WSTR, 14, 19, 1, 0, 0},
        {"DECIMAL", DBTYPE_NUMERIC, 4, 0, 0, 1, 1},
        {"NUMERIC", DBTYPE_NUMERIC, 4, 4, 1, 1, 1},
        {"MONEY", DBTYPE_CY, 17, 20, 0, 0, 0},
        {"BIT", DBTYPE_BOOL, 16, 12, 0, 0, 0},
        {"TINYINT", DBTYPE_UI1, 11, 0, 0, 0, 0},
        {"DATETIME", DBTYPE_DBTIMESTAMP, 9, 17, 0, 0, 0},
        // A binary type named like none of the map takes the last binary row.
        {"BLOB", DBTYPE_BYTES, 15, 0, 1, 0, 0},
        {"ROWVERSION", DBTYPE_BYTES, 15, 0, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProviderTypeRow* row = TypeNamed(connection(), c.name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->dataType, c.dataType);
        EXPECT_EQ(row->hostType, c.hostType);
        EXPECT_EQ(row->typeOrdinal >= 1000, c.typeOrdinal == 0);
        if (c.typeOrdinal) {
            EXPECT_EQ(row->typeOrdinal, c.typeOrdinal);
        }
        EXPECT_EQ(row->typeCode >= 1000, c.typeCode == 1) << row->typeCode;
        EXPECT_EQ(row->hasCreateParams, c.createParams);
        EXPECT_EQ(row->twoCreateParams, c.twoParams);
        EXPECT_EQ(row->columnStatus[0], uint32_t(DBSTATUS_S_OK));
    }
    // Type codes are unique.
    std::vector<uint16_t> codes;
    for (const ProviderTypeRow* row : TypeRows(connection()))
        if (row->typeCode) codes.push_back(row->typeCode);
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end());
    EXPECT_EQ(TypeNamed(connection(), "DECIMAL")->maximumScale, 38);
    EXPECT_EQ(connection()->GetSpecialTypesUsed(), 0);
}

TEST_F(Catalog, SpecialTypesOfTheSyntaxFileAndIdentityRows) {
    // money takes its own host type, code and size; BIT is removed by code
    // 999; BLOB names a host type that does not exist.
    ini("[Microsoft SQL Server]\nQSSpecialDataTypes=ShopTypes\n"
        "[ShopTypes]\nSpecialDataTypes=money = DBI_TYPEMONEY = 1001 ; 19, bit=DBI_TYPECHAR=999,"
        "\tBLOB=DBI_NOSUCH=1500\n");
    ASSERT_EQ(connect("providerstring='DBMSName=Microsoft SQL Server'"), 0) << message();
    OleConnection* c = connection();
    const ProviderTypeRow* money = TypeNamed(c, "MONEY");
    ASSERT_NE(money, nullptr);
    EXPECT_EQ(money->hostType, 17);
    EXPECT_EQ(money->typeCode, 1001);
    EXPECT_EQ(money->hostSize, 19u);
    EXPECT_EQ(TypeNamed(c, "BIT"), nullptr);
    const ProviderTypeRow* blob = TypeNamed(c, "BLOB");
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->hostType, 1);
    EXPECT_EQ(blob->typeCode, 1500);
    EXPECT_EQ(c->GetSpecialTypesUsed(), 1);
    // The codes made up for repeated OLE DB types start above 1500.
    for (const ProviderTypeRow* row : TypeRows(c))
        if (row != blob && row != money && row->typeCode) {
            EXPECT_GT(row->typeCode, 1500u) << Ansi(row->typeName);
        }
    // "SQL SERVER" in the DBMS name: the auto-increment type gets an
    // identity row at the end, and the first row is no longer auto-unique.
    const ProviderTypeRow* last = TypeRows(c).back();
    EXPECT_EQ(Ansi(last->typeName), "ROWVERSION identity");
    EXPECT_EQ(last->autoUniqueValue, 1);
    EXPECT_EQ(TypeNamed(c, "ROWVERSION")->autoUniqueValue, 0);
    char name[64];
    c->CopyDbmsName(name, sizeof name);
    EXPECT_STREQ(name, "MICROSOFT SQL SERVER");
}

TEST_F(Catalog, ProviderWithoutSchemaRowsetsConnectsWithoutTypes) {
    oledbsvc_set_test_hooks("nointerface=IDBSchemaRowset");
    ASSERT_EQ(connect(), 0) << message();
    EXPECT_EQ(connection()->GetProviderTypes(), nullptr);
    EXPECT_EQ(send(124), 0);
    EXPECT_EQ(r->result, 0);
}

TEST(TypeMap, ProviderTypesMapByOleDbTypeAndName) {
    struct Case {
        const char16_t* name;
        uint16_t type;
        int16_t hostType;
        uint32_t ordinal, hostSize, hostLength;
    } cases[] = {
        {u"VARCHAR", DBTYPE_STR, 2, 2, 10, 0},
        // No row's name agrees: the last text row (TEXT) maps it.
        {u"LONG VARCHAR", DBTYPE_STR, 14, 1007, 0, 0},
        {u"int", DBTYPE_I4, 5, 5, 0, 44},
        {u"timestamp", DBTYPE_BYTES, 18, 50, 0, 32},
        {u"image", DBTYPE_BYTES, 15, 1007, 0, 0},
        {u"sysname", DBTYPE_WSTR, 14, 1007, 0, 0},
        {u"ptr", DBTYPE_BYREF, 0, 34, 0, 0}, // the row without a name agrees with any
        {u"hierarchy", 0x7777, 1, 0, 0, 0},  // no row of the type
    };
    HostHeap* heap = qsvm_HeapCreate("type map test");
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    OleConnection* c = OleConnection::Create(r, nullptr);
    ASSERT_NE(c, nullptr);
    for (const auto& k : cases) {
        SCOPED_TRACE(Ansi(k.name));
        ProviderTypeRow row;
        memset(&row, 0, sizeof row);
        std::char_traits<char16_t>::copy(row.typeName, k.name, std::char_traits<char16_t>::length(k.name) + 1);
        row.dataType = k.type;
        ASSERT_EQ(c->MapProviderType(&row, 1007), S_OK);
        EXPECT_EQ(row.hostType, k.hostType);
        EXPECT_EQ(row.typeOrdinal, k.ordinal);
        EXPECT_EQ(row.hostSize, k.hostSize);
        EXPECT_EQ(row.hostLength, k.hostLength);
        EXPECT_EQ(row.typeCode, 0u);
    }
    c->Release();
    qsvm_RecordDelete(r);
    EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
    qsvm_HeapDestroy(heap);
}

TEST(TypeMap, SpecialDataTypesParseWithinTheirBuffers) {
    struct Entry {
        std::string name;
        int16_t hostType, code;
        int32_t size;
    };
    auto parse = [](const std::string& value) {
        std::vector<Entry> out;
        ParseSpecialDataTypes(
            value.c_str(),
            [](void* p, const SpecialDataType& e) {
                static_cast<std::vector<Entry>*>(p)->push_back({e.name, e.hostType, e.typeCode, e.size});
            },
            &out);
        return out;
    };
    struct Case {
        std::string value;
        std::vector<Entry> entries;
    } cases[] = {
        {"money=DBI_TYPEMONEY=1001;19", {{"money", 17, 1001, 19}}},
        // Blanks inside a name stay, trailing ones go; a blank before the
        // first name stays, before later ones it is skipped.
        {" long text = DBI_TYPESTRINGLONG = 1002 ,  big int=DBI_LONG=1003",
         {{" long text", 14, 1002, -1}, {"big int", 22, 1003, -1}}},
        {"a\t=\r\nDBI_TYPEBLOB=7;1 0,b=dbi_typeblob=8", {{"a", 15, 7, 10}, {"b", 1, 8, -1}}},
        {"no host type", {{"no host type", 1, 0, -1}}},
        {"x=", {{"x", 1, 0, -1}}},
        {"", {}},
        // Pieces longer than their buffers are cut.
        {std::string(300, 'n') + "=" + std::string(80, 'H') + "=" + std::string(80, '9') + "1",
         {{std::string(256, 'n'), 1, int16_t(atoi(std::string(59, '9').c_str())), -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.substr(0, 40));
        auto got = parse(c.value);
        ASSERT_EQ(got.size(), c.entries.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.entries[i].name);
            EXPECT_EQ(got[i].hostType, c.entries[i].hostType);
            EXPECT_EQ(got[i].code, c.entries[i].code);
            EXPECT_EQ(got[i].size, c.entries[i].size);
        }
    }
}

} // namespace

namespace {

// --- Provider type answers ------------------------------------------------------------

TEST_F(Catalog, TypeAnswersByIdAndTheTypeList) {
    ASSERT_EQ(connect(), 0) << message();
    const ProviderTypeRow* varchar = TypeNamed(connection(), "VARCHAR");
    const ProviderTypeRow* integer = TypeNamed(connection(), "INTEGER");
    ASSERT_TRUE(varchar && integer);
    ASSERT_GE(varchar->typeCode, 1000u);
    struct Case {
        int32_t request;
        intptr_t id;
        intptr_t result;
    } cases[] = {
        {17, DBTYPE_I4, intptr_t(integer->columnSize)},
        {37, DBTYPE_I4, 5},
        {39, DBTYPE_STR, 10}, // the first text type, CHAR
        {37, varchar->typeCode, 2},
        {17, varchar->typeCode, 8000},
        {17, 9999, 0},
        {39, 9999, 0},
        {37, 9999, 1},
        {124, 0, intptr_t(TypeRows(connection()).size())},
        {125, 0, 38},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.request) + " " + std::to_string(c.id));
        EXPECT_EQ(send(c.request, {c.id}), 0) << message();
        EXPECT_EQ(r->result, c.result);
    }

    ASSERT_EQ(send(252), 0);
    auto* list = reinterpret_cast<HostList*>(r->result);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, TypeRows(connection()).size());
    bool sawVarchar = false, sawDecimal = false;
    for (HostListNode* n = list->first; n; n = n->next) {
        auto* item = static_cast<HostTypeItem*>(n->item);
        if (std::string(item->name) == "VARCHAR") {
            sawVarchar = true;
            EXPECT_EQ(int32_t(item->typeId), varchar->typeCode);
            EXPECT_EQ(int32_t(item->hostType), 2);
            EXPECT_EQ(int32_t(item->hasCreateParams), 1);
            EXPECT_EQ(int32_t(item->twoCreateParams), 0);
        }
        if (std::string(item->name) == "DECIMAL") {
            sawDecimal = true;
            EXPECT_EQ(int32_t(item->typeId), DBTYPE_NUMERIC);
            EXPECT_EQ(int32_t(item->twoCreateParams), 1);
        }
    }
    EXPECT_TRUE(sawVarchar && sawDecimal);
    qsvm_ListDestroyAll(list); // the host's now
}

TEST_F(Catalog, TypeAnswersWithoutATypeList) {
    oledbsvc_set_test_hooks("nointerface=IDBSchemaRowset");
    ASSERT_EQ(connect(), 0) << message();
    EXPECT_EQ(send(124), 0);
    EXPECT_EQ(r->result, 0);
    EXPECT_EQ(send(37, {DBTYPE_I4}), 0);
    EXPECT_EQ(r->result, 1);
    // The list comes also when it is empty.
    ASSERT_EQ(send(252), 0);
    auto* list = reinterpret_cast<HostList*>(r->result);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 0u);
    qsvm_ListDestroy(list);
}

TEST_F(Catalog, ProviderTypeForAColumnAndByName) {
    ASSERT_EQ(connect(), 0) << message();
    struct Row {
        const char16_t* name;
        int16_t hostType;
        uint32_t size;
        uint16_t code;
    } rows[] = {{u"char", 1, 255, 0},     {u"varchar", 2, 10, 0}, {u"varchar2", 2, 255, 1000},
                {u"string", 2, 50, 1001}, {u"int", 5, 10, 0},     {u"INT", 5, 12, 1002}};
    HostList* list = qsvm_ListCreate(heap, 0);
    std::vector<ProviderTypeRow*> made;
    for (const auto& k : rows) {
        auto* row = static_cast<ProviderTypeRow*>(qsvm_HeapAlloc(heap, sizeof(ProviderTypeRow), 0));
        memset(row, 0, sizeof *row);
        std::char_traits<char16_t>::copy(row->typeName, k.name, std::char_traits<char16_t>::length(k.name) + 1);
        row->hostType = k.hostType;
        row->columnSize = k.size;
        row->typeCode = k.code;
        row->dataType = DBTYPE_STR;
        qsvm_ListAppend(list, row);
        made.push_back(row);
    }
    OleConnectionTestAccess::SetProviderTypes(connection(), list);
    struct Case {
        uint32_t typeId, hostType, length;
        int expected; // index into rows, -1 none
    } cases[] = {
        {0, 2, 40, 3},     // the smallest size above 40
        {0, 2, 255, 2},    // the size itself, at once
        {0, 2, 300, 1},    // none larger: the first of the host type
        {1001, 2, 10, 3},  // by its code
        {1002, 9, 0, 5},   // the type id answers before the host type
        {0, 7, 10, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.typeId) + " " + std::to_string(c.hostType) + " " + std::to_string(c.length));
        HostColumnDef column;
        memset(&column, 0, sizeof column);
        column.typeCode = c.typeId;
        column.hostType = c.hostType;
        column.length = c.length;
        ProviderTypeRow* found = reinterpret_cast<ProviderTypeRow*>(1);
        EXPECT_EQ(connection()->FindProviderType(&column, &found), S_OK);
        EXPECT_EQ(found, c.expected < 0 ? nullptr : made[size_t(c.expected)]);
    }
    ProviderTypeRow* byName = nullptr;
    EXPECT_EQ(connection()->FindProviderTypeByName(u"Int", &byName), S_OK);
    EXPECT_EQ(byName, made[5]) << "the last row of the name";
    byName = nullptr;
    EXPECT_EQ(connection()->FindProviderTypeByName(u"nothing", &byName), S_OK);
    EXPECT_EQ(byName, nullptr);
    EXPECT_EQ(connection()->FindProviderTypeByName(u"int", nullptr), E_FAIL);
}

} // namespace

namespace {

// --- Tables, columns, keys and indexes ----------------------------------------------------

// A small shop: a composite primary key, foreign keys that cascade and set
// null, unique and plain indexes, a view, columns of every declared type
// with NULL, NOT NULL and DEFAULT, and one of the catalog's own tables.
const char* const kShop =
    "create table customers(id integer primary key, name varchar(40) not null, city nvarchar(30) default 'Bern',"
    "  joined date, vip bit default 0);"
    "create table orders(region char(2) not null, number integer not null,"
    "  customer_id integer references customers(id) on delete cascade, placed datetime, total decimal(10,2),"
    "  note text, primary key (region, number));"
    "create table products(id integer primary key, code varchar(10) not null, year int, photo blob, ver rowversion,"
    "  uid uniqueidentifier, weight float, small tinyint, big bigint, at time, stamp timestamp, amount numeric(8,3),"
    "  raw binary(4), vraw varbinary(16), initials char(3), remark ntext, price money, ratio real, flag bit,"
    "  unique (code, year));"
    "create table lines(region char(2), number integer, line smallint, product_id integer references products(id)"
    "  on delete set null, qty real default 1, foreign key (region, number) references orders(region, number)"
    "  on delete cascade, primary key (region, number, line));"
    "create table codes(code varchar(10), year int, label text, unique (code, year));"
    "create index orders_placed on orders(placed, total);"
    "create index customers_name on customers(name desc);"
    "create view big_orders as select * from orders where total > 100;"
    "create table qscattbl(qst_tnam char(129), qst_ownr char(31), other int);";

struct Shop : Catalog {
    std::vector<void*> blocks; // answers the test frees as the host would
    std::vector<HostList*> indexLists;

    void SetUp() override {
        Catalog::SetUp();
        sql(kShop);
    }
    void TearDown() override {
        for (HostList* list : tableLists) qsvm_TableListFree(heap, list);
        for (HostList* list : indexLists) qsvm_ListDestroyAll(list);
        for (void* b : blocks) qsvm_HeapFree(heap, b);
        Catalog::TearDown();
    }
    std::vector<HostList*> tableLists;

    HostList* tables(const std::string& statement, int32_t code = 8) {
        qsvm_RecordSetText(r, &r->statementText, statement.c_str());
        send(code, {});
        auto* list = reinterpret_cast<HostList*>(r->result);
        if (list) tableLists.push_back(list);
        return list;
    }
    HostTableDef* table(const std::string& name) {
        HostList* list = tables(name);
        return list && list->first ? static_cast<HostTableDef*>(list->first->item) : nullptr;
    }
    // The table's columns (request 9), kept in the table as a host does.
    HostList* columns(HostTableDef* t) {
        send(9, {0, reinterpret_cast<intptr_t>(t)});
        t->columns = reinterpret_cast<HostList*>(r->result);
        return t->columns;
    }
    HostColumnDef* column(HostTableDef* t, const std::string& name) {
        for (HostListNode* n = t->columns ? t->columns->first : nullptr; n; n = n->next)
            if (name == static_cast<HostColumnDef*>(n->item)->name) return static_cast<HostColumnDef*>(n->item);
        return nullptr;
    }
    // A key request on a table with its column list.
    intptr_t ask(int32_t code, HostTableDef* t) {
        qsvm_RecordSetText(r, &r->statementText, t->name);
        send(code, {0, reinterpret_cast<intptr_t>(t), reinterpret_cast<intptr_t>(t->columns)});
        return r->result;
    }
};

std::vector<std::string> Names(const HostList* list) {
    std::vector<std::string> out;
    for (HostListNode* n = list ? list->first : nullptr; n; n = n->next)
        out.push_back(static_cast<const HostTableDef*>(n->item)->name);
    return out;
}

TEST_F(Shop, TableListNamesTablesViewsAndTheCatalogsOwn) {
    ASSERT_EQ(connect(), 0) << message();
    HostList* all = tables("");
    ASSERT_NE(all, nullptr) << message();
    EXPECT_EQ(Names(all),
              (std::vector<std::string>{"big_orders", "codes", "customers", "lines", "orders", "products", "qscattbl"}));
    struct Case {
        const char* name;
        uint32_t view, system;
    } cases[] = {{"big_orders", 1, 0}, {"orders", 0, 0}, {"qscattbl", 0, 1}};
    for (HostListNode* n = all->first; n; n = n->next) {
        auto* t = static_cast<HostTableDef*>(n->item);
        ASSERT_NE(static_cast<const char*>(t->owner), nullptr);
        EXPECT_STREQ(t->owner, r->userName) << "without owners every table is the user's";
        for (const auto& c : cases)
            if (std::string(t->name) == c.name) {
                EXPECT_EQ(uint32_t(t->isView), c.view) << c.name;
                EXPECT_EQ(uint32_t(t->isSystem), c.system) << c.name;
            }
    }
    EXPECT_EQ(Names(tables("orders")), (std::vector<std::string>{"orders"}));
    EXPECT_EQ(Names(tables("sales.orders")), (std::vector<std::string>{"orders"}));
    EXPECT_EQ(tables("nothing"), nullptr);
    EXPECT_EQ(int(r->returnCode), 0) << "an empty answer is no error";

    // Request 7 lists by the table criteria alone.
    send(4);
    ASSERT_EQ(connect("TableCriteria=',,,VIEW'"), 0) << message();
    EXPECT_EQ(Names(tables("orders", 7)), (std::vector<std::string>{"big_orders"}));
    // Request 70 answers the same list with the first table's attributes;
    // this file's qscattbl has no font columns, so the read fails and there
    // is no list. Without the catalog (catalogChecked) the list comes alone.
    EXPECT_EQ(tables("orders", 70), nullptr);
    EXPECT_EQ(int(r->returnCode), 999);
    EXPECT_NE(message().find("no such column: qsd_fhgt"), std::string::npos) << message();
    r->catalogChecked = 1;
    EXPECT_EQ(Names(tables("orders", 70)), (std::vector<std::string>{"orders"}));
    r->catalogChecked = 0;
}

TEST_F(Shop, TableNamesFollowTheProvidersIdentifierCase) {
    sql("create table Mixed(A int)");
    struct Case {
        const char* providerString;
        const char* name;
        const char* owner;
    } cases[] = {
        {"IdentifierCase=8", "Mixed", "Sales"},
        {"IdentifierCase=1", "Mixed", "Sales"}, // upper case: kept as the provider answers
        {"IdentifierCase=2", "mixed", "sales"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.providerString);
        qsvm_RecordSetText(r, &r->userName, "Sales");
        ASSERT_EQ(connect(std::string("providerstring='") + c.providerString + "'"), 0) << message();
        HostTableDef* t = table("Mixed");
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->name, c.name);
        EXPECT_STREQ(t->owner, c.owner);
        send(4);
    }
}

TEST_F(Shop, ColumnListsDescribeEveryDeclaredType) {
    ASSERT_EQ(connect(), 0) << message();
    struct Case {
        const char* table;
        const char* column;
        uint32_t number;
        const char* typeName; // null: no provider type
        uint32_t hostType, length, scale, nullMode, hasLength;
        uint16_t typeId; // 0: the provider type's own code (1000 and up)
    } cases[] = {
        {"customers", "id", 1, "INTEGER", 5, 10, 0, 21, 0, DBTYPE_I4}, // a key is never null
        {"customers", "name", 2, "VARCHAR", 2, 40, 0, 21, 1, 0},
        {"customers", "city", 3, "NVARCHAR", 2, 30, 0, 20, 1, 0},
        {"customers", "joined", 4, "DATE", 7, 10, 0, 20, 0, DBTYPE_DBDATE},
        {"customers", "vip", 5, "BIT", 16, 2, 0, 20, 0, DBTYPE_BOOL},
        {"orders", "region", 1, "CHAR", 1, 2, 0, 21, 1, DBTYPE_STR},
        {"orders", "total", 5, "DECIMAL", 4, 10, 2, 20, 1, DBTYPE_NUMERIC},
        {"orders", "note", 6, "TEXT", 14, 32767, 0, 20, 0, 0},
        {"orders", "placed", 4, "DATETIME", 9, 23, 3, 20, 0, DBTYPE_DBTIMESTAMP},
        {"products", "photo", 4, "BLOB", 15, 0x7fffffff, 0, 20, 0, 0},
        {"products", "ver", 5, nullptr, 18, 32, 0, 20, 0, DBTYPE_BYTES}, // a row version
        {"products", "uid", 6, "UNIQUEIDENTIFIER", 1, 16, 0, 20, 0, DBTYPE_GUID},
        {"products", "weight", 7, "FLOAT", 3, 15, 0, 20, 0, DBTYPE_R8},
        {"products", "small", 8, "TINYINT", 11, 3, 0, 20, 0, DBTYPE_UI1},
        {"products", "big", 9, "BIGINT", 23, 19, 0, 20, 0, DBTYPE_I8},
        {"products", "at", 10, "TIME", 8, 8, 0, 20, 0, DBTYPE_DBTIME},
        {"products", "stamp", 11, "DATETIME", 9, 23, 3, 20, 0, DBTYPE_DBTIMESTAMP},
        {"products", "amount", 12, "DECIMAL", 4, 8, 3, 20, 1, DBTYPE_NUMERIC},
        {"products", "raw", 13, "BINARY", 15, 4, 0, 20, 1, DBTYPE_BYTES},
        {"products", "vraw", 14, "VARBINARY", 15, 16, 0, 20, 1, 0},
        {"products", "initials", 15, "CHAR", 1, 3, 0, 20, 1, DBTYPE_STR},
        {"products", "remark", 16, "NTEXT", 14, 32767, 0, 20, 0, 0},
        {"products", "price", 17, "MONEY", 17, 19, 4, 20, 0, DBTYPE_CY},
        {"products", "ratio", 18, "REAL", 21, 7, 0, 20, 0, DBTYPE_R4},
    };
    std::map<std::string, HostTableDef*> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + "." + c.column);
        HostTableDef*& t = seen[c.table];
        if (!t) {
            t = table(c.table);
            ASSERT_NE(t, nullptr);
            ASSERT_NE(columns(t), nullptr) << message();
            EXPECT_EQ(uint32_t(t->columnCount), uint32_t(t->columns->count));
        }
        HostColumnDef* col = column(t, c.column);
        ASSERT_NE(col, nullptr);
        EXPECT_EQ(uint32_t(col->columnNumber), c.number);
        if (c.typeName) {
            ASSERT_NE(static_cast<const char*>(col->typeName), nullptr);
            EXPECT_STREQ(col->typeName, c.typeName);
        } else {
            EXPECT_EQ(static_cast<const char*>(col->typeName), nullptr);
        }
        EXPECT_EQ(uint32_t(col->hostType), c.hostType);
        EXPECT_EQ(uint32_t(col->length), c.length);
        EXPECT_EQ(uint32_t(col->scale), c.scale);
        EXPECT_EQ(uint32_t(col->nullMode), c.nullMode);
        EXPECT_EQ(uint32_t(col->hasLength), c.hasLength);
        EXPECT_EQ(c.typeId ? uint32_t(col->typeCode) == c.typeId : uint32_t(col->typeCode) >= 1000, true)
            << col->typeCode;
        EXPECT_EQ(uint32_t(col->isSystem), 0u);
    }
    // The catalog's own table: its catalog columns are flagged, others not.
    HostTableDef* catalog = table("qscattbl");
    ASSERT_NE(columns(catalog), nullptr);
    EXPECT_EQ(uint32_t(column(catalog, "qst_tnam")->isSystem), 1u);
    EXPECT_EQ(uint32_t(column(catalog, "other")->isSystem), 0u);
    // A table without columns answers nothing and keeps its count.
    HostTableDef none;
    memset(&none, 0, sizeof none);
    strcpy(none.name, "missing");
    none.columnCount = 7;
    EXPECT_EQ(send(9, {0, reinterpret_cast<intptr_t>(&none)}), 0);
    EXPECT_EQ(r->result, 0);
    EXPECT_EQ(int32_t(none.columnCount), 7);
}

TEST_F(Shop, IndexesKeysAndReferences) {
    ASSERT_EQ(connect(), 0) << message();
    HostTableDef* orders = table("orders");
    HostTableDef* lines = table("lines");
    HostTableDef* customers = table("customers");
    HostTableDef* view = table("big_orders");
    for (HostTableDef* t : {orders, lines, customers}) ASSERT_NE(columns(t), nullptr);

    // Indexes: the key's own index and a plain one over two columns, in the
    // order of the index; a descending column leaves ascending 0.
    auto* indexes = reinterpret_cast<HostList*>(ask(10, orders));
    ASSERT_NE(indexes, nullptr) << message();
    indexLists.push_back(indexes);
    EXPECT_EQ(uint32_t(orders->indexCount), 2u);
    struct IndexCase {
        HostTableDef* table;
        const char* name;
        int32_t count;
        std::vector<uint32_t> numbers;
        uint32_t unique, ascending;
        char primary;
    } index_cases[] = {
        {orders, "orders_placed", 2, {4, 5}, 0, 1, 0},
        {orders, "sqlite_autoindex_orders_1", 2, {1, 2}, 1, 1, 'Y'},
        {customers, "customers_name", 1, {2}, 0, 0, 0},
    };
    auto* customerIndexes = reinterpret_cast<HostList*>(ask(10, customers));
    ASSERT_NE(customerIndexes, nullptr);
    indexLists.push_back(customerIndexes);
    for (const auto& c : index_cases) {
        SCOPED_TRACE(c.name);
        const HostIndexDef* found = nullptr;
        for (HostListNode* n = (c.table == orders ? indexes : customerIndexes)->first; n; n = n->next)
            if (std::string(static_cast<HostIndexDef*>(n->item)->name) == c.name)
                found = static_cast<HostIndexDef*>(n->item);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(int32_t(found->columnCount), c.count);
        EXPECT_EQ(std::vector<uint32_t>(found->columnNumbers, found->columnNumbers + c.count), c.numbers);
        EXPECT_EQ(uint32_t(found->isUnique), c.unique);
        EXPECT_EQ(uint32_t(found->ascending), c.ascending);
        EXPECT_EQ(found->isPrimaryKey, c.primary);
    }

    // Primary keys.
    EXPECT_EQ(ask(182, orders), 1);
    EXPECT_EQ(ask(182, view), 0);
    auto* key = reinterpret_cast<HostPrimaryKeyDef*>(ask(199, lines));
    ASSERT_NE(key, nullptr) << message();
    blocks.push_back(key);
    EXPECT_STREQ(key->name, "PK_lines");
    EXPECT_EQ(int32_t(key->columnCount), 3);
    EXPECT_EQ(std::vector<uint32_t>(key->columnNumbers, key->columnNumbers + 3), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(static_cast<HostTableDef*>(key->table), lines);
    EXPECT_STREQ(key->tableOwner, r->userName);
    EXPECT_EQ(ask(199, view), 0);

    // Foreign keys with their rules and columns; the referenced owner is the
    // user's without owners.
    auto* keys = reinterpret_cast<HostList*>(ask(200, lines));
    ASSERT_NE(keys, nullptr) << message();
    indexLists.push_back(keys);
    ASSERT_EQ(keys->count, 2u);
    struct KeyCase {
        const char* refTable;
        std::vector<uint32_t> numbers;
        int rule; // 0 cascade, 2 set null
    } key_cases[] = {{"orders", {1, 2}, 0}, {"products", {4}, 2}};
    for (const auto& c : key_cases) {
        SCOPED_TRACE(c.refTable);
        const HostForeignKeyDef* found = nullptr;
        for (HostListNode* n = keys->first; n; n = n->next)
            if (std::string(static_cast<HostForeignKeyDef*>(n->item)->refTable) == c.refTable)
                found = static_cast<HostForeignKeyDef*>(n->item);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(std::vector<uint32_t>(found->columnNumbers, found->columnNumbers + found->columnCount), c.numbers);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(found->deleteRuleFlags[k], k == c.rule ? 1 : 0) << k;
        EXPECT_EQ(found->noActionRule, 0);
        EXPECT_STREQ(found->refOwner, r->userName);
        EXPECT_EQ(static_cast<HostTableDef*>(found->table), lines);
        EXPECT_EQ(std::string(found->name).rfind("FK_lines_", 0), 0u) << found->name;
    }
    EXPECT_EQ(ask(200, customers), 0);

    // Tables that refer to one: a record per key column; none is an empty list.
    auto* referring = reinterpret_cast<HostList*>(ask(210, orders));
    tableLists.push_back(referring);
    EXPECT_EQ(Names(referring), (std::vector<std::string>{"lines", "lines"}));
    auto* nobody = reinterpret_cast<HostList*>(ask(210, lines));
    ASSERT_NE(nobody, nullptr);
    tableLists.push_back(nobody);
    EXPECT_EQ(nobody->count, 0u);
}

TEST_F(Shop, RowIdentifyingColumns) {
    sql("create table pk2(a int, b int, c int, primary key (c, a));");
    ASSERT_EQ(connect(), 0) << message();
    // A key whose order is not the table's: its columns in the key's order.
    HostTableDef* pk2 = table("pk2");
    ASSERT_NE(columns(pk2), nullptr) << message();
    auto* key = reinterpret_cast<HostPrimaryKeyDef*>(ask(199, pk2));
    ASSERT_NE(key, nullptr) << message();
    blocks.push_back(key);
    EXPECT_EQ(std::vector<uint32_t>(key->columnNumbers, key->columnNumbers + key->columnCount),
              (std::vector<uint32_t>{3, 1}));
    struct Case {
        const char* table;
        std::vector<std::string> names; // empty: no answer
    } cases[] = {
        {"pk2", {"c", "a"}},
        {"lines", {"region", "number", "line"}},
        {"codes", {"code", "year"}}, // no primary key: the first unique index
        {"big_orders", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        qsvm_RecordSetText(r, &r->statementText, c.table);
        intptr_t before = 77;
        r->requestArgs[1] = before;
        send(61, {0, before});
        EXPECT_EQ(int(r->returnCode), 0) << message();
        EXPECT_EQ(r->requestArgs[1], before) << "the record's argument is the host's";
        auto* block = reinterpret_cast<char*>(r->result);
        if (c.names.empty()) {
            EXPECT_EQ(block, nullptr);
            continue;
        }
        ASSERT_NE(block, nullptr);
        blocks.push_back(block);
        std::vector<std::string> names;
        for (const char* p = block; *p; p += strlen(p) + 1) names.push_back(p);
        EXPECT_EQ(names, c.names);
    }
}

// A key and an index of 33 columns: the records hold 32, and the fields
// after the column numbers keep their values.
TEST_F(Shop, KeysAndIndexesOfMoreThan32ColumnsAreCapped) {
    std::string list, columns_sql;
    for (int i = 1; i <= 33; ++i) {
        columns_sql += (i > 1 ? ", c" : "c") + std::to_string(i) + " integer";
        list += (i > 1 ? ", c" : "c") + std::to_string(i);
    }
    sql("create table wide(" + columns_sql + ", primary key (" + list + "));"
        "create unique index wide_all on wide(" + list + ");"
        "create table child(" + columns_sql + ", foreign key (" + list + ") references wide(" + list + "));");
    ASSERT_EQ(connect(), 0) << message();
    HostTableDef* wide = table("wide");
    HostTableDef* child = table("child");
    ASSERT_NE(columns(wide), nullptr);
    ASSERT_NE(columns(child), nullptr);
    std::vector<uint32_t> first32;
    for (uint32_t i = 1; i <= 32; ++i) first32.push_back(i);

    auto* indexes = reinterpret_cast<HostList*>(ask(10, wide));
    ASSERT_NE(indexes, nullptr) << message();
    indexLists.push_back(indexes);
    for (HostListNode* n = indexes->first; n; n = n->next) {
        auto* index = static_cast<HostIndexDef*>(n->item);
        SCOPED_TRACE(index->name);
        EXPECT_EQ(int32_t(index->columnCount), 32);
        EXPECT_EQ(std::vector<uint32_t>(index->columnNumbers, index->columnNumbers + 32), first32);
        EXPECT_EQ(uint32_t(index->ascending), 1u);
        EXPECT_EQ(uint32_t(index->isUnique), 1u);
    }
    auto* key = reinterpret_cast<HostPrimaryKeyDef*>(ask(199, wide));
    ASSERT_NE(key, nullptr);
    blocks.push_back(key);
    EXPECT_EQ(int32_t(key->columnCount), 32);
    EXPECT_EQ(std::vector<uint32_t>(key->columnNumbers, key->columnNumbers + 32), first32);
    EXPECT_EQ(static_cast<HostTableDef*>(key->table), wide);
    auto* keys = reinterpret_cast<HostList*>(ask(200, child));
    ASSERT_NE(keys, nullptr);
    indexLists.push_back(keys);
    auto* foreign = static_cast<HostForeignKeyDef*>(keys->first->item);
    EXPECT_EQ(int32_t(foreign->columnCount), 32);
    EXPECT_EQ(static_cast<HostTableDef*>(foreign->table), child);
    EXPECT_STREQ(foreign->refTable, "wide");
}

} // namespace

namespace {

// --- Restrictions ---------------------------------------------------------------------------

// What each question hands the provider as restrictions ("-": none), the
// DBMSs that need other values, and what a warning or a failure of the
// provider leaves.
TEST_F(Shop, EachOpenerPassesItsRestrictions) {
    struct Case {
        const char* connect;   // extra connect parameters
        int32_t request;
        const char* statement; // statementText
        const char* owner;     // ownerName
        const char* table;     // requestArgs word 1 (a HostTableDef for request 9)
        const char* tableOwner;
        std::string logged;
    } cases[] = {
        {"", 8, "sales.orders", nullptr, nullptr, nullptr, "TABLES(4) -,sales,orders,-"},
        {"TableCriteria='ord%,sales,,TABLE'", 7, "lines", nullptr, nullptr, nullptr, "TABLES(4) -,sales,ord%,TABLE"},
        {"TableCriteria='ord%,sales,,TABLE'", 8, "orders", nullptr, nullptr, nullptr, "TABLES(4) -,-,orders,-"},
        {"", 9, nullptr, nullptr, "orders", "sales", "COLUMNS(4) -,sales,orders,-"},
        {"", 10, nullptr, "sales", "orders", nullptr, "INDEXES(5) -,sales,-,-,orders"},
        {"", 182, nullptr, "sales", "orders", nullptr, "PRIMARY_KEYS(3) -,sales,orders"},
        {"", 199, nullptr, "", "orders", nullptr, "PRIMARY_KEYS(3) -,-,orders"},
        {"", 200, nullptr, "sales", "lines", nullptr, "FOREIGN_KEYS(6) -,-,-,-,sales,lines"},
        {"", 210, "orders", "sales", nullptr, nullptr, "FOREIGN_KEYS(3) -,sales,orders"},
        {"", 61, "lines", "sales", nullptr, nullptr, "PRIMARY_KEYS(3) -,sales,lines"},
        // Access and Jet have no owners to restrict to.
        {"providerstring='DBMSName=MS Jet'", 10, nullptr, "sales", "orders", nullptr, "INDEXES(5) -,-,-,-,orders"},
        {"providerstring='DBMSName=Microsoft Access'", 9, nullptr, nullptr, "orders", "sales",
         "COLUMNS(4) -,-,orders,-"},
        {"providerstring='DBMSName=MS Jet'", 210, "orders", "sales", nullptr, nullptr, "FOREIGN_KEYS(3) -,-,orders"},
        // Oracle keeps its names in upper case.
        {"providerstring='DBMSName=Oracle'", 9, nullptr, nullptr, "emp", "scott", "COLUMNS(4) -,SCOTT,EMP,-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        ASSERT_EQ(connect(c.connect), 0) << message();
        log_schema_requests();
        qsvm_RecordSetText(r, &r->statementText, c.statement ? c.statement : "");
        qsvm_RecordSetText(r, &r->ownerName, c.owner ? c.owner : "");
        HostTableDef def;
        memset(&def, 0, sizeof def);
        char owner[32] = {};
        intptr_t argument = 0;
        if (c.request == 9 || c.request == 10) { // these two take the host's table record
            strcpy(def.name, c.table);
            if (c.tableOwner) def.owner = strcpy(owner, c.tableOwner);
            argument = reinterpret_cast<intptr_t>(&def);
        } else if (c.table) {
            argument = reinterpret_cast<intptr_t>(c.table);
        }
        send(c.request, {0, argument, 0});
        EXPECT_EQ(int(r->returnCode), 0) << message();
        auto log = schema_log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(), c.logged);
        // The answers are the host's; here they are only looked at.
        if (c.request == 9 && std::string(c.connect).find("Oracle") != std::string::npos) {
            EXPECT_STREQ(def.name, "EMP");
            EXPECT_STREQ(owner, "SCOTT");
        }
        if (c.request == 9) {
            def.columns = reinterpret_cast<HostList*>(r->result);
            for (HostListNode* n = def.columns ? def.columns->first : nullptr; n; n = n->next) {
                auto* col = static_cast<HostColumnDef*>(n->item);
                qsvm_HeapFree(heap, col->name);
                qsvm_HeapFree(heap, col->typeName);
                qsvm_HeapFree(heap, col);
            }
            qsvm_ListDestroy(def.columns);
        } else if (c.request == 7 || c.request == 8 || c.request == 210) {
            qsvm_TableListFree(heap, reinterpret_cast<HostList*>(r->result));
        } else if (c.request == 10 || c.request == 200) {
            qsvm_ListDestroyAll(reinterpret_cast<HostList*>(r->result));
        } else if (c.request == 199 || c.request == 61) {
            qsvm_HeapFree(heap, reinterpret_cast<void*>(r->result));
        }
        oledbsvc_set_test_hooks("");
        send(4);
    }
}

TEST_F(Shop, ProcedureParametersAreRestrictedByTheProceduresName) {
    ASSERT_EQ(connect("providerstring='UserName=ann'"), 0) << message();
    OleSession* session = nullptr;
    connection()->GetSession(&session);
    struct Case {
        const char* name;
        const char* owner;
        std::string logged;
    } cases[] = {
        {"cat.dbo.proc.x", "", "PROCEDURE_PARAMETERS(3) cat,dbo,proc.x"},
        {"dbo.proc", "", "PROCEDURE_PARAMETERS(3) -,dbo,proc"},
        {"proc", "sales", "PROCEDURE_PARAMETERS(3) -,sales,proc"},
        {"proc", "", "PROCEDURE_PARAMETERS(3) -,ann,proc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostProcedureItem item;
        memset(&item, 0, sizeof item);
        strcpy(item.name, c.name);
        char owner[16];
        item.owner = strcpy(owner, c.owner);
        r->requestArgs[1] = reinterpret_cast<intptr_t>(&item);
        log_schema_requests();
        EXPECT_EQ(session->OpenProcedureParametersRowset(), S_OK);
        EXPECT_EQ(schema_log(), std::vector<std::string>{c.logged});
        session->ReleaseCurrentRowset();
    }
    oledbsvc_set_test_hooks("");
}

TEST_F(Shop, WarningsStillDeliverRowsAndFailuresAreReported) {
    ASSERT_EQ(connect(), 0) << message();
    // A success code other than S_OK is no empty answer.
    oledbsvc_set_test_hooks("fail=GetRowset:0x00040EDA");
    EXPECT_EQ(Names(tables("orders")), (std::vector<std::string>{"orders"}));
    EXPECT_EQ(int(r->returnCode), 0);
    // A failure answers nothing, with the provider's message.
    oledbsvc_set_test_hooks("fail=GetRowset");
    EXPECT_EQ(tables("orders"), nullptr);
    EXPECT_EQ(int(r->returnCode), 999);
    EXPECT_NE(message().find("The schema rowset could not be opened."), std::string::npos) << message();
    qsvm_RecordSetText(r, &r->statementText, "lines");
    EXPECT_EQ(send(61, {}), 999);
    EXPECT_EQ(r->result, 0);
}

} // namespace

namespace {

// --- Catalog owner and catalog reads --------------------------------------------------------

const char* const kStyles =
    "create table qscatfmt(qsf_name varchar(30) not null, qsf_frmt varchar(254), qsf_type smallint, qsf_cntr int);"
    "insert into qscatfmt values ('money', '#,##0.00', 1, 0), ('money', '0.00', 1, 1), ('date', 'dd.mm.yyyy', 2, 0);"
    "create table qscatvld(qsv_name varchar(30) not null, qsv_vald varchar(254), qsv_type smallint, qsv_cntr int,"
    "  qsv_msg varchar(254));"
    "insert into qscatvld values ('positive', '@col > 0', 1, 3, 'Must be positive'), ('any', '', -1, 0, null);"
    "create table qscatedt(qse_name varchar(30) not null, qse_edit varchar(254), qse_type smallint, qse_cntr int,"
    "  qse_seqn smallint not null, qse_flag int, qse_work char(32));"
    "insert into qscatedt values ('yesno', 'No', 85, 1, 2, 0, 'N'), ('yesno', 'Yes', 85, 1, 1, 32, 'Y');";

struct StyleRow {
    std::string name, text, second;
    int32_t type;
    uint32_t counter;
    int32_t flag;
    int16_t sequence;
    bool operator==(const StyleRow&) const = default;
};

// The rows of a keyed table of styles, in the order of a walk; the table
// and its rows are freed as the host frees them.
std::vector<StyleRow> TakeStyles(HostHeap* heap, HostHashTable* table) {
    std::vector<StyleRow> rows;
    for (void* item = qsvm_HashFirst(table); item; item = qsvm_HashNext(table)) {
        auto* s = static_cast<HostStyleRow*>(item);
        char* name = s->name;
        char* text = s->text;
        char* second = s->secondText;
        rows.push_back({name ? name : "<null>", text ? text : "<null>", second ? second : "<null>", s->type,
                        s->counter, s->flag, s->sequence});
        qsvm_HeapFree(heap, name);
        qsvm_HeapFree(heap, text);
        qsvm_HeapFree(heap, second);
        qsvm_HeapFree(heap, s);
    }
    qsvm_HashDestroy(table);
    std::sort(rows.begin(), rows.end(), [](const StyleRow& a, const StyleRow& b) {
        return std::tie(a.name, a.sequence, a.counter) < std::tie(b.name, b.sequence, b.counter);
    });
    return rows;
}

TEST_F(Shop, StylesAreReadFromTheCatalogTables) {
    sql(kStyles);
    ASSERT_EQ(connect(), 0) << message();
    struct Case {
        int32_t request;
        std::vector<StyleRow> rows;
    } cases[] = {
        {89,
         {{"date", "dd.mm.yyyy", "<null>", 2, 0, 0, 0},
          {"money", "#,##0.00", "<null>", 1, 0, 0, 0},
          {"money", "0.00", "<null>", 1, 1, 0, 0}}},
        {90, {{"any", "", "<null>", -1, 0, 0, 0}, {"positive", "@col > 0", "Must be positive", 1, 3, 0, 0}}},
        {215,
         {{"yesno", "Yes", "Y                               ", 85, 1, 32, 1},
          {"yesno", "No", "N                               ", 85, 1, 0, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        ASSERT_EQ(send(c.request, {}), 0) << message();
        auto* table = reinterpret_cast<HostHashTable*>(r->result);
        ASSERT_NE(table, nullptr);
        auto rows = TakeStyles(heap, table);
        ASSERT_EQ(rows.size(), c.rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].name, c.rows[i].name);
            EXPECT_EQ(rows[i].text, c.rows[i].text);
            EXPECT_EQ(rows[i].type, c.rows[i].type);
            EXPECT_EQ(rows[i].counter, c.rows[i].counter);
            EXPECT_EQ(rows[i].flag, c.rows[i].flag);
            EXPECT_EQ(rows[i].sequence, c.rows[i].sequence);
            // A char(32) keeps its blanks unless the profile trims them.
            EXPECT_EQ(rows[i].second.substr(0, 1), c.rows[i].second.substr(0, 1));
        }
    }
}

TEST_F(Shop, MissingCatalogTablesAnswerTheProvidersMessage) {
    ASSERT_EQ(connect("providerstring='IdentifierCase=1'"), 0) << message();
    EXPECT_EQ(send(90, {}), 999);
    EXPECT_EQ(r->result, 0);
    // A provider that keeps identifiers in upper case gets the statement so.
    EXPECT_NE(message().find("QSCATVLD"), std::string::npos) << message();
}

// The catalog owner is a name: quoted where it goes into a statement, and
// refused when the provider has no quote character and it is no plain
// name. SQLite's "main" schema stands for an owner here.
TEST_F(Shop, TheCatalogOwnerIsQuotedAsAName) {
    sql(kStyles);
    struct Case {
        const char* provider;
        const char* owner;
        int32_t returnCode;
        const char* message; // a part of it
    } cases[] = {
        {"SchemaNameLength=128", "main", 0, ""},
        {"SchemaNameLength=128;Quote=none", "main", 0, ""},
        {"SchemaNameLength=128", "x\"; drop table orders; --", 999, "x\"; drop table orders; --"},
        {"SchemaNameLength=128;Quote=none", "x; drop table orders", 999,
         "The catalog owner x; drop table orders is not a plain name"},
        {"SchemaNameLength=128;Quote=[", "ma]in", 999, ""}, // written [ma]]in], which SQLite does not take
        {"", "any thing", 0, ""}, // without owners the bare table is named
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner);
        ASSERT_EQ(connect(std::string("providerstring='") + c.provider + "',QSCatalogOwner='" + c.owner + "'"), 0)
            << message();
        EXPECT_EQ(send(89, {}), c.returnCode) << message();
        EXPECT_NE(message().find(c.message), std::string::npos) << message();
        if (r->result) TakeStyles(heap, reinterpret_cast<HostHashTable*>(r->result));
        send(4);
    }
    ASSERT_EQ(connect(), 0);
    EXPECT_NE(table("orders"), nullptr) << "nothing but the read ran";
}

TEST_F(Shop, AnEmptyCatalogOwnerIsReplacedByTheUser) {
    sql(kStyles);
    qsvm_RecordSetText(r, &r->userName, "main");
    ASSERT_EQ(connect("providerstring='SchemaNameLength=128',QSCatalogOwner=''"), 0) << message();
    EXPECT_EQ(send(94, {}), 0);
    EXPECT_EQ(r->result, 0) << "an empty owner counts as none";
    ASSERT_EQ(send(89, {}), 0) << message();
    TakeStyles(heap, reinterpret_cast<HostHashTable*>(r->result));
    send(94, {});
    ASSERT_NE(r->result, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(r->result), "main");
}

TEST_F(Shop, CatalogNamesTypesAndTableExistence) {
    ASSERT_EQ(connect(), 0) << message();
    struct Case {
        const char* column; // null: a table name
        const char* table;
        int32_t flag;
    } cases[] = {
        {nullptr, "QSCATTBL", 1}, {nullptr, "qscatedt", 1},   {nullptr, "qscat", 0},
        {"qsc_tag", "qscatcol", 1}, {"QST_CMNT", "QSCATTBL", 1}, {"qse_work", "qscatedt", 1},
        {"qsc_tag", "qscattbl", 0}, {"qsf_name", "qscatvld", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column ? c.column : "") + " " + c.table);
        int32_t flag = 7;
        if (c.column) OleSyntaxManager::IsCatalogColumn(c.column, c.table, &flag);
        else OleSyntaxManager::IsCatalogTable(c.table, &flag);
        EXPECT_EQ(flag, c.flag);
    }
    OleSyntaxManager* manager = connection()->GetSyntaxManager();
    int32_t flag = 7;
    EXPECT_EQ(manager->IsProviderTypeSupported(DBTYPE_I2, &flag), S_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(manager->IsProviderTypeSupported(DBTYPE_VARNUMERIC, &flag), S_OK);
    EXPECT_EQ(flag, 0);

    for (const char* name : {"orders", "missing"}) {
        r->result = 5;
        EXPECT_EQ(manager->TableExists(nullptr, nullptr, name), S_OK);
        EXPECT_EQ(r->result, std::string(name) == "orders" ? 1 : 0) << name;
        EXPECT_EQ(int(r->returnCode), 0);
    }
    // The lists of a table record the driver built go with it.
    HostTableDef* orders = table("orders");
    ASSERT_NE(columns(orders), nullptr);
    orders->indexes = reinterpret_cast<HostList*>(ask(10, orders));
    manager->FreeTableDefLists(orders);
    EXPECT_EQ(static_cast<HostList*>(orders->columns), nullptr);
    EXPECT_EQ(static_cast<HostList*>(orders->indexes), nullptr);
}

} // namespace

namespace {

// --- Schema rowsets of other providers ------------------------------------------------------

// A provider's schema interface that answers a fixed table for every
// schema, so that the row records can be seen against rowsets SQLite's
// provider does not give.
struct FixedSchema : com::Object<FixedSchema, IDBSchemaRowset> {
    std::shared_ptr<oledb::ResultTable> table = std::make_shared<oledb::ResultTable>();
    HRESULT STDMETHODCALLTYPE GetRowset(IUnknown*, REFGUID, ULONG, const VARIANT[], REFIID iid, ULONG, DBPROPSET[],
                                        IUnknown** rowset) override {
        return oledb::make_table_rowset(table, nullptr, iid, rowset);
    }
    HRESULT STDMETHODCALLTYPE GetSchemas(ULONG*, GUID**, ULONG**) override { return E_NOTIMPL; }
    void column(const std::u16string& name, DBTYPE type = DBTYPE_WSTR, DBLENGTH size = 4000) {
        oledb::ResultColumn c;
        c.name = name;
        c.type = type;
        c.size = size;
        c.flags = DBCOLUMNFLAGS_ISNULLABLE;
        table->columns.push_back(c);
    }
    static oledb::Cell text(const std::u16string& value) {
        oledb::Cell c;
        c.null = false;
        c.type = DBTYPE_WSTR;
        c.data.assign(reinterpret_cast<const uint8_t*>(value.data()),
                      reinterpret_cast<const uint8_t*>(value.data() + value.size()));
        return c;
    }
    static oledb::Cell number(int64_t value) {
        oledb::Cell c;
        c.null = false;
        c.type = DBTYPE_I8;
        c.data.assign(reinterpret_cast<const uint8_t*>(&value), reinterpret_cast<const uint8_t*>(&value + 1));
        return c;
    }
};

struct OtherProvider : Catalog {
    FixedSchema* schema = new FixedSchema;
    OleRowset* rowset = nullptr;
    void SetUp() override {
        Catalog::SetUp();
        schema->table->listed = true;
        ASSERT_EQ(connect(), 0) << message();
        OleSession* session = nullptr;
        connection()->GetSession(&session);
        rowset = OleRowset::Create(r, session, static_cast<IRowset*>(nullptr));
    }
    void TearDown() override {
        OleRowset::Free(rowset);
        schema->Release();
        Catalog::TearDown();
    }
    template <class Row>
    bool fetch(Row* row) {
        rowset->SetRowBuffer(reinterpret_cast<uint8_t*>(row));
        HRESULT hr = rowset->FetchNext();
        rowset->SetRowBuffer(nullptr);
        return hr == S_OK && r->returnCode == 0;
    }
};

TEST_F(OtherProvider, TheKeysNameIsFoundWhereverItIs) {
    // PK_NAME at ordinal 9, after a column of the provider's own.
    for (const char16_t* name : {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"COLUMN_NAME"}) schema->column(name);
    schema->column(u"COLUMN_GUID", DBTYPE_GUID, 16);
    schema->column(u"COLUMN_PROPID", DBTYPE_UI4, 4);
    schema->column(u"ORDINAL", DBTYPE_UI4, 4);
    schema->column(u"EXTRA");
    schema->column(u"PK_NAME");
    oledb::Cell null;
    schema->table->rows.push_back({null, null, FixedSchema::text(u"orders"), FixedSchema::text(u"id"), null, null,
                                   FixedSchema::number(1), FixedSchema::text(u"not the name"),
                                   FixedSchema::text(u"orders_key")});
    ASSERT_EQ(rowset->OpenPrimaryKeys(schema, 0, nullptr), S_OK) << message();
    PrimaryKeyRow row;
    memset(&row, 0, sizeof row);
    ASSERT_TRUE(fetch(&row)) << message();
    EXPECT_EQ(Ansi(row.columnName), "id");
    EXPECT_EQ(Ansi(row.pkName), "orders_key");
    EXPECT_EQ(row.ordinal, 1u);
}

TEST_F(OtherProvider, AForeignKeyRowsetWithoutNamesLeavesTheNameAlone) {
    for (const char16_t* name : {u"PK_TABLE_CATALOG", u"PK_TABLE_SCHEMA", u"PK_TABLE_NAME", u"PK_COLUMN_NAME"})
        schema->column(name);
    schema->column(u"PK_COLUMN_GUID", DBTYPE_GUID, 16);
    schema->column(u"PK_COLUMN_PROPID", DBTYPE_UI4, 4);
    for (const char16_t* name : {u"FK_TABLE_CATALOG", u"FK_TABLE_SCHEMA", u"FK_TABLE_NAME", u"FK_COLUMN_NAME"})
        schema->column(name);
    schema->column(u"FK_COLUMN_GUID", DBTYPE_GUID, 16);
    schema->column(u"FK_COLUMN_PROPID", DBTYPE_UI4, 4);
    schema->column(u"ORDINAL", DBTYPE_UI4, 4);
    schema->column(u"UPDATE_RULE");
    schema->column(u"DELETE_RULE");
    oledb::Cell null;
    schema->table->rows.push_back({null, null, FixedSchema::text(u"orders"), FixedSchema::text(u"id"), null, null,
                                   null, null, FixedSchema::text(u"lines"), FixedSchema::text(u"order_id"), null,
                                   null, FixedSchema::number(1), FixedSchema::text(u"NO ACTION"),
                                   FixedSchema::text(u"cascade")});
    ASSERT_EQ(rowset->OpenForeignKeys(schema, 0, nullptr), S_OK) << message();
    ForeignKeyRow row;
    memset(&row, 0, sizeof row);
    row.fkName[0] = u'?';
    ASSERT_TRUE(fetch(&row)) << message();
    EXPECT_EQ(Ansi(row.pkTableName), "orders");
    EXPECT_EQ(Ansi(row.fkColumnName), "order_id");
    EXPECT_EQ(Ansi(row.deleteRule), "cascade");
    EXPECT_EQ(Ansi(row.fkName), "?") << "the name binding is dropped";
}

TEST_F(OtherProvider, AProcedureDefinitionComesBackWhole) {
    for (const char16_t* name : {u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME"}) schema->column(name);
    schema->column(u"PROCEDURE_TYPE", DBTYPE_I2, 2);
    schema->column(u"PROCEDURE_DEFINITION", DBTYPE_WSTR, 32000);
    std::u16string text(500, u'x');
    text.front() = u'<';
    text.back() = u'>';
    oledb::Cell null;
    schema->table->rows.push_back({null, null, FixedSchema::text(u"tally"), FixedSchema::number(1),
                                   FixedSchema::text(text)});
    ASSERT_EQ(rowset->OpenProcedureDefinitions(schema, 0, nullptr), S_OK) << message();
    auto* row = new ProcedureRow{};
    ASSERT_TRUE(fetch(row)) << message();
    EXPECT_EQ(Ansi(row->procedureName), "tally");
    EXPECT_EQ(std::u16string(row->procedureDefinition), text);
    EXPECT_EQ(row->status[1], uint32_t(DBSTATUS_S_OK));
    delete row;
}

TEST_F(OtherProvider, WithoutTheSchemaInterfaceNothingOpens) {
    EXPECT_EQ(rowset->OpenTables(nullptr, 0, nullptr), E_FAIL);
    EXPECT_EQ(message(), "");
    EXPECT_EQ(int(r->returnCode), 0);
}

} // namespace

namespace {

TEST_F(Shop, ProceduresSchemaAndAttributeRequests) {
    // Requests 136 and 249 ask the provider each time.
    ASSERT_EQ(connect(), 0) << message();
    for (int32_t code : {136, 249}) {
        EXPECT_EQ(send(code, {}), 0) << message();
        EXPECT_EQ(r->result, 1) << code;
    }
    oledbsvc_set_test_hooks("nointerface=IDBSchemaRowset");
    send(4);
    ASSERT_EQ(connect(), 0) << message();
    EXPECT_EQ(send(136, {}), 999);
    EXPECT_EQ(r->result, 0);
    EXPECT_EQ(message(), "The current provider does not support the interface IDBSchemaRowset");
    oledbsvc_set_test_hooks("");
    send(4);

    // Request 107 names the table's owner for the attribute reads (which
    // fail on this file's qscattbl, made without its font columns);
    // without the catalog it does nothing at all.
    ASSERT_EQ(connect(), 0) << message();
    HostTableDef* orders = table("orders");
    ASSERT_NE(columns(orders), nullptr);
    qsvm_RecordSetText(r, &r->ownerName, "someone");
    EXPECT_EQ(send(107, {0, reinterpret_cast<intptr_t>(orders)}), 999);
    EXPECT_NE(message().find("no such column: qsd_fhgt"), std::string::npos) << message();
    EXPECT_STREQ(r->ownerName, orders->owner);
    r->catalogChecked = 1;
    qsvm_RecordSetText(r, &r->ownerName, "someone");
    EXPECT_EQ(send(107, {0, reinterpret_cast<intptr_t>(orders)}), 0);
    EXPECT_STREQ(r->ownerName, "someone");
}

} // namespace
