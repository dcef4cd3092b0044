// The frame of the tests that send statement requests to the driver on a
// SQLite file through the provider: a record on a heap of its own, the
// driver's requests, the described columns with buffers, and checks at the
// end that nothing of the heap, the host's objects or the COM objects is
// left.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "com/errors.h"
#include "com/object.h"
#include "ole_command.h"
#include "ole_connection.h"
#include "ole_rowset.h"
#include "ole_session.h"
#include "ole_syntax_manager.h"
#include "ole_transaction.h"
#include "qsvm/host.h"
#include "test_support.h"

extern "C" int32_t QS_DB_Rout(HostRequest* record);

struct StatementFixture : ::testing::Test {
    tw::test::TempDir dir;
    HostHeap* heap = qsvm_HeapCreate("statement test");
    uint32_t objects = qsvm_ObjectsLive();
    long comObjects = com::live_objects();
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    std::vector<void*> buffers;

    void SetUp() override {
        tw::test::write_file(dir.file("qsodb.ini"), "");
        OleSyntaxManager::OverrideIniPath(dir.file("qsodb.ini").c_str());
    }
    void TearDown() override {
        if (r->driverObject) send(4);
        for (void* b : buffers) qsvm_HeapFree(heap, b);
        qsvm_DescriptorsFree(r);
        qsvm_RecordDelete(r);
        IErrorInfo* left = nullptr;
        if (GetErrorInfo(0, &left) == S_OK && left) left->Release();
        OleSyntaxManager::OverrideIniPath(nullptr);
        EXPECT_EQ(qsvm_ObjectsLive(), objects);
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        EXPECT_EQ(qsvm_HeapMisuse(heap), 0u);
        EXPECT_EQ(com::live_objects(), comObjects);
        qsvm_HeapDestroy(heap);
    }
    int32_t send(int32_t code, intptr_t arg0 = 0) {
        r->requestCode = code;
        r->requestArgs[0] = arg0;
        QS_DB_Rout(r);
        return r->returnCode;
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
    std::string message() const { return r->messageText; }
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
