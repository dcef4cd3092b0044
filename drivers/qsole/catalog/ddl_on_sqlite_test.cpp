// DDL from the syntax patterns on a SQLite file through the provider with
// the shipped qsodb.ini, where every statement is run and the schema read
// back through the catalog requests.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "connection_test_access.h"
#include "driver_test_support.h"
#include "ole_connection.h"
#include "ole_error_holder.h"
#include "ole_wide.h"
#include "ole_syntax_lists.h"
#include "ole_syntax_manager.h"
#include "ole_syntax_pattern.h"
#include "ole_type_map.h"
#include "qsvm/host.h"
#include "test_support.h"
#include "w32/codepage.h"
#include "w32/mbstring.h"
#include "ddl_test_support.h"

namespace {


// --- On a SQLite file through the provider, with the shipped qsodb.ini -------------------

// A text as the provider keeps it and the catalog reads it back: through
// UTF-16 and back to the code page.
std::string RoundTrip(const std::string& text) {
    std::u16string wide(text.size() + 1, u'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), int(text.size()), reinterpret_cast<LPWSTR>(wide.data()),
                                int(wide.size()));
    std::string out(text.size() * 2 + 2, '\0');
    int m = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide.data()), n, out.data(), int(out.size()),
                                nullptr, nullptr);
    out.resize(size_t(m));
    return out;
}

struct OnSqlite : DriverFixture {
    uint32_t violations = qsvm_SqlTextViolations();

    void SetUp() override {
        DriverFixture::SetUp();
        ini(tw::test::read_file(QSODB_INI));
    }
    void TearDown() override {
        TakeStatements(r);
        EXPECT_EQ(qsvm_SqlTextViolations(), violations) << "a write passed the room the host keeps";
        DriverFixture::TearDown();
    }
    std::string db() const { return dir.file("ddl.db"); }
    void connect(const std::string& extra = "") {
        std::string parameters = "PROVIDER=TWSQLite,datasource='" + db() + "'" + extra;
        qsvm_RecordSetText(r, &r->connectParameters, parameters.c_str());
        ASSERT_EQ(send(35), 0) << message();
        ASSERT_EQ(send(3), 0) << message();
    }
    int32_t send(int32_t code, std::initializer_list<intptr_t> args = {}) {
        memset(r->requestArgs, 0, sizeof r->requestArgs);
        size_t i = 0;
        for (intptr_t a : args) r->requestArgs[i++] = a;
        return DriverFixture::send(code);
    }
    // The one statement a request on the table hands over.
    std::string generate(int32_t code, HostTable& t) {
        send(code, {0, reinterpret_cast<intptr_t>(t.list)});
        std::vector<std::string> statements = TakeStatements(r);
        EXPECT_EQ(statements.size(), 1u) << message();
        return statements.empty() ? "" : statements.back();
    }
    // Runs a statement through the provider.
    void run(const std::string& text) {
        qsvm_RecordSetText(r, &r->statementText, text.c_str());
        EXPECT_EQ(send(26), 0) << text << ": " << message();
    }
    // A column of a provider type of the connection, as the host describes it.
    HostColumnDef& column(HostTable& t, const std::string& name, const char* type, uint32_t length, uint32_t scale,
                          uint32_t nullMode, const char* defaultText = nullptr) {
        const ProviderTypeRow* row = nullptr;
        for (HostListNode* n = connection()->GetProviderTypes()->first; n; n = n->next) {
            auto* candidate = static_cast<const ProviderTypeRow*>(n->item);
            char typeName[256];
            OleWideToAnsi(heap, candidate->typeName, typeName, sizeof typeName);
            if (strcmp(typeName, type) == 0) row = candidate;
        }
        EXPECT_NE(row, nullptr) << type;
        HostColumnDef& c = t.column(name, row ? (row->typeCode ? row->typeCode : row->dataType) : 0,
                                    row ? uint32_t(row->hostType) : 0, length, scale, nullMode, defaultText);
        c.typeName = t.keep(type);
        return c;
    }
    // The table as the catalog requests read it back: "name TYPE length
    // nullMode" per column; empty when there is no such table.
    std::vector<std::string> schema(const std::string& table) {
        qsvm_RecordSetText(r, &r->statementText, table.c_str());
        send(8);
        auto* list = reinterpret_cast<HostList*>(r->result);
        std::vector<std::string> out;
        if (!list) return out;
        auto* t = static_cast<HostTableDef*>(list->first->item);
        EXPECT_EQ(std::string(t->name), RoundTrip(table));
        send(9, {0, reinterpret_cast<intptr_t>(t)});
        t->columns = reinterpret_cast<HostList*>(r->result);
        for (HostListNode* n = t->columns ? t->columns->first : nullptr; n; n = n->next) {
            auto* c = static_cast<HostColumnDef*>(n->item);
            out.push_back(std::string(c->name) + " " + (c->typeName ? c->typeName : "?") + " " +
                          std::to_string(c->length) + " " + std::to_string(c->nullMode));
        }
        qsvm_TableListFree(heap, list);
        return out;
    }
    // The table's indexes: "name unique (column numbers)".
    std::vector<std::string> indexes(HostTable& t) {
        qsvm_RecordSetText(r, &r->statementText, t.table.name);
        send(10, {0, reinterpret_cast<intptr_t>(&t.table), reinterpret_cast<intptr_t>(t.table.columns)});
        auto* list = reinterpret_cast<HostList*>(r->result);
        std::vector<std::string> out;
        for (HostListNode* n = list ? list->first : nullptr; n; n = n->next) {
            auto* i = static_cast<HostIndexDef*>(n->item);
            std::string s = std::string(i->name) + (i->isUnique ? " unique (" : " (");
            for (int32_t k = 0; k < i->columnCount; ++k) s += (k ? "," : "") + std::to_string(i->columnNumbers[k]);
            out.push_back(s + ")");
        }
        qsvm_ListDestroyAll(list);
        return out;
    }
};

