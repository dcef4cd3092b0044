// Connecting through the provider over SQLite: the connect road, the
// initialisation properties the provider supports, what the connection
// learns after connecting, the provider list and its cache, and the
// provider's transactions.
#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include "com/errors.h"
#include <string>

#include "com/base.h"
#include "driver_test_support.h"
#include "oledb/api.h"
#include "oledb/sqlite_provider.h"
#include "ole_connection.h"
#include "ole_provider_list.h"
#include "ole_session.h"
#include "ole_syntax_manager.h"
#include "ole_transaction.h"
#include "qsvm/host.h"
#include "test_support.h"

namespace {

// Adds the database path and the connect requests to the fixture. Request 35 connects and request
// 4 disconnects. A test may end while connected: TearDown sends the 4 itself and then checks that
// no heap block, host object or COM object is left.
struct Connection : DriverFixture {
    std::string db() const { return dir.file("sales.db"); }
    // Puts the text into the record's connectParameters and answers the record's returnCode: 0 for
    // success, else 999 or the provider's native error.
    int32_t connect(const std::string& parameters) {
        qsvm_RecordSetText(r, &r->connectParameters, parameters.c_str());
        return send(35);
    }
    // The path is quoted, and further parameters follow after a comma: "lcid=1033" sends
    // PROVIDER=TWSQLite,datasource='.../sales.db',lcid=1033. An empty text adds no comma.
    int32_t connect_db(const std::string& more = "") {
        return connect("PROVIDER=TWSQLite,datasource='" + db() + "'" + (more.empty() ? "" : "," + more));
    }
};

TEST_F(Connection, ConnectsThroughTheProviderAndDisconnects) {
    ASSERT_EQ(connect_db(), 0) << message();
    EXPECT_EQ(message(), "");
    ASSERT_NE(connection(), nullptr);
    // Without ReturnSessionHandle or ReturnCommandHandle among the parameters, the native handle
    // is the data source itself.
    EXPECT_EQ(r->nativeHandle, connection()->GetDataSource());
    // The fixture puts no database in its directory, so the file can only come from the connect.
    EXPECT_TRUE(tw::test::file_exists(db()));
    OleSession* session = nullptr;
    connection()->GetSession(&session);
    EXPECT_NE(session, nullptr);
    char name[64] = {};
    EXPECT_EQ(connection()->CopyDbmsName(name, sizeof name), S_OK);
    EXPECT_STREQ(name, "SQLITE"); // upper-cased once the provider types are read
    EXPECT_EQ(connection()->GetOuterJoinStyle(), 'E');
    EXPECT_EQ(send(4), 0);
    // The disconnect clears both pointers of the record. TearDown looks at driverObject and so
    // sends no second disconnect.
    EXPECT_EQ(r->driverObject, nullptr);
    EXPECT_EQ(r->nativeHandle, nullptr);
}

TEST_F(Connection, ProviderNameMessages) {
    struct Case {
        const char* parameters;
        const char* message;
    } cases[] = {
        {"datasource=x.db", "No OLE DB provider name was specified in the connection parameter. "},
        {"PROVIDER=NoSuchProvider,datasource=x.db", "Invalid OLE DB provider name specified."},
    };
    // Each failed connect is followed by a disconnect, which must answer 0, so that the next row
    // starts on a record without a connection.
    for (const auto& c : cases) {
        EXPECT_EQ(connect(c.parameters), 999) << c.parameters;
        EXPECT_EQ(message(), c.message);
        EXPECT_EQ(int(r->sqlCode), -1);
        EXPECT_EQ(send(4), 0);
    }
}

TEST_F(Connection, UnsupportedSettingsFailNamingThem) {
    // The message is compared whole. The names follow this head separated by ", " and end in a
    // space, as in " Locale ID, Timeout ". The password row cuts the colon off with substr,
    // because no name follows.
    const std::string head =
        "The following properties have been set in the profile but are not supported by the specified OLE DB "
        "provider:";
    struct Case {
        const char* hooks;
        const char* parameters;
        const char* password;
        std::string message; // empty: connects
    } cases[] = {
        {"unsupported=DBPROP_INIT_LCID", "lcid=1033", nullptr, head + " Locale ID "},
        {"unsupported=DBPROP_INIT_LCID,DBPROP_INIT_TIMEOUT", "lcid=1033,timeout=5", nullptr,
         head + " Locale ID, Timeout "},
        // An unsupported password has no name of its own.
        {"unsupported=DBPROP_AUTH_PASSWORD", "", "secret", head.substr(0, head.size() - 1) + " "},
        // Only a true value asks for a security setting.
        {"unsupported=DBPROP_AUTH_PERSIST_SENSITIVE_AUTHINFO", "persistsensitive=no", nullptr, ""},
        {"unsupported=DBPROP_AUTH_PERSIST_SENSITIVE_AUTHINFO", "persistsensitive=yes", nullptr,
         head + " Persist Security Info "},
        // A setting not given is never sent.
        {"unsupported=DBPROP_INIT_LCID,DBPROP_INIT_LOCATION", "", nullptr, ""},
        {"", "init_prompt=DBPROMPT_complete", nullptr,
         "The value of the connection parameter init_prompt is not valid."},
        {"", "mode='DB_MODE_READ | DB_MODE_SHARE_DENY_NONE'", nullptr,
         "The value of the connection parameter mode is not valid."},
        {"", "servicecomponents=DBPROPVAL_OS_RESOURCEPOOLING|DBPROPVAL_OS_TXNENLISTMENT", nullptr, ""},
        // All services is no value to send; a single service is one.
        {"unsupported=DBPROP_INIT_OLEDBSERVICES", "servicecomponents=DBPROPVAL_OS_ENABLEALL", nullptr, ""},
        {"unsupported=DBPROP_INIT_OLEDBSERVICES", "servicecomponents=dbpropval_os_resourcepooling", nullptr,
         head + " OLE DB Services "},
        {"", "impersonationlevel=DB_IMP_LEVEL_NONE", nullptr,
         "The value of the connection parameter impersonationlevel is not valid."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hooks) + " / " + c.parameters);
        // Set before the connect, which is when the provider is asked about its properties. Rows
        // with an empty text set it too, so that the hooks of the row before do not carry over.
        oledbsvc_set_test_hooks(c.hooks);
        // The record keeps its password across disconnects. Rows without one store an empty text,
        // or "secret" would be sent in the rows that follow its own.
        qsvm_RecordSetText(r, &r->loginPassword, c.password ? c.password : "");
        int32_t code = connect_db(c.parameters);
        EXPECT_EQ(message(), c.message);
        EXPECT_EQ(code, c.message.empty() ? 0 : 999);
        // The message may say that a setting was refused but must not repeat the password's value.
        if (c.password) {
            EXPECT_EQ(message().find(c.password), std::string::npos);
        }
        // Sent after failures too, because a connect that fails can leave its connection in the
        // record.
        send(4);
    }
}

