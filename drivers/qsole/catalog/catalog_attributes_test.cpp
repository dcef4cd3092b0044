// Extended attributes kept in the catalog tables of a SQLite file: saved by
// request 45 as statements the host runs, read back into the host's table
// and column records (requests 70, 107, 110), deleted with a dropped table
// (60); edit styles written (217) and deleted (218).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ole_catalog_test_support.h"
#include "ole_connection.h"
#include "ole_text.h"
#include "ole_wide.h"

namespace {

// Runs the catalog requests against a SQLite file and checks the statements they hand over as well
// as the rows left behind. SetUp connects, creates the catalog tables and adds the table orders;
// table() fetches a host record, a test edits it, save() collects the statements of request 45,
// run() executes them and readBack() loads a fresh record through request 107. Handed-over
// statements change nothing until the test runs them. SeveralTables adds the keyed read of request
// 110, and EditStyles the stored lines behind requests 215 and 217.
struct Attributes : CatalogFixture {
    // Owns the lists that table() fetched. listOf() searches them too, so a list must stay here as
    // long as a test uses its table.
    std::vector<HostList*> lists;

    void SetUp() override {
        CatalogFixture::SetUp();
        ASSERT_EQ(connect(), 0) << message();
        ASSERT_EQ(create(), S_OK) << message();
        ASSERT_EQ(run("create table orders(id integer primary key, Name varchar(20))"), 0) << message();
    }
    void TearDown() override {
        // Freed before the base TearDown, because the lists live on the fixture's heap.
        for (HostList* list : lists) qsvm_TableListFree(heap, list);
        CatalogFixture::TearDown();
    }
    // The host's record of a table with its columns, as requests 8 and 9
    // answer them; freed at the end of the test.
    HostTableDef* table(const std::string& name) {
        // Request 8 takes the table name from statementText, which replaces whatever text the
        // record held before.
        qsvm_RecordSetText(r, &r->statementText, name.c_str());
        send(8);
        auto* list = reinterpret_cast<HostList*>(r->result);
        if (!list) return nullptr;
        lists.push_back(list);
        // The first table of the answer is taken, so the name has to pick out a single table.
        auto* t = static_cast<HostTableDef*>(list->first->item);
        send(9, {0, reinterpret_cast<intptr_t>(t)});
        // Request 9 answers the columns as a separate list. Hanging it on the table record is what
        // lets column() and the save find them.
        t->columns = reinterpret_cast<HostList*>(r->result);
        return t;
    }
    // Requests 45 and 60 take the list and not the table, so this finds the list again by the
    // address of its first item. A record that did not come from table() gives a null pointer.
    HostList* listOf(HostTableDef* t) {
        for (HostList* list : lists)
            if (list->first->item == t) return list;
        return nullptr;
    }
    HostColumnDef* column(HostTableDef* t, const std::string& name) {
        // A table without a column list skips the loop and answers null, like a name that is not
        // found.
        for (HostListNode* n = t->columns ? t->columns->first : nullptr; n; n = n->next) {
            auto* c = static_cast<HostColumnDef*>(n->item);
            if (OleSameText(c->name, name.c_str())) return c;
        }
        return nullptr;
    }
    // Copied onto the fixture's heap, where the other texts of the host records live, so that they
    // can be freed alike. Null stays null and stands for an attribute that is not set.
    char* text(const char* value) { return value ? qsvm_HeapStrDup(heap, value, 0) : nullptr; }
    // A host record's text replaced (the records are packed: no reference
    // to a field): the old one freed, the new one answered.
    char* replace(char* old, const char* value) {
        // The old text is gone before the new one is copied, so value must not point into old.
        qsvm_HeapFree(heap, old);
        return text(value);
    }
    static void font(HostFont& f, int height, int weight, bool italic, bool underline, int charSet, int pitch,
                     const char* face) {
        f.lfHeight = height;
        f.lfWeight = weight;
        f.lfItalic = italic;
        f.lfUnderline = underline;
        f.lfCharSet = uint8_t(charSet);
        f.lfPitchAndFamily = uint8_t(pitch);
        memset(f.lfFaceName, 0, sizeof f.lfFaceName);
        // The array was zeroed first, so a short name ends in zeros. A name that fills the array
        // has no terminator, which is why fontText() measures with a limit of 32.
        strncpy(f.lfFaceName, face, sizeof f.lfFaceName);
    }
    // Gives height, weight, italic, underline, character set, pitch and face in that order, so a
    // whole font is compared as one text.
    static std::string fontText(const HostFont& f) {
        return std::to_string(f.lfHeight) + " " + std::to_string(f.lfWeight) + " " + std::to_string(f.lfItalic) + " " +
               std::to_string(f.lfUnderline) + " " + std::to_string(f.lfCharSet) + " " +
               std::to_string(f.lfPitchAndFamily) + " " + std::string(f.lfFaceName, strnlen(f.lfFaceName, 32));
    }
    // Puts the fields a read can fill into one line. Texts stand in brackets and a null pointer as
    // the word null, so an empty text, [], differs from one that is not set.
    static std::string columnText(const HostColumnDef* c) {
        auto t = [](const char* s) { return s ? "[" + std::string(s) + "]" : std::string("null"); };
        return t(c->label) + " " + std::to_string(c->labelPosition) + " " + t(c->heading) + " " +
               std::to_string(c->headingPosition) + " " + std::to_string(c->justification) + " " + t(c->mask) + " " +
               std::to_string(c->letterCase) + " " + std::to_string(c->height) + " " + std::to_string(c->width) + " " +
               t(c->pattern) + " " + std::to_string(c->bitmap) + " " + t(c->initialValue) + " " + t(c->comment) +
               " " + t(c->editStyle) + " " + c->tableName;
    }
    // Request 45 for the table; the statements it handed over.
    std::vector<std::string> save(HostTableDef* t) {
        // Request 45 answers through the record: result holds the number of statements and
        // Statements() their texts. The catalog is unchanged until the caller passes them to
        // run().
        EXPECT_EQ(send(45, {0, reinterpret_cast<intptr_t>(listOf(t))}), 0) << message();
        return Statements();
    }
    // Request 107 into a fresh record of the table.
    HostTableDef* readBack(const std::string& name) {
        // A new record is fetched on purpose: values found in it after request 107 come from the
        // catalog and not from the record the test edited.
        HostTableDef* t = table(name);
        EXPECT_NE(t, nullptr);
        if (t) {
            EXPECT_EQ(send(107, {0, reinterpret_cast<intptr_t>(t)}), 0) << message();
        }
        return t;
    }
};

// Follows one table through its life in the catalog: inserted, read back, updated, read again and
// deleted, with the statement texts compared at each writing step.
TEST_F(Attributes, SavedReadBackAndSavedAgain) {
    HostTableDef* orders = table("orders");
    ASSERT_NE(orders, nullptr);
    // Height, weight, italic, underline, character set, pitch and face. The flags true and false
    // become 'Y' and 'N' in the statement, and the negative height is written as it is.
    font(orders->dataFont, -13, 700, true, false, 0, 34, "Courier New");
    font(orders->headingFont, 10, 400, false, true, 2, 18, "Arial");
    font(orders->labelFont, 8, 0, false, false, 0, 0, "");
    orders->comment = replace(orders->comment, "Orders of the shop");
    HostColumnDef* id = column(orders, "id");
    HostColumnDef* name = column(orders, "Name");
    ASSERT_TRUE(id && name);
    id->label = replace(id->label, "Number");
    id->labelPosition = 1;
    id->heading = replace(id->heading, "No.");
    id->headingPosition = 2;
    id->justification = 3;
    id->mask = replace(id->mask, "#####");
    id->height = 1;
    id->width = 10;
    id->initialValue = replace(id->initialValue, "0");
    id->comment = replace(id->comment, "the key");
    id->editStyle = replace(id->editStyle, "#####");
    // This column gets a label and a bitmap flag and nothing more, to show how an insert treats
    // attributes that are not set.
    name->label = replace(name->label, "Name");
    name->bitmap = 1;

    std::vector<std::string> first = save(orders);
    // One statement for the table and one for each of its two columns.
    EXPECT_EQ(r->result, 3);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0],
              "insert into qscattbl (qst_tnam,  qst_ownr,  qsd_fhgt,     qsd_fwgt,     qsd_fitl,     qsd_funl,  "
              "qsd_fchr,    qsd_fptc,  qsd_ffce,   qsh_fhgt,     qsh_fwgt,     qsh_fitl,     qsh_funl,  qsh_fchr,    "
              "qsh_fptc,  qsh_ffce,   qsl_fhgt,     qsl_fwgt,     qsl_fitl,     qsl_funl,  qsl_fchr,    qsl_fptc,  "
              "qsl_ffce,   qst_cmnt)  values ('orders',  'public',  -13,  700,  'Y',  'N',  0,  34,  'Courier New',  "
              "10,  400,  'N',  'Y',  2,  18,  'Arial',  8,  0 , 'N',  'N',  0,  0,  '',  'Orders of the shop')");
    // The pattern is the one text left null for this column, and qsc_ptrn is missing from the
    // list.
    EXPECT_EQ(first[1],
              "insert into qscatcol (qsc_tnam,     qsc_ownr,   qsc_cnam,   qsc_labl,         qsc_lpos,   qsc_hdr,      "
              " qsc_hpos,  qsc_jtfy,       qsc_mask,          qsc_case,          qsc_hght,        qsc_wdth,        "
              " qsc_bmap,  qsc_init,  qsc_cmnt ,  qsc_edit )  values             ('orders', 'public', 'id',  'Number', "
              "1 , 'No.', 2, 3 , '#####', 0 ,1 ,10 ,'N',  '0' ,  'the key' ,  '#####' )");
    // Null texts drop out of the column list together with their values, so the heading, mask,
    // initial value, comment and edit style are absent here. Numbers are written even when they
    // are 0, and bitmap 1 becomes 'Y'.
    EXPECT_EQ(first[2],
              "insert into qscatcol (qsc_tnam,     qsc_ownr,   qsc_cnam,   qsc_labl,         qsc_lpos,   qsc_hpos,  "
              "qsc_jtfy,       qsc_case,          qsc_hght,        qsc_wdth,         qsc_bmap)  values             "
              "('orders', 'public', 'Name',  'Name', 0 ,0, 0 ,0 ,0 ,0 ,'Y')");
    run(first);
    EXPECT_EQ(count("qscattbl"), 1u);
    EXPECT_EQ(count("qscatcol"), 2u);

    HostTableDef* read = readBack("orders");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(fontText(read->dataFont), "-13 700 1 0 0 34 Courier New");
    EXPECT_EQ(fontText(read->headingFont), "10 400 0 1 2 18 Arial");
    // The empty face name was stored as '' and comes back empty, hence the blank at the end.
    EXPECT_EQ(fontText(read->labelFont), "8 0 0 0 0 0 ");
    EXPECT_STREQ(read->comment, "Orders of the shop");
    EXPECT_EQ(columnText(column(read, "id")), "[Number] 1 [No.] 2 3 [#####] 0 1 10 null 0 [0] [the key] [#####] orders");
    EXPECT_EQ(columnText(column(read, "Name")), "[Name] 0 null 0 0 null 0 0 0 null 1 null null null orders");

    // Saved again: the same rows are updated.
    name->label = replace(name->label, "Customer");
    // The edits go to the record that was saved first, not to the one read back.
    name->heading = replace(name->heading, "Who");
    name->bitmap = 0;
    // A comment that the catalog already holds is cleared, so the update has to remove the stored
    // value and not just skip it.
    orders->comment = replace(orders->comment, nullptr);
    std::vector<std::string> second = save(orders);
    ASSERT_EQ(second.size(), 3u);
    // Unlike an insert, an update names the cleared comment and sets it to NULL; leaving it out
    // would keep the old text in the row. On this connection the where clause has the table name
    // without an owner.
    EXPECT_EQ(second[0],
              "update  qscattbl set qsd_fhgt = -13, qsd_fwgt = 700 ,qsd_fitl = 'Y', qsd_funl = 'N', qsd_fchr = 0, "
              "qsd_fptc = 34, qsd_ffce = 'Courier New', qsh_fhgt = 10, qsh_fwgt = 400 ,qsh_fitl = 'N', qsh_funl = 'Y', "
              "qsh_fchr = 2, qsh_fptc = 18, qsh_ffce = 'Arial', qsl_fhgt = 8, qsl_fwgt = 0 ,qsl_fitl = 'N', "
              "qsl_funl = 'N', qsl_fchr = 0, qsl_fptc = 0, qsl_ffce = '', qst_cmnt = NULL  where qst_tnam = 'orders' ");
    // The null texts are spelled out as NULL here, including qsc_ptrn, which the insert for this
    // column left out.
    EXPECT_EQ(second[2],
              "update qscatcol set  qsc_labl = 'Customer', qsc_lpos = 0 ,qsc_hdr = 'Who', qsc_hpos = 0 ,qsc_jtfy = 0 ,"
              "qsc_mask = NULL, qsc_case = 0 ,qsc_hght = 0 ,qsc_wdth = 0 ,qsc_ptrn = NULL, qsc_bmap = 'N', "
              "qsc_init = NULL, qsc_cmnt = NULL, qsc_edit = NULL where qsc_tnam = 'orders' and qsc_cnam = 'Name'");
    run(second);
    EXPECT_EQ(count("qscattbl"), 1u);
    EXPECT_EQ(count("qscatcol"), 2u);
    // Committed, as another connection sees it.
    EXPECT_EQ(rows("select qsc_labl, qsc_hdr, qsc_bmap from qscatcol where qsc_cnam = 'Name'"),
              std::vector<std::string>{"Customer|Who|N"});
    read = readBack("orders");
    // This holds for a null pointer alone; an empty text would fail.
    EXPECT_STREQ(read->comment, nullptr);
    EXPECT_EQ(columnText(column(read, "Name")), "[Customer] 0 [Who] 0 0 null 0 0 0 null 0 null null null orders");

    // With the table dropped, request 60 deletes its rows.
    HostTableDef* dropped = table("orders");
    EXPECT_EQ(send(60, {0, reinterpret_cast<intptr_t>(listOf(dropped))}), 0) << message();
    // Two statements, one per catalog table: a single delete by table name covers the rows of both
    // columns.
    EXPECT_EQ(r->result, 2);
    std::vector<std::string> deletes = Statements();
    EXPECT_EQ(deletes, (std::vector<std::string>{"DELETE FROM qscattbl  where qst_tnam = 'orders'",
                                                 "delete from qscatcol  where qsc_tnam = 'orders'"}));
    run(deletes);
    EXPECT_EQ(count("qscattbl") + count("qscatcol"), 0u);
    // After a failed request it answers 999 and writes nothing.
    r->sqlCode = -1;
    // The record still carries the negative sqlCode set above, and the request stops on it with
    // neither a message nor a statement.
    EXPECT_EQ(send(60, {0, reinterpret_cast<intptr_t>(listOf(dropped))}), 999);
    EXPECT_EQ(message(), "");
    EXPECT_EQ(Statements(), std::vector<std::string>{});
}

} // namespace

