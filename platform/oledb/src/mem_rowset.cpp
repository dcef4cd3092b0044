// A forward-only, read-only rowset over rows held in memory: the rows of
// the enumerators and of the schema rowsets.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "provider.h"
#include "w32/codepage.h"

namespace oledb {

namespace {

// A Real is printed with up to 15 significant digits, so 0.1 comes out as "0.1" and not with its
// binary rounding error. A Guid cell takes the braced form that StringFromGUID2 writes, 38
// characters and a terminator, which fits the 40 given. Any kind without a case here yields an
// empty string.
std::u16string text_of(const MemCell& c) {
    char buf[64];
    switch (c.kind) {
    case MemCell::Int: std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(c.i)); return widen(buf);
    case MemCell::Real: std::snprintf(buf, sizeof buf, "%.15g", c.d); return widen(buf);
    case MemCell::Text: return c.s;
    case MemCell::Guid: {
        OLECHAR g[40];
        StringFromGUID2(c.g, g, 40);
        return g;
    }
    default: return {};
    }
}

// Gives a cell's value as a long double and leaves *out unset when it returns false, so callers
// must test the result first. Guid cells have no number, nor have null ones.
bool number_of(const MemCell& c, long double* out) {
    switch (c.kind) {
    case MemCell::Int: *out = static_cast<long double>(c.i); return true;
    case MemCell::Real: *out = c.d; return true;
    case MemCell::Text: {
        std::string s = narrow(c.s);
        char* end = nullptr;
        // strtold reports an out-of-range number through errno but does not clear it on success,
        // so an old value would make good text fail.
        errno = 0;
        long double v = std::strtold(s.c_str(), &end);
        // If end has not moved, no digits were read, which also covers empty text. Trailing blanks
        // are skipped next, so "12 " is taken while "12a" is refused.
        if (end == s.c_str() || errno) return false;
        while (*end == ' ') ++end;
        if (*end) return false;
        *out = v;
        return true;
    }
    default: return false;
    }
}

// Converts through long double and drops the fraction before the range check. For uint8_t, 3.9 is
// stored as 3, -0.5 as 0, 300 gives DBSTATUS_E_DATAOVERFLOW and -1 gives DBSTATUS_E_SIGNMISMATCH.
// On failure dst is left as it was.
template <class T>
DBSTATUS put_integer(const MemCell& c, void* dst) {
    long double v;
    if (!number_of(c, &v)) return DBSTATUS_E_CANTCONVERTVALUE;
    v = std::trunc(v);
    // The range must be checked ahead of the cast below, because casting a floating value that
    // does not fit the integer type is undefined behaviour.
    if (v < static_cast<long double>(std::numeric_limits<T>::min()) ||
        v > static_cast<long double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::min() == 0 && v < 0 ? DBSTATUS_E_SIGNMISMATCH : DBSTATUS_E_DATAOVERFLOW;
    T x = static_cast<T>(v);
    // A consumer chooses the offsets in its buffer, so dst may not be aligned for T; memcpy works
    // at any address.
    std::memcpy(dst, &x, sizeof x);
    return DBSTATUS_S_OK;
}

} // namespace

// Converts one cell to the type the binding asks for, then writes the parts it binds: value,
// length and status, each at its own offset from data. The status is also returned, so GetData can
// count failures even when the binding has no status part.
DBSTATUS write_cell(const MemCell& cell, const DBBINDING& b, BYTE* data) {
    DBSTATUS status = DBSTATUS_S_OK;
    DBLENGTH length = 0;
    BYTE* value = data + b.obValue;
    bool want_value = b.dwPart & DBPART_VALUE;
    // Values are converted into a scratch area first, so a value part that
    // is not bound is never written.
    alignas(16) BYTE scratch[32] = {};
    // The fixed-size types write through target without asking whether the value is bound. The
    // types with variable length or allocated memory test want_value themselves, as the scratch
    // area could not hold or free them.
    BYTE* target = want_value ? value : scratch;

    // A null cell leaves the value bytes untouched; the consumer learns of it from the status, and
    // the length becomes 0 below.
    if (cell.kind == MemCell::Null) {
        status = DBSTATUS_S_ISNULL;
    } else {
        switch (b.wType) {
        case DBTYPE_WSTR: {
            std::u16string t = text_of(cell);
            // The length is that of the whole text in bytes without the terminator, even when the
            // text is cut, so the consumer can tell how large a buffer it needs.
            length = t.size() * sizeof(char16_t);
            if (want_value) {
                size_t room = b.cbMaxLen / sizeof(char16_t);
                // With no room for even a terminator nothing is written, and room - 1 in the other
                // branch would wrap to a huge count.
                if (room == 0) {
                    status = DBSTATUS_S_TRUNCATED;
                } else {
                    // One character is kept for the terminator. With cbMaxLen 12 there is room for
                    // 6, so "Columns" is stored as "Colum" and a null, with length 14 and
                    // DBSTATUS_S_TRUNCATED.
                    size_t n = t.size() < room - 1 ? t.size() : room - 1;
                    std::memcpy(value, t.data(), n * sizeof(char16_t));
                    reinterpret_cast<char16_t*>(value)[n] = 0;
                    if (n < t.size()) status = DBSTATUS_S_TRUNCATED;
                }
            }
            break;
        }
        case DBTYPE_STR: {
            std::u16string t = text_of(cell);
            std::string s;
            if (!t.empty()) {
                // The first call measures and the second converts. The input length is passed
                // explicitly, so n counts no terminator and the string can be sized to exactly n
                // bytes.
                int n = WideCharToMultiByte(CP_ACP, 0, t.c_str(), int(t.size()), nullptr, 0, nullptr, nullptr);
                s.resize(size_t(n > 0 ? n : 0));
                if (n > 0) WideCharToMultiByte(CP_ACP, 0, t.c_str(), int(t.size()), s.data(), n, nullptr, nullptr);
            }
            length = s.size();
            if (want_value) {
                if (b.cbMaxLen == 0) {
                    status = DBSTATUS_S_TRUNCATED;
                } else {
                    // The limit here is in bytes of the ANSI code page, again less one for the
                    // terminator. The cbMaxLen == 0 case is taken out first so the subtraction
                    // cannot wrap.
                    size_t n = s.size() < b.cbMaxLen - 1 ? s.size() : b.cbMaxLen - 1;
                    std::memcpy(value, s.data(), n);
                    value[n] = 0;
                    if (n < s.size()) status = DBSTATUS_S_TRUNCATED;
                }
            }
            break;
        }
        case DBTYPE_BSTR: {
            std::u16string t = text_of(cell);
            // The value part holds just the pointer, so the length is the pointer's size and not
            // that of the text.
            length = sizeof(BSTR);
            if (want_value) {
                // The string is allocated only when the value is bound, because the pointer in the
                // consumer's buffer is then the one reference to it. The consumer has to free it
                // with SysFreeString.
                BSTR s = SysAllocStringLen(t.data(), UINT(t.size()));
                std::memcpy(value, &s, sizeof s);
            }
            break;
        }
        case DBTYPE_BYTES: {
            std::vector<BYTE> bytes;
            // A Guid cell gives its 16 raw bytes; other kinds give the UTF-16 bytes of their text.
            // No terminator is added, so the length part is what tells the consumer where the data
            // ends.
            if (cell.kind == MemCell::Guid) {
                bytes.resize(sizeof(GUID));
                std::memcpy(bytes.data(), &cell.g, sizeof(GUID));
            } else {
                std::u16string t = text_of(cell);
                bytes.resize(t.size() * sizeof(char16_t));
                std::memcpy(bytes.data(), t.data(), bytes.size());
            }
            length = bytes.size();
            if (want_value) {
                size_t n = bytes.size() < b.cbMaxLen ? bytes.size() : b.cbMaxLen;
                std::memcpy(value, bytes.data(), n);
                if (n < bytes.size()) status = DBSTATUS_S_TRUNCATED;
            }
            break;
        }
        case DBTYPE_I1: status = put_integer<int8_t>(cell, target), length = 1; break;
        case DBTYPE_UI1: status = put_integer<uint8_t>(cell, target), length = 1; break;
        case DBTYPE_I2: status = put_integer<int16_t>(cell, target), length = 2; break;
        case DBTYPE_UI2: status = put_integer<uint16_t>(cell, target), length = 2; break;
        case DBTYPE_I4: status = put_integer<int32_t>(cell, target), length = 4; break;
        case DBTYPE_UI4: status = put_integer<uint32_t>(cell, target), length = 4; break;
        case DBTYPE_I8: status = put_integer<int64_t>(cell, target), length = 8; break;
        case DBTYPE_UI8: status = put_integer<uint64_t>(cell, target), length = 8; break;
        case DBTYPE_BOOL: {
            long double v;
            if (!number_of(cell, &v)) {
                status = DBSTATUS_E_CANTCONVERTVALUE;
                break;
            }
            // Nonzero numbers become VARIANT_TRUE, so 0.5 is true. Text has to be numeric: "1"
            // converts, but "true" ends in DBSTATUS_E_CANTCONVERTVALUE.
            VARIANT_BOOL x = v != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            std::memcpy(target, &x, sizeof x);
            length = sizeof x;
            break;
        }
        case DBTYPE_R4:
        case DBTYPE_R8:
        // DBTYPE_DATE is stored as a double, the same layout as DBTYPE_R8, so a numeric cell is
        // taken as the date's serial number. Text that spells out a date is not parsed.
        case DBTYPE_DATE: {
            long double v;
            if (!number_of(cell, &v)) {
                status = DBSTATUS_E_CANTCONVERTVALUE;
                break;
            }
            if (b.wType == DBTYPE_R4) {
                float x = float(v);
                std::memcpy(target, &x, sizeof x);
                length = sizeof x;
            } else {
                double x = double(v);
                std::memcpy(target, &x, sizeof x);
                length = sizeof x;
            }
            break;
        }
        case DBTYPE_GUID: {
            GUID g;
            // A Guid cell is copied directly and text has to be accepted by CLSIDFromString. Int
            // and Real cells are refused before that call is reached.
            if (cell.kind == MemCell::Guid) g = cell.g;
            else if (cell.kind != MemCell::Text || FAILED(CLSIDFromString(cell.s.c_str(), &g))) {
                status = DBSTATUS_E_CANTCONVERTVALUE;
                break;
            }
            std::memcpy(target, &g, sizeof g);
            length = sizeof g;
            break;
        }
        case DBTYPE_VARIANT: {
            VARIANT v;
            VariantInit(&v);
            // The variant keeps the nearest type of the cell: VT_I8 for Int, VT_R8 for Real, and a
            // BSTR for the rest, so a Guid cell arrives as its braced text.
            switch (cell.kind) {
            case MemCell::Int: v.vt = VT_I8, v.llVal = cell.i; break;
            case MemCell::Real: v.vt = VT_R8, v.dblVal = cell.d; break;
            default: {
                std::u16string t = text_of(cell);
                v.vt = VT_BSTR;
                v.bstrVal = SysAllocStringLen(t.data(), UINT(t.size()));
            }
            }
            // The bitwise copy hands the BSTR to the consumer, who must call VariantClear on it.
            // Clearing v here as well would free that string twice, so it is cleared only when
            // nothing was handed over.
            if (want_value) std::memcpy(value, &v, sizeof v);
            else VariantClear(&v);
            length = sizeof(VARIANT);
            break;
        }
        default: status = DBSTATUS_E_CANTCONVERTVALUE;
        }
    }
    // A null or failed cell reports length 0, undoing a length that was set beside a failed
    // put_integer. A truncated one keeps its full length.
    if (status != DBSTATUS_S_OK && status != DBSTATUS_S_TRUNCATED) length = 0;
    // Length and status are written last, once both are final, and for nulls and failures too.
    if (b.dwPart & DBPART_LENGTH) std::memcpy(data + b.obLength, &length, sizeof length);
    if (b.dwPart & DBPART_STATUS) std::memcpy(data + b.obStatus, &status, sizeof status);
    return status;
}

namespace {

// The types listed must stay the same as the cases of write_cell. CreateAccessor uses this to
// refuse a binding up front; a type added in just one place would be refused needlessly or would
// fail on each row.
bool convertible(DBTYPE t) {
    switch (t) {
    case DBTYPE_WSTR:
    case DBTYPE_STR:
    case DBTYPE_BSTR:
    case DBTYPE_BYTES:
    case DBTYPE_I1:
    case DBTYPE_UI1:
    case DBTYPE_I2:
    case DBTYPE_UI2:
    case DBTYPE_I4:
    case DBTYPE_UI4:
    case DBTYPE_I8:
    case DBTYPE_UI8:
    case DBTYPE_BOOL:
    case DBTYPE_R4:
    case DBTYPE_R8:
    case DBTYPE_DATE:
    case DBTYPE_GUID:
    case DBTYPE_VARIANT: return true;
    default: return false;
    }
}

// A stored set of bindings. It starts with one reference, and ReleaseAccessor erases it when refs
// falls to 0.
struct Accessor {
    std::vector<DBBINDING> bindings;
    DBACCESSORFLAGS flags;
    ULONG refs;
};

// A row handle is the row's index plus 1, so handle 0 names no row and a given row has the same
// handle each time it is fetched. GetNextRows hands out handles and counts them in held_, GetData
// accepts only handles found there, and ReleaseRows takes them out again.
class MemRowset
    : public HookedObject<MemRowset, IRowset, IAccessor, IColumnsInfo, IRowsetInfo, ISupportErrorInfo> {
public:
    MemRowset(std::vector<MemColumn> columns, std::vector<MemRow> rows)
        : columns_(std::move(columns)), rows_(std::move(rows)) {}

    // IRowset
    HRESULT STDMETHODCALLTYPE AddRefRows(DBCOUNTITEM count, const HROW rows[], DBREFCOUNT refs[],
                                         DBROWSTATUS status[]) override {
        return count_rows(count, rows, refs, status, +1);
    }

    HRESULT STDMETHODCALLTYPE GetData(HROW row, HACCESSOR accessor, void* data) override {
        std::lock_guard lock(mutex_);
        clear_error();
        // A handle is good only while it is held. The range test keeps rows_[row - 1] inside the
        // vector.
        if (held_.find(row) == held_.end() || row == 0 || row > rows_.size()) return DB_E_BADROWHANDLE;
        auto a = accessors_.find(accessor);
        if (a == accessors_.end()) return DB_E_BADACCESSORHANDLE;
        if (!(a->second.flags & DBACCESSOR_ROWDATA)) return DB_E_BADACCESSORTYPE;
        if (!a->second.bindings.empty() && !data) return E_INVALIDARG;
        const MemRow& r = rows_[row - 1];
        size_t bad = 0;
        for (const auto& b : a->second.bindings) {
            // CreateAccessor refuses ordinal 0, so the subtraction does not wrap. A row may have
            // fewer cells than there are columns; the missing ones are read as a default MemCell.
            const MemCell& cell = b.iOrdinal - 1 < r.size() ? r[b.iOrdinal - 1] : MemCell();
            DBSTATUS s = write_cell(cell, b, static_cast<BYTE*>(data));
            // Null and truncated values count as delivered. A failing column does not stop the
            // loop, so the others are still written.
            if (s != DBSTATUS_S_OK && s != DBSTATUS_S_ISNULL && s != DBSTATUS_S_TRUNCATED) ++bad;
        }
        if (bad == 0) return S_OK;
        // An error is returned only if no binding succeeded; with 1 of 3 failed the result is
        // DB_S_ERRORSOCCURRED, and the consumer finds the bad one by its status part.
        return bad == a->second.bindings.size() ? DB_E_ERRORSOCCURRED : DB_S_ERRORSOCCURRED;
    }

    // Skips offset rows from the current position and hands out up to count handles. With 10 rows,
    // next_ at 6, offset 1 and count 5, it starts at index 7, returns handles 8, 9 and 10, sets
    // next_ to 10 and reports DB_S_ENDOFROWSET.
    HRESULT STDMETHODCALLTYPE GetNextRows(HCHAPTER, DBROWOFFSET offset, DBROWCOUNT count, DBCOUNTITEM* obtained,
                                          HROW** rows) override {
        std::lock_guard lock(mutex_);
        clear_error();
        if (!obtained || !rows) return E_INVALIDARG;
        *obtained = 0;
        if (offset < 0) return DB_E_CANTSCROLLBACKWARDS;
        if (count < 0) return DB_E_CANTFETCHBACKWARDS;
        size_t start = next_ + size_t(offset);
        // Skipping past the end stops at the end, which keeps the subtraction for available from
        // wrapping.
        if (start > rows_.size()) start = rows_.size();
        // A count of 0 only moves the position and succeeds even at the end of the rows.
        if (count == 0) {
            next_ = start;
            return S_OK;
        }
        size_t available = rows_.size() - start;
        size_t n = size_t(count) < available ? size_t(count) : available;
        // Nothing is allocated when no row is left, so *rows stays as the caller passed it.
        if (n == 0) {
            next_ = start;
            return DB_S_ENDOFROWSET;
        }
        // A caller may pass its own array in *rows, which must have room for count handles. With a
        // null there the array is allocated, and the caller frees it with CoTaskMemFree.
        HROW* out = *rows;
        if (!out) {
            out = static_cast<HROW*>(CoTaskMemAlloc(n * sizeof(HROW)));
            // next_ has not been moved yet, so after this failure the same rows can be fetched
            // again.
            if (!out) return E_OUTOFMEMORY;
            *rows = out;
        }
        for (size_t i = 0; i < n; ++i) {
            HROW h = HROW(start + i + 1);
            out[i] = h;
            // A first fetch creates the entry at 0 and raises it to 1. Fetching a row that is
            // still held, as after RestartPosition, adds another reference that needs its own
            // release.
            ++held_[h];
        }
        next_ = start + n;
        *obtained = n;
        return n < size_t(count) ? DB_S_ENDOFROWSET : S_OK;
    }

    HRESULT STDMETHODCALLTYPE ReleaseRows(DBCOUNTITEM count, const HROW rows[], DBROWOPTIONS[], DBREFCOUNT refs[],
                                          DBROWSTATUS status[]) override {
        return count_rows(count, rows, refs, status, -1);
    }

    HRESULT STDMETHODCALLTYPE RestartPosition(HCHAPTER) override {
        std::lock_guard lock(mutex_);
        // Held rows are left alone: their handles depend on the row's index and not on the
        // position, so they stay valid.
        next_ = 0;
        return S_OK;
    }

    // IAccessor
    HRESULT STDMETHODCALLTYPE AddRefAccessor(HACCESSOR accessor, DBREFCOUNT* refs) override {
        std::lock_guard lock(mutex_);
        auto a = accessors_.find(accessor);
        if (a == accessors_.end()) return DB_E_BADACCESSORHANDLE;
        ++a->second.refs;
        if (refs) *refs = a->second.refs;
        return S_OK;
    }

    // Checks the flags and then each binding before anything is stored, so a single bad binding
    // means no accessor. Only row accessors are taken, as this rowset has no parameters.
    HRESULT STDMETHODCALLTYPE CreateAccessor(DBACCESSORFLAGS flags, DBCOUNTITEM count, const DBBINDING bindings[],
                                             DBLENGTH, HACCESSOR* accessor, DBBINDSTATUS status[]) override {
        std::lock_guard lock(mutex_);
        clear_error();
        if (!accessor) return E_INVALIDARG;
        *accessor = DB_NULL_HACCESSOR;
        if (count && !bindings) return E_INVALIDARG;
        if (flags & DBACCESSOR_PASSBYREF) return DB_E_BYREFACCESSORNOTSUPPORTED;
        if (!(flags & DBACCESSOR_ROWDATA) || (flags & DBACCESSOR_PARAMETERDATA)) return DB_E_BADACCESSORFLAGS;
        if (count == 0) return DB_E_NULLACCESSORNOTSUPPORTED;
        bool bad = false;
        for (DBCOUNTITEM i = 0; i < count; ++i) {
            const DBBINDING& b = bindings[i];
            // The loop goes on after a bad binding, so the caller gets a status for each one.
            // Where a binding has several problems the first test that matches decides.
            DBBINDSTATUS s = DBBINDSTATUS_OK;
            if (b.iOrdinal == 0 || b.iOrdinal > columns_.size()) s = DBBINDSTATUS_BADORDINAL;
            else if (!(b.dwPart & (DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS)) || (b.wType & DBTYPE_BYREF) ||
                     b.dwMemOwner == DBMEMOWNER_PROVIDEROWNED)
                s = DBBINDSTATUS_BADBINDINFO;
            else if (!convertible(b.wType)) s = DBBINDSTATUS_UNSUPPORTEDCONVERSION;
            if (status) status[i] = s;
            if (s != DBBINDSTATUS_OK) bad = true;
        }
        if (bad) return DB_E_ERRORSOCCURRED;
        // The bindings are copied, so the caller may free its array after the call.
        Accessor a{std::vector<DBBINDING>(bindings, bindings + count), flags, 1};
        // Handles count up from 1 and are not reused after a release, so an old handle does not
        // reach a newer accessor.
        HACCESSOR h = ++last_accessor_;
        accessors_[h] = std::move(a);
        *accessor = h;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetBindings(HACCESSOR accessor, DBACCESSORFLAGS* flags, DBCOUNTITEM* count,
                                          DBBINDING** bindings) override {
        std::lock_guard lock(mutex_);
        if (!flags || !count || !bindings) return E_INVALIDARG;
        auto a = accessors_.find(accessor);
        if (a == accessors_.end()) return DB_E_BADACCESSORHANDLE;
        *flags = a->second.flags;
        *count = a->second.bindings.size();
        *bindings = static_cast<DBBINDING*>(CoTaskMemAlloc(sizeof(DBBINDING) * a->second.bindings.size()));
        std::memcpy(*bindings, a->second.bindings.data(), sizeof(DBBINDING) * a->second.bindings.size());
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ReleaseAccessor(HACCESSOR accessor, DBREFCOUNT* refs) override {
        std::lock_guard lock(mutex_);
        auto a = accessors_.find(accessor);
        if (a == accessors_.end()) return DB_E_BADACCESSORHANDLE;
        // The count is kept in a local because the erase below destroys the entry it came from.
        ULONG left = --a->second.refs;
        if (left == 0) accessors_.erase(a);
        if (refs) *refs = left;
        return S_OK;
    }

    // IColumnsInfo
    HRESULT STDMETHODCALLTYPE GetColumnInfo(DBORDINAL* count, DBCOLUMNINFO** info, OLECHAR** strings) override {
        if (!count || !info || !strings) return E_INVALIDARG;
        size_t chars = 0;
        // Adds up the names with a terminator each, since they share one buffer: "ID" and "Name"
        // need 3 + 5 = 8 characters.
        for (const auto& c : columns_) chars += c.name.size() + 1;
        auto* out = static_cast<DBCOLUMNINFO*>(CoTaskMemAlloc(sizeof(DBCOLUMNINFO) * columns_.size()));
        auto* buffer = static_cast<OLECHAR*>(CoTaskMemAlloc(chars * sizeof(OLECHAR)));
        OLECHAR* next = buffer;
        for (size_t i = 0; i < columns_.size(); ++i) {
            const MemColumn& c = columns_[i];
            DBCOLUMNINFO& d = out[i];
            // CoTaskMemAlloc does not clear its memory, so the fields not set below would hold
            // garbage without this.
            d = DBCOLUMNINFO{};
            std::copy(c.name.begin(), c.name.end(), next);
            next[c.name.size()] = 0;
            // The name points into the shared buffer, and columnid below uses the same pointer.
            // The caller must keep the strings as long as it uses the column array, and frees both
            // blocks.
            d.pwszName = next;
            next += c.name.size() + 1;
            d.iOrdinal = i + 1;
            d.dwFlags = c.flags;
            d.ulColumnSize = c.size;
            d.wType = c.type;
            // The precision is the largest number of decimal digits for the type, such as 10 for
            // four-byte integers, as in 4294967295. Types not named here get 0xff, which means
            // none applies.
            d.bPrecision = c.type == DBTYPE_I4 || c.type == DBTYPE_UI4 ? 10 : c.type == DBTYPE_I2 || c.type == DBTYPE_UI2 ? 5 : c.type == DBTYPE_I8 ? 19 : c.type == DBTYPE_R8 ? 15 : 0xff;
            d.bScale = 0xff;
            d.columnid.eKind = DBKIND_NAME;
            d.columnid.uName.pwszName = d.pwszName;
        }
        *count = columns_.size();
        *info = out;
        *strings = buffer;
        return S_OK;
    }

    // Finds columns by name without regard to case and ignores the GUID part of an id. An id that
    // names no column, or is not a name, gets DB_INVALIDCOLUMN and counts as bad.
    HRESULT STDMETHODCALLTYPE MapColumnIDs(DBORDINAL n, const DBID ids[], DBORDINAL ordinals[]) override {
        if (n && (!ids || !ordinals)) return E_INVALIDARG;
        size_t bad = 0;
        for (DBORDINAL i = 0; i < n; ++i) {
            ordinals[i] = DB_INVALIDCOLUMN;
            if ((ids[i].eKind == DBKIND_NAME || ids[i].eKind == DBKIND_GUID_NAME ||
                 ids[i].eKind == DBKIND_PGUID_NAME) &&
                ids[i].uName.pwszName)
                for (size_t k = 0; k < columns_.size(); ++k)
                    if (equal_nocase(columns_[k].name, ids[i].uName.pwszName)) ordinals[i] = k + 1;
            if (ordinals[i] == DB_INVALIDCOLUMN) ++bad;
        }
        return bad == 0 ? S_OK : bad == n ? DB_E_ERRORSOCCURRED : DB_S_ERRORSOCCURRED;
    }

    // IRowsetInfo
    HRESULT STDMETHODCALLTYPE GetProperties(ULONG id_set_count, const DBPROPIDSET id_sets[], ULONG* set_count,
                                            DBPROPSET** sets) override {
        static const std::vector<PropertyDef> defs = {
            {DBPROPSET_ROWSET, DBPROP_IRowset, VT_BOOL, DBPROPFLAGS_ROWSET | DBPROPFLAGS_READ, u"IRowset"},
            {DBPROPSET_ROWSET, DBPROP_IAccessor, VT_BOOL, DBPROPFLAGS_ROWSET | DBPROPFLAGS_READ, u"IAccessor"},
            {DBPROPSET_ROWSET, DBPROP_IColumnsInfo, VT_BOOL, DBPROPFLAGS_ROWSET | DBPROPFLAGS_READ, u"IColumnsInfo"},
            {DBPROPSET_ROWSET, DBPROP_IRowsetInfo, VT_BOOL, DBPROPFLAGS_ROWSET | DBPROPFLAGS_READ, u"IRowsetInfo"},
            {DBPROPSET_ROWSET, DBPROP_CANFETCHBACKWARDS, VT_BOOL, DBPROPFLAGS_ROWSET | DBPROPFLAGS_READ,
             u"Fetch Backwards"},
            {DBPROPSET_ROWSET, DBPROP_CANHOLDROWS, VT_BOOL, DBPROPFLAGS_ROWSET | DBPROPFLAGS_READ, u"Hold Rows"},
        };
        // The store is filled anew on each call with fixed answers, so the properties reported do
        // not depend on the state of the rowset. A new property needs both a definition above and
        // a value here.
        PropertyStore store(defs);
        store.set(DBPROP_IRowset, DBPROPSET_ROWSET, Value::boolean(true));
        store.set(DBPROP_IAccessor, DBPROPSET_ROWSET, Value::boolean(true));
        store.set(DBPROP_IColumnsInfo, DBPROPSET_ROWSET, Value::boolean(true));
        store.set(DBPROP_IRowsetInfo, DBPROPSET_ROWSET, Value::boolean(true));
        store.set(DBPROP_CANFETCHBACKWARDS, DBPROPSET_ROWSET, Value::boolean(false));
        store.set(DBPROP_CANHOLDROWS, DBPROPSET_ROWSET, Value::boolean(true));
        return store.get_properties(id_set_count, id_sets, set_count, sets, {DBPROPSET_ROWSET});
    }
    HRESULT STDMETHODCALLTYPE GetReferencedRowset(DBORDINAL ordinal, REFIID, IUnknown** rowset) override {
        if (rowset) *rowset = nullptr;
        // No column refers to another rowset, so a valid ordinal also ends in an error, though a
        // different one from an ordinal out of range.
        return ordinal == 0 || ordinal > columns_.size() ? DB_E_BADORDINAL : DB_E_NOTAREFERENCECOLUMN;
    }
    HRESULT STDMETHODCALLTYPE GetSpecification(REFIID, IUnknown** specification) override {
        if (!specification) return E_INVALIDARG;
        *specification = nullptr;
        // S_FALSE with a null pointer tells the consumer that no object which created this rowset
        // is available.
        return S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

private:
    // Adds to (or takes from) the reference counts of row handles; a row
    // whose count reaches 0 is released.
    HRESULT count_rows(DBCOUNTITEM count, const HROW rows[], DBREFCOUNT refs[], DBROWSTATUS status[], int delta) {
        std::lock_guard lock(mutex_);
        if (count && !rows) return E_INVALIDARG;
        size_t bad = 0;
        // Handles are treated one by one, and a bad one does not undo the others. A handle listed
        // twice is counted twice; on release, if the first takes the count to 0, the second is
        // reported as invalid.
        for (DBCOUNTITEM i = 0; i < count; ++i) {
            auto it = held_.find(rows[i]);
            if (it == held_.end()) {
                ++bad;
                if (refs) refs[i] = 0;
                if (status) status[i] = DBROWSTATUS_E_INVALID;
                continue;
            }
            // For a release, ULONG(-1) is the largest ULONG, and unsigned addition wraps, so a
            // count of 2 becomes 1.
            ULONG left = it->second += ULONG(delta);
            if (left == 0) held_.erase(it);
            if (refs) refs[i] = left;
            if (status) status[i] = DBROWSTATUS_S_OK;
        }
        return bad == 0 ? S_OK : bad == count ? DB_E_ERRORSOCCURRED : DB_S_ERRORSOCCURRED;
    }

    // Guards next_, held_ and the accessors. It is not recursive, so a method that holds it must
    // not call another that locks it.
    std::mutex mutex_;
    std::vector<MemColumn> columns_;
    std::vector<MemRow> rows_;
    // Index of the next row to fetch, from 0 up to rows_.size(), where the latter means the end.
    size_t next_ = 0;
    // References per held row handle; an entry is erased when its count reaches 0, so being in the
    // map means being held.
    std::map<HROW, ULONG> held_;
    std::map<HACCESSOR, Accessor> accessors_;
    HACCESSOR last_accessor_ = 0;
};

} // namespace

HRESULT make_mem_rowset(std::vector<MemColumn> columns, std::vector<MemRow> rows, REFIID iid, IUnknown** rowset) {
    if (!rowset) return E_INVALIDARG;
    *rowset = nullptr;
    auto* r = new MemRowset(std::move(columns), std::move(rows));
    HRESULT hr = r->QueryInterface(iid, reinterpret_cast<void**>(rowset));
    // Gives up the reference held here. After a successful QueryInterface the caller's reference
    // keeps the rowset alive; after a failed one this call lets it go.
    r->Release();
    return hr;
}

} // namespace oledb
