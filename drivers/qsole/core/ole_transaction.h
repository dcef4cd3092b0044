// The driver's object for one request record: made by the first
// connect-type request, kept in the record's driverObject, released by the
// disconnect requests. It carries the thread's COM use for the record's
// life and the record's error holder.
#pragma once

#include "com/base.h"
#include "host_request.h"

class OleConnection;
class OleErrorHolder;
class ProviderList;

class OleTransaction {
public:
    // A new object from the host's object memory, or null.
    static OleTransaction* Create(HostRequest* record);

    explicit OleTransaction(HostRequest* record);
    ~OleTransaction();
    OleTransaction(const OleTransaction&) = delete;
    OleTransaction& operator=(const OleTransaction&) = delete;

    // Reads DATALINK and PROVIDER from the connect parameters; S_OK when a
    // provider name was given, else E_FAIL.
    HRESULT ReadConnectParameters();
    // A host-heap copy of the provider name, nothing when there is none; S_OK.
    HRESULT GetProviderName(char** text);
    HRESULT GetConnection(OleConnection** out);
    // Connects through the DATALINK file or the PROVIDER named in the
    // connect parameters; the first failure is the answer.
    HRESULT Connect(int32_t prompt);
    // Requests 233 and 234: the installed providers, the data sources of one
    // (named by requestArgs word 1, or given).
    HRESULT ListProviders();
    HRESULT ListProviderDataSources();
    HRESULT ListProviderDataSources(const char* providerName);
    // Request 116: a connection that shares the one of the object the record
    // held before (GetPrevious); the first failure is the answer.
    HRESULT ConnectSecond();
    // Request 235 for the kinds other than 3.
    HRESULT ActOnDataSource(const HostDataSourceAction* block);
    // Releases what the object holds for the connection and clears the
    // record's connection fields; harmless when repeated.
    HRESULT Disconnect();
    // At 0 the object is disconnected, destroyed and freed, and the thread's
    // COM use ends; the record's driverObject becomes 0 in every case.
    LONG Release();

    HostRequest* GetRecord() const { return record; }
    // Request 49's answer: the literal of the last date or time value.
    char* GetLiteralBuffer() { return literal; }
    static constexpr size_t kLiteralSize = 257;
    OleErrorHolder* GetErrorHolder() const { return errorHolder; }
    // The object that the record held before request 116 made this one.
    void SetPrevious(OleTransaction* object) { previous = object; }
    OleTransaction* GetPrevious() const { return previous; }

private:
    // Keeps the connection with a reference of the transaction's own.
    void TakeConnection(OleConnection* made);
    // The connection's steps after it was made: parameters, data source, types.
    HRESULT ConnectMade();
    // The provider list, made and enumerated when missing.
    HRESULT EnumeratedList();

    HostRequest* record;
    ProviderList* providerList = nullptr;
    OleConnection* connection = nullptr;
    int32_t secondConnection = 0;
    char* providerName = nullptr;
    BSTR dataLink = nullptr;
    OleErrorHolder* errorHolder = nullptr;
    HostHeap* heap;
    uint32_t heapTag;
    char literal[kLiteralSize] = {};
    LONG refCount = 1;
    OleTransaction* previous = nullptr;
};