TEST_F(OnSqlite, TableIndexAndColumnStatementsRunAsWritten) {
    connect();
    HostTable t(heap, "orders");
    column(t, "id", "INTEGER", 10, 0, 21);
    column(t, "name", "VARCHAR", 40, 0, 20, "'none'");
    column(t, "total", "DECIMAL", 10, 2, 20, "0");
    column(t, "placed", "DATETIME", 23, 3, 20, "CURRENT_TIMESTAMP");
    std::string create = generate(139, t);
    EXPECT_EQ(create, "CREATE TABLE \"orders\" (\"id\" INTEGER NOT NULL, \"name\" VARCHAR(40) DEFAULT 'none' NULL, "
                      "\"total\" DECIMAL(10,2) DEFAULT 0 NULL, \"placed\" DATETIME DEFAULT CURRENT_TIMESTAMP NULL)");
    EXPECT_EQ(int(r->returnCode), 0) << message();
    run(create);
    EXPECT_EQ(schema("orders"), (std::vector<std::string>{"id INTEGER 10 21", "name VARCHAR 40 20",
                                                          "total DECIMAL 10 20", "placed DATETIME 23 20"}));
    // The default went in as an expression.
    run("insert into orders(id) values (1)");

    t.index("orders_name", true, false);
    std::string index = generate(140, t);
    EXPECT_EQ(index, "CREATE UNIQUE  INDEX \"orders_name\" ON \"orders\" (\"id\" DESC, \"name\" DESC, "
                     "\"total\" DESC, \"placed\" DESC)");
    run(index);
    EXPECT_EQ(indexes(t), std::vector<std::string>{"orders_name unique (1,2,3,4)"});

    HostTable added(heap, "orders");
    column(added, "note", "TEXT", 0, 0, 20);
    std::string add = generate(147, added);
    EXPECT_EQ(add, "ALTER TABLE \"orders\" ADD COLUMN \"note\" TEXT NULL");
    run(add);
    std::string drop = generate(144, added);
    EXPECT_EQ(drop, "ALTER TABLE \"orders\" DROP COLUMN \"note\"");
    run(drop);
    EXPECT_EQ(schema("orders").size(), 4u);
    // SQLite cannot change a column in place.
    EXPECT_EQ(generate(143, added), "");
    EXPECT_EQ(message(), "The following DDL command is not supported:  ModifyColumn\nDo you want to continue?");
}