namespace {

TEST_F(Attributes, MixedCaseNamesFollowLowerCaseIdentifiers) {
    // A provider that keeps names in lower case: the names are lowered
    // before the existence tests, so the second save updates the rows the
    // first one inserted instead of adding rows the index refuses.
    send(4);
    // Set between request 4 and the new connect, so that the new connection starts with these
    // identifier rules.
    syntax("IdentifierCase=2\n");
    ASSERT_EQ(connect(), 0) << message();
    // The first round has to insert and the second to update; both start from a record fetched
    // anew and given mixed-case names.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        HostTableDef* orders = table("orders");
        ASSERT_NE(orders, nullptr);
        OleCopyText(orders->name, sizeof orders->name, "Orders");
        HostColumnDef* name = column(orders, "name");
        ASSERT_NE(name, nullptr);
        name->name = replace(name->name, "NaMe");
        name->label = replace(name->label, round ? "Second" : "First");
        std::vector<std::string> statements = save(orders);
        ASSERT_EQ(statements.size(), 3u);
        // rfind with position 0 tests whether the text starts with the word. Statement 0 belongs
        // to the table, 1 to id and 2 to name.
        EXPECT_EQ(statements[0].rfind(round ? "update" : "insert", 0), 0u) << statements[0];
        EXPECT_EQ(statements[2].rfind(round ? "update" : "insert", 0), 0u) << statements[2];
        EXPECT_NE(statements[2].find("'name'"), std::string::npos) << statements[2];
        // The host's record keeps the names as they were written.
        EXPECT_STREQ(orders->name, "orders");
        // The names were set to Orders and NaMe before the save, and the record holds them in
        // lower case afterwards.
        EXPECT_STREQ(name->name, "name");
        run(statements);
    }
    // Two rows after two rounds: the label of the second save replaced the first in place. The id
    // column has a row as well, although nothing was set for it.
    EXPECT_EQ(rows("select qsc_tnam, qsc_cnam, qsc_labl from qscatcol order by qsc_cnam"),
              (std::vector<std::string>{"orders|id|NULL", "orders|name|Second"}));
    // Read back: the host's keys name the column in upper case.
    HostTableDef* read = readBack("orders");
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(column(read, "name")->label, "Second");
}

