// DDL from the syntax patterns: the pattern scanner, the column element and
// its type text, and the statements handed to the host, first on a
// connection of the test's own making (no provider), then on a SQLite file
// through the provider with the shipped qsodb.ini, where every statement is
// run and the schema read back through the catalog requests.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "connection_test_access.h"
#include "driver_fixture.h"
#include "ole_connection.h"
#include "ole_error_holder.h"
#include "ole_wide.h"
#include "ole_syntax_lists.h"
#include "ole_syntax_manager.h"
#include "ole_syntax_pattern.h"
#include "ole_type_map.h"
#include "qsvm/host.h"
#include "test_support.h"
#include "w32/codepage.h"
#include "w32/mbstring.h"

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
        c.columnNumber = uint32_t(columns.size());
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

// --- Keys and delete rules ----------------------------------------------------------------

HostPrimaryKeyDef PrimaryKey(HostTable& t, const char* name, std::vector<uint32_t> columns, bool clustered = false) {
    HostPrimaryKeyDef k;
    memset(&k, 0, sizeof k);
    OleCopyText(k.name, sizeof k.name, name);
    k.columnCount = int32_t(columns.size());
    for (size_t i = 0; i < columns.size() && i < 32; ++i) k.columnNumbers[i] = columns[i];
    k.table = &t.table;
    k.isClustered = clustered;
    return k;
}

HostForeignKeyDef ForeignKey(HostTable& t, const char* name, std::vector<uint32_t> columns, const char* refTable,
                             int rule = -1) {
    HostForeignKeyDef k;
    memset(&k, 0, sizeof k);
    OleCopyText(k.name, sizeof k.name, name);
    k.columnCount = int32_t(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) k.columnNumbers[i] = columns[i];
    k.table = &t.table;
    OleCopyText(k.refTable, sizeof k.refTable, refTable);
    if (rule >= 0 && rule < 3) k.deleteRuleFlags[rule] = 1;
    if (rule == 3) k.noActionRule = 1;
    return k;
}

const char* const kKeyPatterns =
    "[SQL NONE]\n"
    "DropPrimaryKey=ALTER TABLE &TableOwner.&TableName DROP CONSTRAINT &KeyName\n"
    "AlterPrimaryKey=ALTER TABLE &TableName ADD CONSTRAINT &KeyName PRIMARY KEY &Clustered&NonClustered "
    "(&ColumnName[, &ColumnName]...)\n"
    "DropForeignKey=ALTER TABLE &TableName DROP CONSTRAINT &KeyName\n"
    "AlterForeignKey=ALTER TABLE &TableName ADD CONSTRAINT &KeyName FOREIGN KEY (&ColumnName[,&ColumnName]...) "
    "REFERENCES &RefTableOwner.&RefTableName&DeleteRule\n";

TEST_F(Elements, PrimaryKeyStatementsDropTheOldAndWriteTheNew) {
    ini(kKeyPatterns);
    HostTable t(heap, "T", "dbo");
    for (const char* name : {"a", "b", "c"}) t.column(name, DBTYPE_I4, 5, 10, 0, 21);
    HostPrimaryKeyDef oldKey = PrimaryKey(t, "pk_old", {1});
    HostPrimaryKeyDef newKey = PrimaryKey(t, "", {3, 1}, true);
    EXPECT_EQ(manager->AlterPrimaryKeyStatements(&newKey, &oldKey), S_OK);
    EXPECT_EQ(TakeStatements(r), (std::vector<std::string>{
                                     "ALTER TABLE T DROP CONSTRAINT pk_old",
                                     "ALTER TABLE T ADD CONSTRAINT pk_T PRIMARY KEY CLUSTERED (c,a)",
                                 }));
    EXPECT_STREQ(newKey.name, "pk_T") << "the host's record keeps the name given";

    // What cannot be written is refused, never written past the record.
    HostTable longTable(heap, std::string(126, 'n'));
    longTable.column("a", DBTYPE_I4, 5, 10, 0, 21);
    HostPrimaryKeyDef unnamed = PrimaryKey(longTable, "", {1});
    HostPrimaryKeyDef wide = PrimaryKey(t, "k", {});
    wide.columnCount = 33;
    HostPrimaryKeyDef outside = PrimaryKey(t, "k", {4});
    for (HostPrimaryKeyDef* key : {&unnamed, &wide, &outside}) {
        r->messageText[0] = 0;
        manager->AlterPrimaryKeyStatements(key, nullptr);
        EXPECT_EQ(int(r->returnCode), 999);
        EXPECT_NE(std::string(r->messageText).find("AlterPrimaryKey"), std::string::npos) << r->messageText;
        TakeStatements(r);
    }
    EXPECT_STREQ(unnamed.name, "");
    // &Clustered is known in its own case only.
    ini("[SQL NONE]\nAlterPrimaryKey=ADD &CLUSTERED\n");
    newKey.columnCount = 1;
    manager->AlterPrimaryKeyStatements(&newKey, nullptr);
    EXPECT_EQ(TakeStatements(r), std::vector<std::string>{"ADD "});
    EXPECT_EQ(int(r->returnCode), 999);
}

TEST_F(Elements, ForeignKeysArePairedByName) {
    ini(kKeyPatterns);
    HostTable t(heap, "T");
    for (const char* name : {"a", "b"}) t.column(name, DBTYPE_I4, 5, 10, 0, 20);
    HostForeignKeyDef k1 = ForeignKey(t, "K1", {1}, "P");
    HostForeignKeyDef k2 = ForeignKey(t, "K2", {2}, "Q", 0);
    HostForeignKeyDef k2New = ForeignKey(t, "k2", {2}, "Q", 0);
    OleCopyText(k2New.name, sizeof k2New.name, "K2");
    HostForeignKeyDef k3 = ForeignKey(t, "K3", {1, 2}, "R", 2);
    HostList* oldKeys = qsvm_ListCreate(heap, 0);
    HostList* newKeys = qsvm_ListCreate(heap, 0);
    qsvm_ListAppend(oldKeys, &k1);
    qsvm_ListAppend(oldKeys, &k2);
    qsvm_ListAppend(newKeys, &k2New);
    qsvm_ListAppend(newKeys, &k3);
    EXPECT_EQ(manager->AlterForeignKeyStatements(oldKeys, newKeys), S_OK);
    EXPECT_EQ(TakeStatements(r), (std::vector<std::string>{
                                     "ALTER TABLE T DROP CONSTRAINT K1",
                                     "ALTER TABLE T ADD CONSTRAINT K3 FOREIGN KEY (a,b) REFERENCES R SET NULL ",
                                 }));
    HostForeignKeyDef* partners[3] = {k2New.partner, k2.partner, k3.partner}; // packed: read by value
    EXPECT_EQ(partners[0], &k2);
    EXPECT_EQ(partners[1], &k2New);
    EXPECT_EQ(partners[2], nullptr);
    // A key the host marked changed is dropped and written anew.
    k2New.changed = 1;
    EXPECT_EQ(manager->AlterForeignKeyStatements(oldKeys, newKeys), S_OK);
    EXPECT_EQ(TakeStatements(r), (std::vector<std::string>{
                                     "ALTER TABLE T DROP CONSTRAINT K1",
                                     "ALTER TABLE T DROP CONSTRAINT K2",
                                     "ALTER TABLE T ADD CONSTRAINT K2 FOREIGN KEY (b) REFERENCES Q CASCADE ",
                                     "ALTER TABLE T ADD CONSTRAINT K3 FOREIGN KEY (a,b) REFERENCES R SET NULL ",
                                 }));
    EXPECT_EQ(k2New.changed, 0);
    qsvm_ListDestroy(oldKeys);
    qsvm_ListDestroy(newKeys);
}

