// Opening the provider's schema rowsets: one binding template per row
// record, laying the wanted columns of the schema rowset into the record's
// fields, and the opening itself.

#include <cstddef>
#include <cstring>

#include "dbcs.h"
#include "ole_error_holder.h"
#include "ole_rowset.h"
#include "ole_schema_rows.h"
#include "ole_text.h"
#include "ole_type_map.h"
#include "qsvm/qsvm.h"

namespace {

// One binding of a template: value and status, client-owned memory.
DBBINDING Bind(DBORDINAL ordinal, size_t value, size_t status, DBTYPE type, DBLENGTH maxLength) {
    DBBINDING b;
    memset(&b, 0, sizeof b);
    b.iOrdinal = ordinal;
    b.obValue = value;
    b.obStatus = status;
    b.dwPart = DBPART_VALUE | DBPART_STATUS;
    b.dwMemOwner = DBMEMOWNER_CLIENTOWNED;
    b.eParamIO = DBPARAMIO_NOTPARAM;
    b.cbMaxLen = maxLength;
    b.wType = type;
    return b;
}

// Template builders: the record type R and its status words.
template <class R>
struct Template {
    DBBINDING bindings[21];
    DBCOUNTITEM count = 0;
    size_t statusBase;
    explicit Template(size_t status) : statusBase(status) {}
    size_t NextStatus() const { return statusBase + count * sizeof(uint32_t); }
    Template& Text(DBORDINAL ordinal, size_t field, DBLENGTH bytes = kSchemaTextBytes) {
        bindings[count] = Bind(ordinal, field, NextStatus(), DBTYPE_WSTR, bytes);
        ++count;
        return *this;
    }
    Template& Value(DBORDINAL ordinal, size_t field, DBTYPE type) {
        DBLENGTH size = type == DBTYPE_GUID ? 16 : type == DBTYPE_UI2 || type == DBTYPE_I2 ? 2 : 4;
        bindings[count] = Bind(ordinal, field, NextStatus(), type, size);
        ++count;
        return *this;
    }
    // A boolean: the provider's two bytes into a 32-bit field.
    Template& Flag(DBORDINAL ordinal, size_t field) {
        bindings[count] = Bind(ordinal, field, NextStatus(), DBTYPE_BOOL, 2);
        ++count;
        return *this;
    }
};

#define FIELD(R, f) offsetof(R, f)

const Template<ProviderTypeRow>& ProviderTypeTemplate() {
    using R = ProviderTypeRow;
    static const Template<R> t = [] {
        Template<R> x(FIELD(R, columnStatus));
        x.Text(1, FIELD(R, typeName))
            .Value(2, FIELD(R, dataType), DBTYPE_UI2)
            .Value(3, FIELD(R, columnSize), DBTYPE_UI4)
            .Text(4, FIELD(R, literalPrefix))
            .Text(5, FIELD(R, literalSuffix))
            .Text(6, FIELD(R, createParams))
            .Flag(7, FIELD(R, isNullable))
            .Flag(8, FIELD(R, caseSensitive))
            .Value(9, FIELD(R, searchable), DBTYPE_UI4)
            .Flag(10, FIELD(R, unsignedAttribute))
            .Flag(11, FIELD(R, fixedPrecScale))
            .Flag(12, FIELD(R, autoUniqueValue))
            .Text(13, FIELD(R, localTypeName))
            .Value(14, FIELD(R, minimumScale), DBTYPE_I4)
            .Value(15, FIELD(R, maximumScale), DBTYPE_I4)
            .Value(16, FIELD(R, guid), DBTYPE_GUID)
            .Text(17, FIELD(R, typeLib))
            .Text(18, FIELD(R, version))
            .Flag(19, FIELD(R, isLong))
            .Flag(20, FIELD(R, bestMatch))
            .Flag(21, FIELD(R, fixedLength));
        return x;
    }();
    return t;
}

const Template<TableRow>& TableTemplate() {
    using R = TableRow;
    static const Template<R> t = [] {
        Template<R> x(FIELD(R, status));
        x.Text(1, FIELD(R, tableCatalog)).Text(2, FIELD(R, tableSchema)).Text(3, FIELD(R, tableName)).Text(
            4, FIELD(R, tableType));
        return x;
    }();
    return t;
}

const Template<ColumnRow>& ColumnTemplate() {
    using R = ColumnRow;
    static const Template<R> t = [] {
        Template<R> x(FIELD(R, status));
        x.Text(3, FIELD(R, tableName))
            .Text(4, FIELD(R, columnName))
            .Value(10, FIELD(R, columnFlags), DBTYPE_UI4)
            .Flag(11, FIELD(R, isNullable))
            .Value(12, FIELD(R, dataType), DBTYPE_UI2)
            .Value(13, FIELD(R, typeGuid), DBTYPE_GUID)
            .Value(14, FIELD(R, characterMaximumLength), DBTYPE_UI4)
            .Value(16, FIELD(R, numericPrecision), DBTYPE_UI2)
            .Value(17, FIELD(R, numericScale), DBTYPE_I2)
            .Value(18, FIELD(R, datetimePrecision), DBTYPE_UI4);
        return x;
    }();
    return t;
}

const Template<IndexRow>& IndexTemplate() {
    using R = IndexRow;
    static const Template<R> t = [] {
        Template<R> x(FIELD(R, status));
        x.Text(3, FIELD(R, tableName))
            .Text(4, FIELD(R, indexCatalog))
            .Text(5, FIELD(R, indexSchema))
            .Text(6, FIELD(R, indexName))
            .Flag(7, FIELD(R, primaryKey))
            .Flag(8, FIELD(R, unique))
            .Flag(9, FIELD(R, clustered))
            .Value(10, FIELD(R, type), DBTYPE_UI2)
            .Value(17, FIELD(R, ordinalPosition), DBTYPE_UI4)
            .Text(18, FIELD(R, columnName))
            .Value(21, FIELD(R, collation), DBTYPE_I2);
        return x;
    }();
    return t;
}

// The key templates end with the key's name, which a provider may lack or
// keep at another ordinal.
constexpr DBORDINAL kPrimaryKeyNameOrdinal = 8;
constexpr DBORDINAL kForeignKeyNameOrdinal = 17;

const Template<PrimaryKeyRow>& PrimaryKeyTemplate() {
    using R = PrimaryKeyRow;
    static const Template<R> t = [] {
        Template<R> x(FIELD(R, status));
        x.Text(1, FIELD(R, tableCatalog))
            .Text(2, FIELD(R, tableSchema))
            .Text(3, FIELD(R, tableName))
            .Text(4, FIELD(R, columnName))
            .Value(7, FIELD(R, ordinal), DBTYPE_UI4)
            .Text(kPrimaryKeyNameOrdinal, FIELD(R, pkName));
        return x;
    }();
    return t;
}

const Template<ForeignKeyRow>& ForeignKeyTemplate() {
    using R = ForeignKeyRow;
    static const Template<R> t = [] {
        Template<R> x(FIELD(R, status));
        x.Text(2, FIELD(R, pkTableSchema))
            .Text(3, FIELD(R, pkTableName))
            .Text(8, FIELD(R, fkTableSchema))
            .Text(9, FIELD(R, fkTableName))
            .Text(10, FIELD(R, fkColumnName))
            .Value(13, FIELD(R, ordinal), DBTYPE_UI4)
            .Text(15, FIELD(R, deleteRule))
            .Text(kForeignKeyNameOrdinal, FIELD(R, fkName));
        return x;
    }();
    return t;
}

const Template<NameRow>& NameTemplate(DBORDINAL ordinal) {
    using R = NameRow;
    static const Template<R> constraintColumns = [] {
        Template<R> x(FIELD(R, status));
        x.Text(4, FIELD(R, name));
        return x;
    }();
    static const Template<R> tableConstraints = [] {
        Template<R> x(FIELD(R, status));
        x.Text(3, FIELD(R, name));
        return x;
    }();
    return ordinal == 4 ? constraintColumns : tableConstraints;
}

const Template<ProcedureParameterRow>& ProcedureParameterTemplate() {
    using R = ProcedureParameterRow;
    static const Template<R> t = [] {
        Template<R> x(FIELD(R, status));
        x.Text(3, FIELD(R, procedureName))
            .Text(4, FIELD(R, parameterName))
            .Value(5, FIELD(R, ordinalPosition), DBTYPE_UI2)
            .Value(6, FIELD(R, parameterType), DBTYPE_UI2)
            .Value(10, FIELD(R, dataType), DBTYPE_UI2)
            .Value(11, FIELD(R, characterMaximumLength), DBTYPE_UI4)
            .Value(13, FIELD(R, numericPrecision), DBTYPE_UI2)
            .Value(14, FIELD(R, numericScale), DBTYPE_I2)
            .Text(16, FIELD(R, typeName));
        return x;
    }();
    return t;
}

const Template<ProcedureRow>& ProcedureTemplate(bool definitions) {
    using R = ProcedureRow;
    static const Template<R> list = [] {
        Template<R> x(FIELD(R, status));
        x.Text(2, FIELD(R, procedureSchema)).Text(3, FIELD(R, procedureName));
        return x;
    }();
    // The definition is bound with the room of its field, so that a long
    // procedure text comes back whole.
    static const Template<R> texts = [] {
        Template<R> x(FIELD(R, status));
        x.Text(3, FIELD(R, procedureName))
            .Text(5, FIELD(R, procedureDefinition), DBLENGTH(kProcedureDefinitionChars) * sizeof(char16_t));
        return x;
    }();
    return definitions ? texts : list;
}

#undef FIELD

// True when the wide column name is name, without regard to case.
bool ColumnNamed(HostHeap* heap, const OLECHAR* wide, const char* name) {
    if (!wide) return false;
    char* text = qsvm_WideToAnsi(heap, reinterpret_cast<const char16_t*>(wide), 0);
    bool same = text && OleSameText(text, name);
    qsvm_HeapFree(heap, text);
    return same;
}

} // namespace

