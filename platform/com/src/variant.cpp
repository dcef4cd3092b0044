// BSTR and VARIANT services.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <strings.h>

#include "com/variant.h"

namespace {

// Implements length-prefixed strings and the life cycle and conversion of VARIANT values. A BSTR
// points just past a BstrHeader in one malloc block, so the allocation functions go through
// alloc_bytes, and the length and free functions step back with header_of. VariantChangeType
// reduces the source to a Plain value with plain, parses text with parse_text if the result is not
// to be a string, and builds the result in a local VARIANT. The target is cleared and overwritten
// last, so a failed conversion leaves it as it was.
struct BstrHeader {
    uint32_t reserved; // keeps the text 8-byte aligned on 64-bit systems
    uint32_t bytes;
};

// A null data pointer gives zeroed text of the asked length. For the three characters "abc" the
// block has 8 + 6 + 2 = 16 bytes, and the result points at byte 8.
BSTR alloc_bytes(const void* data, UINT bytes) {
    // Header, the bytes, and a two-byte terminator (also after an odd length).
    auto* h = static_cast<BstrHeader*>(malloc(sizeof(BstrHeader) + bytes + 2));
    if (!h) return nullptr;
    h->reserved = 0;
    h->bytes = bytes;
    char* text = reinterpret_cast<char*>(h + 1);
    if (data) memcpy(text, data, bytes);
    else memset(text, 0, bytes);
    text[bytes] = 0;
    text[bytes + 1] = 0;
    return reinterpret_cast<BSTR>(text);
}

BstrHeader* header_of(BSTR s) { return reinterpret_cast<BstrHeader*>(s) - 1; }

size_t wide_length(const OLECHAR* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// The value of a VARIANT in one of a few plain forms, for conversions.
struct Plain {
    // Tells which field holds the value: i for Signed and Bool, u for Unsigned, r for Real, text
    // for Text. The default Bad remains for types that plain does not handle, by-reference values
    // and arrays among them.
    enum Kind { Empty, Null, Signed, Unsigned, Real, Bool, Text, Bad } kind = Bad;
    long long i = 0;
    unsigned long long u = 0;
    long double r = 0;
    std::string text;
};

std::string narrow(BSTR s) {
    std::string out;
    if (!s) return out;
    for (UINT i = 0, n = SysStringLen(s); i < n; ++i) out.push_back(s[i] < 128 ? char(s[i]) : '?');
    return out;
}

// The 96-bit magnitude is Hi32 * 2^64 + Lo64, and scale counts decimal places: Lo64 12345 with
// scale 2 gives 123.45.
long double decimal_value(const DECIMAL& d) {
    long double v = (long double)d.Hi32 * 18446744073709551616.0L + (long double)d.Lo64;
    for (int i = 0; i < d.scale; ++i) v /= 10;
    return d.sign & DECIMAL_NEG ? -v : v;
}

Plain plain(const VARIANT& v) {
    Plain p;
    switch (v.vt) {
    case VT_EMPTY: p.kind = Plain::Empty; break;
    case VT_NULL: p.kind = Plain::Null; break;
    case VT_I1: p.kind = Plain::Signed; p.i = v.cVal; break;
    case VT_I2: p.kind = Plain::Signed; p.i = v.iVal; break;
    case VT_I4: case VT_ERROR: p.kind = Plain::Signed; p.i = v.lVal; break;
    case VT_INT: p.kind = Plain::Signed; p.i = v.intVal; break;
    case VT_I8: p.kind = Plain::Signed; p.i = v.llVal; break;
    case VT_UI1: p.kind = Plain::Unsigned; p.u = v.bVal; break;
    case VT_UI2: p.kind = Plain::Unsigned; p.u = v.uiVal; break;
    case VT_UI4: p.kind = Plain::Unsigned; p.u = v.ulVal; break;
    case VT_UINT: p.kind = Plain::Unsigned; p.u = v.uintVal; break;
    case VT_UI8: p.kind = Plain::Unsigned; p.u = v.ullVal; break;
    case VT_R4: p.kind = Plain::Real; p.r = v.fltVal; break;
    case VT_R8: case VT_DATE: p.kind = Plain::Real; p.r = v.dblVal; break;
    case VT_CY: p.kind = Plain::Real; p.r = (long double)v.cyVal.int64 / 10000; break;
    case VT_DECIMAL: p.kind = Plain::Real; p.r = decimal_value(v.decVal); break;
    case VT_BOOL: p.kind = Plain::Bool; p.i = v.boolVal ? -1 : 0; break;
    case VT_BSTR: p.kind = Plain::Text; p.text = narrow(v.bstrVal); break;
    default: break;
    }
    return p;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Text to a number: true, false, integers and reals.
bool parse_text(const std::string& raw, Plain& p) {
    std::string s = trim(raw);
    if (strcasecmp(s.c_str(), "true") == 0) {
        p.kind = Plain::Bool;
        p.i = -1;
        return true;
    }
    if (strcasecmp(s.c_str(), "false") == 0) {
        p.kind = Plain::Bool;
        p.i = 0;
        return true;
    }
    // An empty string would leave strtoll at its terminator and could pass as the number 0, so
    // blank text is refused here.
    if (s.empty()) return false;
    char* end;
    errno = 0;
    // Integers are tried before reals so that large ones keep their digits. "12.5" stops at the
    // point and "9223372036854775808" sets a range error, and both then go on to strtold.
    long long i = strtoll(s.c_str(), &end, 10);
    if (*end == 0 && errno == 0) {
        p.kind = Plain::Signed;
        p.i = i;
        return true;
    }
    // errno may still hold the range error of strtoll, and strtold does not clear it.
    errno = 0;
    long double r = strtold(s.c_str(), &end);
    if (*end == 0 && errno == 0 && std::isfinite(r)) {
        p.kind = Plain::Real;
        p.r = r;
        return true;
    }
    return false;
}

long double as_real(const Plain& p) {
    switch (p.kind) {
    case Plain::Signed: case Plain::Bool: return (long double)p.i;
    case Plain::Unsigned: return (long double)p.u;
    case Plain::Real: return p.r;
    default: return 0;
    }
}

// Rounds a real to an integer, halves to even, as the conversions do.
bool to_integer(const Plain& p, long double lo, long double hi, long double& out) {
    long double r = as_real(p);
    // Rounding comes before the range check. For VT_I1, 127.4 becomes 127 and fits, while 127.5
    // becomes 128 and is refused.
    if (p.kind == Plain::Real) r = std::nearbyint(r);
    if (p.kind == Plain::Unsigned) {
        // The lower limits that VariantChangeType passes are 0 or less, so an unsigned value needs
        // just the upper check.
        if ((long double)p.u > hi) return false;
    } else if (r < lo || r > hi) {
        return false;
    }
    out = p.kind == Plain::Signed || p.kind == Plain::Bool ? (long double)p.i : r;
    return true;
}

std::string real_text(long double r) {
    char buf[64];
    // Fifteen digits hide the binary noise of a double: 0.1 prints as 0.1 and not as
    // 0.1000000000000000055.
    snprintf(buf, sizeof buf, "%.15Lg", r);
    return buf;
}

std::string date_text(double date) {
    // Days since 1899-12-30, the fraction being the time of day.
    double days = std::floor(date);
    double seconds = std::round((date - days) * 86400.0);
    // Day 25569 is 1970-01-01, where time_t starts. For 25570.5, days is 25570 and seconds is
    // 43200, so t is 86400 + 43200 = 129600, which prints as 1970-01-02 12:00:00.
    time_t t = time_t((days - 25569.0) * 86400.0 + seconds);
    tm g;
    gmtime_r(&t, &g);
    char buf[32];
    if (seconds == 0) strftime(buf, sizeof buf, "%Y-%m-%d", &g);
    else strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &g);
    return buf;
}

BSTR bstr_from(const std::string& s) {
    std::u16string w(s.begin(), s.end());
    return SysAllocStringLen(w.data(), UINT(w.size()));
}

} // namespace

COM_EXPORT BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    return alloc_bytes(text, UINT(wide_length(text) * sizeof(OLECHAR)));
}

