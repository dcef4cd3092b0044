// A rowset over rows held in memory: the columns rowset that describes a
// result, and the lists the provider builds itself (enumerators, schema
// rowsets, a table that IOpenRowset reads whole). A query's own rows are
// read as they are fetched (src/query_rowset.h). It offers IRowset, IAccessor, IColumnsInfo,
// IColumnsRowset and IRowsetInfo; the values of a result reach the caller's
// bindings through the data conversion routine.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "oledb/api.h"

namespace oledb {

// One value of a result: its type and bytes (a text as UTF-16 without its
// terminator), or null.
struct Cell {
    bool null = true;
    DBTYPE type = DBTYPE_EMPTY;
    std::vector<uint8_t> data;

    static Cell Null() { return {}; }
    static Cell Of(DBTYPE type, const void* bytes, size_t size);
    static Cell Text(const std::u16string& text);
    static Cell Integer(int64_t value);
    static Cell Real(double value);
    static Cell Guid(const GUID& value);
};

struct ResultColumn {
    std::u16string name;
    DBTYPE type = DBTYPE_WSTR;
    DBLENGTH size = 0;
    BYTE precision = 255;
    BYTE scale = 255;
    DBCOLUMNFLAGS flags = 0;
    DBID id{}; // DBKIND_NAME with the name unless set
    // What the columns rowset tells of the column.
    bool autoIncrement = false;
    bool caseSensitive = false;
    bool unique = false;
};

struct ResultTable {
    std::vector<ResultColumn> columns;
    std::vector<std::vector<Cell>> rows;
    // A list the provider builds itself rather than a statement's result:
    // its cells are numbers (DBTYPE_I8, DBTYPE_R8), texts or GUIDs in any
    // column and convert to a binding's type on their own terms; its names
    // match ignoring case; it describes its rowset properties and reports
    // through error records.
    bool listed = false;
};

// The accessors of a rowset or a command: their bindings and reference
// counts, behind the handles handed out.
class AccessorSet {
public:
    struct Entry {
        DBACCESSORFLAGS flags = 0;
        std::vector<DBBINDING> bindings;
        DBLENGTH rowSize = 0;
        DBREFCOUNT refs = 1;
    };
    const Entry* find(HACCESSOR accessor) const;
    HACCESSOR add(DBACCESSORFLAGS flags, const DBBINDING bindings[], DBCOUNTITEM count, DBLENGTH rowSize);
    // Gives each binding the status check answers (into statuses when
    // given) and adds the accessor when all are DBBINDSTATUS_OK; else
    // DB_E_ERRORSOCCURRED.
    template <class Check>
    HRESULT add_checked(DBACCESSORFLAGS flags, const DBBINDING bindings[], DBCOUNTITEM count, DBLENGTH rowSize,
                        DBBINDSTATUS statuses[], Check check, HACCESSOR* accessor) {
        bool failed = false;
        for (DBCOUNTITEM k = 0; k < count; ++k) {
            DBBINDSTATUS st = check(bindings[k]);
            if (statuses) statuses[k] = st;
            if (st != DBBINDSTATUS_OK) failed = true;
        }
        if (failed) return DB_E_ERRORSOCCURRED;
        *accessor = add(flags, bindings, count, rowSize);
        return S_OK;
    }
    // IAccessor::CreateAccessor of a rowset: the checks every rowset makes
    // (a place for the handle, bindings when there are any, row data only,
    // nothing passed by reference, and no null accessor where the rowset
    // takes none), then add_checked.
    template <class Check>
    HRESULT create_row_accessor(DBACCESSORFLAGS flags, DBCOUNTITEM count, const DBBINDING bindings[], DBLENGTH rowSize,
                                HACCESSOR* accessor, DBBINDSTATUS statuses[], bool nullAccessor, Check check) {
        if (!accessor) return E_INVALIDARG;
        *accessor = DB_NULL_HACCESSOR;
        if (count && !bindings) return E_INVALIDARG;
        if (!(flags & DBACCESSOR_ROWDATA) || (flags & DBACCESSOR_PARAMETERDATA)) return DB_E_BADACCESSORFLAGS;
        if (flags & DBACCESSOR_PASSBYREF) return DB_E_BYREFACCESSORNOTSUPPORTED;
        if (!nullAccessor && count == 0) return DB_E_NULLACCESSORNOTSUPPORTED;
        return add_checked(flags, bindings, count, rowSize, statuses, check, accessor);
    }
    // IAccessor::AddRefAccessor, GetBindings and ReleaseAccessor.
    HRESULT add_ref(HACCESSOR accessor, DBREFCOUNT* refs);
    HRESULT get_bindings(HACCESSOR accessor, DBACCESSORFLAGS* flags, DBCOUNTITEM* count, DBBINDING** bindings) const;
    HRESULT release(HACCESSOR accessor, DBREFCOUNT* refs);

private:
    std::map<HACCESSOR, Entry> entries_;
    HACCESSOR last_ = 0;
};

// IRowset::AddRefRows and ReleaseRows: change(row, &left) changes the count
// of a row the rowset holds, leaving the new count in left, and answers
// false for a row it does not hold.
template <class Change>
HRESULT change_row_refs(DBCOUNTITEM count, const HROW rows[], DBREFCOUNT refs[], DBROWSTATUS statuses[],
                        Change change) {
    if (count && !rows) return E_INVALIDARG;
    size_t bad = 0;
    for (DBCOUNTITEM k = 0; k < count; ++k) {
        DBREFCOUNT left = 0;
        DBROWSTATUS st = DBROWSTATUS_S_OK;
        if (!change(rows[k], &left)) {
            st = DBROWSTATUS_E_INVALID;
            ++bad;
        }
        if (refs) refs[k] = left;
        if (statuses) statuses[k] = st;
    }
    if (!bad) return S_OK;
    return bad < count ? DB_S_ERRORSOCCURRED : DB_E_ERRORSOCCURRED;
}

// Converts one cell, stored in its own type, to a column's type and then to
// the type a binding asks for (convert_value's answers).
HRESULT convert_cell(const Cell& cell, const ResultColumn& column, DBTYPE target, void* dst, DBLENGTH max,
                     DBLENGTH* length, DBSTATUS* status, BYTE precision, BYTE scale);
// The same for a value of type srcType at src; staging is room for the
// value in the column's type when that differs from the target, reused
// from value to value.
HRESULT convert_stored(DBTYPE srcType, const void* src, DBLENGTH srcLength, const ResultColumn& column,
                       DBTYPE target, void* dst, DBLENGTH max, DBLENGTH* length, DBSTATUS* status, BYTE precision,
                       BYTE scale, std::vector<uint8_t>& staging);

// The bookmark column of a rowset whose consumer asked for bookmarks
// (DBPROP_BOOKMARKS or DBPROP_IRowsetLocate): ordinal 0, before the
// result's columns. A row's bookmark is its position in the result from 1,
// an 8-byte unsigned number; bound as DBTYPE_BYTES it is those 8 bytes.
const ResultColumn& bookmark_column();

// What CreateAccessor answers for one binding of a result's row data; with
// bookmark, ordinal 0 is the bookmark column.
DBBINDSTATUS result_bind_status(const std::vector<ResultColumn>& columns, const DBBINDING& b, DBLENGTH rowSize,
                                bool bookmark = false);
// IColumnsRowset over result columns: the optional columns it offers and
// the columns rowset (source is what that rowset names as its
// specification), the bookmark column first when there is one; with the
// checks of GetColumnsRowset's arguments (no aggregation, no properties).
HRESULT available_result_columns(DBORDINAL* count, DBID** ids);
HRESULT result_columns_rowset(const std::vector<ResultColumn>& columns, IUnknown* source, IUnknown* outer,
                              DBORDINAL count, const DBID optional[], REFIID iid, ULONG propertySets,
                              IUnknown** rowset, bool bookmark = false);

// A new rowset over the table, answering the requested interface; source
// is what IRowsetInfo::GetSpecification answers (may be null, a reference
// is held).
__attribute__((visibility("default"))) HRESULT make_table_rowset(std::shared_ptr<const ResultTable> table,
                                                                 IUnknown* source, REFIID iid, IUnknown** rowset);

// IColumnsInfo over result columns, for the rowset and the prepared
// command; with bookmark, the bookmark column comes first, at ordinal 0.
HRESULT describe_result_columns(const std::vector<ResultColumn>& columns, DBORDINAL* count, DBCOLUMNINFO** info,
                                OLECHAR** strings, bool bookmark = false);
HRESULT map_result_column_ids(const std::vector<ResultColumn>& columns, DBORDINAL count, const DBID ids[],
                              DBORDINAL out[], bool bookmark = false);

} // namespace oledb