TEST_F(Attributes, QuotesBracketsAndSemicolonsStayTexts) {
    ASSERT_EQ(run("create table victim(x int)"), 0) << message();
    // Each name would end a quoted text or an identifier early if it were copied into a statement
    // unescaped. The victim table is there to show whether the drop inside the column name ever
    // runs.
    const std::string tableName = "we'ird; [x] \"t\" --";
    const std::string columnName = "c'); drop table victim; --";
    // The same two names as SQL identifiers: enclosed in double quotes, with the inner quotes
    // around t doubled.
    ASSERT_EQ(run("create table \"we'ird; [x] \"\"t\"\" --\" (\"c'); drop table victim; --\" int)"), 0) << message();
    HostTableDef* t = table(tableName);
    ASSERT_NE(t, nullptr) << message();
    HostColumnDef* c = column(t, columnName);
    ASSERT_NE(c, nullptr);
    // The texts are spread over different attributes and compared by the same index after the
    // read, so mixed-up columns would show as well.
    const char* texts[] = {"it's; \"odd\" [x] -- ", "'", "''; delete from qscatcol; --", "\\' [", "a;b"};
    t->comment = replace(t->comment, texts[0]);
    // A face name fills its column (18 characters) at most.
    font(t->dataFont, 12, 400, false, false, 0, 0, "A'; DROP x; --");
    c->label = replace(c->label, texts[1]);
    c->heading = replace(c->heading, texts[2]);
    c->comment = replace(c->comment, texts[3]);
    c->editStyle = replace(c->editStyle, texts[4]);
    // The longest text a column holds, all quotes: twice its length in a
    // statement, written in parts within the room the host keeps.
    const std::string quotes(254, '\'');
    // With every quote doubled for SQL, the 254 characters take up 508 in the statement.
    c->initialValue = replace(c->initialValue, quotes.c_str());
    // The first round tests the escaping of an insert, the second that of an update and its where
    // clause.
    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> statements = save(t);
        ASSERT_EQ(statements.size(), 2u);
        run(statements);
    }
    EXPECT_EQ(count("victim"), 0u);
    // The query above would also fail on a missing table; this one asks SQLite's own schema
    // whether victim still exists.
    EXPECT_EQ(rows("select count(*) from sqlite_master where name = 'victim'"), std::vector<std::string>{"1"});
    // Still one row after two rounds, so the existence test and the update found the row by its
    // odd name.
    EXPECT_EQ(count("qscattbl"), 1u);
    EXPECT_EQ(count("qscatcol"), 1u);
    HostTableDef* read = readBack(tableName);
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read->comment, texts[0]);
    EXPECT_STREQ(read->dataFont.lfFaceName, "A'; DROP x; --");
    HostColumnDef* back = column(read, columnName);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->label, texts[1]);
    EXPECT_STREQ(back->heading, texts[2]);
    EXPECT_STREQ(back->comment, texts[3]);
    EXPECT_STREQ(back->editStyle, texts[4]);
    EXPECT_EQ(std::string(back->initialValue), quotes);
    EXPECT_EQ(std::string(back->tableName), tableName);

    // Request 60 names the same table in its deletes.
    std::vector<std::string> deletes;
    send(60, {0, reinterpret_cast<intptr_t>(listOf(t))});
    // The statements are kept while they run, so their number can be checked afterwards.
    run(deletes = Statements());
    EXPECT_EQ(deletes.size(), 2u);
    EXPECT_EQ(count("qscattbl") + count("qscatcol"), 0u);
    EXPECT_EQ(rows("select count(*) from sqlite_master where name = 'victim'"), std::vector<std::string>{"1"});
}

