// The rowset over rows held in memory.

#include "oledb/table_rowset.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "com/errors.h"
#include "oledb/data_convert.h"
#include "provider.h"
#include "w32/codepage.h"

namespace oledb {

// Keeps a whole result in memory as typed byte cells and serves it through the OLE DB rowset
// interfaces. A consumer makes an accessor, fetches row handles and then asks GetData to write the
// bound parts of a held row. From there a cell takes one of two paths: a table marked as listed
// uses the lenient conversions written here, while other tables go through convert_stored and the
// general conversion routine. The description of a result's columns is built as a second table and
// served by the same class. The fetch position, the held rows and the accessors are shared state
// under one mutex.
Cell Cell::Of(DBTYPE type, const void* bytes, size_t size) {
    Cell c;
    c.null = false;
    c.type = type;
    auto* b = static_cast<const uint8_t*>(bytes);
    c.data.assign(b, b + size);
    return c;
}

// The bytes are UTF-16 without a terminator, so a text of two characters takes four bytes and an
// empty one none. text_of relies on this when it halves the byte count.
Cell Cell::Text(const std::u16string& text) { return Of(DBTYPE_WSTR, text.data(), text.size() * 2); }
Cell Cell::Integer(int64_t value) { return Of(DBTYPE_I8, &value, sizeof value); }
Cell Cell::Real(double value) { return Of(DBTYPE_R8, &value, sizeof value); }
Cell Cell::Guid(const GUID& value) { return Of(DBTYPE_GUID, &value, sizeof value); }

// The pointer leads into the set's own entry and must not outlive it: the release that drops the
// last reference erases the entry. GetData therefore keeps its lock for as long as it uses the
// result.
const AccessorSet::Entry* AccessorSet::find(HACCESSOR accessor) const {
    auto a = entries_.find(accessor);
    return a == entries_.end() ? nullptr : &a->second;
}

// The bindings are copied, so the caller's array may go away afterwards. Handles count up from the
// last one given, so a released handle's number is not handed out again by this method.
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

// The caller gets its own flat copy of the bindings and frees it with CoTaskMemFree. An accessor
// without bindings succeeds with a count of zero and a null array.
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
    // The count is taken out before the entry may be erased, because erasing makes the iterator
    // unusable and the caller still wants the number.
    DBREFCOUNT left = --a->second.refs;
    if (!left) entries_.erase(a);
    if (refs) *refs = left;
    return S_OK;
}


// ---- the values of a list (ResultTable::listed)

namespace {

// The cell must hold at least eight bytes, so callers check for DBTYPE_I8 first. Copying the bytes
// out avoids reading an integer through a byte pointer that need not be aligned for it.
int64_t integer_of(const Cell& c) {
    int64_t v = 0;
    std::memcpy(&v, c.data.data(), sizeof v);
    return v;
}

double real_of(const Cell& c) {
    double v = 0;
    std::memcpy(&v, c.data.data(), sizeof v);
    return v;
}

GUID guid_of(const Cell& c) {
    GUID g{};
    std::memcpy(&g, c.data.data(), sizeof g);
    return g;
}

// Gives the text form from which several list conversions start: the integer 42 becomes "42", the
// real 0.1 becomes "0.1" at 15 significant digits, and a GUID takes its braced form. A cell of
// another type yields an empty text, not a failure.
std::u16string text_of(const Cell& c) {
    char buf[64];
    switch (c.type) {
    case DBTYPE_I8: std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(integer_of(c))); return widen(buf);
    case DBTYPE_R8: std::snprintf(buf, sizeof buf, "%.15g", real_of(c)); return widen(buf);
    case DBTYPE_WSTR: return std::u16string(reinterpret_cast<const char16_t*>(c.data.data()), c.data.size() / 2);
    case DBTYPE_GUID: {
        // A braced GUID takes 38 characters and a terminator, so 40 are enough.
        OLECHAR g[40];
        StringFromGUID2(guid_of(c), g, 40);
        return g;
    }
    default: return {};
    }
}

// Reads a cell as a number for the integer, boolean, real and date conversions. A text must be a
// number as a whole, apart from blanks around it: "12 " gives 12, while "12x" and an empty text
// fail. On failure the output is left unset, so callers must test the answer before using it.
bool number_of(const Cell& c, long double* out) {
    switch (c.type) {
    case DBTYPE_I8: *out = static_cast<long double>(integer_of(c)); return true;
    case DBTYPE_R8: *out = real_of(c); return true;
    case DBTYPE_WSTR: {
        std::string s = narrow(text_of(c));
        char* end = nullptr;
        // strtold sets errno on a range error but does not clear it on success, so a value left by
        // an earlier call would make a good number look bad.
        errno = 0;
        long double v = std::strtold(s.c_str(), &end);
        // An end pointer still at the start means that no digits were read, as with an empty text.
        if (end == s.c_str() || errno) return false;
        while (*end == ' ') ++end;
        if (*end) return false;
        *out = v;
        return true;
    }
    default: return false;
    }
}

