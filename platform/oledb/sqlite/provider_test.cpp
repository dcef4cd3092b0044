// The provider over SQLite: data source, properties, literals, sessions,
// transactions, table and schema rowsets, on real SQLite files.

#include <cstddef>
#include <initializer_list>
#include <map>

#include "provider_test_support.h"

namespace {

using namespace oledb_test;

using DataSource = ProviderTest;

// Checks what an initialised data source tells about itself, and which values come from the
// initialisation properties: the user name, the path of the file, and the two settings in the
// provider string. It ends by showing that initialisation closes those properties to change.
TEST_F(DataSource, ReportsTheFileAndTheProviderStringAfterInitialize) {
    exec_sql(db_path, "CREATE TABLE t(a INTEGER)");
    // The provider string is a list of name=value settings parted by semicolons. DBMSName replaces
    // the product name the data source reports, and IsoLevels its mask of isolation levels.
    IDBInitialize* init = open({text_prop(DBPROP_AUTH_USERID, u"alice"),
                                text_prop(DBPROP_AUTH_PASSWORD, u"secret"),
                                text_prop(DBPROP_INIT_PROVIDERSTRING, u"DBMSName=Microsoft SQL Server; IsoLevels=0x1000")});
    auto* props = query<IDBProperties>(init, IID_IDBProperties);
    struct Expect {
        DBPROPID id;
        std::u16string text;
    } texts[] = {{DBPROP_DBMSNAME, u"Microsoft SQL Server"},
                 {DBPROP_DATASOURCENAME, u16(db_path)},
                 {DBPROP_USERNAME, u"alice"},
                 {DBPROP_PROVIDERNAME, u"oledbsvc.so"},
                 {DBPROP_TABLETERM, u"table"}};
    for (const auto& e : texts) {
        VARIANT v;
        // EXPECT rather than ASSERT, so one wrong property does not hide the others; the property
        // id in the next message tells which one it was.
        EXPECT_EQ(get_prop(props, DBPROPSET_DATASOURCEINFO, e.id, &v), S_OK);
        EXPECT_EQ(text_of(v), e.text) << e.id;
        VariantClear(&v);
    }
    VARIANT v;
    // An ASSERT, because the checks after it read v. A VT_I4 value owns no memory, so v can be
    // filled again below without being cleared.
    ASSERT_EQ(get_prop(props, DBPROPSET_DATASOURCEINFO, DBPROP_SUPPORTEDTXNISOLEVELS, &v), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 0x1000);
    ASSERT_EQ(get_prop(props, DBPROPSET_DATASOURCEINFO, DBPROP_DBMSVER, &v), S_OK);
    // Two digits, a dot, two digits, a dot and four digits: 2 + 1 + 2 + 1 + 4 = 10.
    EXPECT_EQ(text_of(v).size(), 10u); // ##.##.####
    VariantClear(&v);
    // The initialisation properties are fixed once the data source is initialised.
    std::vector<DBPROPSTATUS> status;
    // With its only property refused, the call as a whole fails. When at least one property is
    // accepted the answer is DB_S_ERRORSOCCURRED instead, as the next test shows.
    EXPECT_EQ(set_props(props, DBPROPSET_DBINIT, {int_prop(DBPROP_INIT_TIMEOUT, 5)}, &status), DB_E_ERRORSOCCURRED);
    EXPECT_EQ(init->Initialize(), DB_E_ALREADYINITIALIZED);
    props->Release();
    // A count of zero proves that no interface pointer handed out during the test is still held,
    // so props has to be released first.
    EXPECT_EQ(init->Release(), 0u);
}

TEST_F(DataSource, PropertyInfoListsWhatIsSupportedAndHooksHideProperties) {
    IDBInitialize* init = new_data_source();
    auto* props = query<IDBProperties>(init, IID_IDBProperties);
    // Asks for the descriptions of a whole property group and picks out the flags of one property.
    // all names the group, set the property set in which the property is expected.
    auto flags_of = [&](REFGUID all, REFGUID set, DBPROPID id) -> long {
        // No ids are listed: a group GUID such as DBPROPSET_DBINITALL stands for its whole group
        // of properties.
        DBPROPIDSET ids{nullptr, 0, all};
        ULONG count = 0;
        DBPROPINFOSET* sets = nullptr;
        OLECHAR* text = nullptr;
        EXPECT_EQ(props->GetPropertyInfo(1, &ids, &count, &sets, &text), S_OK);
        // Stays -1 when the property is not listed, which the checks below use as the sign that it
        // is not supported. Real flags are positive.
        long flags = -1;
        for (ULONG i = 0; i < count; ++i) {
            if (sets[i].guidPropertySet == set)
                for (ULONG k = 0; k < sets[i].cPropertyInfos; ++k)
                    if (sets[i].rgPropertyInfos[k].dwPropertyID == id) flags = long(sets[i].rgPropertyInfos[k].dwFlags);
            // Each set owns its array of descriptions, so that goes before the array of sets. The
            // text buffer is a separate allocation, freed once.
            CoTaskMemFree(sets[i].rgPropertyInfos);
        }
        CoTaskMemFree(sets);
        CoTaskMemFree(text);
        return flags;
    };
    EXPECT_EQ(flags_of(DBPROPSET_DBINITALL, DBPROPSET_DBINIT, DBPROP_INIT_LCID),
              long(DBPROPFLAGS_DBINIT | DBPROPFLAGS_READ | DBPROPFLAGS_WRITE));
    EXPECT_EQ(flags_of(DBPROPSET_DBINITALL, DBPROPSET_DBINIT, DBPROP_AUTH_INTEGRATED), -1); // SQLite has no logins
    EXPECT_GT(flags_of(DBPROPSET_DATASOURCEINFOALL, DBPROPSET_DATASOURCEINFO, DBPROP_SUPPORTEDTXNISOLEVELS), 0);
    EXPECT_GT(flags_of(DBPROPSET_DATASOURCEALL, DBPROPSET_DATASOURCE, DBPROP_MULTIPLECONNECTIONS), 0);

    // The hook works on an object that already exists: the same props listed DBPROP_INIT_LCID a
    // moment ago and no longer does.
    oledbsvc_set_test_hooks("unsupported=DBPROP_INIT_LCID,DBPROP_IDENTIFIERCASE");
    EXPECT_EQ(flags_of(DBPROPSET_DBINITALL, DBPROPSET_DBINIT, DBPROP_INIT_LCID), -1);
    EXPECT_EQ(flags_of(DBPROPSET_DATASOURCEINFOALL, DBPROPSET_DATASOURCEINFO, DBPROP_IDENTIFIERCASE), -1);
    std::vector<DBPROPSTATUS> status;
    // A hidden property is also refused when set, but it does not stop the other one. The mixed
    // result gives DB_S_ERRORSOCCURRED, with the statuses in the order in which the properties
    // were passed.
    EXPECT_EQ(set_props(props, DBPROPSET_DBINIT,
                        {int_prop(DBPROP_INIT_LCID, 0x409), text_prop(DBPROP_INIT_DATASOURCE, u16(db_path))}, &status),
              DB_S_ERRORSOCCURRED);
    EXPECT_EQ(status, (std::vector<DBPROPSTATUS>{DBPROPSTATUS_NOTSUPPORTED, DBPROPSTATUS_OK}));

    props->Release();
    init->Release();
}

TEST_F(DataSource, FailuresCarrySqlStateAndNativeError) {
    // The file exists but does not begin with SQLite's header, so Initialize has something to open
    // and then fails on its content.
    tw::test::write_file(db_path, "this is no database, only text that is long enough to be read");
    IDBInitialize* init = new_data_source();
    auto* props = query<IDBProperties>(init, IID_IDBProperties);
    ASSERT_EQ(set_props(props, DBPROPSET_DBINIT, {text_prop(DBPROP_INIT_DATASOURCE, u16(db_path))}), S_OK);
    EXPECT_TRUE(FAILED(init->Initialize()));
    std::string state;
    LONG native = 0;
    // Only part of the message is compared, while the SQLSTATE and SQLite's own result code are
    // checked exactly, since those are what a program can branch on.
    EXPECT_NE(last_error(&state, &native).find("not a database"), std::string::npos);
    EXPECT_EQ(state, "08001");
    EXPECT_EQ(native, SQLITE_NOTADB);

    // Reading only does not create a missing file.
    std::string missing = dir.file("missing.db");
    // A failed Initialize leaves the data source uninitialised, so its properties can still be set
    // and the same object tried again with another file.
    ASSERT_EQ(set_props(props, DBPROPSET_DBINIT,
                        {text_prop(DBPROP_INIT_DATASOURCE, u16(missing)), int_prop(DBPROP_INIT_MODE, DB_MODE_READ)}),
              S_OK);
    EXPECT_TRUE(FAILED(init->Initialize()));
    // SQLite's default open mode would create the file, so its absence shows that the read mode
    // reached the open call.
    EXPECT_FALSE(tw::test::file_exists(missing));

    // The hook names a method and the HRESULT it is to answer. The file is still missing here, yet
    // the result is the code from the hook and not the earlier open error.
    oledbsvc_set_test_hooks("fail=Initialize:0x80040E4D");
    EXPECT_EQ(init->Initialize(), DB_SEC_E_AUTH_FAILED);
    props->Release();
    init->Release();
}

// Follows a data source that is told to prompt. No file name is set by this test; the hook plays
// the part of the user, first by cancelling and then by naming a file.
TEST_F(DataSource, PromptingIsAnsweredByTheHook) {
    exec_sql(db_path, "CREATE TABLE t(a)");
    IDBInitialize* init = new_data_source();
    auto* props = query<IDBProperties>(init, IID_IDBProperties);
    Prop prompt{DBPROP_INIT_PROMPT, {}};
    // The prompt property is a 16-bit integer, so the variant is filled by hand with its type and
    // the matching member.
    prompt.value.vt = VT_I2;
    prompt.value.iVal = DBPROMPT_COMPLETE;
    ASSERT_EQ(set_props(props, DBPROPSET_DBINIT, {prompt}), S_OK);
    oledbsvc_set_test_hooks("prompt=cancel");
    EXPECT_EQ(init->Initialize(), DB_E_CANCELED);
    // The path after "prompt=" stands for the user's choice. The cancelled attempt before it left
    // the data source uninitialised, so Initialize may be called again.
    oledbsvc_set_test_hooks(("prompt=" + db_path).c_str());
    ASSERT_EQ(init->Initialize(), S_OK);
    VARIANT v;
    // The name reported comes from the prompt's answer, which shows that the choice was taken over
    // as the data source.
    ASSERT_EQ(get_prop(props, DBPROPSET_DATASOURCEINFO, DBPROP_DATASOURCENAME, &v), S_OK);
    EXPECT_EQ(text_of(v), u16(db_path));
    VariantClear(&v);
    props->Release();
    init->Release();
}

// Checks the literals a client uses to build names, under three settings of the quote: none given,
// a bracket, and quoting switched off.
TEST_F(DataSource, LiteralsNameLimitsAndTheQuote) {
    struct Case {
        std::u16string provider_string;
        bool quote_supported;
        std::u16string quote;
    } cases[] = {{u"", true, u"\""}, {u"Quote=[", true, u"["}, {u"Quote=none", false, u""}};
    for (const auto& c : cases) {
        // A data source is opened for each case, because the provider string is an initialisation
        // property and cannot change afterwards.
        IDBInitialize* init = open({text_prop(DBPROP_INIT_PROVIDERSTRING, c.provider_string)});
        auto* info = query<IDBInfo>(init, IID_IDBInfo);
        DBLITERAL wanted[] = {DBLITERAL_CATALOG_NAME, DBLITERAL_SCHEMA_NAME, DBLITERAL_TABLE_NAME, DBLITERAL_QUOTE};
        ULONG count = 0;
        DBLITERALINFO* literals = nullptr;
        OLECHAR* chars = nullptr;
        // Catalog and schema names are unsupported in each case, so the call reports a partial
        // success even when the quote is supported.
        EXPECT_EQ(info->GetLiteralInfo(4, wanted, &count, &literals, &chars), DB_S_ERRORSOCCURRED);
        // Unsupported literals still get an entry, in the order asked, so the indexes 0 to 3 below
        // match the wanted array.
        ASSERT_EQ(count, 4u);
        EXPECT_FALSE(literals[0].fSupported); // no catalogs
        EXPECT_FALSE(literals[1].fSupported); // no owners
        EXPECT_TRUE(literals[2].fSupported);
        EXPECT_EQ(literals[2].cchMaxLen, 128u);
        EXPECT_EQ(bool(literals[3].fSupported), c.quote_supported);
        // The value is read only for a supported quote, since building a string from a null
        // pointer is undefined.
        if (c.quote_supported) {
            EXPECT_EQ(std::u16string(literals[3].pwszLiteralValue), c.quote);
        }
        // The literal strings lie in the chars buffer, so both blocks are freed only after the
        // values have been compared.
        CoTaskMemFree(literals);
        CoTaskMemFree(chars);
        info->Release();
        init->Release();
    }
}

using Session = ProviderTest;

// Covers how sessions hang together with their data source: commands can be created, the way back
// leads to the same object, and open sessions keep it initialised. Hooks then take interfaces away
// from the data source and from new sessions.
TEST_F(Session, CommandsComeFromTheCommandSideAndHooksRemoveInterfaces) {
    IDBInitialize* init = open();
    auto* factory = query<IDBCreateSession>(init, IID_IDBCreateSession);
    IUnknown* session = nullptr;
    ASSERT_EQ(factory->CreateSession(nullptr, IID_IUnknown, &session), S_OK);
    auto* create = query<IDBCreateCommand>(session, IID_IDBCreateCommand);
    IUnknown* command = nullptr;
    ASSERT_EQ(create->CreateCommand(nullptr, IID_ICommandText, &command), S_OK);
    ASSERT_NE(command, nullptr);
    command->Release();
    auto* source = query<IGetDataSource>(session, IID_IGetDataSource);
    IUnknown* back = nullptr;
    EXPECT_EQ(source->GetDataSource(IID_IDBInitialize, &back), S_OK);
    // Compares identity, not just a working interface: the session must answer with the very
    // object it was created from. The pointer carries a reference of its own, released next.
    EXPECT_EQ(back, static_cast<IUnknown*>(init));
    back->Release();
    // A data source with open sessions stays initialised.
    EXPECT_EQ(init->Uninitialize(), DB_E_OBJECTOPEN);
    // Each interface taken from the session holds a reference to it, so all three releases are
    // needed before Uninitialize can succeed.
    source->Release();
    create->Release();
    session->Release();
    EXPECT_EQ(init->Uninitialize(), S_OK);
    // Uninitialize does not use the object up; with its properties still in place it can be
    // initialised again, and the hook checks below rely on that.
    EXPECT_EQ(init->Initialize(), S_OK);

    // Hooks are parted by semicolons, the interfaces of one hook by commas. The number is the
    // HRESULT that CreateSession is to answer, checked below as E_NOINTERFACE.
    oledbsvc_set_test_hooks("nointerface=IDBInfo,ITransactionLocal;fail=CreateSession:0x80004002");
    void* none = nullptr;
    EXPECT_EQ(init->QueryInterface(IID_IDBInfo, &none), E_NOINTERFACE);
    EXPECT_EQ(factory->CreateSession(nullptr, IID_IUnknown, &session), E_NOINTERFACE);
    // A new hook text replaces the old one: the forced failure of CreateSession is gone, and only
    // the transaction interface stays hidden.
    oledbsvc_set_test_hooks("nointerface=ITransactionLocal");
    ASSERT_EQ(factory->CreateSession(nullptr, IID_IUnknown, &session), S_OK);
    EXPECT_EQ(session->QueryInterface(IID_ITransactionLocal, &none), E_NOINTERFACE);
    session->Release();
    factory->Release();
    init->Release();
}

// A session with the transaction interface, over db_path.
struct Opened {
    IDBInitialize* init = nullptr;
    IUnknown* session = nullptr;
    ITransactionLocal* txn = nullptr;
    // Releases in the reverse order of creation, so the session goes before its data source.
    // Members a test did not fill are null and skipped. The pointers are not reset, so it may be
    // called only once.
    void close() {
        if (txn) txn->Release();
        if (session) session->Release();
        if (init) init->Release();
    }
};

// Walks one session through its transaction states and uses a second connection to see the lock
// from outside. A transaction is refused a Commit or Abort before it starts, and a second start
// while it runs.
TEST_F(Session, TransactionsHoldTheirLocksUntilCommitOrAbort) {
    exec_sql(db_path, "CREATE TABLE t(a INTEGER); INSERT INTO t VALUES (1)");
    Opened o;
    o.init = open();
    auto* factory = query<IDBCreateSession>(o.init, IID_IDBCreateSession);
    ASSERT_EQ(factory->CreateSession(nullptr, IID_IUnknown, &o.session), S_OK);
    factory->Release();
    o.txn = query<ITransactionLocal>(o.session, IID_ITransactionLocal);

    // Ending a transaction that was not started is an error of its own and leaves the session
    // usable, as the start below shows.
    EXPECT_EQ(o.txn->Commit(FALSE, XACTTC_SYNC, 0), XACT_E_NOTRANSACTION);
    EXPECT_EQ(o.txn->Abort(nullptr, FALSE, FALSE), XACT_E_NOTRANSACTION);
    ULONG level = 0;
    ASSERT_EQ(o.txn->StartTransaction(ISOLATIONLEVEL_SERIALIZABLE, 0, nullptr, &level), S_OK);
    // The level is the nesting depth, 1 for an outermost transaction. A second start is refused
    // next, so it does not reach 2 here.
    EXPECT_EQ(level, 1u);
    EXPECT_EQ(o.txn->StartTransaction(ISOLATIONLEVEL_READCOMMITTED, 0, nullptr, nullptr), XACT_E_XTIONEXISTS);

    // Reading the table inside the transaction keeps other writers out
    // until the transaction ends.
    auto* open_rowset = query<IOpenRowset>(o.session, IID_IOpenRowset);
    DBID table{};
    table.eKind = DBKIND_NAME;
    std::u16string name = u"t";
    // The DBID only points into name, so the string must outlive the calls that use it.
    table.uName.pwszName = name.data();
    IUnknown* rowset = nullptr;
    ASSERT_EQ(open_rowset->OpenRowset(nullptr, &table, nullptr, IID_IRowset, 0, nullptr, &rowset), S_OK);
    EXPECT_EQ(read_rows(rowset), (std::vector<std::vector<std::u16string>>{{u"1"}}));
    // Released before the other connection tries to write, so the lock seen below is held by the
    // transaction and not by an open rowset.
    rowset->Release();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &other), SQLITE_OK);
    // This connection sets no busy timeout, so SQLite answers at once instead of waiting for the
    // lock.
    EXPECT_EQ(sqlite3_exec(other, "INSERT INTO t VALUES (2)", nullptr, nullptr, nullptr), SQLITE_BUSY);
    EXPECT_EQ(o.txn->Commit(FALSE, XACTTC_SYNC, 0), S_OK);
    // The same statement on the same connection now succeeds, which pins the earlier refusal on
    // the open transaction alone.
    EXPECT_EQ(sqlite3_exec(other, "INSERT INTO t VALUES (2)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    ASSERT_EQ(o.txn->StartTransaction(ISOLATIONLEVEL_READCOMMITTED, 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(o.txn->Abort(nullptr, FALSE, FALSE), S_OK);
    // Abort has ended the transaction, so there is nothing left to commit.
    EXPECT_EQ(o.txn->Commit(FALSE, XACTTC_SYNC, 0), XACT_E_NOTRANSACTION);

    // A missing table is reported with its SQLSTATE.
    name = u"nothere";
    // Assigning a longer text may move the string's buffer, so the pointer in the DBID is set
    // again.
    table.uName.pwszName = name.data();
    // The failure is checked three ways: as an HRESULT here, then by the message and the SQLSTATE
    // of the error object.
    EXPECT_EQ(open_rowset->OpenRowset(nullptr, &table, nullptr, IID_IRowset, 0, nullptr, &rowset), DB_E_NOTABLE);
    std::string state;
    EXPECT_EQ(last_error(&state), "no such table: nothere");
    EXPECT_EQ(state, "42S02");
    open_rowset->Release();
    o.close();
}

// Checks that StartTransaction agrees with the mask the data source reports. With 0x1000
// serializable is refused and read committed accepted; with 0 a named level is refused, and
// leaving the level unspecified still starts a transaction.
TEST_F(Session, IsolationLevelsFollowWhatTheDataSourceReports) {
    struct Case {
        std::u16string levels;
        ISOLEVEL asked;
        HRESULT expected;
    } cases[] = {
        {u"", ISOLATIONLEVEL_SERIALIZABLE, S_OK},
        {u"", ISOLATIONLEVEL_READUNCOMMITTED, S_OK},
        {u"IsoLevels=0x1000", ISOLATIONLEVEL_SERIALIZABLE, XACT_E_ISOLATIONLEVEL},
        {u"IsoLevels=0x1000", ISOLATIONLEVEL_READCOMMITTED, S_OK},
        {u"IsoLevels=0x1000", ISOLATIONLEVEL_READUNCOMMITTED, S_OK}, // a higher level honours it
        {u"IsoLevels=0", ISOLATIONLEVEL_READCOMMITTED, XACT_E_ISOLATIONLEVEL},
        {u"IsoLevels=0", ISOLATIONLEVEL_UNSPECIFIED, S_OK},
    };
    for (const auto& c : cases) {
        // Each case needs its own data source, since IsoLevels is fixed at initialisation. No case
        // commits or aborts; the interfaces are simply released at its end.
        Opened o;
        o.init = open({text_prop(DBPROP_INIT_PROVIDERSTRING, c.levels)});
        auto* factory = query<IDBCreateSession>(o.init, IID_IDBCreateSession);
        ASSERT_EQ(factory->CreateSession(nullptr, IID_IUnknown, &o.session), S_OK);
        factory->Release();
        o.txn = query<ITransactionLocal>(o.session, IID_ITransactionLocal);
        // The levels text is plain ASCII, so it can be narrowed character by character for the
        // failure message.
        EXPECT_EQ(o.txn->StartTransaction(c.asked, 0, nullptr, nullptr), c.expected)
            << std::string(c.levels.begin(), c.levels.end()) << " " << c.asked;
        o.close();
    }
}

// Builds a small catalog and reads it back through the schema rowsets. Columns are addressed by
// zero-based position, one less than their ordinal in the rowset, so table names in
// DBSCHEMA_TABLES are at index 2.
TEST_F(Session, SchemaRowsetsDescribeTheCatalog) {
    // The statements cover what is checked below: a sized text, a decimal with precision and
    // scale, a foreign key, a unique descending index and a view. The key of emp is declared apart
    // from its column.
    exec_sql(db_path,
             "CREATE TABLE dept(id INTEGER PRIMARY KEY, name VARCHAR(30) NOT NULL);"
             "CREATE TABLE emp(id INTEGER, dept_id INTEGER REFERENCES dept(id), salary DECIMAL(10,2), "
             "  note TEXT, PRIMARY KEY (id));"
             "CREATE UNIQUE INDEX emp_salary ON emp(salary DESC);"
             "CREATE VIEW rich AS SELECT * FROM emp WHERE salary > 100");
    Opened o;
    o.init = open();
    auto* factory = query<IDBCreateSession>(o.init, IID_IDBCreateSession);
    ASSERT_EQ(factory->CreateSession(nullptr, IID_IUnknown, &o.session), S_OK);
    factory->Release();
    auto* schema = query<IDBSchemaRowset>(o.session, IID_IDBSchemaRowset);

    // Fetches one schema rowset as rows of text. Restrictions are matched by position; an empty
    // string leaves that position unrestricted, so {"", "", "emp"} filters by the third one alone.
    auto rows_of = [&](REFGUID g, std::vector<std::u16string> restrictions) {
        std::vector<VARIANT> values(restrictions.size());
        for (size_t i = 0; i < restrictions.size(); ++i) {
            // An untouched variant is VT_EMPTY, which means no restriction. An empty BSTR would
            // instead ask for an empty name.
            VariantInit(&values[i]);
            if (!restrictions[i].empty()) {
                values[i].vt = VT_BSTR;
                values[i].bstrVal = SysAllocString(restrictions[i].c_str());
            }
        }
        IUnknown* rowset = nullptr;
        HRESULT hr = schema->GetRowset(nullptr, g, ULONG(values.size()), values.data(), IID_IRowset, 0, nullptr,
                                       &rowset);
        // The restrictions belong to the caller, so their strings are freed whether or not
        // GetRowset succeeded.
        for (auto& v : values) VariantClear(&v);
        EXPECT_EQ(hr, S_OK);
        std::vector<std::vector<std::u16string>> rows;
        if (rowset) {
            rows = read_rows(rowset);
            rowset->Release();
        }
        return rows;
    };

    // Restricting the type to TABLE leaves out the view, so two of the three objects remain, with
    // dept before emp.
    auto tables = rows_of(DBSCHEMA_TABLES, {u"", u"", u"", u"TABLE"});
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0][2], u"dept");
    EXPECT_EQ(tables[0][0], u"<null>");
    // The view was created as "rich", so the match ignores case. at() throws on an empty result,
    // where [] would read outside the vector.
    EXPECT_EQ(rows_of(DBSCHEMA_TABLES, {u"", u"", u"RICH"}).at(0)[3], u"VIEW");

    auto columns = rows_of(DBSCHEMA_COLUMNS, {u"", u"", u"emp"});
    ASSERT_EQ(columns.size(), 4u);
    // name, ordinal, nullable, data type, character length, precision, scale
    auto col = [&](size_t i) {
        // Picks the seven checked values out of a row, so that a column's description can be
        // compared in one step.
        return std::vector<std::u16string>{columns[i][3], columns[i][6], columns[i][10], columns[i][11],
                                           columns[i][13], columns[i][15], columns[i][16]};
    };
    // id is not nullable although NOT NULL is not written: an INTEGER PRIMARY KEY is the row id in
    // SQLite. Type 3 is DBTYPE_I4, with a precision of 10 digits.
    EXPECT_EQ(col(0), (std::vector<std::u16string>{u"id", u"1", u"0", u"3", u"<null>", u"10", u"<null>"}));
    // DECIMAL(10,2) becomes type 131, DBTYPE_NUMERIC, and its two sizes end up as precision 10 and
    // scale 2. A number has no character length.
    EXPECT_EQ(col(2), (std::vector<std::u16string>{u"salary", u"3", u"1", u"131", u"<null>", u"10", u"2"}));
    // TEXT is told as 129, DBTYPE_STR, the narrow string type.
    EXPECT_EQ(col(3)[3], u"129");
    EXPECT_EQ(rows_of(DBSCHEMA_COLUMNS, {u"", u"", u"dept"}).at(1)[13], u"30");

    auto keys = rows_of(DBSCHEMA_PRIMARY_KEYS, {u"", u"", u"emp"});
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0][3], u"id");

    // The third restriction is the table that is referred to, so asking for dept finds the key
    // declared in emp. Index 3 is the column in dept, 8 and 9 the table and column that refer to
    // it.
    auto fks = rows_of(DBSCHEMA_FOREIGN_KEYS, {u"", u"", u"dept"});
    ASSERT_EQ(fks.size(), 1u);
    EXPECT_EQ(fks[0][8], u"emp");
    EXPECT_EQ(fks[0][9], u"dept_id");
    EXPECT_EQ(fks[0][3], u"id");

    // For indexes the third restriction is the index name; the table name would be the fifth and
    // is left open here.
    auto indexes = rows_of(DBSCHEMA_INDEXES, {u"", u"", u"emp_salary", u"", u""});
    ASSERT_EQ(indexes.size(), 1u);
    EXPECT_EQ(indexes[0][2], u"emp");
    EXPECT_EQ(indexes[0][7], u"1"); // unique
    EXPECT_EQ(indexes[0][17], u"salary");
    EXPECT_EQ(indexes[0][20], u"2"); // descending

    // Without restrictions the vector is empty and a count of 0 is passed.
    EXPECT_FALSE(rows_of(DBSCHEMA_PROVIDER_TYPES, {}).empty());
    // An empty list of procedures is still a rowset: rows_of() expects S_OK, unlike the schema
    // below, which is refused.
    EXPECT_TRUE(rows_of(DBSCHEMA_PROCEDURES, {}).empty());

    IUnknown* none = nullptr;
    EXPECT_EQ(schema->GetRowset(nullptr, DBSCHEMA_ASSERTIONS, 0, nullptr, IID_IRowset, 0, nullptr, &none),
              E_INVALIDARG);
    schema->Release();
    o.close();
}

} // namespace