TEST_F(Attributes, OwnersQualifyTheCatalogAndUpperCaseIdentifiers) {
    // SQLite's schema "main" as the catalog owner, identifiers kept in
    // upper case: the catalog tables are named with their owner, the
    // names upper-cased, the owner compared too.
    send(4);
    syntax("IdentifierCase=1\n");
    // A schema name length makes the provider one that has owners, which brings the owner into the
    // where clauses. QSCatalogOwner puts the prefix "main" before the catalog tables.
    ASSERT_EQ(connect("providerstring='SchemaNameLength=30',QSCatalogOwner=main"), 0) << message();
    HostTableDef* orders = table("orders");
    ASSERT_NE(orders, nullptr);
    ASSERT_STREQ(orders->owner, "public");
    orders->comment = replace(orders->comment, "upper");
    std::vector<std::string> first = save(orders);
    ASSERT_EQ(first.size(), 3u);
    // The first 52 characters reach just past the two key columns; the values are looked for
    // separately below.
    EXPECT_EQ(first[0].substr(0, 52), "insert into \"main\".qscattbl (qst_tnam,  qst_ownr,  q");
    EXPECT_NE(first[0].find("values ('ORDERS',  'PUBLIC',  0,"), std::string::npos) << first[0];
    EXPECT_NE(first[1].find("values             ('ORDERS', 'PUBLIC', 'ID', "), std::string::npos) << first[1];
    // The save upper-cased the owner in the host's record itself; it was public before.
    EXPECT_STREQ(orders->owner, "PUBLIC");
    run(first);
    std::vector<std::string> second = save(orders);
    ASSERT_EQ(second.size(), 3u);
    // No font was set on this table, so the update names the comment and no font columns, while
    // the insert wrote zeros for them.
    EXPECT_EQ(second[0], "update  \"main\".qscattbl set qst_cmnt = 'upper'  where qst_tnam = 'ORDERS'  "
                         "and qst_ownr = 'PUBLIC' ");
    // Cut off at the where clause, because the keys are the point here: owner, table and column,
    // all in upper case.
    EXPECT_EQ(second[1].substr(second[1].find("where")),
              "where qsc_ownr = 'PUBLIC' and qsc_tnam = 'ORDERS' and qsc_cnam = 'ID'");
    run(second);
    EXPECT_EQ(count("qscattbl"), 1u);
    EXPECT_EQ(count("qscatcol"), 2u);
    // Asked for in lower case, the table still finds its row, which is stored under ORDERS.
    HostTableDef* read = readBack("orders");
    EXPECT_STREQ(read->comment, "upper");

    send(60, {0, reinterpret_cast<intptr_t>(listOf(orders))});
    EXPECT_EQ(Statements(),
              (std::vector<std::string>{"DELETE FROM \"main\".qscattbl  where qst_tnam = 'ORDERS' and qst_ownr = 'PUBLIC' ",
                                        "delete from \"main\".qscatcol  where qsc_tnam = 'ORDERS' and qsc_ownr = 'PUBLIC' "}));

    // Without quote characters only a plain owner is taken.
    reconnect("providerstring='SchemaNameLength=30;Quote=none',QSCatalogOwner='we ird'");
    // The record comes from the new connection. The earlier one stays in lists and is freed in
    // TearDown.
    orders = table("orders");
    // The owner we ird has a blank in it and would need quotes that this provider lacks, so the
    // save stops before it hands over a statement.
    EXPECT_EQ(send(45, {0, reinterpret_cast<intptr_t>(listOf(orders))}), 999);
    EXPECT_EQ(message(), "The catalog owner we ird is not a plain name, and the provider has no quote character to "
                         "enclose it.");
    EXPECT_EQ(Statements(), std::vector<std::string>{});
}

