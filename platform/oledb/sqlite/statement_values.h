// What the rowset of a query reads from its statement: each value as the
// statement or a copied row holds it, and the values written straight in
// the type a binding asks for, without the conversion routine.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>

#include "query_rowset.h"

namespace oledb {

// Whether a text is ASCII only.
bool ascii(const uint8_t* p, size_t n);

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
ValueRef value_of(sqlite3_stmt* stmt, int k);
ValueRef value_of(const StoredRow& row, size_t k);

// A text into a narrow or wide buffer of max bytes with its terminator, as
// the conversion routine writes one: as much as fits, the whole length.
// Only for ASCII texts, which every ANSI code page keeps as they are.
DBSTATUS write_ascii(const uint8_t* text, size_t n, bool wide, void* dst, DBLENGTH max, DBLENGTH* length);

// A value the statement holds in the very type the binding asks for, when
// that is the column's type too: written without the conversion routine.
// False leaves it to the routine (also for what would not fit).
bool fast_value(const ValueRef& v, DBTYPE type, void* dst, DBLENGTH* length);

} // namespace oledb
