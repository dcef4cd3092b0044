// DDL from the syntax patterns: the pattern scanner, the column element and
// its type text, and the statements handed to the host, on a connection of
// the test's own making (no provider).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "connection_test_access.h"
#include "driver_test_support.h"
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
#include "ddl_test_support.h"

namespace {

// --- The pattern scanner -----------------------------------------------------------------

// A token as "kind:text", with "+" for a blank after it and "[s]" for its
// repetition's separator.
std::vector<std::string> Scan(HostHeap* heap, const char* pattern, HostRequest* r = nullptr) {
    // The holder is made only when a record is passed. Without one a pattern error shows only as
    // the null list, so the token cases can run with no record at all.
    OleErrorHolder* holder = r ? OleErrorHolder::Create(r) : nullptr;
    HostList* list = ParsePattern(heap, pattern, holder);
    if (holder) holder->Release();
    if (!list) return {"null"};
    std::vector<std::string> out;
    // The kinds the cases show are 1 for plain text, 2 for a variable after "&", 3 for an element
    // after "::", 4 for a comment, 5 for a quoted literal and 6 for a dot that follows a variable.
    // "&TableOwner." thus prints as "2:&TableOwner" and "6:.".
    for (HostListNode* n = list->first; n; n = n->next) {
        auto* t = static_cast<PatternToken*>(n->item);
        std::string s = std::to_string(t->kind) + ":" + t->text;
        if (t->repeat) s += std::string("[") + t->separator + "]";
        if (t->blankAfter) s += "+";
        out.push_back(s);
    }
    // Frees the tokens together with the list. TearDown counts the heap's live blocks, so a leak
    // here fails the test that scanned.
    qsvm_ListDestroyAll(list);
    return out;
}

using Tokens = std::vector<std::string>;

// The record lives on the heap, so heap must stay declared before r: members are initialised in
// order of declaration.
struct Scanner : ::testing::Test {
    HostHeap* heap = qsvm_HeapCreate("pattern test");
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    void TearDown() override {
        // The record goes first because its blocks would be counted as live, and the heap goes
        // last because the count still needs it.
        qsvm_RecordDelete(r);
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        qsvm_HeapDestroy(heap);
    }
};

// The bracketed part adds no token of its own. "&ColumnName[, &ColumnName]..." is one token of
// kind 2 with the separator ",". With nothing between the bracket and the name the separator is a
// blank, and the repeated name is matched without regard to case, as "::E[::e]..." shows.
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
    // Code and text are cleared for each pattern, so an error left by the one before cannot
    // satisfy the checks of the next.
    for (const char* pattern : cases) {
        r->returnCode = 0;
        r->messageText[0] = 0;
        EXPECT_EQ(Scan(heap, pattern, r), Tokens{"null"}) << pattern;
        EXPECT_EQ(int(r->returnCode), 999) << pattern;
        EXPECT_STREQ(r->messageText, "Syntax error.") << pattern;
    }
    // Token texts hold 255 characters: a longer one is refused, never cut.
    EXPECT_EQ(Scan(heap, std::string(255, 'x').c_str()), Tokens{"1:" + std::string(255, 'x')});
    // The limit holds for comments, literals and variable names as well as for plain text. At 255
    // characters a text still passes (the check above), at 256 the whole pattern is refused and
    // not only the token.
    for (const std::string& pattern :
         {std::string(256, 'x'), "/*" + std::string(300, ' ') + "*/", "'" + std::string(300, 'a') + "'",
          "&" + std::string(300, 'a')})
        EXPECT_EQ(Scan(heap, pattern.c_str()), Tokens{"null"}) << pattern.size();
}

// --- Elements and statements on a connection of the test's making -----------------------------

ProviderTypeRow* MakeType(HostHeap* heap, const char16_t* name, uint16_t dataType, int16_t hostType,
                          const char16_t* createParams, uint16_t typeCode = 0) {
    // The row is zeroed first, so a test sets only the fields it needs. autoUniqueValue and
    // hostSize stay 0 for all rows but the identity one. The block belongs to the heap and goes
    // with the list the row is appended to.
    auto* row = static_cast<ProviderTypeRow*>(qsvm_HeapAlloc(heap, sizeof(ProviderTypeRow), 0));
    memset(row, 0, sizeof *row);
    // The count is the length plus one, so the terminating zero is copied too. Nothing checks the
    // size of the row's arrays: the names given here have to fit.
    std::char_traits<char16_t>::copy(row->typeName, name, std::char_traits<char16_t>::length(name) + 1);
    std::char_traits<char16_t>::copy(row->createParams, createParams,
                                     std::char_traits<char16_t>::length(createParams) + 1);
    row->dataType = dataType;
    row->hostType = hostType;
    row->typeCode = typeCode;
    row->columnSize = 255;
    return row;
}