COM_EXPORT BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    return alloc_bytes(text, UINT(length * sizeof(OLECHAR)));
}

COM_EXPORT BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length) { return alloc_bytes(bytes, length); }

COM_EXPORT INT SysReAllocString(BSTR* target, const OLECHAR* text) {
    if (!target) return FALSE;
    // The new string is made before the old one is freed, because text may point into *target and
    // a failed allocation must leave *target as it was. A null text is no failure and sets *target
    // to null.
    BSTR fresh = SysAllocString(text);
    if (text && !fresh) return FALSE;
    SysFreeString(*target);
    *target = fresh;
    return TRUE;
}

COM_EXPORT void SysFreeString(BSTR text) {
    if (text) free(header_of(text));
}

COM_EXPORT UINT SysStringLen(BSTR text) { return text ? header_of(text)->bytes / sizeof(OLECHAR) : 0; }
COM_EXPORT UINT SysStringByteLen(BSTR text) { return text ? header_of(text)->bytes : 0; }

COM_EXPORT void VariantInit(VARIANT* v) {
    memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

STDAPI VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    // A by-reference value belongs to someone else, so it is forgotten without being freed.
    if (!(v->vt & VT_BYREF)) {
        switch (v->vt) {
        case VT_BSTR: SysFreeString(v->bstrVal); break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (v->punkVal) v->punkVal->Release();
            break;
        default:
            // Arrays and vectors are refused before the reset below, so the VARIANT stays
            // unchanged.
            if (v->vt & (VT_ARRAY | VT_VECTOR)) return DISP_E_BADVARTYPE;
            break;
        }
    }
    VariantInit(v);
    return S_OK;
}

