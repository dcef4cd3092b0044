#include "exchange_wire.h"

#include <algorithm>
#include <cstring>

namespace twengine::wire {

namespace {

uint32_t be32(const unsigned char* b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

void put_be32(char* out, uint32_t v) {
    out[0] = char(v >> 24);
    out[1] = char(v >> 16);
    out[2] = char(v >> 8);
    out[3] = char(v);
}

} // namespace

Writer& Writer::u8(uint8_t v) {
    data_ += char(v);
    return *this;
}

Writer& Writer::u32(uint32_t v) {
    char b[4];
    put_be32(b, v);
    data_.append(b, 4);
    return *this;
}

Writer& Writer::u64(uint64_t v) {
    char b[8];
    put_be32(b, uint32_t(v >> 32));
    put_be32(b + 4, uint32_t(v));
    data_.append(b, 8);
    return *this;
}

// A type byte and a u64, or a type byte and a str's count, in one append:
// these are written for every value of every row.
Writer& Writer::typed_u64(uint8_t type, uint64_t v) {
    char b[9] = {char(type)};
    put_be32(b + 1, uint32_t(v >> 32));
    put_be32(b + 5, uint32_t(v));
    data_.append(b, 9);
    return *this;
}

Writer& Writer::typed_str(uint8_t type, std::string_view s) {
    char b[5] = {char(type)};
    put_be32(b + 1, uint32_t(s.size()));
    data_.append(b, 5);
    data_ += s;
    return *this;
}

Writer& Writer::raw(std::string_view bytes) {
    data_ += bytes;
    return *this;
}

Writer& Writer::str(std::string_view s) { return u32(uint32_t(s.size())).raw(s); }

Writer& Writer::null() { return u8(Value::null); }

Writer& Writer::integer(int64_t v) { return typed_u64(Value::integer, uint64_t(v)); }

Writer& Writer::real(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return typed_u64(Value::real, bits);
}

Writer& Writer::text(std::string_view s) { return typed_str(Value::text, s); }

Writer& Writer::blob(std::string_view s) { return typed_str(Value::blob, s); }

Writer& Writer::value(const Value& v) {
    switch (v.type) {
    case Value::integer: return integer(v.integer_value);
    case Value::real: return real(v.real_value);
    case Value::text: return text(v.bytes);
    case Value::blob: return blob(v.bytes);
    default: return null();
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

Writer& Writer::begin_frame(uint8_t kind) {
    data_.clear();
    return u8(kind).u32(0);
}

const std::string& Writer::end_frame() {
    patch_u32(1, uint32_t(data_.size() - 5));
    return data_;
}

void Writer::patch_u32(size_t pos, uint32_t v) { put_be32(data_.data() + pos, v); }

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
    v = be32(b);
    return true;
}

bool Reader::u64(uint64_t& v) {
    uint32_t high, low;
    if (!u32(high) || !u32(low)) return false;
    v = uint64_t(high) << 32 | low;
    return true;
}

bool Reader::str(std::string_view& s) {
    uint32_t n;
    if (!u32(n)) return false;
    if (data_.size() - pos_ < n) return ok_ = false;
    s = data_.substr(pos_, n);
    pos_ += n;
    return true;
}

bool Reader::str(std::string& s) {
    std::string_view view;
    if (!str(view)) return false;
    s.assign(view);
    return true;
}

bool Reader::value(ValueRef& v) {
    uint8_t type;
    if (!u8(type)) return false;
    v.type = Value::Type(type);
    switch (type) {
    case Value::null: return true;
    case Value::integer: {
        uint64_t bits;
        if (!u64(bits)) return false;
        v.integer_value = int64_t(bits);
        return true;
    }
    case Value::real: {
        uint64_t bits;
        if (!u64(bits)) return false;
        std::memcpy(&v.real_value, &bits, sizeof bits);
        return true;
    }
    case Value::text:
    case Value::blob: return str(v.bytes);
    default: return ok_ = false;
    }
}

bool Reader::value(Value& v) {
    ValueRef ref;
    if (!value(ref)) return false;
    v = Value{};
    v.type = ref.type;
    v.integer_value = ref.integer_value;
    v.real_value = ref.real_value;
    v.bytes.assign(ref.bytes);
    return true;
}

bool Reader::table_head(TableHead& head) {
    uint32_t columns;
    if (!str(head.name) || !u32(columns)) return false;
    // Every column name takes at least four bytes, every value one: counts
    // that cannot fit in what is left are refused before anything is made.
    if (columns == 0 || columns > (data_.size() - pos_) / 4) return ok_ = false;
    head.columns.resize(columns);
    for (auto& c : head.columns)
        if (!str(c)) return false;
    if (!u32(head.rows)) return false;
    if (head.rows > (data_.size() - pos_) / columns) return ok_ = false;
    return true;
}

bool Reader::skip_rows(const TableHead& head) {
    ValueRef v;
    for (uint64_t n = uint64_t(head.rows) * head.columns.size(); n > 0; --n)
        if (!value(v)) return false;
    return ok_;
}

bool Reader::table(Table& t) {
    TableHead head;
    if (!table_head(head)) return false;
    t.name = std::move(head.name);
    t.columns = std::move(head.columns);
    t.rows.assign(head.rows, std::vector<Value>(t.columns.size()));
    for (auto& row : t.rows)
        for (auto& v : row)
            if (!value(v)) return false;
    return true;
}

uint32_t Link::read_some(void* buffer, uint32_t count) const {
    return count == 0 ? 0 : entries->ReadBytes(connection, buffer, count);
}

bool Link::read(void* buffer, uint32_t count) const { return read_some(buffer, count) == count; }

bool Link::write(const void* buffer, uint32_t count) const {
    return count == 0 || entries->WriteBytes(connection, buffer, count) == count;
}

bool Link::send_frame(const std::string& frame) const {
    return write(frame.data(), uint32_t(frame.size())) && entries->Flush(connection) != 0;
}

bool Link::send(uint8_t kind, std::string_view payload) const {
    Writer frame;
    return send_frame(frame.begin_frame(kind).raw(payload).end_frame());
}

Receipt Link::receive(uint32_t limit, Incoming& in) const {
    unsigned char head[5];
    in.payload.clear();
    in.length = 0;
    in.received = read_some(head, 5);
    if (in.received < 5) return in.received == 0 ? Receipt::closed : Receipt::cut;
    in.kind = head[0];
    in.length = be32(head + 1);
    if (in.length > limit) return Receipt::too_long;
    return receive_payload(in, in.length);
}

Receipt Link::receive_payload(Incoming& in, uint32_t upto) const {
    upto = std::min(upto, in.length);
    // The payload grows with what arrives, so a length alone reserves no
    // more than one step of memory.
    constexpr uint32_t kStep = 65536;
    while (in.payload.size() < upto) {
        size_t done = in.payload.size();
        uint32_t part = std::min<uint32_t>(kStep, upto - uint32_t(done));
        in.payload.resize(done + part);
        uint32_t got = read_some(in.payload.data() + done, part);
        in.received += got;
        if (got < part) {
            in.payload.resize(done + got);
            return Receipt::cut;
        }
    }
    if (in.payload.size() < in.length) return Receipt::too_long;
    if (entries->EndRead) entries->EndRead(connection);
    return Receipt::frame;
}

std::string short_read(uint32_t got, uint32_t wanted, const char* what, const std::string& plugin) {
    std::string why = "nothing more came";
    if (got > 0) why += " after " + std::to_string(got) + " of " + std::to_string(wanted) + " bytes of " + what;
    return plugin.empty() ? why : why + " (" + plugin + ")";
}

std::string too_long_text(uint32_t length, uint32_t limit) {
    return "a frame of " + std::to_string(length) + " bytes is longer than the largest frame taken in, " +
           std::to_string(limit) + " bytes";
}

std::string receive_problem(Receipt receipt, const Incoming& in, uint32_t limit, const std::string& plugin) {
    if (receipt == Receipt::too_long) return too_long_text(in.length, limit);
    return short_read(in.received, in.received < 5 ? 5 : 5 + in.length, "a frame", plugin);
}

bool Link::receive(uint32_t limit, uint8_t& kind, std::string& payload) const {
    Incoming in;
    in.payload = std::move(payload);
    Receipt receipt = receive(limit, in);
    kind = in.kind;
    payload = std::move(in.payload);
    return receipt == Receipt::frame;
}

std::string Link::failure() const {
    if (!context || !entries->GetErrorInfo) return {};
    char text[256] = {};
    entries->GetErrorInfo(context, text, sizeof text);
    return text;
}

void TableSender::begin(std::string_view name, const std::vector<std::string>& columns) {
    frame_.begin_frame(kind_);
    frame_.str(name).u32(uint32_t(columns.size()));
    for (const auto& c : columns) frame_.str(c);
    count_at_ = frame_.size();
    frame_.u32(0);
    head_end_ = frame_.size();
    in_frame_ = total_ = frames_ = 0;
    failed_ = stopped_ = false;
}

bool TableSender::flush() {
    if (stopped_ || (frames_ > 0 && before_frame_ && !before_frame_())) {
        stopped_ = true;
        return false;
    }
    frame_.patch_u32(count_at_, in_frame_);
    if (!failed_ && !(sink_ ? sink_(frame_.end_frame()) : link_.send_frame(frame_.end_frame()))) failed_ = true;
    frame_.truncate(head_end_);
    in_frame_ = 0;
    ++frames_;
    return !failed_;
}

bool TableSender::end_row() {
    ++total_;
    if (frame_.size() - 5 <= bound_) {
        ++in_frame_;
        return true;
    }
    if (in_frame_ > 0) {
        // The row does not fit: the rows before it go, and it begins the
        // next frame.
        held_.assign(frame_.data(), row_start_);
        frame_.truncate(row_start_);
        if (!flush()) return false;
        frame_.raw(held_);
        in_frame_ = 1;
        if (frame_.size() - 5 <= bound_) return true;
    }
    // A row larger than the bound travels alone.
    in_frame_ = 1;
    return flush();
}

bool TableSender::finish() { return (in_frame_ == 0 && frames_ > 0) || flush(); }

bool receive_download(const Link& link, uint32_t limit,
                      const std::function<bool(const TableHead&, Reader&)>& rows, std::string& problem,
                      bool* refused) {
    std::string name;
    std::vector<std::string> columns;
    uint64_t received = 0;
    Incoming in;
    for (bool first = true;; first = false) {
        if (Receipt receipt = link.receive(limit, in); receipt != Receipt::frame) {
            problem = receive_problem(receipt, in, limit, link.failure());
            return false;
        }
        Reader reader(in.payload);
        if (in.kind == kFailed) {
            if (refused) *refused = true;
            // A reason that cannot be read, or an empty one, still tells
            // the caller that the server failed.
            if (!reader.str(problem) || problem.empty()) problem = "the server failed";
            return false;
        }
        if (in.kind == kRowsEnd && !first) {
            uint32_t count;
            if (!reader.u32(count) || !reader.finished() || count != received) {
                problem = "the end of the rows does not agree with the rows received";
                return false;
            }
            return true;
        }
        TableHead head;
        if (in.kind != kRows || !reader.table_head(head)) {
            problem = "a frame of rows was expected";
            return false;
        }
        if (first) {
            name = head.name;
            columns = head.columns;
        } else if (head.name != name || head.columns != columns) {
            problem = "the frames of one table disagree";
            return false;
        }
        if (!rows(head, reader) || !reader.finished()) {
            if (problem.empty()) problem = "a frame of rows is not valid";
            return false;
        }
        received += head.rows;
    }
}

bool receive_download(const Link& link, uint32_t limit, Table& out, std::string& problem) {
    out = Table{};
    return receive_download(
        link, limit,
        [&](const TableHead& head, Reader& reader) {
            out.name = head.name;
            out.columns = head.columns;
            for (uint32_t r = 0; r < head.rows; ++r) {
                std::vector<Value> row(head.columns.size());
                for (auto& v : row)
                    if (!reader.value(v)) return false;
                out.rows.push_back(std::move(row));
            }
            return true;
        },
        problem);
}

} // namespace twengine::wire
