// The catalog questions of the host on a SQLite file through the provider:
// the provider's types and their host mapping, the schema rowsets and the
// restrictions the driver passes, and the table, column, key and index
// records it answers with.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "com/errors.h"
#include "connection_test_access.h"
#include "ole_connection.h"
#include "ole_session.h"
#include "ole_syntax_manager.h"
#include "ole_transaction.h"
#include "ole_type_map.h"
#include "oledb/sqlite_provider.h"
#include "qsvm/host.h"
#include "test_support.h"

extern "C" int32_t QS_DB_Rout(HostRequest* record);

namespace {

struct Catalog : ::testing::Test {
    tw::test::TempDir dir;
    HostHeap* heap = qsvm_HeapCreate("catalog test");
    uint32_t objects = qsvm_ObjectsLive();
    long comObjects = com::live_objects();
    HostRequest* r = qsvm_RecordNew(nullptr, heap);

    void SetUp() override {
        oledbsvc_set_test_hooks("");
        ini("");
        OleSyntaxManager::OverrideIniPath(dir.file("qsodb.ini").c_str());
    }
    void TearDown() override {
        if (r->driverObject) send(4);
        qsvm_RecordDelete(r);
        oledbsvc_set_test_hooks("");
        IErrorInfo* left = nullptr;
        if (GetErrorInfo(0, &left) == S_OK && left) left->Release();
        OleSyntaxManager::OverrideIniPath(nullptr);
        EXPECT_EQ(qsvm_ObjectsLive(), objects);
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        EXPECT_EQ(qsvm_HeapMisuse(heap), 0u);
        EXPECT_EQ(com::live_objects(), comObjects);
        qsvm_HeapDestroy(heap);
    }
    void ini(const std::string& text) { tw::test::write_file(dir.file("qsodb.ini"), text); }
    std::string db() const { return dir.file("shop.db"); }
    int32_t send(int32_t code) {
        r->requestCode = code;
        QS_DB_Rout(r);
        return r->returnCode;
    }
    int32_t send(int32_t code, std::initializer_list<intptr_t> args) {
        memset(r->requestArgs, 0, sizeof r->requestArgs);
        size_t i = 0;
        for (intptr_t a : args) r->requestArgs[i++] = a;
        return send(code);
    }
    int32_t connect(const std::string& more = "") {
        std::string parameters = "PROVIDER=TWSQLite,datasource='" + db() + "'";
        if (!more.empty()) parameters += "," + more;
        qsvm_RecordSetText(r, &r->connectParameters, parameters.c_str());
        int32_t code = send(35);
        return code == 0 ? send(3) : code;
    }
    void sql(const std::string& text) {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(db().c_str(), &handle), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(handle, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(handle);
    }
    OleConnection* connection() {
        OleConnection* c = nullptr;
        if (r->driverObject) static_cast<OleTransaction*>(r->driverObject)->GetConnection(&c);
        return c;
    }
    std::string message() const { return r->messageText; }
    // The requests the provider saw since the last call (the schemalog hook).
    std::vector<std::string> schema_log() {
        std::string file = dir.file("schema.log");
        std::vector<std::string> lines;
        if (tw::test::file_exists(file)) {
            std::string text = tw::test::read_file(file);
            size_t start = 0;
            for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
                lines.push_back(text.substr(start, end - start));
            tw::test::write_file(file, "");
        }
        return lines;
    }
    void log_schema_requests(const std::string& more = "") {
        oledbsvc_set_test_hooks(("schemalog=" + dir.file("schema.log") + (more.empty() ? "" : ";" + more)).c_str());
    }
};

std::string Ansi(const char16_t* wide) {
    std::string out;
    for (; *wide; ++wide) out.push_back(char(*wide));
    return out;
}

std::vector<const ProviderTypeRow*> TypeRows(OleConnection* c) {
    std::vector<const ProviderTypeRow*> rows;
    for (HostListNode* n = c && c->GetProviderTypes() ? c->GetProviderTypes()->first : nullptr; n; n = n->next)
        rows.push_back(static_cast<const ProviderTypeRow*>(n->item));
    return rows;
}

const ProviderTypeRow* TypeNamed(OleConnection* c, const std::string& name) {
    for (const ProviderTypeRow* row : TypeRows(c))
        if (Ansi(row->typeName) == name) return row;
    return nullptr;
}

// --- Provider types ----------------------------------------------------------------

TEST_F(Catalog, ProviderTypesAreReadAndMappedAfterConnect) {
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_GT(TypeRows(connection()).size(), 20u);
    struct Case {
        const char* name;
        uint16_t dataType;
        int16_t hostType;
        uint32_t typeOrdinal; // 0: the row's load ordinal (1000 and up)
        uint16_t typeCode;    // 1: a code of its own from 1000 up
        int32_t createParams, twoParams;
    } cases[] = {
        {"INTEGER", DBTYPE_I4, 5, 5, 0, 0, 0},
        {"CHAR", DBTYPE_STR, 1, 1, 0, 1, 0},
        {"VARCHAR", DBTYPE_STR, 2, 2, 1, 1, 0}, // the second text type
        {"TEXT", DBTYPE_STR, 14, 19, 1, 0, 0},
        {"NTEXT", DBTYPE_WSTR, 14, 19, 1, 0, 0},
        {"DECIMAL", DBTYPE_NUMERIC, 4, 0, 0, 1, 1},
        {"NUMERIC", DBTYPE_NUMERIC, 4, 4, 1, 1, 1},
        {"MONEY", DBTYPE_CY, 17, 20, 0, 0, 0},
        {"BIT", DBTYPE_BOOL, 16, 12, 0, 0, 0},
        {"TINYINT", DBTYPE_UI1, 11, 0, 0, 0, 0},
        {"DATETIME", DBTYPE_DBTIMESTAMP, 9, 17, 0, 0, 0},
        // A binary type named like none of the map takes the last binary row.
        {"BLOB", DBTYPE_BYTES, 15, 0, 1, 0, 0},
        {"ROWVERSION", DBTYPE_BYTES, 15, 0, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProviderTypeRow* row = TypeNamed(connection(), c.name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->dataType, c.dataType);
        EXPECT_EQ(row->hostType, c.hostType);
        EXPECT_EQ(row->typeOrdinal >= 1000, c.typeOrdinal == 0);
        if (c.typeOrdinal) {
            EXPECT_EQ(row->typeOrdinal, c.typeOrdinal);
        }
        EXPECT_EQ(row->typeCode >= 1000, c.typeCode == 1) << row->typeCode;
        EXPECT_EQ(row->hasCreateParams, c.createParams);
        EXPECT_EQ(row->twoCreateParams, c.twoParams);
        EXPECT_EQ(row->columnStatus[0], uint32_t(DBSTATUS_S_OK));
    }
    // Type codes are unique.
    std::vector<uint16_t> codes;
    for (const ProviderTypeRow* row : TypeRows(connection()))
        if (row->typeCode) codes.push_back(row->typeCode);
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end());
    EXPECT_EQ(TypeNamed(connection(), "DECIMAL")->maximumScale, 38);
    EXPECT_EQ(connection()->GetSpecialTypesUsed(), 0);
}

TEST_F(Catalog, SpecialTypesOfTheSyntaxFileAndIdentityRows) {
    // money takes its own host type, code and size; BIT is removed by code
    // 999; BLOB names a host type that does not exist.
    ini("[Microsoft SQL Server]\nQSSpecialDataTypes=ShopTypes\n"
        "[ShopTypes]\nSpecialDataTypes=money = DBI_TYPEMONEY = 1001 ; 19, bit=DBI_TYPECHAR=999,"
        "\tBLOB=DBI_NOSUCH=1500\n");
    ASSERT_EQ(connect("providerstring='DBMSName=Microsoft SQL Server'"), 0) << message();
    OleConnection* c = connection();
    const ProviderTypeRow* money = TypeNamed(c, "MONEY");
    ASSERT_NE(money, nullptr);
    EXPECT_EQ(money->hostType, 17);
    EXPECT_EQ(money->typeCode, 1001);
    EXPECT_EQ(money->hostSize, 19u);
    EXPECT_EQ(TypeNamed(c, "BIT"), nullptr);
    const ProviderTypeRow* blob = TypeNamed(c, "BLOB");
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->hostType, 1);
    EXPECT_EQ(blob->typeCode, 1500);
    EXPECT_EQ(c->GetSpecialTypesUsed(), 1);
    // The codes made up for repeated OLE DB types start above 1500.
    for (const ProviderTypeRow* row : TypeRows(c))
        if (row != blob && row != money && row->typeCode) {
            EXPECT_GT(row->typeCode, 1500u) << Ansi(row->typeName);
        }
    // "SQL SERVER" in the DBMS name: the auto-increment type gets an
    // identity row at the end, and the first row is no longer auto-unique.
    const ProviderTypeRow* last = TypeRows(c).back();
    EXPECT_EQ(Ansi(last->typeName), "ROWVERSION identity");
    EXPECT_EQ(last->autoUniqueValue, 1);
    EXPECT_EQ(TypeNamed(c, "ROWVERSION")->autoUniqueValue, 0);
    char name[64];
    c->CopyDbmsName(name, sizeof name);
    EXPECT_STREQ(name, "MICROSOFT SQL SERVER");
}

TEST_F(Catalog, ProviderWithoutSchemaRowsetsConnectsWithoutTypes) {
    oledbsvc_set_test_hooks("nointerface=IDBSchemaRowset");
    ASSERT_EQ(connect(), 0) << message();
    EXPECT_EQ(connection()->GetProviderTypes(), nullptr);
    EXPECT_EQ(send(124), 0);
    EXPECT_EQ(r->result, 0);
}

TEST(TypeMap, ProviderTypesMapByOleDbTypeAndName) {
    struct Case {
        const char16_t* name;
        uint16_t type;
        int16_t hostType;
        uint32_t ordinal, hostSize, hostLength;
    } cases[] = {
        {u"VARCHAR", DBTYPE_STR, 2, 2, 10, 0},
        // No row's name agrees: the last text row (TEXT) maps it.
        {u"LONG VARCHAR", DBTYPE_STR, 14, 1007, 0, 0},
        {u"int", DBTYPE_I4, 5, 5, 0, 44},
        {u"timestamp", DBTYPE_BYTES, 18, 50, 0, 32},
        {u"image", DBTYPE_BYTES, 15, 1007, 0, 0},
        {u"sysname", DBTYPE_WSTR, 14, 1007, 0, 0},
        {u"ptr", DBTYPE_BYREF, 0, 34, 0, 0}, // the row without a name agrees with any
        {u"hierarchy", 0x7777, 1, 0, 0, 0},  // no row of the type
    };
    HostHeap* heap = qsvm_HeapCreate("type map test");
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    OleConnection* c = OleConnection::Create(r, nullptr);
    ASSERT_NE(c, nullptr);
    for (const auto& k : cases) {
        SCOPED_TRACE(Ansi(k.name));
        ProviderTypeRow row;
        memset(&row, 0, sizeof row);
        std::char_traits<char16_t>::copy(row.typeName, k.name, std::char_traits<char16_t>::length(k.name) + 1);
        row.dataType = k.type;
        ASSERT_EQ(c->MapProviderType(&row, 1007), S_OK);
        EXPECT_EQ(row.hostType, k.hostType);
        EXPECT_EQ(row.typeOrdinal, k.ordinal);
        EXPECT_EQ(row.hostSize, k.hostSize);
        EXPECT_EQ(row.hostLength, k.hostLength);
        EXPECT_EQ(row.typeCode, 0u);
    }
    c->Release();
    qsvm_RecordDelete(r);
    EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
    qsvm_HeapDestroy(heap);
}

TEST(TypeMap, SpecialDataTypesParseWithinTheirBuffers) {
    struct Entry {
        std::string name;
        int16_t hostType, code;
        int32_t size;
    };
    auto parse = [](const std::string& value) {
        std::vector<Entry> out;
        ParseSpecialDataTypes(
            value.c_str(),
            [](void* p, const SpecialDataType& e) {
                static_cast<std::vector<Entry>*>(p)->push_back({e.name, e.hostType, e.typeCode, e.size});
            },
            &out);
        return out;
    };
    struct Case {
        std::string value;
        std::vector<Entry> entries;
    } cases[] = {
        {"money=DBI_TYPEMONEY=1001;19", {{"money", 17, 1001, 19}}},
        // Blanks inside a name stay, trailing ones go; a blank before the
        // first name stays, before later ones it is skipped.
        {" long text = DBI_TYPESTRINGLONG = 1002 ,  big int=DBI_LONG=1003",
         {{" long text", 14, 1002, -1}, {"big int", 22, 1003, -1}}},
        {"a\t=\r\nDBI_TYPEBLOB=7;1 0,b=dbi_typeblob=8", {{"a", 15, 7, 10}, {"b", 1, 8, -1}}},
        {"no host type", {{"no host type", 1, 0, -1}}},
        {"x=", {{"x", 1, 0, -1}}},
        {"", {}},
        // Pieces longer than their buffers are cut.
        {std::string(300, 'n') + "=" + std::string(80, 'H') + "=" + std::string(80, '9') + "1",
         {{std::string(256, 'n'), 1, int16_t(atoi(std::string(59, '9').c_str())), -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.substr(0, 40));
        auto got = parse(c.value);
        ASSERT_EQ(got.size(), c.entries.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.entries[i].name);
            EXPECT_EQ(got[i].hostType, c.entries[i].hostType);
            EXPECT_EQ(got[i].code, c.entries[i].code);
            EXPECT_EQ(got[i].size, c.entries[i].size);
        }
    }
}

} // namespace

namespace {

// --- Provider type answers ------------------------------------------------------------

TEST_F(Catalog, TypeAnswersByIdAndTheTypeList) {
    ASSERT_EQ(connect(), 0) << message();
    const ProviderTypeRow* varchar = TypeNamed(connection(), "VARCHAR");
    const ProviderTypeRow* integer = TypeNamed(connection(), "INTEGER");
    ASSERT_TRUE(varchar && integer);
    ASSERT_GE(varchar->typeCode, 1000u);
    struct Case {
        int32_t request;
        intptr_t id;
        intptr_t result;
    } cases[] = {
        {17, DBTYPE_I4, intptr_t(integer->columnSize)},
        {37, DBTYPE_I4, 5},
        {39, DBTYPE_STR, 10}, // the first text type, CHAR
        {37, varchar->typeCode, 2},
        {17, varchar->typeCode, 8000},
        {17, 9999, 0},
        {39, 9999, 0},
        {37, 9999, 1},
        {124, 0, intptr_t(TypeRows(connection()).size())},
        {125, 0, 38},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.request) + " " + std::to_string(c.id));
        EXPECT_EQ(send(c.request, {c.id}), 0) << message();
        EXPECT_EQ(r->result, c.result);
    }

