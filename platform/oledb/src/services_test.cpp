// The root enumerator, the provider's enumerator, display names and the
// data initialisation service with data-link files.

#include <sys/stat.h>

#include "provider_test_support.h"
#include "w32/window.h"

namespace {

using namespace oledb_test;

using Enumerators = ProviderTest;

std::vector<std::vector<std::u16string>> sources_of(ISourcesRowset* sources) {
    IUnknown* rowset = nullptr;
    EXPECT_EQ(sources->GetSourcesRowset(nullptr, IID_IRowset, 0, nullptr, &rowset), S_OK);
    if (!rowset) return {};
    auto rows = read_rows(rowset);
    rowset->Release();
    return rows;
}

std::u16string clsid_text(REFCLSID c) {
    OLECHAR buf[40];
    StringFromGUID2(c, buf, 40);
    return buf;
}

TEST_F(Enumerators, RootListsTheProviderAndItsEnumeratorByParseName) {
    ISourcesRowset* root = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_OLEDB_ENUMERATOR, nullptr, CLSCTX_INPROC_SERVER, IID_ISourcesRowset,
                               reinterpret_cast<void**>(&root)),
              S_OK);
    auto rows = sources_of(root);
    auto find = [&](const std::u16string& name) -> std::vector<std::u16string> {
        for (const auto& r : rows)
            if (r[0] == name) return r;
        return {};
    };
    auto provider = find(u"TWSQLite");
    ASSERT_FALSE(provider.empty());
    EXPECT_EQ(provider[1], clsid_text(CLSID_TWSQLITE));
    EXPECT_EQ(provider[2], u"TW OLE DB Provider for SQLite");
    EXPECT_EQ(provider[3], u"1"); // DBSOURCETYPE_DATASOURCE
    auto enumerator = find(u"TWSQLite.Enumerator");
    ASSERT_FALSE(enumerator.empty());
    EXPECT_EQ(enumerator[3], u"2"); // DBSOURCETYPE_ENUMERATOR
    for (const auto& r : rows) EXPECT_NE(r[0], u"TW.DataInitialize") << "services are not sources";

    // The parse name binds the provider's data source; names outside the
    // class table bind nothing and load nothing.
    auto* parser = query<IParseDisplayName>(root, IID_IParseDisplayName);
    IMoniker* moniker = nullptr;
    ULONG eaten = 0;
    std::u16string name = provider[1];
    ASSERT_EQ(parser->ParseDisplayName(nullptr, name.data(), &eaten, &moniker), S_OK);
    EXPECT_EQ(eaten, name.size());
    void* object = nullptr;
    EXPECT_EQ(BindMoniker(moniker, 0, IID_IDataInitialize, &object), E_NOINTERFACE);
    ASSERT_EQ(BindMoniker(moniker, 0, IID_IDBInitialize, &object), S_OK);
    static_cast<IUnknown*>(object)->Release();
    moniker->Release();
    for (std::u16string bad : {std::u16string(u"/tmp/libsomething.so"), std::u16string(u"{00000000-1111-2222-3333-444444444444}"),
                               std::u16string(u"TW.DataInitialize.1")}) {
        EXPECT_EQ(parser->ParseDisplayName(nullptr, bad.data(), &eaten, &moniker), MK_E_NOOBJECT);
        EXPECT_EQ(moniker, nullptr);
    }
    parser->Release();

    oledbsvc_set_test_hooks("fail=GetSourcesRowset:0x80004005");
    IUnknown* rowset = nullptr;
    EXPECT_EQ(root->GetSourcesRowset(nullptr, IID_IRowset, 0, nullptr, &rowset), E_FAIL);
    EXPECT_EQ(last_error(), "The providers could not be enumerated.");
    root->Release();
}

