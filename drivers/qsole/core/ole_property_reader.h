// Two small readers over provider interfaces the connection queries during
// and after connect: literal information through IDBInfo, and single
// properties through IDBProperties converted into host texts and numbers.
// Both report provider errors into the record through their own holder.
#pragma once

#include "oledb/api.h"
#include "host_request.h"

class OleErrorHolder;

class IdbInfoWrapper {
public:
    // A new wrapper from the host's object memory, or null.
    static IdbInfoWrapper* Create(HostRequest* record, IDBInfo* dbInfo);
    static void Destroy(IdbInfoWrapper* wrapper);

    IdbInfoWrapper(HostRequest* record, IDBInfo* dbInfo);
    ~IdbInfoWrapper();
    IdbInfoWrapper(const IdbInfoWrapper&) = delete;
    IdbInfoWrapper& operator=(const IdbInfoWrapper&) = delete;

    // Asks for the literals; some of them unsupported answers
    // DB_S_ERRORSOCCURRED, another failure is reported and answered.
    HRESULT GetLiteralInfo(const DBLITERAL* ids, ULONG count);
    void FreeLiteralInfo();
    // A host-heap copy of literal index's value, null when unsupported.
    void GetLiteralText(ULONG index, char** text);
    // The literal's maximum length; *value unchanged when unsupported.
    void GetLiteralMaxLength(ULONG index, int32_t* value);

private:
    const DBLITERALINFO* Supported(ULONG index) const;

    IDBInfo* dbInfo;
    DBLITERALINFO* literalInfo = nullptr;
    ULONG literalCount = 0;
    OLECHAR* charBuffer = nullptr;
    HostHeap* heap;
    uint32_t heapTag;
    HostRequest* record;
    OleErrorHolder* errorHolder;
    LONG refCount = 1;
};

class PropertyReader {
public:
    static PropertyReader* Create(HostRequest* record, IDBProperties* properties);
    // Tears the reader down and gives its memory back; S_OK.
    static HRESULT Destroy(PropertyReader* reader);

    PropertyReader(HostRequest* record, IDBProperties* properties);
    ~PropertyReader();
    PropertyReader(const PropertyReader&) = delete;
    PropertyReader& operator=(const PropertyReader&) = delete;

    // The provider's DBPROP array for one property (free with FreeProperties).
    HRESULT GetProperty(DBPROPID id, REFGUID set, DBPROP** out);
    // The old text at *text is freed; a VT_BSTR value becomes a host-heap copy,
    // anything else leaves null.
    HRESULT GetStringProperty(DBPROPID id, REFGUID set, char** text);
    // A VT_I4 value, else 0.
    HRESULT GetLongProperty(DBPROPID id, REFGUID set, int32_t* value);
    // A value of any integer type of up to 32 bits; *delivered 0 (and the
    // value 0) when the provider gave none.
    HRESULT GetIntegerProperty(DBPROPID id, REFGUID set, int32_t* value, int32_t* delivered);
    // 1 for VT_BOOL VARIANT_TRUE, else 0.
    HRESULT GetBoolProperty(DBPROPID id, REFGUID set, int32_t* flag);
    HRESULT FreeProperties(ULONG count, DBPROP* properties);

private:
    IDBProperties* properties;
    OleErrorHolder* errorHolder;
    HostHeap* heap;
    uint32_t heapTag;
    HostRequest* record;
    LONG refCount = 1;
};
