#include "engine_test_fixture.h"

#include <algorithm>
#include <cstring>

namespace engine_test {

Captured g_lines;

uint16_t on_message(const char* text) { return g_lines.add(g_lines.message, text); }
uint16_t on_error(const char* text) { return g_lines.add(g_lines.error, text); }
uint16_t on_log(const char* text) { return g_lines.add(g_lines.log, text); }

std::string messages() { return g_lines.joined(g_lines.message); }
std::string errors() { return g_lines.joined(g_lines.error); }
std::string logged() { return g_lines.joined(g_lines.log); }

Value integer(int64_t v) {
    Value x;
    x.type = Value::integer;
    x.integer_value = v;
    return x;
}
Value text(const std::string& s) {
    Value x;
    x.type = Value::text;
    x.bytes = s;
    return x;
}
Value real(double d) {
    Value x;
    x.type = Value::real;
    x.real_value = d;
    return x;
}
Value null() { return Value{}; }

extern "C" __attribute__((visibility("default"))) uint32_t SyncStreamPeerAddress(a_stream_conn conn, char* out,
                                                                                  uint32_t size) {
    auto* c = static_cast<MemoryConn*>(conn);
    if (c->peer.empty() || size <= c->peer.size()) return 0;
    std::memcpy(out, c->peer.c_str(), c->peer.size() + 1);
    return 1;
}

namespace {

a_stream_conn memory_open(a_stream_context, a_stream_handle) { return nullptr; }
uint32_t memory_read(a_stream_conn conn, void* buffer, uint32_t count) {
    auto* c = static_cast<MemoryConn*>(conn);
    uint32_t n = uint32_t(std::min<size_t>(count, c->input.size() - c->pos));
    std::memcpy(buffer, c->input.data() + c->pos, n);
    c->pos += n;
    return n;
}

uint32_t memory_write(a_stream_conn conn, const void* buffer, uint32_t count) {
    static_cast<MemoryConn*>(conn)->output.append(static_cast<const char*>(buffer), count);
    return count;
}
uint32_t memory_flush(a_stream_conn) { return 1; }
uint32_t memory_failure(a_stream_context context, char* text, uint32_t size) {
    const std::string& failure = static_cast<MemoryConn*>(context)->failure;
    size_t n = std::min<size_t>(failure.size(), size - 1);
    std::memcpy(text, failure.data(), n);
    text[n] = 0;
    return failure.empty() ? 0 : 6;
}

} // namespace

a_stream_entries memory_entries() {
    a_stream_entries entries{};
    entries.Open = memory_open;
    entries.ReadBytes = memory_read;
    entries.WriteBytes = memory_write;
    entries.Flush = memory_flush;
    entries.GetErrorInfo = memory_failure;
    return entries;
}

// A whole frame as it travels.
std::string frame(uint8_t kind, const std::string& payload) {
    Writer w;
    return w.begin_frame(kind).raw(payload).end_frame();
}

} // namespace engine_test
