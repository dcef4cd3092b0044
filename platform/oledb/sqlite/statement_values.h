// What the rowset of a query reads from its statement: each value as the
// statement or a copied row holds it, and the values written straight in
// the type a binding asks for, without the conversion routine. What every
// fetched value goes through is defined here, to be inlined into the
// rowset's row loop.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "date_text.h"
#include "oledb/data_convert.h"
#include "query_rowset.h"

namespace oledb {

// Whether a text is ASCII only.
inline bool ascii(const uint8_t* p, size_t n) {
    uint64_t any = 0;
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t word;
        memcpy(&word, p + k, 8);
        any |= word;
    }
    for (; k < n; ++k) any |= p[k];
    return (any & 0x8080808080808080ull) == 0;
}

// One value as the statement or a copied row holds it.
struct ValueRef {
    int storage = SQLITE_NULL;
    int64_t integer = 0;
    double real = 0;
    const uint8_t* bytes = nullptr;
    size_t length = 0;
};

// Read through the column's value object: one call on the statement (and
// its connection's lock) per value, the rest on the value itself.
inline ValueRef value_of(sqlite3_stmt* stmt, int k) {
    ValueRef v;
    sqlite3_value* value = sqlite3_column_value(stmt, k);
    v.storage = sqlite3_value_type(value);
    switch (v.storage) {
    case SQLITE_INTEGER: v.integer = sqlite3_value_int64(value); break;
    case SQLITE_FLOAT: v.real = sqlite3_value_double(value); break;
    case SQLITE_TEXT:
        v.bytes = sqlite3_value_text(value);
        v.length = size_t(sqlite3_value_bytes(value));
        break;
    case SQLITE_BLOB:
        v.bytes = static_cast<const uint8_t*>(sqlite3_value_blob(value));
        v.length = size_t(sqlite3_value_bytes(value));
        break;
    default: break;
    }
    return v;
}
ValueRef value_of(const StoredRow& row, size_t k);

// A text into a narrow or wide buffer of max bytes with its terminator, as
// the conversion routine writes one: as much as fits, the whole length.
// Only for ASCII texts, which every ANSI code page keeps as they are.
inline DBSTATUS write_ascii(const uint8_t* text, size_t n, bool wide, void* dst, DBLENGTH max, DBLENGTH* length) {
    DBSTATUS status = DBSTATUS_S_OK;
    if (wide) {
        *length = n * 2;
        if (!dst) return status;
        size_t room = max >= 2 ? size_t(max - 2) / 2 : 0;
        size_t m = n <= room ? n : room;
        if (m < n) status = DBSTATUS_S_TRUNCATED;
        if (max >= 2) {
            auto* out = static_cast<char16_t*>(dst);
            for (size_t k = 0; k < m; ++k) out[k] = char16_t(text[k]);
            out[m] = 0;
        }
        return status;
    }
    *length = n;
    if (!dst) return status;
    size_t room = max >= 1 ? size_t(max - 1) : 0;
    size_t m = n <= room ? n : room;
    if (m < n) status = DBSTATUS_S_TRUNCATED;
    if (max >= 1) {
        // An empty text may come as no bytes at all (a null pointer).
        if (m) memcpy(dst, text, m);
        static_cast<char*>(dst)[m] = 0;
    }
    return status;
}

// A value the statement holds in the very type the binding asks for, when
// that is the column's type too: written without the conversion routine.
// False leaves it to the routine (also for what would not fit).
inline bool fast_value(const ValueRef& v, DBTYPE type, void* dst, DBLENGTH* length) {
    switch (v.storage) {
    case SQLITE_INTEGER: {
        int64_t x = v.integer;
        switch (type) {
        case DBTYPE_I8: memcpy(dst, &x, 8), *length = 8; return true;
        case DBTYPE_I4: {
            if (x < INT32_MIN || x > INT32_MAX) return false;
            int32_t y = int32_t(x);
            memcpy(dst, &y, 4), *length = 4;
            return true;
        }
        case DBTYPE_I2: {
            if (x < INT16_MIN || x > INT16_MAX) return false;
            int16_t y = int16_t(x);
            memcpy(dst, &y, 2), *length = 2;
            return true;
        }
        default: return false;
        }
    }
    case SQLITE_FLOAT:
        if (type != DBTYPE_R8) return false;
        memcpy(dst, &v.real, 8), *length = 8;
        return true;
    case SQLITE_TEXT:
        // Only a date is read from a text here (and not parsed for another type).
        if (type != DBTYPE_DBDATE && type != DBTYPE_DBTIMESTAMP) return false;
        if (!fast_date(v.bytes, v.length, type, dst)) return false;
        *length = fixed_size(type);
        return true;
    default: return false;
    }
}

} // namespace oledb
