// The handlers of the DDL requests: statements written from the syntax
// patterns and handed to the host, the lists of the syntax file, and
// definition changes carried out by the provider. The work is the syntax
// manager's.

#include <string>

#include "dbcs.h"
#include "ole_command.h"
#include "ole_connection.h"
#include "ole_rowset.h"
#include "ole_session.h"
#include "ole_text.h"
#include "qsvm/qsvm.h"
#include "w32/resource.h"
#include "ole_dispatch.h"
#include "ole_error_holder.h"
#include "ole_handlers.h"
#include "ole_module.h"
#include "ole_syntax_manager.h"
#include "ole_transaction.h"

namespace {

// The shared first step of the handlers here: it reaches the connection and asks it for the syntax
// manager. *m is null on both failing paths, so callers test the status and return before they use
// it.
HRESULT Manager(HostRequest* r, OleTransaction* t, OleSyntaxManager** m) {
    OleConnection* c;
    *m = nullptr;
    HRESULT hr = ReachConnection(r, t, &c);
    if (FAILED(hr)) return hr;
    *m = c->GetSyntaxManager();
    return *m ? S_OK : E_OUTOFMEMORY;
}

// The first table of the host list in requestArgs word 1.
HostTableDef* FirstTable(const HostRequest* r) {
    // A null or empty list gives null, and tables after the first are not looked at.
    auto* list = reinterpret_cast<HostList*>(r->requestArgs[1]);
    return list && list->first ? static_cast<HostTableDef*>(list->first->item) : nullptr;
}

// The builder is a template argument, so each instantiation is a plain function with the handler's
// signature and can be stored directly in the request table.
template <HRESULT (OleSyntaxManager::*build)(HostTableDef*)>
HRESULT OnFirstTable(HostRequest* r, OleTransaction* t) {
    OleSyntaxManager* m;
    HRESULT hr = Manager(r, t, &m);
    if (FAILED(hr)) return hr;
    HostTableDef* table = FirstTable(r);
    return table ? (m->*build)(table) : E_INVALIDARG;
}

// A request the syntax manager answers from the record alone.
template <HRESULT (OleSyntaxManager::*write)()>
HRESULT OnRecord(HostRequest* r, OleTransaction* t) {
    OleSyntaxManager* m;
    HRESULT hr = Manager(r, t, &m);
    return FAILED(hr) ? hr : (m->*write)();
}

HRESULT DeleteRules(HostRequest* r, OleTransaction* t) { // 201
    OleSyntaxManager* m;
    HRESULT hr = Manager(r, t, &m);
    if (FAILED(hr)) return hr;
    HostDeleteRuleList* list = nullptr;
    hr = m->GetDeleteRules(&list);
    auto* area = reinterpret_cast<HostDeleteRuleList*>(r->requestArgs[1]);
    // The structure is copied by value into the area at requestArgs word 1. Without a list or an
    // area nothing is written, and the status of GetDeleteRules is returned all the same.
    if (list && area) *area = *list;
    return hr;
}

HRESULT AlterPrimaryKey(HostRequest* r, OleTransaction* t) { // 206
    OleSyntaxManager* m;
    HRESULT hr = Manager(r, t, &m);
    if (FAILED(hr)) return hr;
    // Words 1 and 4 each hold a key definition and are passed on as they stand, null included.
    return m->AlterPrimaryKeyStatements(reinterpret_cast<HostPrimaryKeyDef*>(r->requestArgs[1]),
                                        reinterpret_cast<HostPrimaryKeyDef*>(r->requestArgs[4]));
}

HRESULT AlterForeignKeys(HostRequest* r, OleTransaction* t) { // 209
    OleSyntaxManager* m;
    HRESULT hr = Manager(r, t, &m);
    if (FAILED(hr)) return hr;
    return m->AlterForeignKeyStatements(reinterpret_cast<HostList*>(r->requestArgs[1]),
                                        reinterpret_cast<HostList*>(r->requestArgs[4]));
}

template <const char* key, const char* keyword>
HRESULT PatternHasKeyword(HostRequest* r, OleTransaction* t) { // 81, 279
    OleSyntaxManager* m;
    HRESULT hr = Manager(r, t, &m);
    if (FAILED(hr)) return hr;
    // Starts at 0 because the flag goes to result even when PatternContains fails.
    int32_t flag = 0;
    hr = m->PatternContains(key, keyword, &flag);
    r->result = flag;
    return hr;
}
// Named arrays with static storage, because a string literal cannot be a template argument.
constexpr char kCreateIndex[] = "CreateIndex";
constexpr char kClustered[] = "&Clustered";
constexpr char kAlterPrimaryKey[] = "AlterPrimaryKey";
constexpr char kNonClustered[] = "&NonClustered";

template <const char* key>
HRESULT DropObject(HostRequest* r, OleTransaction* t) { // 145, 148
    OleSyntaxManager* m;
    HRESULT hr = Manager(r, t, &m);
    return FAILED(hr) ? hr : m->DropObjectStatement(key);
}
constexpr char kDropIndex[] = "DropIndex";
constexpr char kDropTable[] = "DropTable";

template <HRESULT (OleSyntaxManager::*build)()>
HRESULT KeyClauses(HostRequest* r, OleTransaction* t) { // 205, 208
    OleSyntaxManager* m;
    HRESULT hr = Manager(r, t, &m);
    return FAILED(hr) ? hr : (m->*build)();
}

// An answer of the syntax manager (a name array, a list) into result.
template <class T, HRESULT (OleSyntaxManager::*read)(T*)>
HRESULT AnswerOf(HostRequest* r, OleTransaction* t) { // 28, 29, 283
    OleSyntaxManager* m;
    HRESULT hr = Manager(r, t, &m);
    if (FAILED(hr)) return hr;
    // T has to be a pointer type. The null start makes result 0 when the read fails without
    // storing an answer.
    T answer = nullptr;
    hr = (m->*read)(&answer);
    r->result = reinterpret_cast<intptr_t>(answer);
    return hr;
}

HRESULT OuterJoin(HostRequest* r, OleTransaction* t) { // 84
    OleSyntaxManager* m;
    HRESULT hr = Manager(r, t, &m);
    if (FAILED(hr)) return hr;
    auto* request = reinterpret_cast<HostOuterJoinRequest*>(r->statementText);
    char pattern[kPatternSize] = {}, section[33] = {}, op[6] = {};
    // The order matters: GetSyntaxPattern also fills in the section where it found the pattern,
    // and the operator is read from that same section.
    if (m->GetSyntaxPattern("QSOuterJoin", pattern, section, sizeof pattern))
        m->ReadIniString(section, "QSOuterJoinOperator", op, sizeof op);
    // A pattern without an operator counts as no outer join at all. The message goes to the error
    // holder, while the handler itself still answers S_OK.
    if (!pattern[0] || !op[0] || !request) {
        if (m->GetErrorHolder()) m->GetErrorHolder()->LoadMessage(kMsgNoOuterJoin);
        return S_OK;
    }
    return m->OuterJoinSyntax(pattern, op, request);
}

// --- Source texts of procedures and views (74, 97) ---------------------------------------

// The first column of every row of the query, one text after the other;
// null when the query gives no text.
HRESULT RunTextQuery(OleConnection* c, HostRequest* r, const char* query, std::string* text) {
    text->clear();
    OleSession* session = nullptr;
    c->GetSession(&session);
    OleCommand* command = nullptr;
    if (session) session->ReleaseCurrentCommand(); // the query runs on a command of its own
    if (!session || FAILED(session->GetCommand(&command)) || !command) return E_FAIL;
    OleRowset* rowset = nullptr;
    // The rowset has to be asked for before the text is executed, and the row buffer must exist
    // before the first fetch, since the conversion below reads from it.
    HRESULT hr = command->SetRowsetWanted();
    if (SUCCEEDED(hr)) hr = command->ExecuteText(query);
    if (SUCCEEDED(hr)) hr = command->GetRowset(&rowset);
    if (SUCCEEDED(hr)) hr = command->AllocateRowBuffer();
    while (SUCCEEDED(hr)) {
        hr = rowset->FetchNext();
        if (FAILED(hr)) break;
        // FetchNext reports the end of the rows with a succeeding status and returnCode 1. It is
        // set back to 0 so that callers, such as ViewText, do not take a normal end for an error.
        if (r->returnCode == 1) { // the end of the rows
            r->returnCode = 0;
            break;
        }
        char* piece = nullptr;
        // A piece that stays null adds nothing. When the conversion fails, the loop ends with text
        // holding the earlier rows, so callers must check the status before they use it.
        hr = rowset->ConvertToHost(&piece, DBTYPE_STR, 0, rowset->GetRowBuffer(), 0, rowset->GetBindings(), 0);
        if (piece) *text += piece;
        qsvm_HeapFree(r->hostHeap, piece);
    }
    // Reached on success and failure alike once the command was obtained.
    session->ReleaseCommand(command);
    return hr;
}

// The text with every line ended by CR LF, the last one too, as a block of
// the record's heap.
char* NormalizeLineBreaks(HostRequest* r, const std::string& text, uint32_t tag) {
    std::string out;
    size_t start = 0;
    // True while a CR is still ahead: lines are then split at CR, otherwise at LF. For "a\r\nb"
    // the first pass writes "a" and steps over the LF, the second finds no further CR or LF and
    // writes "b", giving "a\r\nb\r\n".
    bool crs = text.find('\r') != std::string::npos;
    while (start <= text.size()) {
        size_t end = text.find(crs ? '\r' : '\n', start);
        out += text.substr(start, end == std::string::npos ? end : end - start) + "\r\n";
        if (end == std::string::npos) break;
        start = end + 1;
        if (crs && start < text.size() && text[start] == '\n') ++start; // CR LF is one break
        // A text that ends in a break stops here; otherwise "a\n" would get a second, empty line.
        // An empty text still gives one CR LF.
        if (start == text.size()) break;
        crs = text.find('\r', start) != std::string::npos;
    }
    return qsvm_HeapStrDup(r->hostHeap, out.c_str(), tag);
}

// The buffer starts zeroed, so a string missing from the resources gives an empty text, which both
// callers test for.
std::string LoadMessageText(UINT id) {
    char text[kHostMessageSize] = {};
    LoadStringA(OleModuleInstance(), id, text, sizeof text);
    return text;
}

HRESULT ViewText(HostRequest* r, OleTransaction* t) { // 97
    OleSyntaxManager* m;
    HRESULT hr = Manager(r, t, &m);
    if (FAILED(hr)) return hr;
    OleConnection* c = m->GetConnection();
    // The host's descriptors are taken off the record while the driver's own query runs, and put
    // back before the return.
    HostList* descriptors = r->resultDescriptors;
    r->resultDescriptors = nullptr;
    char* query = nullptr;
    m->ProcTextQuery("QSSelectViewSyntax", r->statementText, r->ownerName, 0, &query);
    // Cleared before the query because the test after it accepts the text only when returnCode is
    // 0.
    r->returnCode = 0;
    std::string text;
    bool found = false;
    if (query) {
        hr = RunTextQuery(c, r, query, &text);
        if (SUCCEEDED(hr) && r->returnCode == 0 && !text.empty()) {
            // The view's query, from its select on.
            found = true;
            size_t at = std::string::npos;
            // Finds the first "select", in any case, that is followed by a blank, CR, LF or "* ",
            // so "selected" does not match. From "create view v as select a from t" only "select a
            // from t" is kept.
            for (size_t i = 0; i + 6 <= text.size() && at == std::string::npos; ++i) {
                if (_strnicmp(text.c_str() + i, "select", 6) != 0) continue;
                char next = i + 6 < text.size() ? text[i + 6] : 0;
                if (next == ' ' || next == '\r' || next == '\n' || (next == '*' && i + 7 < text.size() && text[i + 7] == ' '))
                    at = i;
            }
            text = at == std::string::npos ? std::string() : text.substr(at);
        }
    }
    // The message text takes the place of the view's text in result. returnCode tells the two
    // cases apart: 0 when a query was run but gave no usable text, 4 when there was no query to
    // run; sqlCode is 4 in both.
    if (!found) {
        r->returnCode = query ? 0 : 4;
        r->sqlCode = 4;
        text = LoadMessageText(kMsgNoViewInformation);
    }
    qsvm_HeapFree(r->hostHeap, query);
    // Empty when the view's text held no matching select or the message could not be loaded;
    // result is then left as it was.
    if (text.empty()) {
        r->returnCode = 4;
    } else {
        r->result = reinterpret_cast<intptr_t>(NormalizeLineBreaks(r, text, 0));
    }
    r->resultDescriptors = descriptors;
    return S_OK;
}

HRESULT ProcedureText(HostRequest* r, OleTransaction* t) { // 74
    OleSyntaxManager* m;
    HRESULT hr = Manager(r, t, &m);
    if (FAILED(hr)) return hr;
    auto* item = reinterpret_cast<HostProcedureItem*>(r->requestArgs[1]);
    if (!item) return E_INVALIDARG;
    OleConnection* c = m->GetConnection();
    HostList* descriptors = r->resultDescriptors;
    r->resultDescriptors = nullptr;
    char* query = nullptr;
    m->ProcTextQuery("QSSelectProcSyntax", item->name, item->owner, item->number, &query);
    std::string text;
    if (query) {
        // Oracle stores unquoted names in upper case, so the names written into the query must be
        // upper case to match its catalog. The whole query is changed in place.
        if (c->DbmsNameContains("ORACLE")) DbcsStrUpper(query);
        hr = RunTextQuery(c, r, query, &text);
        // A query that ran but gave no text also sets returnCode 999, though the status returned
        // is then a success. This early return has to free the query and restore the descriptors
        // itself.
        if (FAILED(hr) || text.empty()) {
            qsvm_HeapFree(r->hostHeap, query);
            r->returnCode = 999;
            r->result = 0;
            r->resultDescriptors = descriptors;
            return hr;
        }
        // A long last line is broken at blanks, so the host can show it.
        size_t lineStart = text.find_last_of('\n');
        if (lineStart == std::string::npos) lineStart = text.find_last_of('\r');
        // The blank is looked for from 68 characters into the last line, or from 7 when the text
        // has no break at all. With a last line starting at 100 in a text of 250, the search
        // begins at 168; a blank at 170 becomes a CR, and the 79 characters left are below 81, so
        // the loop ends.
        size_t from = lineStart == std::string::npos ? 7 : 68;
        lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
        for (int steps = 0; steps < 2500 && text.size() - lineStart >= 81; ++steps) {
            size_t blank = text.find(' ', lineStart + from);
            if (blank == std::string::npos) break;
            text[blank] = '\r';
            lineStart = blank + 1;
        }
    } else {
        text = LoadMessageText(kMsgNoProcedureText);
        // A single blank keeps the answer from being only a line break when the message cannot be
        // loaded.
        if (text.empty()) text.push_back(' ');
    }
    qsvm_HeapFree(r->hostHeap, query);
    r->result = reinterpret_cast<intptr_t>(NormalizeLineBreaks(r, text, r->heapTag));
    r->resultDescriptors = descriptors;
    return S_OK;
}

} // namespace