TEST_F(Elements, DeleteRulesOfTheSyntaxFile) {
    ini("[SQLITE]\nForeignKeyDeleteRule=Cascade(CASCADE), Default( SET DEFAULT ), Set Null\n" + std::string(kKeyPatterns));
    HostDeleteRuleList* rules = nullptr;
    ASSERT_EQ(manager->GetDeleteRules(&rules), S_OK);
    ASSERT_NE(rules, nullptr);
    EXPECT_EQ(rules->count, 3);
    EXPECT_STREQ(rules->title, "On Delete of Primary Table Row");
    std::vector<std::string> labels;
    for (const char* p = rules->labels; *p; p += strlen(p) + 1) labels.push_back(p);
    EXPECT_EQ(labels, (std::vector<std::string>{"Cascade(CASCADE)", " Default( SET DEFAULT )", " Set Null"}));
    HostDeleteRuleList* again = nullptr;
    manager->GetDeleteRules(&again);
    EXPECT_EQ(again, rules) << "parsed once";

    // Each rule byte writes its own rule's word: what the key reader read
    // as cascade is written as cascade.
    HostTable t(heap, "T");
    t.column("a", DBTYPE_I4, 5, 10, 0, 20);
    struct Case {
        int rule;
        const char* word;
    } cases[] = {{0, " CASCADE "}, {1, " SET DEFAULT "}, {2, "  Set Null "}, {3, " NO ACTION "}, {-1, ""}};
    for (const auto& c : cases) {
        HostForeignKeyDef k = ForeignKey(t, "K", {1}, "P", c.rule);
        EXPECT_EQ(manager->DeleteRuleWord(&k).empty() ? "" : " " + manager->DeleteRuleWord(&k) + " ", c.word) << c.rule;
    }
}

TEST_F(Elements, ARuleWithoutValueVoidsTheList) {
    ini("[SQLITE]\nForeignKeyDeleteRule=Cascade(CASCADE),Other( )\n");
    auto* rules = reinterpret_cast<HostDeleteRuleList*>(1);
    EXPECT_EQ(manager->GetDeleteRules(&rules), S_OK);
    EXPECT_EQ(rules, nullptr);
}

// --- Statements of their own variables ---------------------------------------------------------

TEST_F(Elements, DropStatements) {
    ini("[SQL NONE]\nDropTable=DROP TABLE &TableOwner.&TableName\nDropView=DROP VIEW &TableOwner . &TableName\n"
        "DropIndex=DROP INDEX &TableName.&IndexName\n");
    HostTable t(heap, "T", "");
    t.index("ix", false);
    auto drop = [&](int32_t code) {
        r->returnCode = 0;
        r->messageText[0] = 0;
        r->requestArgs[1] = reinterpret_cast<intptr_t>(t.list);
        manager->DropObjectStatement(code == 145 ? "DropIndex" : "DropTable");
        return TakeStatements(r);
    };
    // An empty owner takes its dot with it.
    EXPECT_EQ(drop(148), std::vector<std::string>{"DROP TABLE T"});
    EXPECT_EQ(drop(145), std::vector<std::string>{"DROP INDEX T.ix"});
    t.table.isView = 1;
    // Quote characters around each name, the dot between them; the blank
    // after an owner that wrote nothing stays.
    EXPECT_EQ(drop(148), std::vector<std::string>{"DROP VIEW  T"});
    OleConnectionTestAccess::SetMaxOwnerNameLength(connection, 128);
    OleConnectionTestAccess::SetQuoteChars(connection, '"', 0);
    t.table.owner = t.keep("o\"wner");
    EXPECT_EQ(drop(148), std::vector<std::string>{"DROP VIEW \"o\"\"wner\" . \"T\""});
    // A statement cut short by a message is not handed over.
    ini("[SQL NONE]\nDropTable=DROP TABLE &TableName &Cascade\nDropIndex=DROP INDEX &indexname\n");
    t.table.isView = 0;
    EXPECT_EQ(drop(148), std::vector<std::string>{});
    EXPECT_EQ(int(r->returnCode), 999);
    EXPECT_EQ(std::string(r->messageText),
              "The following syntax pattern provided in the qsodb.ini file is incorrect:  DropTable\nDo you want to continue?");
    EXPECT_EQ(drop(145), std::vector<std::string>{}) << "&IndexName is known in its own case only";
    ini("");
    EXPECT_EQ(drop(148), std::vector<std::string>{});
    EXPECT_EQ(std::string(r->messageText), "The following DDL command is not supported:  DropTable");
}

