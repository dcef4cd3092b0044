// The restriction values of one schema-rowset opening: made over the
// record for the opening, it sets and clears the session's VARIANTs.
#pragma once

#include "com/variant.h"
#include "host_request.h"

class OleErrorHolder;

class RestrictionHelper {
public:
    // A new helper from the host's object memory, or null.
    static RestrictionHelper* Create(HostRequest* record);
    static void Destroy(RestrictionHelper* helper);

    explicit RestrictionHelper(HostRequest* record);
    ~RestrictionHelper();
    RestrictionHelper(const RestrictionHelper&) = delete;
    RestrictionHelper& operator=(const RestrictionHelper&) = delete;

    void InitVariants(VARIANT* values, int count);
    // VariantClear over the count; the first failure is reported as a
    // system error and ends the clearing.
    HRESULT ClearVariants(VARIANT* values, int count);
    // The value becomes a BSTR of the ANSI text; a null or empty text
    // leaves it empty.
    HRESULT SetText(VARIANT* value, const char* text);

private:
    HostHeap* heap;
    uint32_t heapTag;
    HostRequest* record;
    OleErrorHolder* errorHolder;
    LONG refCount = 1;
};