// The two counters are read while the members are initialised, before SetUp makes the connection,
// and compared again after everything is released. They are compared with their starting values
// and not with zero, so what other tests in the process left behind does not matter.
struct Elements : ::testing::Test {
    tw::test::TempDir dir;
    HostHeap* heap = qsvm_HeapCreate("ddl test");
    uint32_t objects = qsvm_ObjectsLive();
    uint32_t violations = qsvm_SqlTextViolations();
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    OleConnection* connection = nullptr;
    OleSyntaxManager* manager = nullptr;

    void SetUp() override {
        // Starts as a failure, so a Create that did not set the result would stop the test at the
        // assertion.
        HRESULT hr = E_FAIL;
        connection = OleConnection::Create(r, &hr);
        ASSERT_EQ(hr, S_OK);
        manager = connection->GetSyntaxManager();
        // The path is set through a static member, so it holds for the whole class and not just
        // for this manager. TearDown has to take it back.
        OleSyntaxManager::OverrideIniPath(dir.file("qsodb.ini").c_str());
        OleConnectionTestAccess::SetNames(connection, "sales.db", "QSSQLite", "SQLITE");
        // An empty file is written before the first request, so a test that writes no patterns
        // sees the built-in ones or none. The tests put statement patterns under [SQL NONE], and
        // delete rules, functions and default values under [SQLITE].
        ini("");
        HostList* types = qsvm_ListCreate(heap, 0);
        qsvm_ListAppend(types, MakeType(heap, u"int", DBTYPE_I4, 5, u""));
        qsvm_ListAppend(types, MakeType(heap, u"varchar", DBTYPE_STR, 2, u"max length"));
        qsvm_ListAppend(types, MakeType(heap, u"numeric", DBTYPE_NUMERIC, 4, u"precision,scale"));
        // The empty parentheses inside the name mark where the length goes: a length of 16 gives
        // "varchar (16) FOR BIT DATA". The last argument is the type code by which a column finds
        // this row, while the rows without one are found by data type or host type.
        qsvm_ListAppend(types, MakeType(heap, u"varchar () for bit data", DBTYPE_BYTES, 15, u"length", 1001));
        // It shares host type 4 with the numeric row, so only its type code 1002 tells the two
        // apart. Its host size of 5 is the precision written when the column's length is 0.
        ProviderTypeRow* identity = MakeType(heap, u"decimal identity", DBTYPE_NUMERIC, 4, u"precision", 1002);
        identity->autoUniqueValue = 1;
        identity->hostSize = 5;
        qsvm_ListAppend(types, identity);
        qsvm_ListAppend(types, MakeType(heap, u"text", DBTYPE_STR, 14, u""));
        qsvm_ListAppend(types, MakeType(heap, u"bigint", DBTYPE_I8, 23, u""));
        // The connection takes the list over. No test frees it, and the block count in TearDown is
        // zero only once the connection has released it.
        OleConnectionTestAccess::SetProviderTypes(connection, types);
    }
    void TearDown() override {
        // Statements still waiting on the record are taken off first, since a test may end with
        // some it did not look at. The connection is then released before the record it was made
        // with, and the counts come after both.
        TakeStatements(r);
        OleSyntaxManager::OverrideIniPath(nullptr);
        connection->Release();
        qsvm_RecordDelete(r);
        EXPECT_EQ(qsvm_SqlTextViolations(), violations) << "a write passed the room the host keeps";
        EXPECT_EQ(qsvm_ObjectsLive(), objects);
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        qsvm_HeapDestroy(heap);
    }
    // Replaces the whole file, so patterns from an earlier call are gone. Statement patterns are
    // looked up again for the next request, while function lists and delete rules stay as they
    // were first read.
    void ini(const std::string& text) { tw::test::write_file(dir.file("qsodb.ini"), text); }
    // Runs one element the way a statement does, without making a statement. Nested "::" names are
    // looked up in the given section, and "E" is the name that error messages show. The text comes
    // back even when the expansion fails, so tests can see how far it got.
    std::string expand(const char* pattern, const HostTable& t, const HostColumnDef& c, const HostIndexDef* index = nullptr,
                       const char* section = "S") {
        HostList* tokens = manager->ParsePattern(pattern);
        // A fatal assertion returns without a value and is allowed only in void functions, so this
        // one merely records the failure.
        EXPECT_NE(tokens, nullptr) << pattern;
        std::string out;
        manager->ExpandElement(tokens, &t.table, &c, section, index, "E", &out);
        qsvm_ListDestroyAll(tokens);
        return out;
    }
    std::string type(uint32_t typeCode, uint32_t hostType, uint32_t length, uint32_t scale = 0) {
        HostColumnDef c;
        // Fields the test does not name have to read as zero, not as whatever was on the stack.
        memset(&c, 0, sizeof c);
        c.typeCode = typeCode;
        c.hostType = hostType;
        c.length = length;
        c.scale = scale;
        std::string text;
        EXPECT_EQ(manager->DataTypeText(&c, &text), S_OK);
        return text;
    }
    // Plays one host request from a clean record: the code, a cleared result, and the table's list
    // as argument 1. The statements are taken off the record, so a second call does not return
    // those of the first.
    std::vector<std::string> request(int32_t code, HostTable& t) {
        r->requestCode = code;
        r->returnCode = 0;
        r->messageText[0] = 0;
        // Some tests leave a key or a list of keys in argument 1, and nothing of that may reach
        // this request.
        memset(r->requestArgs, 0, sizeof r->requestArgs);
        r->requestArgs[1] = reinterpret_cast<intptr_t>(t.list);
        switch (code) {
        case 139: manager->CreateTableStatement(&t.table); break;
        case 140: manager->CreateIndexStatement(&t.table); break;
        // Codes 144 and 147 both end here. The method is given only the table, so it tells the two
        // apart by the request code set above: 144 reads DeleteColumn, 147 reads AddColumn.
        default: manager->AlterColumnStatements(&t.table); break;
        }
        return TakeStatements(r);
    }
};