    ASSERT_EQ(send(252), 0);
    auto* list = reinterpret_cast<HostList*>(r->result);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, TypeRows(connection()).size());
    bool sawVarchar = false, sawDecimal = false;
    for (HostListNode* n = list->first; n; n = n->next) {
        auto* item = static_cast<HostTypeItem*>(n->item);
        if (std::string(item->name) == "VARCHAR") {
            sawVarchar = true;
            EXPECT_EQ(int32_t(item->typeId), varchar->typeCode);
            EXPECT_EQ(int32_t(item->hostType), 2);
            EXPECT_EQ(int32_t(item->hasCreateParams), 1);
            EXPECT_EQ(int32_t(item->twoCreateParams), 0);
        }
        if (std::string(item->name) == "DECIMAL") {
            sawDecimal = true;
            EXPECT_EQ(int32_t(item->typeId), DBTYPE_NUMERIC);
            EXPECT_EQ(int32_t(item->twoCreateParams), 1);
        }
    }
    EXPECT_TRUE(sawVarchar && sawDecimal);
    qsvm_ListDestroyAll(list); // the host's now
}

TEST_F(Catalog, TypeAnswersWithoutATypeList) {
    oledbsvc_set_test_hooks("nointerface=IDBSchemaRowset");
    ASSERT_EQ(connect(), 0) << message();
    EXPECT_EQ(send(124), 0);
    EXPECT_EQ(r->result, 0);
    EXPECT_EQ(send(37, {DBTYPE_I4}), 0);
    EXPECT_EQ(r->result, 1);
    // The list comes also when it is empty.
    ASSERT_EQ(send(252), 0);
    auto* list = reinterpret_cast<HostList*>(r->result);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 0u);
    qsvm_ListDestroy(list);
}