TEST_F(Attributes, InsertsOnlyWithoutAConnectionOrWhenAsked) {
    // A row for the table is already there, so an ordinary save would write an update for it.
    ASSERT_EQ(run("insert into qscattbl (qst_tnam, qst_ownr) values ('orders', 'public')"), 0) << message();
    HostTableDef* orders = table("orders");
    // The host's request argument 42 asks for inserts without tests.
    send(45, {0, reinterpret_cast<intptr_t>(listOf(orders)), 0, 0, 0, 42});
    // These statements are compared but not run.
    std::vector<std::string> statements = Statements();
    ASSERT_EQ(statements.size(), 3u);
    for (const std::string& s : statements) EXPECT_EQ(s.rfind("insert into", 0), 0u) << s;
    // A failing existence test stops the save with the provider's message.
    ASSERT_EQ(run("drop table qscatcol"), 0);
    // An ordinary save again. The table comes first and its test on qscattbl succeeds; the failure
    // comes with the first column, after one statement has been handed over.
    EXPECT_EQ(send(45, {0, reinterpret_cast<intptr_t>(listOf(orders))}), 999);
    EXPECT_NE(message().find("no such table: qscatcol"), std::string::npos) << message();
    EXPECT_EQ(r->result, 1) << "the table's statement stays handed over";
    EXPECT_EQ(Statements().size(), 1u);
}

TEST_F(Attributes, TheHostsPreparedStatementSurvivesTheCatalogsQueries) {
    ASSERT_EQ(run("insert into orders(id, Name) values (1, 'a')"), 0);
    qsvm_RecordSetText(r, &r->statementText, "update orders set id = id + 10");
    // Request 2 prepares the update, and request 5 at the end runs it. The requests in between
    // send statements of their own over the same connection.
    ASSERT_EQ(send(2), 0) << message();
    HostTableDef* orders = table("orders");
    send(45, {0, reinterpret_cast<intptr_t>(listOf(orders))});
    // Takes the handed-over statements off the record; they are not needed here.
    Statements();
    EXPECT_EQ(send(215), 0) << message();
    auto* styles = reinterpret_cast<HostHashTable*>(r->result);
    // The answer of request 215 belongs to the caller: the three texts of a row go first, then the
    // row, and the table itself last.
    for (void* item = qsvm_HashFirst(styles); item; item = qsvm_HashNext(styles)) {
        auto* style = static_cast<HostStyleRow*>(item);
        for (char* text : {style->name, style->text, style->secondText}) qsvm_HeapFree(heap, text);
        qsvm_HeapFree(heap, style);
    }
    qsvm_HashDestroy(styles);
    // Deleting a style that matches no row succeeds, so this runs a delete without changing the
    // data.
    qsvm_RecordSetText(r, &r->statementText, "no such style");
    EXPECT_EQ(send(218), 0) << message();
    // The host runs what it prepared.
    qsvm_RecordSetText(r, &r->statementText, "update orders set id = id + 10");
    EXPECT_EQ(send(5), 0) << message();
    // 1 + 10 gives 11, so the prepared update ran exactly once.
    EXPECT_EQ(rows("select id from orders"), std::vector<std::string>{"11"});
}

// --- Reads of rows as they may stand in the catalog --------------------------------------------