TEST_F(OnSqlite, HostileNamesStayNames) {
    connect();
    const std::string names[] = {
        "we\"ird", "a]b[c", "has space", "semi; DROP TABLE victim; --", "it's", std::string(300, 'L'),
    };
    run("create table victim(x int)");
    for (const std::string& name : names) {
        SCOPED_TRACE(name.substr(0, 40));
        HostTable t(heap, name.substr(0, 100));
        column(t, name, "INTEGER", 10, 0, 21);
        std::string create = generate(139, t);
        run(create);
        std::vector<std::string> read = schema(t.table.name);
        ASSERT_EQ(read.size(), 1u) << create;
        EXPECT_EQ(read[0], name.substr(0, 127) + " INTEGER 10 21"); // the catalog reads 127 characters
    }
    EXPECT_EQ(schema("victim").size(), 1u) << "no name reached beyond its quotes";
}

// Under a double-byte code page a character whose second byte is the
// closing quote's byte is one character of the name: the statement built
// with it creates that name and nothing after it runs. (Under 949 "]" and
// "`" are never trail bytes: there they are quotes of their own, doubled,
// and SQLite refuses a "]" inside brackets.)
TEST_F(OnSqlite, DoubleByteNamesStayNames) {
    const DoubleBytePage* page = RunUnderDoubleBytePages(dir);
    if (!page) return;
    for (const char* quote : {"[", "`", "\""}) {
        SCOPED_TRACE(quote);
        std::remove(db().c_str());
        connect(std::string(",providerstring='Quote=") + quote + "'");
        run("create table victim(x int)");
        for (char trail : {']', '`'}) {
            std::string name = std::string(1, page->lead) + trail + " (x int); DROP TABLE victim; --";
            HostTable t(heap, name);
            column(t, name, "INTEGER", 10, 0, 21);
            std::string create = generate(139, t);
            qsvm_RecordSetText(r, &r->statementText, create.c_str());
            bool bracketInside = *quote == '[' && _mbschr(reinterpret_cast<const unsigned char*>(name.c_str()), ']');
            if (bracketInside) {
                EXPECT_EQ(send(26), 999) << create;
                continue;
            }
            ASSERT_EQ(send(26), 0) << create << ": " << message();
            std::vector<std::string> read = schema(t.table.name);
            ASSERT_EQ(read.size(), 1u) << create;
            EXPECT_EQ(read[0], RoundTrip(name) + " INTEGER 10 21");
            t.index("i" + name, false, false);
            run(generate(140, t));
            EXPECT_EQ(indexes(t).size(), 1u);
        }
        EXPECT_EQ(schema("victim").size(), 1u) << "no name reached beyond its quotes";
        send(4);
    }
}