STDAPI VariantCopy(VARIANT* target, const VARIANT* source) {
    if (!target || !source) return E_INVALIDARG;
    if (target == source) return S_OK;
    VARIANT copy = *source;
    if (!(source->vt & VT_BYREF)) {
        if (source->vt == VT_BSTR && source->bstrVal) {
            // Copying by byte length keeps embedded nulls and an odd last byte.
            copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source->bstrVal), SysStringByteLen(source->bstrVal));
            if (!copy.bstrVal) return E_OUTOFMEMORY;
        } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal) {
            source->punkVal->AddRef();
        } else if (source->vt & (VT_ARRAY | VT_VECTOR)) {
            return DISP_E_BADVARTYPE;
        }
    }
    // By now the copy has its own string or reference, so clearing the target does not destroy an
    // object that both held.
    VariantClear(target);
    *target = copy;
    return S_OK;
}

STDAPI VariantChangeType(VARIANT* target, const VARIANT* source, USHORT flags, VARTYPE type) {
    if (!target || !source) return E_INVALIDARG;
    // The same type skips the detour through Plain, where narrow would turn characters from 128 up
    // into '?'.
    if (source->vt == type) return VariantCopy(target, source);
    Plain p = plain(*source);
    if (p.kind == Plain::Bad) return DISP_E_TYPEMISMATCH;
    if (p.kind == Plain::Null) {
        if (type != VT_NULL) return DISP_E_TYPEMISMATCH;
        VariantClear(target);
        target->vt = VT_NULL;
        return S_OK;
    }
    // On success p changes from Text to Bool, Signed or Real, so the numeric cases below need no
    // text handling.
    if (p.kind == Plain::Text && type != VT_BSTR && !parse_text(p.text, p)) return DISP_E_TYPEMISMATCH;

    VARIANT out;
    VariantInit(&out);
    out.vt = type;
    long double n;
    switch (type) {
    case VT_EMPTY: break;
    case VT_I1: if (!to_integer(p, -128, 127, n)) return DISP_E_OVERFLOW; out.cVal = CHAR(n); break;
    case VT_I2: if (!to_integer(p, -32768, 32767, n)) return DISP_E_OVERFLOW; out.iVal = SHORT(n); break;
    case VT_I4:
    case VT_INT:
        if (!to_integer(p, -2147483648.0L, 2147483647.0L, n)) return DISP_E_OVERFLOW;
        out.lVal = LONG(n);
        break;
    case VT_I8:
        if (!to_integer(p, -9223372036854775808.0L, 9223372036854775807.0L, n)) return DISP_E_OVERFLOW;
        // A signed source is taken straight from p.i, since long double may be too narrow on some
        // platforms to hold 64 bits exactly.
        out.llVal = p.kind == Plain::Signed ? p.i : (long long)n;
        break;
    case VT_UI1: if (!to_integer(p, 0, 255, n)) return DISP_E_OVERFLOW; out.bVal = BYTE(n); break;
    case VT_UI2: if (!to_integer(p, 0, 65535, n)) return DISP_E_OVERFLOW; out.uiVal = USHORT(n); break;
    case VT_UI4:
    case VT_UINT:
        if (!to_integer(p, 0, 4294967295.0L, n)) return DISP_E_OVERFLOW;
        out.ulVal = ULONG(n);
        break;
    case VT_UI8:
        if (!to_integer(p, 0, 18446744073709551615.0L, n)) return DISP_E_OVERFLOW;
        out.ullVal = p.kind == Plain::Unsigned ? p.u : (unsigned long long)n;
        break;
    case VT_R4: {
        long double r = as_real(p);
        if (std::fabs(r) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
        out.fltVal = float(r);
        break;
    }
    case VT_R8:
    case VT_DATE: out.dblVal = double(as_real(p)); break;
    case VT_CY: {
        // Scaled first, then rounded: 1.23456 becomes 12345.6 and is stored as 12346.
        long double r = std::nearbyint(as_real(p) * 10000);
        if (r < -9.2233720368547758e18L || r > 9.2233720368547758e18L) return DISP_E_OVERFLOW;
        out.cyVal.int64 = (long long)r;
        break;
    }
    case VT_BOOL: out.boolVal = as_real(p) != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_DECIMAL: {
        long double r = as_real(p);
        VariantInit(&out);
        out.decVal.sign = r < 0 ? DECIMAL_NEG : 0;
        r = std::fabs(r);
        BYTE scale = 0;
        // Moves decimal places into the integer until nothing is left after the point: 2.5 becomes
        // 25 with scale 1. The limits on scale and size end the loop for values that do not come
        // out whole.
        while (scale < 15 && r != std::floor(r) && r < 1e17L) {
            r *= 10;
            ++scale;
        }
        r = std::nearbyint(r);
        if (r >= 18446744073709551616.0L * 4294967296.0L) return DISP_E_OVERFLOW;
        out.decVal.scale = scale;
        // Splits the magnitude at 2^64: r = 2^65 gives Hi32 2 and Lo64 0. The check above keeps r
        // under 2^96, so the quotient fits 32 bits.
        out.decVal.Hi32 = ULONG(r / 18446744073709551616.0L);
        out.decVal.Lo64 = (unsigned long long)std::fmod(r, 18446744073709551616.0L);
        // The VariantInit in this case put vt back to VT_EMPTY, so the type has to be set again.
        out.vt = VT_DECIMAL;
        break;
    }
    case VT_BSTR: {
        std::string text;
        switch (p.kind) {
        case Plain::Empty: break;
        case Plain::Signed: text = std::to_string(p.i); break;
        case Plain::Unsigned: text = std::to_string(p.u); break;
        // plain turns dates into Real as well, so the source type has to tell them from other
        // reals.
        case Plain::Real: text = source->vt == VT_DATE ? date_text(source->date) : real_text(p.r); break;
        case Plain::Bool:
            text = flags & VARIANT_ALPHABOOL ? (p.i ? "True" : "False") : (p.i ? "-1" : "0");
            break;
        case Plain::Text: text = p.text; break;
        default: return DISP_E_TYPEMISMATCH;
        }
        out.bstrVal = bstr_from(text);
        if (!out.bstrVal) return E_OUTOFMEMORY;
        break;
    }
    default: return DISP_E_BADVARTYPE;
    }
    // source may be the same VARIANT as target, so the target is cleared after the last read of
    // source.
    VariantClear(target);
    *target = out;
    return S_OK;
}
