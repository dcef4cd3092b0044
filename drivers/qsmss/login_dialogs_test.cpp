// Request 67 against the embedded server: a connect that asks only what
// it must, through the login and database dialogs answered by scripts,
// and never answers success without a connection.
#include "admin_test_support.h"
#include "definitions_test_support.h"

namespace mss_test {
namespace {

int g_catalogs = 0;
bool g_catalogFails = false;

void CountingCatalog(HostRequest* r) {
    ++g_catalogs;
    if (g_catalogFails) {
        strcpy(r->messageText, "no room");
        r->returnCode = 999;
    }
}

struct Prompt : Admin {
    HostConnectPrompt prompt{};
    MssCatalogCreator savedCatalog = nullptr;

    void SetUp() override {
        Admin::SetUp();
        g_catalogs = 0;
        g_catalogFails = false;
        savedCatalog = MssReplaceCatalogCreator(CountingCatalog);
        prompt.caption = const_cast<char*>("Connect");
    }
    void TearDown() override {
        MssReplaceCatalogCreator(savedCatalog);
        Admin::TearDown();
    }
    // Request 67 with the script; what the script asked to be shown.
    int32_t connect_with(const std::string& script, std::string* shown = nullptr) {
        w32_set_dialog_script(script.c_str());
        r->requestArgs[1] = reinterpret_cast<intptr_t>(&prompt);
        testing::internal::CaptureStdout();
        send(67);
        std::string out = testing::internal::GetCapturedStdout();
        if (shown) *shown = out;
        w32_set_dialog_script(nullptr);
        return r->returnCode;
    }
    bool connected_to(const std::string& db) const {
        return r->driverObject && dbname(static_cast<PDBPROCESS>(r->nativeHandle)) == db;
    }
    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

// Server and database given, nothing to ask: no dialog, the catalog made
// sure of once.
TEST_F(Prompt, NothingIsAskedWhenEverythingWorks) {
    std::string shown;
    EXPECT_EQ(connect_with("show\n", &shown), 0) << message();
    EXPECT_EQ(shown, "");
    EXPECT_TRUE(connected_to(database));
    EXPECT_EQ(g_catalogs, 1);
    r->catalogChecked = 1;
    send(4);
    EXPECT_EQ(connect_with(""), 0);
    EXPECT_EQ(g_catalogs, 1);
}

// No server name: the login dialog asks; its texts replace the record's.
// The application name goes into the parameters quoted, so that it stays
// one name whatever it holds.
TEST_F(Prompt, TheLoginDialogAsksForTheServer) {
    set(&r->serverName, nullptr);
    set(&r->connectParameters, "appname=old,host=box");
    std::string shown;
    int32_t code = connect_with("show\n"
                                "text 311 " + std::string(kServer) + "\ntext 312 alice\ntext 313 wrong\nok\n"
                                "text 313 " + kPassword + "\ntext 390 it's, secure=1\ntext 391 \nok\n",
                                &shown);
    EXPECT_EQ(code, 0) << message();
    EXPECT_TRUE(connected_to(database));
    EXPECT_TRUE(has(shown, "Login\n  Log into SQL Server:\n")) << shown;
    EXPECT_TRUE(has(shown, "[390] edit: old\n")) << shown;
    EXPECT_TRUE(has(shown, "[391] edit: box\n")) << shown;
    EXPECT_STREQ(r->serverName, kServer);
    EXPECT_STREQ(r->loginPassword, kPassword);
    EXPECT_STREQ(r->connectParameters, "appname='it''s, secure=1',host=");
    HostParmList* list = nullptr;
    qsvm_ParmParse(r, &list);
    EXPECT_EQ(qsvm_ParmFind(list, "secure"), nullptr);
    EXPECT_STREQ(qsvm_ParmFind(list, "appname")->text, "it's, secure=1");
    qsvm_ParmFree(r, &list);
    // The wrong password was shown in a box; the dialog stayed.
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].caption, "Connect");
    EXPECT_EQ(g_boxes[0].text.find("wrong"), std::string::npos);
}

// Prompt mode 4 asks both, the database too although it is given.
TEST_F(Prompt, ModeFourAsksForBoth) {
    prompt.promptMode = 4;
    prompt.serverName = const_cast<char*>(kServer);
    prompt.loginId = const_cast<char*>(kLogin);
    prompt.password = const_cast<char*>(kPassword);
    std::string shown;
    int32_t code = connect_with("show\nok\nshow\nselect 303 appdb\nok\n", &shown);
    EXPECT_EQ(code, 0) << message();
    EXPECT_TRUE(connected_to("appdb"));
    EXPECT_STREQ(r->databaseName, "appdb");
    EXPECT_TRUE(has(shown, "[311] edit: mssx\n  &Logon Id:\n  [312] edit: alice\n  &Password:\n  [313] edit: ********")) << shown;
    // The record's database is the one chosen at first.
    EXPECT_TRUE(has(shown, "Change Database\n  &Databases:\n  [303] list:\n      entries: ")) << shown;
    EXPECT_TRUE(has(shown, "[x] " + database)) << shown;
    EXPECT_EQ(g_catalogs, 1);
}

// A database that does not work: the server's message, then the database
// dialog without a choice and OK disabled until a database is chosen.
TEST_F(Prompt, AWrongDatabaseOpensTheDatabaseDialog) {
    set(&r->databaseName, "nosuchdb");
    std::string shown;
    EXPECT_EQ(connect_with("show\nselect 303 " + database + "\nshow\nok\n", &shown), 0) << message();
    EXPECT_TRUE(connected_to(database));
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_TRUE(has(g_boxes[0].text, "'nosuchdb'")) << g_boxes[0].text;
    EXPECT_EQ(g_boxes[0].type, UINT(MB_ICONHAND));
    EXPECT_TRUE(has(shown, "[1] <OK> (disabled)")) << shown;
    EXPECT_EQ(shown.find("[x] "), shown.rfind("[x] "));   // chosen only once shown again
}

// Cancelled or never answered, the prompt leaves no connection and
// answers 999.
TEST_F(Prompt, NoConnectionNeverAnswersSuccess) {
    struct Case {
        const char* what;
        const char* server;
        const char* database;
        const char* script;
        int32_t code;
    } const cases[] = {
        {"login dialog cancelled", nullptr, "appdb", "cancel\n", 999},
        {"database dialog cancelled", kServer, "", "cancel\n", 999},
        {"wrong database, then cancelled", kServer, "nosuchdb", "cancel\n", 999},
        {"no answer at all", nullptr, "appdb", nullptr, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set(&r->serverName, c.server);
        set(&r->databaseName, c.database);
        if (!c.script) w32_set_dialog_answerer(nullptr, nullptr);
        EXPECT_EQ(connect_with(c.script ? c.script : ""), c.code);
        EXPECT_EQ(r->driverObject, nullptr);
        EXPECT_EQ(r->nativeHandle, nullptr);
    }
    // An empty server name or login id is refused in a box; the dialog stays.
    g_boxes.clear();
    set(&r->serverName, nullptr);
    connect_with("text 312 alice\nok\ntext 311 x\ntext 312 \nok\ncancel\n");
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"Invalid server name entered", "Invalid login id entered"}));
}