TEST_F(Attributes, ReadsTakeRowsAsTheyStand) {
    // Longer than both the 18 characters of the column and the 32 of the font record.
    const std::string face40(40, 'F');
    ASSERT_EQ(run("insert into qscattbl (qst_tnam, qst_ownr, qsd_fhgt, qsd_fitl, qsd_funl, qsd_ffce, qsh_ffce) "
                  "values ('orders', 'public', 9, 'Y   ', 'y', 'Face   ', '" + face40 + "')"),
              0)
        << message();
    HostTableDef* orders = table("orders");
    // Marks set before the read tell a field that is written from one that is left alone. The
    // stored 'y' leaves the underline at 7, while the missing heading weight turns 5 into 0.
    orders->dataFont.lfUnderline = 7;
    orders->headingFont.lfWeight = 5;
    ASSERT_EQ(send(107, {0, reinterpret_cast<intptr_t>(orders)}), 0) << message();
    // Blanks after "Y" do not count, a lower-case y is no Y; a value the row
    // lacks is 0, a member without a column keeps its value.
    EXPECT_EQ(fontText(orders->dataFont), "9 0 1 7 0 0 Face");
    // The face name's column holds 18 characters.
    EXPECT_EQ(fontText(orders->headingFont), "0 0 0 0 0 0 " + face40.substr(0, 18));
    // A table without a row keeps its record.
    ASSERT_EQ(run("create table other(x int)"), 0);
    HostTableDef* other = table("other");
    HostTableDef before = *other;
    EXPECT_EQ(send(107, {0, reinterpret_cast<intptr_t>(other)}), 0) << message();
    // The comparison covers the whole record, pointers included, so not even a text may have been
    // replaced by an equal copy.
    EXPECT_EQ(memcmp(&before, other, sizeof before), 0);
}

// Request 110: the columns of several tables through the host's keyed
// table, which the request frees.
struct SeveralTables : Attributes {
    // A deque, because keys hold the addresses of its elements: adding at the end does not move
    // those already there.
    std::deque<HostColumnDef> columns;
    std::vector<HostTableEntry> entries;
    HostList* list = nullptr;

    // The request put the column texts on the heap, but the columns themselves belong to the
    // deque, so the texts alone are freed. The list likewise goes without its items, which are
    // elements of entries.
    void TearDown() override {
        for (HostColumnDef& c : columns)
            for (char* text : {c.label, c.heading, c.mask, c.pattern, c.initialValue, c.comment, c.editStyle})
                qsvm_HeapFree(heap, text);
        qsvm_ListDestroy(list);
        Attributes::TearDown();
    }
    // The hash key is the column name alone, so id of orders and id of lines share a key; table
    // and owner have to be compared on top of it.
    static const char* KeyOf(const void* item) { return static_cast<const ColumnAttributeKey*>(item)->columnName; }
    // Adds one key and returns the zeroed column that the request is to fill. The key comes from
    // the heap because the request frees it, while the column outlives the request so that the
    // test can look at it.
    HostColumnDef* key(HostHashTable* keys, const char* column, const char* table, const char* owner) {
        HostColumnDef& c = columns.emplace_back();
        memset(&c, 0, sizeof c);
        auto* k = static_cast<ColumnAttributeKey*>(qsvm_HeapAlloc(heap, sizeof(ColumnAttributeKey), 0));
        memset(k, 0, sizeof *k);
        OleCopyText(k->columnName, sizeof k->columnName, column);
        OleCopyText(k->tableName, sizeof k->tableName, table);
        OleCopyText(k->ownerName, sizeof k->ownerName, owner);
        k->column = &c;
        qsvm_HashInsert(keys, k);
        return &c;
    }
    int32_t request(HostHashTable* keys, std::initializer_list<std::pair<const char*, const char*>> tables) {
        entries.clear();
        entries.reserve(tables.size());
        qsvm_ListDestroy(list);
        list = qsvm_ListCreate(heap, 0);
        for (const auto& [name, owner] : tables) {
            HostTableEntry& e = entries.emplace_back();
            memset(&e, 0, sizeof e);
            OleCopyText(e.name, sizeof e.name, name);
            OleCopyText(e.owner, sizeof e.owner, owner);
        }
        // The addresses are taken once the vector is complete, when no further element can move
        // the others.
        for (HostTableEntry& e : entries) qsvm_ListAppend(list, &e);
        char* text = r->statementText;
        // Request 110 finds the keys through statementText. The record's own text is put aside and
        // restored afterwards, as the keys are gone by then.
        r->statementText = reinterpret_cast<char*>(keys);
        int32_t code = send(110, {0, reinterpret_cast<intptr_t>(list)});
        r->statementText = text;
        return code;
    }
};