TEST_F(Elements, DataTypeTextOfEachKindOfProviderType) {
    EXPECT_EQ(type(DBTYPE_STR, 2, 20), "varchar(20)");
    EXPECT_EQ(type(DBTYPE_NUMERIC, 4, 10, 2), "numeric(10,2)");
    EXPECT_EQ(type(DBTYPE_I4, 5, 10), "int");
    // The type code is 0, so the row is found by host type 14. The size of 255 is left out because
    // the row lists no create parameters.
    EXPECT_EQ(type(0, 14, 255), "text") << "no parameters: the bare name, whatever the size";
    EXPECT_EQ(type(1001, 15, 16), "varchar (16) FOR BIT DATA");
    EXPECT_EQ(type(1002, 4, 0), "decimal(5) identity") << "size 0 takes the row's host size";
    EXPECT_EQ(type(1002, 4, 9), "decimal(9) identity");
    // Host type 4 alone would lead to numeric, and the bigint row has host type 23. The data type
    // decides here.
    EXPECT_EQ(type(DBTYPE_I8, 4, 19), "bigint") << "a 64-bit integer held as a decimal";
    EXPECT_EQ(type(0, 9, 10), "") << "no type of that host type";
    // A column of another DBMS on a connected record: no name, only its size.
    r->nativeHandle = reinterpret_cast<void*>(1);
    EXPECT_EQ(type(1003, 2, 20), "(20)");
    // The value 1 is no real handle, so it is put back before TearDown deletes the record.
    r->nativeHandle = nullptr;
}

