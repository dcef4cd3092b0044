// Bind contexts, BindMoniker and the class moniker.

#include <string>
#include <utility>
#include <vector>

#include "com/moniker.h"

namespace {

// Supplies bind contexts and one kind of moniker, which stands for a class id and binds by
// creating an object of that class. com::make_class_moniker checks the class and builds the
// moniker; BindMoniker makes a temporary context with CreateBindCtx and passes it to BindToObject,
// which calls CoCreateInstance. A context holds references to the objects registered with it until
// they are revoked or the context goes away. Many unsupported operations set their out pointer to
// null and return an error code.
class BindContext : public com::Object<BindContext, IBindCtx> {
public:
    ~BindContext() override { ReleaseBoundObjects(); }
    HRESULT STDMETHODCALLTYPE RegisterObjectBound(IUnknown* object) override {
        if (!object) return E_INVALIDARG;
        // The list owns this reference. Registering an object twice makes two entries, and
        // RevokeObjectBound removes one entry per call, so two registrations need two revocations
        // or one ReleaseBoundObjects.
        object->AddRef();
        bound_.push_back(object);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RevokeObjectBound(IUnknown* object) override {
        for (auto it = bound_.begin(); it != bound_.end(); ++it)
            if (*it == object) {
                (*it)->Release();
                bound_.erase(it);
                return S_OK;
            }
        return MK_E_NOTBINDABLE;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBoundObjects() override {
        for (auto* o : bound_) o->Release();
        bound_.clear();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetBindOptions(BIND_OPTS* options) override {
        if (!options || options->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
        // Callers may pass the short BIND_OPTS or the longer BIND_OPTS2, so just the bytes that
        // both sides have are copied. A 16-byte BIND_OPTS replaces the first four DWORDs and
        // leaves the track flags, class context, locale and server info as they were.
        size_t n = options->cbStruct < sizeof options_ ? options->cbStruct : sizeof options_;
        std::memcpy(&options_, options, n);
        // The copy has put the caller's size over the stored one, so the full size is set again.
        options_.cbStruct = sizeof options_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBindOptions(BIND_OPTS* options) override {
        if (!options || options->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
        // Saved first because the memcpy puts the stored size over the caller's, which must go on
        // describing the caller's own structure.
        DWORD asked = options->cbStruct;
        size_t n = asked < sizeof options_ ? asked : sizeof options_;
        std::memcpy(options, &options_, n);
        options->cbStruct = asked;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRunningObjectTable(IRunningObjectTable** table) override {
        if (table) *table = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RegisterObjectParam(LPOLESTR, IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetObjectParam(LPOLESTR, IUnknown** object) override {
        if (object) *object = nullptr;
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE EnumObjectParam(IEnumString** keys) override {
        if (keys) *keys = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RevokeObjectParam(LPOLESTR) override { return E_FAIL; }

private:
    std::vector<IUnknown*> bound_;
    BIND_OPTS2 options_{sizeof(BIND_OPTS2), 0, STGM_READWRITE, 0, 0, CLSCTX_SERVER, 0, nullptr};
};

inline constexpr CLSID CLSID_ClassMoniker = {0x0000031A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class ClassMoniker : public com::Object<ClassMoniker, IMoniker> {
public:
    explicit ClassMoniker(REFCLSID clsid) : clsid_(clsid) {}

    // IMoniker derives from IPersistStream, and that from IPersist, so one pointer serves for all
    // three. Other ids leave *object as it is, and no reference is taken here.
    void query_extra(REFIID iid, void** object) {
        if (iid == IID_IPersist || iid == IID_IPersistStream) *object = static_cast<IMoniker*>(this);
    }

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
        if (!clsid) return E_POINTER;
        *clsid = CLSID_ClassMoniker;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    // Creates an in-process object of clsid_ and returns the result of CoCreateInstance unchanged.
    // The bind context is not used, and a moniker to the left is refused.
    HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker* left, REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (left) return E_NOTIMPL;
        return CoCreateInstance(clsid_, nullptr, CLSCTX_INPROC_SERVER, iid, object);
    }
    HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx*, IMoniker*, REFIID, void** object) override {
        if (object) *object = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Reduce(IBindCtx*, DWORD, IMoniker** left, IMoniker** reduced) override {
        if (left) *left = nullptr;
        if (!reduced) return E_POINTER;
        // The caller gets this same object as the reduced form and will release it, so it needs a
        // reference of its own.
        AddRef();
        *reduced = this;
        return MK_S_REDUCED_TO_SELF;
    }
    HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker*, BOOL, IMoniker** composite) override {
        if (composite) *composite = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Enum(BOOL, IEnumMoniker** monikers) override {
        if (monikers) *monikers = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* other) override {
        if (!other) return S_FALSE;
        CLSID kind;
        // The class id is checked before the cast, since static_cast does no check at run time. A
        // moniker of another kind is unequal, not an error.
        if (other->GetClassID(&kind) != S_OK || !(kind == CLSID_ClassMoniker)) return S_FALSE;
        return static_cast<ClassMoniker*>(other)->clsid_ == clsid_ ? S_OK : S_FALSE;
    }
    // Equal class ids share Data1, so two monikers that IsEqual matches have the same hash;
    // different ids may collide.
    HRESULT STDMETHODCALLTYPE Hash(DWORD* hash) override {
        if (!hash) return E_POINTER;
        *hash = clsid_.Data1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override {
        return MK_E_UNAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE Inverse(IMoniker** inverse) override {
        if (inverse) *inverse = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker*, IMoniker** prefix) override {
        if (prefix) *prefix = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker*, IMoniker** relative) override {
        if (relative) *relative = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
        if (!name) return E_POINTER;
        return StringFromCLSID(clsid_, name);
    }
    HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* eaten,
                                               IMoniker** out) override {
        if (eaten) *eaten = 0;
        if (out) *out = nullptr;
        return MK_E_SYNTAX;
    }
    HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* kind) override {
        if (!kind) return E_POINTER;
        *kind = 7; // a class moniker
        return S_OK;
    }

private:
    CLSID clsid_;
};

} // namespace

STDAPI CreateBindCtx(DWORD, IBindCtx** bc) {
    if (!bc) return E_INVALIDARG;
    *bc = new BindContext;
    return S_OK;
}

STDAPI BindMoniker(IMoniker* moniker, DWORD, REFIID iid, LPVOID* object) {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (!moniker) return E_INVALIDARG;
    IBindCtx* bc = nullptr;
    HRESULT hr = CreateBindCtx(0, &bc);
    if (FAILED(hr)) return hr;
    hr = moniker->BindToObject(bc, nullptr, iid, object);
    // Gives up this function's reference to the context. The object handed to the caller has its
    // own reference and does not depend on it.
    bc->Release();
    return hr;
}

namespace com {

HRESULT make_class_moniker(REFCLSID clsid, IMoniker** moniker) {
    if (!moniker) return E_POINTER;
    *moniker = nullptr;
    // A class that find_class does not know fails here, before a moniker exists, rather than later
    // at binding.
    if (!find_class(clsid, nullptr)) return MK_E_NOOBJECT;
    *moniker = new ClassMoniker(clsid);
    return S_OK;
}

} // namespace com