namespace {

using namespace oledb_test;

// A session's table and index definition interfaces over db_path.
class Definition : public ProviderTest {
protected:
    IDBInitialize* init = nullptr;
    IUnknown* session = nullptr;
    ITableDefinition* tables = nullptr;
    IIndexDefinition* indexes = nullptr;

    // The base fixture is set up first, because open() and db_path come from it. A failed ASSERT
    // returns early and leaves the later members null.
    void SetUp() override {
        ProviderTest::SetUp();
        init = open();
        auto* factory = query<IDBCreateSession>(init, IID_IDBCreateSession);
        ASSERT_EQ(factory->CreateSession(nullptr, IID_IUnknown, &session), S_OK);
        factory->Release();
        tables = query<ITableDefinition>(session, IID_ITableDefinition);
        indexes = query<IIndexDefinition>(session, IID_IIndexDefinition);
    }
    void TearDown() override {
        // Releases what was taken from the session, then the session, then the data source. The
        // null check covers a SetUp that stopped halfway. The base fixture is torn down last.
        for (IUnknown* object : std::initializer_list<IUnknown*>{indexes, tables, session, init})
            if (object) object->Release();
        ProviderTest::TearDown();
    }
};

// Takes the string by non-const reference because the DBID points into its buffer. The string must
// outlive the DBID and not be changed while it is in use; a temporary cannot be passed.
DBID name_id(std::u16string& name) {
    DBID id{};
    id.eKind = DBKIND_NAME;
    id.uName.pwszName = name.data();
    return id;
}

// The SQL SQLite keeps for a table or an index.
std::string stored_sql(const std::string& path, const std::string& name) {
    // Reads through a connection of its own, so it sees what has been committed to the file, and
    // nothing of the session's temp schema.
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    std::string out;
    // The name is bound as a parameter, so names with quotes or dots need no escaping here.
    sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name = ?1", -1, &st, nullptr);
    // SQLITE_STATIC makes SQLite keep the pointer without copying, which works because name
    // outlives the statement.
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_STATIC);
    // A missing object gives no row, and an object without stored SQL gives a null text. Both end
    // in an empty string, which the tests read as "not there".
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Takes one table through its life: created, extended, indexed, given defaults, renamed and
// dropped. After the steps that change the schema, the SQL kept by SQLite is compared with what
// the call should have written. The steps build on one another, so their order matters.
TEST_F(Definition, TablesColumnsAndIndexesBecomeSqliteDdl) {
    // The second column's name holds a quote and a semicolon. It has to arrive as one identifier
    // and not end the statement.
    std::u16string table = u"orders", id = u"id", name = u"we\"ird; DROP TABLE x", amount = u"amount";
    DBPROP not_null{};
    not_null.dwPropertyID = DBPROP_COL_NULLABLE;
    not_null.vValue.vt = VT_BOOL;
    not_null.vValue.boolVal = VARIANT_FALSE;
    DBPROP autoinc{};
    autoinc.dwPropertyID = DBPROP_COL_AUTOINCREMENT;
    autoinc.vValue.vt = VT_BOOL;
    autoinc.vValue.boolVal = VARIANT_TRUE;
    // The sets point at the properties and the columns point at the sets. All of them live on the
    // stack for the whole test, so the statuses written back can be read here.
    DBPROPSET name_props{&not_null, 1, DBPROPSET_COLUMN};
    DBPROPSET id_props{&autoinc, 1, DBPROPSET_COLUMN};
    DBCOLUMNDESC columns[3] = {};
    columns[0].dbcid = name_id(id);
    columns[0].wType = DBTYPE_I4;
    columns[0].rgPropertySets = &id_props;
    columns[0].cPropertySets = 1;
    columns[1].dbcid = name_id(name);
    columns[1].wType = DBTYPE_STR;
    columns[1].ulColumnSize = 20;
    columns[1].rgPropertySets = &name_props;
    columns[1].cPropertySets = 1;
    columns[2].dbcid = name_id(amount);
    columns[2].wType = DBTYPE_NUMERIC;
    // Precision and scale are used for the numeric column, while the text column takes its size
    // from ulColumnSize: DECIMAL(10,2) and VARCHAR(20).
    columns[2].bPrecision = 10;
    columns[2].bScale = 2;
    DBID table_id = name_id(table);
    DBID* made = nullptr;
    ASSERT_EQ(tables->CreateTable(nullptr, &table_id, 3, columns, IID_NULL, 0, nullptr, &made, nullptr), S_OK)
        << last_error();
    EXPECT_EQ(std::u16string(made->uName.pwszName), u"orders");
    // The returned DBID belongs to the caller and its name is a separate allocation, so the name
    // is freed before the structure that points to it.
    CoTaskMemFree(made->uName.pwszName);
    CoTaskMemFree(made);
    EXPECT_EQ(not_null.dwStatus, DBPROPSTATUS_OK);
    // The whole statement is compared. The autoincrement column becomes INTEGER PRIMARY KEY
    // AUTOINCREMENT, the only form in which SQLite accepts the word, and the quote inside the
    // second name is doubled.
    EXPECT_EQ(stored_sql(db_path, "orders"),
              "CREATE TABLE \"orders\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
              "\"we\"\"ird; DROP TABLE x\" VARCHAR(20) NOT NULL, \"amount\" DECIMAL(10,2))");
    EXPECT_EQ(tables->CreateTable(nullptr, &table_id, 3, columns, IID_NULL, 0, nullptr, nullptr, nullptr),
              DB_E_DUPLICATETABLEID);

    std::u16string note = u"note";
    DBCOLUMNDESC extra{};
    extra.dbcid = name_id(note);
    extra.wType = DBTYPE_WSTR;
    ASSERT_EQ(tables->AddColumn(&table_id, &extra, nullptr), S_OK);
    // The same descriptor again: the first call has added the column, so its name is now taken.
    EXPECT_EQ(tables->AddColumn(&table_id, &extra, nullptr), DB_E_DUPLICATECOLUMNID);

    // An index: unique, descending, named by the provider; clustered is
    // taken as a plain index, a primary key cannot be added.
    DBID amount_id = name_id(amount);
    DBINDEXCOLUMNDESC key{&amount_id, DBINDEX_COL_ORDER_DESC};
    DBPROP unique{};
    unique.dwPropertyID = DBPROP_INDEX_UNIQUE;
    unique.vValue.vt = VT_BOOL;
    unique.vValue.boolVal = VARIANT_TRUE;
    DBPROPSET index_props{&unique, 1, DBPROPSET_INDEX};
    DBID* index = nullptr;
    // With no index id given the provider makes up a name from the table and a number, and hands
    // it back through the last argument.
    ASSERT_EQ(indexes->CreateIndex(&table_id, nullptr, 1, &key, 1, &index_props, &index), S_OK);
    EXPECT_EQ(std::u16string(index->uName.pwszName), u"IX_orders_1");
    CoTaskMemFree(index->uName.pwszName);
    CoTaskMemFree(index);
    EXPECT_EQ(stored_sql(db_path, "IX_orders_1"), "CREATE UNIQUE INDEX \"IX_orders_1\" ON \"orders\" (\"amount\" DESC)");
    // index_props still points at this property, so changing its id turns the next request from a
    // unique index into a clustered one. That is why the SQL below has no UNIQUE.
    unique.dwPropertyID = DBPROP_INDEX_CLUSTERED;
    unique.dwOptions = DBPROPOPTIONS_REQUIRED;
    EXPECT_EQ(indexes->CreateIndex(&table_id, nullptr, 1, &key, 1, &index_props, nullptr), S_OK);
    EXPECT_EQ(unique.dwStatus, DBPROPSTATUS_OK);
    EXPECT_EQ(stored_sql(db_path, "IX_orders_2"), "CREATE INDEX \"IX_orders_2\" ON \"orders\" (\"amount\" DESC)");
    // The property is still marked as required, so refusing it fails the call instead of creating
    // a plain index.
    unique.dwPropertyID = DBPROP_INDEX_PRIMARYKEY;
    EXPECT_EQ(indexes->CreateIndex(&table_id, nullptr, 1, &key, 1, &index_props, nullptr), DB_E_ERRORSOCCURRED);
    EXPECT_EQ(unique.dwStatus, DBPROPSTATUS_NOTSUPPORTED);
    // A null index id stands for every index of the table, and both indexes made above are gone
    // afterwards.
    ASSERT_EQ(indexes->DropIndex(&table_id, nullptr), S_OK);
    EXPECT_EQ(stored_sql(db_path, "IX_orders_1"), "");
    EXPECT_EQ(stored_sql(db_path, "IX_orders_2"), "");

    // Defaults: a text is one SQL expression as written, nothing more.
    struct DefaultCase {
        const char16_t* text;
        // The clause is looked up within the table's SQL. An expression is put in brackets, while
        // an empty text becomes the empty string literal.
        const char* clause; // null: refused
    } defaults[] = {
        {u"'Bern'", "DEFAULT ('Bern')"},
        {u"CURRENT_DATE", "DEFAULT (CURRENT_DATE)"},
        {u"0", "DEFAULT (0)"},
        {u"", "DEFAULT ''"},
        {u"0); DROP TABLE orders; --", nullptr},
        {u"0), \"extra\" INT, (1", nullptr},
        {u"1, 2", nullptr},
    };
    int n = 0;
    for (const auto& d : defaults) {
        // The columns are named d0 to d6. The number also goes up for a refused case, so no name
        // is tried twice.
        std::u16string column_name = u"d" + std::u16string(1, char16_t(u'0' + n++));
        DBPROP value{};
        value.dwPropertyID = DBPROP_COL_DEFAULT;
        // Required, so that a bad default fails the call. The status then says that the value was
        // the cause.
        value.dwOptions = DBPROPOPTIONS_REQUIRED;
        value.vValue.vt = VT_BSTR;
        value.vValue.bstrVal = SysAllocString(d.text);
        DBPROPSET set{&value, 1, DBPROPSET_COLUMN};
        DBCOLUMNDESC with_default{};
        with_default.dbcid = name_id(column_name);
        with_default.wType = DBTYPE_STR;
        with_default.ulColumnSize = 10;
        with_default.rgPropertySets = &set;
        with_default.cPropertySets = 1;
        HRESULT hr = tables->AddColumn(&table_id, &with_default, nullptr);
        // The provider has finished with the string once AddColumn returns, so it is freed before
        // the results are checked.
        SysFreeString(value.vValue.bstrVal);
        if (d.clause) {
            EXPECT_EQ(hr, S_OK) << last_error();
            // The table's SQL grows with each added column, so the new clause is searched for and
            // not compared with the whole text.
            EXPECT_NE(stored_sql(db_path, "orders").find(d.clause), std::string::npos) << d.clause;
        } else {
            EXPECT_EQ(hr, DB_E_ERRORSOCCURRED);
            EXPECT_EQ(value.dwStatus, DBPROPSTATUS_BADVALUE);
        }
    }
    EXPECT_NE(stored_sql(db_path, "orders"), "");
    // The text "0), "extra" INT, (1" would balance the brackets if it were pasted between them and
    // add a second column. Neither that column nor the loss of the table may show.
    EXPECT_EQ(stored_sql(db_path, "orders").find("extra"), std::string::npos);

    // A column renamed keeps its data; other changes are refused.
    auto* alter = query<IAlterTable>(session, IID_IAlterTable);
    // Written through a separate connection, so the table holds a row when its columns and its
    // name are changed below.
    exec_sql(db_path, "insert into orders(\"we\"\"ird; DROP TABLE x\", amount) values ('kept', 1)");
    std::u16string renamed = u"amount2";
    DBCOLUMNDESC rename{};
    rename.dbcid = name_id(renamed);
    // The flag says which part of the descriptor counts, here the name alone, so the other members
    // can stay zero.
    ASSERT_EQ(alter->AlterColumn(&table_id, &amount_id, DBCOLUMNDESCFLAGS_DBCID, &rename), S_OK) << last_error();
    EXPECT_NE(stored_sql(db_path, "orders").find("\"amount2\""), std::string::npos);
    DBID renamed_id = name_id(renamed);
    EXPECT_EQ(alter->AlterColumn(&table_id, &renamed_id, DBCOLUMNDESCFLAGS_TYPENAME, &rename), DB_E_NOTSUPPORTED);
    // amount_id still holds the old name, which the rename has removed from the table.
    EXPECT_EQ(alter->AlterColumn(&table_id, &amount_id, DBCOLUMNDESCFLAGS_DBCID, &rename), DB_E_BADCOLUMNID);
    std::u16string other = u"orders2";
    DBID other_id = name_id(other);
    ASSERT_EQ(alter->AlterTable(&table_id, &other_id, 0, nullptr), S_OK);
    // Renamed back at once, so that table_id names an existing table again for the drops that
    // follow.
    ASSERT_EQ(alter->AlterTable(&other_id, &table_id, 0, nullptr), S_OK);
    alter->Release();

    // The index on this column was dropped earlier; SQLite refuses to drop a column that an index
    // uses.
    ASSERT_EQ(tables->DropColumn(&table_id, &renamed_id), S_OK);
    EXPECT_EQ(tables->DropColumn(&table_id, &renamed_id), DB_E_BADCOLUMNID);
    ASSERT_EQ(tables->DropTable(&table_id), S_OK);
    EXPECT_EQ(tables->DropTable(&table_id), DB_E_NOTABLE);
    std::string state;
    // Reads the SQLSTATE left by the second DropTable, the same one a missing table gives when it
    // is opened.
    last_error(&state);
    EXPECT_EQ(state, "42S02");

}

// Follows table names that carry a schema through creation, indexing, opening, changing and
// dropping. The file is read directly to see under which name each table was stored.
TEST_F(Definition, TablesNamedWithTheirSchema) {
    std::u16string column = u"c";
    DBCOLUMNDESC desc{};
    desc.dbcid = name_id(column);
    desc.wType = DBTYPE_I4;
    // A schema of the database before the dot, plain or quoted, names the
    // table's schema; a plain first part that is none is part of the name.
    struct Case {
        std::u16string given;
        // A quoted part is taken without its quotes, and a dot inside it does not split:
        // main."t.2" is stored as t.2. For a.b, where a is no schema, the dot stays in the name.
        const char* stored; // the name in the file, empty for none
    } cases[] = {
        {u"\"main\".t1", "t1"},
        {u"main.\"t.2\"", "t.2"},
        {u"MAIN.t3", "t3"},
        {u"temp.t4", ""},
        {u"a.b", "a.b"},
        {u"\"x\"\"y\"", "\"x\"\"y\""},
        // An empty schema is none: the whole text is the name.
        {u"\"\".t6", "\"\".t6"},
    };
    // Not const, because name_id() needs a string it can point into.
    for (auto& c : cases) {
        DBID id = name_id(c.given);
        EXPECT_EQ(tables->CreateTable(nullptr, &id, 1, &desc, IID_NULL, 0, nullptr, nullptr, nullptr), S_OK)
            << last_error();
        // The table in temp is created successfully, but it lives outside the file, so there is
        // nothing to look up there.
        if (*c.stored) {
            EXPECT_NE(stored_sql(db_path, c.stored), "") << c.stored;
        }
    }
    // A quoted first part is taken as a schema even when none has that name, so this fails where
    // the plain a.b above made a table. The message has to name the schema.
    std::u16string unknown = u"\"nowhere\".t5";
    DBID unknown_id = name_id(unknown);
    EXPECT_TRUE(FAILED(tables->CreateTable(nullptr, &unknown_id, 1, &desc, IID_NULL, 0, nullptr, nullptr, nullptr)));
    EXPECT_NE(last_error().find("nowhere"), std::string::npos) << last_error();

    // The index goes into its table's schema; the table is found there.
    DBID table_id = name_id(cases[0].given);
    std::u16string index = u"t1_c";
    DBID index_id = name_id(index);
    DBID column_id = name_id(column);
    DBINDEXCOLUMNDESC key{&column_id, DBINDEX_COL_ORDER_ASC};
    ASSERT_EQ(indexes->CreateIndex(&table_id, &index_id, 1, &key, 0, nullptr, nullptr), S_OK) << last_error();
    // The index is given without a schema and still ends up beside its table in the file; the
    // stored text names both without one.
    EXPECT_EQ(stored_sql(db_path, "t1_c"), "CREATE INDEX \"t1_c\" ON \"t1\" (\"c\")");
    auto* open_rowset = query<IOpenRowset>(session, IID_IOpenRowset);
    IUnknown* rowset = nullptr;
    EXPECT_EQ(open_rowset->OpenRowset(nullptr, &table_id, nullptr, IID_IRowset, 0, nullptr, &rowset), S_OK);
    if (rowset) rowset->Release();
    open_rowset->Release();
    // Columns and indexes of a table named with its schema are changed there.
    std::u16string extra_name = u"d";
    DBCOLUMNDESC extra{};
    extra.dbcid = name_id(extra_name);
    extra.wType = DBTYPE_I4;
    ASSERT_EQ(tables->AddColumn(&table_id, &extra, nullptr), S_OK) << last_error();
    DBID extra_id = name_id(extra_name);
    ASSERT_EQ(tables->DropColumn(&table_id, &extra_id), S_OK) << last_error();
    ASSERT_EQ(indexes->DropIndex(&table_id, &index_id), S_OK) << last_error();
    EXPECT_EQ(stored_sql(db_path, "t1_c"), "");
    // Adding and then dropping the column d has to leave the table's SQL as it was at creation.
    EXPECT_EQ(stored_sql(db_path, "t1"), "CREATE TABLE \"t1\" (\"c\" INTEGER)");
    ASSERT_EQ(tables->DropTable(&table_id), S_OK);
    EXPECT_EQ(stored_sql(db_path, "t1"), "");
}

// CreateTable answers for the rowset properties it is given: a required one
// the new table's rowset cannot have refuses the table; an optional one is
// marked not set and the table is made.
TEST_F(Definition, RowsetPropertiesOfANewTable) {
    std::u16string column = u"c";
    DBCOLUMNDESC desc{};
    desc.dbcid = name_id(column);
    desc.wType = DBTYPE_I4;
    // One property the rowset can satisfy and one it cannot, both required, so the statuses show
    // which of them caused the refusal.
    DBPROP props[2] = {};
    props[0].dwPropertyID = DBPROP_IRowset;
    props[0].dwOptions = DBPROPOPTIONS_REQUIRED;
    props[0].vValue.vt = VT_BOOL;
    props[0].vValue.boolVal = VARIANT_TRUE;
    props[1].dwPropertyID = DBPROP_IRowsetChange;
    props[1].dwOptions = DBPROPOPTIONS_REQUIRED;
    props[1].vValue.vt = VT_BOOL;
    props[1].vValue.boolVal = VARIANT_TRUE;
    DBPROPSET set{props, 2, DBPROPSET_ROWSET};
    std::u16string refused = u"refused", made = u"made";
    DBID refused_id = name_id(refused), made_id = name_id(made);
    // The refusal comes with nothing left behind: the table is not in the file, although its
    // columns were valid.
    EXPECT_EQ(tables->CreateTable(nullptr, &refused_id, 1, &desc, IID_NULL, 1, &set, nullptr, nullptr),
              DB_E_ERRORSOCCURRED);
    EXPECT_EQ(props[0].dwStatus, DBPROPSTATUS_OK);
    EXPECT_EQ(props[1].dwStatus, DBPROPSTATUS_NOTSUPPORTED);
    EXPECT_EQ(stored_sql(db_path, "refused"), "");
    // Only the option changes. The same unsupported property now costs a warning and the status
    // NOTSET, and the statuses of the first call are overwritten.
    props[1].dwOptions = DBPROPOPTIONS_OPTIONAL;
    EXPECT_EQ(tables->CreateTable(nullptr, &made_id, 1, &desc, IID_NULL, 1, &set, nullptr, nullptr),
              DB_S_ERRORSOCCURRED);
    EXPECT_EQ(props[1].dwStatus, DBPROPSTATUS_NOTSET);
    EXPECT_NE(stored_sql(db_path, "made"), "");
    // Not wanting a feature is what the rowset is.
    props[1].dwOptions = DBPROPOPTIONS_REQUIRED;
    props[1].vValue.boolVal = VARIANT_FALSE;
    // The name is still free because the first call made no table, so this one succeeds with a
    // plain S_OK.
    EXPECT_EQ(tables->CreateTable(nullptr, &refused_id, 1, &desc, IID_NULL, 1, &set, nullptr, nullptr), S_OK);
    EXPECT_EQ(props[1].dwStatus, DBPROPSTATUS_OK);
}

} // namespace

