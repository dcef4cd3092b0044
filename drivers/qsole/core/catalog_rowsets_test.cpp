// The catalog questions through the provider: the restrictions each
// question passes, the catalog tables' styles and names, and the schema
// rowsets of other providers.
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
#include "driver_test_support.h"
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
#include "catalog_test_support.h"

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
