// The extended-attribute catalog's tables made on a SQLite file through the
// provider's definition interfaces: their columns, types and indexes as the
// syntax file's flags and the provider's types shape them, the default
// formats and edit styles, and no table left half made when a step fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ole_catalog_test_support.h"
#include "com/object.h"
#include "connection_test_access.h"
#include "ole_type_map.h"
#include "oledb/interfaces.h"
#include "w32/window.h"

namespace {

// The first test walks these names and hands each to columns() and ExpectedColumns(), so a table
// added here needs its own branch in ExpectedColumns.
const char* const kTables[] = {"qscattbl", "qscatcol", "qscatfmt", "qscatvld", "qscatedt"};

// The columns as the file declares them: "name TYPE", " not null" added.
std::vector<std::string> FontColumns(const std::string& prefix) {
    // The order matters: columns() reads a table in declaration order and the whole vectors are
    // compared. With the prefix qsd the first entry is "qsd_fhgt SMALLINT".
    return {prefix + "_fhgt SMALLINT", prefix + "_fwgt SMALLINT", prefix + "_fitl VARCHAR(1)",
            prefix + "_funl VARCHAR(1)", prefix + "_fchr SMALLINT", prefix + "_fptc SMALLINT",
            prefix + "_ffce VARCHAR(18)"};
}

// Each entry has exactly the form columns() builds from SQLite's schema, so one stray space or
// another case of letters fails the comparison. The types are those of a provider with its full
// type list; the test of missing types overwrites the entries it expects to differ.
std::vector<std::string> ExpectedColumns(const std::string& table) {
    if (table == "qscattbl") {
        std::vector<std::string> out = {"qst_tnam VARCHAR(129) not null", "qst_tid INTEGER",
                                        "qst_ownr VARCHAR(129) not null"};
        // Three prefixes with seven font columns each put 21 columns between the three leading
        // ones and the comment, which makes 25 columns for qscattbl.
        for (const char* prefix : {"qsd", "qsh", "qsl"})
            for (const std::string& c : FontColumns(prefix)) out.push_back(c);
        out.push_back("qst_cmnt VARCHAR(254)");
        return out;
    }
    if (table == "qscatcol")
        return {"qsc_tnam VARCHAR(129) not null", "qsc_tid INTEGER", "qsc_ownr VARCHAR(129) not null",
                "qsc_cnam VARCHAR(129) not null", "qsc_cid SMALLINT", "qsc_labl VARCHAR(254)", "qsc_lpos SMALLINT",
                "qsc_hdr VARCHAR(254)", "qsc_hpos SMALLINT", "qsc_jtfy SMALLINT", "qsc_mask VARCHAR(31)",
                "qsc_case SMALLINT", "qsc_hght SMALLINT", "qsc_wdth SMALLINT", "qsc_ptrn VARCHAR(31)",
                "qsc_bmap VARCHAR(1)", "qsc_init VARCHAR(254)", "qsc_cmnt VARCHAR(254)", "qsc_edit VARCHAR(31)",
                "qsc_tag VARCHAR(254)"};
    if (table == "qscatfmt")
        return {"qsf_name VARCHAR(30) not null", "qsf_frmt VARCHAR(254)", "qsf_type SMALLINT", "qsf_cntr INTEGER"};
    if (table == "qscatvld")
        return {"qsv_name VARCHAR(30) not null", "qsv_vald VARCHAR(254)", "qsv_type SMALLINT", "qsv_cntr INTEGER",
                "qsv_msg VARCHAR(254)"};
    // A name that matches none of the branches above ends here as well, so a misspelt table name
    // is given the columns of qscatedt.
    return {"qse_name VARCHAR(30) not null", "qse_edit VARCHAR(254)", "qse_type SMALLINT", "qse_cntr INTEGER",
            "qse_seqn SMALLINT not null", "qse_flag INTEGER", "qse_work VARCHAR(32)"};
}

struct CatalogTables : CatalogFixture {
    // Reads the schema back from SQLite, so a test sees what was really declared. A row becomes
    // "qsf_type SMALLINT", or "qsf_name VARCHAR(30) not null" when the column is required. A table
    // that does not exist gives an empty vector, not an error.
    std::vector<std::string> columns(const std::string& table) {
        std::vector<std::string> out;
        // The name notnull is quoted because it is also an SQLite keyword. Ordering by cid gives
        // the columns in the order of their declaration.
        for (const std::string& row : rows("select name || ' ' || type || case \"notnull\" when 1 then ' not null' "
                                           "else '' end from pragma_table_info('" + table + "') order by cid"))
            out.push_back(row);
        return out;
    }
    // "name unique (columns)" of each index of the table.
    std::vector<std::string> indexes(const std::string& table) {
        // The inner select joins the columns of one index with commas, and the outer one adds
        // "unique" when the index has that flag, as in "qscate_x unique (qse_name,qse_seqn)". A
        // table without indexes, or one that is not there, gives an empty vector.
        return rows("select il.name || case il.\"unique\" when 1 then ' unique' else '' end || ' (' || "
                    "(select group_concat(ii.name, ',') from pragma_index_info(il.name) ii) || ')' "
                    "from pragma_index_list('" + table + "') il order by il.name");
    }
    // sqlite_master describes the main database file alone. Tables in the temp schema are not
    // listed, which the owner test relies on.
    std::vector<std::string> catalogTables() {
        return rows("select name from sqlite_master where type = 'table' and name like 'qscat%' order by name");
    }
    // Drops the provider types of one OLE DB type from the connection's list.
    void dropTypes(uint16_t type) {
        // This edits the connection's own list in place, so it has to run after connect() and
        // before create(), which picks the column types from what is left.
        HostList* types = connection()->GetProviderTypes();
        for (HostListNode* n = types->first; n;) {
            // The successor is read before the removal, because the node may be gone once its
            // entry has been taken out of the list.
            HostListNode* next = n->next;
            if (static_cast<ProviderTypeRow*>(n->item)->dataType == type) {
                // Removal works on the list's cursor, so the cursor is first set to the node
                // found. The call hands back the item, which is then freed on the record's host
                // heap.
                types->cursor = n;
                qsvm_HeapFree(r->hostHeap, qsvm_ListRemoveCurrent(types));
            }
            n = next;
        }
    }
};

// Three rounds on one file: create() on an empty database, again after a reconnect with all tables
// present, and again with one table dropped. Rows deleted between the rounds show whether a table
// was left alone or filled anew.
TEST_F(CatalogTables, AFreshFileGetsTheFiveTablesWholeAndOnce) {
    ASSERT_EQ(connect(), 0) << message();
    ASSERT_EQ(create(), S_OK) << message();
    EXPECT_EQ(r->returnCode, 0);
    for (const char* table : kTables) EXPECT_EQ(columns(table), ExpectedColumns(table)) << table;
    EXPECT_EQ(indexes("qscattbl"), std::vector<std::string>{"qscatt_x unique (qst_tnam,qst_ownr)"});
    EXPECT_EQ(indexes("qscatcol"), std::vector<std::string>{"qscatc_x unique (qsc_tnam,qsc_ownr,qsc_cnam)"});
    EXPECT_EQ(indexes("qscatfmt"), std::vector<std::string>{"qscatf_x unique (qsf_name)"});
    EXPECT_EQ(indexes("qscatvld"), std::vector<std::string>{"qscatv_x unique (qsv_name)"});
    EXPECT_EQ(indexes("qscatedt"), std::vector<std::string>{"qscate_x unique (qse_name,qse_seqn)"});

    // The default rows, in their order, with the texts padded as sent.
    std::vector<std::string> formats = rows("select qsf_name, qsf_frmt, qsf_type, qsf_cntr from qscatfmt order by rowid");
    // Names and formats are padded with blanks to 26 characters, the length of the longest one,
    // which is entry 8. The trailing blanks in the expected strings are therefore part of the
    // stored value.
    ASSERT_EQ(formats.size(), 20u);
    EXPECT_EQ(formats[0], "[General]                 |[General]                 |81|0");
    EXPECT_EQ(formats[8], "$#,##0.00;[RED]($#,##0.00)|$#,##0.00;[RED]($#,##0.00)|81|0");
    EXPECT_EQ(formats[19], "m/d/yy h:mm               |m/d/yy h:mm               |84|0");
    // Here rtrim takes the padding off the two text columns to keep the expected strings short;
    // the other columns are compared as stored.
    std::vector<std::string> styles = rows("select rtrim(qse_name), rtrim(qse_edit), qse_type, qse_cntr, qse_seqn, "
                                           "qse_flag, qse_work from qscatedt order by rowid");
    ASSERT_EQ(styles.size(), 21u);
    EXPECT_EQ(styles[0], "###,###.00|###,###.00|90|0|1|32|10");
    EXPECT_EQ(styles[2], "###-##-####|###-##-####|90|0|1|32|00");
    EXPECT_EQ(styles[20], "DD/MM/YY HH:MM:SS:FFFFFF|DD/MM/YY HH:MM:SS:FFFFFF|90|0|1|32|40");
    // In the joined rows a text '90' would look the same as the number 90, so the storage class is
    // asked for separately.
    EXPECT_EQ(rows("select typeof(qse_type), typeof(qse_seqn), typeof(qse_flag) from qscatedt limit 1"),
              std::vector<std::string>{"integer|integer|integer"});

    // A second connect finds every table and changes nothing.
    ASSERT_EQ(run("delete from qscatfmt where qsf_type = 84"), 0) << message();
    // The stored CREATE statements of all tables and indexes serve as a snapshot, so a table or
    // index that was dropped, added or declared differently would show in the comparison.
    std::vector<std::string> schema = rows("select sql from sqlite_master order by name");
    reconnect();
    ASSERT_EQ(create(), S_OK) << message();
    EXPECT_EQ(rows("select sql from sqlite_master order by name"), schema);
    EXPECT_EQ(count("qscatfmt"), 12u);

    // A table that went missing comes back alone, filled; the others keep
    // their rows.
    ASSERT_EQ(run("drop table qscatedt"), 0) << message();
    reconnect();
    ASSERT_EQ(create(), S_OK) << message();
    EXPECT_EQ(count("qscatedt"), 21u);
    EXPECT_EQ(count("qscatfmt"), 12u);
    EXPECT_EQ(columns("qscatedt"), ExpectedColumns("qscatedt"));
}

TEST_F(CatalogTables, FlagsOfTheSyntaxFileShapeNullsAndIndexes) {
    struct Case {
        const char* keys;
        // The expected indexes of qscattbl, qscatcol and qscatedt. QSConCatIndex=NO cuts each
        // index down to its first column and drops the uniqueness, and QSFileManager=YES next to
        // it brings the uniqueness back. QSFileManager=YES alone gives the same indexes as no flag
        // at all.
        std::vector<std::string> tableIndex, columnIndex, styleIndex;
    } cases[] = {
        {"QSConCatIndex=NO\n", {"qscatt_x (qst_tnam)"}, {"qscatc_x (qsc_tnam)"}, {"qscate_x (qse_name)"}},
        {"QSConCatIndex=NO\nQSFileManager=YES\n",
         {"qscatt_x unique (qst_tnam)"},
         {"qscatc_x unique (qsc_tnam)"},
         {"qscate_x unique (qse_name)"}},
        {"QSFileManager=YES\n",
         {"qscatt_x unique (qst_tnam,qst_ownr)"},
         {"qscatc_x unique (qsc_tnam,qsc_ownr,qsc_cnam)"},
         {"qscate_x unique (qse_name,qse_seqn)"}},
        {"QSNoRequiredFields=YES\n",
         {"qscatt_x unique (qst_tnam,qst_ownr)"},
         {"qscatc_x unique (qsc_tnam,qsc_ownr,qsc_cnam)"},
         {"qscate_x unique (qse_name,qse_seqn)"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        send(4);
        syntax(c.keys);
        // Each case gets a file of its own, flags0.db to flags3.db. In a shared file the tables of
        // the first case would be found and kept, and later flags would have no effect.
        database = "flags" + std::to_string(n++) + ".db";
        ASSERT_EQ(connect(), 0) << message();
        ASSERT_EQ(create(), S_OK) << message();
        EXPECT_EQ(indexes("qscattbl"), c.tableIndex);
        EXPECT_EQ(indexes("qscatcol"), c.columnIndex);
        EXPECT_EQ(indexes("qscatedt"), c.styleIndex);
        // Formats and validation rules are indexed uniquely by name always.
        EXPECT_EQ(indexes("qscatfmt"), std::vector<std::string>{"qscatf_x unique (qsf_name)"});
        // Counts the required columns of the three tables together: two in qscattbl, three in
        // qscatcol and two in qscatedt, which makes 7. With QSNoRequiredFields=YES none may be
        // left.
        size_t required = rows("select 1 from (select * from pragma_table_info('qscattbl') union all "
                               "select * from pragma_table_info('qscatcol') union all "
                               "select * from pragma_table_info('qscatedt')) where \"notnull\" = 1")
                              .size();
        EXPECT_EQ(required, std::string(c.keys).find("QSNoRequiredFields") != std::string::npos ? 0u : 7u);
    }
}

TEST_F(CatalogTables, IndexesNamedAfterTheirTablesAreRefusedBySqliteAndLeaveNothing) {
    // SQLite keeps tables and indexes in one name space: the first index
    // fails, and the table made before it goes with the transaction.
    syntax("QSCatNdxIsTblName=YES\n");
    ASSERT_EQ(connect(), 0) << message();
    // Only failure is asked for here, not a certain HRESULT, since the error comes from SQLite's
    // refusal of the index. The message has to name the table concerned.
    EXPECT_TRUE(FAILED(create()));
    EXPECT_EQ(r->returnCode, 999);
    EXPECT_NE(message().find("qscattbl"), std::string::npos) << message();
    EXPECT_EQ(catalogTables(), std::vector<std::string>{});
}

TEST_F(CatalogTables, ColumnTypesFollowTheTypesTheProviderHas) {
    // Each case takes one more type away, and the columns move to the next choice: SMALLINT,
    // INTEGER, FLOAT, then DECIMAL. The precisions 5 and 10 are the digits of the largest 16-bit
    // and 32-bit signed values, 32767 and 2147483647.
    struct Case {
        std::vector<uint16_t> missing;
        const char* smallint;
        const char* integer;
    } cases[] = {
        {{DBTYPE_I2}, "INTEGER", "INTEGER"},
        {{DBTYPE_I2, DBTYPE_I4}, "FLOAT", "FLOAT"},
        {{DBTYPE_I2, DBTYPE_I4, DBTYPE_R8}, "DECIMAL(5,0)", "DECIMAL(10,0)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.smallint);
        send(4);
        database = "types" + std::to_string(n++) + ".db";
        ASSERT_EQ(connect(), 0) << message();
        // The types are dropped between connect() and create(), and every case connects anew, so
        // it starts from a full list and not from what the case before left.
        for (uint16_t type : c.missing) dropTypes(type);
        // numeric is taken without asking: the list must have it.
        ASSERT_EQ(create(), S_OK) << message();
        // Entries 2 and 3 are the SMALLINT and the INTEGER column of qscatfmt. The two text
        // columns before them keep their types in all the cases.
        std::vector<std::string> expected = ExpectedColumns("qscatfmt");
        expected[2] = std::string("qsf_type ") + c.smallint;
        expected[3] = std::string("qsf_cntr ") + c.integer;
        EXPECT_EQ(columns("qscatfmt"), expected);
        // A FLOAT column has real affinity in SQLite, so 84 is stored and read back as 84.0.
        // INTEGER and DECIMAL columns keep it as the integer 84. The case with two missing types
        // is the one that ends in FLOAT.
        EXPECT_EQ(rows("select qsf_type, qsf_cntr from qscatfmt where rtrim(qsf_name) = 'm/d/yy'"),
                  std::vector<std::string>{c.missing.size() == 2 ? "84.0|0.0" : "84|0"});
    }

    // Without a text type no table can be made whole: none is made.
    send(4);
    database = "notext.db";
    ASSERT_EQ(connect(), 0) << message();
    // The first column of the first table is already a text column, so the message names qscattbl
    // and qst_tnam.
    dropTypes(DBTYPE_STR);
    EXPECT_EQ(create(), E_FAIL);
    EXPECT_EQ(message(), "The catalog table qscattbl cannot be made: the provider has no type for its column qst_tnam.");
    EXPECT_EQ(catalogTables(), std::vector<std::string>{});
}

TEST_F(CatalogTables, TheOwnerNamesTheSchemaTheTablesAreMadeIn) {
    // SQLite's schemas as owners: "temp" keeps the tables out of the file,
    // for this connection; "main" puts them into it.
    ASSERT_EQ(connect("providerstring='SchemaNameLength=30',QSCatalogOwner=temp"), 0) << message();
    ASSERT_EQ(create(), S_OK) << message();
    // An empty list after a successful create() means that the tables went to the temp schema and
    // not into the file. The format request below then has to find their rows there.
    EXPECT_EQ(catalogTables(), std::vector<std::string>{});
    EXPECT_EQ(send(89), 0) << message();
    auto* formats = reinterpret_cast<HostHashTable*>(r->result);
    size_t n = 0;
    // The rows in the answer are freed here by the test: first the three strings of a row, then
    // the row itself. The hash table is destroyed after the walk, because qsvm_HashNext still
    // needs it.
    for (void* item = qsvm_HashFirst(formats); item; item = qsvm_HashNext(formats), ++n) {
        auto* style = static_cast<HostStyleRow*>(item);
        for (char* text : {style->name, style->text, style->secondText}) qsvm_HeapFree(heap, text);
        qsvm_HeapFree(heap, style);
    }
    qsvm_HashDestroy(formats);
    EXPECT_EQ(n, 20u);
    reconnect("providerstring='SchemaNameLength=30',QSCatalogOwner=main");
    ASSERT_EQ(create(), S_OK) << message();
    // SQLite's temp tables go away with their connection, so the five tables found now were made
    // by this second create(), in the file itself.
    EXPECT_EQ(catalogTables().size(), 5u);
    EXPECT_EQ(indexes("qscatedt"), std::vector<std::string>{"qscate_x unique (qse_name,qse_seqn)"});
    // The user's name, the owner when none is given, is no schema of SQLite.
    send(4);
    database = "user.db";
    ASSERT_EQ(connect("providerstring='SchemaNameLength=30'"), 0) << message();
    EXPECT_TRUE(FAILED(create()));
    EXPECT_NE(message().find("unknown database \"public\""), std::string::npos) << message();
    EXPECT_EQ(catalogTables(), std::vector<std::string>{});
}

// The answers of the message boxes shown, text and caption.
std::vector<std::string> g_boxes;
// Stands in for the message box and records it as "caption|text|type", so one string shows all
// three. A null caption is recorded as empty text. IDOK answers the box as if its OK button had
// been pressed.
int RecordBox(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    g_boxes.push_back(std::string(caption ? caption : "") + "|" + text + "|" + std::to_string(type));
    return IDOK;
}

TEST_F(CatalogTables, AFailedStepLeavesNoTableWithOrWithoutTransactions) {
    // SQLite has no GRANT: a syntax file that asks for one fails the first
    // table after its rows and index were made.
    syntax("QSCatalogGrant=YES\n");
    // With the empty string the provider offers its transactions. The second hook withholds
    // ITransactionLocal, so the half-made table has to disappear without a rollback to rely on.
    for (const char* hooks : {"", "nointerface=ITransactionLocal"}) {
        SCOPED_TRACE(hooks);
        send(4);
        oledbsvc_set_test_hooks(hooks);
        // The two passes use different files, so a table left behind by the first could not be
        // mistaken for one of the second.
        database = std::string(hooks).empty() ? "grant.db" : "grant-notx.db";
        ASSERT_EQ(connect(), 0) << message();
        EXPECT_TRUE(FAILED(create()));
        EXPECT_EQ(r->returnCode, 999);
        EXPECT_NE(message().find("GRANT"), std::string::npos) << message();
        EXPECT_EQ(catalogTables(), std::vector<std::string>{});
    }

    // After request 67's connect the failure is a warning: the record goes
    // on without the catalog.
    g_boxes.clear();
    w32_set_message_box_hook(RecordBox);
    std::string provider = message();
    // The record still has its connection and the syntax file that asks for the grant, so the same
    // failure happens again. This time it must come back as S_OK, with the error shown in a box.
    EXPECT_EQ(manager()->CreateCatalogAfterConnect(nullptr, "Connect"), S_OK);
    w32_set_message_box_hook(nullptr);
    ASSERT_EQ(g_boxes.size(), 1u);
    // The text sought starts with a line break, so other text comes before this sentence in the
    // box. The 48 at its end is the recorded box type, MB_ICONWARNING with a plain OK button.
    EXPECT_NE(g_boxes[0].find("\nCatalog tables could not be created and are not available for use.|48"),
              std::string::npos)
        << g_boxes[0];
    // rfind with position 0 can match at the very start alone, so this checks that the caption
    // given to the call is the caption of the box.
    EXPECT_EQ(g_boxes[0].rfind("Connect|", 0), 0u);
    // The attempt is marked as done although it failed, and the return code and message are
    // cleared, so that the connect does not look like a failed one.
    EXPECT_EQ(r->catalogChecked, 1);
    EXPECT_EQ(r->returnCode, 0);
    EXPECT_EQ(message(), "");
    // Checked once: no second try, no second box.
    EXPECT_EQ(manager()->CreateCatalogAfterConnect(nullptr, "Connect"), S_OK);
    EXPECT_EQ(g_boxes.size(), 1u);
    r->catalogChecked = 0;
}

TEST_F(CatalogTables, AGranteeThatCannotBeQuotedIsRefused) {
    // Without quote characters only a plain grantee is taken, and nothing
    // is left of the table it was for.
    syntax("QSCatalogGrant=YES\nQSCatalogGrantee=we\"ird\n");
    ASSERT_EQ(connect("providerstring='Quote=none'"), 0) << message();
    // The rest of the test makes sense only when the provider really reports no quote character,
    // so this is checked before create() runs.
    ASSERT_EQ(connection()->GetQuoteChar(), 0);
    // E_INVALIDARG and the exact message show that the grantee was turned down before any GRANT
    // reached SQLite, whose own complaint would read differently.
    EXPECT_EQ(create(), E_INVALIDARG);
    EXPECT_EQ(message(), "The catalog grantee we\"ird is not a plain name, and the provider has no quote character "
                         "to enclose it.");
    EXPECT_EQ(catalogTables(), std::vector<std::string>{});
}

// --- The default rows through a rowset that takes them ------------------------------------------------

// A new table's rowset that records what it is given: with IRowsetUpdate
// (delayed update mode) or without it (immediate mode).
class TakingRowset : public com::Object<TakingRowset, IAccessor, IRowsetUpdate> {
public:
    // Decides whether QueryInterface hands out IRowsetUpdate, which is how a caller can tell the
    // two update modes apart.
    bool delayed = false;
    // Counted from 0 and compared with the number of inserts so far. The default of -1 matches no
    // count, so no insert fails.
    int failAt = -1; // the insert that fails
    // Kept from CreateAccessor, because InsertRow gets a bare block of memory and needs these to
    // find the values in it.
    std::vector<DBBINDING> bindings;
    std::vector<std::string> inserted;
    // pendingAtUpdate holds the number of inserts seen when Update was called, which tells one
    // update at the end from one after each row.
    int accessorsMade = 0, accessorsReleased = 0, updates = 0, pendingAtUpdate = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        // The class implements IRowsetUpdate in both modes, so immediate mode has to be made by
        // refusing the interface here. The out pointer is set to null, as COM asks of a failed
        // query.
        if (iid == IID_IRowsetUpdate && !delayed) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return com::Object<TakingRowset, IAccessor, IRowsetUpdate>::QueryInterface(iid, object);
    }
    // IRowsetChange is the base of IRowsetUpdate and is not named in the class's template list, so
    // its identifier is answered here. It stays available in both modes.
    void query_extra(REFIID iid, void** object) {
        if (iid == IID_IRowsetChange) *object = static_cast<IRowsetChange*>(this);
    }
    // IAccessor
    HRESULT STDMETHODCALLTYPE AddRefAccessor(HACCESSOR, DBREFCOUNT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateAccessor(DBACCESSORFLAGS, DBCOUNTITEM count, const DBBINDING b[], DBLENGTH,
                                             HACCESSOR* accessor, DBBINDSTATUS*) override {
        // The array belongs to the caller and may be gone after this call, so the bindings are
        // copied.
        bindings.assign(b, b + count);
        ++accessorsMade;
        *accessor = HACCESSOR(7);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBindings(HACCESSOR, DBACCESSORFLAGS*, DBCOUNTITEM*, DBBINDING**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ReleaseAccessor(HACCESSOR accessor, DBREFCOUNT*) override {
        // Counts a release only for the handle that CreateAccessor gave out, so a count of 1 also
        // proves that the right handle came back.
        if (accessor == HACCESSOR(7)) ++accessorsReleased;
        return S_OK;
    }
    // IRowsetChange
    HRESULT STDMETHODCALLTYPE DeleteRows(HCHAPTER, DBCOUNTITEM, const HROW[], DBROWSTATUS[]) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(HROW, HACCESSOR, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InsertRow(HCHAPTER, HACCESSOR accessor, void* data, HROW* row) override {
        // No row handle is given out, so the caller has none to release after an insert.
        if (row) *row = 0;
        // With failAt = 2 the first two rows are taken and the third is refused. The refused one
        // is recorded too, as "failed", so inserted then has three entries, and a caller that went
        // on would add a fourth.
        if (int(inserted.size()) == failAt) {
            inserted.push_back("failed");
            return DB_E_INTEGRITYVIOLATION;
        }
        EXPECT_EQ(accessor, HACCESSOR(7));
        // Each value as its binding reads it.
        std::string text;
        // Values are found by their offset in the block and joined in the order of the bindings,
        // giving for example "[General]...|81|0" with the padding kept. Text ends at its
        // terminator or at cbMaxLen, whichever comes first, so a field without a terminator is not
        // read past its end.
        for (const DBBINDING& b : bindings) {
            const auto* v = static_cast<const uint8_t*>(data) + b.obValue;
            if (!text.empty()) text += "|";
            if (b.wType == DBTYPE_STR) text += std::string(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), b.cbMaxLen));
            else if (b.wType == DBTYPE_UI2) text += std::to_string(*reinterpret_cast<const uint16_t*>(v));
            else if (b.wType == DBTYPE_UI4) text += std::to_string(*reinterpret_cast<const uint32_t*>(v));
        }
        inserted.push_back(text);
        return S_OK;
    }
    // IRowsetUpdate
    HRESULT STDMETHODCALLTYPE GetOriginalData(HROW, HACCESSOR, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPendingRows(HCHAPTER, DBPENDINGSTATUS, DBCOUNTITEM*, HROW**,
                                             DBPENDINGSTATUS**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetRowStatus(HCHAPTER, DBCOUNTITEM, const HROW[], DBPENDINGSTATUS[]) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Undo(HCHAPTER, DBCOUNTITEM, const HROW[], DBCOUNTITEM*, HROW**,
                                   DBROWSTATUS**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Update(HCHAPTER, DBCOUNTITEM count, const HROW[], DBCOUNTITEM* updated, HROW**,
                                     DBROWSTATUS**) override {
        // In OLE DB a count of 0 asks for all pending rows of the rowset, so the caller need not
        // collect row handles while inserting.
        EXPECT_EQ(count, 0u) << "every pending row";
        ++updates;
        pendingAtUpdate = int(inserted.size());
        if (updated) *updated = DBCOUNTITEM(inserted.size());
        return S_OK;
    }
};

// create() is not called here: InsertDefaultRows gets the recording rowset directly. This reaches
// both update modes and a refused insert without depending on what the SQLite provider's rowsets
// offer.
TEST_F(CatalogTables, DefaultRowsGoThroughTheNewTablesRowset) {
    ASSERT_EQ(connect(), 0) << message();
    {
        auto* rowset = new TakingRowset;
        EXPECT_EQ(manager()->InsertDefaultRows(kDefaultFormats, "qscatfmt", rowset->unknown()), S_OK);
        ASSERT_EQ(rowset->inserted.size(), 20u);
        EXPECT_EQ(rowset->inserted[0], "[General]                 |[General]                 |81|0");
        EXPECT_EQ(rowset->inserted[12], "m/d/yy                    |m/d/yy                    |84|0");
        EXPECT_EQ(rowset->updates, 0) << "immediate mode";
        EXPECT_EQ(rowset->accessorsMade, 1);
        EXPECT_EQ(rowset->accessorsReleased, 1);
        // The records are members of the rowset, so all checks on them come before this reference
        // is given up.
        rowset->Release();
    }
    {
        auto* rowset = new TakingRowset;
        rowset->delayed = true;
        EXPECT_EQ(manager()->InsertDefaultRows(kDefaultEditStyles, "qscatedt", rowset->unknown()), S_OK);
        ASSERT_EQ(rowset->inserted.size(), 21u);
        EXPECT_EQ(rowset->inserted[3], "MM/DD/YY                |MM/DD/YY                |90|0|1|32|20");
        EXPECT_EQ(rowset->updates, 1);
        // All 21 inserts were in when Update came. Together with the single update this rules out
        // an update for each row.
        EXPECT_EQ(rowset->pendingAtUpdate, 21) << "one update, after every insert";
        EXPECT_EQ(rowset->accessorsReleased, 1);
        rowset->Release();
    }
    {
        // A refused insert ends the rows; the accessor still goes back.
        auto* rowset = new TakingRowset;
        rowset->delayed = true;
        rowset->failAt = 2;
        EXPECT_EQ(manager()->InsertDefaultRows(kDefaultFormats, "qscatfmt", rowset->unknown()),
                  DB_E_INTEGRITYVIOLATION);
        // Two rows taken and one refused, with none tried after it. Update must not be called
        // either, or the two pending rows would be sent to the table.
        EXPECT_EQ(rowset->inserted.size(), 3u);
        EXPECT_EQ(rowset->updates, 0);
        EXPECT_EQ(rowset->accessorsReleased, 1);
        EXPECT_EQ(r->returnCode, 999);
        rowset->Release();
    }
}

} // namespace