namespace {

using namespace oledb_test;
using MemoryRowset = ProviderTest;

// The in-memory rowset behind schema rowsets and enumerators: bindings,
// conversions, statuses and the errors of its interfaces.
TEST_F(MemoryRowset, BindsConvertsAndReportsStatuses) {
    // Two tables with one column each give a columns rowset of exactly two rows, which the fetches
    // below count on. The long name comes first and is there to be cut.
    exec_sql(db_path, "CREATE TABLE a_rather_long_table_name(x); CREATE TABLE b(y)");
    IDBInitialize* init = open();
    auto* factory = query<IDBCreateSession>(init, IID_IDBCreateSession);
    IUnknown* session = nullptr;
    ASSERT_EQ(factory->CreateSession(nullptr, IID_IUnknown, &session), S_OK);
    factory->Release();
    auto* schema = query<IDBSchemaRowset>(session, IID_IDBSchemaRowset);
    IRowset* rowset = nullptr;
    // IID_IRowset is what is asked for, so the pointer written through the cast really is an
    // IRowset.
    ASSERT_EQ(schema->GetRowset(nullptr, DBSCHEMA_COLUMNS, 0, nullptr, IID_IRowset, 0, nullptr,
                                reinterpret_cast<IUnknown**>(&rowset)),
              S_OK);
    auto* accessor = query<IAccessor>(rowset, IID_IAccessor);

    // Room for one bound column. The test lays seven of these side by side and lets one accessor
    // fill them in a single GetData.
    struct Slot {
        DBSTATUS status;
        DBLENGTH length;
        BYTE value[16];
    };
    auto bind = [](DBORDINAL ordinal, DBTYPE type, DBLENGTH max, size_t slot) {
        DBBINDING b{};
        b.iOrdinal = ordinal;
        // Offsets count from the start of the slots array: the slot's number times its size, plus
        // the member's own offset.
        b.obStatus = slot * sizeof(Slot) + offsetof(Slot, status);
        b.obLength = slot * sizeof(Slot) + offsetof(Slot, length);
        b.obValue = slot * sizeof(Slot) + offsetof(Slot, value);
        b.dwPart = DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS;
        b.wType = type;
        b.cbMaxLen = max;
        return b;
    };
    // TABLE_NAME as 8 wide bytes and as 6 narrow bytes (cut), TABLE_CATALOG
    // (null), ORDINAL_POSITION as I2 and as text, IS_NULLABLE as BOOL,
    // DATA_TYPE (a number) as a GUID.
    DBBINDING bindings[] = {bind(3, DBTYPE_WSTR, 8, 0), bind(3, DBTYPE_STR, 6, 1), bind(1, DBTYPE_WSTR, 16, 2),
                            bind(7, DBTYPE_I2, 2, 3),   bind(7, DBTYPE_STR, 16, 4), bind(11, DBTYPE_BOOL, 2, 5),
                            bind(12, DBTYPE_GUID, 16, 6)};
    HACCESSOR handle = 0;
    DBBINDSTATUS status[7];
    ASSERT_EQ(accessor->CreateAccessor(DBACCESSOR_ROWDATA, 7, bindings, 0, &handle, status), S_OK);

    DBCOUNTITEM got = 0;
    HROW* rows = nullptr;
    ASSERT_EQ(rowset->GetNextRows(DB_NULL_HCHAPTER, 0, 1, &got, &rows), S_OK);
    ASSERT_EQ(got, 1u);
    Slot slots[7];
    // One column fails and the others are still delivered, so the call is a partial success and
    // each slot has to be judged by its status.
    EXPECT_EQ(rowset->GetData(rows[0], handle, slots), DB_S_ERRORSOCCURRED); // the type cannot be a GUID
    EXPECT_EQ(slots[0].status, DBSTATUS(DBSTATUS_S_TRUNCATED));
    // The length told is that of the whole value, 24 characters or 48 bytes, not of the part that
    // fitted.
    EXPECT_EQ(slots[0].length, 2 * std::u16string(u"a_rather_long_table_name").size());
    // Eight bytes hold four UTF-16 units and one of them goes to the terminator, which leaves
    // three characters.
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(slots[0].value)), u"a_r");
    EXPECT_EQ(slots[1].status, DBSTATUS(DBSTATUS_S_TRUNCATED));
    // Six bytes in the narrow type, again less the terminator: five characters.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(slots[1].value)), "a_rat");
    EXPECT_EQ(slots[2].status, DBSTATUS(DBSTATUS_S_ISNULL));
    EXPECT_EQ(slots[2].length, 0u);
    EXPECT_EQ(slots[3].status, DBSTATUS(DBSTATUS_S_OK));
    EXPECT_EQ(*reinterpret_cast<int16_t*>(slots[3].value), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(slots[4].value)), "1");
    // The column x is declared without NOT NULL, so it is nullable.
    EXPECT_EQ(*reinterpret_cast<VARIANT_BOOL*>(slots[5].value), VARIANT_TRUE);
    EXPECT_EQ(slots[6].status, DBSTATUS(DBSTATUS_E_CANTCONVERTVALUE));

    // Handles that the rowset did not give are refused.
    EXPECT_EQ(rowset->GetData(rows[0] + 100, handle, slots), DB_E_BADROWHANDLE);
    EXPECT_EQ(rowset->GetData(rows[0], handle + 100, slots), DB_E_BADACCESSORHANDLE);
    EXPECT_EQ(rowset->ReleaseRows(got, rows, nullptr, nullptr, nullptr), S_OK);
    // ReleaseRows ends the row handle but not the array that holds it, so rows[0] can still be
    // read here. The array is freed separately.
    EXPECT_EQ(rowset->GetData(rows[0], handle, slots), DB_E_BADROWHANDLE);
    CoTaskMemFree(rows);
    // A null pointer asks GetNextRows to allocate the array itself, so it is reset after each
    // free.
    rows = nullptr;
    // The refused backward fetch does not move the position: the next call still finds the second
    // row.
    EXPECT_EQ(rowset->GetNextRows(DB_NULL_HCHAPTER, 0, -1, &got, &rows), DB_E_CANTFETCHBACKWARDS);
    // Asking for more rows than remain gives those there are together with the end status, so got
    // has to be checked and not the result alone.
    EXPECT_EQ(rowset->GetNextRows(DB_NULL_HCHAPTER, 0, 5, &got, &rows), DB_S_ENDOFROWSET);
    EXPECT_EQ(got, 1u); // the second table's one column
    rowset->ReleaseRows(got, rows, nullptr, nullptr, nullptr);
    CoTaskMemFree(rows);
    rows = nullptr;
    EXPECT_EQ(rowset->GetNextRows(DB_NULL_HCHAPTER, 0, 5, &got, &rows), DB_S_ENDOFROWSET);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(rowset->RestartPosition(DB_NULL_HCHAPTER), S_OK);
    // Back at the start, one row is skipped and five are asked for. Of the two rows one remains.
    EXPECT_EQ(rowset->GetNextRows(DB_NULL_HCHAPTER, 1, 5, &got, &rows), DB_S_ENDOFROWSET);
    EXPECT_EQ(got, 1u);
    rowset->ReleaseRows(got, rows, nullptr, nullptr, nullptr);
    CoTaskMemFree(rows);

    // Bad bindings are named by their status.
    DBBINDING wrong[] = {bind(99, DBTYPE_WSTR, 8, 0), bind(1, DBTYPE_IDISPATCH, 8, 1)};
    HACCESSOR none = 0;
    EXPECT_EQ(accessor->CreateAccessor(DBACCESSOR_ROWDATA, 2, wrong, 0, &none, status), DB_E_ERRORSOCCURRED);
    EXPECT_EQ(status[0], DBBINDSTATUS(DBBINDSTATUS_BADORDINAL));
    EXPECT_EQ(status[1], DBBINDSTATUS(DBBINDSTATUS_UNSUPPORTEDCONVERSION));
    // A rowset's accessor describes row data; one for parameters is refused by its flags although
    // the binding itself is good.
    EXPECT_EQ(accessor->CreateAccessor(DBACCESSOR_PARAMETERDATA, 1, bindings, 0, &none, nullptr),
              DB_E_BADACCESSORFLAGS);
    EXPECT_EQ(accessor->ReleaseAccessor(handle, nullptr), S_OK);
    // The first release used up the only reference, so the handle is no longer known.
    EXPECT_EQ(accessor->ReleaseAccessor(handle, nullptr), DB_E_BADACCESSORHANDLE);

    accessor->Release();
    rowset->Release();
    schema->Release();
    session->Release();
    init->Release();
}

