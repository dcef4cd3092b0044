// Row blocks and the conversion of SQLite's values into the server's
// format: each value is converted once, straight into the block.
#include "rows.h"

#include <sqlite3.h>

#include <cstring>

namespace dblib {

void RowBlock::reset(size_t columns) {
    columns_ = columns;
    bytes_.clear();
    cells_.clear();
}

void RowBlock::add(const void* data, size_t length) {
    size_t offset = bytes_.size();
    bytes_.append(static_cast<const char*>(data), length);
    cells_.push_back(Cell{offset, static_cast<uint32_t>(length), false});
}

void RowBlock::drop_partial_row() {
    size_t whole = rows() * columns_;
    if (whole == cells_.size()) return;
    bytes_.resize(cells_[whole].offset);
    cells_.resize(whole);
}

void CollectSink::begin(ResultHead head) {
    results.emplace_back();
    results.back().rows.reset(head.columns.size());
    results.back().head = std::move(head);
}

namespace {

bool is_char_type(int type) { return type == SQLCHAR || type == SQLVARCHAR || type == SQLTEXT; }
bool is_binary_type(int type) { return type == SQLBINARY || type == SQLVARBINARY || type == SQLIMAGE; }

template <typename T> void add_fixed(RowBlock& out, T value) { out.add(&value, sizeof value); }

// The column's text or binary bytes, padded and cut as the server keeps them.
void add_bytes(const char* p, size_t n, const Column& column, long textsize, RowBlock& out) {
    if ((column.type == SQLTEXT || column.type == SQLIMAGE) && n > static_cast<size_t>(textsize))
        n = static_cast<size_t>(textsize);
    std::string& buffer = out.buffer();
    size_t offset = buffer.size();
    buffer.append(p, n);
    if (column.type == SQLCHAR && n < static_cast<size_t>(column.length))
        buffer.append(static_cast<size_t>(column.length) - n, ' ');
    out.add_from(offset);
}

} // namespace

bool append_value(const RawValue& v, const Column& column, long textsize, RowBlock& out,
                  std::string& failed_text) {
    const int type = column.type;
    switch (v.type) {
    case SQLITE_NULL:
        out.add_null();
        return true;
    case SQLITE_INTEGER:
        if (type == SQLINT4 && v.i >= INT32_MIN && v.i <= INT32_MAX) {
            add_fixed(out, static_cast<int32_t>(v.i));
            return true;
        }
        if (type == SQLFLT8) {
            add_fixed(out, static_cast<double>(v.i));
            return true;
        }
        break;
    case SQLITE_FLOAT:
        if (type == SQLFLT8) {
            add_fixed(out, v.d);
            return true;
        }
        if (type == SQLFLT4) {
            add_fixed(out, static_cast<float>(v.d));
            return true;
        }
        break;
    case SQLITE_TEXT:
        if (is_char_type(type) || is_binary_type(type)) {
            // Text kept in a binary column is its bytes.
            add_bytes(v.p, v.n, column, textsize, out);
            return true;
        }
        if (type == SQLDATETIME) {
            DBDATETIME dt{};
            if (datetime_from_text(std::string_view(v.p, v.n), dt)) {
                add_fixed(out, dt);
                return true;
            }
        }
        break;
    case SQLITE_BLOB:
        if (is_binary_type(type)) {
            add_bytes(v.p, v.n, column, textsize, out);
            return true;
        }
        break;
    default:
        break;
    }

    // Every other pair goes through the conversion rules of dbconvert.
    std::string src;
    int srctype = SQLCHAR;
    if (v.type == SQLITE_INTEGER) {
        src = std::to_string(v.i);
    } else if (v.type == SQLITE_FLOAT) {
        srctype = SQLFLT8;
        src.assign(reinterpret_cast<const char*>(&v.d), sizeof v.d);
    } else {
        src.assign(v.p ? v.p : "", v.n);
        if (v.type == SQLITE_BLOB || is_binary_type(type)) srctype = SQLBINARY;
    }
    std::string bytes;
    if (!to_bytes(srctype, reinterpret_cast<const uint8_t*>(src.data()), static_cast<DBINT>(src.size()),
                  type, column.precision, column.scale, bytes)) {
        failed_text = srctype == SQLCHAR ? src : "?";
        return false;
    }
    add_bytes(bytes.data(), bytes.size(), column, textsize, out);
    return true;
}

} // namespace dblib