TEST_F(Catalog, ProviderTypeForAColumnAndByName) {
    ASSERT_EQ(connect(), 0) << message();
    struct Row {
        const char16_t* name;
        int16_t hostType;
        uint32_t size;
        uint16_t code;
    } rows[] = {{u"char", 1, 255, 0},     {u"varchar", 2, 10, 0}, {u"varchar2", 2, 255, 1000},
                {u"string", 2, 50, 1001}, {u"int", 5, 10, 0},     {u"INT", 5, 12, 1002}};
    HostList* list = qsvm_ListCreate(heap, 0);
    std::vector<ProviderTypeRow*> made;
    for (const auto& k : rows) {
        auto* row = static_cast<ProviderTypeRow*>(qsvm_HeapAlloc(heap, sizeof(ProviderTypeRow), 0));
        memset(row, 0, sizeof *row);
        std::char_traits<char16_t>::copy(row->typeName, k.name, std::char_traits<char16_t>::length(k.name) + 1);
        row->hostType = k.hostType;
        row->columnSize = k.size;
        row->typeCode = k.code;
        row->dataType = DBTYPE_STR;
        qsvm_ListAppend(list, row);
        made.push_back(row);
    }
    OleConnectionTestAccess::SetProviderTypes(connection(), list);
    struct Case {
        uint32_t typeId, hostType, length;
        int expected; // index into rows, -1 none
    } cases[] = {
        {0, 2, 40, 3},     // the smallest size above 40
        {0, 2, 255, 2},    // the size itself, at once
        {0, 2, 300, 1},    // none larger: the first of the host type
        {1001, 2, 10, 3},  // by its code
        {1002, 9, 0, 5},   // the type id answers before the host type
        {0, 7, 10, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.typeId) + " " + std::to_string(c.hostType) + " " + std::to_string(c.length));
        HostColumnDef column;
        memset(&column, 0, sizeof column);
        column.typeCode = c.typeId;
        column.hostType = c.hostType;
        column.length = c.length;
        ProviderTypeRow* found = reinterpret_cast<ProviderTypeRow*>(1);
        EXPECT_EQ(connection()->FindProviderType(&column, &found), S_OK);
        EXPECT_EQ(found, c.expected < 0 ? nullptr : made[size_t(c.expected)]);
    }
    ProviderTypeRow* byName = nullptr;
    EXPECT_EQ(connection()->FindProviderTypeByName(u"Int", &byName), S_OK);
    EXPECT_EQ(byName, made[5]) << "the last row of the name";
    byName = nullptr;
    EXPECT_EQ(connection()->FindProviderTypeByName(u"nothing", &byName), S_OK);
    EXPECT_EQ(byName, nullptr);
    EXPECT_EQ(connection()->FindProviderTypeByName(u"int", nullptr), E_FAIL);
}

} // namespace
