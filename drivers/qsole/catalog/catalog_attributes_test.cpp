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

#include "catalog_fixture.h"
#include "ole_connection.h"
#include "ole_text.h"
#include "ole_wide.h"

namespace {

struct Attributes : CatalogFixture {
    std::vector<HostList*> lists;

    void SetUp() override {
        CatalogFixture::SetUp();
        ASSERT_EQ(connect(), 0) << message();
        ASSERT_EQ(create(), S_OK) << message();
        ASSERT_EQ(run("create table orders(id integer primary key, Name varchar(20))"), 0) << message();
    }
    void TearDown() override {
        for (HostList* list : lists) qsvm_TableListFree(heap, list);
        CatalogFixture::TearDown();
    }
    // The host's record of a table with its columns, as requests 8 and 9
    // answer them; freed at the end of the test.
    HostTableDef* table(const std::string& name) {
        qsvm_RecordSetText(r, &r->statementText, name.c_str());
        send(8);
        auto* list = reinterpret_cast<HostList*>(r->result);
        if (!list) return nullptr;
        lists.push_back(list);
        auto* t = static_cast<HostTableDef*>(list->first->item);
        send(9, {0, reinterpret_cast<intptr_t>(t)});
        t->columns = reinterpret_cast<HostList*>(r->result);
        return t;
    }
    HostList* listOf(HostTableDef* t) {
        for (HostList* list : lists)
            if (list->first->item == t) return list;
        return nullptr;
    }
    HostColumnDef* column(HostTableDef* t, const std::string& name) {
        for (HostListNode* n = t->columns ? t->columns->first : nullptr; n; n = n->next) {
            auto* c = static_cast<HostColumnDef*>(n->item);
            if (OleSameText(c->name, name.c_str())) return c;
        }
        return nullptr;
    }
    char* text(const char* value) { return value ? qsvm_HeapStrDup(heap, value, 0) : nullptr; }
    // A host record's text replaced (the records are packed: no reference
    // to a field): the old one freed, the new one answered.
    char* replace(char* old, const char* value) {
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
        strncpy(f.lfFaceName, face, sizeof f.lfFaceName);
    }
    static std::string fontText(const HostFont& f) {
        return std::to_string(f.lfHeight) + " " + std::to_string(f.lfWeight) + " " + std::to_string(f.lfItalic) + " " +
               std::to_string(f.lfUnderline) + " " + std::to_string(f.lfCharSet) + " " +
               std::to_string(f.lfPitchAndFamily) + " " + std::string(f.lfFaceName, strnlen(f.lfFaceName, 32));
    }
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
        EXPECT_EQ(send(45, {0, reinterpret_cast<intptr_t>(listOf(t))}), 0) << message();
        return Statements();
    }
    // Request 107 into a fresh record of the table.
    HostTableDef* readBack(const std::string& name) {
        HostTableDef* t = table(name);
        EXPECT_NE(t, nullptr);
        if (t) {
            EXPECT_EQ(send(107, {0, reinterpret_cast<intptr_t>(t)}), 0) << message();
        }
        return t;
    }
};

TEST_F(Attributes, SavedReadBackAndSavedAgain) {
    HostTableDef* orders = table("orders");
    ASSERT_NE(orders, nullptr);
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
    name->label = replace(name->label, "Name");
    name->bitmap = 1;

    std::vector<std::string> first = save(orders);
    EXPECT_EQ(r->result, 3);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0],
              "insert into qscattbl (qst_tnam,  qst_ownr,  qsd_fhgt,     qsd_fwgt,     qsd_fitl,     qsd_funl,  "
              "qsd_fchr,    qsd_fptc,  qsd_ffce,   qsh_fhgt,     qsh_fwgt,     qsh_fitl,     qsh_funl,  qsh_fchr,    "
              "qsh_fptc,  qsh_ffce,   qsl_fhgt,     qsl_fwgt,     qsl_fitl,     qsl_funl,  qsl_fchr,    qsl_fptc,  "
              "qsl_ffce,   qst_cmnt)  values ('orders',  'public',  -13,  700,  'Y',  'N',  0,  34,  'Courier New',  "
              "10,  400,  'N',  'Y',  2,  18,  'Arial',  8,  0 , 'N',  'N',  0,  0,  '',  'Orders of the shop')");
    EXPECT_EQ(first[1],
              "insert into qscatcol (qsc_tnam,     qsc_ownr,   qsc_cnam,   qsc_labl,         qsc_lpos,   qsc_hdr,      "
              " qsc_hpos,  qsc_jtfy,       qsc_mask,          qsc_case,          qsc_hght,        qsc_wdth,        "
              " qsc_bmap,  qsc_init,  qsc_cmnt ,  qsc_edit )  values             ('orders', 'public', 'id',  'Number', "
              "1 , 'No.', 2, 3 , '#####', 0 ,1 ,10 ,'N',  '0' ,  'the key' ,  '#####' )");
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
    EXPECT_EQ(fontText(read->labelFont), "8 0 0 0 0 0 ");
    EXPECT_STREQ(read->comment, "Orders of the shop");
    EXPECT_EQ(columnText(column(read, "id")), "[Number] 1 [No.] 2 3 [#####] 0 1 10 null 0 [0] [the key] [#####] orders");
    EXPECT_EQ(columnText(column(read, "Name")), "[Name] 0 null 0 0 null 0 0 0 null 1 null null null orders");

    // Saved again: the same rows are updated.
    name->label = replace(name->label, "Customer");
    name->heading = replace(name->heading, "Who");
    name->bitmap = 0;
    orders->comment = replace(orders->comment, nullptr);
    std::vector<std::string> second = save(orders);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0],
              "update  qscattbl set qsd_fhgt = -13, qsd_fwgt = 700 ,qsd_fitl = 'Y', qsd_funl = 'N', qsd_fchr = 0, "
              "qsd_fptc = 34, qsd_ffce = 'Courier New', qsh_fhgt = 10, qsh_fwgt = 400 ,qsh_fitl = 'N', qsh_funl = 'Y', "
              "qsh_fchr = 2, qsh_fptc = 18, qsh_ffce = 'Arial', qsl_fhgt = 8, qsl_fwgt = 0 ,qsl_fitl = 'N', "
              "qsl_funl = 'N', qsl_fchr = 0, qsl_fptc = 0, qsl_ffce = '', qst_cmnt = NULL  where qst_tnam = 'orders' ");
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
    EXPECT_STREQ(read->comment, nullptr);
    EXPECT_EQ(columnText(column(read, "Name")), "[Customer] 0 [Who] 0 0 null 0 0 0 null 0 null null null orders");

    // With the table dropped, request 60 deletes its rows.
    HostTableDef* dropped = table("orders");
    EXPECT_EQ(send(60, {0, reinterpret_cast<intptr_t>(listOf(dropped))}), 0) << message();
    EXPECT_EQ(r->result, 2);
    std::vector<std::string> deletes = Statements();
    EXPECT_EQ(deletes, (std::vector<std::string>{"DELETE FROM qscattbl  where qst_tnam = 'orders'",
                                                 "delete from qscatcol  where qsc_tnam = 'orders'"}));
    run(deletes);
    EXPECT_EQ(count("qscattbl") + count("qscatcol"), 0u);
    // After a failed request it answers 999 and writes nothing.
    r->sqlCode = -1;
    EXPECT_EQ(send(60, {0, reinterpret_cast<intptr_t>(listOf(dropped))}), 999);
    EXPECT_EQ(message(), "");
    EXPECT_EQ(Statements(), std::vector<std::string>{});
}

} // namespace
