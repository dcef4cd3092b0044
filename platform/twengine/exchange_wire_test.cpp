// The frames of a download: rows within the bound, and a download taken
// only when its frames agree.
#include <string>
#include <vector>

#include "engine_test_fixture.h"

namespace engine_test {
namespace {

TEST(ExchangeWire, RowsGoInFramesWithinTheBoundAndALargerRowAlone) {
    // Text sizes of the rows of each case, with a bound of 100 bytes.
    struct Case {
        std::vector<size_t> sizes;
        std::vector<size_t> rows_per_frame;
    } cases[] = {
        {{}, {0}},
        {{10, 10, 10}, {3}},
        {{30, 30, 30, 30}, {2, 2}},
        {{30, 300, 30}, {1, 1, 1}},
        {{300}, {1}},
        {{300, 300}, {1, 1}},
    };
    a_stream_entries entries = memory_entries();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sizes.size());
        MemoryConn conn{"", 0, "", "", ""};
        Link link{&entries, &conn};
        wire::TableSender sender(link, wire::kRows, 100);
        sender.begin("t", {"v"});
        for (size_t size : c.sizes) {
            sender.row().text(std::string(size, 'x'));
            ASSERT_TRUE(sender.end_row());
        }
        ASSERT_TRUE(sender.finish());
        EXPECT_EQ(sender.rows(), c.sizes.size());

        conn.input = conn.output + frame(wire::kRowsEnd, Writer().u32(sender.rows()).data());
        std::vector<size_t> rows_per_frame, sizes;
        std::string problem;
        EXPECT_TRUE(wire::receive_download(
            link, 1 << 20,
            [&](const wire::TableHead& head, Reader& reader) {
                rows_per_frame.push_back(head.rows);
                wire::ValueRef v;
                for (uint32_t r = 0; r < head.rows; ++r) {
                    if (!reader.value(v)) return false;
                    sizes.push_back(v.bytes.size());
                }
                return true;
            },
            problem))
            << problem;
        EXPECT_EQ(rows_per_frame, c.rows_per_frame);
        EXPECT_EQ(sizes, c.sizes);
    }
}

TEST(ExchangeWire, ADownloadIsTakenOnlyWhenItsFramesAgree) {
    auto part = [](const std::string& name, std::vector<int64_t> ids) {
        Table t{name, {"id"}, {}};
        for (int64_t id : ids) t.rows.push_back({integer(id)});
        return frame(wire::kRows, Writer().table(t).data());
    };
    auto end = [](uint32_t n) { return frame(wire::kRowsEnd, Writer().u32(n).data()); };
    struct Case {
        std::string answer;
        std::string problem; // "" when taken
    } cases[] = {
        {part("t", {1, 2}) + part("t", {3}) + end(3), ""},
        {part("t", {}) + end(0), ""},
        {part("t", {1}) + frame(wire::kFailed, Writer().str("disk full").data()), "disk full"},
        {part("t", {1}) + frame(wire::kFailed, Writer().str("").data()), "the server failed"},
        {part("t", {1, 2}) + end(3), "the end of the rows does not agree with the rows received"},
        {end(0), "a frame of rows was expected"},
        {part("t", {1}) + part("u", {2}) + end(2), "the frames of one table disagree"},
        {part("t", {1}) + frame(wire::kDone, Writer().u32(0).u32(1).data()), "a frame of rows was expected"},
        {part("t", {1}), "nothing more came"},
        {part("t", {1}) + part("t", {2}).substr(0, 9),
         "nothing more came after 9 of " + std::to_string(part("t", {2}).size()) + " bytes of a frame"},
        {std::string("T\x00\x20\x00\x00", 5), "a frame of 2097152 bytes is longer than the largest frame taken in, 1048576 bytes"},
    };
    a_stream_entries entries = memory_entries();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        MemoryConn conn{c.answer, 0, "", "", ""};
        Table got;
        std::string problem;
        EXPECT_EQ(wire::receive_download(Link{&entries, &conn}, 1 << 20, got, problem), c.problem.empty());
        EXPECT_EQ(problem, c.problem);
        if (c.problem.empty()) {
            EXPECT_EQ(got.rows.size(), c.answer.size() > 40 ? 3u : 0u);
        }
    }
}

} // namespace
} // namespace engine_test