TEST_F(Connection, ReadOnlyModeReachesTheProvider) {
    // Reading only: the provider does not create the missing file, and its
    // native error is the answer.
    EXPECT_EQ(connect_db("mode=DB_MODE_READ|DB_MODE_SHARE_DENY_NONE"), 14); // SQLite cannot open it
    // A native error comes with the provider's own text, which carries an SQLSTATE, unlike the
    // driver's fixed messages that go with 999.
    EXPECT_NE(message().find("SQLSTATE = "), std::string::npos);
    EXPECT_FALSE(tw::test::file_exists(db()));
    send(4);
    // The same missing file is created once writing is allowed, so it was the mode that stopped
    // the first connect and not the path.
    ASSERT_EQ(connect_db("mode=DB_MODE_READWRITE"), 0) << message();
    EXPECT_TRUE(tw::test::file_exists(db()));
}

TEST_F(Connection, QuoteCharacterAndIdentifierCase) {
    // Each row gives the profile and the parameters, then the expected quote character,
    // plain-identifier flag and identifier case. With Quote=none the quote is 0 and yet the flag
    // stays 0, so the flag follows DelimitIdentifier and not the quote found. The profile's
    // numbering of cases differs from the answer's: IdentifierCase=3 comes out as 4, while 1 stays
    // 1.
    struct Case {
        const char* ini;
        const char* parameters;
        char quote;
        uint8_t plain;
        int32_t identifierCase;
    } cases[] = {
        // Not asked to delimit: plain identifiers whatever the provider says.
        {"", "", 0, 1, 8},
        {"", "DelimitIdentifier=yes", '"', 0, 8},
        {"[SQLite]\nIdentifierQuoteChar=[\n", "DelimitIdentifier=yes", '[', 0, 8},
        {"", "DelimitIdentifier=yes,providerstring=Quote=none", 0, 0, 8},
        {"", "DelimitIdentifier=yes,IdentifierQuoteChar=`", '`', 0, 8},
        {"[SQLite]\nIdentifierCase=3\n", "", 0, 1, 4},
        {"[SQLite]\nIdentifierCase=1\n", "", 0, 1, 1},
        {"", "providerstring=IdentifierCase=2", 0, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ini) + " / " + c.parameters);
        // Written before the connect that reads it. An empty text removes the settings of the row
        // before.
        ini(c.ini);
        // The flag lives in the record and outlives the connection. The first row leaves it at 1,
        // and without the reset a later row could be judged by that leftover.
        r->plainIdentifierFlag = 0;
        ASSERT_EQ(connect_db(c.parameters), 0) << message();
        EXPECT_EQ(connection()->GetQuoteChar(), c.quote);
        EXPECT_EQ(r->plainIdentifierFlag, c.plain);
        EXPECT_EQ(connection()->GetIdentifierCase(), c.identifierCase);
        send(4);
    }
}

