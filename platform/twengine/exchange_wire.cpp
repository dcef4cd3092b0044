#include "exchange_wire.h"

#include <algorithm>
#include <cstring>

namespace twengine::wire {

Writer& Writer::u8(uint8_t v) {
    data_ += char(v);
    return *this;
}

Writer& Writer::u32(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) data_ += char((v >> shift) & 0xFF);
    return *this;
}

Writer& Writer::u64(uint64_t v) {
    u32(uint32_t(v >> 32));
    return u32(uint32_t(v));
}

Writer& Writer::str(const std::string& s) {
    u32(uint32_t(s.size()));
    data_ += s;
    return *this;
}

Writer& Writer::value(const Value& v) {
    u8(v.type);
    switch (v.type) {
    case Value::integer: return u64(uint64_t(v.integer_value));
    case Value::real: {
        uint64_t bits;
        std::memcpy(&bits, &v.real_value, sizeof bits);
        return u64(bits);
    }
    case Value::text:
    case Value::blob: return str(v.bytes);
    default: return *this;
    }
}

Writer& Writer::table(const Table& t) {
    str(t.name);
    u32(uint32_t(t.columns.size()));
    for (const auto& c : t.columns) str(c);
    u32(uint32_t(t.rows.size()));
    for (const auto& row : t.rows)
        for (const auto& v : row) value(v);
    return *this;
}

bool Reader::take(void* out, size_t n) {
    if (!ok_ || data_.size() - pos_ < n) return ok_ = false;
    std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
    return true;
}

bool Reader::u8(uint8_t& v) { return take(&v, 1); }

bool Reader::u32(uint32_t& v) {
    unsigned char b[4];
    if (!take(b, 4)) return false;
    v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return true;
}

bool Reader::u64(uint64_t& v) {
    uint32_t high, low;
    if (!u32(high) || !u32(low)) return false;
    v = uint64_t(high) << 32 | low;
    return true;
}

bool Reader::str(std::string& s) {
    uint32_t n;
    if (!u32(n)) return false;
    if (data_.size() - pos_ < n) return ok_ = false;
    s.assign(data_, pos_, n);
    pos_ += n;
    return true;
}

bool Reader::value(Value& v) {
    uint8_t type;
    if (!u8(type)) return false;
    v = Value{};
    switch (type) {
    case Value::null: v.type = Value::null; return true;
    case Value::integer: {
        uint64_t bits;
        if (!u64(bits)) return false;
        v.type = Value::integer;
        v.integer_value = int64_t(bits);
        return true;
    }
    case Value::real: {
        uint64_t bits;
        if (!u64(bits)) return false;
        v.type = Value::real;
        std::memcpy(&v.real_value, &bits, sizeof bits);
        return true;
    }
    case Value::text:
    case Value::blob:
        v.type = Value::Type(type);
        return str(v.bytes);
    default: return ok_ = false;
    }
}

bool Reader::table(Table& t) {
    uint32_t columns, rows;
    if (!str(t.name) || !u32(columns)) return false;
    // Every column name takes at least four bytes, every value one: counts
    // that cannot fit in what is left are refused before anything is made.
    size_t left = data_.size() - pos_;
    if (columns == 0 || columns > left / 4) return ok_ = false;
    t.columns.resize(columns);
    for (auto& c : t.columns)
        if (!str(c)) return false;
    if (!u32(rows)) return false;
    if (rows > (data_.size() - pos_) / columns) return ok_ = false;
    t.rows.assign(rows, std::vector<Value>(columns));
    for (auto& row : t.rows)
        for (auto& v : row)
            if (!value(v)) return false;
    return true;
}

bool Link::read(void* buffer, uint32_t count) const {
    return count == 0 || entries->ReadBytes(connection, buffer, count) == count;
}

bool Link::write(const void* buffer, uint32_t count) const {
    return count == 0 || entries->WriteBytes(connection, buffer, count) == count;
}

bool Link::send(uint8_t kind, const std::string& payload) const {
    std::string frame = Writer().u8(kind).u32(uint32_t(payload.size())).data() + payload;
    return write(frame.data(), uint32_t(frame.size())) && entries->Flush(connection) != 0;
}

bool Link::receive(uint32_t limit, uint8_t& kind, std::string& payload) const {
    std::string head(5, '\0');
    if (!read(head.data(), 5)) return false;
    Reader reader(head);
    uint32_t length;
    reader.u8(kind);
    reader.u32(length);
    if (length > limit) return false;
    // The payload grows with what arrives, so a length alone reserves no
    // more than one step of memory.
    constexpr uint32_t kStep = 65536;
    payload.clear();
    while (payload.size() < length) {
        size_t done = payload.size();
        uint32_t part = std::min<uint32_t>(kStep, length - uint32_t(done));
        payload.resize(done + part);
        if (!read(payload.data() + done, part)) return false;
    }
    return true;
}

} // namespace twengine::wire
