// The data conversion library: converts a value from one OLE DB type to
// another as IDataConvert does. Every source is first read into one value
// form (a number, a decimal, a text, bytes, a date and time, a GUID), which
// is then written in the target type; so each type is read in one place
// and written in one place. The value forms and the calendar, text and
// number work on them are in convert_values.cpp.

#include "oledb/data_convert.h"

#include "convert_values.h"
#include "provider.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "com/object.h"
#include "com/variant.h"
#include "w32/codepage.h"

using namespace oledb::conversion;

namespace {

// --- Reading a source -----------------------------------------------------------

template <class T>
T load(const void* p) {
    // The copy through memcpy allows p to have any alignment, as fields in a caller's row buffer
    // may. store does the same for writing.
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void store(void* p, const T& v) {
    memcpy(p, &v, sizeof v);
}

// Reads the bytes from the lowest to the highest place value, least significant first: 0x01 0x02
// is 513. The loop therefore starts at the end.
u128 numeric_magnitude(const BYTE* val, size_t n) {
    u128 m = 0;
    for (size_t k = n; k-- > 0;) {
        if (k >= 16 && val[k]) return kMaxMagnitude; // beyond 128 bits: too large to be exact
        m = (m << 8) | val[k];
    }
    return m;
}

// Each case sets the kind and the fields that belong to it, so v has to come in freshly built. p
// must point to a value of the type, except for EMPTY and NULL, which don't read it.
Fail read_source(DBTYPE type, const void* p, DBLENGTH length, DBDATACONVERT flags, Item& v) {
    switch (type) {
    case DBTYPE_EMPTY:
    case DBTYPE_NULL: v.kind = Item::Null; return Fail::None;
    // Signed types widen to i and unsigned ones to u, so the writers see two integer kinds instead
    // of eight.
    case DBTYPE_I1: v.kind = Item::Int; v.i = load<int8_t>(p); return Fail::None;
    case DBTYPE_I2: v.kind = Item::Int; v.i = load<int16_t>(p); return Fail::None;
    case DBTYPE_I4: v.kind = Item::Int; v.i = load<int32_t>(p); return Fail::None;
    case DBTYPE_I8: v.kind = Item::Int; v.i = load<int64_t>(p); return Fail::None;
    case DBTYPE_UI1: v.kind = Item::UInt; v.u = load<uint8_t>(p); return Fail::None;
    case DBTYPE_UI2: v.kind = Item::UInt; v.u = load<uint16_t>(p); return Fail::None;
    case DBTYPE_UI4: v.kind = Item::UInt; v.u = load<uint32_t>(p); return Fail::None;
    case DBTYPE_UI8: v.kind = Item::UInt; v.u = load<uint64_t>(p); return Fail::None;
    // The single flag makes later text use the digits a 4-byte real can carry, so 0.1f reads "0.1"
    // and not 0.100000001490116.
    case DBTYPE_R4: v.kind = Item::Real; v.d = load<float>(p); v.single = true; return Fail::None;
    case DBTYPE_R8: v.kind = Item::Real; v.d = load<double>(p); return Fail::None;
    case DBTYPE_BOOL: v.kind = Item::Bool; v.boolean = load<VARIANT_BOOL>(p) != 0; return Fail::None;
    case DBTYPE_CY: {
        // A currency is an integer count of ten-thousandths: 12.34 is stored as 123400 and becomes
        // that magnitude with scale 4.
        int64_t c = load<CY>(p).int64;
        set_integer(v, c < 0, c < 0 ? u128(-(c + 1)) + 1 : u128(c));
        // The scale is set after set_integer, which resets it to 0. The decimal cases below depend
        // on the same order.
        v.scale = 4;
        return Fail::None;
    }
    case DBTYPE_DECIMAL: {
        DECIMAL d = load<DECIMAL>(p);
        if (d.scale > 28) return Fail::CantConvert;
        // The 96-bit magnitude is put together from its upper 32 and lower 64 bits.
        set_integer(v, d.sign & DECIMAL_NEG, (u128(d.Hi32) << 64) | d.Lo64);
        v.scale = d.scale;
        return Fail::None;
    }
    case DBTYPE_NUMERIC: {
        DB_NUMERIC n = load<DB_NUMERIC>(p);
        // In this type a sign byte of 0 means negative and 1 positive, the opposite of a usual
        // sign flag.
        set_integer(v, n.sign == 0, numeric_magnitude(n.val, sizeof n.val));
        v.scale = n.scale;
        return Fail::None;
    }
    case DBTYPE_VARNUMERIC: {
        auto* b = static_cast<const BYTE*>(p);
        // Three bytes of precision, scale and sign come before the magnitude, so a value with at
        // least one magnitude byte takes 4 bytes.
        if (length < 4) return Fail::CantConvert;
        u128 m = numeric_magnitude(b + 3, size_t(length) - 3);
        // numeric_magnitude returns the maximum for values beyond 128 bits, so the maximum itself
        // is also treated as too large.
        if (m == kMaxMagnitude) return Fail::Overflow;
        set_integer(v, b[2] == 0, m);
        // The scale byte is signed here. A negative one stands for zeros before the point and is
        // multiplied out: magnitude 5 with scale -2 becomes 500 with scale 0.
        int scale = int8_t(b[1]);
        v.scale = scale >= 0 ? scale : 0;
        for (int k = 0; k < -scale; ++k) {
            if (v.magnitude > kMaxMagnitude / 10) return Fail::Overflow;
            v.magnitude *= 10;
        }
        return Fail::None;
    }
    case DBTYPE_DATE: return date_from_double(load<double>(p), v) ? Fail::None : Fail::CantConvert;
    case DBTYPE_DBDATE: {
        DBDATE d = load<DBDATE>(p);
        v.kind = Item::DateTime;
        // With only hasDate set, later steps can tell a date without a time from one at midnight:
        // date_text, for instance, then writes no time.
        v.hasDate = true;
        v.year = d.year, v.month = d.month, v.day = d.day;
        return valid_date(v.year, v.month, v.day) ? Fail::None : Fail::CantConvert;
    }
    case DBTYPE_DBTIME: {
        DBTIME t = load<DBTIME>(p);
        v.kind = Item::DateTime;
        v.hasTime = true;
        v.hour = t.hour, v.minute = t.minute, v.second = t.second;
        return valid_time(v.hour, v.minute, v.second) ? Fail::None : Fail::CantConvert;
    }
    case DBTYPE_DBTIMESTAMP: {
        DBTIMESTAMP t = load<DBTIMESTAMP>(p);
        v.kind = Item::DateTime;
        v.hasDate = v.hasTime = true;
        v.year = t.year, v.month = t.month, v.day = t.day;
        v.hour = t.hour, v.minute = t.minute, v.second = t.second;
        v.fraction = t.fraction;
        // The fraction counts nanoseconds, so it must stay below one second. date_text relies on
        // this for its nine digits.
        return valid_date(v.year, v.month, v.day) && valid_time(v.hour, v.minute, v.second) && t.fraction < 1000000000u
                   ? Fail::None
                   : Fail::CantConvert;
    }
    case DBTYPE_GUID: v.kind = Item::Guid; v.guid = load<GUID>(p); return Fail::None;
    case DBTYPE_BYTES: {
        v.kind = Item::Bytes;
        auto* b = static_cast<const uint8_t*>(p);
        v.bytes.assign(b, b + length);
        return Fail::None;
    }
    case DBTYPE_STR: {
        auto* s = static_cast<const char*>(p);
        // With the flag the length comes from the terminator and the length argument is ignored.
        // Without it the text needs no terminator.
        size_t n = (flags & DBDATACONVERT_LENGTHFROMNTS) ? strlen(s) : size_t(length);
        v.kind = Item::Text;
        v.text = from_ansi(s, n);
        return Fail::None;
    }
    case DBTYPE_WSTR: {
        auto* s = static_cast<const char16_t*>(p);
        // The length argument counts bytes, so it is halved to get UTF-16 units.
        size_t n = (flags & DBDATACONVERT_LENGTHFROMNTS) ? std::char_traits<char16_t>::length(s) : size_t(length) / 2;
        v.kind = Item::Text;
        v.text.assign(s, n);
        return Fail::None;
    }
    case DBTYPE_BSTR: {
        BSTR b = load<BSTR>(p);
        v.kind = Item::Text;
        // A null BSTR is an empty text, not a null value. The characters are copied, so the source
        // string stays with its owner.
        if (b) v.text.assign(b, SysStringLen(b));
        return Fail::None;
    }
    default: return Fail::Unsupported;
    }
}

// --- Writing a target -------------------------------------------------------------

struct Target {
    // Null when only the length is asked for. The text and byte writers then set length and copy
    // nothing.
    void* p;
    // Room at p in bytes, for texts including the terminator.
    DBLENGTH max;
    // Size of the whole converted value in bytes, even when less was written, so a caller can tell
    // how much room it would have needed.
    DBLENGTH length = 0;
    // Set when a part of the value was left out; convert_value turns it into DBSTATUS_S_TRUNCATED.
    bool truncated = false;
};

// Text into a narrow or wide buffer of max bytes with its terminator: the
// whole text when it fits, else as much as fits without splitting a
// double-byte character, marked truncated. The length is always the whole
// text's, in bytes, without the terminator.
void write_text(const std::u16string& text, bool wide, Target& t) {
    if (wide) {
        t.length = text.size() * 2;
        if (!t.p) return;
        // Two bytes are kept for the terminator and an odd byte is left over: a buffer of 7 bytes
        // has room for (7 - 2) / 2 = 2 characters.
        size_t room = t.max >= 2 ? size_t(t.max - 2) / 2 : 0;
        size_t n = text.size() <= room ? text.size() : room;
        if (n < text.size()) t.truncated = true;
        // A buffer too small for the terminator is not touched at all.
        if (t.max >= 2) {
            memcpy(t.p, text.data(), n * 2);
            static_cast<char16_t*>(t.p)[n] = 0;
        }
        return;
    }
    std::string s = to_ansi(text);
    t.length = s.size();
    if (!t.p) return;
    size_t room = t.max >= 1 ? size_t(t.max - 1) : 0;
    size_t n = 0;
    if (s.size() <= room) {
        n = s.size();
    } else {
        t.truncated = true;
        while (n < room) {
            // A lead byte and the byte after it move as one step. With room for 3 bytes and two
            // double-byte characters, n stops at 2 and doesn't take half of the second.
            size_t step = IsDBCSLeadByte(BYTE(s[n])) && n + 1 < s.size() ? 2 : 1;
            if (n + step > room) break;
            n += step;
        }
    }
    if (t.max >= 1) {
        memcpy(t.p, s.data(), n);
        static_cast<char*>(t.p)[n] = 0;
    }
}

// Gives the text form for the three text targets. It fails for a null item, which convert_value
// has already answered before any writer runs.
bool text_of(const Item& v, std::u16string& out) {
    switch (v.kind) {
    case Item::Text: out = v.text; return true;
    case Item::Int: out = widen_ascii(std::to_string(v.i)); return true;
    case Item::UInt: out = widen_ascii(std::to_string(v.u)); return true;
    case Item::Real: out = widen_ascii(real_value_text(v.d, v.single)); return true;
    case Item::Decimal: out = widen_ascii(decimal_text(v)); return true;
    // write_bool reads these two words back, in any letter case.
    case Item::Bool: out = v.boolean ? u"True" : u"False"; return true;
    case Item::DateTime: out = widen_ascii(date_text(v)); return true;
    case Item::Guid: out = widen_ascii(guid_text(v.guid)); return true;
    case Item::Bytes: {
        static const char hex[] = "0123456789ABCDEF";
        out.clear();
        for (uint8_t b : v.bytes) {
            // Two digits for each byte, the high half first, which is the form write_bytes takes
            // back.
            out.push_back(char16_t(hex[b >> 4]));
            out.push_back(char16_t(hex[b & 15]));
        }
        return true;
    }
    default: return false;
    }
}

bool datetime_of(const Item& v, Item& out) {
    if (v.kind == Item::DateTime) {
        out = v;
        return true;
    }
    // A text goes through parse_datetime, so it must be in one of the forms that one accepts, and
    // non-ASCII text is refused first.
    if (v.kind == Item::Text) {
        std::string s;
        return narrow_ascii(v.text, s) && parse_datetime(s, out);
    }
    double d;
    if (v.kind == Item::Real || v.kind == Item::Int || v.kind == Item::UInt || v.kind == Item::Decimal)
        return as_double(v, d) && date_from_double(d, out);
    return false;
}

// The counterpart of numeric_magnitude, least significant byte first. Bits beyond n bytes are
// lost, so the caller must pass enough bytes for m.
void put_numeric_bytes(BYTE* val, size_t n, u128 m) {
    for (size_t k = 0; k < n; ++k) {
        val[k] = BYTE(m & 0xff);
        m >>= 8;
    }
}

// An integer target of type T: the value within T's range (a boolean is 1
// or 0 in an unsigned one). The length is set whether or not it fits.
template <class T>
Fail write_integer(const Item& v, Target& t) {
    constexpr bool isSigned = std::is_signed_v<T>;
    // as_integer looks at lo and hi for a signed target and at uhi for an unsigned one. The bounds
    // that don't apply are therefore just 0.
    constexpr int64_t lo = isSigned ? int64_t(std::numeric_limits<T>::min()) : 0;
    constexpr int64_t hi = isSigned ? int64_t(std::numeric_limits<T>::max()) : 0;
    constexpr uint64_t uhi = isSigned ? 0 : uint64_t(std::numeric_limits<T>::max());
    t.length = sizeof(T);
    int64_t si = 0;
    uint64_t ui = 0;
    // Rounding comes before the range test: 127.5 becomes 128 and overflows int8_t, while 255.4
    // fits uint8_t as 255.
    Fail f = as_integer(v, isSigned, lo, hi, uhi, si, ui);
    if (f != Fail::None) return f;
    if (v.kind == Item::Bool && !isSigned) ui = v.boolean ? 1 : 0;
    store(t.p, isSigned ? T(si) : T(ui));
    return Fail::None;
}

Fail write_real(const Item& v, DBTYPE type, Target& t) {
    double d;
    // The kind decides the error: a text might have held a number, so its value is at fault, while
    // for other kinds the conversion itself doesn't exist.
    if (!as_double(v, d)) return v.kind == Item::Text ? Fail::CantConvert : Fail::Unsupported;
    if (type == DBTYPE_R4) {
        // The largest 4-byte real itself converts; beyond it, nothing does.
        if (!(std::fabs(d) <= FLT_MAX)) return Fail::Overflow;
        t.length = 4;
        store(t.p, float(d));
    } else {
        t.length = 8;
        store(t.p, d);
    }
    return Fail::None;
}

// A boolean from a boolean, the text true or false, or a number (not 0).
Fail write_bool(const Item& v, Target& t) {
    bool b;
    std::string s;
    // The boolean kind and the two words are tried first. Other texts fall through to the number
    // reading, so "0.0" is false, "2" is true and "yes" fails.
    if (v.kind == Item::Bool) {
        b = v.boolean;
    } else if (v.kind == Item::Text && narrow_ascii(v.text, s) &&
               (strcasecmp(trim(s).c_str(), "true") == 0 || strcasecmp(trim(s).c_str(), "false") == 0)) {
        b = strcasecmp(trim(s).c_str(), "true") == 0;
    } else {
        double d;
        if (!as_double(v, d)) return v.kind == Item::Text ? Fail::CantConvert : Fail::Unsupported;
        b = d != 0;
    }
    t.length = 2;
    // True is stored as VARIANT_TRUE, which has all bits set (-1), not as 1.
    store(t.p, VARIANT_BOOL(b ? VARIANT_TRUE : VARIANT_FALSE));
    return Fail::None;
}

Fail write_currency(const Item& v, Target& t) {
    Item dec;
    if (!as_decimal(v, dec)) return v.kind == Item::Text ? Fail::CantConvert : Fail::Unsupported;
    // At scale 4 the magnitude is the stored integer itself: 12.34565 has magnitude 1234565 and
    // scale 5, and rounds to 123457, that is 12.3457.
    if (!rescale(dec, 4) || dec.magnitude > u128(INT64_MAX)) return Fail::Overflow;
    CY c;
    c.int64 = dec.negative ? -int64_t(dec.magnitude) : int64_t(dec.magnitude);
    t.length = 8;
    store(t.p, c);
    return Fail::None;
}

// A DECIMAL: 96 bits of magnitude, digits after the point given up as
// needed, at most 28 of them.
Fail write_decimal(const Item& v, Target& t) {
    Item dec;
    if (!as_decimal(v, dec)) return v.kind == Item::Text ? Fail::CantConvert : Fail::Unsupported;
    // Bits above the 96th mean the magnitude doesn't fit. Each pass gives up one digit after the
    // point, and when none is left the integer part itself is too large.
    while (dec.magnitude >> 96) {
        if (dec.scale == 0) return Fail::Overflow;
        rescale(dec, dec.scale - 1);
    }
    // A small magnitude can still have too many places, such as 1e-30, which ends as 0 with scale
    // 28.
    if (dec.scale > 28 && !rescale(dec, 28)) return Fail::Overflow;
    DECIMAL d{};
    d.scale = BYTE(dec.scale);
    d.sign = dec.negative ? DECIMAL_NEG : 0;
    d.Hi32 = ULONG(dec.magnitude >> 64);
    d.Lo64 = ULONGLONG(dec.magnitude);
    t.length = sizeof d;
    store(t.p, d);
    return Fail::None;
}

// A NUMERIC or VARNUMERIC: at the precision and scale the binding asks
// for, or at most 38 digits when it asks for none.
Fail write_numeric(const Item& v, DBTYPE type, Target& t, BYTE precision, BYTE scale) {
    Item dec;
    if (!as_decimal(v, dec)) return v.kind == Item::Text ? Fail::CantConvert : Fail::Unsupported;
    bool inexact = false;
    // With a precision given, the value is first brought to the asked scale and its digits are
    // counted afterwards, because rounding can add one: 99.95 at precision 3 and scale 1 becomes
    // 100.0, which has 4 digits and overflows.
    if (precision > 0) {
        if (!rescale(dec, scale, &inexact)) return Fail::Overflow;
        if (digit_count(dec.magnitude) > precision) return Fail::Overflow;
    } else {
        while (dec.scale > 0 && dec.magnitude % 10 == 0 && digit_count(dec.magnitude) > 38) rescale(dec, dec.scale - 1);
        if (digit_count(dec.magnitude) > 38) return Fail::Overflow;
    }
    // Without an asked precision it is the number of digits, but at least the scale: 0.005 has one
    // digit and scale 3, so its precision is 3.
    BYTE p = precision > 0 ? precision : BYTE(std::max(digit_count(dec.magnitude), dec.scale));
    if (type == DBTYPE_NUMERIC) {
        DB_NUMERIC n{};
        n.precision = p;
        n.scale = BYTE(dec.scale);
        n.sign = dec.negative ? 0 : 1;
        put_numeric_bytes(n.val, sizeof n.val, dec.magnitude);
        t.length = sizeof n;
        store(t.p, n);
    } else {
        // Counts the bytes the magnitude needs, at least one so that zero has a byte too. 256
        // needs two, which makes the length 3 + 2 = 5.
        size_t bytes = 1;
        for (u128 m = dec.magnitude >> 8; m; m >>= 8) ++bytes;
        t.length = 3 + bytes;
        // A number can't be cut like a text, since missing bytes would make it another number, so
        // too little room is an overflow.
        if (t.max < t.length) return Fail::Overflow;
        auto* b = static_cast<BYTE*>(t.p);
        b[0] = p;
        b[1] = BYTE(int8_t(dec.scale));
        b[2] = dec.negative ? 0 : 1;
        put_numeric_bytes(b + 3, bytes, dec.magnitude);
    }
    if (inexact) t.truncated = false; // rounding to the asked scale is the conversion itself
    return Fail::None;
}

// A DATE (days since 30 December 1899 as a double).
Fail write_ole_date(const Item& v, Target& t) {
    Item dt;
    double d;
    // Texts are read as dates here and not as numbers, so "06:00" gives 0.25. The numeric kinds
    // take the branch below and are used as the day count directly.
    if (v.kind == Item::DateTime || v.kind == Item::Text) {
        if (!datetime_of(v, dt)) return Fail::CantConvert;
        d = double_from_date(dt);
    } else if (!as_double(v, d)) {
        return Fail::Unsupported;
    }
    t.length = 8;
    store(t.p, d);
    return Fail::None;
}

// A DBDATE, DBTIME or DBTIMESTAMP: what the target leaves out of the value
// marks it truncated; a time alone is given today's date.
Fail write_date_parts(const Item& v, DBTYPE type, Target& t) {
    Item dt;
    if (v.kind != Item::DateTime && v.kind != Item::Text && v.kind != Item::Real) return Fail::Unsupported;
    if (!datetime_of(v, dt)) return Fail::CantConvert;
    if (type == DBTYPE_DBDATE) {
        // A time alone has no date to give and fails here. Only the timestamp branch below fills
        // in today's date.
        if (!dt.hasDate) return Fail::CantConvert;
        // A time of exactly midnight loses nothing, so it doesn't count as truncation.
        if (dt.hasTime && (dt.hour || dt.minute || dt.second || dt.fraction)) t.truncated = true;
        DBDATE d{SHORT(dt.year), USHORT(dt.month), USHORT(dt.day)};
        t.length = sizeof d;
        store(t.p, d);
    } else if (type == DBTYPE_DBTIME) {
        if (!dt.hasTime) return Fail::CantConvert;
        // A date that is dropped is not marked, only a fraction of a second is.
        if (dt.fraction) t.truncated = true;
        DBTIME d{USHORT(dt.hour), USHORT(dt.minute), USHORT(dt.second)};
        t.length = sizeof d;
        store(t.p, d);
    } else {
        // today sets the date fields and keeps the time, so the text "12:30" becomes half past
        // twelve on the current local date.
        if (!dt.hasDate) today(dt);
        DBTIMESTAMP d{SHORT(dt.year), USHORT(dt.month), USHORT(dt.day), USHORT(dt.hasTime ? dt.hour : 0),
                      USHORT(dt.hasTime ? dt.minute : 0), USHORT(dt.hasTime ? dt.second : 0),
                      ULONG(dt.hasTime ? dt.fraction : 0)};
        t.length = sizeof d;
        store(t.p, d);
    }
    return Fail::None;
}

Fail write_guid(const Item& v, Target& t) {
    GUID g;
    std::string s;
    // Three sources are possible: a GUID as it is, bytes of exactly a GUID's size taken in memory
    // order, or a text that parse_guid accepts.
    if (v.kind == Item::Guid) g = v.guid;
    else if (v.kind == Item::Bytes && v.bytes.size() == sizeof g) memcpy(&g, v.bytes.data(), sizeof g);
    else if (v.kind == Item::Text) {
        if (!narrow_ascii(v.text, s) || !parse_guid(s, g)) return Fail::CantConvert;
    } else return Fail::Unsupported;
    t.length = sizeof g;
    store(t.p, g);
    return Fail::None;
}

// Bytes from bytes, a GUID or hexadecimal text, cut to the target's room
// (marked truncated).
Fail write_bytes(const Item& v, Target& t) {
    std::vector<uint8_t> bytes;
    if (v.kind == Item::Bytes) {
        bytes = v.bytes;
    } else if (v.kind == Item::Guid) {
        bytes.resize(sizeof(GUID));
        memcpy(bytes.data(), &v.guid, sizeof(GUID));
    } else if (v.kind == Item::Text) {
        std::string s;
        // Two digits make a byte, so an odd number of characters can't be converted. The text
        // isn't trimmed, and blanks fail the digit test below.
        if (!narrow_ascii(v.text, s) || s.size() % 2) return Fail::CantConvert;
        for (size_t k = 0; k < s.size(); k += 2) {
            if (!isxdigit(static_cast<unsigned char>(s[k])) || !isxdigit(static_cast<unsigned char>(s[k + 1])))
                return Fail::CantConvert;
            bytes.push_back(uint8_t(strtoul(s.substr(k, 2).c_str(), nullptr, 16)));
        }
    } else {
        return Fail::Unsupported;
    }
    // The length is that of all bytes, also when fewer are copied or p is null.
    t.length = bytes.size();
    size_t n = bytes.size() <= t.max ? bytes.size() : size_t(t.max);
    if (n < bytes.size()) t.truncated = true;
    if (t.p && n) memcpy(t.p, bytes.data(), n);
    return Fail::None;
}

Fail write_bstr(const Item& v, Target& t) {
    std::u16string text;
    if (!text_of(v, text)) return Fail::Unsupported;
    // The length is passed on its own, so characters of value 0 inside the text are kept. The
    // string is a new allocation that belongs to whoever receives the stored pointer.
    BSTR b = SysAllocStringLen(text.data(), UINT(text.size()));
    if (!b) return Fail::CantConvert;
    // This is the size of the pointer that is stored, not of the text.
    t.length = sizeof(BSTR);
    store(t.p, b);
    return Fail::None;
}

// The value written in the target type: a date and time goes only to a
// text, a date type or a double, a GUID or bytes only to a text, a GUID
// or bytes.
Fail write_target(const Item& v, DBTYPE type, Target& t, BYTE precision, BYTE scale) {
    // as_double accepts a date and time, so without this test write_bool would turn a date into a
    // boolean.
    if (v.kind == Item::DateTime && type != DBTYPE_STR && type != DBTYPE_WSTR && type != DBTYPE_BSTR &&
        type != DBTYPE_DATE && type != DBTYPE_DBDATE && type != DBTYPE_DBTIME && type != DBTYPE_DBTIMESTAMP &&
        type != DBTYPE_R8)
        return Fail::Unsupported;
    if ((v.kind == Item::Guid || v.kind == Item::Bytes) && type != DBTYPE_STR && type != DBTYPE_WSTR &&
        type != DBTYPE_BSTR && type != DBTYPE_GUID && type != DBTYPE_BYTES)
        return Fail::Unsupported;
    switch (type) {
    case DBTYPE_I1: return write_integer<int8_t>(v, t);
    case DBTYPE_I2: return write_integer<int16_t>(v, t);
    case DBTYPE_I4: return write_integer<int32_t>(v, t);
    case DBTYPE_I8: return write_integer<int64_t>(v, t);
    case DBTYPE_UI1: return write_integer<uint8_t>(v, t);
    case DBTYPE_UI2: return write_integer<uint16_t>(v, t);
    case DBTYPE_UI4: return write_integer<uint32_t>(v, t);
    case DBTYPE_UI8: return write_integer<uint64_t>(v, t);
    // One writer serves both reals, as only the range test and the stored size differ.
    case DBTYPE_R4:
    case DBTYPE_R8: return write_real(v, type, t);
    case DBTYPE_BOOL: return write_bool(v, t);
    case DBTYPE_CY: return write_currency(v, t);
    case DBTYPE_DECIMAL: return write_decimal(v, t);
    case DBTYPE_NUMERIC:
    case DBTYPE_VARNUMERIC: return write_numeric(v, type, t, precision, scale);
    case DBTYPE_DATE: return write_ole_date(v, t);
    case DBTYPE_DBDATE:
    case DBTYPE_DBTIME:
    case DBTYPE_DBTIMESTAMP: return write_date_parts(v, type, t);
    case DBTYPE_GUID: return write_guid(v, t);
    case DBTYPE_BYTES: return write_bytes(v, t);
    case DBTYPE_STR:
    case DBTYPE_WSTR: {
        std::u16string text;
        if (!text_of(v, text)) return Fail::Unsupported;
        write_text(text, type == DBTYPE_WSTR, t);
        return Fail::None;
    }
    case DBTYPE_BSTR: return write_bstr(v, t);
    default: return Fail::Unsupported;
    }
}

// Lists the types read_source can read. A type combined with a modifier such as DBTYPE_BYREF
// matches no case and is unknown, so a type added to read_source has to be added here too.
bool known_type(DBTYPE t) {
    switch (t) {
    case DBTYPE_EMPTY: case DBTYPE_NULL: case DBTYPE_I1: case DBTYPE_I2: case DBTYPE_I4: case DBTYPE_I8:
    case DBTYPE_UI1: case DBTYPE_UI2: case DBTYPE_UI4: case DBTYPE_UI8: case DBTYPE_R4: case DBTYPE_R8:
    case DBTYPE_BOOL: case DBTYPE_CY: case DBTYPE_DECIMAL: case DBTYPE_NUMERIC: case DBTYPE_VARNUMERIC:
    case DBTYPE_DATE: case DBTYPE_DBDATE: case DBTYPE_DBTIME: case DBTYPE_DBTIMESTAMP: case DBTYPE_GUID:
    case DBTYPE_BYTES: case DBTYPE_STR: case DBTYPE_WSTR: case DBTYPE_BSTR:
        return true;
    default: return false;
    }
}

// A boolean counts as a number here, so can_convert allows it to and from all of these types.
bool group_numeric(DBTYPE t) {
    switch (t) {
    case DBTYPE_I1: case DBTYPE_I2: case DBTYPE_I4: case DBTYPE_I8: case DBTYPE_UI1: case DBTYPE_UI2:
    case DBTYPE_UI4: case DBTYPE_UI8: case DBTYPE_R4: case DBTYPE_R8: case DBTYPE_BOOL: case DBTYPE_CY:
    case DBTYPE_DECIMAL: case DBTYPE_NUMERIC: case DBTYPE_VARNUMERIC:
        return true;
    default: return false;
    }
}

// The automation date, a plain double in memory, is in the same group as the three structures,
// since all four are read into the date and time form.
bool group_date(DBTYPE t) {
    return t == DBTYPE_DATE || t == DBTYPE_DBDATE || t == DBTYPE_DBTIME || t == DBTYPE_DBTIMESTAMP;
}

bool group_text(DBTYPE t) { return t == DBTYPE_STR || t == DBTYPE_WSTR || t == DBTYPE_BSTR; }

// The COM face of the library. It holds no state of its own and passes its work to the functions
// in namespace oledb, which can also be called without an object.
class ConversionLibrary : public com::Object<ConversionLibrary, IDataConvert> {
public:
    HRESULT STDMETHODCALLTYPE DataConvert(DBTYPE srcType, DBTYPE dstType, DBLENGTH srcLength, DBLENGTH* dstLength,
                                          void* src, void* dst, DBLENGTH dstMaxLength, DBSTATUS srcStatus,
                                          DBSTATUS* status, BYTE precision, BYTE scale,
                                          DBDATACONVERT flags) override {
        return oledb::convert_value(srcType, dstType, srcLength, dstLength, src, dst, dstMaxLength, srcStatus, status,
                                    precision, scale, flags);
    }
    HRESULT STDMETHODCALLTYPE CanConvert(DBTYPE srcType, DBTYPE dstType) override {
        // An unsupported pair is a normal answer and not an error, so it is S_FALSE, which the
        // SUCCEEDED macro also accepts. Callers must compare with S_OK.
        return oledb::can_convert(srcType, dstType) ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetConversionSize(DBTYPE srcType, DBTYPE dstType, DBLENGTH* srcLength,
                                                DBLENGTH* dstLength, void* src) override {
        if (!dstLength) return E_INVALIDARG;
        if (!oledb::can_convert(srcType, dstType)) return DB_E_UNSUPPORTEDCONVERSION;
        // For the other types the size follows from the type alone, so src isn't looked at and may
        // be null.
        if (!group_text(dstType) && dstType != DBTYPE_BYTES && dstType != DBTYPE_VARNUMERIC) {
            *dstLength = oledb::fixed_size(dstType);
            return S_OK;
        }
        if (!src) return E_INVALIDARG;
        DBLENGTH needed = 0;
        DBSTATUS st = 0;
        // A trial conversion without a target: the writer works out the length and stores nothing
        // at a destination. Without a source length, a text source is taken as ended by its
        // terminator.
        HRESULT hr = oledb::convert_value(srcType, dstType, srcLength ? *srcLength : 0, &needed, src, nullptr, 0,
                                          DBSTATUS_S_OK, &st, 0, 0, srcLength ? 0 : DBDATACONVERT_LENGTHFROMNTS);
        if (FAILED(hr)) return hr;
        *dstLength = needed + (dstType == DBTYPE_STR ? 1 : dstType == DBTYPE_WSTR ? 2 : 0);
        return S_OK;
    }
};

// The factory that the registration below names; outer, iid and object go on to create_object as
// they came.
HRESULT create_data_convert(IUnknown* outer, REFIID iid, void** object) {
    return oledb::create_object<ConversionLibrary>(outer, iid, object);
}

// A namespace-scope object, so its constructor runs during static initialisation and receives the
// class id, the names and the factory function.
oledb::ClassRegistration g_registration({CLSID_OLEDB_CONVERSIONLIBRARY, "TW.DataConvert.1", "OLE DB data conversion library",
                                         "service", create_data_convert});

} // namespace

namespace oledb {

// Looks at the types alone. A pair allowed here can still fail on its value: "abc" to DBTYPE_I4
// passes and then ends as DBSTATUS_E_CANTCONVERTVALUE.
bool can_convert(DBTYPE src, DBTYPE dst) {
    if (!known_type(src) || !known_type(dst)) return false;
    if (src == dst || src == DBTYPE_EMPTY || src == DBTYPE_NULL) return true;
    if (group_text(src) || group_text(dst)) return true;
    if (group_numeric(src) && group_numeric(dst)) return true;
    if (group_date(src) && group_date(dst)) return true;
    // Numbers go to DBTYPE_DATE only, where they are the day count. The structured date types take
    // no numbers.
    if (group_numeric(src) && dst == DBTYPE_DATE) return true;
    // The way back is narrower still: just DBTYPE_DATE, and just to an 8-byte real.
    if (src == DBTYPE_DATE && (dst == DBTYPE_R8)) return true;
    if ((src == DBTYPE_GUID || src == DBTYPE_BYTES) && (dst == DBTYPE_GUID || dst == DBTYPE_BYTES)) return true;
    return false;
}

HRESULT convert_value(DBTYPE srcType, DBTYPE dstType, DBLENGTH srcLength, DBLENGTH* dstLength, const void* src,
                      void* dst, DBLENGTH dstMaxLength, DBSTATUS srcStatus, DBSTATUS* status, BYTE precision,
                      BYTE scale, DBDATACONVERT flags) {
    // status may be null, and a local then takes its place so that the code below can write it
    // without asking.
    DBSTATUS ignored = 0;
    if (!status) status = &ignored;
    // Null comes before the other tests, so it converts to any target type, even one can_convert
    // would refuse, and neither src nor dst is touched.
    if (srcStatus == DBSTATUS_S_ISNULL || srcType == DBTYPE_NULL) {
        *status = DBSTATUS_S_ISNULL;
        if (dstLength) *dstLength = 0;
        return S_OK;
    }
    // Past the null test, any status but OK means there is no usable value, so src is not read.
    if (srcStatus != DBSTATUS_S_OK) {
        *status = DBSTATUS_E_BADSTATUS;
        return DB_E_ERRORSOCCURRED;
    }
    if (!can_convert(srcType, dstType)) {
        *status = DBSTATUS_E_CANTCONVERTVALUE;
        return DB_E_UNSUPPORTEDCONVERSION;
    }
    if (!src && srcType != DBTYPE_EMPTY) return E_INVALIDARG;
    // Only the length-asking pass of GetConversionSize writes nothing.
    bool sizeOnly = !dst;
    if (sizeOnly && !group_text(dstType) && dstType != DBTYPE_BYTES) return E_INVALIDARG;
    Item v;
    Fail f = read_source(srcType, src, srcLength, flags, v);
    // DBTYPE_EMPTY gets this far, is read as a null item and ends like a null source, with dst
    // left as it was.
    if (f == Fail::None && v.kind == Item::Null) {
        *status = DBSTATUS_S_ISNULL;
        if (dstLength) *dstLength = 0;
        return S_OK;
    }
    // Fixed-size targets are written through a local copy, so that a failed
    // conversion leaves the caller's buffer as it was.
    alignas(16) unsigned char local[64] = {};
    // A size other than 0 from fixed_size marks a fixed-size target. The caller's buffer must hold
    // that whole type, as dstMaxLength bounds only the other targets.
    bool fixed = fixed_size(dstType) != 0;
    Target t{fixed ? local : dst, fixed ? DBLENGTH(sizeof local) : dstMaxLength};
    // The writer runs only after a good read, so an error from read_source goes straight to the
    // status mapping below.
    if (f == Fail::None) f = write_target(v, dstType, t, precision, scale);
    switch (f) {
    case Fail::None: break;
    // Unsupported and CantConvert share a status and differ in the result: the first says that
    // these types don't convert, the second that this value doesn't.
    case Fail::Unsupported: *status = DBSTATUS_E_CANTCONVERTVALUE; return DB_E_UNSUPPORTEDCONVERSION;
    case Fail::CantConvert: *status = DBSTATUS_E_CANTCONVERTVALUE; return DB_E_ERRORSOCCURRED;
    case Fail::Overflow: *status = DBSTATUS_E_DATAOVERFLOW; return DB_E_ERRORSOCCURRED;
    case Fail::SignMismatch: *status = DBSTATUS_E_SIGNMISMATCH; return DB_E_ERRORSOCCURRED;
    }
    // Reached only on success. The writer has set length to the size of the stored value, so just
    // those bytes are copied to the caller.
    if (fixed && dst) memcpy(dst, local, size_t(t.length));
    // For a truncated text or byte value this is the full length, larger than what dst received.
    if (dstLength) *dstLength = t.length;
    *status = t.truncated ? DBSTATUS_S_TRUNCATED : DBSTATUS_S_OK;
    return S_OK;
}

} // namespace oledb