TEST_F(Connection, SettingsOfTheSyntaxProfileAfterConnect) {
    // The file stays as it is for both connects below, so the second one meets the same profile
    // and differs only in its parameters.
    ini("[SQLite]\nQSMaxBlobSize=400000\nQSTrimCharColumns=yes\nQSObjectIDs=YES\nSQLSyntaxQualifiers=6\n");
    ASSERT_EQ(connect_db(), 0) << message();
    int32_t size = 0;
    connection()->GetMaxBlobSize(&size);
    EXPECT_EQ(size, 400000);
    EXPECT_EQ(connection()->GetTrimCharColumns(), 1);
    EXPECT_EQ(connection()->GetObjectIds(), 1);
    EXPECT_EQ(connection()->GetSqlSyntaxQualifiers(), 6);
    send(4);
    // A parameter above the default is not raised or lowered by the profile.
    ASSERT_EQ(connect_db("QSMaxBlobSize=350000,QSTrimCharColumns=no"), 0) << message();
    connection()->GetMaxBlobSize(&size);
    // The parameter's 350000 wins over the profile's 400000, and below its "no" wins over the
    // profile's "yes".
    EXPECT_EQ(size, 350000);
    EXPECT_EQ(connection()->GetTrimCharColumns(), 0);
}

TEST_F(Connection, ProviderWithoutIDBInfoWarnsAndConnects) {
    oledbsvc_set_test_hooks("nointerface=IDBInfo");
    ASSERT_EQ(connect_db(), 0);
    // A success may carry a message: the return code is 0 and the text is only a warning, so
    // callers must not take a filled message for a failure.
    EXPECT_EQ(message(), "The current provider does not support the interface IDBInfo");
    // Starts at -1 so that the 0 below shows the call stored a length, namely that of a provider
    // which could not be asked.
    int32_t length = -1;
    connection()->GetMaxTableNameLength(&length);
    EXPECT_EQ(length, 0);
}

// A data source without a session is no connection. Both ways of failing are tried: the interface
// is missing, or it is there and the call fails.
TEST_F(Connection, SessionFailuresFailTheConnect) {
    oledbsvc_set_test_hooks("nointerface=IDBCreateSession");
    EXPECT_NE(connect_db(), 0);
    EXPECT_NE(message(), "");
    send(4);
    // 0x80004002 is E_NOINTERFACE, so a CreateSession that fails with it is reported as a missing
    // interface.
    oledbsvc_set_test_hooks("fail=CreateSession:0x80004002");
    EXPECT_EQ(connect_db(), 999);
    EXPECT_EQ(message(), "The current provider does not support the interface IDBCreateSession");
}

