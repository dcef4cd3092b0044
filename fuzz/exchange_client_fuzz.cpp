// The client side of the synchronization exchange: the input is what a
// server sends after a download was asked for (frames of rows, the end
// marker, or anything else), read through a stream entry table over the
// input bytes. It is taken twice, once keeping every row and once skipping
// the rows as the engine does, and both must agree. The same bytes are
// also read as one payload by Reader, as a table and as a head with its
// rows skipped, which must agree too; a table that was read writes out and
// reads back the same.

#include <algorithm>
#include <cstring>

#include "exchange_wire.h"
#include "fuzz_support.h"
#include "input_stream.h"

namespace wire = twengine::wire;

namespace {

// Frames of up to 64 KB, so that a longer head is refused as too long.
constexpr uint32_t kLimit = 65536;

// Values compare by their bits, so that a NaN equals itself.
bool same_value(const wire::Value& a, const wire::Value& b) {
    return a.type == b.type && a.integer_value == b.integer_value && a.bytes == b.bytes &&
           std::memcmp(&a.real_value, &b.real_value, sizeof a.real_value) == 0;
}

bool same_table(const wire::Table& a, const wire::Table& b) {
    if (a.name != b.name || a.columns != b.columns || a.rows.size() != b.rows.size()) return false;
    for (size_t r = 0; r < a.rows.size(); ++r)
        if (!std::equal(a.rows[r].begin(), a.rows[r].end(), b.rows[r].begin(), b.rows[r].end(), same_value))
            return false;
    return true;
}

void check_round_trip(const wire::Table& table) {
    wire::Writer writer;
    writer.table(table);
    wire::Reader again(writer.data());
    wire::Table read;
    if (!again.table(read) || !again.finished() || !same_table(read, table))
        tw::fuzz::fail("a table reads back differently");
}

void download(const uint8_t* data, size_t size) {
    tw::fuzz::InputStream kept_input{data, size}, skipped_input{data, size};
    const a_stream_entries* entries = &tw::fuzz::input_stream_entries();
    wire::Link kept_link{entries, &kept_input}, skipped_link{entries, &skipped_input};

    wire::Table table;
    std::string kept_problem;
    bool kept = wire::receive_download(kept_link, kLimit, table, kept_problem);

    uint64_t skipped_rows = 0;
    std::string skipped_problem;
    bool skipped = wire::receive_download(
        skipped_link, kLimit,
        [&](const wire::TableHead& head, wire::Reader& reader) {
            skipped_rows += head.rows;
            return reader.skip_rows(head);
        },
        skipped_problem);

    if (kept != skipped || kept_problem != skipped_problem || kept_input.pos != skipped_input.pos)
        tw::fuzz::fail("keeping and skipping the rows disagree");
    if (kept != kept_problem.empty()) tw::fuzz::fail("a failed download does not say why");
    if (!kept) return;
    if (table.rows.size() != skipped_rows) tw::fuzz::fail("rows were lost");
    for (const auto& row : table.rows)
        if (row.size() != table.columns.size()) tw::fuzz::fail("a row without a value for each column");
    check_round_trip(table);
}

void payload(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    wire::Reader whole(bytes), skipping(bytes);
    wire::Table table;
    wire::TableHead head;
    bool read = whole.table(table);
    bool skipped = skipping.table_head(head) && skipping.skip_rows(head);
    if (read != skipped || whole.finished() != skipping.finished())
        tw::fuzz::fail("reading and skipping a table disagree");
    if (read) {
        if (table.rows.size() != head.rows || table.columns != head.columns)
            tw::fuzz::fail("the table and its head disagree");
        check_round_trip(table);
    }

    // Values one after the other, as far as they go.
    wire::Reader values(bytes);
    wire::Value value;
    size_t count = 0;
    while (values.value(value)) {
        if (++count > size) tw::fuzz::fail("more values than bytes");
        wire::Writer writer;
        writer.value(value);
        wire::Reader again(writer.data());
        wire::Value back;
        if (!again.value(back) || !again.finished() || !same_value(back, value))
            tw::fuzz::fail("a value reads back differently");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    download(data, size);
    payload(data, size);
    return 0;
}