TEST_F(Elements, SourceTextQueries) {
    // A quote that opens a literal belongs to the text before the value; the
    // literal after it closes the value's.
    ini("[SQL NONE]\n"
        "QSSelectProcSyntax=select text from procs where o = &ObjectOwner.x and number = &ObjectNumber and "
        "name='&ObjectName'and 1='1'\n"
        "QSSelectViewSyntax=select &ObjectName from v where n='&ObjectOwner.&ObjectName'and 1='1'\n");
    auto query = [&](const char* key, const char* name, const char* owner, uint32_t number) {
        char* text = nullptr;
        EXPECT_EQ(manager->ProcTextQuery(key, name, owner, number, &text), S_OK);
        std::string out = text ? text : "null";
        qsvm_HeapFree(heap, text);
        return out;
    };
    OleConnectionTestAccess::SetQuoteChars(connection, '"', 0);
    EXPECT_EQ(query("QSSelectProcSyntax", "sp;2", "dbo", 7),
              "select text from procs where o = \"dbo\".x and number = 2 and name='sp'and 1='1'");
    EXPECT_EQ(query("QSSelectProcSyntax", "sp", nullptr, 12),
              "select text from procs where o = x and number = 12 and name='sp'and 1='1'");
    EXPECT_EQ(query("QSSelectProcSyntax", "sp", "", 0),
              "select text from procs where o = x and number = 1 and name='sp'and 1='1'");
    // Inside a literal a quote is doubled; outside a name is quoted.
    EXPECT_EQ(query("QSSelectViewSyntax", "it's;1", "o'", 0), "select \"it's;1\" from v where n='o''.it''s;1'and 1='1'");
    // A number that is no number is refused rather than written.
    EXPECT_EQ(r->returnCode, 0);
    query("QSSelectProcSyntax", "sp;1 or 1=1", nullptr, 0);
    EXPECT_EQ(r->returnCode, -1);
    // An unknown variable: returnCode -1 and the text made before it.
    ini("[SQL NONE]\nQSSelectViewSyntax=select &ObjectName &Other\n");
    EXPECT_EQ(query("QSSelectViewSyntax", "v", nullptr, 0), "select \"v\" ");
    EXPECT_EQ(r->returnCode, -1);
    // No query longer than its 512 characters.
    ini("[SQL NONE]\nQSSelectViewSyntax=select &ObjectName\n");
    EXPECT_EQ(query("QSSelectViewSyntax", std::string(600, 'v').c_str(), nullptr, 0), "null");
    ini("");
    EXPECT_EQ(query("QSSelectViewSyntax", "v", nullptr, 0), "null");
}

TEST_F(Elements, KeywordsOfPatterns) {
    ini("[SQL NONE]\nCreateIndex=CREATE &Clustered INDEX\nAlterPrimaryKey=ADD PRIMARY KEY &nonclustered\n");
    int32_t flag = -1;
    EXPECT_EQ(manager->PatternContains("CreateIndex", "&Clustered", &flag), S_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(manager->PatternContains("AlterPrimaryKey", "&NonClustered", &flag), S_OK);
    EXPECT_EQ(flag, 0) << "case counts";
    EXPECT_EQ(manager->PatternContains("DropIndex", "&IndexName", &flag), S_OK);
    EXPECT_EQ(flag, 0);
}

TEST_F(Elements, KeyClausesNeedAStatementToComplete) {
    ini(std::string("[SQL NONE]\nCreatePrimaryKey=, PRIMARY KEY (&ColumnName[, &ColumnName]...)\n") +
        "CreateForeignKey=, FOREIGN KEY (&ColumnName) REFERENCES &RefTableName &Bad\n");
    HostTable t(heap, "T");
    t.column("a", DBTYPE_I4, 5, 10, 0, 21);
    HostPrimaryKeyDef key = PrimaryKey(t, "pk", {1});
    r->requestArgs[1] = reinterpret_cast<intptr_t>(&key);
    EXPECT_EQ(manager->CreatePrimaryKeyStatement(), E_FAIL);
    EXPECT_EQ(int(r->returnCode), 999);
    // A pattern that fails leaves the host's CREATE TABLE where it was.
    request(139, t);
    std::string create = "CREATE TABLE T (a int NOT NULL)";
    HostList* keys = qsvm_ListCreate(heap, 0);
    HostForeignKeyDef fk = ForeignKey(t, "fk", {1}, "P", 0);
    qsvm_ListAppend(keys, &fk);
    manager->CreateTableStatement(&t.table);
    r->requestArgs[1] = reinterpret_cast<intptr_t>(keys);
    EXPECT_EQ(manager->CreateForeignKeyStatement(), E_FAIL);
    EXPECT_EQ(TakeStatements(r), std::vector<std::string>{create});
    // The clause goes inside the statement's parentheses.
    manager->CreateTableStatement(&t.table);
    r->requestArgs[1] = reinterpret_cast<intptr_t>(&key);
    EXPECT_EQ(manager->CreatePrimaryKeyStatement(), S_OK);
    EXPECT_EQ(TakeStatements(r), std::vector<std::string>{"CREATE TABLE T (a int NOT NULL, PRIMARY KEY (a))"});
    qsvm_ListDestroy(keys);
}

// --- Lists of the syntax file ------------------------------------------------------------------

std::vector<std::string> Names(char** array) {
    std::vector<std::string> out;
    for (char** p = array; p && **p; ++p) out.push_back(*p);
    return out;
}

TEST_F(Elements, NameListsSplitAtCommasOutsideParentheses) {
    struct Case {
        const char* value;
        std::vector<std::string> names;
    } cases[] = {
        {"abs,round(x,digits),max, min ", {"abs", "round(x,digits)", "max", " min "}},
        {"a,,b", {"a"}},
        {"a,b(c,d", {"a", "b(c,d"}}, // a parenthesis left open takes the rest
        {"f(a)x,g", {"f(a)x", "g"}},
        {",a", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitNameList(c.value), c.names) << c.value;
}

TEST_F(Elements, FunctionListsAreReadOnceAndKept) {
    ini("[SQLITE]\nQSFunctions=FN\n[FN]\nFunctions=abs(x),coalesce(x,y),lower,upper\nAggrFuncs=sum,avg\n");
    char** functions = nullptr;
    ASSERT_EQ(manager->FunctionList(&functions), S_OK);
    EXPECT_EQ(Names(functions), (std::vector<std::string>{"abs(x)", "coalesce(x,y)", "lower", "upper"}));
    ini("[SQLITE]\nQSFunctions=FN\n[FN]\nFunctions=other\n");
    char** again = nullptr;
    manager->FunctionList(&again);
    EXPECT_EQ(again, functions) << "the same array, not read again";
    char** aggregates = nullptr;
    manager->AggregateFunctionList(&aggregates);
    EXPECT_EQ(Names(aggregates), (std::vector<std::string>{"avg", "count", "max", "min", "sum"}))
        << "a section without aggregates gives the built-in list";
    // A long list is read whole.
    std::string value;
    for (int i = 0; i < 400; ++i) value += (i ? ",f" : "f") + std::to_string(i);
    ini("[SQLITE]\nQSFunctions=FN\n[FN]\nFunctions=" + value + "\n");
    char** many = manager->ReadNameList("FN", "Functions");
    EXPECT_EQ(Names(many).size(), 400u);
    EXPECT_EQ(manager->ReadNameList("FN", "Missing"), nullptr);
    for (char** array : {functions, aggregates, many}) {
        qsvm_HeapFree(heap, array[0]);
        qsvm_HeapFree(heap, array);
    }
}

TEST_F(Elements, DefaultValuesAndOuterJoins) {
    ini("[SQLITE]\nQSDefaultValues=CURRENT_DATE, 0,,later\n");
    HostList* values = nullptr;
    ASSERT_EQ(manager->DefaultValueList(&values), S_OK);
    std::vector<std::string> read;
    for (HostListNode* n = values->first; n; n = n->next) read.push_back(static_cast<char*>(n->item));
    EXPECT_EQ(read, (std::vector<std::string>{"CURRENT_DATE", " 0"}));
    qsvm_ListDestroyAll(values);
    ini("");
    EXPECT_EQ(manager->DefaultValueList(&values), E_FAIL);
    EXPECT_EQ(values, nullptr);

    char output[kHostOuterJoinTextSize] = "left over";
    HostOuterJoinRequest join{"a.x", "b.y", "=", "a.x", output};
    EXPECT_EQ(manager->OuterJoinSyntax("&FirstJoin&OuterJoin1 &Operator &SecondJoin&OuterJoin2", "(+)", &join), S_OK);
    EXPECT_STREQ(output, "a.x (+) = b.y");
    join.outerSide = "b.y";
    EXPECT_EQ(manager->OuterJoinSyntax("&FirstJoin&OuterJoin1 &Operator &SecondJoin&OuterJoin2", "(+)", &join), S_OK);
    EXPECT_STREQ(output, "a.x  = b.y(+)");
    EXPECT_EQ(manager->OuterJoinSyntax("&FirstJoin = &SecondJoin", "*", &join), 999);
    EXPECT_STREQ(output, "a.x  ") << "what was written before the text stays";
    // Never past the host's buffer.
    std::string wide(600, 'w');
    join.left = wide.c_str();
    EXPECT_EQ(manager->OuterJoinSyntax("&FirstJoin&SecondJoin", "*", &join), 999);
    EXPECT_STREQ(output, "");
}

// --- On a SQLite file through the provider, with the shipped qsodb.ini -------------------

// A text as the provider keeps it and the catalog reads it back: through
// UTF-16 and back to the code page.
std::string RoundTrip(const std::string& text) {
    std::u16string wide(text.size() + 1, u'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), int(text.size()), reinterpret_cast<LPWSTR>(wide.data()),
                                int(wide.size()));
    std::string out(text.size() * 2 + 2, '\0');
    int m = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide.data()), n, out.data(), int(out.size()),
                                nullptr, nullptr);
    out.resize(size_t(m));
    return out;
}