TEST_F(Connection, NativeHandleAsTheParametersAsk) {
    ASSERT_EQ(connect_db("ReturnSessionHandle=yes,ReturnCommandHandle=yes"), 0) << message();
    EXPECT_NE(r->nativeHandle, nullptr);
    // With both handles asked for, the test requires only that the handle is something other than
    // the data source.
    EXPECT_NE(r->nativeHandle, connection()->GetDataSource());
    send(4);
    ASSERT_EQ(connect_db("ReturnCommandHandle=yes"), 0) << message();
    OleSession* session = nullptr;
    connection()->GetSession(&session);
    // Asked for alone, the command handle is the very pointer the session keeps for creating
    // commands.
    EXPECT_EQ(r->nativeHandle, session->GetCommandCreation());
}

TEST_F(Connection, UserNameFromTheProvider) {
    ASSERT_EQ(connect_db("providerstring='UserName=clerk'"), 0) << message();
    // Request 3 fills the record's userName from the provider. The syntax manager then answers the
    // same name as catalog owner, since no parameter names another.
    EXPECT_EQ(send(3), 0) << message();
    EXPECT_STREQ(r->userName, "clerk");
    EXPECT_STREQ(connection()->GetSyntaxManager()->CatalogOwner(), "clerk");
    send(4);
    // The record still holds "clerk" after the disconnect. It is emptied so that the second
    // connect does not start with a user name.
    qsvm_RecordSetText(r, &r->userName, "");
    ASSERT_EQ(connect_db("QSCatalogOwner=dbo"), 0) << message();
    EXPECT_EQ(send(171), 0);
    // An owner given as QSCatalogOwner is the one answered.
    EXPECT_STREQ(connection()->GetSyntaxManager()->CatalogOwner(), "dbo");
}

// --- Providers and data sources ----------------------------------------------

std::string EntryNames(const HostList* list) {
    // Joins the names with commas, as in "A,B". A null list gives an empty text and an entry
    // without a name gives "?". The items are cast unchecked, so this suits the provider list of
    // request 233 and not the data-source list of 234, whose items are of another type.
    std::string names;
    for (HostListNode* n = list ? list->first : nullptr; n; n = n->next) {
        auto* entry = static_cast<ProviderEntry*>(n->item);
        if (!names.empty()) names += ",";
        names += entry->Name() ? entry->Name() : "?";
    }
    return names;
}

TEST_F(Connection, ProviderListComesFromTheCacheUntilReset) {
    // With this flag set, request 4 also drops the provider cache; with 0 the cache survives the
    // disconnect. The cache belongs to no record, so an earlier test may have filled it, and this
    // first round brings it to a known empty state.
    r->hostFlags = 0x1000;
    ASSERT_EQ(send(233), 0) << message();
    EXPECT_NE(EntryNames(reinterpret_cast<HostList*>(r->result)).find(TWSQLITE_NAME), std::string::npos);
    send(4); // clears the cache
    EXPECT_FALSE(ProviderCacheExists());
    r->hostFlags = 0;
    ASSERT_EQ(send(233), 0) << message();
    EXPECT_TRUE(ProviderCacheExists());
    send(4);
    // Cached: the root enumerator is not asked again.
    oledbsvc_set_test_hooks("fail=GetSourcesRowset");
    ASSERT_EQ(send(233), 0) << message();
    EXPECT_NE(EntryNames(reinterpret_cast<HostList*>(r->result)).find(TWSQLITE_NAME), std::string::npos);
    r->hostFlags = 0x1000;
    send(4);
    // After the reset it is, and its failure shows.
    EXPECT_EQ(send(233), 999);
    EXPECT_NE(message(), "");
    // A failed enumeration leaves no cache behind, so a later request asks the enumerator again
    // instead of meeting an empty list.
    EXPECT_FALSE(ProviderCacheExists());
    oledbsvc_set_test_hooks("");
}

