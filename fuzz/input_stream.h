// A stream connection over the fuzz input, for targets that feed a peer's
// bytes to code that reads through a stream plug-in's entry table: reads
// take the input in order, writes are taken and dropped, flushes and ends
// succeed. The connection is an InputStream*.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "stream_plugin.h"

namespace tw::fuzz {

struct InputStream {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

inline const a_stream_entries& input_stream_entries() {
    static const a_stream_entries entries = [] {
        a_stream_entries e{};
        e.Open = [](a_stream_context, a_stream_handle) -> a_stream_conn { return nullptr; };
        e.ReadBytes = [](a_stream_conn conn, void* buffer, uint32_t count) -> uint32_t {
            auto* in = static_cast<InputStream*>(conn);
            uint32_t n = uint32_t(std::min<size_t>(count, in->size - in->pos));
            if (n) std::memcpy(buffer, in->data + in->pos, n);
            in->pos += n;
            return n;
        };
        e.WriteBytes = [](a_stream_conn, const void*, uint32_t count) -> uint32_t { return count; };
        e.Flush = [](a_stream_conn) -> uint32_t { return 1; };
        e.EndWrite = e.Flush;
        e.EndRead = e.Flush;
        return e;
    }();
    return entries;
}

} // namespace tw::fuzz