TEST_F(OnSqlite, KeyClausesAndDropsRunAsWritten) {
    connect();
    HostTable orders(heap, "orders");
    column(orders, "region", "CHAR", 2, 0, 21);
    column(orders, "number", "INTEGER", 10, 0, 21);
    column(orders, "total", "DECIMAL", 10, 2, 20);
    send(139, {0, reinterpret_cast<intptr_t>(orders.list)}); // the host keeps the statement
    HostPrimaryKeyDef key = PrimaryKey(orders, "pk_orders", {2, 1});
    send(205, {0, reinterpret_cast<intptr_t>(&key)});
    std::vector<std::string> statements = TakeStatements(r);
    ASSERT_EQ(statements.size(), 1u) << message();
    EXPECT_EQ(statements[0], "CREATE TABLE \"orders\" (\"region\" CHAR(2) NOT NULL, \"number\" INTEGER NOT NULL, "
                             "\"total\" DECIMAL(10,2) NULL, CONSTRAINT \"pk_orders\" PRIMARY KEY (\"number\",\"region\"))");
    run(statements[0]);
    qsvm_RecordSetText(r, &r->statementText, "orders");
    send(199, {0, reinterpret_cast<intptr_t>(&orders.table), reinterpret_cast<intptr_t>(orders.table.columns)});
    auto* read = reinterpret_cast<HostPrimaryKeyDef*>(r->result);
    ASSERT_NE(read, nullptr) << message();
    std::vector<uint32_t> keyColumns(read->columnNumbers, read->columnNumbers + read->columnCount);
    std::sort(keyColumns.begin(), keyColumns.end()); // the reader lists them in the provider's row order
    EXPECT_EQ(keyColumns, (std::vector<uint32_t>{1, 2}));
    qsvm_HeapFree(heap, read);

    // A foreign key for each delete rule, read back with the same rule.
    for (int rule = -1; rule < 4; ++rule) {
        SCOPED_TRACE(rule);
        std::string name = "lines" + std::to_string(rule + 1);
        HostTable lines(heap, name);
        column(lines, "region", "CHAR", 2, 0, 20);
        column(lines, "number", "INTEGER", 10, 0, 20);
        send(139, {0, reinterpret_cast<intptr_t>(lines.list)});
        HostForeignKeyDef fk = ForeignKey(lines, ("fk_" + name).c_str(), {2, 1}, "orders", rule);
        HostList* keys = qsvm_ListCreate(heap, 0);
        qsvm_ListAppend(keys, &fk);
        send(208, {0, reinterpret_cast<intptr_t>(keys)});
        qsvm_ListDestroy(keys);
        statements = TakeStatements(r);
        ASSERT_EQ(statements.size(), 1u) << message();
        const char* words[] = {"", " ON DELETE CASCADE ", " ON DELETE SET DEFAULT ", " ON DELETE SET NULL ",
                               " ON DELETE NO ACTION "};
        EXPECT_EQ(statements[0], "CREATE TABLE \"" + name + "\" (\"region\" CHAR(2) NULL, \"number\" INTEGER NULL, "
                                 "CONSTRAINT \"fk_" + name + "\" FOREIGN KEY (\"number\",\"region\") REFERENCES "
                                 "\"orders\"" + words[rule + 1] + ")");
        run(statements[0]);
        qsvm_RecordSetText(r, &r->statementText, name.c_str());
        send(200, {0, reinterpret_cast<intptr_t>(&lines.table), reinterpret_cast<intptr_t>(lines.table.columns)});
        auto* list = reinterpret_cast<HostList*>(r->result);
        ASSERT_NE(list, nullptr) << message();
        auto* back = static_cast<HostForeignKeyDef*>(list->first->item);
        uint8_t flags[4] = {back->deleteRuleFlags[0], back->deleteRuleFlags[1], back->deleteRuleFlags[2],
                            back->noActionRule};
        for (int k = 0; k < 4; ++k) EXPECT_EQ(flags[k], k == rule || (rule < 0 && k == 3) ? 1 : 0) << k;
        qsvm_ListDestroyAll(list);
    }

    // DROP statements: an index, a view, a table.
    run("create index orders_total on orders(total); create view big as select * from orders");
    orders.index("orders_total", false);
    send(145, {0, reinterpret_cast<intptr_t>(orders.list)});
    statements = TakeStatements(r);
    EXPECT_EQ(statements, std::vector<std::string>{"DROP INDEX \"orders_total\""});
    for (const std::string& s : statements) run(s);
    EXPECT_EQ(indexes(orders).size(), 1u) << "the key's own index";
    HostTable view(heap, "big");
    view.table.isView = 1;
    HostTable lines(heap, "lines0");
    for (HostTable* t : {&view, &lines}) {
        send(148, {0, reinterpret_cast<intptr_t>(t->list)});
        statements = TakeStatements(r);
        ASSERT_EQ(statements.size(), 1u);
        EXPECT_EQ(statements[0], std::string(t->table.isView ? "DROP VIEW \"" : "DROP TABLE \"") + t->table.name + "\"");
        run(statements[0]);
        EXPECT_EQ(schema(t->table.name).size(), 0u);
    }
}

