// What the provider's definition interfaces (ITableDefinition,
// IIndexDefinition, IAlterTable) are given: names as UTF-16 copies on the
// record's heap, freed together, and boolean properties.
#pragma once

#include <vector>

#include "com/variant.h"
#include "host_request.h"
#include "oledb/api.h"
#include "qsvm/qsvm.h"

// UTF-16 copies on the record's heap, freed with the holder.
class WideTexts {
public:
    explicit WideTexts(HostRequest* r) : record(r) {}
    ~WideTexts() {
        for (char16_t* text : texts) qsvm_HeapFree(record->hostHeap, text);
    }
    WideTexts(const WideTexts&) = delete;
    WideTexts& operator=(const WideTexts&) = delete;
    char16_t* Of(const char* text) {
        char16_t* wide = qsvm_AnsiToWide(record->hostHeap, text ? text : "", record->heapTag);
        if (wide) texts.push_back(wide);
        return wide;
    }
    DBID NameId(const char* name) {
        DBID id{};
        id.eKind = DBKIND_NAME;
        id.uName.pwszName = Of(name);
        return id;
    }

private:
    HostRequest* record;
    std::vector<char16_t*> texts;
};

inline void BoolProperty(DBPROP* p, DBPROPID id, DBPROPOPTIONS options, bool on) {
    p->dwPropertyID = id;
    p->dwOptions = options;
    p->colid = DB_NULLID;
    VariantInit(&p->vValue);
    p->vValue.vt = VT_BOOL;
    p->vValue.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
}
