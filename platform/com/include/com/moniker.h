// Monikers and bind contexts: the interfaces in their documented method
// order, CreateBindCtx, BindMoniker, and a class moniker that binds a class
// of the in-process table.
#pragma once

#include "com/base.h"
#include "com/object.h"

struct IStream;
struct IEnumMoniker;
struct IEnumString;
struct IRunningObjectTable;
struct COSERVERINFO;

// The order of virtual methods is the binary contract: a caller picks a method by its position in
// the table. Inserting, removing or reordering one here also shifts those of IPersistStream and
// IMoniker, which inherit it.
struct IPersist : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) = 0;
};

struct IPersistStream : IPersist {
    virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(IStream* stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clear_dirty) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) = 0;
};

// The caller stores the size of its own structure in cbStruct before passing a pointer, which lets
// one parameter type serve both this form and the longer BIND_OPTS2.
typedef struct tagBIND_OPTS {
    DWORD cbStruct;
    DWORD grfFlags;
    DWORD grfMode;
    DWORD dwTickCountDeadline;
} BIND_OPTS;

// The first four fields repeat BIND_OPTS in the same order, so a BIND_OPTS2 pointer can be cast to
// BIND_OPTS* for SetBindOptions and GetBindOptions. The short form ends after 16 bytes;
// dwTrackFlags starts at offset 16 and dwClassContext at 20, so cbStruct has to hold the larger
// size for them to count.
typedef struct tagBIND_OPTS2 {
    DWORD cbStruct;
    DWORD grfFlags;
    DWORD grfMode;
    DWORD dwTickCountDeadline;
    DWORD dwTrackFlags;
    DWORD dwClassContext;
    LCID locale;
    COSERVERINFO* pServerInfo;
} BIND_OPTS2;

#define BIND_MAYBOTHERUSER 1
#define BIND_JUSTTESTEXISTENCE 2

// The access modes are values, not independent bits: STGM_READ is 0 and cannot be found with a bit
// test, and STGM_READWRITE is 2, not the other two combined.
#define STGM_READ 0x00000000L
#define STGM_WRITE 0x00000001L
#define STGM_READWRITE 0x00000002L
// The sharing modes are values of one field as well: STGM_SHARE_DENY_READ is 0x30, which contains
// the bits of both 0x20 and 0x10, so a test must mask with 0x70 and compare the whole result. An
// access mode and a sharing mode are joined with or, as in 2 | 0x40 = 0x42.
#define STGM_SHARE_DENY_NONE 0x00000040L
#define STGM_SHARE_DENY_READ 0x00000030L
#define STGM_SHARE_DENY_WRITE 0x00000020L
#define STGM_SHARE_EXCLUSIVE 0x00000010L

struct IBindCtx : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterObjectBound(IUnknown* object) = 0;
    virtual HRESULT STDMETHODCALLTYPE RevokeObjectBound(IUnknown* object) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleaseBoundObjects() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBindOptions(BIND_OPTS* options) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBindOptions(BIND_OPTS* options) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRunningObjectTable(IRunningObjectTable** table) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterObjectParam(LPOLESTR key, IUnknown* object) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetObjectParam(LPOLESTR key, IUnknown** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumObjectParam(IEnumString** keys) = 0;
    virtual HRESULT STDMETHODCALLTYPE RevokeObjectParam(LPOLESTR key) = 0;
};

// The methods of IUnknown, IPersist and IPersistStream come ahead of its own, so BindToObject is
// the ninth in the table. com::Object by itself answers only IUnknown and the interfaces listed as
// its template arguments; a class that lists IMoniker alone has to answer IPersist and
// IPersistStream from query_extra.
struct IMoniker : IPersistStream {
    virtual HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* bc, IMoniker* left, REFIID iid, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* bc, IMoniker* left, REFIID iid, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reduce(IBindCtx* bc, DWORD how_far, IMoniker** left, IMoniker** reduced) = 0;
    virtual HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker* right, BOOL only_if_not_generic, IMoniker** composite) = 0;
    virtual HRESULT STDMETHODCALLTYPE Enum(BOOL forward, IEnumMoniker** monikers) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* other) = 0;
    virtual HRESULT STDMETHODCALLTYPE Hash(DWORD* hash) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx* bc, IMoniker* left, IMoniker* newly_running) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx* bc, IMoniker* left, FILETIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE Inverse(IMoniker** inverse) = 0;
    virtual HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker* other, IMoniker** prefix) = 0;
    virtual HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker* other, IMoniker** relative) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx* bc, IMoniker* left, LPOLESTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx* bc, IMoniker* left, LPOLESTR name, ULONG* eaten,
                                                       IMoniker** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* kind) = 0;
};

// Shares a method name with IMoniker but is a separate interface without the left moniker
// parameter; neither derives from the other.
struct IParseDisplayName : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx* bc, LPOLESTR name, ULONG* eaten, IMoniker** out) = 0;
};

inline constexpr IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersistStream = {0x00000109, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IBindCtx = {0x0000000E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMoniker = {0x0000000F, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IParseDisplayName = {0x0000011A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The macro opens namespace com itself, so these lines must stay at global scope and after the ids
// they name. Without an entry, com::Object cannot be built over the interface, because its lookup
// calls iid_traits<I>::iid().
COM_INTERFACE_ID(IPersist, IID_IPersist)
COM_INTERFACE_ID(IPersistStream, IID_IPersistStream)
COM_INTERFACE_ID(IBindCtx, IID_IBindCtx)
COM_INTERFACE_ID(IMoniker, IID_IMoniker)
COM_INTERFACE_ID(IParseDisplayName, IID_IParseDisplayName)

#define MK_E_NOOBJECT ((HRESULT)0x800401E5L)
#define MK_E_SYNTAX ((HRESULT)0x800401E4L)
#define MK_E_NOTBINDABLE ((HRESULT)0x800401E8L)
#define MK_E_UNAVAILABLE ((HRESULT)0x800401E3L)
#define MK_S_REDUCED_TO_SELF ((HRESULT)0x000401E2L)

// A bind context that keeps its bind options and registered objects.
STDAPI CreateBindCtx(DWORD reserved, IBindCtx** bc);
// Binds a moniker to the requested interface of its object.
STDAPI BindMoniker(IMoniker* moniker, DWORD options, REFIID iid, LPVOID* object);

namespace com {
// A moniker that names a class of the in-process table by its class id;
// binding it creates an object of that class. Its display name is the
// class id in registry form. One reference for the caller.
__attribute__((visibility("default"))) HRESULT make_class_moniker(REFCLSID clsid, IMoniker** moniker);
} // namespace com