TEST_F(OnSqlite, ViewTextQuery) {
    connect();
    run("create table t(a int); create view \"it's\" as select a from t");
    char* text = nullptr;
    ASSERT_EQ(connection()->GetSyntaxManager()->ProcTextQuery("QSSelectViewSyntax", "it's", nullptr, 0, &text), S_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "SELECT sql FROM sqlite_master WHERE name='it''s'AND type='view'");
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &handle), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(handle, text, -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "CREATE VIEW \"it's\" as select a from t");
    sqlite3_finalize(st);
    sqlite3_close(handle);
    qsvm_HeapFree(heap, text);
}

TEST_F(OnSqlite, ListsOfTheShippedSyntaxFile) {
    connect();
    EXPECT_EQ(send(29), 0);
    auto* functions = reinterpret_cast<char**>(r->result);
    EXPECT_EQ(Names(functions).front(), "abs(x)");
    EXPECT_EQ(send(28), 0);
    auto* aggregates = reinterpret_cast<char**>(r->result);
    EXPECT_EQ(Names(aggregates), (std::vector<std::string>{"avg", "count", "group_concat", "max", "min", "sum", "total"}));
    for (char** array : {functions, aggregates}) {
        qsvm_HeapFree(heap, array[0]);
        qsvm_HeapFree(heap, array);
    }
    EXPECT_EQ(send(283), 0);
    auto* values = reinterpret_cast<HostList*>(r->result);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->count, 3u);
    qsvm_ListDestroyAll(values);
    HostDeleteRuleList rules{};
    EXPECT_EQ(send(201, {0, reinterpret_cast<intptr_t>(&rules)}), 0);
    EXPECT_EQ(rules.count, 4);
    EXPECT_STREQ(rules.labels, "Cascade(ON DELETE CASCADE)");
    // SQLite's joins are ANSI joins: no outer-join operator, and a provider
    // that reports neither ANSI joins nor escapes gets no join from the host.
    char output[kHostOuterJoinTextSize] = {};
    HostOuterJoinRequest join{"a", "b", "=", "a", output};
    r->statementText = reinterpret_cast<char*>(&join);
    EXPECT_EQ(send(84), 999);
    r->statementText = nullptr;
    EXPECT_EQ(message(), "The current database does not support the outer join syntax.\nDo you want to continue?");
    // Keyword questions of the host.
    EXPECT_EQ(send(81), 0);
    EXPECT_EQ(r->result, 0);
}

// --- Definition changes through the provider -------------------------------------------------

// The first value of a query on the file, read by SQLite itself.
std::string Scalar(const std::string& path, const std::string& sql, const std::string& argument = "") {
    sqlite3* handle = nullptr;
    sqlite3_open(path.c_str(), &handle);
    sqlite3_stmt* st = nullptr;
    std::string out;
    sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr);
    if (!argument.empty()) sqlite3_bind_text(st, 1, argument.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(handle);
    return out;
}

std::string StoredSql(const std::string& path, const std::string& name) {
    return Scalar(path, "select sql from sqlite_master where name = ?1", name);
}

