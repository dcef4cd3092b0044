#include "sqlite_wire.h"

#include <sqlite3.h>

namespace twengine::wire {

std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

void bind_value(sqlite3_stmt* stmt, int index, const ValueRef& v) {
    // A null pointer would bind NULL, so an empty text or blob gets "".
    const char* bytes = v.bytes.data() ? v.bytes.data() : "";
    switch (v.type) {
    case Value::integer: sqlite3_bind_int64(stmt, index, v.integer_value); break;
    case Value::real: sqlite3_bind_double(stmt, index, v.real_value); break;
    case Value::text: sqlite3_bind_text(stmt, index, bytes, int(v.bytes.size()), SQLITE_STATIC); break;
    case Value::blob: sqlite3_bind_blob(stmt, index, bytes, int(v.bytes.size()), SQLITE_STATIC); break;
    default: sqlite3_bind_null(stmt, index); break;
    }
}

void write_column(Writer& out, sqlite3_stmt* stmt, int index) {
    switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER: out.integer(sqlite3_column_int64(stmt, index)); break;
    case SQLITE_FLOAT: out.real(sqlite3_column_double(stmt, index)); break;
    case SQLITE_TEXT: {
        const unsigned char* text = sqlite3_column_text(stmt, index);
        out.text({reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(stmt, index))});
        break;
    }
    case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(stmt, index);
        out.blob({static_cast<const char*>(data), size_t(sqlite3_column_bytes(stmt, index))});
        break;
    }
    default: out.null(); break;
    }
}

} // namespace twengine::wire
