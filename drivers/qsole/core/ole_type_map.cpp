// The built-in map from OLE DB types to host types.

#include "ole_type_map.h"

#include <cstdlib>
#include <cstring>

#include "host_codes.h"

namespace {

const TypeMapRow kTypeMap[] = {
    {"CHAR", DBTYPE_STR, 1, 0, 10, 1},
    {"CHAR", DBTYPE_WSTR, 1, 0, 10, 1},
    {"NCHAR", DBTYPE_WSTR, 1, 0, 10, 1},
    {"NUMERIC", DBTYPE_NUMERIC, 4, 19, 5, 4},
    {"NUMERIC", DBTYPE_VARNUMERIC, 4, 19, 5, 4},
    {"DECIMAL", DBTYPE_DECIMAL, 4, 16, 5, 3},
    {"INTEGER", DBTYPE_I4, 5, 44, 0, 5},
    {"SMALLINT", DBTYPE_I2, 6, 44, 0, 6},
    {"FLOAT", DBTYPE_R8, 3, 44, 0, 8},
    {"REAL", DBTYPE_R4, 21, 44, 0, 18},
    {"DOUBLE", DBTYPE_R8, 3, 44, 0, 19},
    {"DATE", DBTYPE_DBDATE, 7, 6, 0, 15},
    {"DATE", DBTYPE_DATE, 7, 6, 0, 15},
    {"TIME", DBTYPE_DBTIME, 8, 6, 0, 16},
    {"DATETIME", DBTYPE_DBTIMESTAMP, 9, 16, 0, 17},
    {"TIMESTAMP", DBTYPE_BYTES, 18, 32, 0, 50},
    {"VARCHAR", DBTYPE_STR, 2, 0, 10, 2},
    {"VARCHAR2", DBTYPE_STR, 2, 0, 10, 2},
    {"VARCHAR2", DBTYPE_WSTR, 2, 0, 10, 2},
    {"NVARCHAR", DBTYPE_WSTR, 2, 0, 10, 2},
    {"LONGVARCHAR", DBTYPE_STR, 14, 0, 0, 19},
    {"LONGVARCHAR", DBTYPE_WSTR, 14, 0, 0, 19},
    {"TEXT", DBTYPE_STR, 14, 0, 0, 19},
    {"NTEXT", DBTYPE_WSTR, 14, 0, 0, 19},
    {"BINARY", DBTYPE_BYTES, 15, 0, 10, 9},
    {"BINARY", DBTYPE_BSTR, 15, 0, 10, 9},
    {"VARBINARY", DBTYPE_BYTES, 15, 0, 8, 10},
    {"VARBINARY", DBTYPE_BSTR, 15, 0, 8, 10},
    {"LONGVARBINARY", DBTYPE_BYTES, 15, 0, 0, 11},
    {"LONGVARBINARY", DBTYPE_BSTR, 15, 0, 0, 11},
    {"UNIQUEIDENTIFIER", DBTYPE_GUID, 1, 40, 0, 11},
    {"BIGINT", DBTYPE_I8, 23, 44, 0, 13},
    {"BIGINT", DBTYPE_UI8, 23, 44, 0, 13},
    {"TINYINT", DBTYPE_I1, 11, 44, 0, 7},
    {"TINYINT", DBTYPE_BOOL, 11, 0, 0, 7},
    {"BIT", DBTYPE_I1, 16, 44, 0, 12},
    {"BIT", DBTYPE_BOOL, 16, 0, 0, 12},
    {"MONEY", DBTYPE_CY, 17, 44, 5, 20},
    {"BYTE", DBTYPE_UI1, 11, 44, 0, 21},
    {"USHORT", DBTYPE_UI2, 19, 44, 0, 22},
    {"UINT", DBTYPE_UI4, 20, 44, 0, 23},
    {"BYTES", DBTYPE_BYREF | DBTYPE_BYTES, 0, 0, 0, 24},
    {"VARCHAR", DBTYPE_BYREF | DBTYPE_STR, 0, 0, 10, 25},
    {"VARCHAR", DBTYPE_BYREF | DBTYPE_WSTR, 0, 0, 10, 26},
    {"ARRAY", DBTYPE_ARRAY, 0, 0, 0, 28},
    {"VECTOR", DBTYPE_VECTOR, 0, 0, 0, 29},
    {"IDISPATCH", DBTYPE_IDISPATCH, 0, 0, 0, 30},
    {"ERROR", DBTYPE_ERROR, 0, 0, 0, 31},
    {"VARIANT", DBTYPE_VARIANT, 0, 0, 0, 32},
    {"IUNKNOWN", DBTYPE_IUNKNOWN, 0, 0, 0, 33},
    {"", DBTYPE_BYREF, 0, 0, 0, 34},
    {"UDT", DBTYPE_UDT, 0, 0, 0, 36},
    {"EMPTY", DBTYPE_EMPTY, 0, 0, 0, 37},
    {"NULL", DBTYPE_NULL, 0, 0, 0, 38},
    {"FILETIME", DBTYPE_FILETIME, 0, 0, 0, 39},
    {"PROPVARIANT", DBTYPE_PROPVARIANT, 0, 0, 0, 40},
};

} // namespace

