// The handlers of the DDL requests: statements written from the syntax
// patterns and handed to the host, the lists of the syntax file, and
// definition changes carried out by the provider. The work is the syntax
// manager's. The outer-join condition (84) and the source texts of
// procedures and views (74, 97) are the connection's services.

#include "ole_catalog_handlers.h"
#include "ole_connection.h"
#include "ole_syntax_manager.h"
#include "ole_transaction.h"

namespace {

// The common first step of the handlers here: reach the connection, then take its syntax manager.
// A connection without a manager is reported as E_OUTOFMEMORY. On every failure *m is null, and
// the handler returns the code unchanged.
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
    // The words of requestArgs carry pointers as integers. A missing list and an empty one both
    // give null.
    auto* list = reinterpret_cast<HostList*>(r->requestArgs[1]);
    return list && list->first ? static_cast<HostTableDef*>(list->first->item) : nullptr;
}

// The method is a template argument, so each instance is an ordinary function with the signature
// the handler table expects. Only the first table of the list is worked on; without one the answer
// is E_INVALIDARG, though only after the connection has been reached, so a connection failure is
// reported first.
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

// The caller supplies the structure in requestArgs word 1, and the manager's list is copied over
// it by value. If either pointer is null the copy is skipped, and the manager's HRESULT is
// returned all the same.
HRESULT DeleteRules(HostRequest* r, OleTransaction* t) { // 201
    OleSyntaxManager* m;
    HRESULT hr = Manager(r, t, &m);
    if (FAILED(hr)) return hr;
    HostDeleteRuleList* list = nullptr;
    hr = m->GetDeleteRules(&list);
    auto* area = reinterpret_cast<HostDeleteRuleList*>(r->requestArgs[1]);
    if (list && area) *area = *list;
    return hr;
}

// The two key definitions come from words 1 and 4 and are passed on in that order, null included.
HRESULT AlterPrimaryKey(HostRequest* r, OleTransaction* t) { // 206
    OleSyntaxManager* m;
    HRESULT hr = Manager(r, t, &m);
    if (FAILED(hr)) return hr;
    return m->AlterPrimaryKeyStatements(reinterpret_cast<HostPrimaryKeyDef*>(r->requestArgs[1]),
                                        reinterpret_cast<HostPrimaryKeyDef*>(r->requestArgs[4]));
}

// Like AlterPrimaryKey, but words 1 and 4 carry whole lists of key definitions.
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
    // Starts at 0 so that result reads as "not contained" if the lookup fails before setting it.
    int32_t flag = 0;
    hr = m->PatternContains(key, keyword, &flag);
    r->result = flag;
    return hr;
}
// These are named arrays because a string literal cannot be a template argument; the address of an
// object with static storage can.
constexpr char kCreateIndex[] = "CreateIndex";
constexpr char kClustered[] = "&Clustered";
constexpr char kAlterPrimaryKey[] = "AlterPrimaryKey";
constexpr char kNonClustered[] = "&NonClustered";

// One handler serves both drop requests; the key picks the syntax pattern and is fixed when the
// handler is registered.
template <const char* key>
HRESULT DropObject(HostRequest* r, OleTransaction* t) { // 145, 148
    OleSyntaxManager* m;
    HRESULT hr = Manager(r, t, &m);
    return FAILED(hr) ? hr : m->DropObjectStatement(key);
}
constexpr char kDropIndex[] = "DropIndex";
constexpr char kDropTable[] = "DropTable";

// Nothing from requestArgs is passed on here; the chosen method is called without arguments.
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
    // Null to begin with, so a read that fails without an answer leaves 0 in result. T must be a
    // pointer type, because it is stored as an integer that the host turns back into the pointer.
    T answer = nullptr;
    hr = (m->*read)(&answer);
    r->result = reinterpret_cast<intptr_t>(answer);
    return hr;
}

} // namespace

