// The source text of a procedure (request 74) or a view (97), read by the
// query the syntax file gives for it (QSSelectProcSyntax,
// QSSelectViewSyntax) and handed to the host with its lines broken and its
// line ends made CR LF.
#include <cstdio>
#include <string>

#include "dbcs.h"
#include "ole_connection.h"
#include "ole_module.h"
#include "ole_procedure_text.h"
#include "ole_syntax_manager.h"
#include "ole_wide.h"
#include "qsvm/qsvm.h"
#include "w32/mbstring.h"
#include "w32/resource.h"

HRESULT OleConnection::GetProcedureText(char** out) {
    *out = nullptr;
    record->returnCode = 0;
    record->result = 0;
    auto* item = reinterpret_cast<HostProcedureItem*>(record->requestArgs[1]);
    if (!item) return E_INVALIDARG;
    HostList* kept = record->resultDescriptors;
    record->resultDescriptors = nullptr;
    OleSyntaxManager* manager = GetSyntaxManager();
    char* query = nullptr;
    char name[sizeof item->name];
    OleCopyText(name, sizeof name, item->name);
    HRESULT hr = manager ? manager->ProcTextQuery("QSSelectProcSyntax", name, item->owner, item->number, &query)
                         : E_OUTOFMEMORY;
    std::string text;
    if (SUCCEEDED(hr) && query && record->returnCode != -1) {
        if (DbmsNameContains("ORACLE")) DbcsStrUpper(query);
        hr = RunTextQuery(query, &text);
        if (FAILED(hr) || text.empty()) {
            // The failure's message stays; an empty text says nothing.
            if (!record->messageText[0]) {
                char format[kHostMessageSize];
                LoadStringA(DriverInstance(), kMsgNoProcedureSource, format, sizeof format);
                snprintf(record->messageText, sizeof record->messageText, format, name);
            }
            record->returnCode = 999;
            record->result = 0;
            qsvm_HeapFree(heap, query);
            qsvm_DescriptorsFree(record);
            record->resultDescriptors = kept;
            return FAILED(hr) ? hr : S_OK;
        }
        BreakLongLines(text);
    } else if (SUCCEEDED(hr)) {
        char message[kHostMessageSize] = {};
        LoadStringA(DriverInstance(), kMsgNoProcedureText, message, sizeof message);
        text = message[0] ? message : " ";
        record->returnCode = 0;
    }
    qsvm_HeapFree(heap, query);
    if (SUCCEEDED(hr)) {
        std::string normal = NormalizeLineBreaks(text);
        *out = qsvm_HeapStrDup(record->hostHeap, normal.c_str(), record->heapTag);
        if (!*out) hr = E_OUTOFMEMORY;
    }
    record->resultDescriptors = kept;
    return hr;
}

namespace {

// The place where the query of a view's text begins: "select" followed by
// a blank, CR or LF, or "select*" and a blank; npos when there is none.
size_t QueryStart(const std::string& text) {
    for (size_t k = 0; k + 6 <= text.size(); ++k) {
        if (_strnicmp(text.c_str() + k, "select", 6) != 0) continue;
        char next = k + 6 < text.size() ? text[k + 6] : 0;
        if (next == ' ' || next == '\r' || next == '\n') return k;
        if (next == '*' && k + 7 < text.size() && text[k + 7] == ' ') return k;
    }
    return std::string::npos;
}

} // namespace

HRESULT OleConnection::GetViewText(char** out) {
    *out = nullptr;
    HostList* kept = record->resultDescriptors;
    record->resultDescriptors = nullptr;
    OleSyntaxManager* manager = GetSyntaxManager();
    char* query = nullptr;
    HRESULT hr = manager ? manager->ProcTextQuery("QSSelectViewSyntax", record->statementText, record->ownerName, 0,
                                                  &query)
                         : E_OUTOFMEMORY;
    bool withQuery = SUCCEEDED(hr) && query && record->returnCode != -1;
    record->returnCode = 0;
    std::string text;
    bool found = false;
    if (withQuery) {
        hr = RunTextQuery(query, &text);
        found = SUCCEEDED(hr) && record->returnCode == 0 && !text.empty();
        if (found) {
            // The view's query; a text without one still is the view's
            // text, handed over empty.
            size_t start = QueryStart(text);
            text = start == std::string::npos ? std::string() : text.substr(start);
        } else {
            text.clear();
        }
    }
    qsvm_HeapFree(heap, query);
    if (!found) {
        // No view text: the message stands in its place, with sqlCode 4.
        char message[kHostMessageSize] = {};
        LoadStringA(DriverInstance(), kMsgNoViewInformation, message, sizeof message);
        text = message;
        record->messageText[0] = 0;
        record->returnCode = withQuery ? 0 : 4;
        record->sqlCode = 4;
    }
    std::string normal = NormalizeLineBreaks(text);
    *out = qsvm_HeapStrDup(record->hostHeap, normal.c_str(), 0);
    record->resultDescriptors = kept;
    return *out ? S_OK : E_OUTOFMEMORY;
}