struct OnSqlite : DriverFixture {
    uint32_t violations = qsvm_SqlTextViolations();

    void SetUp() override {
        DriverFixture::SetUp();
        ini(tw::test::read_file(QSODB_INI));
    }
    void TearDown() override {
        TakeStatements(r);
        EXPECT_EQ(qsvm_SqlTextViolations(), violations) << "a write passed the room the host keeps";
        DriverFixture::TearDown();
    }
    std::string db() const { return dir.file("ddl.db"); }
    void connect(const std::string& extra = "") {
        std::string parameters = "PROVIDER=TWSQLite,datasource='" + db() + "'" + extra;
        qsvm_RecordSetText(r, &r->connectParameters, parameters.c_str());
        ASSERT_EQ(send(35), 0) << message();
        ASSERT_EQ(send(3), 0) << message();
    }
    int32_t send(int32_t code, std::initializer_list<intptr_t> args = {}) {
        memset(r->requestArgs, 0, sizeof r->requestArgs);
        size_t i = 0;
        for (intptr_t a : args) r->requestArgs[i++] = a;
        return DriverFixture::send(code);
    }
    // The one statement a request on the table hands over.
    std::string generate(int32_t code, HostTable& t) {
        send(code, {0, reinterpret_cast<intptr_t>(t.list)});
        std::vector<std::string> statements = TakeStatements(r);
        EXPECT_EQ(statements.size(), 1u) << message();
        return statements.empty() ? "" : statements.back();
    }
    // Runs a statement through the provider.
    void run(const std::string& text) {
        qsvm_RecordSetText(r, &r->statementText, text.c_str());
        EXPECT_EQ(send(26), 0) << text << ": " << message();
    }
    // A column of a provider type of the connection, as the host describes it.
    HostColumnDef& column(HostTable& t, const std::string& name, const char* type, uint32_t length, uint32_t scale,
                          uint32_t nullMode, const char* defaultText = nullptr) {
        const ProviderTypeRow* row = nullptr;
        for (HostListNode* n = connection()->GetProviderTypes()->first; n; n = n->next) {
            auto* candidate = static_cast<const ProviderTypeRow*>(n->item);
            char typeName[256];
            OleWideToAnsi(heap, candidate->typeName, typeName, sizeof typeName);
            if (strcmp(typeName, type) == 0) row = candidate;
        }
        EXPECT_NE(row, nullptr) << type;
        HostColumnDef& c = t.column(name, row ? (row->typeCode ? row->typeCode : row->dataType) : 0,
                                    row ? uint32_t(row->hostType) : 0, length, scale, nullMode, defaultText);
        c.typeName = t.keep(type);
        return c;
    }
    // The table as the catalog requests read it back: "name TYPE length
    // nullMode" per column; empty when there is no such table.
    std::vector<std::string> schema(const std::string& table) {
        qsvm_RecordSetText(r, &r->statementText, table.c_str());
        send(8);
        auto* list = reinterpret_cast<HostList*>(r->result);
        std::vector<std::string> out;
        if (!list) return out;
        auto* t = static_cast<HostTableDef*>(list->first->item);
        EXPECT_EQ(std::string(t->name), RoundTrip(table));
        send(9, {0, reinterpret_cast<intptr_t>(t)});
        t->columns = reinterpret_cast<HostList*>(r->result);
        for (HostListNode* n = t->columns ? t->columns->first : nullptr; n; n = n->next) {
            auto* c = static_cast<HostColumnDef*>(n->item);
            out.push_back(std::string(c->name) + " " + (c->typeName ? c->typeName : "?") + " " +
                          std::to_string(c->length) + " " + std::to_string(c->nullMode));
        }
        qsvm_TableListFree(heap, list);
        return out;
    }
    // The table's indexes: "name unique (column numbers)".
    std::vector<std::string> indexes(HostTable& t) {
        qsvm_RecordSetText(r, &r->statementText, t.table.name);
        send(10, {0, reinterpret_cast<intptr_t>(&t.table), reinterpret_cast<intptr_t>(t.table.columns)});
        auto* list = reinterpret_cast<HostList*>(r->result);
        std::vector<std::string> out;
        for (HostListNode* n = list ? list->first : nullptr; n; n = n->next) {
            auto* i = static_cast<HostIndexDef*>(n->item);
            std::string s = std::string(i->name) + (i->isUnique ? " unique (" : " (");
            for (int32_t k = 0; k < i->columnCount; ++k) s += (k ? "," : "") + std::to_string(i->columnNumbers[k]);
            out.push_back(s + ")");
        }
        qsvm_ListDestroyAll(list);
        return out;
    }
};