// The texts of another record fill the dialog only when it was made in the
// same place, or when the prompt always asks.
TEST_F(Prompt, AnotherRecordsTextsFillTheDialogOnlyWhenTheyBelong) {
    HostRequest* other = qsvm_RecordNew(nullptr, heap);
    strcpy(other->recordCreateArea, "elsewhere");
    strcpy(r->recordCreateArea, "here");
    prompt.otherRequest = other;
    prompt.serverName = const_cast<char*>(kServer);
    set(&r->serverName, nullptr);
    std::string shown;
    connect_with("show\ncancel\n", &shown);
    EXPECT_TRUE(has(shown, "[311] edit: \n")) << shown;
    strcpy(other->recordCreateArea, "HERE");
    connect_with("show\ncancel\n", &shown);
    EXPECT_TRUE(has(shown, "[311] edit: mssx\n")) << shown;
    qsvm_RecordDelete(other);
}

// A catalog that cannot be made is shown once; the connection stays.
TEST_F(Prompt, ACatalogThatCannotBeMadeIsShownAndForgotten) {
    g_catalogFails = true;
    EXPECT_EQ(connect_with(""), 0);
    EXPECT_EQ(message(), "");
    EXPECT_EQ(r->catalogChecked, 1);
    EXPECT_EQ(box_texts(), std::vector<std::string>{"Catalog tables could not be created and are not available for use."});
    EXPECT_TRUE(connected_to(database));
}

// Request 67 makes the real extended-attribute catalog once connected,
// with the rights of the login: dbo makes it; a user who may not create
// tables is told, and keeps the connection.
TEST_F(Prompt, TheCatalogIsMadeWithTheLoginsRights) {
    MssReplaceCatalogCreator(nullptr);
    std::string error;
    dbserver::admin::LoginOptions quick;
    quick.quick_hash = true;
    ASSERT_TRUE(dbserver::admin::add_login(kServer, "reader", "reader-Pw1", quick, error)) << error;
    as_dbo("sp_adduser 'reader'");

    set(&r->loginId, "reader");
    set(&r->loginPassword, "reader-Pw1");
    EXPECT_EQ(connect_with(""), 0) << message();
    EXPECT_TRUE(connected_to(database));
    EXPECT_EQ(r->catalogChecked, 1);
    EXPECT_EQ(box_texts(), std::vector<std::string>{"Catalog tables could not be created and are not available for use."});
    const std::string tables = "select count(*) from sqlite_master where type = 'table' and name like '~qscat%'";
    EXPECT_EQ(rows(database.c_str(), tables.c_str()), std::vector<std::string>{"0"});
    send(4);

    g_boxes.clear();
    r->catalogChecked = 0;
    set(&r->loginId, kLogin);
    set(&r->loginPassword, kPassword);
    EXPECT_EQ(connect_with(""), 0) << message();
    EXPECT_EQ(box_texts(), std::vector<std::string>{});
    EXPECT_EQ(rows(database.c_str(), tables.c_str()), std::vector<std::string>{"5"});
    // Everyone may read the catalog, the reader too.
    std::vector<int> errors;
    EXPECT_EQ(as("reader", "reader-Pw1", "select count(*) from qscatfmt", &errors), (Rows{{"20"}}));
    EXPECT_EQ(errors, std::vector<int>{});
    // The login is the server's, which the other tests share.
    send(4);
    as_dbo("sp_dropuser 'reader'");
    as_sa("sp_droplogin 'reader'");
}

} // namespace
} // namespace mss_test
