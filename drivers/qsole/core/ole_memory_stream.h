// The driver's own in-memory stream, which hands a long value to the
// provider as ISequentialStream: a buffer of task memory that grows as it
// is written and is read from its position.
#pragma once

#include <cstdint>

#include "oledb/api.h"

class MemoryStream : public ISequentialStream {
public:
    // A new stream from the host's object memory with a count of 1, or null.
    static MemoryStream* Create();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    // At 0 the stream frees itself; the count never goes below 0.
    ULONG STDMETHODCALLTYPE Release() override;
    // S_FALSE when fewer bytes than asked were left (none at the end).
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override;
    // Writes at the position; the size becomes the larger of the size and
    // the end of what was written. A failed growth keeps the buffer.
    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override;

    int32_t SetPosition(uint32_t position);
    int32_t Clear();
    // 1 when the stream's bytes are the first Size() bytes given.
    int32_t Equals(const void* bytes) const;
    uint32_t Size() const { return size; }
    const uint8_t* Buffer() const { return buffer; }

private:
    MemoryStream() = default;
    ~MemoryStream();

    uint32_t refCount = 0;
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    uint32_t position = 0;
};
