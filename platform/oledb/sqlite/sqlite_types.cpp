// OLE DB types for SQLite's declared column types.

#include <cstdlib>

#include "provider.h"

namespace oledb {

namespace {
bool has(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }
} // namespace

// Works on an upper-cased copy, so case does not matter. Exact names are tried first; a name they
// miss goes through substring tests in SQLite's affinity order: INT, then CHAR, CLOB and TEXT,
// then BLOB, then REAL, FLOA and DOUB. Moving a test changes results: CHARINT is an integer only
// because INT comes first. A null declaration counts as an empty one and gives variable-length
// text.
ColumnType map_declared_type(const char* declared) {
    std::string d;
    // toupper is undefined for negative values, which a plain char can hold for a non-ASCII byte,
    // hence the cast.
    for (const char* p = declared ? declared : ""; *p; ++p) d.push_back(char(std::toupper(static_cast<unsigned char>(*p))));
    // The name ends at the size; the size gives length or precision and scale.
    size_t paren = d.find('(');
    // Without a parenthesis, paren is npos and substr takes the whole text. Whatever follows the
    // size is dropped too: INT(10) UNSIGNED becomes INT.
    std::string name = d.substr(0, paren);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // -1 marks a part that was not given. DECIMAL(10,2) gives 10 and 2; VARCHAR(MAX) gives 0 for
    // first, since strtol finds no digits, and the branches then use their default length as they
    // do for -1.
    long first = -1, second = -1;
    if (paren != std::string::npos) {
        char* end = nullptr;
        first = std::strtol(d.c_str() + paren + 1, &end, 10);
        if (end && *end == ',') second = std::strtol(end + 1, nullptr, 10);
    }
    ColumnType t{DBTYPE_STR, 0, 0xff, 0xff, false, false, false, widen(name)};
    auto number = [&](DBTYPE type, DBLENGTH size, BYTE precision) {
        t.type = type;
        t.size = size;
        t.precision = precision;
        t.fixed = true;
    };
    auto text = [&](DBTYPE type, bool fixed) {
        t.type = type;
        t.fixed = fixed;
        // VARCHAR(20) gives 20, plain CHAR 1 and plain VARCHAR 255.
        t.size = first > 0 ? DBLENGTH(first) : fixed ? 1 : 255;
    };
    auto long_value = [&](DBTYPE type) {
        t.type = type;
        t.is_long = true;
        t.size = 0x7fffffff;
    };

    if (name.empty()) {
        text(DBTYPE_STR, false);
    } else if (name == "BIT" || name == "BOOL" || name == "BOOLEAN") {
        number(DBTYPE_BOOL, 2, 0xff);
    } else if (name == "TINYINT") {
        number(DBTYPE_UI1, 1, 3);
    } else if (name == "SMALLINT" || name == "INT2") {
        number(DBTYPE_I2, 2, 5);
    } else if (name == "BIGINT" || name == "INT8" || name == "UNSIGNED BIG INT") {
        number(DBTYPE_I8, 8, 19);
    } else if (name == "ROWVERSION") {
        t.type = DBTYPE_BYTES;
        t.size = 8;
        t.fixed = true;
        // describe_statement turns this mark into the row version flag and leaves such a column
        // without the write flag.
        t.row_version = true;
    } else if (name == "UNIQUEIDENTIFIER" || name == "GUID" || name == "UUID") {
        number(DBTYPE_GUID, 16, 0xff);
    } else if (name == "DATE") {
        number(DBTYPE_DBDATE, sizeof(DBDATE), 10);
    } else if (name == "TIME") {
        number(DBTYPE_DBTIME, sizeof(DBTIME), 8);
    } else if (name == "DATETIME" || name == "TIMESTAMP" || name == "SMALLDATETIME" || name == "DATETIME2") {
        number(DBTYPE_DBTIMESTAMP, sizeof(DBTIMESTAMP), 23);
        t.scale = 3;
    } else if (name == "MONEY" || name == "SMALLMONEY") {
        number(DBTYPE_CY, 8, 19);
        t.scale = 4;
    } else if (name == "DECIMAL" || name == "NUMERIC" || name == "DEC") {
        // The precision has to be set before the scale, which is checked against it. DECIMAL(10,2)
        // keeps both numbers, DECIMAL(50,2) becomes 18 and 2, and DECIMAL(5,8) becomes 5 and 0.
        number(DBTYPE_NUMERIC, sizeof(DB_NUMERIC), BYTE(first > 0 && first <= 38 ? first : 18));
        t.scale = BYTE(second >= 0 && second <= t.precision ? second : 0);
    } else if (name == "REAL") {
        number(DBTYPE_R4, 4, 7);
    } else if (name == "FLOAT" || name == "DOUBLE" || name == "DOUBLE PRECISION") {
        number(DBTYPE_R8, 8, 15);
    } else if (name == "NCHAR" || name == "NATIVE CHARACTER") {
        text(DBTYPE_WSTR, true);
    } else if (name == "NVARCHAR" || name == "VARYING CHARACTER" || name == "NATIONAL VARCHAR") {
        text(DBTYPE_WSTR, false);
    } else if (name == "NTEXT") {
        long_value(DBTYPE_WSTR);
    } else if (name == "CHAR" || name == "CHARACTER") {
        text(DBTYPE_STR, true);
    } else if (name == "VARCHAR") {
        text(DBTYPE_STR, false);
    } else if (name == "BINARY") {
        t.type = DBTYPE_BYTES;
        t.size = first > 0 ? DBLENGTH(first) : 1;
        t.fixed = true;
    } else if (name == "VARBINARY") {
        t.type = DBTYPE_BYTES;
        t.size = first > 0 ? DBLENGTH(first) : 255;
    } else if (name == "BLOB" || name == "IMAGE" || name == "LONGVARBINARY") {
        long_value(DBTYPE_BYTES);
    } else if (name == "TEXT" || name == "CLOB" || name == "LONGVARCHAR") {
        long_value(DBTYPE_STR);
    } else if (has(name, "INT")) {
        // INT, INTEGER, MEDIUMINT and the other names of integer affinity.
        number(DBTYPE_I4, 4, 10);
    } else if (has(name, "CHAR") || has(name, "CLOB") || has(name, "TEXT")) {
        text(DBTYPE_STR, false);
    } else if (has(name, "BLOB")) {
        long_value(DBTYPE_BYTES);
    } else if (has(name, "REAL") || has(name, "FLOA") || has(name, "DOUB")) {
        number(DBTYPE_R8, 8, 15);
    } else {
        // Numeric affinity.
        number(DBTYPE_NUMERIC, sizeof(DB_NUMERIC), 18);
        // Replaces the 0xff that number leaves in the scale, so an unknown name is described as
        // whole numbers of 18 digits.
        t.scale = 0;
    }
    return t;
}

} // namespace oledb