TEST_F(SeveralTables, ColumnsOfSeveralTablesByTheirKeys) {
    // The table other is not in the request's list, so its qty row must not turn up, not even for
    // the key without a table name.
    ASSERT_EQ(run("insert into qscatcol (qsc_tnam, qsc_ownr, qsc_cnam, qsc_labl, qsc_mask, qsc_hght) values "
                  "('orders', 'public', 'id', 'order id', 'money', -1), "
                  "('lines', 'public', 'id', 'line id', ' blank', 2), "
                  "('lines', 'public', 'qty', 'quantity', 'unknown', 3), "
                  "('other', 'public', 'qty', 'not asked', 'money', 4)"),
              0)
        << message();
    HostStyleRow money{};
    char moneyName[] = "money", moneyFormat[] = "#,##0.00";
    money.name = moneyName;
    money.text = moneyFormat;
    // Stands in for the host's table of formats: a mask stored as money is looked up here by name
    // and replaced by the style's text.
    HostHashTable* formats = qsvm_HashCreate(7, [](const void* item) -> const char* {
        return static_cast<const HostStyleRow*>(item)->name;
    }, 1, 0, heap, 0);
    qsvm_HashInsert(formats, &money);
    r->catalogRowTable = formats;

    HostHashTable* keys = qsvm_HashCreate(259, KeyOf, 0, 0, heap, 0);
    HostColumnDef* orderId = key(keys, "id", "orders", "PUBLIC"); // owners compare without case
    HostColumnDef* lineId = key(keys, "id", "lines", "public");
    HostColumnDef* anyQty = key(keys, "qty", "", "");             // any table's qty
    HostColumnDef* nothing = key(keys, "name", "orders", "public");
    ASSERT_EQ(request(keys, {{"orders", "public"}, {"lines", "public"}}), 0) << message();
    // The formats are taken off the record before their table is destroyed; the style in it is a
    // local variable.
    r->catalogRowTable = nullptr;
    qsvm_HashDestroy(formats);

    // The stored height -1 comes back as 65535, since the field is an unsigned 16-bit number.
    EXPECT_EQ(columnText(orderId), "[order id] 0 null 0 0 [#,##0.00] 0 65535 0 null 0 null null null orders");
    // A format beginning with a blank is not one; an unknown one is none.
    EXPECT_EQ(columnText(lineId), "[line id] 0 null 0 0 null 0 2 0 null 0 null null null lines");
    // With other left out of the request, the key without a table finds the qty row of lines, and
    // the table name says so.
    EXPECT_EQ(columnText(anyQty), "[quantity] 0 null 0 0 null 0 3 0 null 0 null null null lines");
    // No row matched this key, so the column stays zeroed and even the table name is empty.
    EXPECT_EQ(columnText(nothing), "null 0 null 0 0 null 0 0 0 null 0 null null null ");

    // An empty list asks nothing and succeeds; the keys are freed all the same.
    keys = qsvm_HashCreate(259, KeyOf, 0, 0, heap, 0);
    key(keys, "id", "", "");
    EXPECT_EQ(request(keys, {}), 0) << message();
}

// --- Edit styles ------------------------------------------------------------------------------

struct EditStyles : Attributes {
    // The host lists hold addresses of these rows, and the rows point into texts. Both are deques
    // so that neither moves when more are added.
    std::deque<HostStyleRow> fresh;
    std::deque<std::string> texts;

    // The stored lines of every style, as request 215 reads them.
    HostHashTable* stored() {
        // The rows in the answer are heap blocks that the caller has to release with free() below.
        EXPECT_EQ(send(215), 0) << message();
        return reinterpret_cast<HostHashTable*>(r->result);
    }
    void free(HostHashTable* table) {
        for (void* item = qsvm_HashFirst(table); item; item = qsvm_HashNext(table)) {
            auto* style = static_cast<HostStyleRow*>(item);
            for (char* text : {style->name, style->text, style->secondText}) qsvm_HeapFree(heap, text);
            qsvm_HeapFree(heap, style);
        }
        qsvm_HashDestroy(table);
    }
    // Lines "sequence:edit:counter", comma-separated, of the style "phone".
    void store(const std::string& lines) {
        // Limited to phone, so a row of another style survives and can show whether a request
        // touched too much.
        ASSERT_EQ(run("delete from qscatedt where qse_name = 'phone'"), 0);
        for (const std::string& line : split(lines)) {
            std::vector<std::string> f = fields(line);
            // The columns stand in another order than the short form: 1:a:5 becomes edit 'a', type
            // 90, counter 5, sequence 1.
            ASSERT_EQ(run("insert into qscatedt values ('phone', '" + f[1] + "', 90, " + f[2] + ", " + f[0] +
                          ", 32, '20')"),
                      0)
                << message();
        }
    }
    HostList* make(const std::string& lines, int32_t type = 90) {
        HostList* list = qsvm_ListCreate(heap, 0);
        for (const std::string& line : split(lines)) {
            std::vector<std::string> f = fields(line);
            HostStyleRow& row = fresh.emplace_back();
            // The second text stays null, which the statements write as NULL in qse_work.
            memset(&row, 0, sizeof row);
            row.name = texts.emplace_back("phone").data();
            row.text = texts.emplace_back(f[1]).data();
            row.type = type;
            row.counter = uint32_t(std::stoul(f[2]));
            row.sequence = int16_t(std::stoi(f[0]));
            row.flag = 32;
            qsvm_ListAppend(list, &row);
        }
        return list;
    }
    // Request 217 from the stored lines to the new ones; the statements.
    std::vector<std::string> write(const std::string& lines, int32_t type = 90) {
        HostHashTable* table = stored();
        HostList* list = make(lines, type);
        // Request 217 compares the new lines with these stored rows, so they have to be read
        // before the send and stay alive until it returns.
        r->storedStyleRows = table;
        EXPECT_EQ(send(217, {0, reinterpret_cast<intptr_t>(list)}), 0) << message();
        // Detached first, so the record does not keep a pointer to the table freed on the next
        // line.
        r->storedStyleRows = nullptr;
        free(table);
        // Destroys the list alone; its rows stay in fresh until the test ends.
        qsvm_ListDestroy(list);
        return Statements();
    }
    std::string phone() {
        std::string out;
        // Builds the same sequence:edit:counter form that store() and make() take, so a case can
        // state its input and its outcome alike.
        for (const std::string& row :
             rows("select qse_seqn || ':' || qse_edit || ':' || qse_cntr from qscatedt where qse_name = 'phone' "
                  "order by qse_seqn"))
            out += (out.empty() ? "" : ",") + row;
        return out;
    }
    static std::vector<std::string> split(const std::string& text, char at = ',') {
        std::vector<std::string> out;
        // An empty text gives no parts at all, and a separator at the very end adds no empty one.
        // "1:a:0,2:b:0" gives two parts.
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find(at, start);
            if (end == std::string::npos) end = text.size();
            out.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }
    static std::vector<std::string> fields(const std::string& line) { return split(line, ':'); }
};

