// The frames and values of the synchronization exchange (PROTOCOL.md),
// shared by the engine and the client side, and the framing over a stream
// plug-in's connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stream_plugin.h"

namespace twengine::wire {

// The first four bytes of a session; the stop request is the two bytes
// FF FF instead.
constexpr char kHello[4] = {'T', 'W', 'S', '1'};

// Frame kinds.
enum : uint8_t {
    kLogin = 'L',    // client: user name, password
    kUpload = 'U',   // client: a table of rows to put into the database
    kDownload = 'D', // client: the name of a table to receive
    kEnd = 'E',      // client: nothing more
    kAccepted = 'A', // server: the login, or an upload (u32 rows), is accepted
    kRefused = 'R',  // server: the login is refused (a text)
    kRows = 'T',     // server: a table of rows, the answer to kDownload
    kDone = 'K',     // server: rows uploaded and downloaded (two u32)
    kFailed = 'X',   // server: the session failed (a text)
};

struct Value {
    enum Type : uint8_t { null = 0, integer = 1, real = 2, text = 3, blob = 4 };
    Type type = null;
    int64_t integer_value = 0;
    double real_value = 0;
    std::string bytes; // text (UTF-8) or blob
    bool operator==(const Value&) const = default;
};

struct Table {
    std::string name;
    std::vector<std::string> columns;
    std::vector<std::vector<Value>> rows;
};

// Builds a frame's payload.
class Writer {
public:
    Writer& u8(uint8_t v);
    Writer& u32(uint32_t v);
    Writer& u64(uint64_t v);
    Writer& str(const std::string& s);
    Writer& value(const Value& v);
    Writer& table(const Table& t);
    const std::string& data() const { return data_; }

private:
    std::string data_;
};

// Reads a payload; every read fails (and the reader stays failed) when the
// payload is too short or a count cannot fit in what is left.
class Reader {
public:
    explicit Reader(const std::string& data) : data_(data) {}
    bool u8(uint8_t& v);
    bool u32(uint32_t& v);
    bool u64(uint64_t& v);
    bool str(std::string& s);
    bool value(Value& v);
    bool table(Table& t);
    // True when everything was read without failure.
    bool finished() const { return ok_ && pos_ == data_.size(); }

private:
    bool take(void* out, size_t n);
    const std::string& data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// One connection through a plug-in's entry table.
struct Link {
    const a_stream_entries* entries;
    a_stream_conn connection;

    bool read(void* buffer, uint32_t count) const;
    bool write(const void* buffer, uint32_t count) const;
    // A frame: kind, u32 length, payload; flushed.
    bool send(uint8_t kind, const std::string& payload = {}) const;
    // A frame whose payload is at most limit bytes.
    bool receive(uint32_t limit, uint8_t& kind, std::string& payload) const;
};

} // namespace twengine::wire