TEST_F(Connection, DataSourcesOfAProviderAreListedOnce) {
    std::string databases = tw::test::stand_in_root() + "/databases";
    std::filesystem::create_directories(databases);
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open((databases + "/north.db").c_str(), &handle), SQLITE_OK);
    // SQLite writes a new database only at the first change, so opening alone would leave no
    // usable file for the provider to find.
    sqlite3_exec(handle, "create table t(a)", nullptr, nullptr, nullptr);
    sqlite3_close(handle);
    char name[] = TWSQLITE_NAME;
    // The record carries only the address, so the array must outlive the requests that use it.
    r->requestArgs[1] = reinterpret_cast<intptr_t>(name);
    ASSERT_EQ(send(234), 0) << message();
    auto* list = reinterpret_cast<HostList*>(r->result);
    ASSERT_NE(list, nullptr);
    std::string found;
    for (HostListNode* n = list->first; n; n = n->next) {
        auto* item = static_cast<HostDataSourceItem*>(n->item);
        // Nothing has connected through this provider here, so the items are data sources merely
        // found, without a connection.
        EXPECT_EQ(item->connection, nullptr);
        if (item->name) found += std::string(item->name) + ";";
    }
    EXPECT_NE(found.find("north.db"), std::string::npos) << found;
    // The second request answers the same list without asking again.
    oledbsvc_set_test_hooks("fail=GetSourcesRowset");
    ASSERT_EQ(send(234), 0) << message();
    // The same pointer comes back, not an equal copy. The list stays the driver's, and the caller
    // must not free it.
    EXPECT_EQ(reinterpret_cast<HostList*>(r->result), list);
    // A provider that is not installed: no list, no message.
    char other[] = "NoSuchProvider";
    r->requestArgs[1] = reinterpret_cast<intptr_t>(other);
    EXPECT_EQ(send(234), 0);
    EXPECT_EQ(r->result, 0);
}

// --- Transactions ---------------------------------------------------------------

// The level of the transaction open on the record's session, 0 when none.
int32_t OpenLevel(HostRequest* r) {
    // The cast holds only if the connect asked for ReturnCommandHandle=yes; by default the handle
    // is a data source. A null handle or a session without ITransactionLocal answers -2, which no
    // test expects, so it cannot pass for "none open".
    auto* creation = static_cast<IDBCreateCommand*>(r->nativeHandle);
    ITransactionLocal* local = nullptr;
    if (!creation || FAILED(creation->QueryInterface(IID_ITransactionLocal, reinterpret_cast<void**>(&local))))
        return -2;
    XACTTRANSINFO info{};
    HRESULT hr = local->GetTransactionInfo(&info);
    // The details were copied into info, so the interface can go before they are read. A reference
    // kept here would show up in TearDown's count of COM objects.
    local->Release();
    return hr == S_OK ? info.isoLevel : 0;
}

TEST_F(Connection, BeginCommitAndRollBackTheProvidersTransaction) {
    ASSERT_EQ(connect_db("ReturnCommandHandle=yes"), 0) << message();
    // The steps run in order on one connection. 58 begins with the level of the lock text, and 1
    // and 6 each end what is open. Upper and lower case count alike ("rc", "Ru"), and an unknown
    // or empty text gives 0x100000, serializable.
    struct Step {
        int32_t code;
        const char* lock;
        int32_t level; // afterwards
    } steps[] = {
        {58, "rc", 0x1000}, {6, "", 0},  {58, "Ru", 0x100},  {1, "", 0},
        {58, "XY", 0x100000}, {1, "", 0}, {58, "", 0x100000}, {6, "", 0},
        // Ending without a transaction is success.
        {1, "", 0}, {6, "", 0},
    };
    for (const auto& k : steps) {
        SCOPED_TRACE(std::to_string(k.code) + " " + k.lock);
        qsvm_RecordSetText(r, &r->lockText, k.lock);
        EXPECT_EQ(send(k.code), 0) << message();
        EXPECT_EQ(OpenLevel(r), k.level);
    }
    // Once the last transaction has ended, the session must be back to committing each statement
    // by itself.
    int32_t autoCommit = 0;
    OleSession* session = nullptr;
    connection()->GetSession(&session);
    session->IsAutoCommit(&autoCommit);
    EXPECT_EQ(autoCommit, 1);
}