TEST_F(OnSqlite, TableIndexAndColumnStatementsRunAsWritten) {
    connect();
    HostTable t(heap, "orders");
    column(t, "id", "INTEGER", 10, 0, 21);
    column(t, "name", "VARCHAR", 40, 0, 20, "'none'");
    column(t, "total", "DECIMAL", 10, 2, 20, "0");
    column(t, "placed", "DATETIME", 23, 3, 20, "CURRENT_TIMESTAMP");
    std::string create = generate(139, t);
    EXPECT_EQ(create, "CREATE TABLE \"orders\" (\"id\" INTEGER NOT NULL, \"name\" VARCHAR(40) DEFAULT 'none' NULL, "
                      "\"total\" DECIMAL(10,2) DEFAULT 0 NULL, \"placed\" DATETIME DEFAULT CURRENT_TIMESTAMP NULL)");
    EXPECT_EQ(int(r->returnCode), 0) << message();
    run(create);
    EXPECT_EQ(schema("orders"), (std::vector<std::string>{"id INTEGER 10 21", "name VARCHAR 40 20",
                                                          "total DECIMAL 10 20", "placed DATETIME 23 20"}));
    // The default went in as an expression.
    run("insert into orders(id) values (1)");

    t.index("orders_name", true, false);
    std::string index = generate(140, t);
    EXPECT_EQ(index, "CREATE UNIQUE  INDEX \"orders_name\" ON \"orders\" (\"id\" DESC, \"name\" DESC, "
                     "\"total\" DESC, \"placed\" DESC)");
    run(index);
    EXPECT_EQ(indexes(t), std::vector<std::string>{"orders_name unique (1,2,3,4)"});

    HostTable added(heap, "orders");
    column(added, "note", "TEXT", 0, 0, 20);
    std::string add = generate(147, added);
    EXPECT_EQ(add, "ALTER TABLE \"orders\" ADD COLUMN \"note\" TEXT NULL");
    run(add);
    std::string drop = generate(144, added);
    EXPECT_EQ(drop, "ALTER TABLE \"orders\" DROP COLUMN \"note\"");
    run(drop);
    EXPECT_EQ(schema("orders").size(), 4u);
    // SQLite cannot change a column in place.
    EXPECT_EQ(generate(143, added), "");
    EXPECT_EQ(message(), "The following DDL command is not supported:  ModifyColumn\nDo you want to continue?");
}

TEST_F(OnSqlite, HostileNamesStayNames) {
    connect();
    const std::string names[] = {
        "we\"ird", "a]b[c", "has space", "semi; DROP TABLE victim; --", "it's", std::string(300, 'L'),
    };
    run("create table victim(x int)");
    for (const std::string& name : names) {
        SCOPED_TRACE(name.substr(0, 40));
        HostTable t(heap, name.substr(0, 100));
        column(t, name, "INTEGER", 10, 0, 21);
        std::string create = generate(139, t);
        run(create);
        std::vector<std::string> read = schema(t.table.name);
        ASSERT_EQ(read.size(), 1u) << create;
        EXPECT_EQ(read[0], name.substr(0, 127) + " INTEGER 10 21"); // the catalog reads 127 characters
    }
    EXPECT_EQ(schema("victim").size(), 1u) << "no name reached beyond its quotes";
}

// Under a double-byte code page a character whose second byte is the
// closing quote's byte is one character of the name: the statement built
// with it creates that name and nothing after it runs. (Under 949 "]" and
// "`" are never trail bytes: there they are quotes of their own, doubled,
// and SQLite refuses a "]" inside brackets.)
TEST_F(OnSqlite, DoubleByteNamesStayNames) {
    const DoubleBytePage* page = RunUnderDoubleBytePages(dir);
    if (!page) return;
    for (const char* quote : {"[", "`", "\""}) {
        SCOPED_TRACE(quote);
        std::remove(db().c_str());
        connect(std::string(",providerstring='Quote=") + quote + "'");
        run("create table victim(x int)");
        for (char trail : {']', '`'}) {
            std::string name = std::string(1, page->lead) + trail + " (x int); DROP TABLE victim; --";
            HostTable t(heap, name);
            column(t, name, "INTEGER", 10, 0, 21);
            std::string create = generate(139, t);
            qsvm_RecordSetText(r, &r->statementText, create.c_str());
            bool bracketInside = *quote == '[' && _mbschr(reinterpret_cast<const unsigned char*>(name.c_str()), ']');
            if (bracketInside) {
                EXPECT_EQ(send(26), 999) << create;
                continue;
            }
            ASSERT_EQ(send(26), 0) << create << ": " << message();
            std::vector<std::string> read = schema(t.table.name);
            ASSERT_EQ(read.size(), 1u) << create;
            EXPECT_EQ(read[0], RoundTrip(name) + " INTEGER 10 21");
            t.index("i" + name, false, false);
            run(generate(140, t));
            EXPECT_EQ(indexes(t).size(), 1u);
        }
        EXPECT_EQ(schema("victim").size(), 1u) << "no name reached beyond its quotes";
        send(4);
    }
}