// Every definition call reads an owner-qualified name the same way: a table
// of the owner "main" (another user's, as the record sees it) is changed
// under "main." and its name, by each request that names its owner.
TEST_F(OnSqlite, OwnerQualifiedDefinitionChanges) {
    connect();
    auto on = [&](int32_t code, HostTable& t) {
        r->messageText[0] = 0;
        return send(code, {0, reinterpret_cast<intptr_t>(t.list)});
    };
    HostTable t(heap, "items", "main");
    column(t, "id", "INTEGER", 10, 0, 21);
    column(t, "name", "VARCHAR", 40, 0, 20);
    ASSERT_EQ(on(323, t), 0) << message();
    HostTable added(heap, "items", "main");
    column(added, "note", "TEXT", 0, 0, 20);
    ASSERT_EQ(on(325, added), 0) << message();
    EXPECT_EQ(schema("items").size(), 3u);
    HostTable renamed(heap, "items", "main");
    column(renamed, "title", "VARCHAR", 40, 0, 20).oldName = renamed.keep("name");
    ASSERT_EQ(on(327, renamed), 0) << message();
    EXPECT_EQ(schema("items")[1], "title VARCHAR 40 20");
    HostTable changed(heap, "items", "main");
    column(changed, "title", "FLOAT", 15, 0, 20);
    EXPECT_EQ(on(328, changed), 999);
    EXPECT_NE(message().find("not change its definition"), std::string::npos) << message();
    ASSERT_EQ(on(326, added), 0) << message();
    EXPECT_EQ(schema("items").size(), 2u);
    HostTable indexed(heap, "items", "main");
    column(indexed, "id", "INTEGER", 10, 0, 21);
    HostIndexDef& index = indexed.index("items_id", false);
    index.columnCount = 1;
    index.columnNumbers[0] = 1;
    ASSERT_EQ(on(329, indexed), 0) << message();
    EXPECT_EQ(indexes(indexed), std::vector<std::string>{"items_id (1)"});
    ASSERT_EQ(on(331, indexed), 0) << message();
    EXPECT_EQ(indexes(indexed), std::vector<std::string>{});
    ASSERT_EQ(on(324, t), 0) << message();
    EXPECT_EQ(schema("items"), std::vector<std::string>{});
}

// Names whose characters end in the byte of a quote reach the provider's
// definitions whole under each double-byte code page: created, changed and
// dropped under those names, nothing else touched.
TEST_F(OnSqlite, DoubleByteNamesThroughTheProvidersDefinitions) {
    const DoubleBytePage* page = RunUnderDoubleBytePages(dir);
    if (!page) return;
    connect();
    run("create table victim(x int)");
    auto on = [&](int32_t code, HostTable& t) {
        r->messageText[0] = 0;
        return send(code, {0, reinterpret_cast<intptr_t>(t.list)});
    };
    for (char trail : {']', '`'}) {
        SCOPED_TRACE(trail);
        std::string name = std::string(1, page->lead) + trail + "\" (x int); drop table victim; --";
        HostTable t(heap, name);
        column(t, name, "INTEGER", 10, 0, 20);
        ASSERT_EQ(on(323, t), 0) << message();
        HostTable added(heap, name);
        column(added, name + "2", "TEXT", 0, 0, 20);
        ASSERT_EQ(on(325, added), 0) << message();
        EXPECT_EQ(schema(name), (std::vector<std::string>{RoundTrip(name) + " INTEGER 10 20",
                                                          RoundTrip(name + "2") + " TEXT 32767 20"}));
        HostTable indexed(heap, name);
        column(indexed, name, "INTEGER", 10, 0, 20);
        HostIndexDef& index = indexed.index("i" + name, false);
        index.columnCount = 1;
        index.columnNumbers[0] = 1;
        ASSERT_EQ(on(329, indexed), 0) << message();
        EXPECT_EQ(indexes(indexed).size(), 1u);
        ASSERT_EQ(on(331, indexed), 0) << message();
        ASSERT_EQ(on(326, added), 0) << message();
        ASSERT_EQ(on(324, t), 0) << message();
        EXPECT_EQ(schema(name), std::vector<std::string>{});
    }
    EXPECT_EQ(schema("victim").size(), 1u) << "no name reached beyond its quotes";
}