const TypeMapRow* TypeMapRows() { return kTypeMap; }

int TypeMapRowCount() { return int(sizeof kTypeMap / sizeof kTypeMap[0]); }

int32_t TypeMapFindByOleDbType(uint16_t type, const TypeMapRow** row) {
    for (const TypeMapRow& r : kTypeMap)
        if (r.oledbType == type) {
            if (row) *row = &r;
            break;
        }
    return 0;
}

namespace {

const struct {
    const char* name;
    int16_t hostType;
} kHostTypeNames[] = {
    {"DBI_TYPECHAR", kHostTypeChar},           {"DBI_TYPEVCHAR", kHostTypeVarchar},
    {"DBI_TYPEFLOAT", kHostTypeDouble},        {"DBI_TYPEDECIMAL", kHostTypeDecimal},
    {"DBI_TYPEINT", kHostTypeInt},             {"DBI_TYPESINT", kHostTypeSmallint},
    {"DBI_TYPEDATE", kHostTypeDate},           {"DBI_TYPETIME", kHostTypeTime},
    {"DBI_TYPEDATETIME", kHostTypeDateTime},   {"DBI_TINYINT", kHostTypeTinyint},
    {"DBI_TYPESTRINGLONG", kHostTypeLongText}, {"DBI_TYPEBLOB", kHostTypeBinary},
    {"DBI_TYPEBIT", kHostTypeBit},             {"DBI_TYPEMONEY", kHostTypeMoney},
    {"DBI_TYPETIMESTAMP", kHostTypeRowVersion}, {"DBI_UINT", kHostTypeUSmallint},
    {"DBI_ULONG", kHostTypeUInt},              {"DBI_FLOAT4", kHostTypeReal},
    {"DBI_LONG", kHostTypeLong},
};

// A piece of an entry, kept within its buffer (longer pieces are cut).
template <size_t N>
struct Piece {
    char text[N] = {};
    size_t length = 0;
    void add(char c) {
        if (length + 1 < N) {
            text[length++] = c;
            text[length] = 0;
        }
    }
    void clear() {
        length = 0;
        text[0] = 0;
    }
};

} // namespace

int16_t HostTypeOfName(const char* name) {
    for (const auto& n : kHostTypeNames)
        if (strcmp(n.name, name) == 0) return n.hostType;
    return kHostTypeChar;
}

void ParseSpecialDataTypes(const char* value, void (*add)(void* context, const SpecialDataType& entry),
                           void* context) {
    if (!value) return;
    enum { kName, kHostType, kCode, kSize } state = kName;
    Piece<257> name;
    Piece<60> hostType, code, size; // 59 characters each
    bool sized = false;
    int entries = 0;
    auto finish = [&] {
        SpecialDataType entry;
        memset(&entry, 0, sizeof entry);
        while (name.length && name.text[name.length - 1] == ' ') name.text[--name.length] = 0;
        memcpy(entry.name, name.text, name.length + 1);
        entry.hostType = HostTypeOfName(hostType.text);
        entry.typeCode = int16_t(atoi(code.text));
        entry.size = sized ? int32_t(atol(size.text)) : -1;
        add(context, entry);
        ++entries;
        name.clear();
        hostType.clear();
        code.clear();
        size.clear();
        sized = false;
        state = kName;
    };
    for (const char* p = value; *p; ++p) {
        char c = *p;
        if (c == '\t' || c == '\r' || c == '\n') continue;
        switch (state) {
        case kName:
            if (c == '=') state = kHostType;
            else if (c == ' ' && name.length == 0 && entries > 0) continue;
            else name.add(c);
            break;
        case kHostType:
            if (c == '=') state = kCode;
            else if (c != ' ') hostType.add(c);
            break;
        case kCode:
            if (c == ';') state = kSize, sized = true;
            else if (c == ',') finish();
            else if (c != ' ') code.add(c);
            break;
        case kSize:
            if (c == ',') finish();
            else if (c != ' ') size.add(c);
            break;
        }
    }
    if (state != kName || name.length) finish();
}
