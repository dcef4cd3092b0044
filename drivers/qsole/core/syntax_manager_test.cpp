// The syntax manager over a qsodb.ini of the test's own: which DBMS section
// a key comes from, how the syntax section of a pattern is chosen, and the
// reading rules of the file.
#include <gtest/gtest.h>
#include <string>

#include "com/base.h"
#include "connection_test_access.h"
#include "ole_connection.h"
#include "ole_syntax_manager.h"
#include "qsvm/host.h"
#include "test_support.h"

namespace {

struct SyntaxManager : ::testing::Test {
    tw::test::TempDir dir;
    HostHeap* heap = qsvm_HeapCreate("syntax test");
    uint32_t objects = qsvm_ObjectsLive();
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    OleConnection* connection = nullptr;
    OleSyntaxManager* manager = nullptr;

    void SetUp() override {
        HRESULT hr = E_FAIL;
        connection = OleConnection::Create(r, &hr);
        ASSERT_EQ(hr, S_OK);
        manager = connection->GetSyntaxManager();
        ASSERT_NE(manager, nullptr);
        OleSyntaxManager::OverrideIniPath(dir.file("qsodb.ini").c_str());
        names("sales.db", "QSSQLite", "SQLITE");
    }
    void TearDown() override {
        OleSyntaxManager::OverrideIniPath(nullptr);
        connection->Release();
        qsvm_RecordDelete(r);
        EXPECT_EQ(qsvm_ObjectsLive(), objects);
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        EXPECT_EQ(qsvm_HeapMisuse(heap), 0u);
        qsvm_HeapDestroy(heap);
    }
    void ini(const std::string& text) { tw::test::write_file(dir.file("qsodb.ini"), text); }
    void names(const char* dataSource, const char* provider, const char* dbms) {
        OleConnectionTestAccess::SetNames(connection, dataSource, provider, dbms);
    }
    std::string dbms(const char* key) {
        char value[256];
        EXPECT_EQ(manager->ReadDbmsString(key, value, sizeof value), S_OK);
        return value;
    }
    // The pattern and its section, or "-" when there is none.
    std::string pattern(const char* key, size_t size = kPatternSize) {
        std::string buffer(size, '\0');
        char section[33];
        if (!manager->GetSyntaxPattern(key, buffer.data(), section, size)) return "-";
        return std::string(section) + ":" + buffer.c_str();
    }
};

TEST_F(SyntaxManager, DbmsKeysComeFromDataSourceThenProviderElseDbms) {
    ini("[sales.db]\nQSFileManager=YES\n"
        "[QSSQLite]\nOther=1\n"
        "[SQLITE]\nQSConCatIndex=NO\nIdentifierCase=3\nIdentifierQuoteChar=[\n");
    // The data source section answers first.
    EXPECT_EQ(dbms("QSFileManager"), "YES");
    // A provider section with keys is final even without the key: the DBMS
    // section is not consulted.
    EXPECT_EQ(dbms("QSConCatIndex"), "");
    int16_t number = -1;
    EXPECT_EQ(manager->ReadDbmsInt("IdentifierCase", &number, 0), S_OK);
    EXPECT_EQ(number, 0);

    // Without a provider section the DBMS section answers.
    ini("[sales.db]\nQSFileManager=YES\n[SQLITE]\nQSConCatIndex=no\nIdentifierCase=3\n");
    EXPECT_EQ(dbms("QSConCatIndex"), "no");
    EXPECT_EQ(manager->ReadDbmsInt("IdentifierCase", &number, 0), S_OK);
    EXPECT_EQ(number, 3);
    int32_t flag = -1;
    EXPECT_EQ(manager->DbmsKeyEquals("QSConCatIndex", "NO", &flag), S_OK);
    EXPECT_EQ(flag, 1); // compared without case
    EXPECT_EQ(manager->ReadCatalogTableFlags(), S_OK);
    EXPECT_EQ(connection->GetConCatIndex(), 1);
    EXPECT_EQ(connection->GetFileManager(), 1);
    EXPECT_EQ(connection->GetCatNdxIsTblName(), 0);

    // Without a data source name nothing is read at all.
    names(nullptr, "QSSQLite", "SQLITE");
    EXPECT_EQ(dbms("QSConCatIndex"), "");
    EXPECT_EQ(manager->DbmsKeyEquals("QSConCatIndex", "NO", &flag), S_OK);
    EXPECT_EQ(flag, 0);
}

TEST_F(SyntaxManager, PatternSectionNamedByQSSyntaxInReverseOrder) {
    OleConnectionTestAccess::SetSqlSupport(connection, 0x1 | 0x4);
    ini("[sales.db]\nQSSyntax=FROM_DATASOURCE\n"
        "[SQLITE]\nQSSyntax=FROM_DBMS\n"
        "[FROM_DBMS]\nDropTable=DROP TABLE &TableName\nRenameTable=\" \"\n"
        "[FROM_DATASOURCE]\nDropTable=wrong\n"
        "[EXTENDED_SYNTAX]\nDropIndex=DROP INDEX &IndexName\nRenameTable=ALTER TABLE x\n"
        "[MINIMUM_SYNTAX]\nDropIndex=wrong\n");
    // The DBMS section's QSSyntax wins over the data source's.
    EXPECT_EQ(pattern("DropTable"), "FROM_DBMS:DROP TABLE &TableName");
    // A key the named section lacks comes from the conformance section.
    EXPECT_EQ(pattern("DropIndex"), "EXTENDED_SYNTAX:DROP INDEX &IndexName");
    // One blank: not supported, and no other section is tried.
    EXPECT_EQ(pattern("RenameTable"), "-");
    EXPECT_EQ(manager->GetSyntaxPattern("RenameTable", nullptr, nullptr, 0), 0);
    EXPECT_EQ(manager->GetSyntaxPattern("DropTable", nullptr, nullptr, 0), 1);
    EXPECT_EQ(pattern("CreateView"), "-");

    // Without QSSyntax the conformance section of the SQL support is used.
    struct Case {
        int32_t bits;
        const char* section;
    } cases[] = {{0x4, "EXTENDED_SYNTAX"}, {0x2 | 0x1, "CORE_SYNTAX"}, {0x1, "MINIMUM_SYNTAX"}, {0, "SQL NONE"}};
    ini("[EXTENDED_SYNTAX]\nK=e\n[CORE_SYNTAX]\nK=c\n[MINIMUM_SYNTAX]\nK=m\n[SQL NONE]\nK=n\n");
    for (const auto& c : cases) {
        OleConnectionTestAccess::SetSqlSupport(connection, c.bits);
        EXPECT_EQ(pattern("K").substr(0, pattern("K").find(':')), c.section) << c.bits;
    }
}

TEST_F(SyntaxManager, ProviderSectionNamesTheSyntaxWhenTheDbmsDoesNot) {
    ini("[QSSQLite]\nQSSyntax=LITE\n[sales.db]\nQSSyntax=WRONG\n[LITE]\nCreateIndex=CREATE INDEX &IndexName\n");
    EXPECT_EQ(pattern("CreateIndex"), "LITE:CREATE INDEX &IndexName");
    // Without provider keys the data source section names it.
    ini("[sales.db]\nQSSyntax=LITE\n[LITE]\nCreateIndex=CI\n");
    EXPECT_EQ(pattern("CreateIndex"), "LITE:CI");
}

TEST_F(SyntaxManager, ValuesAreCutToTheBufferLessTwo) {
    std::string long_pattern(512, 'x');
    ini("[SQL NONE]\nDropTable=" + long_pattern + "\n");
    EXPECT_EQ(pattern("DropTable"), "SQL NONE:" + std::string(511, 'x'));
    char small[5];
    EXPECT_EQ(manager->ReadIniString("SQL NONE", "DropTable", small, sizeof small), S_OK);
    EXPECT_STREQ(small, "xxx");
    // A missing file reads as empty.
    OleSyntaxManager::OverrideIniPath(dir.file("missing.ini").c_str());
    EXPECT_EQ(pattern("DropTable"), "-");
}

TEST_F(SyntaxManager, CatalogOwnerCopiesAndIgnoresNull) {
    char* owner = reinterpret_cast<char*>(1);
    EXPECT_EQ(manager->CopyCatalogOwner(&owner), S_OK);
    EXPECT_EQ(owner, nullptr);
    manager->SetCatalogOwner("dbo");
    manager->SetCatalogOwner(nullptr);
    ASSERT_EQ(manager->CopyCatalogOwner(&owner), S_OK);
    EXPECT_STREQ(owner, "dbo");
    qsvm_HeapFree(heap, owner);
    manager->SetCatalogOwner("");
    EXPECT_EQ(manager->CatalogOwner(), nullptr);
}

} // namespace