TEST_F(OnSqlite, DefinitionChangesThroughTheProvider) {
    connect();
    auto on = [&](int32_t code, HostTable& t) {
        r->messageText[0] = 0;
        return send(code, {0, reinterpret_cast<intptr_t>(t.list)});
    };
    HostTable t(heap, "items");
    column(t, "id", "INTEGER", 10, 0, 21).typeName = t.keep("Identity INTEGER");
    column(t, "name", "VARCHAR", 40, 0, 21, "'none'");
    column(t, "price", "DECIMAL", 10, 2, 20);
    t.table.columnCount = 1; // the list, not the count, gives the columns
    ASSERT_EQ(on(323, t), 0) << message();
    EXPECT_EQ(StoredSql(db(), "items"), "CREATE TABLE \"items\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"name\" "
                                        "VARCHAR(40) NOT NULL DEFAULT ('none'), \"price\" DECIMAL(10,2))");
    run("insert into items(price) values (2.5)");

    HostTable added(heap, "items");
    column(added, "note", "TEXT", 0, 0, 20);
    ASSERT_EQ(on(325, added), 0) << message();
    EXPECT_EQ(schema("items").size(), 4u);

    // A rename keeps the column's data.
    HostTable renamed(heap, "items");
    column(renamed, "title", "VARCHAR", 40, 0, 21).oldName = renamed.keep("name");
    ASSERT_EQ(on(327, renamed), 0) << message();
    EXPECT_EQ(schema("items")[1], "title VARCHAR 40 21");
    EXPECT_EQ(Scalar(db(), "select title || ':' || price from items"), "none:2.5");
    // A change SQLite cannot make in place is refused; nothing is lost.
    HostTable changed(heap, "items");
    column(changed, "price", "FLOAT", 15, 0, 20);
    EXPECT_EQ(on(328, changed), 999);
    EXPECT_NE(message().find("not change its definition"), std::string::npos) << message();
    EXPECT_EQ(schema("items")[2], "price DECIMAL 10 20");

    ASSERT_EQ(on(326, added), 0) << message();
    EXPECT_EQ(schema("items").size(), 3u);

    // The index is made on the columns its numbers name.
    HostTable indexed(heap, "items");
    column(indexed, "id", "INTEGER", 10, 0, 21);
    column(indexed, "title", "VARCHAR", 40, 0, 21);
    column(indexed, "price", "DECIMAL", 10, 2, 20);
    HostIndexDef& index = indexed.index("items_price", true);
    index.columnCount = 2;
    index.columnNumbers[0] = 3;
    index.columnNumbers[1] = 1;
    index.isClustered = 1;
    ASSERT_EQ(on(329, indexed), 0) << message();
    EXPECT_EQ(indexes(indexed), std::vector<std::string>{"items_price unique (3,1)"});
    index.columnNumbers[1] = 4;
    EXPECT_EQ(on(329, indexed), 999) << "a column number beyond the table";
    ASSERT_EQ(on(331, indexed), 0) << message();
    EXPECT_EQ(indexes(indexed), std::vector<std::string>{});

    // A table of another owner is named with its owner.
    HostTable other(heap, "items", "someone");
    EXPECT_EQ(on(324, other), 999);
    EXPECT_NE(message().find("someone.items"), std::string::npos) << message();
    ASSERT_EQ(on(324, t), 0) << message();
    EXPECT_EQ(schema("items"), std::vector<std::string>{});
}