TEST_F(Connection, IsolationStepsDownToWhatTheProviderSupports) {
    // The provider refuses a level above every one it supports.
    struct Case {
        const char* hooks;
        const char* levels;
        const char* lock;
        int32_t level; // -1: refused
    } cases[] = {
        {"", "IsoLevels=0x1000", "TS", 0x1000},
        {"", "IsoLevels=0x10100", "RC", 0x100},
        // None of the five: the provider is asked for an unspecified level,
        // which it runs serializable.
        {"", "IsoLevels=0", "TS", 0x100000},
        // Support not reported: the level of the lock text as it stands.
        {"unsupported=DBPROP_SUPPORTEDTXNISOLEVELS", "IsoLevels=0x1000", "TS", -1},
        {"unsupported=DBPROP_SUPPORTEDTXNISOLEVELS", "IsoLevels=0x1000", "rc", 0x1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hooks) + " " + c.levels + " " + c.lock);
        oledbsvc_set_test_hooks(c.hooks);
        ASSERT_EQ(connect_db(std::string("ReturnCommandHandle=yes,providerstring='") + c.levels + "'"), 0)
            << message();
        qsvm_RecordSetText(r, &r->lockText, c.lock);
        EXPECT_EQ(send(58), c.level == -1 ? 999 : 0) << message();
        // A refused begin must leave no transaction open, so the level read back is 0.
        EXPECT_EQ(OpenLevel(r), c.level == -1 ? 0 : c.level);
        // Answers 0 after a refused begin as well, because ending without a transaction is a
        // success.
        EXPECT_EQ(send(6), 0) << message();
        send(4);
    }
}

TEST_F(Connection, TransactionFailuresAndMissingInterface) {
    // The missing interface does not fail the connect. It shows only when a transaction is to
    // begin, while ending one still answers 0.
    oledbsvc_set_test_hooks("nointerface=ITransactionLocal");
    ASSERT_EQ(connect_db(), 0) << message();
    // Nothing can begin, and the host hears so rather than a success.
    EXPECT_EQ(send(58), 999);
    EXPECT_EQ(message(), "The current provider does not support transactions.");
    EXPECT_EQ(send(1), 0);
    send(4);
    // Here the interface is present and the start itself fails, so the connect succeeds again and
    // the begin answers 999.
    oledbsvc_set_test_hooks("fail=StartTransaction");
    ASSERT_EQ(connect_db(), 0) << message();
    EXPECT_EQ(send(58), 999);
    EXPECT_NE(message(), "");
}

TEST_F(Connection, DdlInTransactions) {
    ASSERT_EQ(connect_db(), 0) << message();
    // The return code is 0 in both cases; the yes or no stands in the record's result, 0 by
    // default and 1 when the provider reports DDL in transactions.
    EXPECT_EQ(send(337), 0);
    EXPECT_EQ(r->result, 0);
    send(4);
    ASSERT_EQ(connect_db("providerstring='TxnDDL=1'"), 0) << message();
    EXPECT_EQ(send(337), 0);
    EXPECT_EQ(r->result, 1);
}

} // namespace

