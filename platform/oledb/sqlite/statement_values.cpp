// A query's statement as its rowset reads it: its values (as the statement
// or a copied row holds them, and written straight in a binding's own
// type), its rows copied out, the description of its columns, and the key
// that makes its rows changeable.

#include "statement_values.h"

#include "date_text.h"

#include <cctype>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "oledb/data_convert.h"

namespace oledb {

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

// UTF-16 units of a UTF-8 text: one per lead byte, two for a character
// beyond the basic plane.
size_t utf16_units(const uint8_t* p, size_t n) {
    // The bytes 41, C3 A9, F0 9F 98 80 (hex) hold three characters and count as 1 + 1 + 2 = 4
    // units.
    size_t units = 0;
    for (size_t k = 0; k < n; ++k) {
        if ((p[k] & 0xC0) != 0x80) ++units;
        if (p[k] >= 0xF0) ++units;
    }
    return units;
}


} // namespace



// Text and blobs are not copied: the result points into row.bytes, so it holds only while the row
// lives and its bytes stay unchanged.
ValueRef value_of(const StoredRow& row, size_t k) {
    const StoredValue& s = row.values[k];
    ValueRef v;
    v.storage = s.storage;
    v.integer = s.integer;
    v.real = s.real;
    if (s.storage == SQLITE_TEXT || s.storage == SQLITE_BLOB) {
        v.bytes = row.bytes.data() + s.offset;
        v.length = s.length;
    }
    return v;
}

// Copies the current row, because SQLite's own text and blob pointers do not outlive the next
// step. All bytes go into one buffer and each value keeps an offset, not a pointer, since the
// buffer may move as it grows. For "ab" and "cde" the offsets are 0 and 2. Earlier contents are
// replaced, so a row can be reused.
void StoredRow::copy_from(sqlite3_stmt* stmt, int columns) {
    values.resize(size_t(columns));
    bytes.clear();
    for (int k = 0; k < columns; ++k) {
        ValueRef v = value_of(stmt, k);
        StoredValue& s = values[size_t(k)];
        s.storage = v.storage;
        s.integer = v.integer;
        s.real = v.real;
        s.offset = bytes.size();
        s.length = v.length;
        if (v.length) bytes.insert(bytes.end(), v.bytes, v.bytes + v.length);
    }
}