TEST_F(Elements, ElementExpansionPerVariable) {
    HostTable t(heap, "T");
    // The last number is the column's null rule: 20 writes NULL, 21 writes NOT NULL and 0 writes
    // neither. The text argument after it is the column's default value.
    HostColumnDef& a = t.column("a", DBTYPE_I4, 5, 10, 0, 20);
    HostColumnDef& b = t.column("b", DBTYPE_I4, 5, 10, 0, 21, "0");
    HostColumnDef& c = t.column("c", 0, 9, 10, 0, 0);
    const char* element = "&ColumnName &DataType &Null&Notnull";
    EXPECT_EQ(expand(element, t, a), "a int NULL");
    EXPECT_EQ(expand(element, t, b), "b int NOT NULL");
    // No row has host type 9, so question marks stand in for the type. The blank after &DataType
    // belongs to the pattern and stays, though neither null variable writes anything after it.
    EXPECT_EQ(expand(element, t, c), "c ????? ");
    // A nested element only for a column with a default, with no blank otherwise.
    ini("[S]\nDef=DEFAULT (&default)\n");
    EXPECT_EQ(expand("&ColumnName ::Def &Null", t, a), "a NULL");
    EXPECT_EQ(expand("&ColumnName ::Def &Notnull", t, b), "b DEFAULT (0) NOT NULL");
    // The file has no entry "Other" in section S, yet the default is still written, this time
    // without the parentheses that Def put around it.
    EXPECT_EQ(expand("&ColumnName ::Other", t, b), "b DEFAULT 0") << "the built-in default clause";
    // A dot stays only after a written table name.
    EXPECT_EQ(expand("&TableName.&ColumnName &ColumnName.&ColumnName", t, a), "T.a aa");
    // Ascending and descending need an index.
    HostIndexDef& down = t.index("ix", false, false);
    // The third argument of index() made the column descending, so &Descending writes DESC and
    // &Ascending nothing. The blank at the end is the one after &Descending.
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
    // The built-in pattern puts a bare comma between columns, so the comparison has no blank after
    // it. The owner "dbo" is missing because the connection has not yet been given an owner name
    // length.
    EXPECT_EQ(request(139, t), std::vector<std::string>{"CREATE TABLE T (a int NOT NULL,b int NULL)"});
    EXPECT_EQ(int(r->returnCode), 0);
    EXPECT_EQ(int(r->result), 1);

    t.index("ix", false);
    EXPECT_EQ(request(140, t), std::vector<std::string>{"CREATE  INDEX ix ON T (a,b)"});
    // The change is made in the table's own index, which the next request reads again. The table
    // does not have to be rebuilt.
    t.indexes.front().isUnique = 1;
    EXPECT_EQ(request(140, t), std::vector<std::string>{"CREATE UNIQUE  INDEX ix ON T (a,b)"});

    // With owners, the owner and its dot; with quote characters, names quoted.
    OleConnectionTestAccess::SetMaxOwnerNameLength(connection, 128);
    // Only the opening character is given. A "[" is closed by "]", other characters close
    // themselves.
    OleConnectionTestAccess::SetQuoteChars(connection, '[', 0);
    EXPECT_EQ(request(139, t), std::vector<std::string>{"CREATE TABLE [dbo].[T] ([a] int NOT NULL,[b] int NULL)"});
}

// These builders hand over a statement even when the pattern fails: the text written up to the
// error, which may be empty. An empty string in the table therefore means one empty statement and
// not an empty list. DropObjectStatement behaves differently, see DropStatements.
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
        // Exactly one statement is expected, so text cut short by an error counts just like a
        // whole one. A pattern that already fails in the scanner, such as "::A[; ::B]...", gives
        // "" because nothing was written before the error.
        EXPECT_EQ(statements, std::vector<std::string>{c.statement});
        EXPECT_EQ(std::string(r->messageText), c.message);
        // A case without a message has to leave the code at 0, so a silent failure is caught too.
        EXPECT_EQ(int(r->returnCode), c.message.empty() ? 0 : 999);
    }
}

TEST_F(Elements, NamesAreQuotedOrRefused) {
    // Without quote characters only regular names are written.
    HostTable t(heap, "bad name; DROP TABLE x");
    t.column("a", DBTYPE_I4, 5, 10, 0, 21);
    // Writing stops at the name, so none of it reaches the statement, not even the part before the
    // semicolon.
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
        // Only the closing character is doubled: with "[" the name a]b becomes [a]]b], while a[b
        // stays as it is inside its brackets. The column name gets the same quotes, which is why
        // the expected text picks "]" for "[".
        EXPECT_EQ(request(139, q), std::vector<std::string>{std::string("CREATE TABLE ") + c.written + " (" + c.quote +
                                                            "a" + (c.quote == '[' ? ']' : c.quote) + " int NOT NULL)"});
    }
}