TEST_F(EditStyles, NewLinesReplaceTheStoredOnes) {
    // An update raises the counter by one, while an inserted line starts at 0. Statements follow
    // the order of the new lines, and stored lines without a new one are deleted at the end. The
    // last case shows that an empty list writes nothing and leaves the stored line in place.
    struct Case {
        const char* stored;
        const char* fresh;
        const char* kinds; // of the statements, in order
        const char* after;
    } cases[] = {
        {"1:a:0,2:b:0", "1:x:0,2:y:0", "update,update", "1:x:1,2:y:1"},
        {"1:a:0", "1:a:0,2:b:0", "update,insert", "1:a:1,2:b:0"},
        {"1:a:3,2:b:3,3:c:3", "2:B:3", "update,Delete,Delete", "2:B:4"},
        {"", "1:a:0,2:b:0", "insert,insert", "1:a:0,2:b:0"},
        // Counters of lines read before: every stored line is taken at most
        // once, by the new line of its sequence.
        {"1:a:5,2:b:5,3:c:0", "1:A:5,3:c:0,4:d:0", "update,update,insert,Delete", "1:A:6,3:c:1,4:d:0"},
        {"1:a:7", "", "", "1:a:7"},
    };
    ASSERT_EQ(run("insert into qscatedt values ('other', 'o', 90, 0, 1, 32, NULL)"), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " -> " + c.fresh);
        store(c.stored);
        std::vector<std::string> statements = write(c.fresh);
        std::string kinds;
        // The first word of a statement, with its case kept: Delete has a capital letter and the
        // others do not.
        for (const std::string& s : statements) kinds += (kinds.empty() ? "" : ",") + s.substr(0, s.find(' '));
        EXPECT_EQ(kinds, c.kinds);
        run(statements);
        EXPECT_EQ(phone(), c.after);
    }
    // Through all the cases the other style keeps its row.
    EXPECT_EQ(rows("select qse_edit from qscatedt where qse_name = 'other'"), std::vector<std::string>{"o"});
}

TEST_F(EditStyles, TheStatementsAsWritten) {
    store("1:a:5,2:b:5");
    std::vector<std::string> statements = write("1:A:5,4:d:0", -2);
    // The where clause names the counter that was read, 5, and the update writes 6. A row whose
    // counter had moved on in the meantime would therefore match neither the update nor the
    // delete.
    EXPECT_EQ(statements,
              (std::vector<std::string>{
                  "update qscatedt set qse_edit = 'A', qse_type = -2 , qse_cntr = 6 , qse_flag = 32 , qse_work = NULL "
                  "where qse_name = 'phone' and  qse_cntr =  5  and  qse_seqn =  1 ",
                  "insert into qscatedt values('phone', 'd', -2, 0, 4, 32, NULL  )",
                  "Delete from qscatedt where qse_name = 'phone' and  qse_cntr =  5  and  qse_seqn =  2 "}));
    run(statements);
    EXPECT_EQ(rows("select qse_seqn, qse_type from qscatedt where qse_name = 'phone' order by 1"),
              (std::vector<std::string>{"1|-2", "4|-2"}));
}

TEST_F(EditStyles, DeletedInsideOrOutsideTheHostsTransaction) {
    auto names = [&] { return rows("select distinct qse_name from qscatedt where qse_name in ('phone', 'it''s', 'its') order by 1"); };
    store("1:a:0,2:b:0");
    // its is it's without the quote; it must survive the delete of its neighbour.
    ASSERT_EQ(run("insert into qscatedt values ('it''s', 'q', 90, 0, 1, 32, NULL), ('its', 'q', 90, 0, 1, 32, NULL)"), 0);
    // Outside a transaction: committed at once, as another connection sees.
    qsvm_RecordSetText(r, &r->statementText, "it's");
    EXPECT_EQ(send(218), 0) << message();
    EXPECT_EQ(names(), (std::vector<std::string>{"its", "phone"}));
    // Inside the host's transaction it goes with it.
    ASSERT_EQ(send(58), 0) << message();
    qsvm_RecordSetText(r, &r->statementText, "phone");
    EXPECT_EQ(send(218), 0) << message();
    // Request 6 rolls the transaction back, so phone is still there although its delete succeeded.
    EXPECT_EQ(send(6), 0) << message();
    EXPECT_EQ(names(), (std::vector<std::string>{"its", "phone"}));
    ASSERT_EQ(send(58), 0);
    qsvm_RecordSetText(r, &r->statementText, "phone");
    EXPECT_EQ(send(218), 0) << message();
    // Request 1 commits, and this time the delete stays.
    EXPECT_EQ(send(1), 0) << message();
    EXPECT_EQ(names(), std::vector<std::string>{"its"});
    // A failed delete rolls back the transaction it began: the host can
    // begin its own afterwards.
    ASSERT_EQ(run("drop table qscatedt"), 0);
    qsvm_RecordSetText(r, &r->statementText, "its");
    EXPECT_EQ(send(218), 999);
    EXPECT_NE(message().find("no such table: qscatedt"), std::string::npos) << message();
    // Request 58 begins a transaction, which succeeds because the failed delete left none open.
    // Request 6 then ends it.
    EXPECT_EQ(send(58), 0) << message();
    EXPECT_EQ(send(6), 0) << message();
}

} // namespace
