// BSTR and VARIANT.
#pragma once

#include "com/base.h"

// A BSTR is a UTF-16 text preceded by its length in bytes (32 bits) and
// followed by a terminator; the pointer points at the text.
COM_EXPORT BSTR SysAllocString(const OLECHAR* text);
// The length counts UTF-16 units and is not cut short by a zero in the text: u"a\0b" with length 3
// gives a BSTR of length 3.
COM_EXPORT BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
COM_EXPORT BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length);
COM_EXPORT INT SysReAllocString(BSTR* target, const OLECHAR* text);
COM_EXPORT void SysFreeString(BSTR text);
COM_EXPORT UINT SysStringLen(BSTR text);
COM_EXPORT UINT SysStringByteLen(BSTR text);

typedef uint16_t VARTYPE;

// The low 12 bits name a base type and the bits above them modify it: VT_ARRAY | VT_I4 is 0x2003,
// and masking that with VT_TYPEMASK gives VT_I4 back.
enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_FILETIME = 64,
    VT_BLOB = 65,
    VT_CLSID = 72,
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0xfff,
};

#pragma pack(push, 8)
// A fixed-point amount held as an integer count of 1/10000 units, so 1.5 is stored as int64 =
// 15000.
typedef union tagCY {
    struct {
        ULONG Lo;
        LONG Hi;
    } s;
    LONGLONG int64;
} CY;

// The value is the 96-bit integer made of Hi32 and Lo64, divided by ten to the power of scale, so
// -2.5 is Lo64 = 25, scale = 1, sign = 0x80.
typedef struct tagDEC {
    USHORT wReserved;
    BYTE scale;
    BYTE sign; // 0x80 for negative
    ULONG Hi32;
    ULONGLONG Lo64;
} DECIMAL;

#define DECIMAL_NEG ((BYTE)0x80)

struct SAFEARRAY;

// vt tells which union member is valid. decVal covers the structure from its start and its
// wReserved lies over vt, so after storing a DECIMAL set vt to VT_DECIMAL, not before.
typedef struct tagVARIANT {
    union {
        struct {
            VARTYPE vt;
            WORD wReserved1;
            WORD wReserved2;
            WORD wReserved3;
            union {
                LONGLONG llVal;
                LONG lVal;
                BYTE bVal;
                SHORT iVal;
                float fltVal;
                double dblVal;
                VARIANT_BOOL boolVal;
                SCODE scode;
                CY cyVal;
                DATE date;
                BSTR bstrVal;
                IUnknown* punkVal;
                IUnknown* pdispVal;
                SAFEARRAY* parray;
                void* byref;
                CHAR cVal;
                USHORT uiVal;
                ULONG ulVal;
                ULONGLONG ullVal;
                INT intVal;
                UINT uintVal;
                struct {
                    void* pvRecord;
                    void* pRecInfo;
                } brecVal;
            };
        };
        DECIMAL decVal;
    };
} VARIANT;
#pragma pack(pop)

typedef VARIANT VARIANTARG;
typedef VARIANT* LPVARIANT;

#define V_VT(v) ((v)->vt)
#define V_I4(v) ((v)->lVal)
#define V_BSTR(v) ((v)->bstrVal)
#define V_BOOL(v) ((v)->boolVal)

// By the Automation convention rgvarg holds the arguments in reverse, so the last argument is
// rgvarg[0]; named arguments come first and pair up with rgdispidNamedArgs.
typedef struct tagDISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
} DISPPARAMS;

#define VARIANT_NOVALUEPROP 0x1
#define VARIANT_ALPHABOOL 0x2

// Call it before another function sees a new VARIANT: VariantClear and VariantChangeType act on
// the vt they find in their target, and an uninitialised one could make them release a garbage
// pointer.
COM_EXPORT void VariantInit(VARIANT* v);
STDAPI VariantClear(VARIANT* v);
STDAPI VariantCopy(VARIANT* target, const VARIANT* source);
// Converts between the empty, null, numeric, boolean, currency, date,
// decimal and text types; a value that does not fit is DISP_E_OVERFLOW,
// text that is not a value DISP_E_TYPEMISMATCH.
STDAPI VariantChangeType(VARIANT* target, const VARIANT* source, USHORT flags, VARTYPE type);