// --- Keys and delete rules ----------------------------------------------------------------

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
    // Key columns are given by position, counted from 1, and written in the key's order: {3, 1}
    // gives "(c,a)". The last argument, when true, makes the key clustered.
    HostPrimaryKeyDef oldKey = PrimaryKey(t, "pk_old", {1});
    HostPrimaryKeyDef newKey = PrimaryKey(t, "", {3, 1}, true);
    // The drop has to come before the add, since a table has only one primary key. The new key has
    // no name, so it gets "pk_" and the table's name, which is also stored in the host's record.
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
        // Cleared in each round, so finding the pattern's name in the text proves that this key
        // raised the message.
        r->messageText[0] = 0;
        manager->AlterPrimaryKeyStatements(key, nullptr);
        EXPECT_EQ(int(r->returnCode), 999);
        EXPECT_NE(std::string(r->messageText).find("AlterPrimaryKey"), std::string::npos) << r->messageText;
        // Throws away what the refused key handed over, so it does not mix with the statements
        // checked further down.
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

// Old and new keys are matched by name. K1 has no partner among the new keys and is dropped, K2 is
// in both lists and unchanged so nothing is written for it, and K3 has no partner among the old
// keys and is added. Matching also links the partners in both directions.
TEST_F(Elements, ForeignKeysArePairedByName) {
    ini(kKeyPatterns);
    HostTable t(heap, "T");
    for (const char* name : {"a", "b"}) t.column(name, DBTYPE_I4, 5, 10, 0, 20);
    HostForeignKeyDef k1 = ForeignKey(t, "K1", {1}, "P");
    HostForeignKeyDef k2 = ForeignKey(t, "K2", {2}, "Q", 0);
    HostForeignKeyDef k2New = ForeignKey(t, "k2", {2}, "Q", 0);
    // The pairing needs the same name as the old key, so the lower-case name is replaced before
    // the lists are built.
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
    // EXPECT_EQ takes its arguments by reference, which cannot be bound to a packed field, so the
    // pointers are copied out first.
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
    // Writing the key clears the mark, so another call would treat K2 as unchanged again.
    EXPECT_EQ(k2New.changed, 0);
    // The keys are local variables and not heap blocks, so only the lists are destroyed.
    // qsvm_ListDestroyAll would try to free the keys as well.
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
    // The labels lie one after another, each with its own zero, and an empty string ends them. The
    // blanks after the commas of the file remain part of the labels.
    for (const char* p = rules->labels; *p; p += strlen(p) + 1) labels.push_back(p);
    EXPECT_EQ(labels, (std::vector<std::string>{"Cascade(CASCADE)", " Default( SET DEFAULT )", " Set Null"}));
    HostDeleteRuleList* again = nullptr;
    manager->GetDeleteRules(&again);
    // The list stays with the manager: the test does not free it, and the block count in TearDown
    // comes out at zero.
    EXPECT_EQ(again, rules) << "parsed once";

    // Each rule byte writes its own rule's word: what the key reader read
    // as cascade is written as cascade.
    HostTable t(heap, "T");
    t.column("a", DBTYPE_I4, 5, 10, 0, 20);
    // The rule is the position in the file's list, counted from 0. The text in parentheses is
    // written without its outer blanks, or the label itself when there are none, which keeps the
    // leading blank of " Set Null". Rule 3 lies past the three entries and gives NO ACTION, and -1
    // writes nothing.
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
    // Starts as a pointer that is not null, so the check below proves that the call cleared it.
    // One blank value discards the whole list, the good Cascade entry included, and the call still
    // answers S_OK.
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
    // The pattern is chosen by the name passed in and not by a request code: 145 stands for
    // DropIndex here and any other number for DropTable. A table marked as a view makes
    // "DropTable" use the DropView pattern.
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
    // The owner field is only a pointer, so keep() provides the text it points to.
    t.table.owner = t.keep("o\"wner");
    EXPECT_EQ(drop(148), std::vector<std::string>{"DROP VIEW \"o\"\"wner\" . \"T\""});
    // A statement cut short by a message is not handed over.
    ini("[SQL NONE]\nDropTable=DROP TABLE &TableName &Cascade\nDropIndex=DROP INDEX &indexname\n");
    t.table.isView = 0;
    // Here a failed pattern leaves no statement at all, unlike the create and column builders,
    // which hand over the text so far.
    EXPECT_EQ(drop(148), std::vector<std::string>{});
    EXPECT_EQ(int(r->returnCode), 999);
    EXPECT_EQ(std::string(r->messageText),
              "The following syntax pattern provided in the qsodb.ini file is incorrect:  DropTable\nDo you want to continue?");
    EXPECT_EQ(drop(145), std::vector<std::string>{}) << "&IndexName is known in its own case only";
    ini("");
    // There is no built-in drop pattern to fall back on, as there is for CREATE TABLE, so an empty
    // file means the command is not supported.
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
    // The query is allocated on the heap and belongs to the caller. The call answers S_OK even
    // when the pattern fails, so the tests look at the text and at the record's return code to see
    // what happened.
    auto query = [&](const char* key, const char* name, const char* owner, uint32_t number) {
        char* text = nullptr;
        EXPECT_EQ(manager->ProcTextQuery(key, name, owner, number, &text), S_OK);
        std::string out = text ? text : "null";
        qsvm_HeapFree(heap, text);
        return out;
    };
    OleConnectionTestAccess::SetQuoteChars(connection, '"', 0);
    // The name is split at the semicolon: "sp;2" gives the name sp and the number 2, which wins
    // over the 7 passed in. Without a semicolon the argument is used, as 12 below, and 0 becomes
    // 1.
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
    // A name that does not fit makes no query at all, since a query cut in the middle could mean
    // something else.
    EXPECT_EQ(query("QSSelectViewSyntax", std::string(600, 'v').c_str(), nullptr, 0), "null");
    ini("");
    EXPECT_EQ(query("QSSelectViewSyntax", "v", nullptr, 0), "null");
}