namespace {

TEST_F(Connection, FailedConnectLeavesNothingDangling) {
    // The connection made before Initialize failed outlives the provider
    // list that made it, until the disconnect.
    oledbsvc_set_test_hooks("fail=Initialize");
    EXPECT_EQ(connect_db(), 999);
    EXPECT_NE(message(), "");
    // The failed connect keeps its object in the record, so whoever sent it still owes the
    // disconnect.
    ASSERT_NE(connection(), nullptr);
    EXPECT_EQ(send(3), 999); // the provider says nothing before it is initialised
    EXPECT_EQ(send(4), 0);
}

TEST_F(Connection, ConnectWithParameterTextOfTheRequest) {
    std::string text = "PROVIDER=TWSQLite,datasource='" + db() + "',providerstring='UserName=ann'";
    // Request 229 takes the parameters from this address and not from connectParameters, which
    // holds the same text afterwards. The string must live until the request returns.
    r->requestArgs[1] = reinterpret_cast<intptr_t>(text.c_str());
    ASSERT_EQ(send(229), 0) << message();
    EXPECT_STREQ(r->connectParameters, text.c_str());
    // The user name is filled in by the connect itself, without a request 3 as after request 35.
    EXPECT_STREQ(r->userName, "ann");
    send(4);
    // A failure releases the transaction and keeps the failure's answer.
    std::string bad = "PROVIDER=NoSuchProvider";
    r->requestArgs[1] = reinterpret_cast<intptr_t>(bad.c_str());
    EXPECT_EQ(send(229), 999);
    EXPECT_EQ(message(), "Invalid OLE DB provider name specified.");
    // No disconnect is owed after this failure, unlike one of request 35, where the connection can
    // stay in the record.
    EXPECT_EQ(r->driverObject, nullptr);
}

TEST_F(Connection, DataSourceActions) {
    char provider[] = TWSQLITE_NAME;
    ASSERT_EQ(send(233), 0) << message(); // the host lists the providers first
    // One block serves the requests of kinds 0, 1 and 3. The record holds its address, so changing
    // a field here is enough to change the next request.
    HostDataSourceAction block{};
    block.providerName = provider;
    r->requestArgs[1] = reinterpret_cast<intptr_t>(&block);
    // Kind 1 for a data source no connection of the provider has: nothing.
    char unknown[] = "Sales";
    block.kind = 1;
    block.dataSourceName = unknown;
    EXPECT_EQ(send(235), 0) << message();
    // Kind 0 makes a connection through the provider, which its data-source
    // list then shows.
    block.kind = 0;
    // The hook stands in for the user: the provider's prompt answers this file, so no dialog is
    // needed.
    oledbsvc_set_test_hooks(("prompt=" + db()).c_str());
    EXPECT_EQ(send(235), 0) << message();
    // Request 234 reads the same word as a provider name, so the block's address has to be put
    // back before the next 235.
    r->requestArgs[1] = reinterpret_cast<intptr_t>(provider);
    ASSERT_EQ(send(234), 0) << message();
    auto* list = reinterpret_cast<HostList*>(r->result);
    ASSERT_NE(list, nullptr);
    // Items found by enumeration have a null connection. Counting only the others gives 1, the
    // connection of kind 0, and shows that the kind 1 request before it made none.
    int connections = 0;
    for (HostListNode* n = list->first; n; n = n->next)
        if (static_cast<HostDataSourceItem*>(n->item)->connection) ++connections;
    EXPECT_EQ(connections, 1);
    // Kind 3 releases the record's transaction.
    block.kind = 3;
    r->requestArgs[1] = reinterpret_cast<intptr_t>(&block);
    EXPECT_EQ(send(235), 0);
    EXPECT_EQ(r->driverObject, nullptr);
    // Without a description nothing is done, and the answer says so.
    r->requestArgs[1] = 0;
    EXPECT_EQ(send(235), 999);
    EXPECT_EQ(message(), "Request 235 needs a data-source description in requestArgs word 1.");
}

} // namespace

