// qsmss's split of a where or having clause into conditions (request 238).
// The first byte of the input chooses the ANSI code page (1252, or the
// double-byte 932, 936, 949, 950) and, by its lowest bit of the upper
// half, the clause (where or having); the rest, up to a zero byte, is the
// statement, in a block of its own size so that a read past its end shows.
// Every condition answered holds its texts, the comparison fits its block,
// the connector is "and", "or" or nothing, and freeing the answer leaves
// no block behind.

#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "mss_conditions.h"
#include "qsvm/host.h"
#include "qsvm/qsvm.h"
#include "w32/settings.h"

namespace {

const char* const kCodePages[] = {"1252", "932", "936", "949", "950"};
HostHeap* g_heap = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::fuzz::use_temp_root();
    g_heap = qsvm_HeapCreate("conditions fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    w32::AnsiCodePage page(kCodePages[(data[0] & 0x0f) % 5]);
    std::string text = tw::fuzz::text_of(data + 1, size - 1);
    HostRequest* r = qsvm_RecordNew(nullptr, g_heap);
    r->statementText = static_cast<char*>(qsvm_HeapAlloc(g_heap, text.size() + 1, 0));
    memcpy(r->statementText, text.c_str(), text.size() + 1);
    r->requestArgs[4] = (data[0] & 0x10) ? kHavingClause : kWhereClause;
    ScanClauseConditions(r);
    auto* list = reinterpret_cast<HostList*>(r->result);
    if (r->returnCode != 0 && r->returnCode != 999) tw::fuzz::fail("an answer other than 0 or 999");
    if (r->returnCode == 999 && !list) tw::fuzz::fail("999 without the complete conditions");
    for (HostListNode* n = list ? list->first : nullptr; n; n = n->next) {
        auto* c = static_cast<ClauseCondition*>(n->item);
        if (!c->column || !c->value || !c->connector || !c->comparison) tw::fuzz::fail("a condition lacks a text");
        if (!c->column[0] || !c->value[0] || !c->comparison[0]) tw::fuzz::fail("an empty side or comparison");
        if (memchr(c->comparison, 0, 12) == nullptr) tw::fuzz::fail("the comparison outgrew its block");
        if (strcmp(c->connector, "and") && strcmp(c->connector, "or") && c->connector[0])
            tw::fuzz::fail("a connector other than and or or");
        if (c->outerJoin > 2) tw::fuzz::fail("an outer-join kind other than 0, 1 or 2");
    }
    FreeClauseConditions(r, list);
    r->result = 0;
    qsvm_RecordDelete(r);
    if (qsvm_HeapLiveBlocks(g_heap) != 0) tw::fuzz::fail("blocks left on the heap");
    return 0;
}
