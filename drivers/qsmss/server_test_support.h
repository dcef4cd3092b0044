// The fixture of the driver's tests against the embedded SQL server: a
// server with a database and two logins, a record of the host on its heap,
// requests sent through QS_DB_Rout as the host sends them, and what the
// server received (its batch log) and holds (its SQLite files).
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "dbserver/admin.h"
#include "dbserver/testhook.h"
#include "mss_context.h"
#include "mss_messages.h"
#include "qsvm/host.h"
#include "test_support.h"

// The driver's single entry point. Its C linkage has to match the definition, or the tests do not
// link.
extern "C" int32_t QS_DB_Rout(HostRequest* record);

namespace mss_test {

const char kServer[] = "mssx";
const char kLogin[] = "alice";
const char kPassword[] = "s3cret-A";

// ASSERT_TRUE needs a function returning void. On failure it leaves only this helper and records
// the error text.
inline void must(bool ok, const std::string& error) { ASSERT_TRUE(ok) << error; }

struct Server : ::testing::Test {
    // GoogleTest calls this once for each suite, so it runs again for a fixture derived from this
    // one.
    static void SetUpTestSuite() {
        std::string error;
        dbserver::admin::LoginOptions quick;
        quick.quick_hash = true;
        must(dbserver::admin::create_server(kServer, error), error);
        // alice is made the owner of appdb, which is why the user name request answers "dbo" for
        // her. The server "local" below gets her login but no such database.
        must(dbserver::admin::create_database(kServer, "appdb", kLogin, error), error);
        must(dbserver::admin::add_login(kServer, kLogin, kPassword, quick, error), error);
        must(dbserver::admin::add_login(kServer, "sa", "sa-Pass1", quick, error), error);
        must(dbserver::admin::create_server("local", error), error);
        must(dbserver::admin::add_login("local", kLogin, kPassword, quick, error), error);
    }

    // Members are initialised in the order of declaration, so the heap has to stand before the
    // record that is created on it.
    HostHeap* heap = qsvm_HeapCreate("qsmss server test");
    HostRequest* r = qsvm_RecordNew(nullptr, heap);

    void SetUp() override {
        dbserver::test::reset();
        set(&r->serverName, kServer);
        set(&r->loginId, kLogin);
        set(&r->loginPassword, kPassword);
        set(&r->databaseName, "appdb");
    }
    void TearDown() override {
        // Some tests have already disconnected, so request 4 must also work on a record without a
        // connection.
        send(4);
        EXPECT_EQ(r->driverObject, nullptr);
        EXPECT_EQ(r->nativeHandle, nullptr);
        for (int16_t s = 0; s < 4; ++s) EXPECT_FALSE(MessageSlotInUse(s)) << s;
        // The record is itself a block on the heap. It has to go before the live blocks are
        // counted, and the heap last of all.
        qsvm_RecordDelete(r);
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        EXPECT_EQ(qsvm_HeapMisuse(heap), 0u);
        qsvm_HeapDestroy(heap);
        dbserver::test::reset();
    }

    void set(char** field, const char* text) {
        if (text) {
            qsvm_RecordSetText(r, field, text);
        } else {
            // Null and an empty text are different inputs: null frees the field and leaves it
            // null, "" stores an empty string. The field may already be null here, as when
            // connect() runs first without parameters.
            qsvm_HeapFree(heap, *field);
            *field = nullptr;
        }
    }
    int32_t send(int32_t code) {
        r->requestCode = code;
        QS_DB_Rout(r);
        return r->returnCode;
    }
    int32_t exec(const char* sql, int32_t code = 5) {
        set(&r->statementText, sql);
        return send(code);
    }
    // Requests 35 and 3, as the host connects.
    void connect(const char* parameters = nullptr) {
        set(&r->connectParameters, parameters);
        // The order matters: request 35 logs in and creates the context, and request 3 then
        // selects the database on that connection.
        ASSERT_EQ(send(35), 0) << r->messageText;
        ASSERT_EQ(send(3), 0) << r->messageText;
    }
    // Null before request 35, after a failed one and after request 4.
    MssContext* context() const { return static_cast<MssContext*>(r->driverObject); }
    std::string message() const { return r->messageText; }

    // The host's buffers of the described columns: as long as each
    // descriptor says (a host decimal or date at least), zero-filled.
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<int32_t> indicators;

