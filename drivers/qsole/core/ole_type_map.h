// The provider's data types as the connection keeps them (one
// ProviderTypeRow per row of the PROVIDER_TYPES schema rowset) and the
// built-in map from OLE DB types to host types.
#pragma once

#include <cstdint>

#include "oledb/api.h"

struct ProviderTypeRow {
    char16_t typeName[256];
    uint16_t dataType;
    uint32_t columnSize;
    char16_t literalPrefix[256];
    char16_t literalSuffix[256];
    char16_t createParams[256];
    int32_t isNullable;
    int32_t caseSensitive;
    uint32_t searchable;
    int32_t unsignedAttribute;
    int32_t fixedPrecScale;
    int32_t autoUniqueValue;
    char16_t localTypeName[257];
    int32_t minimumScale;
    int32_t maximumScale;
    GUID guid;
    char16_t typeLib[256];
    char16_t version[256];
    int32_t isLong;
    int32_t bestMatch;
    uint32_t columnStatus[21];
    int16_t hostType;
    uint32_t hostSize;
    uint32_t hostLength;
    uint32_t typeOrdinal;
    uint16_t typeCode;
    int32_t hasCreateParams;
    int32_t twoCreateParams;
    int32_t fixedLength;
};

// A special data type of the syntax ini file: a provider type that the
// host is to see with its own host type, code and size.
struct SpecialDataType {
    char name[257];
    int16_t typeCode;
    int16_t hostType;
    int32_t size; // -1 when not given
};

// Parses the value of the ini key SpecialDataTypes, "name=host type name=
// code[;size],...", calling add for every entry; never reads or writes
// beyond the value and its own buffers.
void ParseSpecialDataTypes(const char* value, void (*add)(void* context, const SpecialDataType& entry),
                           void* context);

// The host type of a name of the special data types ("DBI_TYPECHAR" ...),
// compared exactly; 1 for a name it does not know.
int16_t HostTypeOfName(const char* name);

struct TypeMapRow {
    const char* name;
    uint16_t oledbType;
    uint16_t hostType;
    uint32_t hostLength;
    uint32_t typeSize;
    uint32_t ordinal;
};

// The built-in type map, scanned from its first row.
const TypeMapRow* TypeMapRows();
int TypeMapRowCount();
// The first row of the OLE DB type; *row is left as it was when none. 0.
int32_t TypeMapFindByOleDbType(uint16_t type, const TypeMapRow** row);
