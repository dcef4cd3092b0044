// The rowset over a result held in memory.

#include "oledb/table_rowset.h"

#include <cstring>
#include <map>

#include "com/errors.h"
#include "com/object.h"
#include "oledb/data_convert.h"
#include "provider.h"

namespace oledb {

// The bytes are copied, so the cell owns its value and the caller's buffer may go at once. The
// size is taken as given and not checked against the type.
Cell Cell::Of(DBTYPE type, const void* bytes, size_t size) {
    Cell c;
    c.null = false;
    c.type = type;
    auto* b = static_cast<const uint8_t*>(bytes);
    c.data.assign(b, b + size);
    return c;
}

// The size is in bytes, two for each UTF-16 unit, and leaves out the terminator: a text of 3 units
// is stored as 6 bytes.
Cell Cell::Text(const std::u16string& text) { return Of(DBTYPE_WSTR, text.data(), text.size() * 2); }

// The pointer goes into entries_, so it must not be used once release has erased that entry.
const AccessorSet::Entry* AccessorSet::find(HACCESSOR accessor) const {
    auto a = entries_.find(accessor);
    return a == entries_.end() ? nullptr : &a->second;
}

// Copies the bindings, so the caller's array need not outlive the call. The handle comes from
// incrementing last_, so releasing an accessor does not free its handle for the next one.
HACCESSOR AccessorSet::add(DBACCESSORFLAGS flags, const DBBINDING bindings[], DBCOUNTITEM count, DBLENGTH rowSize) {
    Entry e;
    e.flags = flags;
    e.bindings.assign(bindings, bindings + count);
    e.rowSize = rowSize;
    HACCESSOR h = ++last_;
    entries_[h] = std::move(e);
    return h;
}

HRESULT AccessorSet::add_ref(HACCESSOR accessor, DBREFCOUNT* refs) {
    auto a = entries_.find(accessor);
    if (a == entries_.end()) return DB_E_BADACCESSORHANDLE;
    ++a->second.refs;
    if (refs) *refs = a->second.refs;
    return S_OK;
}

// The caller gets its own copy of the bindings, which it frees with CoTaskMemFree. An accessor
// without bindings gives a count of 0 and a null array.
HRESULT AccessorSet::get_bindings(HACCESSOR accessor, DBACCESSORFLAGS* flags, DBCOUNTITEM* count,
                                  DBBINDING** bindings) const {
    if (!flags || !count || !bindings) return E_INVALIDARG;
    const Entry* e = find(accessor);
    if (!e) return DB_E_BADACCESSORHANDLE;
    *flags = e->flags;
    *count = e->bindings.size();
    *bindings = nullptr;
    if (*count) {
        *bindings = static_cast<DBBINDING*>(CoTaskMemAlloc(*count * sizeof(DBBINDING)));
        if (!*bindings) return E_OUTOFMEMORY;
        memcpy(*bindings, e->bindings.data(), *count * sizeof(DBBINDING));
    }
    return S_OK;
}

HRESULT AccessorSet::release(HACCESSOR accessor, DBREFCOUNT* refs) {
    auto a = entries_.find(accessor);
    if (a == entries_.end()) return DB_E_BADACCESSORHANDLE;
    // Kept in a local because the entry, and its count with it, may be erased before refs is
    // written.
    DBREFCOUNT left = --a->second.refs;
    if (!left) entries_.erase(a);
    if (refs) *refs = left;
    return S_OK;
}

namespace {

bool variable_type(DBTYPE t) { return t == DBTYPE_STR || t == DBTYPE_WSTR || t == DBTYPE_BYTES || t == DBTYPE_VARNUMERIC; }

} // namespace

// Converts one cell into dst. When the value's own type differs from its column's, this takes two
// steps: to the column's type in a staging buffer, then from there to the target. A text stored in
// an integer column is thus read as an integer first, even for a consumer that asks for text. If
// the first step fails, the call ends with that step's status and leaves length as it was.
HRESULT convert_cell(const Cell& cell, const ResultColumn& column, DBTYPE target, void* dst, DBLENGTH max,
                     DBLENGTH* length, DBSTATUS* status, BYTE precision, BYTE scale) {
    // dst is not touched for a null; the status, not the length of 0, tells it from an empty
    // value.
    if (cell.null) {
        *status = DBSTATUS_S_ISNULL;
        if (length) *length = 0;
        return S_OK;
    }
    const void* src = cell.data.data();
    DBLENGTH srcLength = cell.data.size();
    DBTYPE srcType = cell.type;
    // Declared out here because src may point into it until the last conversion has returned.
    std::vector<uint8_t> staged;
    if (cell.type != column.type) {
        // The stored value is first made a value of the column's type, as
        // the column holds it.
        DBLENGTH need = fixed_size(column.type);
        DBSTATUS st = DBSTATUS_S_OK;
        // 255 marks a column that has no precision or scale; the conversion is given 0 instead.
        BYTE p = column.precision == 255 ? 0 : column.precision;
        BYTE s = column.scale == 255 ? 0 : column.scale;
        if (variable_type(column.type)) {
            // A variable-length type has no size known beforehand, so a first pass without a
            // buffer asks for the length.
            HRESULT hr = convert_value(cell.type, column.type, srcLength, &need, src, nullptr, 0, DBSTATUS_S_OK, &st,
                                       p, s, 0);
            if (FAILED(hr) && column.type != DBTYPE_VARNUMERIC) {
                *status = st;
                return hr;
            }
            // A VARNUMERIC gets a set size, 3 bytes for precision, scale and sign and 16 for the
            // digits, which is why a failed measuring pass does not stop it above. The others get
            // 2 bytes more, room for a UTF-16 terminator: a need of 10 becomes 12, and the buffer
            // 20 with the 8 spare bytes.
            need = column.type == DBTYPE_VARNUMERIC ? 3 + 16 : need + 2;
        }
        staged.resize(size_t(need) + 8);
        DBLENGTH got = 0;
        HRESULT hr = convert_value(cell.type, column.type, srcLength, &got, src, staged.data(), DBLENGTH(staged.size()),
                                   DBSTATUS_S_OK, &st, p, s, 0);
        if (FAILED(hr)) {
            *status = st;
            return hr;
        }
        src = staged.data();
        srcLength = got;
        srcType = column.type;
    }
    return convert_value(srcType, target, srcLength, length, src, dst, max, DBSTATUS_S_OK, status, precision, scale, 0);
}

namespace {

// Reads only those union members that the kind makes valid. Names compare by exact text, case
// included, and a null name matches nothing, not even another null. Kinds without a case here are
// never equal.
bool same_id(const DBID& a, const DBID& b) {
    if (a.eKind != b.eKind) return false;
    switch (a.eKind) {
    case DBKIND_GUID_PROPID: return a.uGuid.guid == b.uGuid.guid && a.uName.ulPropid == b.uName.ulPropid;
    case DBKIND_PROPID: return a.uName.ulPropid == b.uName.ulPropid;
    case DBKIND_GUID: return a.uGuid.guid == b.uGuid.guid;
    case DBKIND_NAME:
        return a.uName.pwszName && b.uName.pwszName &&
               std::u16string_view(a.uName.pwszName) == std::u16string_view(b.uName.pwszName);
    default: return false;
    }
}

// Property ids of the required columns of a columns rowset.
enum : ULONG {
    kColumnIdName = 2,
    kColumnGuid = 3,
    kColumnPropId = 4,
    kColumnName = 5,
    kColumnNumber = 6,
    kColumnType = 7,
    kColumnTypeInfo = 8,
    kColumnSize = 9,
    kColumnPrecision = 10,
    kColumnScale = 11,
    kColumnFlags = 12,
};

// The optional columns of the columns rowset, in their order.
const ULONG kOptionalColumns[] = {DBCOLUMN_PROPID_ISAUTOINCREMENT, DBCOLUMN_PROPID_ISCASESENSITIVE,
                                  DBCOLUMN_PROPID_OCTETLENGTH, DBCOLUMN_PROPID_ISUNIQUE};

// The most bytes a value of the column takes, for texts and bytes.
ULONG octet_length(const ResultColumn& c) {
    switch (c.type) {
    case DBTYPE_STR: case DBTYPE_BYTES: return ULONG(c.size);
    // A size of 128 characters gives 256 bytes. The limit is tested before doubling, so a size
    // above 1073741823 gives 0x7fffffff and not a product cut to fit ULONG.
    case DBTYPE_WSTR: return c.size > 0x7fffffff / 2 ? 0x7fffffff : ULONG(c.size * 2);
    default: return 0;
    }
}

// Serves a finished ResultTable through the OLE DB rowset interfaces. A consumer makes an
// accessor, fetches row handles with GetNextRows, copies values out with GetData and gives the
// handles back with ReleaseRows. A handle is the row's index plus one, so there are no row
// objects: held_ says which handles are good and how many references each has. CreateAccessor
// checks the bindings against the columns, and GetData relies on that when it indexes by ordinal.
// GetColumnsRowset describes the columns by building a second table and serving it with this same
// class.
class TableRowset
    : public HookedObject<TableRowset, IRowset, IAccessor, IColumnsInfo, IColumnsRowset, IRowsetInfo,
                         ISupportErrorInfo> {
public:
    // source may be null. Otherwise the rowset holds a reference to it until its own end, so
    // GetSpecification can ask it for interfaces at any time.
    TableRowset(std::shared_ptr<const ResultTable> table, IUnknown* source) : table_(std::move(table)), source_(source) {
        if (source_) source_->AddRef();
    }
    ~TableRowset() override {
        if (source_) source_->Release();
    }

    // Its failures are told by their HRESULTs alone: the thread's error
    // object is not the rowset's.
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID) override { return S_FALSE; }