TEST_F(Enumerators, ProviderEnumeratorListsTheSqliteFilesOfItsDirectory) {
    exec_sql(dir.file("b.db"), "CREATE TABLE t(a)");
    exec_sql(dir.file("a.sqlite"), "CREATE TABLE t(a)");
    tw::test::write_file(dir.file("notes.txt"), "SQLite format 2 is not this one, and this is text anyway");
    tw::test::write_file(dir.file("c.db"), ""); // made by SQLite, nothing written yet
    tw::test::write_file(dir.file("empty.txt"), "");
    // Reached as the driver reaches it: parse name, bind context, moniker.
    ISourcesRowset* root = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_OLEDB_ENUMERATOR, nullptr, CLSCTX_INPROC_SERVER, IID_ISourcesRowset,
                               reinterpret_cast<void**>(&root)),
              S_OK);
    auto* parser = query<IParseDisplayName>(root, IID_IParseDisplayName);
    IBindCtx* bc = nullptr;
    ASSERT_EQ(CreateBindCtx(0, &bc), S_OK);
    std::u16string name = clsid_text(CLSID_TWSQLITE_ENUMERATOR);
    IMoniker* moniker = nullptr;
    ULONG eaten = 0;
    ASSERT_EQ(parser->ParseDisplayName(bc, name.data(), &eaten, &moniker), S_OK);
    ISourcesRowset* sources = nullptr;
    ASSERT_EQ(BindMoniker(moniker, 0, IID_ISourcesRowset, reinterpret_cast<void**>(&sources)), S_OK);

    // Without a location: "databases" under the stand-in root.
    EXPECT_TRUE(sources_of(sources).empty());
    exec_sql(tw::test::stand_in_root() + "/databases/main.db", "CREATE TABLE t(a)");
    auto rows = sources_of(sources);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], u16(tw::test::stand_in_root() + "/databases/main.db"));

    auto* props = query<IDBProperties>(sources, IID_IDBProperties);
    ASSERT_EQ(set_props(props, DBPROPSET_DBINIT, {text_prop(DBPROP_INIT_LOCATION, u16(dir.path()))}), S_OK);
    props->Release();
    rows = sources_of(sources);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], u16(dir.file("a.sqlite")));
    EXPECT_EQ(rows[1][0], u16(dir.file("b.db")));
    EXPECT_EQ(rows[2][0], u16(dir.file("c.db")));
    EXPECT_EQ(rows[1][3], u"1");

    sources->Release();
    moniker->Release();
    bc->Release();
    parser->Release();
    root->Release();
}

using DataLinks = ProviderTest;

IDataInitialize* service() {
    IDataInitialize* init = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_MSDAINITIALIZE, nullptr, CLSCTX_INPROC_SERVER, IID_IDataInitialize,
                               reinterpret_cast<void**>(&init)),
              S_OK);
    return init;
}