TEST_F(Elements, KeywordsOfPatterns) {
    ini("[SQL NONE]\nCreateIndex=CREATE &Clustered INDEX\nAlterPrimaryKey=ADD PRIMARY KEY &nonclustered\n");
    // Neither answer the method gives is -1, so the first check also shows that the flag was
    // written.
    int32_t flag = -1;
    EXPECT_EQ(manager->PatternContains("CreateIndex", "&Clustered", &flag), S_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(manager->PatternContains("AlterPrimaryKey", "&NonClustered", &flag), S_OK);
    EXPECT_EQ(flag, 0) << "case counts";
    // A pattern missing from the file counts as not containing the variable. It is not an error.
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
    // No CREATE TABLE is waiting on the record, so the clause has nothing to be put into and is
    // refused.
    EXPECT_EQ(manager->CreatePrimaryKeyStatement(), E_FAIL);
    EXPECT_EQ(int(r->returnCode), 999);
    // A pattern that fails leaves the host's CREATE TABLE where it was.
    request(139, t);
    std::string create = "CREATE TABLE T (a int NOT NULL)";
    HostList* keys = qsvm_ListCreate(heap, 0);
    HostForeignKeyDef fk = ForeignKey(t, "fk", {1}, "P", 0);
    qsvm_ListAppend(keys, &fk);
    manager->CreateTableStatement(&t.table);
    // The foreign key request expects a list of keys in argument 1, the primary key request a
    // single key.
    r->requestArgs[1] = reinterpret_cast<intptr_t>(keys);
    EXPECT_EQ(manager->CreateForeignKeyStatement(), E_FAIL);
    EXPECT_EQ(TakeStatements(r), std::vector<std::string>{create});
    // The clause goes inside the statement's parentheses.
    manager->CreateTableStatement(&t.table);
    // The clause starts with a comma in the pattern, so it can follow the last column directly,
    // before the closing parenthesis.
    r->requestArgs[1] = reinterpret_cast<intptr_t>(&key);
    EXPECT_EQ(manager->CreatePrimaryKeyStatement(), S_OK);
    EXPECT_EQ(TakeStatements(r), std::vector<std::string>{"CREATE TABLE T (a int NOT NULL, PRIMARY KEY (a))"});
    qsvm_ListDestroy(keys);
}

// --- Lists of the syntax file ------------------------------------------------------------------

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
    // An empty name ends the list: "a,,b" gives only a, and ",a" gives nothing. Blanks are kept,
    // so " min " comes back with both of its own.
    for (const auto& c : cases) EXPECT_EQ(SplitNameList(c.value), c.names) << c.value;
}