TEST_F(OnSqlite, ProvidersWithoutTheDefinitionInterfaces) {
    oledbsvc_set_test_hooks("nointerface=ITableDefinition,IIndexDefinition,IAlterTable");
    connect();
    HostTable t(heap, "items");
    column(t, "id", "INTEGER", 10, 0, 21).oldName = t.keep("old");
    t.index("ix", false).columnCount = 1;
    t.indexes.front().columnNumbers[0] = 1;
    struct Case {
        int32_t code;
        const char* message;
    } cases[] = {
        {323, "The current provider does not support the ITableDefinition interface which is used to "
              "create/drop/alter tables."},
        {327, "The current provider does not support the ITableDefinition interface which is used to "
              "create/drop/alter tables."},
        {329, "The current provider does not support the IIndexDefinition interface which is used to create/drop "
              "tables."},
    };
    for (const auto& c : cases) {
        r->messageText[0] = 0;
        EXPECT_EQ(send(c.code, {0, reinterpret_cast<intptr_t>(t.list)}), 999) << c.code;
        EXPECT_EQ(message(), c.message);
    }
    // With table definition but no way to rename in place: refused, not
    // dropped and added again.
    send(4);
    oledbsvc_set_test_hooks("nointerface=IAlterTable");
    connect();
    run("create table items(old int)");
    EXPECT_EQ(send(327, {0, reinterpret_cast<intptr_t>(t.list)}), 999);
    EXPECT_NE(message().find("IAlterTable"), std::string::npos) << message();
    EXPECT_EQ(schema("items"), std::vector<std::string>{"old INTEGER 10 20"});
}

// A view's name goes into the text query of request 97 as a literal: under
// each double-byte code page, with characters whose second byte is a
// quote's byte, the query reads that view and runs nothing else.
TEST_F(OnSqlite, DoubleByteNamesInTheViewTextQuery) {
    const DoubleBytePage* page = RunUnderDoubleBytePages(dir);
    if (!page) return;
    connect();
    run("create table t(a int)");
    run("create table victim(x int)");
    for (char second : {']', '`', '\''}) {
        SCOPED_TRACE(second);
        std::string name = std::string(1, page->lead) + second + "' or 1=1; drop table victim; --";
        std::string quoted = "\"" + name + "\"";
        run("create view " + quoted + " as select a from t");
        qsvm_RecordSetText(r, &r->statementText, name.c_str());
        EXPECT_EQ(send(97), 0) << message();
        auto* text = reinterpret_cast<char*>(r->result);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "select a from t\r\n");
        qsvm_HeapFree(heap, text);
        run("drop view " + quoted);
    }
    EXPECT_EQ(schema("victim").size(), 1u) << "no name reached beyond its quotes";
}

TEST_F(OnSqlite, ViewAndProcedureTextRequests) {
    connect();
    run("create table t(a int)");
    run("create view \"it's\" as\nselect a\nfrom t");
    qsvm_RecordSetText(r, &r->statementText, "it's");
    EXPECT_EQ(send(97), 0) << message();
    auto* text = reinterpret_cast<char*>(r->result);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "select a\r\nfrom t\r\n");
    qsvm_HeapFree(heap, text);
    // The provider's procedures are read by the shipped query; one that is
    // not there has no text.
    run("create procedure p() as select a from t");
    HostProcedureItem item{};
    strcpy(item.name, "p");
    EXPECT_EQ(send(74, {0, reinterpret_cast<intptr_t>(&item)}), 0) << message();
    text = reinterpret_cast<char*>(r->result);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "create procedure p() as select a from t\r\n");
    qsvm_HeapFree(heap, text);
    strcpy(item.name, "q");
    EXPECT_EQ(send(74, {0, reinterpret_cast<intptr_t>(&item)}), 999);
    EXPECT_EQ(r->result, 0);
    EXPECT_EQ(message(), "The source text of procedure q was not found.");
    // Without a view pattern: returnCode and sqlCode 4 with the message as text.
    ini("");
    send(4);
    connect();
    qsvm_RecordSetText(r, &r->statementText, "it's");
    EXPECT_EQ(send(97), 4);
    EXPECT_EQ(r->sqlCode, 4);
    text = reinterpret_cast<char*>(r->result);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "The current database does not support retrieval of view information.\r\n");
    qsvm_HeapFree(heap, text);
}

} // namespace