    // IRowset
    HRESULT STDMETHODCALLTYPE AddRefRows(DBCOUNTITEM count, const HROW rows[], DBREFCOUNT refs[],
                                         DBROWSTATUS statuses[]) override {
        return change_rows(count, rows, refs, statuses, +1);
    }
    HRESULT STDMETHODCALLTYPE GetData(HROW row, HACCESSOR accessor, void* data) override {
        const AccessorSet::Entry* a = accessors_.find(accessor);
        if (!a || !(a->flags & DBACCESSOR_ROWDATA)) return DB_E_BADACCESSORHANDLE;
        auto held = held_.find(row);
        // Being in the table is not enough: a handle whose references have all been released is
        // refused until its row is fetched again.
        if (held == held_.end() || row == 0 || row > table_->rows.size()) return DB_E_BADROWHANDLE;
        // A null data is accepted only with an accessor that has no bindings, since nothing is
        // written then.
        if (!data && !a->bindings.empty()) return E_INVALIDARG;
        const auto& cells = table_->rows[row - 1];
        size_t good = 0, bad = 0;
        for (const DBBINDING& b : a->bindings) {
            auto* base = static_cast<uint8_t*>(data);
            // CreateAccessor has refused ordinals of 0 and past the last column, so the
            // subtraction stays in range. The cell lookups further need each row of the table to
            // have a cell for each column.
            const ResultColumn& column = table_->columns[b.iOrdinal - 1];
            DBSTATUS status = DBSTATUS_S_OK;
            DBLENGTH length = 0;
            std::vector<uint8_t> scratch;
            void* value = base + b.obValue;
            DBLENGTH max = b.cbMaxLen;
            if (!(b.dwPart & DBPART_VALUE)) {
                // Length or status only: the value is converted aside.
                DBLENGTH need = fixed_size(b.wType);
                // A type without a fixed size is measured by converting into no buffer. For a null
                // cell need comes back as 0, and the 8 extra bytes still give a buffer to point
                // at.
                if (!need) convert_cell(cells[b.iOrdinal - 1], column, b.wType, nullptr, 0, &need, &status,
                                        b.bPrecision, b.bScale);
                scratch.resize(size_t(need) + 8);
                value = scratch.data();
                max = DBLENGTH(scratch.size());
            }
            // The returned HRESULT is not used: the status tells how each binding went, and a
            // column that fails does not keep the later ones from being filled.
            convert_cell(cells[b.iOrdinal - 1], column, b.wType, value, max, &length, &status, b.bPrecision,
                         b.bScale);
            // Copied bytewise because the offsets are the consumer's and need not be aligned for
            // the type.
            if (b.dwPart & DBPART_LENGTH) memcpy(base + b.obLength, &length, sizeof length);
            if (b.dwPart & DBPART_STATUS) memcpy(base + b.obStatus, &status, sizeof status);
            if (status == DBSTATUS_S_OK || status == DBSTATUS_S_ISNULL) ++good;
            else if (status == DBSTATUS_S_TRUNCATED) ++good, ++bad;
            else ++bad;
        }
        if (!bad) return S_OK;
        return good ? DB_S_ERRORSOCCURRED : DB_E_ERRORSOCCURRED;
    }
    // Skips offset rows from next_, then gives out up to count handles with one reference each.
    // With 10 rows, next_ at 8, no offset and a count of 5, the caller gets handles 9 and 10,
    // next_ becomes 10, and the result is DB_S_ENDOFROWSET because fewer rows came than were asked
    // for. Negative offsets and counts are refused, as the rowset is read forward only.
    HRESULT STDMETHODCALLTYPE GetNextRows(HCHAPTER, DBROWOFFSET offset, DBROWCOUNT count, DBCOUNTITEM* obtained,
                                          HROW** rows) override {
        if (!obtained || !rows) return E_INVALIDARG;
        *obtained = 0;
        if (offset < 0) return DB_E_CANTSCROLLBACKWARDS;
        if (count < 0) return DB_E_CANTFETCHBACKWARDS;
        size_t total = table_->rows.size();
        size_t start = next_ + size_t(offset);
        if (start > total) start = total;
        size_t n = std::min(size_t(count), total - start);
        if (n) {
            HROW* out = *rows;
            // A null *rows asks for an array, which the caller frees with CoTaskMemFree; otherwise
            // the handles go into the caller's own array, which must have room for them. The
            // allocation comes before any change to held_ or next_, so when memory runs out the
            // same rows can be fetched again.
            if (!out) {
                out = static_cast<HROW*>(CoTaskMemAlloc(n * sizeof(HROW)));
                if (!out) return E_OUTOFMEMORY;
                *rows = out;
            }
            for (size_t k = 0; k < n; ++k) {
                HROW h = HROW(start + k + 1);
                out[k] = h;
                // A new entry starts at 0 and becomes 1. A row fetched again after RestartPosition
                // while still held goes to 2 and then needs two releases.
                ++held_[h];
            }
        }
        next_ = start + n;
        *obtained = n;
        return n < size_t(count) ? DB_S_ENDOFROWSET : S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseRows(DBCOUNTITEM count, const HROW rows[], DBROWOPTIONS[], DBREFCOUNT refs[],
                                          DBROWSTATUS statuses[]) override {
        return change_rows(count, rows, refs, statuses, -1);
    }
    HRESULT STDMETHODCALLTYPE RestartPosition(HCHAPTER) override {
        // Only the position goes back. Handles already given out stay held and keep naming the
        // same rows.
        next_ = 0;
        return S_OK;
    }

    // IAccessor
    HRESULT STDMETHODCALLTYPE AddRefAccessor(HACCESSOR accessor, DBREFCOUNT* refs) override {
        return accessors_.add_ref(accessor, refs);
    }
    // Goes through all the bindings even after a bad one, so statuses reports on each of them, yet
    // a single bad binding means that no accessor is made and the handle stays DB_NULL_HACCESSOR.
    // Only accessors for row data are accepted, not those for parameters or by reference.
    HRESULT STDMETHODCALLTYPE CreateAccessor(DBACCESSORFLAGS flags, DBCOUNTITEM count, const DBBINDING bindings[],
                                             DBLENGTH rowSize, HACCESSOR* accessor, DBBINDSTATUS statuses[]) override {
        if (!accessor) return E_INVALIDARG;
        *accessor = DB_NULL_HACCESSOR;
        if (count && !bindings) return E_INVALIDARG;
        if (!(flags & DBACCESSOR_ROWDATA) || (flags & DBACCESSOR_PARAMETERDATA)) return DB_E_BADACCESSORFLAGS;
        if (flags & DBACCESSOR_PASSBYREF) return DB_E_BYREFACCESSORNOTSUPPORTED;
        bool failed = false;
        for (DBCOUNTITEM k = 0; k < count; ++k) {
            const DBBINDING& b = bindings[k];
            DBBINDSTATUS st = DBBINDSTATUS_OK;
            // Tested first because the conversion check further down indexes the columns by this
            // ordinal. Ordinal 0, the bookmark column in OLE DB, is refused here too.
            if (b.iOrdinal == 0 || b.iOrdinal > table_->columns.size()) st = DBBINDSTATUS_BADORDINAL;
            else if (!(b.dwPart & (DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS)) ||
                     (b.dwPart & ~DWORD(DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS)) ||
                     b.dwMemOwner != DBMEMOWNER_CLIENTOWNED)
                st = DBBINDSTATUS_BADBINDINFO;
            else if (!can_convert(table_->columns[b.iOrdinal - 1].type, b.wType))
                st = DBBINDSTATUS_UNSUPPORTEDCONVERSION;
            else if (rowSize && (b.dwPart & DBPART_VALUE) && b.obValue + value_room(b) > rowSize)
                st = DBBINDSTATUS_BADBINDINFO;
            if (statuses) statuses[k] = st;
            if (st != DBBINDSTATUS_OK) failed = true;
        }
        if (failed) return DB_E_ERRORSOCCURRED;
        *accessor = accessors_.add(flags, bindings, count, rowSize);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBindings(HACCESSOR accessor, DBACCESSORFLAGS* flags, DBCOUNTITEM* count,
                                          DBBINDING** bindings) override {
        return accessors_.get_bindings(accessor, flags, count, bindings);
    }
    HRESULT STDMETHODCALLTYPE ReleaseAccessor(HACCESSOR accessor, DBREFCOUNT* refs) override {
        return accessors_.release(accessor, refs);
    }

    // IColumnsInfo
    HRESULT STDMETHODCALLTYPE GetColumnInfo(DBORDINAL* count, DBCOLUMNINFO** info, OLECHAR** strings) override {
        return describe_columns(table_->columns, count, info, strings);
    }
    HRESULT STDMETHODCALLTYPE MapColumnIDs(DBORDINAL count, const DBID ids[], DBORDINAL columns[]) override {
        return map_column_ids(table_->columns, count, ids, columns);
    }

    // IColumnsRowset
    HRESULT STDMETHODCALLTYPE GetAvailableColumns(DBORDINAL* count, DBID** ids) override {
        if (!count || !ids) return E_INVALIDARG;
        size_t n = sizeof kOptionalColumns / sizeof kOptionalColumns[0];
        *ids = static_cast<DBID*>(CoTaskMemAlloc(n * sizeof(DBID)));
        // The comma expression also clears the count, so that it agrees with the null array.
        if (!*ids) return (*count = 0), E_OUTOFMEMORY;
        for (size_t k = 0; k < n; ++k) (*ids)[k] = dbcolumn_id(kOptionalColumns[k]);
        *count = n;
        return S_OK;
    }
    // Builds a table with one row for each column of this rowset and serves it through a rowset of
    // its own. Its columns are the required ones in the order listed below, then the optional ones
    // in the order the caller names them. An id that is not in kOptionalColumns ends the call with
    // DB_E_BADCOLUMNID before any rowset is made.
    HRESULT STDMETHODCALLTYPE GetColumnsRowset(IUnknown* outer, DBORDINAL count, const DBID optional[], REFIID iid,
                                               ULONG propertySets, DBPROPSET[], IUnknown** rowset) override {
        if (!rowset) return E_INVALIDARG;
        *rowset = nullptr;
        if (outer) return DB_E_NOAGGREGATION;
        if (propertySets) return DB_E_ERRORSOCCURRED;
        auto table = std::make_shared<ResultTable>();
        const struct {
            ULONG id;
            const char16_t* name;
            DBTYPE type;
        } required[] = {
            {kColumnIdName, u"DBCOLUMN_IDNAME", DBTYPE_WSTR},     {kColumnGuid, u"DBCOLUMN_GUID", DBTYPE_GUID},
            {kColumnPropId, u"DBCOLUMN_PROPID", DBTYPE_UI4},      {kColumnName, u"DBCOLUMN_NAME", DBTYPE_WSTR},
            {kColumnNumber, u"DBCOLUMN_NUMBER", DBTYPE_UI4},      {kColumnType, u"DBCOLUMN_TYPE", DBTYPE_UI2},
            {kColumnTypeInfo, u"DBCOLUMN_TYPEINFO", DBTYPE_BYTES}, {kColumnSize, u"DBCOLUMN_COLUMNSIZE", DBTYPE_UI4},
            {kColumnPrecision, u"DBCOLUMN_PRECISION", DBTYPE_UI2}, {kColumnScale, u"DBCOLUMN_SCALE", DBTYPE_I2},
            {kColumnFlags, u"DBCOLUMN_FLAGS", DBTYPE_UI4},
        };
        for (const auto& r : required) add_meta_column(*table, r.id, r.name, r.type);
        for (DBORDINAL k = 0; k < count; ++k) {
            const DBID& id = optional[k];
            ULONG which = 0;
            for (ULONG o : kOptionalColumns)
                if (same_id(id, dbcolumn_id(o))) which = o;
            if (!which) return DB_E_BADCOLUMNID;
            add_meta_column(*table, which, nullptr, which == DBCOLUMN_PROPID_OCTETLENGTH ? DBTYPE_UI4 : DBTYPE_BOOL);
        }
        ULONG number = 0;
        for (const ResultColumn& c : table_->columns) {
            // Counted from 1, to agree with the ordinals that GetColumnInfo reports and bindings
            // use.
            ++number;
            std::vector<Cell> row;
            auto u4 = [](ULONG v) { return Cell::Of(DBTYPE_UI4, &v, sizeof v); };
            auto flag = [](bool b) {
                VARIANT_BOOL v = b ? VARIANT_TRUE : VARIANT_FALSE;
                return Cell::Of(DBTYPE_BOOL, &v, sizeof v);
            };
            // Walking the new table's own columns keeps the cells in step with whatever optional
            // columns were added. Each case must push exactly one cell, or the later ones would
            // land under the wrong column.
            for (const ResultColumn& meta : table->columns) {
                ULONG id = meta.id.uName.ulPropid;
                switch (id) {
                case kColumnIdName: row.push_back(Cell::Text(c.name)); break;
                case kColumnName: row.push_back(Cell::Text(c.name)); break;
                case kColumnNumber: row.push_back(u4(number)); break;
                case kColumnType: {
                    USHORT t = c.type;
                    row.push_back(Cell::Of(DBTYPE_UI2, &t, sizeof t));
                    break;
                }
                case kColumnSize: row.push_back(u4(ULONG(c.size))); break;
                case kColumnPrecision: {
                    // Widened to the two bytes of DBTYPE_UI2, which the column is declared with;
                    // with the two types equal, convert_cell needs no staging step.
                    USHORT p = c.precision;
                    row.push_back(c.precision == 255 ? Cell::Null() : Cell::Of(DBTYPE_UI2, &p, sizeof p));
                    break;
                }
                case kColumnScale: {
                    SHORT s = c.scale;
                    row.push_back(c.scale == 255 ? Cell::Null() : Cell::Of(DBTYPE_I2, &s, sizeof s));
                    break;
                }
                case kColumnFlags: row.push_back(u4(c.flags)); break;
                case DBCOLUMN_PROPID_ISAUTOINCREMENT: row.push_back(flag(c.autoIncrement)); break;
                case DBCOLUMN_PROPID_ISCASESENSITIVE: row.push_back(flag(c.caseSensitive)); break;
                case DBCOLUMN_PROPID_ISUNIQUE: row.push_back(flag(c.unique)); break;
                case DBCOLUMN_PROPID_OCTETLENGTH:
                    // An octet length of 0, as for numbers and dates, is shown as null.
                    row.push_back(octet_length(c) ? u4(octet_length(c)) : Cell::Null());
                    break;
                // Reached by the GUID, property id and type info columns.
                default: row.push_back(Cell::Null()); break;
                }
            }
            table->rows.push_back(std::move(row));
        }
        // The object has several IUnknown bases, so the cast picks one. The new rowset holds this
        // one as its source: it keeps it alive, and its GetSpecification leads back here.
        IRowset* made = make_table_rowset(table, static_cast<IRowset*>(this));
        HRESULT hr = made->QueryInterface(iid, reinterpret_cast<void**>(rowset));
        // On success the caller holds the reference that QueryInterface added, and this one is
        // dropped; when iid is not supported, this release ends the new rowset.
        made->Release();
        return hr;
    }

    // IRowsetInfo
    HRESULT STDMETHODCALLTYPE GetProperties(ULONG, const DBPROPIDSET[], ULONG* count, DBPROPSET** sets) override {
        if (!count || !sets) return E_INVALIDARG;
        *count = 0;
        *sets = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetReferencedRowset(DBORDINAL, REFIID, IUnknown** rowset) override {
        if (rowset) *rowset = nullptr;
        return DB_E_NOTAREFERENCECOLUMN;
    }
    HRESULT STDMETHODCALLTYPE GetSpecification(REFIID iid, IUnknown** object) override {
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        // Having no source is not an error: the caller gets S_FALSE and a null object.
        if (!source_) return S_FALSE;
        return source_->QueryInterface(iid, reinterpret_cast<void**>(object));
    }

    static HRESULT describe_columns(const std::vector<ResultColumn>& columns, DBORDINAL* count, DBCOLUMNINFO** info,
                                    OLECHAR** strings);
    static HRESULT map_column_ids(const std::vector<ResultColumn>& columns, DBORDINAL count, const DBID ids[],
                                  DBORDINAL out[]);

private:
    // A fixed-size type takes its own size whatever cbMaxLen says. In CreateAccessor, with a
    // rowSize of 12, a 4-byte value at offset 8 just fits (8 + 4 = 12) and one at offset 9 is
    // refused; a rowSize of 0 turns that test off.
    static DBLENGTH value_room(const DBBINDING& b) {
        DBLENGTH fixed = fixed_size(b.wType);
        return fixed ? fixed : b.cbMaxLen;
    }

    // The id given here is what GetColumnsRowset later switches on to fill the cells, so required
    // and optional columns must not share one. A null name becomes an empty one, which leaves the
    // id to tell the column by.
    static void add_meta_column(ResultTable& t, ULONG id, const char16_t* name, DBTYPE type) {
        ResultColumn c;
        c.name = name ? name : u"";
        c.type = type;
        c.size = type == DBTYPE_WSTR ? 128 : fixed_size(type);
        c.flags = DBCOLUMNFLAGS_ISFIXEDLENGTH;
        if (type == DBTYPE_WSTR) c.flags = DBCOLUMNFLAGS_ISNULLABLE | DBCOLUMNFLAGS_MAYBENULL;
        c.id = dbcolumn_id(id);
        t.columns.push_back(std::move(c));
    }

    // Shared by AddRefRows (step +1) and ReleaseRows (step -1). Handles are taken in turn, so each
    // sees what the earlier ones did: releasing a handle twice in one call when it has one
    // reference gives a count of 0 for the first and DBROWSTATUS_E_INVALID for the second, and
    // DB_S_ERRORSOCCURRED for the call.
    HRESULT change_rows(DBCOUNTITEM count, const HROW rows[], DBREFCOUNT refs[], DBROWSTATUS statuses[], int step) {
        if (count && !rows) return E_INVALIDARG;
        size_t bad = 0;
        for (DBCOUNTITEM k = 0; k < count; ++k) {
            auto h = held_.find(rows[k]);
            DBREFCOUNT left = 0;
            DBROWSTATUS st = DBROWSTATUS_S_OK;
            if (h == held_.end()) {
                st = DBROWSTATUS_E_INVALID;
                ++bad;
            } else {
                h->second += step;
                left = h->second;
                // Erasing at zero is what makes the handle invalid, since GetData and this method
                // look it up here.
                if (!left) held_.erase(h);
            }
            if (refs) refs[k] = left;
            if (statuses) statuses[k] = st;
        }
        if (!bad) return S_OK;
        return bad < count ? DB_S_ERRORSOCCURRED : DB_E_ERRORSOCCURRED;
    }

    // Shared and const: rows are read straight from it, and handles are positions in it, so the
    // rows must keep their order while the rowset lives.
    std::shared_ptr<const ResultTable> table_;
    // An owned reference, or null.
    IUnknown* source_;
    // Index from 0 of the next row to fetch, at most the number of rows.
    size_t next_ = 0;
    // References by row handle; a handle without an entry is not held.
    std::map<HROW, DBREFCOUNT> held_;
    AccessorSet accessors_;
};

// Fills two blocks that the caller frees with CoTaskMemFree: the column array, and one string
// block with all the names. The array points into the strings, so they must be kept as long as it
// is used. Columns named id and name need 3 + 5 = 8 characters, and the second name starts at
// offset 3. The outputs are set only at the end, so a failed allocation leaves them null.
HRESULT TableRowset::describe_columns(const std::vector<ResultColumn>& columns, DBORDINAL* count, DBCOLUMNINFO** info,
                                      OLECHAR** strings) {
    if (!count || !info || !strings) return E_INVALIDARG;
    *count = 0;
    *info = nullptr;
    *strings = nullptr;
    if (columns.empty()) return S_OK;
    size_t chars = 0;
    for (const ResultColumn& c : columns) chars += c.name.size() + 1;
    auto* out = static_cast<DBCOLUMNINFO*>(CoTaskMemAlloc(columns.size() * sizeof(DBCOLUMNINFO)));
    auto* text = static_cast<OLECHAR*>(CoTaskMemAlloc(chars * sizeof(OLECHAR)));
    if (!out || !text) {
        // Either block may be the one that failed; CoTaskMemFree accepts null.
        CoTaskMemFree(out);
        CoTaskMemFree(text);
        return E_OUTOFMEMORY;
    }
    OLECHAR* at = text;
    for (size_t k = 0; k < columns.size(); ++k) {
        const ResultColumn& c = columns[k];
        memcpy(at, c.name.c_str(), (c.name.size() + 1) * sizeof(OLECHAR));
        DBCOLUMNINFO& i = out[k];
        // The allocated memory is not cleared, so members not set below, such as the type info
        // pointer, get their null here.
        i = DBCOLUMNINFO{};
        i.pwszName = at;
        i.iOrdinal = k + 1;
        i.dwFlags = c.flags;
        i.ulColumnSize = c.size;
        i.wType = c.type;
        i.bPrecision = c.precision;
        i.bScale = c.scale;
        // A column with a property id keeps it; any other is identified by its name, pointing at
        // the same characters as pwszName.
        if (c.id.eKind == DBKIND_GUID_PROPID) {
            i.columnid = c.id;
        } else {
            i.columnid.eKind = DBKIND_NAME;
            i.columnid.uName.pwszName = at;
        }
        at += c.name.size() + 1;
    }
    *count = columns.size();
    *info = out;
    *strings = text;
    return S_OK;
}

// Finds the ordinal, from 1, of each id. When several columns share a name the first one wins. An
// id that matches none gets DB_INVALIDCOLUMN, and the call fails outright only if no id matched.
HRESULT TableRowset::map_column_ids(const std::vector<ResultColumn>& columns, DBORDINAL count, const DBID ids[],
                                    DBORDINAL out[]) {
    if (count && (!ids || !out)) return E_INVALIDARG;
    DBORDINAL bad = 0;
    for (DBORDINAL k = 0; k < count; ++k) {
        out[k] = DB_INVALIDCOLUMN;
        for (size_t c = 0; c < columns.size(); ++c) {
            DBID own = columns[c].id;
            // The same rule as in describe_columns, so an id taken from the column info maps back
            // to a column. The copy only borrows the column's name, which same_id reads and does
            // not change.
            if (own.eKind != DBKIND_GUID_PROPID) {
                own.eKind = DBKIND_NAME;
                own.uName.pwszName = const_cast<LPOLESTR>(columns[c].name.c_str());
            }
            if (same_id(ids[k], own)) {
                out[k] = c + 1;
                break;
            }
        }
        if (out[k] == DB_INVALIDCOLUMN) ++bad;
    }
    if (!bad) return S_OK;
    return bad < count ? DB_S_ERRORSOCCURRED : DB_E_ERRORSOCCURRED;
}

} // namespace

// The caller owns the reference it gets and must release it; source may be null.
IRowset* make_table_rowset(std::shared_ptr<const ResultTable> table, IUnknown* source) {
    return new TableRowset(std::move(table), source);
}

// Lets columns be described without a rowset, with the same results as GetColumnInfo.
HRESULT describe_result_columns(const std::vector<ResultColumn>& columns, DBORDINAL* count, DBCOLUMNINFO** info,
                                OLECHAR** strings) {
    return TableRowset::describe_columns(columns, count, info, strings);
}

HRESULT map_result_column_ids(const std::vector<ResultColumn>& columns, DBORDINAL count, const DBID ids[],
                              DBORDINAL out[]) {
    return TableRowset::map_column_ids(columns, count, ids, out);
}

} // namespace oledb