TEST_F(OnSqlite, KeyClausesAndDropsRunAsWritten) {
    connect();
    HostTable orders(heap, "orders");
    column(orders, "region", "CHAR", 2, 0, 21);
    column(orders, "number", "INTEGER", 10, 0, 21);
    column(orders, "total", "DECIMAL", 10, 2, 20);
    send(139, {0, reinterpret_cast<intptr_t>(orders.list)}); // the host keeps the statement
    HostPrimaryKeyDef key = PrimaryKey(orders, "pk_orders", {2, 1});
    send(205, {0, reinterpret_cast<intptr_t>(&key)});
    std::vector<std::string> statements = TakeStatements(r);
    ASSERT_EQ(statements.size(), 1u) << message();
    EXPECT_EQ(statements[0], "CREATE TABLE \"orders\" (\"region\" CHAR(2) NOT NULL, \"number\" INTEGER NOT NULL, "
                             "\"total\" DECIMAL(10,2) NULL, CONSTRAINT \"pk_orders\" PRIMARY KEY (\"number\",\"region\"))");
    run(statements[0]);
    qsvm_RecordSetText(r, &r->statementText, "orders");
    send(199, {0, reinterpret_cast<intptr_t>(&orders.table), reinterpret_cast<intptr_t>(orders.table.columns)});
    auto* read = reinterpret_cast<HostPrimaryKeyDef*>(r->result);
    ASSERT_NE(read, nullptr) << message();
    std::vector<uint32_t> keyColumns(read->columnNumbers, read->columnNumbers + read->columnCount);
    std::sort(keyColumns.begin(), keyColumns.end()); // the reader lists them in the provider's row order
    EXPECT_EQ(keyColumns, (std::vector<uint32_t>{1, 2}));
    qsvm_HeapFree(heap, read);

    // A foreign key for each delete rule, read back with the same rule.
    for (int rule = -1; rule < 4; ++rule) {
        SCOPED_TRACE(rule);
        std::string name = "lines" + std::to_string(rule + 1);
        HostTable lines(heap, name);
        column(lines, "region", "CHAR", 2, 0, 20);
        column(lines, "number", "INTEGER", 10, 0, 20);
        send(139, {0, reinterpret_cast<intptr_t>(lines.list)});
        HostForeignKeyDef fk = ForeignKey(lines, ("fk_" + name).c_str(), {2, 1}, "orders", rule);
        HostList* keys = qsvm_ListCreate(heap, 0);
        qsvm_ListAppend(keys, &fk);
        send(208, {0, reinterpret_cast<intptr_t>(keys)});
        qsvm_ListDestroy(keys);
        statements = TakeStatements(r);
        ASSERT_EQ(statements.size(), 1u) << message();
        const char* words[] = {"", " ON DELETE CASCADE ", " ON DELETE SET DEFAULT ", " ON DELETE SET NULL ",
                               " ON DELETE NO ACTION "};
        EXPECT_EQ(statements[0], "CREATE TABLE \"" + name + "\" (\"region\" CHAR(2) NULL, \"number\" INTEGER NULL, "
                                 "CONSTRAINT \"fk_" + name + "\" FOREIGN KEY (\"number\",\"region\") REFERENCES "
                                 "\"orders\"" + words[rule + 1] + ")");
        run(statements[0]);
        qsvm_RecordSetText(r, &r->statementText, name.c_str());
        send(200, {0, reinterpret_cast<intptr_t>(&lines.table), reinterpret_cast<intptr_t>(lines.table.columns)});
        auto* list = reinterpret_cast<HostList*>(r->result);
        ASSERT_NE(list, nullptr) << message();
        auto* back = static_cast<HostForeignKeyDef*>(list->first->item);
        uint8_t flags[4] = {back->deleteRuleFlags[0], back->deleteRuleFlags[1], back->deleteRuleFlags[2],
                            back->noActionRule};
        for (int k = 0; k < 4; ++k) EXPECT_EQ(flags[k], k == rule || (rule < 0 && k == 3) ? 1 : 0) << k;
        qsvm_ListDestroyAll(list);
    }

    // DROP statements: an index, a view, a table.
    run("create index orders_total on orders(total); create view big as select * from orders");
    orders.index("orders_total", false);
    send(145, {0, reinterpret_cast<intptr_t>(orders.list)});
    statements = TakeStatements(r);
    EXPECT_EQ(statements, std::vector<std::string>{"DROP INDEX \"orders_total\""});
    for (const std::string& s : statements) run(s);
    EXPECT_EQ(indexes(orders).size(), 1u) << "the key's own index";
    HostTable view(heap, "big");
    view.table.isView = 1;
    HostTable lines(heap, "lines0");
    for (HostTable* t : {&view, &lines}) {
        send(148, {0, reinterpret_cast<intptr_t>(t->list)});
        statements = TakeStatements(r);
        ASSERT_EQ(statements.size(), 1u);
        EXPECT_EQ(statements[0], std::string(t->table.isView ? "DROP VIEW \"" : "DROP TABLE \"") + t->table.name + "\"");
        run(statements[0]);
        EXPECT_EQ(schema(t->table.name).size(), 0u);
    }
}

TEST_F(OnSqlite, ViewTextQuery) {
    connect();
    run("create table t(a int); create view \"it's\" as select a from t");
    char* text = nullptr;
    ASSERT_EQ(connection()->GetSyntaxManager()->ProcTextQuery("QSSelectViewSyntax", "it's", nullptr, 0, &text), S_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "SELECT sql FROM sqlite_master WHERE name='it''s'AND type='view'");
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &handle), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(handle, text, -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "CREATE VIEW \"it's\" as select a from t");
    sqlite3_finalize(st);
    sqlite3_close(handle);
    qsvm_HeapFree(heap, text);
}

TEST_F(OnSqlite, ListsOfTheShippedSyntaxFile) {
    connect();
    EXPECT_EQ(send(29), 0);
    auto* functions = reinterpret_cast<char**>(r->result);
    EXPECT_EQ(Names(functions).front(), "abs(x)");
    EXPECT_EQ(send(28), 0);
    auto* aggregates = reinterpret_cast<char**>(r->result);
    EXPECT_EQ(Names(aggregates), (std::vector<std::string>{"avg", "count", "group_concat", "max", "min", "sum", "total"}));
    for (char** array : {functions, aggregates}) {
        qsvm_HeapFree(heap, array[0]);
        qsvm_HeapFree(heap, array);
    }
    EXPECT_EQ(send(283), 0);
    auto* values = reinterpret_cast<HostList*>(r->result);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->count, 3u);
    qsvm_ListDestroyAll(values);
    HostDeleteRuleList rules{};
    EXPECT_EQ(send(201, {0, reinterpret_cast<intptr_t>(&rules)}), 0);
    EXPECT_EQ(rules.count, 4);
    EXPECT_STREQ(rules.labels, "Cascade(ON DELETE CASCADE)");
    // SQLite's joins are ANSI joins: no outer-join operator, and a provider
    // that reports neither ANSI joins nor escapes gets no join from the host.
    char output[kHostOuterJoinTextSize] = {};
    HostOuterJoinRequest join{"a", "b", "=", "a", output};
    r->statementText = reinterpret_cast<char*>(&join);
    EXPECT_EQ(send(84), 999);
    r->statementText = nullptr;
    EXPECT_EQ(message(), "The current database does not support the outer join syntax.\nDo you want to continue?");
    // Keyword questions of the host.
    EXPECT_EQ(send(81), 0);
    EXPECT_EQ(r->result, 0);
}

