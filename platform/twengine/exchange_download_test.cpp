// Downloads over real TCP: bounded frames ended by the row count, and a
// peer that takes its rows late.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_fixture.h"

namespace engine_test {
namespace {

TEST_F(Exchange, ADownloadComesInBoundedFramesEndedByItsRowCount) {
    run_sql(file, "CREATE TABLE empty (id INTEGER PRIMARY KEY, name TEXT);"
                  "CREATE TABLE many (id INTEGER PRIMARY KEY, name TEXT);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
                  " INSERT INTO many SELECT i, printf('row %030d', i) FROM n;");
    TcpSession session(instance);
    ASSERT_EQ(session.login("alice", "alice-Pass-7"), wire::kAccepted);
    for (uint32_t rows : {0u, 5000u}) {
        SCOPED_TRACE(rows);
        ASSERT_TRUE(session.link().send(wire::kDownload, Writer().str(rows ? "many" : "empty").data()));
        int frames = 0;
        std::vector<int64_t> ids;
        for (;;) {
            uint8_t kind = 0;
            std::string payload;
            ASSERT_TRUE(session.link().receive(1 << 20, kind, payload));
            Reader reader(payload);
            if (kind == wire::kRowsEnd) {
                uint32_t count = 0;
                EXPECT_TRUE(reader.u32(count) && reader.finished());
                EXPECT_EQ(count, rows);
                break;
            }
            ASSERT_EQ(kind, wire::kRows) << payload;
            ++frames;
            EXPECT_LE(payload.size(), wire::kRowFrameBound);
            Table part;
            ASSERT_TRUE(reader.table(part) && reader.finished());
            EXPECT_EQ(part.columns, (std::vector<std::string>{"id", "name"}));
            for (const auto& row : part.rows) ids.push_back(row[0].integer_value);
        }
        EXPECT_EQ(frames, rows ? 4 : 1);
        ASSERT_EQ(ids.size(), rows);
        for (uint32_t i = 0; i < rows; ++i) ASSERT_EQ(ids[i], int64_t(i + 1));
    }
    auto [done, counts] = session.ask(wire::kEnd, "");
    EXPECT_EQ(done, wire::kDone);
    EXPECT_EQ(counts, Writer().u32(0).u32(5000).data());
}

TEST_F(Exchange, ADownloadAPeerTakesLateComesWholeAndInOrder) {
    // 20 MB against a spool of 64 KB in memory: while the peer takes
    // nothing, the engine reads the table to its end, most of it into a
    // file; the peer then gets every row, in order.
    block->parms.uploadSize = 65536;
    run_sql(file, "CREATE TABLE large (id INTEGER PRIMARY KEY, name TEXT);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
                  " INSERT INTO large SELECT i, printf('%01000d', i) FROM n;");
    TcpSession session(instance);
    ASSERT_EQ(session.login("alice", "alice-Pass-7"), wire::kAccepted);
    ASSERT_TRUE(session.link().send(wire::kDownload, Writer().str("large").data()));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int64_t next = 1;
    std::string problem;
    bool done = wire::receive_download(
        session.link(), 1 << 20,
        [&](const wire::TableHead& head, Reader& reader) {
            for (uint32_t r = 0; r < head.rows; ++r) {
                Value id, name;
                if (!reader.value(id) || !reader.value(name) || id.integer_value != next ||
                    name.bytes.size() != 1000)
                    return false;
                ++next;
            }
            return true;
        },
        problem);
    EXPECT_TRUE(done) << problem << " at row " << next;
    EXPECT_EQ(next, 20001);
    auto [end, counts] = session.ask(wire::kEnd, "");
    EXPECT_EQ(end, wire::kDone);
    EXPECT_EQ(session.finish(), 1);
}

} // namespace
} // namespace engine_test
