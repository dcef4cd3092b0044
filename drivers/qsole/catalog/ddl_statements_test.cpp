// DDL from the syntax patterns: the pattern scanner, the column element and
// its type text, and the statements handed to the host, first on a
// connection of the test's own making (no provider), then on a SQLite file
// through the provider with the shipped qsodb.ini, where every statement is
// run and the schema read back through the catalog requests.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "connection_test_access.h"
#include "driver_fixture.h"
#include "ole_connection.h"
#include "ole_error_holder.h"
#include "ole_wide.h"
#include "ole_syntax_manager.h"
#include "ole_syntax_pattern.h"
#include "ole_type_map.h"
#include "qsvm/host.h"
#include "test_support.h"

namespace {

// --- The pattern scanner -----------------------------------------------------------------

// A token as "kind:text", with "+" for a blank after it and "[s]" for its
// repetition's separator.
std::vector<std::string> Scan(HostHeap* heap, const char* pattern, HostRequest* r = nullptr) {
    OleErrorHolder* holder = r ? OleErrorHolder::Create(r) : nullptr;
    HostList* list = ParsePattern(heap, pattern, holder);
    if (holder) holder->Release();
    if (!list) return {"null"};
    std::vector<std::string> out;
    for (HostListNode* n = list->first; n; n = n->next) {
        auto* t = static_cast<PatternToken*>(n->item);
        std::string s = std::to_string(t->kind) + ":" + t->text;
        if (t->repeat) s += std::string("[") + t->separator + "]";
        if (t->blankAfter) s += "+";
        out.push_back(s);
    }
    qsvm_ListDestroyAll(list);
    return out;
}

using Tokens = std::vector<std::string>;

struct Scanner : ::testing::Test {
    HostHeap* heap = qsvm_HeapCreate("pattern test");
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    void TearDown() override {
        qsvm_RecordDelete(r);
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        qsvm_HeapDestroy(heap);
    }
};

TEST_F(Scanner, TokensOfThePatternLanguage) {
    struct Case {
        const char* pattern;
        Tokens tokens;
    } cases[] = {
        {"CREATE TABLE &TableOwner.&TableName (::ColumnElement[, ::ColumnElement]...)",
         {"1:CREATE+", "1:TABLE+", "2:&TableOwner", "6:.", "2:&TableName+", "1:(", "3:ColumnElement[,]", "1:)"}},
        {"&Null&Notnull", {"2:&Null", "2:&Notnull"}},
        {"'it''s' x", {"5:'it''s'+", "1:x"}},
        {"/* note */CREATE", {"4:/* note */", "1:CREATE"}},
        {"/* a */ b", {"4:/* a */+", "1:b"}},
        {"&ColumnName[, &ColumnName]...", {"2:&ColumnName[,]"}},
        {"::E[::e]... x", {"3:E[ ]", "1:x"}}, // the blank is looked for right after the name
        {"::E [ ; ::E ] ...", {"3:E[;]+"}},
        // A dot after anything but a variable is text.
        {"a.b &x .c", {"1:a", "1:.", "1:b+", "2:&x+", "6:.", "1:c"}},
        {"\"q\",(x)", {"1:\"", "1:q\"", "1:,", "1:(", "1:x", "1:)"}},
        // An unclosed comment or literal is dropped with what follows.
        {"DROP /* open", {"1:DROP+"}},
        {"DROP 'open", {"1:DROP+"}},
        // White space at the end gives one empty text token.
        {"DROP ", {"1:DROP+", "1:"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Scan(heap, c.pattern), c.tokens) << c.pattern;
}

TEST_F(Scanner, SyntaxErrorsAnswerNullWithMessage1210) {
    const char* cases[] = {
        "::A[; ::B]...",        // the repeated name is not the element's own
        "::A[, ::A]",           // no three dots
        "&A[&A]...",            // "&" is taken as the separator
        "&A[, &B]...",
        "::A[, A]...",          // an element repeats with "::"
        "a : b",                // a colon alone
        "a:b",
        ":: x",                 // an element without a name
        "&A[",
    };
    for (const char* pattern : cases) {
        r->returnCode = 0;
        r->messageText[0] = 0;
        EXPECT_EQ(Scan(heap, pattern, r), Tokens{"null"}) << pattern;
        EXPECT_EQ(int(r->returnCode), 999) << pattern;
        EXPECT_STREQ(r->messageText, "Syntax error.") << pattern;
    }
    // Token texts hold 255 characters: a longer one is refused, never cut.
    EXPECT_EQ(Scan(heap, std::string(255, 'x').c_str()), Tokens{"1:" + std::string(255, 'x')});
    for (const std::string& pattern :
         {std::string(256, 'x'), "/*" + std::string(300, ' ') + "*/", "'" + std::string(300, 'a') + "'",
          "&" + std::string(300, 'a')})
        EXPECT_EQ(Scan(heap, pattern.c_str()), Tokens{"null"}) << pattern.size();
}

// --- Elements and statements on a connection of the test's making -----------------------------

// Host records for the DDL requests: a table with columns and indexes, kept
// by the test as a host keeps them.
struct HostTable {
    HostHeap* heap;
    HostTableDef table{};
    std::deque<HostColumnDef> columns;
    std::deque<HostIndexDef> indexes;
    std::deque<std::string> texts;
    HostList* list; // the request's list of tables

    HostTable(HostHeap* h, const std::string& name, const char* owner = nullptr) : heap(h) {
        OleCopyText(table.name, sizeof table.name, name.c_str());
        table.owner = owner ? keep(owner) : nullptr;
        table.columns = qsvm_ListCreate(heap, 0);
        table.indexes = qsvm_ListCreate(heap, 0);
        list = qsvm_ListCreate(heap, 0);
        qsvm_ListAppend(list, &table);
    }
    ~HostTable() {
        qsvm_ListDestroy(table.columns);
        qsvm_ListDestroy(table.indexes);
        qsvm_ListDestroy(list);
    }
    char* keep(const std::string& text) { return texts.emplace_back(text).data(); }
    HostColumnDef& column(const std::string& name, uint32_t typeCode, uint32_t hostType, uint32_t length,
                          uint32_t scale, uint32_t nullMode, const char* defaultText = nullptr) {
        HostColumnDef& c = columns.emplace_back();
        memset(&c, 0, sizeof c);
        c.name = keep(name);
        c.typeCode = typeCode;
        c.hostType = hostType;
        c.length = length;
        c.scale = scale;
        c.nullMode = nullMode;
        c.defaultText = defaultText ? keep(defaultText) : nullptr;
        qsvm_ListAppend(table.columns, &c);
        table.columnCount = int32_t(columns.size());
        return c;
    }
    HostIndexDef& index(const std::string& name, bool unique, bool ascending = true) {
        HostIndexDef& i = indexes.emplace_back();
        memset(&i, 0, sizeof i);
        OleCopyText(i.name, sizeof i.name, name.c_str());
        i.isUnique = unique;
        i.ascending = ascending;
        qsvm_ListAppend(table.indexes, &i);
        return i;
    }
};

ProviderTypeRow* MakeType(HostHeap* heap, const char16_t* name, uint16_t dataType, int16_t hostType,
                          const char16_t* createParams, uint16_t typeCode = 0) {
    auto* row = static_cast<ProviderTypeRow*>(qsvm_HeapAlloc(heap, sizeof(ProviderTypeRow), 0));
    memset(row, 0, sizeof *row);
    std::char_traits<char16_t>::copy(row->typeName, name, std::char_traits<char16_t>::length(name) + 1);
    std::char_traits<char16_t>::copy(row->createParams, createParams,
                                     std::char_traits<char16_t>::length(createParams) + 1);
    row->dataType = dataType;
    row->hostType = hostType;
    row->typeCode = typeCode;
    row->columnSize = 255;
    return row;
}

// The last statements handed to the host, taken out of its list.
std::vector<std::string> TakeStatements(HostRequest* r) {
    std::vector<std::string> out;
    while (r->statementList && r->statementList->first) {
        r->statementList->cursor = r->statementList->first;
        auto* item = static_cast<HostStatement*>(qsvm_ListRemoveCurrent(r->statementList));
        out.push_back(item->text);
        qsvm_HeapFree(r->hostHeap, item->text);
        qsvm_HeapFree(r->hostHeap, item);
    }
    return out;
}

struct Elements : ::testing::Test {
    tw::test::TempDir dir;
    HostHeap* heap = qsvm_HeapCreate("ddl test");
    uint32_t objects = qsvm_ObjectsLive();
    uint32_t violations = qsvm_SqlTextViolations();
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    OleConnection* connection = nullptr;
    OleSyntaxManager* manager = nullptr;

    void SetUp() override {
        HRESULT hr = E_FAIL;
        connection = OleConnection::Create(r, &hr);
        ASSERT_EQ(hr, S_OK);
        manager = connection->GetSyntaxManager();
        OleSyntaxManager::OverrideIniPath(dir.file("qsodb.ini").c_str());
        OleConnectionTestAccess::SetNames(connection, "sales.db", "QSSQLite", "SQLITE");
        ini("");
        HostList* types = qsvm_ListCreate(heap, 0);
        qsvm_ListAppend(types, MakeType(heap, u"int", DBTYPE_I4, 5, u""));
        qsvm_ListAppend(types, MakeType(heap, u"varchar", DBTYPE_STR, 2, u"max length"));
        qsvm_ListAppend(types, MakeType(heap, u"numeric", DBTYPE_NUMERIC, 4, u"precision,scale"));
        qsvm_ListAppend(types, MakeType(heap, u"varchar () for bit data", DBTYPE_BYTES, 15, u"length", 1001));
        ProviderTypeRow* identity = MakeType(heap, u"decimal identity", DBTYPE_NUMERIC, 4, u"precision", 1002);
        identity->autoUniqueValue = 1;
        identity->hostSize = 5;
        qsvm_ListAppend(types, identity);
        qsvm_ListAppend(types, MakeType(heap, u"text", DBTYPE_STR, 14, u""));
        qsvm_ListAppend(types, MakeType(heap, u"bigint", DBTYPE_I8, 23, u""));
        OleConnectionTestAccess::SetProviderTypes(connection, types);
    }
    void TearDown() override {
        TakeStatements(r);
        OleSyntaxManager::OverrideIniPath(nullptr);
        connection->Release();
        qsvm_RecordDelete(r);
        EXPECT_EQ(qsvm_SqlTextViolations(), violations) << "a write passed the room the host keeps";
        EXPECT_EQ(qsvm_ObjectsLive(), objects);
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        qsvm_HeapDestroy(heap);
    }
    void ini(const std::string& text) { tw::test::write_file(dir.file("qsodb.ini"), text); }
    std::string expand(const char* pattern, const HostTable& t, const HostColumnDef& c, const HostIndexDef* index = nullptr,
                       const char* section = "S") {
        HostList* tokens = manager->ParsePattern(pattern);
        EXPECT_NE(tokens, nullptr) << pattern;
        std::string out;
        manager->ExpandElement(tokens, &t.table, &c, section, index, "E", &out);
        qsvm_ListDestroyAll(tokens);
        return out;
    }
    std::string type(uint32_t typeCode, uint32_t hostType, uint32_t length, uint32_t scale = 0) {
        HostColumnDef c;
        memset(&c, 0, sizeof c);
        c.typeCode = typeCode;
        c.hostType = hostType;
        c.length = length;
        c.scale = scale;
        std::string text;
        EXPECT_EQ(manager->DataTypeText(&c, &text), S_OK);
        return text;
    }
    std::vector<std::string> request(int32_t code, HostTable& t) {
        r->requestCode = code;
        r->returnCode = 0;
        r->messageText[0] = 0;
        memset(r->requestArgs, 0, sizeof r->requestArgs);
        r->requestArgs[1] = reinterpret_cast<intptr_t>(t.list);
        switch (code) {
        case 139: manager->CreateTableStatement(&t.table); break;
        case 140: manager->CreateIndexStatement(&t.table); break;
        default: manager->AlterColumnStatements(&t.table); break;
        }
        return TakeStatements(r);
    }
};

TEST_F(Elements, DataTypeTextOfEachKindOfProviderType) {
    EXPECT_EQ(type(DBTYPE_STR, 2, 20), "varchar(20)");
    EXPECT_EQ(type(DBTYPE_NUMERIC, 4, 10, 2), "numeric(10,2)");
    EXPECT_EQ(type(DBTYPE_I4, 5, 10), "int");
    EXPECT_EQ(type(0, 14, 255), "text") << "no parameters: the bare name, whatever the size";
    EXPECT_EQ(type(1001, 15, 16), "varchar (16) FOR BIT DATA");
    EXPECT_EQ(type(1002, 4, 0), "decimal(5) identity") << "size 0 takes the row's host size";
    EXPECT_EQ(type(1002, 4, 9), "decimal(9) identity");
    EXPECT_EQ(type(DBTYPE_I8, 4, 19), "bigint") << "a 64-bit integer held as a decimal";
    EXPECT_EQ(type(0, 9, 10), "") << "no type of that host type";
    // A column of another DBMS on a connected record: no name, only its size.
    r->nativeHandle = reinterpret_cast<void*>(1);
    EXPECT_EQ(type(1003, 2, 20), "(20)");
    r->nativeHandle = nullptr;
}

TEST_F(Elements, ElementExpansionPerVariable) {
    HostTable t(heap, "T");
    HostColumnDef& a = t.column("a", DBTYPE_I4, 5, 10, 0, 20);
    HostColumnDef& b = t.column("b", DBTYPE_I4, 5, 10, 0, 21, "0");
    HostColumnDef& c = t.column("c", 0, 9, 10, 0, 0);
    const char* element = "&ColumnName &DataType &Null&Notnull";
    EXPECT_EQ(expand(element, t, a), "a int NULL");
    EXPECT_EQ(expand(element, t, b), "b int NOT NULL");
    EXPECT_EQ(expand(element, t, c), "c ????? ");
    // A nested element only for a column with a default, with no blank otherwise.
    ini("[S]\nDef=DEFAULT (&default)\n");
    EXPECT_EQ(expand("&ColumnName ::Def &Null", t, a), "a NULL");
    EXPECT_EQ(expand("&ColumnName ::Def &Notnull", t, b), "b DEFAULT (0) NOT NULL");
    EXPECT_EQ(expand("&ColumnName ::Other", t, b), "b DEFAULT 0") << "the built-in default clause";
    // A dot stays only after a written table name.
    EXPECT_EQ(expand("&TableName.&ColumnName &ColumnName.&ColumnName", t, a), "T.a aa");
    // Ascending and descending need an index.
    HostIndexDef& down = t.index("ix", false, false);
    EXPECT_EQ(expand("&ColumnName &Descending &Ascending", t, a, &down), "a DESC ");
    EXPECT_EQ(expand("&ColumnName &Descending &Ascending", t, a), "a ");
    // An unknown variable: message 1214 with the element's name, and what
    // was written stays.
    EXPECT_EQ(expand("&ColumnName &Size", t, a), "a ");
    EXPECT_EQ(int(r->returnCode), 999);
    EXPECT_EQ(std::string(r->messageText), "The following syntax pattern provided in the qsodb.ini file is incorrect:  E");
}

TEST_F(Elements, TableAndIndexStatementsFromTheDefaultPatterns) {
    // No pattern section, no owners, no quote characters.
    HostTable t(heap, "T", "dbo");
    t.column("a", DBTYPE_I4, 5, 10, 0, 21);
    t.column("b", DBTYPE_I4, 5, 10, 0, 20);
    EXPECT_EQ(request(139, t), std::vector<std::string>{"CREATE TABLE T (a int NOT NULL,b int NULL)"});
    EXPECT_EQ(int(r->returnCode), 0);
    EXPECT_EQ(int(r->result), 1);

    t.index("ix", false);
    EXPECT_EQ(request(140, t), std::vector<std::string>{"CREATE  INDEX ix ON T (a,b)"});
    t.indexes.front().isUnique = 1;
    EXPECT_EQ(request(140, t), std::vector<std::string>{"CREATE UNIQUE  INDEX ix ON T (a,b)"});

    // With owners, the owner and its dot; with quote characters, names quoted.
    OleConnectionTestAccess::SetMaxOwnerNameLength(connection, 128);
    OleConnectionTestAccess::SetQuoteChars(connection, '[', 0);
    EXPECT_EQ(request(139, t), std::vector<std::string>{"CREATE TABLE [dbo].[T] ([a] int NOT NULL,[b] int NULL)"});
}

TEST_F(Elements, PatternErrorsAndTheirMessages) {
    HostTable t(heap, "T");
    t.column("a", DBTYPE_I4, 5, 10, 0, 21);
    t.column("b", DBTYPE_I4, 5, 10, 0, 20);
    t.index("ix", true);
    const std::string bad = "The following syntax pattern provided in the qsodb.ini file is incorrect:  ";
    const std::string unsupported = "The following DDL command is not supported:  ";
    const std::string question = "\nDo you want to continue?";
    struct Case {
        const char* ini;
        int32_t code;
        const char* statement; // null: nothing handed over
        std::string message;
    } cases[] = {
        // Two columns for an element without repetition: the text so far.
        {"[SQL NONE]\nCreateTable=CREATE TABLE &TableName (::El)\nEl=&ColumnName\n", 139, "CREATE TABLE T (a",
         bad + "CreateTable" + question},
        // The column builder writes them back to back.
        {"[SQL NONE]\nAddColumn=ADD ::El\nEl=&ColumnName\n", 147, "ADD ab", ""},
        {"[SQL NONE]\nAddColumn=ADD ::El[; ::El]...\nEl=&ColumnName\n", 147, "ADD a;b", ""},
        {"[SQL NONE]\nDeleteColumn=\" \"\n", 144, "", unsupported + "DeleteColumn" + question},
        {"[SQL NONE]\nAddColumn=ADD ::Missing\n", 147, "ADD ", unsupported + "Missing" + question},
        {"[SQL NONE]\nAddColumn=ALTER &tablename\n", 147, "ALTER ", bad + "AddColumn" + question},
        {"[SQL NONE]\nCreateTable=CREATE &Size\n", 139, "CREATE ", bad + "CreateTable" + question},
        {"[SQL NONE]\nCreateTable=CREATE ::A[; ::B]...\n", 139, "", bad + "CreateTable" + question},
        // &NonUnique writes nothing for a unique index.
        {"[SQL NONE]\nCreateIndex=CREATE &NonUnique INDEX &IndexName\n", 140, "CREATE  INDEX ix", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        ini(c.ini);
        std::vector<std::string> statements = request(c.code, t);
        EXPECT_EQ(statements, std::vector<std::string>{c.statement});
        EXPECT_EQ(std::string(r->messageText), c.message);
        EXPECT_EQ(int(r->returnCode), c.message.empty() ? 0 : 999);
    }
}

TEST_F(Elements, NamesAreQuotedOrRefused) {
    // Without quote characters only regular names are written.
    HostTable t(heap, "bad name; DROP TABLE x");
    t.column("a", DBTYPE_I4, 5, 10, 0, 21);
    EXPECT_EQ(request(139, t), std::vector<std::string>{"CREATE TABLE "});
    EXPECT_EQ(int(r->returnCode), 999);
    // With quote characters the closing one is doubled inside.
    struct Case {
        char quote;
        const char* name;
        const char* written;
    } cases[] = {
        {'[', "a]b", "[a]]b]"},
        {'[', "a[b", "[a[b]"},
        {'"', "we\"ird", "\"we\"\"ird\""},
        {'`', "x` y", "`x`` y`"},
    };
    for (const auto& c : cases) {
        OleConnectionTestAccess::SetQuoteChars(connection, c.quote, 0);
        HostTable q(heap, c.name);
        q.column("a", DBTYPE_I4, 5, 10, 0, 21);
        EXPECT_EQ(request(139, q), std::vector<std::string>{std::string("CREATE TABLE ") + c.written + " (" + c.quote +
                                                            "a" + (c.quote == '[' ? ']' : c.quote) + " int NOT NULL)"});
    }
}

} // namespace