// --- Definition changes through the provider -------------------------------------------------

// The first value of a query on the file, read by SQLite itself.
std::string Scalar(const std::string& path, const std::string& sql, const std::string& argument = "") {
    sqlite3* handle = nullptr;
    sqlite3_open(path.c_str(), &handle);
    sqlite3_stmt* st = nullptr;
    std::string out;
    sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr);
    if (!argument.empty()) sqlite3_bind_text(st, 1, argument.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(handle);
    return out;
}

std::string StoredSql(const std::string& path, const std::string& name) {
    return Scalar(path, "select sql from sqlite_master where name = ?1", name);
}

// Every definition call reads an owner-qualified name the same way: a table
// of the owner "main" (another user's, as the record sees it) is changed
// under "main." and its name, by each request that names its owner.
TEST_F(OnSqlite, OwnerQualifiedDefinitionChanges) {
    connect();
    auto on = [&](int32_t code, HostTable& t) {
        r->messageText[0] = 0;
        return send(code, {0, reinterpret_cast<intptr_t>(t.list)});
    };
    HostTable t(heap, "items", "main");
    column(t, "id", "INTEGER", 10, 0, 21);
    column(t, "name", "VARCHAR", 40, 0, 20);
    ASSERT_EQ(on(323, t), 0) << message();
    HostTable added(heap, "items", "main");
    column(added, "note", "TEXT", 0, 0, 20);
    ASSERT_EQ(on(325, added), 0) << message();
    EXPECT_EQ(schema("items").size(), 3u);
    HostTable renamed(heap, "items", "main");
    column(renamed, "title", "VARCHAR", 40, 0, 20).oldName = renamed.keep("name");
    ASSERT_EQ(on(327, renamed), 0) << message();
    EXPECT_EQ(schema("items")[1], "title VARCHAR 40 20");
    HostTable changed(heap, "items", "main");
    column(changed, "title", "FLOAT", 15, 0, 20);
    EXPECT_EQ(on(328, changed), 999);
    EXPECT_NE(message().find("not change its definition"), std::string::npos) << message();
    ASSERT_EQ(on(326, added), 0) << message();
    EXPECT_EQ(schema("items").size(), 2u);
    HostTable indexed(heap, "items", "main");
    column(indexed, "id", "INTEGER", 10, 0, 21);
    HostIndexDef& index = indexed.index("items_id", false);
    index.columnCount = 1;
    index.columnNumbers[0] = 1;
    ASSERT_EQ(on(329, indexed), 0) << message();
    EXPECT_EQ(indexes(indexed), std::vector<std::string>{"items_id (1)"});
    ASSERT_EQ(on(331, indexed), 0) << message();
    EXPECT_EQ(indexes(indexed), std::vector<std::string>{});
    ASSERT_EQ(on(324, t), 0) << message();
    EXPECT_EQ(schema("items"), std::vector<std::string>{});
}

// Names whose characters end in the byte of a quote reach the provider's
// definitions whole under each double-byte code page: created, changed and
// dropped under those names, nothing else touched.
TEST_F(OnSqlite, DoubleByteNamesThroughTheProvidersDefinitions) {
    const DoubleBytePage* page = RunUnderDoubleBytePages(dir);
    if (!page) return;
    connect();
    run("create table victim(x int)");
    auto on = [&](int32_t code, HostTable& t) {
        r->messageText[0] = 0;
        return send(code, {0, reinterpret_cast<intptr_t>(t.list)});
    };
    for (char trail : {']', '`'}) {
        SCOPED_TRACE(trail);
        std::string name = std::string(1, page->lead) + trail + "\" (x int); drop table victim; --";
        HostTable t(heap, name);
        column(t, name, "INTEGER", 10, 0, 20);
        ASSERT_EQ(on(323, t), 0) << message();
        HostTable added(heap, name);
        column(added, name + "2", "TEXT", 0, 0, 20);
        ASSERT_EQ(on(325, added), 0) << message();
        EXPECT_EQ(schema(name), (std::vector<std::string>{RoundTrip(name) + " INTEGER 10 20",
                                                          RoundTrip(name + "2") + " TEXT 32767 20"}));
        HostTable indexed(heap, name);
        column(indexed, name, "INTEGER", 10, 0, 20);
        HostIndexDef& index = indexed.index("i" + name, false);
        index.columnCount = 1;
        index.columnNumbers[0] = 1;
        ASSERT_EQ(on(329, indexed), 0) << message();
        EXPECT_EQ(indexes(indexed).size(), 1u);
        ASSERT_EQ(on(331, indexed), 0) << message();
        ASSERT_EQ(on(326, added), 0) << message();
        ASSERT_EQ(on(324, t), 0) << message();
        EXPECT_EQ(schema(name), std::vector<std::string>{});
    }
    EXPECT_EQ(schema("victim").size(), 1u) << "no name reached beyond its quotes";
}

