// Connection parameter texts of the host runtime: the input is three
// lines, the parameter text and a key and value that are set into it. The
// text is parsed, every key found and its yes/no read, the key set and the
// text parsed again; nothing is left on the record's heap.

#include "fuzz_support.h"
#include "qsvm/host.h"
#include "qsvm/qsvm.h"

namespace {

void parse_all(HostRequest* record) {
    HostParmList* list = nullptr;
    if (qsvm_ParmParse(record, &list) != 0) tw::fuzz::fail("the parameter text was not parsed");
    for (uint32_t i = 0; list && i < list->count; ++i) {
        const HostParmEntry& e = list->entries[i];
        if (!e.key) tw::fuzz::fail("an entry without its key");
        if (!qsvm_ParmFind(list, e.key)) tw::fuzz::fail("an entry's key does not find it");
        qsvm_ParmIsTrue(&e);
    }
    qsvm_ParmFree(record, &list);
    if (list) tw::fuzz::fail("the list was not freed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> lines = tw::fuzz::pieces_of(data, size, '\n');
    lines.resize(3);
    HostHeap* heap = qsvm_HeapCreate("fuzz");
    HostRequest* record = qsvm_RecordNew(nullptr, heap);
    qsvm_RecordSetText(record, &record->connectParameters, lines[0].c_str());
    parse_all(record);
    if (!lines[1].empty()) {
        qsvm_ParmSet(record, lines[1].c_str(), lines[2].c_str());
        parse_all(record);
    }
    qsvm_RecordDelete(record);
    if (qsvm_HeapLiveBlocks(heap) != 0 || qsvm_HeapMisuse(heap) != 0) tw::fuzz::fail("the host heap is not clean");
    qsvm_HeapDestroy(heap);
    return 0;
}
