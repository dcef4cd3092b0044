// Uploads over real TCP: rows stored and read back, large values, the
// checkpoint, workers at once, a peer that stalls, what may be reached,
// a refused row, the turns of writers and the columns a row changes.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_fixture.h"

namespace engine_test {
namespace {

TEST_F(Exchange, RowsAreUploadedThenDownloaded) {
    TcpSession session(instance);
    ASSERT_EQ(session.login("alice", "alice-Pass-7"), wire::kAccepted);

    Table upload{"ITEMS", {"id", "name", "price"}, {}};
    upload.rows = {{integer(1), text("new"), real(2.5)}, {integer(2), text("second"), null()}};
    auto stored = session.ask(wire::kUpload, Writer().table(upload).data());
    EXPECT_EQ(stored, std::make_pair(uint8_t(wire::kAccepted), Writer().u32(2).data()));
    Table got;
    ASSERT_EQ(session.download("items", got), "");
    EXPECT_EQ(got.name, "items");
    EXPECT_EQ(got.columns, (std::vector<std::string>{"id", "name", "price", "data"}));
    ASSERT_EQ(got.rows.size(), 2u);
    EXPECT_EQ(got.rows[0], (std::vector<Value>{integer(1), text("new"), real(2.5), null()}));
    EXPECT_EQ(got.rows[1], (std::vector<Value>{integer(2), text("second"), null(), null()}));

    auto [done, counts] = session.ask(wire::kEnd, "");
    ASSERT_EQ(done, wire::kDone);
    uint32_t uploaded = 0, downloaded = 0;
    Reader totals(counts);
    ASSERT_TRUE(totals.u32(uploaded) && totals.u32(downloaded) && totals.finished());
    EXPECT_EQ(uploaded, 2u);
    EXPECT_EQ(downloaded, 2u);
    EXPECT_EQ(session.finish(), 1);

    EXPECT_EQ(items(), (std::vector<std::string>{"1|new|2.5|NULL", "2|second|NULL|NULL"}));
    EXPECT_NE(logged().find("Synchronization of user alice done: 2 rows uploaded, 2 rows downloaded."),
              std::string::npos)
        << logged();
    EXPECT_EQ(errors(), "");
}

TEST_F(Exchange, LargeValuesTravelBothWays) {
    std::string blob(300000, '\0');
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = char(i * 31 + i / 997);
    Value data;
    data.type = Value::blob;
    data.bytes = blob;
    TcpSession session(instance);
    ASSERT_EQ(session.login("alice", "alice-Pass-7"), wire::kAccepted);
    Table upload{"items", {"id", "data"}, {{integer(1), data}}};
    ASSERT_EQ(session.ask(wire::kUpload, Writer().table(upload).data()).first, wire::kAccepted);
    Table got;
    ASSERT_EQ(session.download("items", got), "");
    ASSERT_EQ(got.rows.size(), 1u);
    EXPECT_TRUE(got.rows[0][3] == data);
    EXPECT_EQ(session.ask(wire::kEnd, "").first, wire::kDone);
}

// A large upload fills the write-ahead log past the point of a checkpoint:
// the checkpoint waits for the end of the session, so the peer gets its
// download without waiting for it, and then it runs.
TEST_F(Exchange, TheCheckpointOfALargeUploadWaitsForTheSessionsEnd) {
    // The rows that the database file itself holds, without its log.
    auto rows_in_file = [&] {
        std::string copy = dir.file("copy.db");
        std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
        return rows_of(copy, "SELECT count(*) FROM items");
    };
    run_sql(file, "PRAGMA wal_checkpoint");
    ASSERT_EQ(rows_in_file(), std::vector<std::string>{"1"});
    TcpSession session(instance);
    ASSERT_EQ(session.login("alice", "alice-Pass-7"), wire::kAccepted);
    constexpr int kFrames = 12, kRows = 40; // 12 x 40 rows of 10 KB: more than 1000 pages
    for (int f = 0; f < kFrames; ++f) {
        Table upload{"items", {"id", "name"}, {}};
        for (int r = 0; r < kRows; ++r) upload.rows.push_back({integer(2 + f * kRows + r), text(std::string(10000, 'x'))});
        ASSERT_EQ(session.ask(wire::kUpload, Writer().table(upload).data()).first, wire::kAccepted);
    }
    Table got;
    ASSERT_EQ(session.download("items", got), "");
    EXPECT_EQ(got.rows.size(), size_t(1 + kFrames * kRows));
    EXPECT_EQ(rows_in_file(), std::vector<std::string>{"1"});
    EXPECT_EQ(session.ask(wire::kEnd, "").first, wire::kDone);
    EXPECT_EQ(session.finish(), 1);
    EXPECT_EQ(rows_in_file(), std::vector<std::string>{std::to_string(1 + kFrames * kRows)});
}

TEST_F(Exchange, WorkersSynchronizeAtTheSameTimeEachOnItsOwnConnection) {
    constexpr int kSessions = 4;
    std::vector<std::thread> clients;
    std::atomic<int> done{0};
    for (int i = 0; i < kSessions; ++i)
        clients.emplace_back([&, i] {
            TcpSession session(instance);
            if (session.login("alice", "alice-Pass-7") != wire::kAccepted) return;
            Table rows{"items", {"id", "name"}, {}};
            for (int r = 0; r < 50; ++r) rows.rows.push_back({integer(100 * (i + 1) + r), text("w" + std::to_string(i))});
            if (session.ask(wire::kUpload, Writer().table(rows).data()).first != wire::kAccepted) return;
            if (session.ask(wire::kEnd, "").first == wire::kDone && session.finish() == 1) ++done;
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(done, kSessions) << errors();
    EXPECT_EQ(rows_of(file, "SELECT name, count(*) FROM items GROUP BY name ORDER BY name"),
              (std::vector<std::string>{"old|1", "w0|50", "w1|50", "w2|50", "w3|50"}));
}

TEST_F(Exchange, APeerThatStallsAfterItsUploadHoldsNoLock) {
    // The -u size is the smallest; the second case uploads more than that
    // in three frames before it stalls.
    block->parms.uploadSize = 65536;
    const std::string big(40000, 'b');
    for (int frames : {1, 3}) {
        SCOPED_TRACE(frames);
        run_sql(file, "DELETE FROM items WHERE id >= 10");
        g_lines.clear();
        TcpSession slow(instance);
        ASSERT_EQ(slow.login("alice", "alice-Pass-7"), wire::kAccepted);
        for (int i = 0; i < frames; ++i) {
            Table first{"items", {"id", "name", "data"}, {{integer(10 + i), text("slow"), text(frames > 1 ? big : "")}}};
            ASSERT_EQ(slow.ask(wire::kUpload, Writer().table(first).data()).first, wire::kAccepted);
        }

        // While the first peer waits, a second one stores its rows at once.
        auto started = std::chrono::steady_clock::now();
        {
            TcpSession quick(instance);
            ASSERT_EQ(quick.login("alice", "alice-Pass-7"), wire::kAccepted);
            Table second{"items", {"id", "name"}, {{integer(20), text("quick")}}};
            ASSERT_EQ(quick.ask(wire::kUpload, Writer().table(second).data()).first, wire::kAccepted);
            EXPECT_EQ(quick.ask(wire::kEnd, "").first, wire::kDone) << errors();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

        EXPECT_EQ(slow.ask(wire::kEnd, "").first, wire::kDone) << errors();
        EXPECT_EQ(slow.finish(), 1);
        std::vector<std::string> stored = {"1|old|NULL", "10|slow|0", "20|quick|NULL"};
        if (frames > 1) stored = {"1|old|NULL", "10|slow|40000", "11|slow|40000", "12|slow|40000", "20|quick|NULL"};
        EXPECT_EQ(rows_of(file, "SELECT id, name, length(data) FROM items ORDER BY id"), stored);
    }
}

TEST_F(Exchange, OnlyTheSynchronizedTablesAndColumnsCanBeReached) {
    struct Case {
        uint8_t kind;
        std::string payload;
    } cases[] = {
        {wire::kUpload, Writer().table({"tw_users", {"name", "password_hash"}, {{text("eve"), null()}}}).data()},
        {wire::kUpload, Writer().table({"sqlite_schema", {"name"}, {{text("x")}}}).data()},
        {wire::kUpload, Writer().table({"nosuch", {"id"}, {{integer(1)}}}).data()},
        {wire::kUpload,
         Writer().table({"items\" (id) VALUES (9); DROP TABLE items; --", {"id"}, {{integer(9)}}}).data()},
        {wire::kUpload, Writer().table({"items", {"id", "name\") VALUES (9, 'x'); --"}, {{integer(9), text("y")}}}).data()},
        {wire::kUpload, Writer().table({"items", {"id", "id"}, {{integer(9), integer(9)}}}).data()},
        // A row without its key would be added again at every upload.
        {wire::kUpload, Writer().table({"items", {"id", "name"}, {{null(), text("no key")}}}).data()},
        {wire::kDownload, Writer().str("tw_users").data()},
        {wire::kDownload, Writer().str("TW_USERS").data()},
        {wire::kDownload, Writer().str("sqlite_master").data()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        g_lines.clear();
        TcpSession session(instance);
        ASSERT_EQ(session.login("alice", "alice-Pass-7"), wire::kAccepted);
        // A good row goes first: a refused frame undoes the whole upload.
        Table good{"items", {"id", "name"}, {{integer(5), text("five")}}};
        ASSERT_EQ(session.ask(wire::kUpload, Writer().table(good).data()).first, wire::kAccepted);
        auto answer = session.ask(c.kind, c.payload);
        EXPECT_EQ(answer.first, wire::kFailed);
        EXPECT_EQ(session.finish(), 0);
        EXPECT_NE(errors(), "");
        EXPECT_EQ(errors().find("argon2"), std::string::npos);
    }
    std::vector<std::string> expected_items = {"1|old|1.5|NULL"};
    // A refused download comes after the upload was stored.
    expected_items.push_back("5|five|NULL|NULL");
    EXPECT_EQ(items(), expected_items);
    EXPECT_EQ(rows_of(file, "SELECT name FROM tw_users ORDER BY name"), (std::vector<std::string>{"alice", "bob"}));
}

TEST_F(Exchange, ARowTheTableRefusesUndoesTheWholeUpload) {
    run_sql(file, "CREATE TABLE strict_items (id INTEGER PRIMARY KEY, name TEXT NOT NULL)");
    TcpSession session(instance);
    ASSERT_EQ(session.login("alice", "alice-Pass-7"), wire::kAccepted);
    Table good{"items", {"id", "name"}, {{integer(5), text("five")}}};
    Table bad{"strict_items", {"id", "name"}, {{integer(1), null()}}};
    ASSERT_EQ(session.ask(wire::kUpload, Writer().table(good).data()).first, wire::kAccepted);
    ASSERT_EQ(session.ask(wire::kUpload, Writer().table(bad).data()).first, wire::kAccepted);
    auto [kind, reason] = session.ask(wire::kEnd, "");
    EXPECT_EQ(kind, wire::kFailed);
    EXPECT_NE(reason.find("NOT NULL"), std::string::npos) << reason;
    EXPECT_EQ(session.finish(), 0);
    EXPECT_EQ(items(), (std::vector<std::string>{"1|old|1.5|NULL"}));
    EXPECT_TRUE(rows_of(file, "SELECT * FROM strict_items").empty());
}

TEST_F(Exchange, EveryEndOfAStoredUploadLetsTheNextWriterInAtOnce) {
    // Writers of one file take turns. The first session runs on an engine
    // thread kept for the whole test, as a server's worker is, so a turn it
    // did not give back would hold the next writer (on a thread of its own)
    // for the ten seconds of the busy wait.
    run_sql(file, "CREATE TABLE strict_items (id INTEGER PRIMARY KEY, name TEXT NOT NULL)");
    a_engine_thread kept = KsSrvThreadInit(instance, "Stream 1 worker 1");
    ASSERT_NE(kept, nullptr);
    const Table good{"items", {"id", "name"}, {{integer(5), text("five")}}};
    const Table bad{"strict_items", {"id", "name"}, {{integer(1), null()}}};
    for (const Table* first : {&good, &bad}) {
        SCOPED_TRACE(first->name);
        {
            TcpSession session(instance, kept);
            ASSERT_EQ(session.login("alice", "alice-Pass-7"), wire::kAccepted);
            ASSERT_EQ(session.ask(wire::kUpload, Writer().table(*first).data()).first, wire::kAccepted);
            EXPECT_EQ(session.ask(wire::kEnd, "").first, first == &good ? wire::kDone : wire::kFailed);
        }
        auto started = std::chrono::steady_clock::now();
        TcpSession next(instance);
        ASSERT_EQ(next.login("alice", "alice-Pass-7"), wire::kAccepted);
        Table row{"items", {"id", "name"}, {{integer(first == &good ? 6 : 7), text("next")}}};
        ASSERT_EQ(next.ask(wire::kUpload, Writer().table(row).data()).first, wire::kAccepted);
        EXPECT_EQ(next.ask(wire::kEnd, "").first, wire::kDone) << errors();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
    KsSrvThreadFini(kept);
    EXPECT_EQ(rows_of(file, "SELECT id, name FROM items ORDER BY id"),
              (std::vector<std::string>{"1|old", "5|five", "6|next", "7|next"}));
}

TEST_F(Exchange, AnUploadedRowChangesOnlyTheColumnsItNames) {
    run_sql(file, "CREATE TABLE parts (id INTEGER PRIMARY KEY, name TEXT NOT NULL, price REAL DEFAULT 1.5,"
                  " data BLOB, code TEXT UNIQUE)");
    struct Case {
        Table upload;
        std::vector<std::string> stored;
    } cases[] = {
        {{"parts", {"id", "name"}, {{integer(1), text("renamed")}}}, {"1|renamed|9.99|BEEF|A1"}},
        // name may not be NULL: a row that leaves it out can only update.
        {{"parts", {"price", "id"}, {{real(5), integer(1)}}}, {"1|old|5.0|BEEF|A1"}},
        // Another unique key finds the row as well.
        {{"parts", {"code", "name"}, {{text("A1"), text("by code")}}}, {"1|by code|9.99|BEEF|A1"}},
        {{"parts", {"id", "name"}, {{integer(2), text("new")}}}, {"1|old|9.99|BEEF|A1", "2|new|1.5||NULL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.back());
        run_sql(file, "DELETE FROM parts; INSERT INTO parts VALUES (1, 'old', 9.99, x'beef', 'A1')");
        TcpSession session(instance);
        ASSERT_EQ(session.login("alice", "alice-Pass-7"), wire::kAccepted);
        ASSERT_EQ(session.ask(wire::kUpload, Writer().table(c.upload).data()).first, wire::kAccepted);
        EXPECT_EQ(session.ask(wire::kEnd, "").first, wire::kDone) << errors();
        EXPECT_EQ(rows_of(file, "SELECT id, name, price, hex(data), code FROM parts ORDER BY id"), c.stored);
    }
}

} // namespace
} // namespace engine_test
