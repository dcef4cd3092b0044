// The frame of the tests that send statement requests to the driver on a
// SQLite file through the provider: the driver's record and its checks at
// the end (driver_test_support.h), the driver's requests, and the described
// columns with buffers.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "com/object.h"
#include "driver_test_support.h"
#include "ole_command.h"
#include "ole_rowset.h"
#include "ole_session.h"

struct StatementFixture : DriverFixture {
    std::vector<void*> buffers;

    void TearDown() override {
        if (r->driverObject) send(4);
        for (void* b : buffers) qsvm_HeapFree(heap, b);
        qsvm_DescriptorsFree(r);
        DriverFixture::TearDown();
    }
    int32_t send(int32_t code, intptr_t arg0 = 0) {
        r->requestArgs[0] = arg0;
        return DriverFixture::send(code);
    }
    int32_t connect(const std::string& more = "") {
        std::string parameters = "PROVIDER=TWSQLite,datasource='" + dir.file("sales.db") + "'";
        if (!more.empty()) parameters += "," + more;
        qsvm_RecordSetText(r, &r->connectParameters, parameters.c_str());
        return send(35);
    }
    int32_t exec(const std::string& sql, int32_t code = 26) {
        qsvm_RecordSetText(r, &r->statementText, sql.c_str());
        return send(code);
    }
    // A table and a provider procedure with a return value, an input, an
    // input-output and an output parameter, and a result set.
    void make_add_stock() {
        ASSERT_EQ(exec("create table stock(name varchar(20), qty int)"), 0) << message();
        ASSERT_EQ(exec("create procedure add_stock(in @name varchar(20), inout @count int, out @note varchar(40)) "
                       "returns int as "
                       "insert into stock(name, qty) values (@name, @count); "
                       "set @count = @count * 2; "
                       "set @note = 'added ' || @name; "
                       "select name, qty from stock order by name; "
                       "return (select count(*) from stock)"),
                  0)
            << message();
    }
    std::vector<HostDescriptor*> descriptors() const {
        std::vector<HostDescriptor*> out;
        for (HostListNode* n = r->resultDescriptors ? r->resultDescriptors->first : nullptr; n; n = n->next)
            out.push_back(static_cast<HostDescriptor*>(n->item));
        return out;
    }
    // Gives every described column a value buffer of its length and a null
    // indicator, as a host does before it binds.
    void give_buffers() {
        for (HostDescriptor* d : descriptors()) {
            size_t size = d->length ? d->length : 8;
            if (size < sizeof(HostDecimal)) size = sizeof(HostDecimal);
            if (d->hostType == 1 || d->hostType == 2 || d->hostType == 14) size = d->length;
            void* data = qsvm_HeapAlloc(heap, size, 0);
            auto* indicator = static_cast<int32_t*>(qsvm_HeapAlloc(heap, 4, 0));
            memset(data, 0, size);
            *indicator = 7;
            d->data = data;
            d->indicator = indicator;
            buffers.push_back(data);
            buffers.push_back(indicator);
        }
    }
    OleSession* session() {
        OleConnection* c = nullptr;
        static_cast<OleTransaction*>(r->driverObject)->GetConnection(&c);
        OleSession* s = nullptr;
        c->GetSession(&s);
        return s;
    }
    OleRowset* current_rowset() {
        OleRowset* rowset = nullptr;
        OleCommand* command = session()->CurrentCommand();
        if (command) command->GetRowset(&rowset);
        return rowset;
    }
    // The rows of a query read from the database file itself, each value
    // as SQLite's text ("NULL" for a null).
    std::vector<std::vector<std::string>> rows(const std::string& sql) const {
        std::vector<std::vector<std::string>> out;
        sqlite3* db = nullptr;
        sqlite3_open_v2(dir.file("sales.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                std::vector<std::string> row;
                for (int k = 0; k < sqlite3_column_count(stmt); ++k) {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, k));
                    row.push_back(text ? std::string(text, size_t(sqlite3_column_bytes(stmt, k))) : "NULL");
                }
                out.push_back(row);
            }
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return out;
    }
};