HRESULT OleRowset::OpenSchemaRowset(const DBBINDING* templ, DBCOUNTITEM count, REFGUID schema,
                                    ULONG restrictionCount, VARIANT* restrictions) {
    if (!schemaInterface) return E_FAIL;
    qsvm_HeapFree(heap, accessorStatus);
    qsvm_HeapFree(heap, bindings);
    accessorStatus = static_cast<uint32_t*>(qsvm_HeapAlloc(heap, count * sizeof(uint32_t), 0));
    bindings = static_cast<DBBINDING*>(qsvm_HeapAlloc(heap, count * sizeof(DBBINDING), 0));
    if (!accessorStatus || !bindings) {
        qsvm_HeapFree(heap, accessorStatus);
        qsvm_HeapFree(heap, bindings);
        accessorStatus = nullptr;
        bindings = nullptr;
        if (errorHolder) errorHolder->ReportSystemError(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    memset(accessorStatus, 0, count * sizeof(uint32_t));
    memcpy(bindings, templ, count * sizeof(DBBINDING));
    templateBindings = count;
    boundColumns = count;

    IUnknown* failed = schemaInterface;
    const IID* failedIid = &IID_IDBSchemaRowset;
    IUnknown* rows = nullptr;
    HRESULT hr = schemaInterface->GetRowset(nullptr, schema, restrictionCount, restrictions, IID_IRowset, 0, nullptr,
                                            &rows);
    if (SUCCEEDED(hr) && !rows) hr = E_FAIL;
    if (SUCCEEDED(hr)) {
        if (rowInterface) rowInterface->Release();
        rowInterface = static_cast<IRowset*>(rows);
        rows = nullptr;
    }
    HRESULT opened = hr;

    // The key's name: a provider may keep it at another ordinal, or lack it.
    if (SUCCEEDED(hr) && (schema == DBSCHEMA_PRIMARY_KEYS || schema == DBSCHEMA_FOREIGN_KEYS)) {
        bool primary = schema == DBSCHEMA_PRIMARY_KEYS;
        DBORDINAL expected = primary ? kPrimaryKeyNameOrdinal : kForeignKeyNameOrdinal;
        DBORDINAL columns = 0;
        DBCOLUMNINFO* info = nullptr;
        OLECHAR* strings = nullptr;
        HRESULT got = GetColumnInfo(&columns, &info, &strings);
        if (FAILED(got)) {
            CoTaskMemFree(info);
            CoTaskMemFree(strings);
            Close();
            return got;
        }
        DBORDINAL found = 0;
        for (DBORDINAL k = 0; k < columns && !found; ++k)
            if (info[k].iOrdinal != 0 && ColumnNamed(heap, info[k].pwszName, primary ? "PK_NAME" : "FK_NAME"))
                found = info[k].iOrdinal;
        if (!found) {
            --boundColumns; // the name binding is the template's last
        } else if (found != expected) {
            for (DBCOUNTITEM k = 0; k < boundColumns; ++k)
                if (bindings[k].iOrdinal == expected) bindings[k].iOrdinal = found;
        }
        CoTaskMemFree(info);
        CoTaskMemFree(strings);
    }

    if (SUCCEEDED(hr)) {
        failed = rowInterface;
        failedIid = &IID_IRowset;
        if (!accessor) hr = rowInterface->QueryInterface(IID_IAccessor, reinterpret_cast<void**>(&accessor));
        if (FAILED(hr)) {
            accessor = nullptr;
        } else {
            failed = accessor;
            failedIid = &IID_IAccessor;
            hr = accessor->CreateAccessor(DBACCESSOR_ROWDATA, boundColumns, bindings, 0, &accessorHandle,
                                          accessorStatus);
        }
    }
    // A success code other than S_OK (some restriction not applied, for
    // example) still delivers rows: only a failure closes the rowset.
    if (FAILED(hr)) {
        if (errorHolder) errorHolder->ReportOleError(failed, *failedIid);
        Close();
        return hr;
    }
    return hr == S_OK ? opened : hr;
}

namespace {

// Holds the schema interface for the one opening.
template <class R>
HRESULT OpenWith(OleRowset* rowset, IDBSchemaRowset*& held, IDBSchemaRowset* schema, const Template<R>& t,
                 REFGUID guid, ULONG count, VARIANT* restrictions) {
    if (schema) schema->AddRef();
    if (held) held->Release();
    held = schema;
    HRESULT hr = rowset->OpenSchemaRowset(t.bindings, t.count, guid, count, restrictions);
    if (held) held->Release();
    held = nullptr;
    return hr;
}

} // namespace

HRESULT OleRowset::OpenProviderTypes(IDBSchemaRowset* s, ULONG n, VARIANT* v) {
    return OpenWith(this, schemaInterface, s, ProviderTypeTemplate(), DBSCHEMA_PROVIDER_TYPES, n, v);
}
HRESULT OleRowset::OpenTables(IDBSchemaRowset* s, ULONG n, VARIANT* v) {
    return OpenWith(this, schemaInterface, s, TableTemplate(), DBSCHEMA_TABLES, n, v);
}
HRESULT OleRowset::OpenColumns(IDBSchemaRowset* s, ULONG n, VARIANT* v) {
    return OpenWith(this, schemaInterface, s, ColumnTemplate(), DBSCHEMA_COLUMNS, n, v);
}
HRESULT OleRowset::OpenIndexes(IDBSchemaRowset* s, ULONG n, VARIANT* v) {
    return OpenWith(this, schemaInterface, s, IndexTemplate(), DBSCHEMA_INDEXES, n, v);
}
HRESULT OleRowset::OpenPrimaryKeys(IDBSchemaRowset* s, ULONG n, VARIANT* v) {
    return OpenWith(this, schemaInterface, s, PrimaryKeyTemplate(), DBSCHEMA_PRIMARY_KEYS, n, v);
}
HRESULT OleRowset::OpenForeignKeys(IDBSchemaRowset* s, ULONG n, VARIANT* v) {
    return OpenWith(this, schemaInterface, s, ForeignKeyTemplate(), DBSCHEMA_FOREIGN_KEYS, n, v);
}
HRESULT OleRowset::OpenConstraintColumns(IDBSchemaRowset* s, ULONG n, VARIANT* v) {
    return OpenWith(this, schemaInterface, s, NameTemplate(4), DBSCHEMA_CONSTRAINT_COLUMN_USAGE, n, v);
}
HRESULT OleRowset::OpenTableConstraints(IDBSchemaRowset* s, ULONG n, VARIANT* v) {
    return OpenWith(this, schemaInterface, s, NameTemplate(3), DBSCHEMA_TABLE_CONSTRAINTS, n, v);
}
HRESULT OleRowset::OpenProcedureParameters(IDBSchemaRowset* s, ULONG n, VARIANT* v) {
    return OpenWith(this, schemaInterface, s, ProcedureParameterTemplate(), DBSCHEMA_PROCEDURE_PARAMETERS, n, v);
}
HRESULT OleRowset::OpenProcedures(IDBSchemaRowset* s, ULONG n, VARIANT* v) {
    return OpenWith(this, schemaInterface, s, ProcedureTemplate(false), DBSCHEMA_PROCEDURES, n, v);
}
HRESULT OleRowset::OpenProcedureDefinitions(IDBSchemaRowset* s, ULONG n, VARIANT* v) {
    return OpenWith(this, schemaInterface, s, ProcedureTemplate(true), DBSCHEMA_PROCEDURES, n, v);
}
