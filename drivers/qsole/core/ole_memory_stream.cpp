#include "ole_memory_stream.h"

#include <cstring>
#include <new>

#include "qsvm/qsvm.h"

MemoryStream* MemoryStream::Create() {
    void* memory = qsvm_New(sizeof(MemoryStream));
    if (!memory) return nullptr;
    auto* stream = new (memory) MemoryStream();
    stream->AddRef();
    return stream;
}

MemoryStream::~MemoryStream() { CoTaskMemFree(buffer); }

HRESULT MemoryStream::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_ISequentialStream) return E_NOINTERFACE;
    *object = static_cast<ISequentialStream*>(this);
    AddRef();
    return S_OK;
}

ULONG MemoryStream::AddRef() { return ++refCount; }

ULONG MemoryStream::Release() {
    if (refCount > 0) --refCount;
    if (refCount > 0) return refCount;
    this->~MemoryStream();
    qsvm_Delete(this);
    return 0;
}

HRESULT MemoryStream::Read(void* out, ULONG count, ULONG* read) {
    if (read) *read = 0;
    if (!out) return STG_E_INVALIDPOINTER;
    if (count == 0) return S_OK;
    if (position >= size) return S_FALSE;
    uint32_t n = count < size - position ? count : size - position;
    memcpy(out, buffer + position, n);
    position += n;
    if (read) *read = n;
    return n < count ? S_FALSE : S_OK;
}

HRESULT MemoryStream::Write(const void* in, ULONG count, ULONG* written) {
    if (!in) return STG_E_INVALIDPOINTER;
    if (written) *written = 0;
    if (count == 0) return S_OK;
    if (count > UINT32_MAX - position) return E_OUTOFMEMORY;
    uint32_t end = position + count;
    if (end > size) {
        auto* grown = static_cast<uint8_t*>(CoTaskMemRealloc(buffer, end));
        if (!grown) return E_OUTOFMEMORY;
        buffer = grown;
        size = end;
    }
    memcpy(buffer + position, in, count);
    position = end;
    if (written) *written = count;
    return S_OK;
}

int32_t MemoryStream::SetPosition(uint32_t at) {
    position = at;
    return 1;
}

int32_t MemoryStream::Clear() {
    CoTaskMemFree(buffer);
    buffer = nullptr;
    size = 0;
    position = 0;
    return 1;
}

int32_t MemoryStream::Equals(const void* bytes) const {
    if (size == 0) return 1;
    return bytes && memcmp(buffer, bytes, size) == 0 ? 1 : 0;
}
