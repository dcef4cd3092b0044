// The connect text of the Data Sources dialog: the input holds the
// provider, the data source and the extended properties as the user typed
// them (lines 1 to 3). Read back by the host's parameter parser, the text
// has exactly the dialog's items, in order, each with the value typed.

#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "ole_connect_text.h"
#include "qsvm/host.h"

namespace {
HostHeap* g_heap = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::fuzz::use_temp_root();
    g_heap = qsvm_HeapCreate("connect text fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> parts = tw::fuzz::pieces_of(data, size, '\n');
    parts.resize(3);
    char* text = OleBuildConnectText(g_heap, parts[0].c_str(), parts[1].c_str(), parts[2].c_str());
    if (!text) tw::fuzz::fail("no connect text");
    HostRequest* record = qsvm_RecordNew(nullptr, g_heap);
    record->connectParameters = text;
    HostParmList* list = nullptr;
    if (qsvm_ParmParse(record, &list) != 0 || !list) tw::fuzz::fail("the text does not parse");
    std::vector<std::pair<std::string, std::string>> want = {{"PROVIDER", parts[0]}, {"DATASOURCE", parts[1]}};
    if (!parts[2].empty()) want.emplace_back("PROVIDERSTRING", parts[2]);
    want.emplace_back("PROMPT", "DBPROMPT_COMPLETE");
    if (list->count != want.size()) tw::fuzz::fail("a typed value added or removed an item");
    for (size_t i = 0; i < want.size(); ++i) {
        if (strcmp(list->entries[i].key, want[i].first.c_str()) != 0) tw::fuzz::fail("an item's key changed");
        if (!list->entries[i].text || want[i].second != list->entries[i].text)
            tw::fuzz::fail("a value does not read back as typed");
    }
    qsvm_ParmFree(record, &list);
    qsvm_RecordDelete(record);  // frees the text as the record's parameters
    if (qsvm_HeapLiveBlocks(g_heap) != 0) tw::fuzz::fail("blocks left on the heap");
    return 0;
}