TEST_F(Elements, FunctionListsAreReadOnceAndKept) {
    // The entry QSFunctions in the connection's section does not hold the functions. It names the
    // section, here FN, where both lists are found.
    ini("[SQLITE]\nQSFunctions=FN\n[FN]\nFunctions=abs(x),coalesce(x,y),lower,upper\nAggrFuncs=sum,avg\n");
    char** functions = nullptr;
    ASSERT_EQ(manager->FunctionList(&functions), S_OK);
    EXPECT_EQ(Names(functions), (std::vector<std::string>{"abs(x)", "coalesce(x,y)", "lower", "upper"}));
    ini("[SQLITE]\nQSFunctions=FN\n[FN]\nFunctions=other\n");
    char** again = nullptr;
    manager->FunctionList(&again);
    EXPECT_EQ(again, functions) << "the same array, not read again";
    char** aggregates = nullptr;
    // The aggregates are first asked for after the file was rewritten. Had they been read along
    // with the functions, the answer would be just sum and avg from the first file.
    manager->AggregateFunctionList(&aggregates);
    EXPECT_EQ(Names(aggregates), (std::vector<std::string>{"avg", "count", "max", "min", "sum"}))
        << "a section without aggregates gives the built-in list";
    // A long list is read whole.
    std::string value;
    // Builds f0 to f399: 400 letters, 399 commas and 1090 digits, 1889 characters in all, so a
    // short fixed read buffer would lose names.
    for (int i = 0; i < 400; ++i) value += (i ? ",f" : "f") + std::to_string(i);
    ini("[SQLITE]\nQSFunctions=FN\n[FN]\nFunctions=" + value + "\n");
    char** many = manager->ReadNameList("FN", "Functions");
    EXPECT_EQ(Names(many).size(), 400u);
    EXPECT_EQ(manager->ReadNameList("FN", "Missing"), nullptr);
    for (char** array : {functions, aggregates, many}) {
        // An array is two blocks: the pointers, and the names, which begin at the first pointer.
        // The names go first because their address is read from the array. The caller frees them,
        // even the lists the manager hands out again.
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
    // An empty value ends this list as well, so "later" is not read, and the blank before 0 stays.
    EXPECT_EQ(read, (std::vector<std::string>{"CURRENT_DATE", " 0"}));
    qsvm_ListDestroyAll(values);
    ini("");
    EXPECT_EQ(manager->DefaultValueList(&values), E_FAIL);
    // The pointer still held the list destroyed above, so the call has to clear it when it fails.
    EXPECT_EQ(values, nullptr);

    // The buffer starts with other text, so a call that wrote nothing would show.
    char output[kHostOuterJoinTextSize] = "left over";
    HostOuterJoinRequest join{"a.x", "b.y", "=", "a.x", output};
    // The marker "(+)" goes to the side named as the outer one, here a.x, so &OuterJoin1 writes it
    // and &OuterJoin2 nothing. The first operand brings a blank of its own, which is why "a.x (+)"
    // has one that the pattern lacks and the next result has two before the "=".
    EXPECT_EQ(manager->OuterJoinSyntax("&FirstJoin&OuterJoin1 &Operator &SecondJoin&OuterJoin2", "(+)", &join), S_OK);
    EXPECT_STREQ(output, "a.x (+) = b.y");
    join.outerSide = "b.y";
    EXPECT_EQ(manager->OuterJoinSyntax("&FirstJoin&OuterJoin1 &Operator &SecondJoin&OuterJoin2", "(+)", &join), S_OK);
    EXPECT_STREQ(output, "a.x  = b.y(+)");
    // Plain text such as "=" is not accepted in this pattern, the operator has to come through
    // &Operator. The two blanks left are the operand's own and the one from the pattern.
    EXPECT_EQ(manager->OuterJoinSyntax("&FirstJoin = &SecondJoin", "*", &join), 999);
    EXPECT_STREQ(output, "a.x  ") << "what was written before the text stays";
    // Never past the host's buffer.
    std::string wide(600, 'w');
    // The request keeps only the pointer, so wide has to live until the call is over. An operand
    // that does not fit is left out whole, which leaves the buffer empty.
    join.left = wide.c_str();
    EXPECT_EQ(manager->OuterJoinSyntax("&FirstJoin&SecondJoin", "*", &join), 999);
    EXPECT_STREQ(output, "");
}
} // namespace
