// Syntax patterns of qsodb.ini: the input is two lines, a statement pattern
// and an element pattern. Both are scanned (every token well formed), then
// written into a syntax file as the pattern of each statement and run
// through the statement builders on a table of two columns with an index
// and keys. No write may pass the room the host keeps in its generated-SQL
// buffer, and nothing may be left on the host's heap.

#include <cstring>
#include <fstream>

#include "connection_test_access.h"
#include "fuzz_support.h"
#include "ole_connection.h"
#include "ole_syntax_manager.h"
#include "ole_syntax_pattern.h"
#include "qsvm/host.h"
#include "qsvm/qsvm.h"

namespace {

std::string g_ini;

void check_tokens(HostHeap* heap, const std::string& pattern) {
    HostList* tokens = ParsePattern(heap, pattern.c_str(), nullptr);
    for (HostListNode* n = tokens ? tokens->first : nullptr; n; n = n->next) {
        auto* t = static_cast<PatternToken*>(n->item);
        if (t->kind < kTokenText || t->kind > kTokenQualifierDot) tw::fuzz::fail("a token of no kind");
        if (strnlen(t->text, kTokenTextSize) >= kTokenTextSize) tw::fuzz::fail("a token text without its end");
        if ((t->separator != 0) != (t->repeat != 0)) tw::fuzz::fail("a separator without its repetition");
    }
    qsvm_ListDestroyAll(tokens);
}

void drop_statements(HostRequest* r) {
    while (r->statementList && r->statementList->first) {
        r->statementList->cursor = r->statementList->first;
        auto* item = static_cast<HostStatement*>(qsvm_ListRemoveCurrent(r->statementList));
        qsvm_HeapFree(r->hostHeap, item->text);
        qsvm_HeapFree(r->hostHeap, item);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_ini = tw::fuzz::use_temp_root() + "/qsodb.ini";
    OleSyntaxManager::OverrideIniPath(g_ini.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> lines = tw::fuzz::pieces_of(data, size, '\n');
    lines.resize(2);
    HostHeap* heap = qsvm_HeapCreate("fuzz");
    check_tokens(heap, lines[0]);
    check_tokens(heap, lines[1]);
    {
        std::ofstream ini(g_ini, std::ios::trunc);
        ini << "[SQL NONE]\n";
        for (const char* key : {"CreateTable", "CreateIndex", "AddColumn", "DropTable", "DropIndex", "AlterPrimaryKey",
                                "AlterForeignKey", "CreatePrimaryKey", "CreateForeignKey", "QSSelectViewSyntax"})
            ini << key << "=" << lines[0] << "\n";
        ini << "E=" << lines[1] << "\nColumnElement=" << lines[1] << "\nColumnIndex=" << lines[1] << "\n";
    }
    uint32_t violations = qsvm_SqlTextViolations();
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    HRESULT hr = E_FAIL;
    OleConnection* connection = OleConnection::Create(r, &hr);
    if (connection) {
        OleConnectionTestAccess::SetNames(connection, "db", "provider", "dbms");
        OleConnectionTestAccess::SetQuoteChars(connection, '[', 0);
        OleConnectionTestAccess::SetMaxOwnerNameLength(connection, 128);
        OleSyntaxManager* m = connection->GetSyntaxManager();

        HostColumnDef columns[2];
        memset(columns, 0, sizeof columns);
        char a[] = "a", b[] = "b]", deflt[] = "0";
        columns[0].name = a;
        columns[0].nullMode = 20;
        columns[1].name = b;
        columns[1].nullMode = 21;
        columns[1].defaultText = deflt;
        HostIndexDef index;
        memset(&index, 0, sizeof index);
        strcpy(index.name, "ix");
        index.isUnique = 1;
        HostTableDef table;
        memset(&table, 0, sizeof table);
        strcpy(table.name, "t'");
        char owner[] = "o";
        table.owner = owner;
        table.columns = qsvm_ListCreate(heap, 0);
        table.indexes = qsvm_ListCreate(heap, 0);
        qsvm_ListAppend(table.columns, &columns[0]);
        qsvm_ListAppend(table.columns, &columns[1]);
        qsvm_ListAppend(table.indexes, &index);
        HostList* tables = qsvm_ListCreate(heap, 0);
        qsvm_ListAppend(tables, &table);
        HostPrimaryKeyDef key;
        memset(&key, 0, sizeof key);
        key.columnCount = 2;
        key.columnNumbers[0] = 2;
        key.columnNumbers[1] = 1;
        key.table = &table;
        HostForeignKeyDef fk;
        memset(&fk, 0, sizeof fk);
        strcpy(fk.name, "fk");
        fk.columnCount = 1;
        fk.columnNumbers[0] = 1;
        fk.table = &table;
        strcpy(fk.refTable, "p");
        fk.deleteRuleFlags[2] = 1;
        HostList* keys = qsvm_ListCreate(heap, 0);
        qsvm_ListAppend(keys, &fk);

        r->requestArgs[1] = reinterpret_cast<intptr_t>(tables);
        m->CreateTableStatement(&table);
        m->CreateIndexStatement(&table);
        r->requestCode = 147;
        m->AlterColumnStatements(&table);
        m->DropObjectStatement("DropTable");
        m->DropObjectStatement("DropIndex");
        m->AlterPrimaryKeyStatements(&key, &key);
        m->AlterForeignKeyStatements(nullptr, keys);
        m->CreateTableStatement(&table);
        r->requestArgs[1] = reinterpret_cast<intptr_t>(&key);
        m->CreatePrimaryKeyStatement();
        r->requestArgs[1] = reinterpret_cast<intptr_t>(keys);
        m->CreateForeignKeyStatement();
        char* query = nullptr;
        m->ProcTextQuery("QSSelectViewSyntax", "v'", "o", 0, &query);
        if (query && strnlen(query, 513) > 512) tw::fuzz::fail("a source-text query past its 512 characters");
        qsvm_HeapFree(heap, query);
        char output[kHostOuterJoinTextSize];
        HostOuterJoinRequest join{"a", "b", "=", "a", output};
        m->OuterJoinSyntax(lines[0].c_str(), "(+)", &join);
        if (strnlen(output, sizeof output) >= sizeof output) tw::fuzz::fail("an outer join past its buffer");

        drop_statements(r);
        qsvm_ListDestroy(keys);
        qsvm_ListDestroy(tables);
        qsvm_ListDestroy(table.columns);
        qsvm_ListDestroy(table.indexes);
        connection->Release();
    }
    qsvm_RecordDelete(r);
    if (qsvm_SqlTextViolations() != violations) tw::fuzz::fail("a write passed the room of the generated SQL");
    if (qsvm_HeapLiveBlocks(heap) != 0 || qsvm_HeapMisuse(heap) != 0) tw::fuzz::fail("the host heap is not clean");
    qsvm_HeapDestroy(heap);
    return 0;
}