    // The pointers belong to the record's descriptor list, and their order is the one that buffers
    // and indicators follow.
    std::vector<HostColumnDef*> descriptors() const {
        std::vector<HostColumnDef*> out;
        for (HostListNode* n = r->resultDescriptors ? r->resultDescriptors->first : nullptr; n; n = n->next)
            out.push_back(static_cast<HostColumnDef*>(n->item));
        return out;
    }
    HostColumnDef* column(const char* name) const {
        for (HostColumnDef* d : descriptors())
            if (strcmp(d->name, name) == 0) return d;
        ADD_FAILURE() << "no column " << name;
        return nullptr;
    }
    void describe() {
        r->requestArgs[0] = 1;
        ASSERT_EQ(send(22), 0) << message();
    }
    // Requests 22 (keeping the result) and 25.
    void describeAndBind() {
        describe();
        bind();
    }
    void bind() {
        std::vector<HostColumnDef*> list = descriptors();
        buffers.assign(list.size(), {});
        // 12345 is a marker: an indicator that still holds it after a fetch was not written.
        indicators.assign(list.size(), 12345);
        for (size_t k = 0; k < list.size(); ++k) {
            // At least 16 bytes each: a length of 4 gets 16, a length of 30 gets 30. The
            // descriptors keep raw pointers into these vectors, so they must not be resized while
            // the binding is in use.
            buffers[k].assign(std::max<size_t>(list[k]->length, 16), 0);
            list[k]->data = buffers[k].data();
            list[k]->indicator = &indicators[k];
        }
        ASSERT_EQ(send(25), 0) << message();
    }
    size_t index(const char* name) const {
        std::vector<HostColumnDef*> list = descriptors();
        for (size_t k = 0; k < list.size(); ++k)
            if (strcmp(list[k]->name, name) == 0) return k;
        // The failure is recorded but the test goes on, so an index has to be returned all the
        // same.
        ADD_FAILURE() << "no column " << name;
        return 0;
    }
    const uint8_t* data(const char* name) const { return buffers[index(name)].data(); }
    int32_t indicator(const char* name) const { return indicators[index(name)]; }
    template <class T> T value(const char* name) const {
        // Copied byte by byte because the buffer gives no promise of alignment for T. T must be
        // trivially copyable and no longer than the buffer.
        T v;
        memcpy(&v, data(name), sizeof v);
        return v;
    }
    std::string text(const char* name) const { return reinterpret_cast<const char*>(data(name)); }
    // A decimal as sign, scale and magnitude.
    std::string decimal(const char* name) const {
        auto d = value<HostDecimal>(name);
        // Sign 1, scale 2 and magnitude 12345 give "1 2 12345".
        return std::to_string(d.sign) + " " + std::to_string(d.scale) + " " + std::to_string(d.magnitude);
    }
    // A long value: its length word and its bytes.
    std::string counted(const char* name) const {
        // The first four bytes are the length and the data follows: 3 and "abc" give "3:abc". Zero
        // bytes within the data are kept.
        int32_t n = value<int32_t>(name);
        return std::to_string(n) + ":" + std::string(reinterpret_cast<const char*>(data(name)) + 4, size_t(n));
    }
    std::string date(const char* name) const {
        auto t = value<HostDateTime>(name);
        char out[64];
        // Years count from 1900 and months from 0, so year 99, month 11, day 31 prints as
        // 1999-12-31. The microseconds have no leading zeros: ".500" is 500 of them, not half a
        // second.
        snprintf(out, sizeof out, "%d-%d-%d %d:%d:%d.%u", t.year + 1900, t.month + 1, t.day, t.hour, t.minute,
                 t.second, unsigned(t.microseconds));
        return out;
    }

    static std::vector<std::string> batches() {
        std::vector<std::string> texts;
        for (const auto& b : dbserver::test::batch_log()) texts.push_back(b.text);
        return texts;
    }
    // The whole text has to be equal, down to a trailing blank as in "select @@version ".
    static bool sent(const std::string& text) {
        for (const auto& b : batches())
            if (b == text) return true;
        return false;
    }
    // The rows of a query on the database's SQLite file.
    static std::vector<std::string> rows(const char* database, const char* query) {
        std::string file = tw::test::stand_in_root() + "/servers/" + kServer + "/" + database + ".db";
        sqlite3* db = nullptr;
        std::vector<std::string> out;
        // Opened read-only, so a check can neither create the file nor change what the server
        // stored.
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            // A query that SQLite rejects gives a row beginning with "error: ", so a mistyped
            // table name does not pass for an empty table.
            if (sqlite3_prepare_v2(db, query, -1, &st, nullptr) == SQLITE_OK)
                while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            else
                out.emplace_back(std::string("error: ") + sqlite3_errmsg(db));
            // The statement has to be finalized before the close, which SQLite refuses while one
            // is open. After a failed prepare it is null, and finalizing that does nothing.
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return out;
    }
};

} // namespace mss_test