// The number is cut toward zero, checked against the range of T and only then cast, since casting
// a value out of range is undefined. For uint8_t, 300 gives an overflow status and -5 a sign
// mismatch; for int8_t, -200 is an overflow, as its minimum is not zero.
template <class T>
DBSTATUS put_integer(const Cell& c, void* dst) {
    long double v;
    if (!number_of(c, &v)) return DBSTATUS_E_CANTCONVERTVALUE;
    // Cutting comes before the range check so that a fraction cannot push a value out: 255.9 still
    // fits a uint8_t as 255, and -0.5 becomes zero instead of a sign mismatch.
    v = std::trunc(v);
    if (v < static_cast<long double>(std::numeric_limits<T>::min()) ||
        v > static_cast<long double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::min() == 0 && v < 0 ? DBSTATUS_E_SIGNMISMATCH : DBSTATUS_E_DATAOVERFLOW;
    T x = static_cast<T>(v);
    std::memcpy(dst, &x, sizeof x);
    return DBSTATUS_S_OK;
}

// The types a binding of a list may ask for.
bool listed_target(DBTYPE t) {
    // bind_status consults this list when an accessor is made, and each type in it has a case in
    // put_listed_value. A type added here alone would be accepted for binding, and then each of
    // its non-null cells would report that it can't be converted.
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

// The value parts of one cell of a list, each into the binding's value at
// value (written only when that part is bound) or, for a fixed-size type,
// into target (the value, or a scratch area when the part is not bound).
// Each answers the status and sets the length.

DBSTATUS put_wide_text(const Cell& cell, const DBBINDING& b, BYTE* value, bool want_value, DBLENGTH* length) {
    std::u16string t = text_of(cell);
    *length = t.size() * sizeof(char16_t);
    if (!want_value) return DBSTATUS_S_OK;
    // The room counts characters, one of them kept for the terminator. With cbMaxLen 8 the room is
    // 4, so "hello" is written as "hel" and a terminator, the status says truncated and the length
    // still tells the full 10 bytes.
    size_t room = b.cbMaxLen / sizeof(char16_t);
    // Not even a terminator fits, so the buffer is left alone. Without this check room - 1 would
    // wrap around to a huge count.
    if (room == 0) return DBSTATUS_S_TRUNCATED;
    size_t n = t.size() < room - 1 ? t.size() : room - 1;
    std::memcpy(value, t.data(), n * sizeof(char16_t));
    reinterpret_cast<char16_t*>(value)[n] = 0;
    return n < t.size() ? DBSTATUS_S_TRUNCATED : DBSTATUS_S_OK;
}

DBSTATUS put_ansi_text(const Cell& cell, const DBBINDING& b, BYTE* value, bool want_value, DBLENGTH* length) {
    std::u16string t = text_of(cell);
    std::string s;
    // WideCharToMultiByte treats a length of zero as an error, so an empty text skips both calls.
    // For others the first call measures the bytes and the second fills a string of that size. The
    // length is passed explicitly, so no terminator is counted.
    if (!t.empty()) {
        int n = WideCharToMultiByte(CP_ACP, 0, t.c_str(), int(t.size()), nullptr, 0, nullptr, nullptr);
        s.resize(size_t(n > 0 ? n : 0));
        if (n > 0) WideCharToMultiByte(CP_ACP, 0, t.c_str(), int(t.size()), s.data(), n, nullptr, nullptr);
    }
    *length = s.size();
    if (!want_value) return DBSTATUS_S_OK;
    // cbMaxLen is unsigned, so a zero must be caught before one is subtracted for the terminator.
    if (b.cbMaxLen == 0) return DBSTATUS_S_TRUNCATED;
    size_t n = s.size() < b.cbMaxLen - 1 ? s.size() : b.cbMaxLen - 1;
    std::memcpy(value, s.data(), n);
    value[n] = 0;
    return n < s.size() ? DBSTATUS_S_TRUNCATED : DBSTATUS_S_OK;
}

// A GUID's bytes, or a text's UTF-16 bytes.
DBSTATUS put_bytes(const Cell& cell, const DBBINDING& b, BYTE* value, bool want_value, DBLENGTH* length) {
    std::vector<BYTE> bytes;
    if (cell.type == DBTYPE_GUID) {
        bytes = cell.data;
    } else {
        // Integers and reals go through their text too: 42 yields the four UTF-16 bytes of "42"
        // and not its eight stored bytes.
        std::u16string t = text_of(cell);
        bytes.resize(t.size() * sizeof(char16_t));
        std::memcpy(bytes.data(), t.data(), bytes.size());
    }
    *length = bytes.size();
    if (!want_value) return DBSTATUS_S_OK;
    // Bytes carry no terminator, so the whole buffer may be filled: 16 bytes fit a cbMaxLen of 16
    // without being cut.
    size_t n = bytes.size() < b.cbMaxLen ? bytes.size() : b.cbMaxLen;
    std::memcpy(value, bytes.data(), n);
    return n < bytes.size() ? DBSTATUS_S_TRUNCATED : DBSTATUS_S_OK;
}

// A boolean, a real or a DATE from the cell's number.
DBSTATUS put_number(const Cell& cell, DBTYPE type, BYTE* target, DBLENGTH* length) {
    long double v;
    if (!number_of(cell, &v)) return DBSTATUS_E_CANTCONVERTVALUE;
    // Any number other than zero is true, so the text "2" counts as true and "0" as false. A word
    // such as "true" has already failed in number_of.
    if (type == DBTYPE_BOOL) {
        VARIANT_BOOL x = v != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        std::memcpy(target, &x, sizeof x);
        *length = sizeof x;
    } else if (type == DBTYPE_R4) {
        float x = float(v);
        std::memcpy(target, &x, sizeof x);
        *length = sizeof x;
    } else {
        // DBTYPE_R8 and DBTYPE_DATE share this branch because a DATE is a double counting days. A
        // calendar text such as "2020-01-01" is not parsed: number_of stops at the first hyphen
        // and the conversion fails.
        double x = double(v);
        std::memcpy(target, &x, sizeof x);
        *length = sizeof x;
    }
    return DBSTATUS_S_OK;
}

DBSTATUS put_guid(const Cell& cell, BYTE* target, DBLENGTH* length) {
    GUID g;
    // A GUID cell is copied as it is and a text must be one that CLSIDFromString accepts, such as
    // the braced form. Integers and reals are refused before any parsing.
    if (cell.type == DBTYPE_GUID) g = guid_of(cell);
    else if (cell.type != DBTYPE_WSTR || FAILED(CLSIDFromString(text_of(cell).c_str(), &g)))
        return DBSTATUS_E_CANTCONVERTVALUE;
    std::memcpy(target, &g, sizeof g);
    *length = sizeof g;
    return DBSTATUS_S_OK;
}

// A VARIANT of the cell's integer, real or text (a BSTR).
DBSTATUS put_variant(const Cell& cell, BYTE* value, bool want_value, DBLENGTH* length) {
    VARIANT v;
    VariantInit(&v);
    switch (cell.type) {
    case DBTYPE_I8: v.vt = VT_I8, v.llVal = integer_of(cell); break;
    case DBTYPE_R8: v.vt = VT_R8, v.dblVal = real_of(cell); break;
    // A GUID cell lands here as well and is handed out as its braced text.
    default: {
        std::u16string t = text_of(cell);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(t.data(), UINT(t.size()));
    }
    }
    // The bitwise copy hands the BSTR over to the consumer, who must clear the VARIANT, so the
    // local one must not be cleared as well. When the value is not bound nobody receives the
    // string, and it is freed here.
    if (want_value) std::memcpy(value, &v, sizeof v);
    else VariantClear(&v);
    *length = sizeof(VARIANT);
    return DBSTATUS_S_OK;
}

// The value of a cell that is not null, in the type the binding asks for.
DBSTATUS put_listed_value(const Cell& cell, const DBBINDING& b, BYTE* value, BYTE* target, bool want_value,
                          DBLENGTH* length) {
    // Texts, bytes, BSTRs and VARIANTs get the real value address and the flag, since they vary in
    // size or own memory. The fixed-size types get target, which can be written to in either case,
    // so their helpers need no flag.
    switch (b.wType) {
    case DBTYPE_WSTR: return put_wide_text(cell, b, value, want_value, length);
    case DBTYPE_STR: return put_ansi_text(cell, b, value, want_value, length);
    case DBTYPE_BSTR: {
        std::u16string t = text_of(cell);
        *length = sizeof(BSTR);
        // The string is allocated only when someone will receive it and free it. The length is
        // that of the BSTR pointer, not of the text.
        if (want_value) {
            BSTR s = SysAllocStringLen(t.data(), UINT(t.size()));
            std::memcpy(value, &s, sizeof s);
        }
        return DBSTATUS_S_OK;
    }
    case DBTYPE_BYTES: return put_bytes(cell, b, value, want_value, length);
    // The integer cases set the length before they know whether the conversion works.
    // write_listed_cell puts it back to zero when the status is a failure.
    case DBTYPE_I1: *length = 1; return put_integer<int8_t>(cell, target);
    case DBTYPE_UI1: *length = 1; return put_integer<uint8_t>(cell, target);
    case DBTYPE_I2: *length = 2; return put_integer<int16_t>(cell, target);
    case DBTYPE_UI2: *length = 2; return put_integer<uint16_t>(cell, target);
    case DBTYPE_I4: *length = 4; return put_integer<int32_t>(cell, target);
    case DBTYPE_UI4: *length = 4; return put_integer<uint32_t>(cell, target);
    case DBTYPE_I8: *length = 8; return put_integer<int64_t>(cell, target);
    case DBTYPE_UI8: *length = 8; return put_integer<uint64_t>(cell, target);
    case DBTYPE_BOOL:
    case DBTYPE_R4:
    case DBTYPE_R8:
    case DBTYPE_DATE: return put_number(cell, b.wType, target, length);
    case DBTYPE_GUID: return put_guid(cell, target, length);
    case DBTYPE_VARIANT: return put_variant(cell, value, want_value, length);
    default: return DBSTATUS_E_CANTCONVERTVALUE;
    }
}

// Writes one cell of a list into a row buffer through a binding: value,
// length and status parts as bound. Answers the status it wrote.
DBSTATUS write_listed_cell(const Cell& cell, const DBBINDING& b, BYTE* data) {
    DBLENGTH length = 0;
    BYTE* value = data + b.obValue;
    bool want_value = b.dwPart & DBPART_VALUE;
    // Values are converted into a scratch area first, so a value part that
    // is not bound is never written.
    alignas(16) BYTE scratch[32] = {};
    // The widest value written through target is a GUID of 16 bytes, so the scratch area of 32 is
    // large enough. A wider fixed-size type would need that size checked again.
    BYTE* target = want_value ? value : scratch;
    DBSTATUS status =
        cell.null ? DBSTATUS(DBSTATUS_S_ISNULL) : put_listed_value(cell, b, value, target, want_value, &length);
    // A null or failed value reports no length. A truncated one keeps its full length, from which
    // the consumer can tell how large a buffer it needs.
    if (status != DBSTATUS_S_OK && status != DBSTATUS_S_TRUNCATED) length = 0;
    // The offsets come from the consumer and need not be aligned, hence a byte copy and not an
    // assignment.
    if (b.dwPart & DBPART_LENGTH) std::memcpy(data + b.obLength, &length, sizeof length);
    if (b.dwPart & DBPART_STATUS) std::memcpy(data + b.obStatus, &status, sizeof status);
    return status;
}

} // namespace

namespace {

// For these types convert_stored can't take the staging size from fixed_size and has to work it
// out for the value at hand.
bool variable_type(DBTYPE t) { return t == DBTYPE_STR || t == DBTYPE_WSTR || t == DBTYPE_BYTES || t == DBTYPE_VARNUMERIC; }

} // namespace

// Nulls end here, as convert_stored has no notion of them and expects a real value. The staging
// buffer lives for one call; code that converts many values can call convert_stored directly and
// keep its buffer between them.
HRESULT convert_cell(const Cell& cell, const ResultColumn& column, DBTYPE target, void* dst, DBLENGTH max,
                     DBLENGTH* length, DBSTATUS* status, BYTE precision, BYTE scale) {
    if (cell.null) {
        *status = DBSTATUS_S_ISNULL;
        if (length) *length = 0;
        return S_OK;
    }
    std::vector<uint8_t> staging;
    return convert_stored(cell.type, cell.data.data(), cell.data.size(), column, target, dst, max, length, status,
                          precision, scale, staging);
}

// A text stored in an I4 column and asked for as R8 goes from text to I4 and then to R8, so the
// consumer sees what the column can hold and not the raw text. The source must not lie inside the
// staging buffer, because growing that buffer may move its memory.
HRESULT convert_stored(DBTYPE srcType, const void* src, DBLENGTH srcLength, const ResultColumn& column,
                       DBTYPE target, void* dst, DBLENGTH max, DBLENGTH* length, DBSTATUS* status, BYTE precision,
                       BYTE scale, std::vector<uint8_t>& staged) {
    // The stored value is first made a value of the column's type, as the
    // column holds it; when the binding asks for that type itself, this is
    // the one conversion (a decimal keeps the column's own precision and
    // scale first).
    bool direct = target == column.type && target != DBTYPE_DECIMAL && target != DBTYPE_NUMERIC &&
                  target != DBTYPE_VARNUMERIC;
    if (srcType != column.type && !direct) {
        DBLENGTH need = fixed_size(column.type);
        DBSTATUS st = DBSTATUS_S_OK;
        // 255 marks a column without a precision or scale, and the conversion is then given zero.
        // The columns rowset shows the same mark as null.
        BYTE p = column.precision == 255 ? 0 : column.precision;
        BYTE s = column.scale == 255 ? 0 : column.scale;
        if (variable_type(column.type)) {
            // This first call has no destination and serves to learn the size. Its failure is
            // final except for DBTYPE_VARNUMERIC, whose room is set to a fixed size below without
            // using the measured one.
            HRESULT hr = convert_value(srcType, column.type, srcLength, &need, src, nullptr, 0, DBSTATUS_S_OK, &st,
                                       p, s, 0);
            if (FAILED(hr) && column.type != DBTYPE_VARNUMERIC) {
                *status = st;
                return hr;
            }
            // A numeric gets 3 bytes for precision, scale and sign and 16 for its digits. Other
            // types get two spare bytes, enough for a wide terminator: a wide text measured at 6
            // bytes makes need 8.
            need = column.type == DBTYPE_VARNUMERIC ? 3 + 16 : need + 2;
        }
        // The buffer grows but does not shrink, so a caller that passes the same one again soon
        // stops allocating. The 8 extra bytes are added to fixed-size types as well.
        if (staged.size() < size_t(need) + 8) staged.resize(size_t(need) + 8);
        DBLENGTH got = 0;
        HRESULT hr = convert_value(srcType, column.type, srcLength, &got, src, staged.data(), DBLENGTH(staged.size()),
                                   DBSTATUS_S_OK, &st, p, s, 0);
        if (FAILED(hr)) {
            *status = st;
            return hr;
        }
        // From here on the staged value is the source, with its own length and type, so the
        // conversion below starts from what the column holds.
        src = staged.data();
        srcLength = got;
        srcType = column.type;
    }
    // This step uses the binding's precision and scale, while the staging step used the column's.
    HRESULT hr =
        convert_value(srcType, target, srcLength, length, src, dst, max, DBSTATUS_S_OK, status, precision, scale, 0);
    // What was lost in making the value one of the column's type (the time
    // of a date column's text) is how the column holds it, not a cut.
    if (direct && *status == DBSTATUS_S_TRUNCATED && fixed_size(target)) *status = DBSTATUS_S_OK;
    return hr;
}

namespace {

// Ids match only within the same kind, and names match with their case. Kinds without a case here,
// such as a GUID with a name, match nothing.
bool same_id(const DBID& a, const DBID& b) {
    if (a.eKind != b.eKind) return false;
    switch (a.eKind) {
    case DBKIND_GUID_PROPID: return a.uGuid.guid == b.uGuid.guid && a.uName.ulPropid == b.uName.ulPropid;
    case DBKIND_PROPID: return a.uName.ulPropid == b.uName.ulPropid;
    case DBKIND_GUID: return a.uGuid.guid == b.uGuid.guid;
    case DBKIND_NAME:
        // A null name matches nothing, not even another null one. The test has to come first
        // because a string view can't be made from a null pointer.
        return a.uName.pwszName && b.uName.pwszName &&
               std::u16string_view(a.uName.pwszName) == std::u16string_view(b.uName.pwszName);
    default: return false;
    }
}

// Property ids of the required columns of a columns rowset.
enum : ULONG {
    // add_meta_column puts these numbers into the ids of the describing columns, and
    // result_columns_rowset switches on them to fill each cell. The optional columns' ids share
    // that switch, so a number equal to one of them would not compile.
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

// Writes one cell of a result into a row buffer through a binding: value,
// length and status parts as bound. Answers the status it wrote.
DBSTATUS write_result_cell(const Cell& cell, const ResultColumn& column, const DBBINDING& b, uint8_t* base) {
    DBSTATUS status = DBSTATUS_S_OK;
    DBLENGTH length = 0;
    std::vector<uint8_t> scratch;
    void* value = base + b.obValue;
    DBLENGTH max = b.cbMaxLen;
    if (!(b.dwPart & DBPART_VALUE)) {
        // Length or status only: the value is converted aside.
        DBLENGTH need = fixed_size(b.wType);
        // Types without a fixed size are measured by converting to no destination. The scratch
        // buffer is then made 8 bytes larger than needed, so that an unbound value is not reported
        // as cut for want of room.
        if (!need) convert_cell(cell, column, b.wType, nullptr, 0, &need, &status, b.bPrecision, b.bScale);
        scratch.resize(size_t(need) + 8);
        value = scratch.data();
        max = DBLENGTH(scratch.size());
    }
    // The HRESULT is not looked at because the status tells the outcome of each cell, and GetData
    // forms its own result from those statuses.
    convert_cell(cell, column, b.wType, value, max, &length, &status, b.bPrecision, b.bScale);
    if (b.dwPart & DBPART_LENGTH) memcpy(base + b.obLength, &length, sizeof length);
    if (b.dwPart & DBPART_STATUS) memcpy(base + b.obStatus, &status, sizeof status);
    return status;
}

// A list matches a name in any of the name kinds, ignoring case; the last
// column of the name wins.
HRESULT map_listed_column_ids(const std::vector<ResultColumn>& columns, DBORDINAL n, const DBID ids[],
                              DBORDINAL ordinals[]) {
    if (n && (!ids || !ordinals)) return E_INVALIDARG;
    size_t bad = 0;
    for (DBORDINAL i = 0; i < n; ++i) {
        ordinals[i] = DB_INVALIDCOLUMN;
        if ((ids[i].eKind == DBKIND_NAME || ids[i].eKind == DBKIND_GUID_NAME || ids[i].eKind == DBKIND_PGUID_NAME) &&
            ids[i].uName.pwszName)
            for (size_t k = 0; k < columns.size(); ++k)
                if (equal_nocase(columns[k].name, ids[i].uName.pwszName)) ordinals[i] = k + 1;
        if (ordinals[i] == DB_INVALIDCOLUMN) ++bad;
    }
    // With three ids and one unknown the answer is the partial success; with all three unknown it
    // is the error. An empty request has no bad ids and succeeds, which is why that test comes
    // first.
    return bad == 0 ? S_OK : bad == n ? DB_E_ERRORSOCCURRED : DB_S_ERRORSOCCURRED;
}

// The most bytes a value of the column takes, for texts and bytes.
ULONG octet_length(const ResultColumn& c) {
    switch (c.type) {
    case DBTYPE_STR: case DBTYPE_BYTES: return ULONG(c.size);
    // Sizes of wide texts count characters and are doubled into bytes, so 50 becomes 100. The
    // limit is tested before doubling, and a larger size is reported as 0x7fffffff.
    case DBTYPE_WSTR: return c.size > 0x7fffffff / 2 ? 0x7fffffff : ULONG(c.size * 2);
    default: return 0;
    }
}

// The table is shared and const, so methods that just describe columns read it without locking.
// Methods that touch the position, the held rows or the accessors take mutex_ first. The flag
// table_->listed decides which conversions, name matching, binding rules and properties apply.
class TableRowset
    : public HookedObject<TableRowset, IRowset, IAccessor, IColumnsInfo, IColumnsRowset, IRowsetInfo,
                         ISupportErrorInfo> {
public:
    // The source may be null, as it is for a list. Otherwise the rowset keeps a reference on it
    // until the destructor, so that GetSpecification can still lead back to it.
    TableRowset(std::shared_ptr<const ResultTable> table, IUnknown* source) : table_(std::move(table)), source_(source) {
        if (source_) source_->AddRef();
    }
    ~TableRowset() override {
        if (source_) source_->Release();
    }

    // A result's failures are told by their HRESULTs alone: the thread's
    // error object is not the rowset's. A list reports through error records.
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID) override {
        return table_->listed ? S_OK : S_FALSE;
    }

    // IRowset
    HRESULT STDMETHODCALLTYPE AddRefRows(DBCOUNTITEM count, const HROW rows[], DBREFCOUNT refs[],
                                         DBROWSTATUS statuses[]) override {
        return change_rows(count, rows, refs, statuses, +1);
    }
    HRESULT STDMETHODCALLTYPE GetData(HROW row, HACCESSOR accessor, void* data) override {
        std::lock_guard lock(mutex_);
        start_call();
        const AccessorSet::Entry* a = accessors_.find(accessor);
        if (!a || !(a->flags & DBACCESSOR_ROWDATA)) return DB_E_BADACCESSORHANDLE;
        auto held = held_.find(row);
        // A handle is a row number starting at one, and it must be held at the moment: one whose
        // last reference was released is refused although the row still exists in the table.
        if (held == held_.end() || row == 0 || row > table_->rows.size()) return DB_E_BADROWHANDLE;
        // A null buffer is accepted only for an accessor without bindings, which writes nothing.
        if (!data && !a->bindings.empty()) return E_INVALIDARG;
        const auto& cells = table_->rows[row - 1];
        size_t good = 0, bad = 0;
        static const Cell none;
        for (const DBBINDING& b : a->bindings) {
            auto* base = static_cast<uint8_t*>(data);
            // A row may have fewer cells than the table has columns, and a default Cell then takes
            // the missing one's place. Ordinals start at one, and bind_status reports 0 or one
            // past the last column as a bad ordinal when the accessor is made.
            const Cell& cell = b.iOrdinal - 1 < cells.size() ? cells[b.iOrdinal - 1] : none;
            DBSTATUS status = table_->listed ? write_listed_cell(cell, b, base)
                                             : write_result_cell(cell, table_->columns[b.iOrdinal - 1], b, base);
            if (status == DBSTATUS_S_OK || status == DBSTATUS_S_ISNULL) ++good;
            else if (status == DBSTATUS_S_TRUNCATED) {
                // Outside lists a cut value counts as both good and bad. A row whose single value
                // was cut thus ends as DB_S_ERRORSOCCURRED, a success with a warning, and not as
                // DB_E_ERRORSOCCURRED.
                ++good;
                if (!table_->listed) ++bad; // a list's value cut to its buffer is no error
            }
            else ++bad;
        }
        if (!bad) return S_OK;
        return good ? DB_S_ERRORSOCCURRED : DB_E_ERRORSOCCURRED;
    }
    HRESULT STDMETHODCALLTYPE GetNextRows(HCHAPTER, DBROWOFFSET offset, DBROWCOUNT count, DBCOUNTITEM* obtained,
                                          HROW** rows) override {
        std::lock_guard lock(mutex_);
        start_call();
        if (!obtained || !rows) return E_INVALIDARG;
        *obtained = 0;
        if (offset < 0) return DB_E_CANTSCROLLBACKWARDS;
        if (count < 0) return DB_E_CANTFETCHBACKWARDS;
        size_t total = table_->rows.size();
        // The offset skips rows from the current position. With 10 rows, next_ at 7, an offset of
        // 1 and a count of 5, start is 8 and n is 2: handles 9 and 10 are given, next_ becomes 10
        // and the answer is DB_S_ENDOFROWSET.
        size_t start = next_ + size_t(offset);
        if (start > total) start = total;
        size_t n = std::min(size_t(count), total - start);
        if (n) {
            HROW* out = *rows;
            // A caller may bring its own array; a null pointer asks for one to be allocated, which
            // the caller frees with CoTaskMemFree. If that fails, neither the position nor any
            // reference has changed yet. When there are no rows, nothing is allocated.
            if (!out) {
                out = static_cast<HROW*>(CoTaskMemAlloc(n * sizeof(HROW)));
                if (!out) return E_OUTOFMEMORY;
                *rows = out;
            }
            for (size_t k = 0; k < n; ++k) {
                HROW h = HROW(start + k + 1);
                out[k] = h;
                // After RestartPosition the same row comes back under the same handle, so each
                // fetch adds a reference and needs a release of its own.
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
        std::lock_guard lock(mutex_);
        // Only the position goes back. Rows fetched earlier stay held and their handles remain
        // usable.
        next_ = 0;
        return S_OK;
    }

    // IAccessor
    HRESULT STDMETHODCALLTYPE AddRefAccessor(HACCESSOR accessor, DBREFCOUNT* refs) override {
        std::lock_guard lock(mutex_);
        return accessors_.add_ref(accessor, refs);
    }
    HRESULT STDMETHODCALLTYPE CreateAccessor(DBACCESSORFLAGS flags, DBCOUNTITEM count, const DBBINDING bindings[],
                                             DBLENGTH rowSize, HACCESSOR* accessor, DBBINDSTATUS statuses[]) override {
        std::lock_guard lock(mutex_);
        start_call();
        // The check of each binding runs while mutex_ is held, so bind_status must not lock it
        // again: a std::mutex can't be taken twice by one thread.
        return accessors_.create_row_accessor(flags, count, bindings, rowSize, accessor, statuses, !table_->listed,
                                              [&](const DBBINDING& b) { return bind_status(b, rowSize); });
    }
    HRESULT STDMETHODCALLTYPE GetBindings(HACCESSOR accessor, DBACCESSORFLAGS* flags, DBCOUNTITEM* count,
                                          DBBINDING** bindings) override {
        std::lock_guard lock(mutex_);
        return accessors_.get_bindings(accessor, flags, count, bindings);
    }
    HRESULT STDMETHODCALLTYPE ReleaseAccessor(HACCESSOR accessor, DBREFCOUNT* refs) override {
        std::lock_guard lock(mutex_);
        return accessors_.release(accessor, refs);
    }

    // IColumnsInfo
    HRESULT STDMETHODCALLTYPE GetColumnInfo(DBORDINAL* count, DBCOLUMNINFO** info, OLECHAR** strings) override {
        return describe_columns(table_->columns, false, count, info, strings);
    }
    HRESULT STDMETHODCALLTYPE MapColumnIDs(DBORDINAL count, const DBID ids[], DBORDINAL columns[]) override {
        // The two ways differ when names repeat or vary in case: a list ignores case and takes the
        // last match, while other results compare exactly and take the first.
        if (table_->listed) return map_listed_column_ids(table_->columns, count, ids, columns);
        return map_column_ids(table_->columns, false, count, ids, columns);
    }

    // IColumnsRowset
    HRESULT STDMETHODCALLTYPE GetAvailableColumns(DBORDINAL* count, DBID** ids) override {
        return available_result_columns(count, ids);
    }
    HRESULT STDMETHODCALLTYPE GetColumnsRowset(IUnknown* outer, DBORDINAL count, const DBID optional[], REFIID iid,
                                               ULONG propertySets, DBPROPSET[], IUnknown** rowset) override {
        // The cast picks one base, since this class reaches IUnknown through several interfaces
        // and a direct conversion would be ambiguous. The new rowset holds this one as its source,
        // which its GetSpecification returns.
        return result_columns_rowset(table_->columns, static_cast<IRowset*>(this), outer, count, optional, iid,
                                     propertySets, rowset);
    }

    // IRowsetInfo
    HRESULT STDMETHODCALLTYPE GetProperties(ULONG id_set_count, const DBPROPIDSET id_sets[], ULONG* count,
                                            DBPROPSET** sets) override {
        if (table_->listed) return listed_properties(id_set_count, id_sets, count, sets);
        // A rowset that is not a list reports no property sets at all, and that is a success.
        if (!count || !sets) return E_INVALIDARG;
        *count = 0;
        *sets = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetReferencedRowset(DBORDINAL ordinal, REFIID, IUnknown** rowset) override {
        if (rowset) *rowset = nullptr;
        if (table_->listed && (ordinal == 0 || ordinal > table_->columns.size())) return DB_E_BADORDINAL;
        return DB_E_NOTAREFERENCECOLUMN;
    }
    HRESULT STDMETHODCALLTYPE GetSpecification(REFIID iid, IUnknown** object) override {
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        // Lists made by make_mem_rowset have no source and answer S_FALSE with a null object.
        if (!source_) return S_FALSE;
        return source_->QueryInterface(iid, reinterpret_cast<void**>(object));
    }

    static HRESULT describe_columns(const std::vector<ResultColumn>& columns, bool bookmark, DBORDINAL* count,
                                    DBCOLUMNINFO** info, OLECHAR** strings);
    static HRESULT map_column_ids(const std::vector<ResultColumn>& columns, bool bookmark, DBORDINAL count,
                                  const DBID ids[], DBORDINAL out[]);

private:
    // A list's calls start with a clear error object.
    void start_call() {
        if (table_->listed) clear_error();
    }

    DBBINDSTATUS bind_status(const DBBINDING& b, DBLENGTH rowSize) const {
        if (table_->listed) {
            if (b.iOrdinal == 0 || b.iOrdinal > table_->columns.size()) return DBBINDSTATUS_BADORDINAL;
            // A list's cells convert whatever their column's type.
            if (!(b.dwPart & (DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS)) || (b.wType & DBTYPE_BYREF) ||
                b.dwMemOwner == DBMEMOWNER_PROVIDEROWNED)
                return DBBINDSTATUS_BADBINDINFO;
            return listed_target(b.wType) ? DBBINDSTATUS_OK : DBBINDSTATUS_UNSUPPORTEDCONVERSION;
        }
        return result_bind_status(table_->columns, b, rowSize);
    }

    // What IRowsetInfo tells of a list's rowset.
    static HRESULT listed_properties(ULONG id_set_count, const DBPROPIDSET id_sets[], ULONG* set_count,
                                     DBPROPSET** sets) {
        static const std::vector<PropertyDef> defs = {
            {DBPROPSET_ROWSET, DBPROP_IRowset, VT_BOOL, DBPROPFLAGS_ROWSET | DBPROPFLAGS_READ, u"IRowset"},
            {DBPROPSET_ROWSET, DBPROP_IAccessor, VT_BOOL, DBPROPFLAGS_ROWSET | DBPROPFLAGS_READ, u"IAccessor"},
            {DBPROPSET_ROWSET, DBPROP_IColumnsInfo, VT_BOOL, DBPROPFLAGS_ROWSET | DBPROPFLAGS_READ, u"IColumnsInfo"},
            {DBPROPSET_ROWSET, DBPROP_IRowsetInfo, VT_BOOL, DBPROPFLAGS_ROWSET | DBPROPFLAGS_READ, u"IRowsetInfo"},
            {DBPROPSET_ROWSET, DBPROP_CANFETCHBACKWARDS, VT_BOOL, DBPROPFLAGS_ROWSET | DBPROPFLAGS_READ,
             u"Fetch Backwards"},
            {DBPROPSET_ROWSET, DBPROP_CANHOLDROWS, VT_BOOL, DBPROPFLAGS_ROWSET | DBPROPFLAGS_READ, u"Hold Rows"},
        };
        PropertyStore store(defs);
        store.set(DBPROP_IRowset, DBPROPSET_ROWSET, Value::boolean(true));
        store.set(DBPROP_IAccessor, DBPROPSET_ROWSET, Value::boolean(true));
        store.set(DBPROP_IColumnsInfo, DBPROPSET_ROWSET, Value::boolean(true));
        store.set(DBPROP_IRowsetInfo, DBPROPSET_ROWSET, Value::boolean(true));
        // The two values follow from the methods above: GetNextRows refuses negative offsets and
        // counts, and held_ lets rows stay held across later fetches.
        store.set(DBPROP_CANFETCHBACKWARDS, DBPROPSET_ROWSET, Value::boolean(false));
        store.set(DBPROP_CANHOLDROWS, DBPROPSET_ROWSET, Value::boolean(true));
        return store.get_properties(id_set_count, id_sets, set_count, sets, {DBPROPSET_ROWSET});
    }

    // AddRefRows passes +1 and ReleaseRows -1. A row must already be held for either, so a row
    // that was fully released can't be revived by adding a reference; it has to be fetched again.
    HRESULT change_rows(DBCOUNTITEM count, const HROW rows[], DBREFCOUNT refs[], DBROWSTATUS statuses[], int step) {
        std::lock_guard lock(mutex_);
        return change_row_refs(count, rows, refs, statuses, [&](HROW row, DBREFCOUNT* left) {
            auto h = held_.find(row);
            if (h == held_.end()) return false;
            h->second += step;
            *left = h->second;
            // Entries at zero are removed, so being in the map is the same as being held. The
            // count was handed to the caller first, as the iterator is gone after this.
            if (!*left) held_.erase(h);
            return true;
        });
    }

    std::mutex mutex_;
    std::shared_ptr<const ResultTable> table_;
    IUnknown* source_;
    // Zero-based index of the row at which the next fetch starts. It stays between zero and the
    // number of rows, because GetNextRows limits its start to the total.
    size_t next_ = 0;
    std::map<HROW, DBREFCOUNT> held_;
    AccessorSet accessors_;
};

// The infos and their names go out as two blocks that the caller owns. Each name pointer leads
// into the strings block, so the strings must live as long as the infos are in use. A result
// without columns succeeds with a zero count and null pointers.
HRESULT TableRowset::describe_columns(const std::vector<ResultColumn>& columns, bool bookmark, DBORDINAL* count,
                                      DBCOLUMNINFO** info, OLECHAR** strings) {
    if (!count || !info || !strings) return E_INVALIDARG;
    *count = 0;
    *info = nullptr;
    *strings = nullptr;
    if (columns.empty()) return S_OK;
    size_t first = bookmark ? 1 : 0;
    size_t n = columns.size() + first;
    size_t chars = 0;
    // One character more per name leaves room for its terminator; the bookmark adds none because
    // it has no name.
    for (const ResultColumn& c : columns) chars += c.name.size() + 1;
    DBCOLUMNINFO* out = nullptr;
    OLECHAR* text = nullptr;
    if (HRESULT hr = task_records(n, chars, &out, &text); FAILED(hr)) return hr;
    OLECHAR* at = text;
    for (size_t k = 0; k < n; ++k) {
        const ResultColumn& c = k < first ? bookmark_column() : columns[k - first];
        DBCOLUMNINFO& i = out[k];
        i = DBCOLUMNINFO{};
        // Ordinals of real columns start at one in both cases. With a bookmark, k = 0 gives 0 and
        // k = 1 gives 1; without one, k = 0 gives 1.
        i.iOrdinal = k + 1 - first;
        i.dwFlags = c.flags;
        i.ulColumnSize = c.size;
        i.wType = c.type;
        i.bPrecision = c.precision;
        i.bScale = c.scale;
        if (k < first) {
            // The bookmark has no name, only its id.
            i.columnid = c.id;
            continue;
        }
        memcpy(at, c.name.c_str(), (c.name.size() + 1) * sizeof(OLECHAR));
        i.pwszName = at;
        if (c.id.eKind == DBKIND_GUID_PROPID) {
            i.columnid = c.id;
        } else {
            // The id points at the copied name and not at the column's own string, so it stays
            // valid when the rowset and its table are gone.
            i.columnid.eKind = DBKIND_NAME;
            i.columnid.uName.pwszName = at;
        }
        at += c.name.size() + 1;
    }
    *count = n;
    *info = out;
    *strings = text;
    return S_OK;
}

// Finds the ordinal for each id; the bookmark, if the rowset has one, maps to 0. Unknown ids get
// DB_INVALIDCOLUMN, and the result tells whether none, some or all of them failed.
HRESULT TableRowset::map_column_ids(const std::vector<ResultColumn>& columns, bool bookmark, DBORDINAL count,
                                    const DBID ids[], DBORDINAL out[]) {
    if (count && (!ids || !out)) return E_INVALIDARG;
    DBORDINAL bad = 0;
    for (DBORDINAL k = 0; k < count; ++k) {
        out[k] = DB_INVALIDCOLUMN;
        if (bookmark && same_id(ids[k], bookmark_column().id)) {
            out[k] = 0;
            continue;
        }
        for (size_t c = 0; c < columns.size(); ++c) {
            // Works on a copy, so that a column not known by a property id can be given a name id
            // for the comparison. The const_cast serves the field's type alone, as same_id does
            // not write through it.
            DBID own = columns[c].id;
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

namespace {

// A fixed-size type takes its own size whatever cbMaxLen says; the others may use up to cbMaxLen.
DBLENGTH value_room(const DBBINDING& b) {
    DBLENGTH fixed = fixed_size(b.wType);
    return fixed ? fixed : b.cbMaxLen;
}

void add_meta_column(ResultTable& t, ULONG id, const char16_t* name, DBTYPE type) {
    ResultColumn c;
    c.name = name ? name : u"";
    c.type = type;
    c.size = type == DBTYPE_WSTR ? 128 : fixed_size(type);
    c.flags = DBCOLUMNFLAGS_ISFIXEDLENGTH;
    if (type == DBTYPE_WSTR) c.flags = DBCOLUMNFLAGS_ISNULLABLE | DBCOLUMNFLAGS_MAYBENULL;
    c.id = dbcolumn_id(id);
    t.columns.push_back(std::move(c));
}

} // namespace

const ResultColumn& bookmark_column() {
    // Built once on first use, and then the same object is given by reference to each caller. The
    // precision of 20 is the number of digits in the largest unsigned 64-bit value.
    static const ResultColumn column = [] {
        ResultColumn c;
        c.type = DBTYPE_UI8;
        c.size = 8;
        c.precision = 20;
        c.flags = DBCOLUMNFLAGS_ISBOOKMARK | DBCOLUMNFLAGS_ISFIXEDLENGTH;
        c.id = dbcolumn_bookmark_id();
        c.unique = true;
        return c;
    }();
    return column;
}

DBBINDSTATUS result_bind_status(const std::vector<ResultColumn>& columns, const DBBINDING& b, DBLENGTH rowSize,
                                bool bookmark) {
    // Ordinal 0 is valid only where the rowset offers a bookmark. Elsewhere it is refused like one
    // past the last column, which keeps the index below from running under zero.
    bool isBookmark = bookmark && b.iOrdinal == 0;
    if (!isBookmark && (b.iOrdinal == 0 || b.iOrdinal > columns.size())) return DBBINDSTATUS_BADORDINAL;
    if (!(b.dwPart & (DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS)) ||
        (b.dwPart & ~DWORD(DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS)) || b.dwMemOwner != DBMEMOWNER_CLIENTOWNED)
        return DBBINDSTATUS_BADBINDINFO;
    DBTYPE type = isBookmark ? bookmark_column().type : columns[b.iOrdinal - 1].type;
    // A bookmark may also be bound as plain bytes, even where the general conversion table does
    // not allow it.
    if (!can_convert(type, b.wType) && !(isBookmark && b.wType == DBTYPE_BYTES))
        return DBBINDSTATUS_UNSUPPORTEDCONVERSION;
    // A row size of zero means none was given and skips the check. With a size of 16, a four-byte
    // integer at offset 12 just fits and one at 13 is refused.
    if (rowSize && (b.dwPart & DBPART_VALUE) && b.obValue + value_room(b) > rowSize) return DBBINDSTATUS_BADBINDINFO;
    return DBBINDSTATUS_OK;
}

HRESULT available_result_columns(DBORDINAL* count, DBID** ids) {
    if (!count || !ids) return E_INVALIDARG;
    size_t n = sizeof kOptionalColumns / sizeof kOptionalColumns[0];
    *ids = static_cast<DBID*>(CoTaskMemAlloc(n * sizeof(DBID)));
    if (!*ids) return (*count = 0), E_OUTOFMEMORY;
    for (size_t k = 0; k < n; ++k) (*ids)[k] = dbcolumn_id(kOptionalColumns[k]);
    *count = n;
    return S_OK;
}

// Describes each column as one row of a new table. The table's own columns are the required ones
// followed by the optional ones in the order asked for, and the row loop walks that same list, so
// each cell lands under its column.
HRESULT result_columns_rowset(const std::vector<ResultColumn>& columns, IUnknown* source, IUnknown* outer,
                              DBORDINAL count, const DBID optional[], REFIID iid, ULONG propertySets,
                              IUnknown** rowset, bool bookmark) {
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
        // One unknown id fails the whole call, before any row has been built.
        if (!which) return DB_E_BADCOLUMNID;
        add_meta_column(*table, which, nullptr, which == DBCOLUMN_PROPID_OCTETLENGTH ? DBTYPE_UI4 : DBTYPE_BOOL);
    }
    size_t first = bookmark ? 1 : 0;
    for (size_t k = 0; k < columns.size() + first; ++k) {
        const ResultColumn& c = k < first ? bookmark_column() : columns[k - first];
        ULONG number = ULONG(k + 1 - first);
        // The bookmark shows a GUID and a property id and leaves its names null; ordinary columns
        // do the opposite.
        bool byId = k < first; // the bookmark is known by its id alone
        std::vector<Cell> row;
        auto u4 = [](ULONG v) { return Cell::Of(DBTYPE_UI4, &v, sizeof v); };
        auto flag = [](bool b) {
            VARIANT_BOOL v = b ? VARIANT_TRUE : VARIANT_FALSE;
            return Cell::Of(DBTYPE_BOOL, &v, sizeof v);
        };
        for (const ResultColumn& meta : table->columns) {
            ULONG id = meta.id.uName.ulPropid;
            switch (id) {
            case kColumnIdName: row.push_back(byId ? Cell::Null() : Cell::Text(c.name)); break;
            case kColumnGuid: row.push_back(byId ? Cell::Guid(c.id.uGuid.guid) : Cell::Null()); break;
            case kColumnPropId: row.push_back(byId ? u4(c.id.uName.ulPropid) : Cell::Null()); break;
            case kColumnName: row.push_back(byId ? Cell::Null() : Cell::Text(c.name)); break;
            case kColumnNumber: row.push_back(u4(number)); break;
            case kColumnType: {
                USHORT t = c.type;
                row.push_back(Cell::Of(DBTYPE_UI2, &t, sizeof t));
                break;
            }
            case kColumnSize: row.push_back(u4(ULONG(c.size))); break;
            case kColumnPrecision: {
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
                // A zero from octet_length means that the type has no such size, which is shown as
                // null.
                row.push_back(octet_length(c) ? u4(octet_length(c)) : Cell::Null());
                break;
            // DBCOLUMN_TYPEINFO has no case of its own and is null in each row. The cell must
            // still be pushed, or the cells after it would move under the wrong columns.
            default: row.push_back(Cell::Null()); break;
            }
        }
        table->rows.push_back(std::move(row));
    }
    return make_table_rowset(table, source, iid, rowset);
}

HRESULT make_table_rowset(std::shared_ptr<const ResultTable> table, IUnknown* source, REFIID iid,
                          IUnknown** rowset) {
    auto* made = new TableRowset(std::move(table), source);
    HRESULT hr = made->QueryInterface(iid, reinterpret_cast<void**>(rowset));
    // Gives up the reference held since the object was made. After a successful query the caller's
    // reference keeps the rowset alive; after a failed one this call destroys it.
    made->Release();
    return hr;
}

HRESULT make_mem_rowset(std::vector<MemColumn> columns, std::vector<MemRow> rows, REFIID iid, IUnknown** rowset) {
    if (!rowset) return E_INVALIDARG;
    *rowset = nullptr;
    auto table = std::make_shared<ResultTable>();
    // This mark turns on the list behaviour throughout TableRowset: the conversions written here,
    // name matching without case, the reported properties and the use of the error object.
    table->listed = true;
    for (MemColumn& m : columns) {
        ResultColumn c;
        c.name = std::move(m.name);
        c.type = m.type;
        c.size = m.size;
        c.flags = m.flags;
        // The precision is the number of decimal digits the type can need, such as 10 for
        // 4294967295 and 5 for 65535, or the 15 digits a double keeps. Types without one get 255,
        // the mark for none.
        c.precision = c.type == DBTYPE_I4 || c.type == DBTYPE_UI4   ? 10
                      : c.type == DBTYPE_I2 || c.type == DBTYPE_UI2 ? 5
                      : c.type == DBTYPE_I8                         ? 19
                      : c.type == DBTYPE_R8                         ? 15
                                                                    : 0xff;
        table->columns.push_back(std::move(c));
    }
    table->rows = std::move(rows);
    return make_table_rowset(std::move(table), nullptr, iid, rowset);
}

// TableRowset is local to this source file, so this function and the next are how other code
// reaches its column description and id mapping. The bookmark flag is the last argument here but
// the second one there.
HRESULT describe_result_columns(const std::vector<ResultColumn>& columns, DBORDINAL* count, DBCOLUMNINFO** info,
                                OLECHAR** strings, bool bookmark) {
    return TableRowset::describe_columns(columns, bookmark, count, info, strings);
}

HRESULT map_result_column_ids(const std::vector<ResultColumn>& columns, DBORDINAL count, const DBID ids[],
                              DBORDINAL out[], bool bookmark) {
    return TableRowset::map_column_ids(columns, bookmark, count, ids, out);
}

} // namespace oledb