// Stands outside the unnamed namespace so that other source files can call it; RegisterDdlHandlers
// does not enter it in the table.
HRESULT HandleDeleteAttributes(HostRequest* r, OleTransaction* t) {
    return OnFirstTable<&OleSyntaxManager::DeleteAttributes>(r, t);
}

// The request code is the index, so the table must reach past the highest code used here. Only the
// entries of these requests are written and the rest stay as they are. A new request needs a
// handler with the RequestHandler signature, usually an instance of one of the templates above.
void RegisterDdlHandlers(RequestHandler* table) {
    table[kRequestSaveAttributes] = OnFirstTable<&OleSyntaxManager::SaveAttributes>;
    table[kRequestWriteEditStyle] = OnRecord<&OleSyntaxManager::WriteEditStyle>;
    table[kRequestDeleteEditStyle] = OnRecord<&OleSyntaxManager::DeleteEditStyle>;
    table[kRequestCreateTable] = OnFirstTable<&OleSyntaxManager::CreateTableStatement>;
    table[kRequestCreateIndex] = OnFirstTable<&OleSyntaxManager::CreateIndexStatement>;
    // The three codes share one handler because AlterColumnStatements reads the request code from
    // the record and picks the ModifyColumn, DeleteColumn or AddColumn pattern itself.
    for (int code : {kRequestModifyColumns, kRequestDeleteColumns, kRequestAddColumns})
        table[code] = OnFirstTable<&OleSyntaxManager::AlterColumnStatements>;
    table[kRequestDeleteRules] = DeleteRules;
    table[kRequestCreateTableViaProvider] = OnFirstTable<&OleSyntaxManager::CreateTableViaProvider>;
    table[kRequestDropTableViaProvider] = OnFirstTable<&OleSyntaxManager::DropTableViaProvider>;
    table[kRequestAddColumnsViaProvider] = OnFirstTable<&OleSyntaxManager::AddColumnsViaProvider>;
    table[kRequestDropColumnsViaProvider] = OnFirstTable<&OleSyntaxManager::DropColumnsViaProvider>;
    table[kRequestRenameColumnsViaProvider] = OnFirstTable<&OleSyntaxManager::RenameColumnsViaProvider>;
    table[kRequestModifyColumnsViaProvider] = OnFirstTable<&OleSyntaxManager::ModifyColumnsViaProvider>;
    table[kRequestCreateIndexViaProvider] = OnFirstTable<&OleSyntaxManager::CreateIndexViaProvider>;
    table[kRequestDropIndexViaProvider] = OnFirstTable<&OleSyntaxManager::DropIndexViaProvider>;
    table[kRequestAggregateFunctions] = AnswerOf<char**, &OleSyntaxManager::AggregateFunctionList>;
    table[kRequestFunctions] = AnswerOf<char**, &OleSyntaxManager::FunctionList>;
    table[kRequestDefaultValues] = AnswerOf<HostList*, &OleSyntaxManager::DefaultValueList>;
    // Answers whether the pattern mentions the variable: a CreateIndex pattern containing
    // &Clustered gives a nonzero result, taken as the sign that the source knows clustered
    // indexes.
    table[kRequestClusteredIndex] = PatternHasKeyword<kCreateIndex, kClustered>;
    table[kRequestNonClusteredPrimaryKey] = PatternHasKeyword<kAlterPrimaryKey, kNonClustered>;
    table[kRequestDropIndex] = DropObject<kDropIndex>;
    table[kRequestDropTable] = DropObject<kDropTable>;
    table[kRequestPrimaryKeyClause] = KeyClauses<&OleSyntaxManager::CreatePrimaryKeyStatement>;
    table[kRequestForeignKeyClauses] = KeyClauses<&OleSyntaxManager::CreateForeignKeyStatement>;
    table[kRequestAlterPrimaryKey] = AlterPrimaryKey;
    table[kRequestAlterForeignKeys] = AlterForeignKeys;
}