namespace {

TEST_F(Connection, PropertiesReadAsTextNumberAndFlag) {
    ASSERT_EQ(connect_db(), 0) << message();
    OleConnection* c = connection();
    // Taken from the record's heap, because the call frees the old text there before it stores the
    // new one. A block left over or freed wrongly would fail TearDown's checks.
    char* text = qsvm_HeapStrDup(heap, "old", 0); // replaced, and freed
    EXPECT_EQ(c->GetStringProperty(DBPROP_DBMSNAME, DBPROPSET_DATASOURCEINFO, &text), S_OK);
    // The provider's own spelling, whereas CopyDbmsName answers it in upper case.
    EXPECT_STREQ(text, "SQLite");
    // A number is not text: the place is left null.
    EXPECT_EQ(c->GetStringProperty(DBPROP_IDENTIFIERCASE, DBPROPSET_DATASOURCEINFO, &text), S_OK);
    // The "SQLite" of the call before was freed as well, so nothing is left here for the test to
    // free. The code is S_OK although no text was stored, so callers have to check the pointer.
    EXPECT_EQ(text, nullptr);
    int32_t value = -1;
    EXPECT_EQ(c->GetLongProperty(DBPROP_IDENTIFIERCASE, DBPROPSET_DATASOURCEINFO, &value), S_OK);
    EXPECT_EQ(value, 8);
    // A flag read from a number is 0; from a text, too.
    EXPECT_EQ(c->GetBoolProperty(DBPROP_IDENTIFIERCASE, DBPROPSET_DATASOURCEINFO, &value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(c->GetLongProperty(DBPROP_DBMSNAME, DBPROPSET_DATASOURCEINFO, &value), S_OK);
    EXPECT_EQ(value, 0);
}

} // namespace

namespace {

TEST_F(Connection, ConnectingAgainMakesANewDataSourceAndSession) {
    ASSERT_EQ(connect_db("ReturnCommandHandle=yes"), 0) << message();
    IDBInitialize* first = connection()->GetDataSource();
    // The extra reference keeps the first data source alive through the second connect. Were it
    // freed, the new one could be given the same address, and the comparison below would fail for
    // no reason.
    first->AddRef();
    // Sent without a disconnect in between: the connect itself has to replace the old data source
    // and session.
    ASSERT_EQ(connect_db("ReturnCommandHandle=yes"), 0) << message();
    EXPECT_NE(connection()->GetDataSource(), first);
    first->Release();
    // The session belongs to the new data source.
    IGetDataSource* owner = nullptr;
    auto* session = static_cast<IUnknown*>(r->nativeHandle);
    // The check goes from the session handle back to the data source that made it, which must be
    // the one the connection now holds. Both calls hand out references, released below.
    ASSERT_EQ(session->QueryInterface(IID_IGetDataSource, reinterpret_cast<void**>(&owner)), S_OK);
    IUnknown* source = nullptr;
    ASSERT_EQ(owner->GetDataSource(IID_IDBInitialize, &source), S_OK);
    EXPECT_EQ(source, connection()->GetDataSource());
    source->Release();
    owner->Release();
    // A begin and an end on the new session show that transactions work after the change too.
    EXPECT_EQ(send(58), 0) << message();
    EXPECT_EQ(send(6), 0) << message();
}

} // namespace

namespace {

TEST_F(Connection, PromptAsksForNothingButThePromptAndTheWindow) {
    // The provider cannot take a data source name: a prompting connect
    // does not send it, and the provider's prompt answers the file.
    std::string hooks = "unsupported=DBPROP_INIT_DATASOURCE;prompt=" + db();
    oledbsvc_set_test_hooks(hooks.c_str());
    ASSERT_EQ(connect_db("init_prompt=DBPROMPT_PROMPT"), 0) << message();
    EXPECT_TRUE(tw::test::file_exists(db()));
    send(4);
    // The hooks are unchanged. Without a prompt the data source name is sent, and the provider's
    // refusal fails the connect.
    EXPECT_EQ(connect_db("init_prompt=DBPROMPT_NOPROMPT"), 999);
    EXPECT_EQ(message(),
              "The following properties have been set in the profile but are not supported by the specified OLE "
              "DB provider: Data Source ");
}

} // namespace

namespace {

TEST_F(Connection, TraceNamesTheBadSettingButNeverThePassword) {
    std::string trace = dir.file("trace.txt");
    // Started before the connect so that the refused property is written to the trace.
    ASSERT_EQ(qsvm_TraceStart(trace.c_str()), 0);
    oledbsvc_set_test_hooks("unsupported=DBPROP_AUTH_PASSWORD");
    qsvm_RecordSetText(r, &r->loginPassword, "Tiger42");
    EXPECT_EQ(connect_db(), 999);
    // Stopped before the file is read, and before any check that could end the test with the trace
    // still running.
    qsvm_TraceStop();
    std::string text = tw::test::read_file(trace);
    EXPECT_NE(text.find("bad setting of dbinit props"), std::string::npos) << text;
    EXPECT_EQ(text.find("Tiger42"), std::string::npos);
    EXPECT_EQ(message().find("Tiger42"), std::string::npos);
}

} // namespace