// Outside the unnamed namespace so that other sources can call it; the table below has no entry
// for it.
HRESULT HandleDeleteAttributes(HostRequest* r, OleTransaction* t) {
    return OnFirstTable<&OleSyntaxManager::DeleteAttributes>(r, t);
}

// The codes are used directly as indexes, the highest being 331, so the table must have at least
// 332 entries. Entries not named here keep what they held.
void RegisterDdlHandlers(RequestHandler* table) {
    table[45] = OnFirstTable<&OleSyntaxManager::SaveAttributes>;
    table[217] = OnRecord<&OleSyntaxManager::WriteEditStyle>;
    table[218] = OnRecord<&OleSyntaxManager::DeleteEditStyle>;
    table[139] = OnFirstTable<&OleSyntaxManager::CreateTableStatement>;
    table[140] = OnFirstTable<&OleSyntaxManager::CreateIndexStatement>;
    for (int code : {143, 144, 147}) table[code] = OnFirstTable<&OleSyntaxManager::AlterColumnStatements>;
    table[201] = DeleteRules;
    table[74] = ProcedureText;
    table[97] = ViewText;
    table[323] = OnFirstTable<&OleSyntaxManager::CreateTableViaProvider>;
    table[324] = OnFirstTable<&OleSyntaxManager::DropTableViaProvider>;
    table[325] = OnFirstTable<&OleSyntaxManager::AddColumnsViaProvider>;
    table[326] = OnFirstTable<&OleSyntaxManager::DropColumnsViaProvider>;
    table[327] = OnFirstTable<&OleSyntaxManager::RenameColumnsViaProvider>;
    table[328] = OnFirstTable<&OleSyntaxManager::ModifyColumnsViaProvider>;
    table[329] = OnFirstTable<&OleSyntaxManager::CreateIndexViaProvider>;
    table[331] = OnFirstTable<&OleSyntaxManager::DropIndexViaProvider>;
    table[28] = AnswerOf<char**, &OleSyntaxManager::AggregateFunctionList>;
    table[29] = AnswerOf<char**, &OleSyntaxManager::FunctionList>;
    table[283] = AnswerOf<HostList*, &OleSyntaxManager::DefaultValueList>;
    table[84] = OuterJoin;
    table[81] = PatternHasKeyword<kCreateIndex, kClustered>;
    table[279] = PatternHasKeyword<kAlterPrimaryKey, kNonClustered>;
    table[145] = DropObject<kDropIndex>;
    table[148] = DropObject<kDropTable>;
    table[205] = KeyClauses<&OleSyntaxManager::CreatePrimaryKeyStatement>;
    table[208] = KeyClauses<&OleSyntaxManager::CreateForeignKeyStatement>;
    table[206] = AlterPrimaryKey;
    table[209] = AlterForeignKeys;
}