// Joins three sources for each column: the declared type, the table's metadata, and, for a column
// with no declared type, the values in rows. rows may be null; if given, its rows must come from a
// statement with the same columns, as they are indexed by column number.
std::vector<ResultColumn> describe_statement(sqlite3* db, sqlite3_stmt* stmt, const std::vector<StoredRow>* rows) {
    std::vector<ResultColumn> columns;
    int n = sqlite3_column_count(stmt);
    for (int k = 0; k < n; ++k) {
        ResultColumn c;
        c.name = widen(sqlite3_column_name(stmt, k) ? sqlite3_column_name(stmt, k) : "");
        const char* declared = sqlite3_column_decltype(stmt, k);
        const char* table = sqlite3_column_table_name(stmt, k);
        const char* origin = sqlite3_column_origin_name(stmt, k);
        const char* schema = sqlite3_column_database_name(stmt, k);
        ColumnType t = map_declared_type(declared);
        bool notNull = false, primaryKey = false, autoIncrement = false;
        const char* collation = nullptr;
        int nn = 0, pk = 0, ai = 0;
        if (table && origin &&
            sqlite3_table_column_metadata(db, schema, table, origin, nullptr, &collation, &nn, &pk, &ai) == SQLITE_OK) {
            // SQLite reports ai only for the AUTOINCREMENT keyword, so the type is compared as
            // well. The match is exact because an INT or BIGINT key is an ordinary column, not the
            // row id.
            notNull = nn, primaryKey = pk, autoIncrement = ai;
            // An INTEGER PRIMARY KEY is the row id: SQLite gives it a value.
            if (pk && declared && upper(declared) == "INTEGER") autoIncrement = true;
        }
        // Table columns declared without a type come here too. This replaces the text type that
        // map_declared_type gave for the empty declaration.
        if (!declared || !*declared) {
            // An expression: its type from the first value it gave, its size
            // from the longest.
            int storage = SQLITE_NULL;
            // Starting at 1 keeps the size above zero when the values are all null or empty.
            size_t longest = 1;
            for (const StoredRow& row : rows ? *rows : std::vector<StoredRow>{}) {
                const StoredValue& v = row.values[size_t(k)];
                if (v.storage == SQLITE_NULL) continue;
                if (storage == SQLITE_NULL) storage = v.storage;
                // Text is measured in UTF-16 units because the column will be DBTYPE_WSTR; blobs
                // are measured in bytes.
                size_t len = v.storage == SQLITE_TEXT ? utf16_units(row.bytes.data() + v.offset, v.length)
                             : v.storage == SQLITE_BLOB ? v.length
                                                        : 0;
                longest = std::max(longest, len);
            }
            // SQLite integers have up to 64 bits, hence BIGINT. With rows given but only nulls in
            // them the column is wide text of size 1; with rows null it is wide text with the
            // mapping's 255.
            if (storage == SQLITE_INTEGER) t = map_declared_type("BIGINT");
            else if (storage == SQLITE_FLOAT) t = map_declared_type("DOUBLE");
            else if (storage == SQLITE_BLOB) t.type = DBTYPE_BYTES, t.size = longest, t.fixed = false;
            else if (rows) t.type = DBTYPE_WSTR, t.size = std::max<size_t>(longest, 1), t.fixed = false;
            else t.type = DBTYPE_WSTR;
        }
        c.type = t.type;
        c.size = t.size;
        c.precision = t.precision;
        c.scale = t.scale;
        c.flags = (t.fixed ? DBCOLUMNFLAGS_ISFIXEDLENGTH : 0) | (t.is_long ? DBCOLUMNFLAGS_ISLONG : 0) |
                  (t.row_version ? DBCOLUMNFLAGS_ISROWVER : 0);
        if (!notNull) c.flags |= DBCOLUMNFLAGS_ISNULLABLE | DBCOLUMNFLAGS_MAYBENULL;
        if (table && origin && !(c.flags & DBCOLUMNFLAGS_ISROWVER)) c.flags |= DBCOLUMNFLAGS_WRITEUNKNOWN;
        // Has to follow the line that sets the flag: SQLite assigns this key itself.
        if (primaryKey && autoIncrement) c.flags &= ~DBCOLUMNFLAGS_WRITEUNKNOWN;
        c.autoIncrement = autoIncrement;
        c.unique = primaryKey;
        // No collation name, as for an expression, counts as BINARY, SQLite's default; a NOCASE
        // column is reported as case-insensitive.
        c.caseSensitive = (c.type == DBTYPE_STR || c.type == DBTYPE_WSTR) &&
                          (!collation || strcasecmp(collation, "BINARY") == 0);
        columns.push_back(std::move(c));
    }
    return columns;
}



// Puts the row id first: "select id from t" becomes "select rowid, id from t". The result is empty
// unless the text starts with SELECT and a white space character; the length test of 7 makes that
// character safe to read. Only the text is looked at, so whether the new query prepares is for
// SQLite to tell.
std::string keyed_query_text(const std::string& text) {
    size_t at = text.find_first_not_of(" \t\r\n");
    if (at == std::string::npos || text.size() - at < 7 || strncasecmp(text.c_str() + at, "SELECT", 6) != 0 ||
        !isspace(static_cast<unsigned char>(text[at + 6])))
        return std::string();
    return text.substr(0, at + 6) + " rowid," + text.substr(at + 6);
}

// Expects the row id in column 0, where keyed_query_text puts it, and at least one column after
// it. key->columns[k - 1] is the table's own name for statement column k, not its alias. After
// false, key may be partly filled and must not be used.
bool statement_row_key(sqlite3_stmt* stmt, RowKey* key) {
    int n = sqlite3_column_count(stmt);
    const char* table = n > 1 ? sqlite3_column_table_name(stmt, 0) : nullptr;
    const char* schema = n > 1 ? sqlite3_column_database_name(stmt, 0) : nullptr;
    if (!table || !schema) return false;
    key->table = table;
    key->schema = schema;
    key->columns.clear();
    for (int k = 1; k < n; ++k) {
        const char* t = sqlite3_column_table_name(stmt, k);
        const char* s = sqlite3_column_database_name(stmt, k);
        const char* origin = sqlite3_column_origin_name(stmt, k);
        // An expression such as count(*) has no origin, so one in the list is enough to refuse the
        // key.
        if (!t || !s || !origin || key->table != t || key->schema != s) return false;
        key->columns.push_back(origin);
    }
    return true;
}

} // namespace oledb
