// The row records that the schema rowsets are read into. Each opener of
// OleRowset binds the columns it wants straight into the fields of one of
// these records (texts as UTF-16, booleans as the provider's 16-bit
// VARIANT_BOOL in the low half of a 32-bit field); the record ends with one
// status word per binding. The provider type row is in ole_type_map.h.
#pragma once

#include <cstdint>

#include "oledb/api.h"

// Capacity of a text field in characters. A text is bound with at most
// kSchemaTextBytes bytes, whatever room its field has.
constexpr int kSchemaTextChars = 257;
constexpr DBLENGTH kSchemaTextBytes = 256; // 127 characters and the terminator
constexpr int kProcedureDefinitionChars = 32000;

// A boolean column is true when its value is VARIANT_TRUE.
inline bool SchemaTrue(int32_t value) { return (value & 0xFFFF) == 0xFFFF; }

struct TableRow {
    char16_t tableCatalog[kSchemaTextChars];
    char16_t tableSchema[kSchemaTextChars];
    char16_t tableName[kSchemaTextChars];
    char16_t tableType[kSchemaTextChars];
    uint32_t status[4];
};

struct ColumnRow {
    char16_t tableName[kSchemaTextChars];
    char16_t columnName[kSchemaTextChars];
    uint32_t columnFlags;
    int32_t isNullable;
    uint16_t dataType;
    GUID typeGuid;
    uint32_t characterMaximumLength;
    uint16_t numericPrecision;
    int16_t numericScale;
    uint32_t datetimePrecision;
    uint32_t status[10];
};

struct IndexRow {
    char16_t tableName[kSchemaTextChars];
    char16_t indexCatalog[kSchemaTextChars];
    char16_t indexSchema[kSchemaTextChars];
    char16_t indexName[kSchemaTextChars];
    int32_t primaryKey;
    int32_t unique;
    int32_t clustered;
    uint16_t type;
    uint32_t ordinalPosition;
    char16_t columnName[kSchemaTextChars];
    int16_t collation;
    uint32_t status[11];
};

struct PrimaryKeyRow {
    char16_t tableCatalog[kSchemaTextChars];
    char16_t tableSchema[kSchemaTextChars];
    char16_t tableName[kSchemaTextChars];
    char16_t columnName[kSchemaTextChars];
    uint32_t ordinal;
    char16_t pkName[kSchemaTextChars];
    uint32_t status[6];
};

struct ForeignKeyRow {
    char16_t pkTableSchema[kSchemaTextChars];
    char16_t pkTableName[kSchemaTextChars];
    char16_t fkTableSchema[kSchemaTextChars];
    char16_t fkTableName[kSchemaTextChars];
    char16_t fkColumnName[kSchemaTextChars];
    uint32_t ordinal;
    char16_t deleteRule[kSchemaTextChars];
    char16_t fkName[kSchemaTextChars];
    uint32_t status[8];
};

// A constraint column or a table constraint: one name.
struct NameRow {
    char16_t name[kSchemaTextChars];
    uint32_t status[1];
};

struct ProcedureParameterRow {
    char16_t procedureName[kSchemaTextChars];
    char16_t parameterName[kSchemaTextChars];
    uint16_t ordinalPosition;
    uint16_t parameterType;
    uint16_t dataType;
    uint32_t characterMaximumLength;
    uint16_t numericPrecision;
    int16_t numericScale;
    char16_t typeName[kSchemaTextChars];
    uint32_t status[9];
};

// The procedure list binds schema and name, the definitions name and text.
struct ProcedureRow {
    char16_t procedureSchema[kSchemaTextChars];
    char16_t procedureName[kSchemaTextChars];
    char16_t procedureDefinition[kProcedureDefinitionChars];
    uint32_t status[2];
};