TEST_F(OnSqlite, DefinitionChangesThroughTheProvider) {
    connect();
    auto on = [&](int32_t code, HostTable& t) {
        r->messageText[0] = 0;
        return send(code, {0, reinterpret_cast<intptr_t>(t.list)});
    };
    HostTable t(heap, "items");
    column(t, "id", "INTEGER", 10, 0, 21).typeName = t.keep("Identity INTEGER");
    column(t, "name", "VARCHAR", 40, 0, 21, "'none'");
    column(t, "price", "DECIMAL", 10, 2, 20);
    t.table.columnCount = 1; // the list, not the count, gives the columns
    ASSERT_EQ(on(323, t), 0) << message();
    EXPECT_EQ(StoredSql(db(), "items"), "CREATE TABLE \"items\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"name\" "
                                        "VARCHAR(40) NOT NULL DEFAULT ('none'), \"price\" DECIMAL(10,2))");
    run("insert into items(price) values (2.5)");

    HostTable added(heap, "items");
    column(added, "note", "TEXT", 0, 0, 20);
    ASSERT_EQ(on(325, added), 0) << message();
    EXPECT_EQ(schema("items").size(), 4u);

    // A rename keeps the column's data.
    HostTable renamed(heap, "items");
    column(renamed, "title", "VARCHAR", 40, 0, 21).oldName = renamed.keep("name");
    ASSERT_EQ(on(327, renamed), 0) << message();
    EXPECT_EQ(schema("items")[1], "title VARCHAR 40 21");
    EXPECT_EQ(Scalar(db(), "select title || ':' || price from items"), "none:2.5");
    // A change SQLite cannot make in place is refused; nothing is lost.
    HostTable changed(heap, "items");
    column(changed, "price", "FLOAT", 15, 0, 20);
    EXPECT_EQ(on(328, changed), 999);
    EXPECT_NE(message().find("not change its definition"), std::string::npos) << message();
    EXPECT_EQ(schema("items")[2], "price DECIMAL 10 20");

    ASSERT_EQ(on(326, added), 0) << message();
    EXPECT_EQ(schema("items").size(), 3u);

    // The index is made on the columns its numbers name.
    HostTable indexed(heap, "items");
    column(indexed, "id", "INTEGER", 10, 0, 21);
    column(indexed, "title", "VARCHAR", 40, 0, 21);
    column(indexed, "price", "DECIMAL", 10, 2, 20);
    HostIndexDef& index = indexed.index("items_price", true);
    index.columnCount = 2;
    index.columnNumbers[0] = 3;
    index.columnNumbers[1] = 1;
    index.isClustered = 1;
    ASSERT_EQ(on(329, indexed), 0) << message();
    EXPECT_EQ(indexes(indexed), std::vector<std::string>{"items_price unique (3,1)"});
    index.columnNumbers[1] = 4;
    EXPECT_EQ(on(329, indexed), 999) << "a column number beyond the table";
    ASSERT_EQ(on(331, indexed), 0) << message();
    EXPECT_EQ(indexes(indexed), std::vector<std::string>{});

    // A table of another owner is named with its owner.
    HostTable other(heap, "items", "someone");
    EXPECT_EQ(on(324, other), 999);
    EXPECT_NE(message().find("someone.items"), std::string::npos) << message();
    ASSERT_EQ(on(324, t), 0) << message();
    EXPECT_EQ(schema("items"), std::vector<std::string>{});
}

TEST_F(OnSqlite, ProvidersWithoutTheDefinitionInterfaces) {
    oledbsvc_set_test_hooks("nointerface=ITableDefinition,IIndexDefinition,IAlterTable");
    connect();
    HostTable t(heap, "items");
    column(t, "id", "INTEGER", 10, 0, 21).oldName = t.keep("old");
    t.index("ix", false).columnCount = 1;
    t.indexes.front().columnNumbers[0] = 1;
    struct Case {
        int32_t code;
        const char* message;
    } cases[] = {
        {323, "The current provider does not support the ITableDefinition interface which is used to "
              "create/drop/alter tables."},
        {327, "The current provider does not support the ITableDefinition interface which is used to "
              "create/drop/alter tables."},
        {329, "The current provider does not support the IIndexDefinition interface which is used to create/drop "
              "tables."},
    };
    for (const auto& c : cases) {
        r->messageText[0] = 0;
        EXPECT_EQ(send(c.code, {0, reinterpret_cast<intptr_t>(t.list)}), 999) << c.code;
        EXPECT_EQ(message(), c.message);
    }
    // With table definition but no way to rename in place: refused, not
    // dropped and added again.
    send(4);
    oledbsvc_set_test_hooks("nointerface=IAlterTable");
    connect();
    run("create table items(old int)");
    EXPECT_EQ(send(327, {0, reinterpret_cast<intptr_t>(t.list)}), 999);
    EXPECT_NE(message().find("IAlterTable"), std::string::npos) << message();
    EXPECT_EQ(schema("items"), std::vector<std::string>{"old INTEGER 10 20"});
}

// A view's name goes into the text query of request 97 as a literal: under
// each double-byte code page, with characters whose second byte is a
// quote's byte, the query reads that view and runs nothing else.
TEST_F(OnSqlite, DoubleByteNamesInTheViewTextQuery) {
    const DoubleBytePage* page = RunUnderDoubleBytePages(dir);
    if (!page) return;
    connect();
    run("create table t(a int)");
    run("create table victim(x int)");
    for (char second : {']', '`', '\''}) {
        SCOPED_TRACE(second);
        std::string name = std::string(1, page->lead) + second + "' or 1=1; drop table victim; --";
        std::string quoted = "\"" + name + "\"";
        run("create view " + quoted + " as select a from t");
        qsvm_RecordSetText(r, &r->statementText, name.c_str());
        EXPECT_EQ(send(97), 0) << message();
        auto* text = reinterpret_cast<char*>(r->result);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "select a from t\r\n");
        qsvm_HeapFree(heap, text);
        run("drop view " + quoted);
    }
    EXPECT_EQ(schema("victim").size(), 1u) << "no name reached beyond its quotes";
}

TEST_F(OnSqlite, ViewAndProcedureTextRequests) {
    connect();
    run("create table t(a int)");
    run("create view \"it's\" as\nselect a\nfrom t");
    qsvm_RecordSetText(r, &r->statementText, "it's");
    EXPECT_EQ(send(97), 0) << message();
    auto* text = reinterpret_cast<char*>(r->result);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "select a\r\nfrom t\r\n");
    qsvm_HeapFree(heap, text);
    // The provider's procedures are read by the shipped query; one that is
    // not there has no text.
    run("create procedure p() as select a from t");
    HostProcedureItem item{};
    strcpy(item.name, "p");
    EXPECT_EQ(send(74, {0, reinterpret_cast<intptr_t>(&item)}), 0) << message();
    text = reinterpret_cast<char*>(r->result);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "create procedure p() as select a from t\r\n");
    qsvm_HeapFree(heap, text);
    strcpy(item.name, "q");
    EXPECT_EQ(send(74, {0, reinterpret_cast<intptr_t>(&item)}), 999);
    EXPECT_EQ(r->result, 0);
    EXPECT_EQ(message(), "The source text of procedure q was not found.");
    // Without a view pattern: returnCode and sqlCode 4 with the message as text.
    ini("");
    send(4);
    connect();
    qsvm_RecordSetText(r, &r->statementText, "it's");
    EXPECT_EQ(send(97), 4);
    EXPECT_EQ(r->sqlCode, 4);
    text = reinterpret_cast<char*>(r->result);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "The current database does not support retrieval of view information.\r\n");
    qsvm_HeapFree(heap, text);
}

} // namespace
