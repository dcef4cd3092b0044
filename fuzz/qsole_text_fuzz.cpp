// qsole's readers of the host's SQL texts: the input's first byte chooses
// the reader, the rest is the text. 0: the FROM clause of request 189,
// read by the host's table-reference parser, whose list must hold only
// named entries and leave nothing on the heap once freed; 1: the exec
// statement of request 75, whose rewriting keeps the text around the name
// as it is; 2: a source text's line breaks, after which every line ends
// with CR LF.

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "ole_from_clause.h"
#include "ole_procedure_text.h"
#include "qsvm/host.h"
#include "qsvm/qsvm.h"

namespace {

void from_clause(const std::string& text) {
    HostHeap* heap = qsvm_HeapCreate("fuzz");
    HostRequest* record = qsvm_RecordNew(nullptr, heap);
    qsvm_RecordSetText(record, &record->statementText, text.c_str());
    record->requestCode = 189;
    ListTableReferences(record);
    if (record->requestCode != 189) tw::fuzz::fail("the request code was not put back");
    if (auto* list = reinterpret_cast<HostList*>(record->result)) {
        for (HostListNode* n = list->first; n; n = n->next)
            if (!static_cast<HostTableEntry*>(n->item)->name[0]) tw::fuzz::fail("an entry without a name");
        qsvm_JoinListFree(record, list);
    }
    qsvm_RecordDelete(record);
    if (qsvm_HeapLiveBlocks(heap) != 0 || qsvm_HeapMisuse(heap) != 0) tw::fuzz::fail("the host heap is not clean");
    qsvm_HeapDestroy(heap);
}

void procedure_call(const std::string& text) {
    for (char quote : {'\0', '"', '['}) {
        for (bool owners : {true, false}) {
            std::string out;
            if (RewriteProcedureCall(text.c_str(), quote, owners, &out) && out.size() < text.size())
                tw::fuzz::fail("the call lost part of its text");
        }
    }
}

void line_breaks(std::string text) {
    BreakLongLines(text);
    std::string normal = NormalizeLineBreaks(text);
    if (normal.size() < 2 || normal.compare(normal.size() - 2, 2, "\r\n") != 0)
        tw::fuzz::fail("the text does not end with CR LF");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The readers take C texts: a zero byte ends the text.
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.c_str();
    switch (data[0] % 3) {
    case 0: from_clause(text); break;
    case 1: procedure_call(text); break;
    default: line_breaks(text); break;
    }
    return 0;
}
