// The error reporter that every object of the driver owns or shares: it
// turns a failure into the record's messageText and returnCode, from the
// provider's error records, the system's text for an HRESULT, or the
// driver's string table.
#pragma once

#include "com/errors.h"
#include "host_request.h"

class OleErrorHolder {
public:
    // A new holder from the host's object memory with one reference; null
    // when there is no memory.
    static OleErrorHolder* Create(HostRequest* record);

    explicit OleErrorHolder(HostRequest* record);
    ~OleErrorHolder();
    OleErrorHolder(const OleErrorHolder&) = delete;
    OleErrorHolder& operator=(const OleErrorHolder&) = delete;

    LONG AddRef();
    // At 0 the holder is destroyed and its memory given back.
    LONG Release();

    // String id into messageText (at most 1023 characters), returnCode 999.
    HostRequest* LoadMessage(UINT id);
    // Message 1234 followed by a blank and the interface's name; returnCode 999.
    void ReportMissingInterface(const char* name);
    // The system's text for the HRESULT, else string 1221; returnCode 999.
    void ReportSystemError(HRESULT hr);
    // After a failed call of the interface iid on object: the thread's error
    // object's records with SQLSTATE, source, description and native error.
    void ReportOleError(IUnknown* object, REFIID iid);

    HostRequest* GetRecord() const { return record; }

private:
    void Clear();

    IErrorInfo* errorInfo = nullptr;
    IErrorRecords* errorRecords = nullptr;
    ISupportErrorInfo* supportErrorInfo = nullptr;
    ULONG recordCount = 0;
    HostHeap* heap;
    uint32_t heapTag;
    HostRequest* record;
    LONG refCount = 1;
};