// What a list of the provider keeps apart from a statement's result on
// the same rowset: names match ignoring case, the rowset properties are
// told, a value cut to its buffer is no error and a null accessor is refused.
TEST_F(MemoryRowset, ListsMatchNamesIgnoringCaseAndTellTheirProperties) {
    exec_sql(db_path, "CREATE TABLE a_rather_long_table_name(x)");
    IDBInitialize* init = open();
    auto* factory = query<IDBCreateSession>(init, IID_IDBCreateSession);
    IUnknown* session = nullptr;
    ASSERT_EQ(factory->CreateSession(nullptr, IID_IUnknown, &session), S_OK);
    factory->Release();
    auto* schema = query<IDBSchemaRowset>(session, IID_IDBSchemaRowset);
    IRowset* rowset = nullptr;
    ASSERT_EQ(schema->GetRowset(nullptr, DBSCHEMA_TABLES, 0, nullptr, IID_IRowset, 0, nullptr,
                                reinterpret_cast<IUnknown**>(&rowset)),
              S_OK);

    auto* info = query<IColumnsInfo>(rowset, IID_IColumnsInfo);
    // Deliberately mixed in case against TABLE_NAME, which is the third column and so has ordinal
    // 3.
    std::u16string name = u"table_NAME";
    DBID id{};
    id.eKind = DBKIND_NAME;
    id.uName.pwszName = name.data();
    DBORDINAL ordinal = 0;
    EXPECT_EQ(info->MapColumnIDs(1, &id, &ordinal), S_OK);
    EXPECT_EQ(ordinal, 3u);
    info->Release();

    auto* rowset_info = query<IRowsetInfo>(rowset, IID_IRowsetInfo);
    ULONG set_count = 0;
    DBPROPSET* sets = nullptr;
    // A count of 0 asks for all the properties, which come back in a single set.
    ASSERT_EQ(rowset_info->GetProperties(0, nullptr, &set_count, &sets), S_OK);
    ASSERT_EQ(set_count, 1u);
    // Collected in a map so that the comparison does not depend on the order of the properties. It
    // is exact, so one property more or less fails the test.
    std::map<DBPROPID, bool> told;
    for (ULONG i = 0; i < sets[0].cProperties; ++i) {
        told[sets[0].rgProperties[i].dwPropertyID] = sets[0].rgProperties[i].vValue.boolVal == VARIANT_TRUE;
        VariantClear(&sets[0].rgProperties[i].vValue);
    }
    // The inner array goes first, because its address is held in the set that is freed next.
    CoTaskMemFree(sets[0].rgProperties);
    CoTaskMemFree(sets);
    EXPECT_EQ(told, (std::map<DBPROPID, bool>{{DBPROP_IRowset, true},
                                              {DBPROP_IAccessor, true},
                                              {DBPROP_IColumnsInfo, true},
                                              {DBPROP_IRowsetInfo, true},
                                              {DBPROP_CANFETCHBACKWARDS, false},
                                              {DBPROP_CANHOLDROWS, true}}));
    rowset_info->Release();

    auto* accessor = query<IAccessor>(rowset, IID_IAccessor);
    HACCESSOR handle = 0;
    // No bindings at all would make a null accessor, which this rowset does not offer.
    EXPECT_EQ(accessor->CreateAccessor(DBACCESSOR_ROWDATA, 0, nullptr, 0, &handle, nullptr),
              DB_E_NULLACCESSORNOTSUPPORTED);
    struct {
        DBSTATUS status;
        DBLENGTH length;
        char16_t value[4];
    } slot;
    DBBINDING b{};
    b.iOrdinal = 3;
    b.obStatus = offsetof(decltype(slot), status);
    b.obLength = offsetof(decltype(slot), length);
    b.obValue = offsetof(decltype(slot), value);
    b.dwPart = DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS;
    b.wType = DBTYPE_WSTR;
    // Eight bytes again, so three characters and the terminator fit.
    b.cbMaxLen = sizeof slot.value;
    ASSERT_EQ(accessor->CreateAccessor(DBACCESSOR_ROWDATA, 1, &b, 0, &handle, nullptr), S_OK);
    DBCOUNTITEM got = 0;
    HROW* rows = nullptr;
    ASSERT_EQ(rowset->GetNextRows(DB_NULL_HCHAPTER, 0, 1, &got, &rows), S_OK);
    // Truncation alone still gives S_OK; only the slot's status tells of it. The partial success
    // in the test before came from the failed conversion.
    EXPECT_EQ(rowset->GetData(rows[0], handle, &slot), S_OK);
    EXPECT_EQ(slot.status, DBSTATUS(DBSTATUS_S_TRUNCATED));
    EXPECT_EQ(std::u16string(slot.value), u"a_r");
    rowset->ReleaseRows(got, rows, nullptr, nullptr, nullptr);
    CoTaskMemFree(rows);
    accessor->ReleaseAccessor(handle, nullptr);

    accessor->Release();
    rowset->Release();
    schema->Release();
    session->Release();
    init->Release();
}

} // namespace
