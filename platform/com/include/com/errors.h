// Error objects: the thread's current error object (SetErrorInfo and
// GetErrorInfo), IErrorInfo, ICreateErrorInfo, ISupportErrorInfo, and the
// records of an OLE DB error object (IErrorRecords, ISQLErrorInfo).
#pragma once

#include "com/base.h"
#include "com/object.h"
#include "com/variant.h"

struct IErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* help_file) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* help_context) = 0;
};

struct ICreateErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR help_file) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD help_context) = 0;
};

struct ISupportErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) = 0;
};

typedef struct tagERRORINFO {
    HRESULT hrError;
    DWORD dwMinor;
    CLSID clsid;
    IID iid;
    DISPID dispid;
} ERRORINFO;

struct IErrorRecords : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddErrorRecord(ERRORINFO* info, DWORD lookup_id, DISPPARAMS* parameters,
                                                     IUnknown* custom_error, DWORD dynamic_error_id) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBasicErrorInfo(ULONG record, ERRORINFO* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCustomErrorObject(ULONG record, REFIID iid, IUnknown** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetErrorInfo(ULONG record, LCID locale, IErrorInfo** info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetErrorParameters(ULONG record, DISPPARAMS* parameters) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRecordCount(ULONG* count) = 0;
};

struct ISQLErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetSQLInfo(BSTR* sql_state, LONG* native_error) = 0;
};

inline constexpr IID IID_IErrorInfo = {0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ICreateErrorInfo = {0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ISupportErrorInfo = {0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_IErrorRecords = {0x0c733a67, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};
inline constexpr IID IID_ISQLErrorInfo = {0x0c733a74, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};
inline constexpr CLSID CLSID_EXTENDEDERRORINFO = {0xC8B522CF, 0x5CF3, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};

COM_INTERFACE_ID(IErrorInfo, IID_IErrorInfo)
COM_INTERFACE_ID(ICreateErrorInfo, IID_ICreateErrorInfo)
COM_INTERFACE_ID(ISupportErrorInfo, IID_ISupportErrorInfo)
COM_INTERFACE_ID(IErrorRecords, IID_IErrorRecords)
COM_INTERFACE_ID(ISQLErrorInfo, IID_ISQLErrorInfo)

// The calling thread's error object: SetErrorInfo replaces it (taking a
// reference), GetErrorInfo hands it over and clears it (S_FALSE when there
// is none).
STDAPI SetErrorInfo(ULONG reserved, IErrorInfo* info);
STDAPI GetErrorInfo(ULONG reserved, IErrorInfo** info);
STDAPI CreateErrorInfo(ICreateErrorInfo** info);

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

// Only the system's texts for the HRESULTs and error codes this system
// reports are known; any other code fails (0, ERROR_MR_MID_NOT_FOUND).
COM_EXPORT DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPSTR buffer,
                                DWORD size, void* arguments);
#define ERROR_MR_MID_NOT_FOUND 317L

namespace com {

// One record of an OLE DB error object as a provider writes it.
struct ErrorRecord {
    HRESULT hr = E_FAIL;
    DWORD minor = 0; // the provider's native error number
    CLSID clsid = GUID_NULL;
    IID iid = GUID_NULL;
    const char16_t* source = nullptr;
    const char16_t* description = nullptr;
    IUnknown* custom = nullptr; // e.g. an ISQLErrorInfo; a reference is taken
};

// A new, empty OLE DB error object (IErrorInfo and IErrorRecords), with one
// reference for the caller.
__attribute__((visibility("default"))) IErrorInfo* make_error_object();
// Adds a record to an error object made by make_error_object.
__attribute__((visibility("default"))) HRESULT add_error_record(IErrorInfo* object, const ErrorRecord& record);
// A custom error object answering ISQLErrorInfo with a SQLSTATE (null for
// none) and a native error number, with one reference for the caller.
__attribute__((visibility("default"))) IUnknown* make_sql_error_info(const char16_t* sql_state, LONG native_error);

} // namespace com