TEST_F(DataLinks, AFileOfPairsMakesAnInitialisableDataSource) {
    exec_sql(db_path, "CREATE TABLE t(a)");
    std::string link = dir.file("sales.udl");
    tw::test::write_file(link, "[oledb]\r\n; made by hand\r\nProvider=TWSQLite.1\r\nData Source=" + db_path +
                                   "\r\n\r\nExtended Properties=\"DBMSName=Other DBMS;Quote=[\"\r\nUser ID=bob\r\n");
    IDataInitialize* svc = service();
    LPOLESTR text = nullptr;
    ASSERT_EQ(svc->LoadStringFromStorage(u16(link).c_str(), &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"Provider=TWSQLite.1;Data Source=" + u16(db_path) +
                                        u";Extended Properties=\"DBMSName=Other DBMS;Quote=[\";User ID=bob");
    IDBInitialize* ds = nullptr;
    ASSERT_EQ(svc->GetDataSource(nullptr, CLSCTX_INPROC_SERVER, text, IID_IDBInitialize,
                                 reinterpret_cast<IUnknown**>(&ds)),
              S_OK)
        << last_error();
    CoTaskMemFree(text);
    ASSERT_EQ(ds->Initialize(), S_OK);
    auto* props = query<IDBProperties>(ds, IID_IDBProperties);
    VARIANT v;
    ASSERT_EQ(get_prop(props, DBPROPSET_DATASOURCEINFO, DBPROP_DBMSNAME, &v), S_OK);
    EXPECT_EQ(text_of(v), u"Other DBMS");
    VariantClear(&v);
    ASSERT_EQ(get_prop(props, DBPROPSET_DATASOURCEINFO, DBPROP_USERNAME, &v), S_OK);
    EXPECT_EQ(text_of(v), u"bob");
    VariantClear(&v);
    props->Release();
    ds->Release();

    EXPECT_EQ(svc->LoadStringFromStorage(u16(dir.file("none.udl")).c_str(), &text), HRESULT(0x80030002));
    svc->Release();
}

TEST_F(DataLinks, OnlyRegularFilesOfAFewLinesAreReadAndFailuresNameTheFile) {
    std::string big = dir.file("big.udl");
    tw::test::write_file(big, "Provider=TWSQLite.1\n; " + std::string(70000, 'x') + "\n");
    const struct {
        std::string file;
        HRESULT hr;
        const char* why;
    } cases[] = {
        {dir.file("none.udl"), STG_E_FILENOTFOUND, " cannot be found."},
        {dir.path(), STG_E_ACCESSDENIED, " is not a regular file."},
        {"/dev/zero", STG_E_ACCESSDENIED, " is not a regular file."},
        {big, STG_E_ACCESSDENIED, " is larger than 65536 bytes."},
    };
    IDataInitialize* svc = service();
    for (const auto& c : cases) {
        LPOLESTR text = nullptr;
        EXPECT_EQ(svc->LoadStringFromStorage(u16(c.file).c_str(), &text), c.hr) << c.file;
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(last_error(), "The data link file " + c.file + c.why);
    }
    svc->Release();
}

TEST_F(DataLinks, OnlyRegisteredProvidersAndKnownKeywordsAreAccepted) {
    IDataInitialize* svc = service();
    struct Case {
        std::u16string init;
        HRESULT expected;
    } cases[] = {
        {u"Provider=TWSQLite;Data Source=x.db", S_OK},
        {u"Provider=" + clsid_text(CLSID_TWSQLITE) + u";Mode=Read|Share Deny None", S_OK},
        {u"Provider=/usr/lib/libevil.so;Data Source=x.db", REGDB_E_CLASSNOTREG},
        {u"Provider=TW.OLEDBEnumerator.1", REGDB_E_CLASSNOTREG},
        {u"Data Source=x.db", DB_E_ERRORSOCCURRED},
        {u"Provider=TWSQLite.1;Integrated Security=SSPI", DB_E_ERRORSOCCURRED},
        {u"Provider=TWSQLite.1;Prompt=Sometimes", DB_E_ERRORSOCCURRED},
        {u"Provider=TWSQLite.1;Data Source=\"unterminated", DB_E_ERRORSOCCURRED},
    };
    for (const auto& c : cases) {
        IUnknown* ds = nullptr;
        EXPECT_EQ(svc->GetDataSource(nullptr, CLSCTX_INPROC_SERVER, c.init.c_str(), IID_IDBInitialize, &ds),
                  c.expected)
            << std::string(c.init.begin(), c.init.end());
        if (ds) ds->Release();
    }
    IUnknown* ds = nullptr;
    EXPECT_EQ(svc->CreateDBInstance(CLSID_TWSQLITE, nullptr, CLSCTX_INPROC_SERVER, nullptr, IID_IDBInitialize, &ds),
              S_OK);
    ds->Release();
    EXPECT_EQ(svc->CreateDBInstance(CLSID_OLEDB_ENUMERATOR, nullptr, CLSCTX_INPROC_SERVER, nullptr,
                                    IID_IDBInitialize, &ds),
              REGDB_E_CLASSNOTREG);
    svc->Release();
}

TEST_F(DataLinks, ThePasswordIsWrittenOnlyWhenAskedAndAllowed) {
    IDataInitialize* svc = service();
    auto string_of = [&](const std::u16string& init, bool include_password) {
        IUnknown* ds = nullptr;
        EXPECT_EQ(svc->GetDataSource(nullptr, CLSCTX_INPROC_SERVER, init.c_str(), IID_IUnknown, &ds), S_OK);
        LPOLESTR text = nullptr;
        EXPECT_EQ(svc->GetInitializationString(ds, include_password, &text), S_OK);
        std::u16string out = text ? text : u"";
        CoTaskMemFree(text);
        ds->Release();
        return out;
    };
    std::u16string base = u"Provider=TWSQLite.1;Data Source=a;b.db;User ID=bob;Password=pw";
    // "a;b.db" is not one value without quotes: the string is refused.
    IUnknown* ds = nullptr;
    EXPECT_EQ(svc->GetDataSource(nullptr, CLSCTX_INPROC_SERVER, base.c_str(), IID_IUnknown, &ds),
              DB_E_ERRORSOCCURRED);
    base = u"Provider=TWSQLite.1;Data Source=\"a;b.db\";User ID=bob;Password=pw";
    std::u16string without = string_of(base, true);
    EXPECT_EQ(without.find(u"pw"), std::u16string::npos);
    EXPECT_NE(without.find(u"Data Source=\"a;b.db\""), std::u16string::npos);
    EXPECT_EQ(string_of(base + u";Persist Security Info=True", false).find(u"Password"), std::u16string::npos);
    std::u16string with = string_of(base + u";Persist Security Info=True", true);
    EXPECT_NE(with.find(u"Password=pw"), std::u16string::npos);

    // Written back, a data-link file is readable by its owner only and reads back the same.
    std::string link = dir.file("out.udl");
    ASSERT_EQ(svc->WriteStringToStorage(u16(link).c_str(), with.c_str(), CREATE_NEW), S_OK);
    EXPECT_EQ(svc->WriteStringToStorage(u16(link).c_str(), with.c_str(), CREATE_NEW), HRESULT(0x80030050));
    struct stat st;
    ASSERT_EQ(stat(link.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    LPOLESTR back = nullptr;
    ASSERT_EQ(svc->LoadStringFromStorage(u16(link).c_str(), &back), S_OK);
    EXPECT_EQ(std::u16string(back), with);
    CoTaskMemFree(back);
    svc->Release();
}

} // namespace

namespace {

using namespace oledb_test;
using DataLinkPrompts = ProviderTest;

TEST_F(DataLinkPrompts, TheHooksAnswerForTheUserAndWithoutThemTheUserCancels) {
    IDBPromptInitialize* prompt = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DataLinks, nullptr, CLSCTX_INPROC_SERVER, IID_IDBPromptInitialize,
                               reinterpret_cast<void**>(&prompt)),
              S_OK);
    LPOLESTR file = nullptr;
    EXPECT_EQ(prompt->PromptFileName(nullptr, 0, nullptr, nullptr, &file), DB_E_CANCELED);
    EXPECT_EQ(file, nullptr);
    oledbsvc_set_test_hooks("promptfile=/tmp/chosen.udl");
    ASSERT_EQ(prompt->PromptFileName(nullptr, 0, nullptr, nullptr, &file), S_OK);
    EXPECT_EQ(std::u16string(file), u"/tmp/chosen.udl");
    CoTaskMemFree(file);

    exec_sql(db_path, "CREATE TABLE t(a)");
    IUnknown* ds = nullptr;
    EXPECT_EQ(prompt->PromptDataSource(nullptr, nullptr, 0, 0, nullptr, nullptr, IID_IDBInitialize, &ds),
              DB_E_CANCELED);
    oledbsvc_set_test_hooks(("prompt=" + db_path).c_str());
    ASSERT_EQ(prompt->PromptDataSource(nullptr, nullptr, 0, 0, nullptr, nullptr, IID_IDBInitialize, &ds), S_OK);
    EXPECT_EQ(static_cast<IDBInitialize*>(static_cast<void*>(ds))->Initialize(), S_OK);
    ds->Release();
    prompt->Release();
}

// Without the hook the file dialog is a dialog like the others: the user
// types a file name (relative to the directory offered) and opens it, or
// cancels; Open without a name leaves the dialog open.
TEST_F(DataLinkPrompts, TheFileDialogIsAnsweredAsTheUserAnswersIt) {
    IDBPromptInitialize* prompt = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DataLinks, nullptr, CLSCTX_INPROC_SERVER, IID_IDBPromptInitialize,
                               reinterpret_cast<void**>(&prompt)),
              S_OK);
    LPOLESTR file = nullptr;
    w32_set_dialog_script("show\ntext 1152\nok\ntext 1152 sales.udl\nok\n");
    testing::internal::CaptureStdout();
    ASSERT_EQ(prompt->PromptFileName(nullptr, 0, u"/data/links", u"first.udl", &file), S_OK);
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::u16string(file), u"/data/links/sales.udl");
    CoTaskMemFree(file);
    EXPECT_NE(shown.find("Select Data Link File\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[1152] edit: first.udl"), std::string::npos) << shown;

    w32_set_dialog_script("text 1152 /abs/other.udl\ncancel\n");
    EXPECT_EQ(prompt->PromptFileName(nullptr, 0, nullptr, nullptr, &file), DB_E_CANCELED);
    EXPECT_EQ(file, nullptr);
    w32_set_dialog_script("text 1152 /abs/other.udl\nok\n");
    ASSERT_EQ(prompt->PromptFileName(nullptr, 0, u"/ignored", nullptr, &file), S_OK);
    EXPECT_EQ(std::u16string(file), u"/abs/other.udl");
    CoTaskMemFree(file);
    w32_set_dialog_script(nullptr);
    prompt->Release();
}

} // namespace
