// The fixtures of the catalog tests: a driver connected to a SQLite file
// through the provider (Catalog), and the same over a small shop's tables
// (Shop), with the helpers that read their answers.
#pragma once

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

namespace qsole_catalog_test {

// Tests prepare the database with sql, then call connect, and from there speak to the driver
// through send. Both sides meet only in the file db() names, since sql opens a SQLite handle of
// its own.
struct Catalog : DriverFixture {
    std::string db() const { return dir.file("shop.db"); }
    using DriverFixture::send;
    // Puts the arguments in requestArgs by position and then sends the request, so {0, p} leaves 0
    // in slot 0 and p in slot 1. The list must not be longer than requestArgs.
    int32_t send(int32_t code, std::initializer_list<intptr_t> args) {
        // Clears what an earlier request left, so that slots past the given arguments read as
        // zero. The one-argument send does not do this.
        memset(r->requestArgs, 0, sizeof r->requestArgs);
        size_t i = 0;
        for (intptr_t a : args) r->requestArgs[i++] = a;
        return send(code);
    }
    // The extra text joins the parameters after a comma, so it must be in the same key=value form.
    // Returns 0 only if both requests succeed; if the first fails, its code is returned and the
    // second is not sent.
    int32_t connect(const std::string& more = "") {
        std::string parameters = "PROVIDER=TWSQLite,datasource='" + db() + "'";
        if (!more.empty()) parameters += "," + more;
        qsvm_RecordSetText(r, &r->connectParameters, parameters.c_str());
        int32_t code = send(35);
        return code == 0 ? send(3) : code;
    }
    // Runs one or more statements split by semicolons. SQLite creates the file if it is not there
    // yet. Execution stops at the first statement that fails, and outside an explicit transaction
    // the earlier ones stay in effect.
    void sql(const std::string& text) {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(db().c_str(), &handle), SQLITE_OK);
        char* error = nullptr;
        // EXPECT rather than ASSERT, because an ASSERT would return here and skip the free and the
        // close below.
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
            // Only text ended by a newline counts as a line: "a\nb\n" gives a and b, while "a\nb"
            // gives just a.
            for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
                lines.push_back(text.substr(start, end - start));
            // Emptied so that the next call returns only the requests made after this one.
            tw::test::write_file(file, "");
        }
        return lines;
    }
    void log_schema_requests(const std::string& more = "") {
        oledbsvc_set_test_hooks(("schemalog=" + dir.file("schema.log") + (more.empty() ? "" : ";" + more)).c_str());
    }
};

// Keeps the low byte of each UTF-16 unit, which is right for ASCII only: U+20AC would come out as
// the byte AC. The text must end in a zero unit.
inline std::string Ansi(const char16_t* wide) {
    std::string out;
    for (; *wide; ++wide) out.push_back(char(*wide));
    return out;
}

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
    // The lists and blocks go before the base teardown because freeing them still needs heap.
    void TearDown() override {
        for (HostList* list : tableLists) qsvm_TableListFree(heap, list);
        for (HostList* list : indexLists) qsvm_ListDestroyAll(list);
        for (void* b : blocks) qsvm_HeapFree(heap, b);
        Catalog::TearDown();
    }
    std::vector<HostList*> tableLists;

    // The status of the request is not returned; a test sees failure as a null list. A list that
    // did come back is kept for TearDown, so the caller must not free it.
    HostList* tables(const std::string& statement, int32_t code = 8) {
        qsvm_RecordSetText(r, &r->statementText, statement.c_str());
        send(code, {});
        auto* list = reinterpret_cast<HostList*>(r->result);
        if (list) tableLists.push_back(list);
        return list;
    }
    // The first table of the answer, or null if there is none. It belongs to the kept list and is
    // valid until TearDown.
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
    // Looks only in the list already hung on the table, so columns(t) must run first; without it,
    // or with no exact match, the answer is null.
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

// Each item is read as a HostTableDef, so this is for table lists and not column lists. Order is
// kept, and a null list gives an empty vector.
inline std::vector<std::string> Names(const HostList* list) {
    std::vector<std::string> out;
    for (HostListNode* n = list ? list->first : nullptr; n; n = n->next)
        out.push_back(static_cast<const HostTableDef*>(n->item)->name);
    return out;
}

} // namespace qsole_catalog_test

using namespace qsole_catalog_test;
