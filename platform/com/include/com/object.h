// Helpers for implementing COM objects: a reference count that counts the
// object among the live objects, and QueryInterface over the interfaces a
// class derives from.
#pragma once

#include <atomic>

#include "com/base.h"

namespace com {

// The interface id of an interface type, declared beside the interface with
// COM_INTERFACE_ID(IFoo, IID_IFoo).
template <class I>
struct iid_traits;

#define COM_INTERFACE_ID(Interface, Iid)                       \
    namespace com {                                            \
    template <>                                                \
    struct iid_traits<Interface> {                             \
        static const IID& iid() { return Iid; }                \
    };                                                         \
    }

// Base of an object class:
//
//   class Thing : public com::Object<Thing, IFoo, IBar> { ... };
//
// QueryInterface answers IUnknown and each listed interface (a derived class
// may answer more from query_extra, for instance a base interface such as
// ICommand of ICommandText); Release deletes the object at 0.
template <class Derived, class First, class... Rest>
class Object : public First, public Rest... {
public:
    Object() { object_created(); }
    virtual ~Object() { object_destroyed(); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown) *object = static_cast<IUnknown*>(static_cast<First*>(this));
        else if (!find<First, Rest...>(iid, object)) static_cast<Derived*>(this)->query_extra(iid, object);
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        long n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }

    // Sets *object (without AddRef) for a further interface, else leaves it null.
    void query_extra(REFIID, void**) {}

    IUnknown* unknown() { return static_cast<IUnknown*>(static_cast<First*>(this)); }

private:
    template <class I, class... More>
    bool find(REFIID iid, void** object) {
        if (iid_traits<I>::iid() == iid) {
            *object = static_cast<I*>(this);
            return true;
        }
        if constexpr (sizeof...(More) > 0) return find<More...>(iid, object);
        else return false;
    }

    std::atomic<long> refs_{1};
};

// A pointer that releases its interface.
template <class I>
class Ptr {
public:
    Ptr() = default;
    explicit Ptr(I* p) : p_(p) {} // takes the reference
    Ptr(const Ptr& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    Ptr(Ptr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~Ptr() { reset(); }
    Ptr& operator=(Ptr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    I* get() const { return p_; }
    I* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    I** out() {
        reset();
        return &p_;
    }
    void** out_void() { return reinterpret_cast<void**>(out()); }
    I* detach() {
        I* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    I* p_ = nullptr;
};

} // namespace com

COM_INTERFACE_ID(IUnknown, IID_IUnknown)
COM_INTERFACE_ID(IClassFactory, IID_IClassFactory)
COM_INTERFACE_ID(IMalloc, IID_IMalloc)
