// The extended-attribute catalog: its tables created when missing, and
// read into the host's definitions and style tables.
#include "mss_catalog.h"

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "dblib/dblib.h"
#include "mss_catalog_records.h"
#include "mss_context.h"
#include "mss_exec.h"
#include "mss_messages.h"
#include "mss_module.h"
#include "mss_sql_writer.h"
#include "qsvm/qsvm.h"

namespace {

// Every column of the five tables with its type, in the tables' column
// order. Names of tables, owners, columns and styles hold what the server
// allows (128 characters), so that a name is never stored cut.
struct CatalogColumn {
    // Must match a name in kCatalogTables exactly: CreateStatements selects a table's columns by
    // comparing this text.
    const char* table;
    const char* name;
    // Pasted unchanged after the column name in the create table statement, so it holds the SQL
    // type together with its NULL or NOT NULL.
    const char* type;
};
// The order within a table is binding. The default rows are inserted with no column list, so their
// values land by position: in qscatfmt the third value goes to qsf_type and the fourth to
// qsf_cntr.
const CatalogColumn kCatalogColumns[] = {
    {"qscattbl", "qst_tnam", "varchar(128) NULL"}, {"qscattbl", "qst_tid", "int NULL"},
    {"qscattbl", "qst_ownr", "varchar(128) NULL"}, {"qscattbl", "qsd_fhgt", "smallint NULL"},
    {"qscattbl", "qsd_fwgt", "smallint NULL"},     {"qscattbl", "qsd_fitl", "char(1) NULL"},
    {"qscattbl", "qsd_funl", "char(1) NULL"},      {"qscattbl", "qsd_fchr", "smallint NULL"},
    {"qscattbl", "qsd_fptc", "smallint NULL"},     {"qscattbl", "qsd_ffce", "char(32) NULL"},
    {"qscattbl", "qsh_fhgt", "smallint NULL"},     {"qscattbl", "qsh_fwgt", "smallint NULL"},
    {"qscattbl", "qsh_fitl", "char(1) NULL"},      {"qscattbl", "qsh_funl", "char(1) NULL"},
    {"qscattbl", "qsh_fchr", "smallint NULL"},     {"qscattbl", "qsh_fptc", "smallint NULL"},
    {"qscattbl", "qsh_ffce", "char(32) NULL"},     {"qscattbl", "qsl_fhgt", "smallint NULL"},
    {"qscattbl", "qsl_fwgt", "smallint NULL"},     {"qscattbl", "qsl_fitl", "char(1) NULL"},
    {"qscattbl", "qsl_funl", "char(1) NULL"},      {"qscattbl", "qsl_fchr", "smallint NULL"},
    {"qscattbl", "qsl_fptc", "smallint NULL"},     {"qscattbl", "qsl_ffce", "char(32) NULL"},
    {"qscattbl", "qst_cmnt", "varchar(254) NULL"},

    {"qscatcol", "qsc_tnam", "varchar(128) NULL"}, {"qscatcol", "qsc_tid", "int NULL"},
    {"qscatcol", "qsc_ownr", "varchar(128) NULL"}, {"qscatcol", "qsc_cnam", "varchar(128) NULL"},
    {"qscatcol", "qsc_cid", "smallint NULL"},      {"qscatcol", "qsc_labl", "varchar(254) NULL"},
    {"qscatcol", "qsc_lpos", "smallint NULL"},     {"qscatcol", "qsc_hdr", "varchar(254) NULL"},
    {"qscatcol", "qsc_hpos", "smallint NULL"},     {"qscatcol", "qsc_jtfy", "smallint NULL"},
    {"qscatcol", "qsc_mask", "varchar(128) NULL"}, {"qscatcol", "qsc_case", "smallint NULL"},
    {"qscatcol", "qsc_hght", "smallint NULL"},     {"qscatcol", "qsc_wdth", "smallint NULL"},
    {"qscatcol", "qsc_ptrn", "varchar(128) NULL"}, {"qscatcol", "qsc_bmap", "char(1) NULL"},
    {"qscatcol", "qsc_init", "varchar(254) NULL"}, {"qscatcol", "qsc_cmnt", "varchar(254) NULL"},
    {"qscatcol", "qsc_edit", "varchar(128) NULL"}, {"qscatcol", "qsc_tag", "varchar(254) NULL"},

    {"qscatfmt", "qsf_name", "varchar(128) NOT NULL"}, {"qscatfmt", "qsf_frmt", "varchar(254) NOT NULL"},
    {"qscatfmt", "qsf_type", "smallint NOT NULL"},     {"qscatfmt", "qsf_cntr", "int NULL"},

    {"qscatvld", "qsv_name", "varchar(128)"}, {"qscatvld", "qsv_vald", "varchar(254)"},
    {"qscatvld", "qsv_type", "smallint"},     {"qscatvld", "qsv_cntr", "int NULL"},
    {"qscatvld", "qsv_msg", "varchar(254) NULL"},

    {"qscatedt", "qse_name", "varchar(128)"}, {"qscatedt", "qse_edit", "varchar(254) NULL"},
    {"qscatedt", "qse_type", "smallint"},     {"qscatedt", "qse_cntr", "int NULL"},
    {"qscatedt", "qse_seqn", "smallint"},     {"qscatedt", "qse_flag", "int NULL"},
    {"qscatedt", "qse_work", "char(32) NULL"},
};
// 25 columns of qscattbl, 20 of qscatcol, 4 of qscatfmt, 5 of qscatvld and 7 of qscatedt. Adding
// or dropping a column means changing this sum too.
static_assert(std::size(kCatalogColumns) == 61);

// Each value indexes kCatalogTables and the found array of MssCreateCatalogTables, and is one less
// than the number of the table's object_id column there.
enum CatalogTable { kTables, kColumns, kFormats, kRules, kEditStyles, kCatalogTableCount };
struct CatalogTableInfo {
    const char* name;
    // Holds %s where the owner goes, which Format fills in.
    const char* index; // its unique index, after "create unique "
};
// The rows stand in the order of CatalogTable. The indexes also state what identifies a row: a
// format or rule by its name alone, an edit style by name and sequence number, so that one style
// may span several rows.
const CatalogTableInfo kCatalogTables[kCatalogTableCount] = {
    {"qscattbl", "index qscattbl_idx on %s.qscattbl (qst_tnam, qst_ownr)"},
    {"qscatcol", "index qscatcol_idx on %s.qscatcol (qsc_tnam, qsc_ownr, qsc_cnam)"},
    {"qscatfmt", "clustered index qscatfmt_idx on %s.qscatfmt (qsf_name)"},
    {"qscatvld", "clustered index qscatvld_idx on %s.qscatvld (qsv_name)"},
    {"qscatedt", "clustered index qscatedt_idx on %s.qscatedt (qse_name, qse_seqn)"},
};

// The rows of a new qscatfmt: each text is the format's name and format.
struct DefaultFormat {
    // Written twice into the new row, once as qsf_name and once as qsf_frmt.
    const char* text;
    int type;
};
const DefaultFormat kDefaultFormats[] = {
    {"[General]", 81}, {"0", 81}, {"0.00", 81}, {"#,##0", 81}, {"#,##0.00", 81}, {"$#,##0;($#,##0)", 81},
    {"$#,##0;[RED]($#,##0)", 81}, {"$#,##0.00;($#,##0.00)", 81}, {"$#,##0.00;[RED]($#,##0.00)", 81}, {"0%", 81},
    {"0.00%", 81}, {"0.00E+00", 81}, {"m/d/yy", 84}, {"d-mmm-yy", 84}, {"d-mmm", 84}, {"mmm-yy", 84},
    {"h:mm AM/PM", 84}, {"h:mm:ss AM/PM", 84}, {"h:mm:ss", 84}, {"m/d/yy h:mm", 84},
};
// The rows of a new qscatedt: each text is the style's name and edit text.
struct DefaultEditStyle {
    const char* text;
    // Goes into qse_work, which MssReadCatalogStyles later hands to the host as the row's
    // secondText.
    const char* work;
};
const DefaultEditStyle kDefaultEditStyles[] = {
    {"###,###.00", "10"},          {"#####", "10"},
    {"###-##-####", "00"},         {"MM/DD/YY", "20"},
    {"DD/MM/YY", "20"},            {"MM/DD/YYYY", "20"},
    {"DD/MM/YYYY", "20"},          {"DD/MMM/YY", "20"},
    {"JJJ/YY", "20"},              {"JJJ/YYYY", "20"},
    {"HH:MM:SS", "30"},            {"HH:MM:SS:FFF", "30"},
    {"HH:MM:SS:FFFFFF", "30"},     {"MM/DD/YY HH:MM:SS", "40"},
    {"DD/MM/YY HH:MM:SS", "40"},   {"MM/DD/YYYY HH:MM:SS", "40"},
    {"DD/MM/YYYY HH:MM:SS", "40"}, {"DD/MMM/YY HH:MM:SS", "40"},
    {"JJJ/YY HH:MM:SS", "40"},     {"JJJ/YYYY HH:MM:SS", "40"},
    {"DD/MM/YY HH:MM:SS:FFFFFF", "40"},
};
// The qse_type and, below it, the qse_flag that all default edit styles share.
constexpr int kEditStyleType = 90;
constexpr int kEditStyleFlag = 32;

constexpr int kNameBind = 129;    // names of up to 128 characters
constexpr int kTextBind = 255;    // texts of up to 254
// The columns are char(32) and come padded with blanks; NTBSTRINGBIND strips the padding and adds
// a terminator, so 32 bytes take 31 characters.
constexpr int kFaceBind = 32;     // a face name of up to 31
constexpr uint32_t kStyleBuckets = 259;

// Replaces each %s by the owner and copies the rest as it is, a lone percent sign included. With
// owner dbo, "index qscattbl_idx on %s.qscattbl" becomes "index qscattbl_idx on dbo.qscattbl".
// Looking at p[1] stays within the text, since at the last character it is the terminator.
std::string Format(const char* format, const char* owner) {
    std::string out;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += owner;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// Sends a batch and reads its results away; false when it failed (the
// server's message is then queued, and what is pending is flushed).
bool RunBatch(HostRequest* r, const std::vector<std::string>& statements) {
    PDBPROCESS dbproc = ConnectionOf(r);
    std::string batch;
    // One statement a line, so that the end of one never runs into the start of the next.
    for (const std::string& s : statements) batch += s + "\n";
    dbcmd(dbproc, batch.c_str());
    if (dbsqlexec(dbproc) == FAIL) return false;
    bool ok = true;
    // DB-Library gives a result for each statement of the batch, and the connection takes no new
    // command until they have all been consumed. The loop therefore runs to NO_MORE_RESULTS even
    // though nothing here wants the rows.
    for (RETCODE rc = dbresults(dbproc); rc != NO_MORE_RESULTS; rc = dbresults(dbproc)) {
        if (rc == FAIL) {
            ok = false;
            break;
        }
        ReadAllRows(dbproc);
    }
    // The loop was left early, so later results of the batch may still be waiting; they are
    // cancelled to free the connection for the next command.
    if (!ok) CancelAndFlush(r);
    return ok;
}

// Returns two statements in the order they must run: the table, then the unique index on it. For
// qscatfmt and dbo the first begins "create table dbo.qscatfmt (qsf_name varchar(128) NOT NULL,
// qsf_frmt varchar(254) NOT NULL".
std::vector<std::string> CreateStatements(const char* owner, CatalogTable table) {
    const char* name = kCatalogTables[table].name;
    std::string create = std::string("create table ") + owner + "." + name + " (";
    bool first = true;
    for (const CatalogColumn& c : kCatalogColumns) {
        if (strcmp(c.table, name) != 0) continue;
        // The comma goes before each column but the first, which leaves none hanging before the
        // closing parenthesis.
        create += std::string(first ? "" : ", ") + c.name + " " + c.type;
        first = false;
    }
    return {create + ")", "create unique " + Format(kCatalogTables[table].index, owner)};
}

// Everyone may read the catalog; only the grantee of the profile, when
// there is one, may change it.
std::vector<std::string> GrantStatements(HostRequest* r, const char* owner, CatalogTable table) {
    std::string object = std::string(owner) + "." + kCatalogTables[table].name;
    std::vector<std::string> out = {"grant select on " + object + " to PUBLIC"};
    // With no context, or a null or empty grantee, the read grant to PUBLIC is the single
    // statement returned.
    MssContext* c = ContextOf(r);
    if (c && c->catalogGrantee && *c->catalogGrantee)
        out.push_back("grant select, update, insert, delete on " + object + " to " + DelimitedName(c->catalogGrantee));
    return out;
}

// Reads the results of a sent batch: bind(…) binds a result's columns
// (false on failure), each row calls row(). False when a result or a bind
// failed.
template <class Bind, class Row>
bool ReadRows(PDBPROCESS dbproc, Bind bind, Row row) {
    // The order follows DB-Library's rule: dbresults makes a result current, its columns are then
    // bound, and dbnextrow fills the bound variables before row() looks at them. The callbacks
    // capture those variables by reference, so the caller must keep them alive until this returns.
    for (RETCODE rc = dbresults(dbproc); rc != NO_MORE_RESULTS; rc = dbresults(dbproc)) {
        if (rc == FAIL) return false;
        // A result that cannot have rows, or has none, is passed over before bind() is called. A
        // select that matches nothing thus returns true with row() never run, and the caller's
        // target stays as it was.
        if (!dbcmdrow(dbproc) || !dbrows(dbproc)) continue;
        if (!bind()) return false;
        for (STATUS s = dbnextrow(dbproc); s != NO_MORE_ROWS && s != FAIL; s = dbnextrow(dbproc)) row();
    }
    return true;
}

// dbbind takes its destination as a BYTE pointer whatever the bound type is.
BYTE* Place(void* p) { return static_cast<BYTE*>(p); }

// A text of the host's heap in place of the one a field held (the fields
// are of packed records: taken and given back by value).
char* Replaced(HostRequest* r, char* old, const char* text, uint32_t tag) {
    // The copy is made before the old text is freed: when the heap has no room, the field keeps
    // its old, still valid text. The caller must store the returned pointer back in the field, as
    // the old one may be gone.
    char* copy = qsvm_HeapStrDup(r->hostHeap, text, tag);
    if (!copy) return old;
    if (old) qsvm_HeapFree(r->hostHeap, old);
    return copy;
}

// The failure of a read whose statement the server refused: message 102,
// unless the server said why.
void CatalogMissing(HostRequest* r) {
    // The general message is loaded first so that a message from the server can take its place.
    MssLoadMessage(r, kMssCatalogMissing);
    ReportServerMessage(r);
}

} // namespace

// The result points into the record's context or at a constant, so the caller must not free it. An
// empty owner in the context counts as none and gives dbo.
const char* MssCatalogOwner(const HostRequest* r) {
    const MssContext* c = ContextOf(r);
    return c && c->catalogOwner[0] ? c->catalogOwner : "dbo";
}

// Asks for the ids of all five tables with one select, then goes through the groups and makes what
// is missing. The variable failed carries the first failure through all steps: once it is set no
// further batch is sent, and the end of the function deals with the messages.
void MssCreateCatalogTables(HostRequest* r) {
    PDBPROCESS dbproc = ConnectionOf(r);
    if (!dbproc) return;
    const char* owner = MssCatalogOwner(r);
    EndDescribeOnly(r);
    // Gives one row of five columns, as in select object_id('dbo.qscattbl'),
    // object_id('dbo.qscatcol') and so on, in the order of CatalogTable.
    std::string ids = "select ";
    for (int t = 0; t < kCatalogTableCount; ++t)
        ids += std::string(t ? ", " : "") + "object_id(" + QuotedLiteral(std::string(owner) + "." + kCatalogTables[t].name) + ")";
    dbcmd(dbproc, ids.c_str());
    // object_id is null for a table that does not exist, and DB-Library stores a null in a bound
    // integer as 0 by default. Zero therefore means missing.
    DBINT found[kCatalogTableCount] = {};
    bool failed = dbsqlexec(dbproc) == FAIL;
    if (!failed) {
        DBINT row[kCatalogTableCount] = {};
        failed = !ReadRows(
            dbproc,
            [&] {
                // DB-Library counts columns from 1, the enumeration from 0.
                for (int t = 0; t < kCatalogTableCount; ++t)
                    if (dbbind(dbproc, t + 1, INTBIND, 0, Place(&row[t])) == FAIL) return false;
                return true;
            },
            [&] { memcpy(found, row, sizeof found); });
        if (failed) CancelAndFlush(r);
    }

    // Each group that misses a table: the missing tables made, with their
    // indexes and grants, and the default rows of a new style table.
    struct Group {
        std::vector<CatalogTable> tables;
    };
    // Tables of one group share their batches. If both qscattbl and qscatcol are missing, one
    // batch holds four statements, table and index twice, and the next holds the grants for both.
    const Group groups[] = {{{kTables, kColumns}}, {{kFormats}}, {{kRules}}, {{kEditStyles}}};
    for (const Group& g : groups) {
        if (failed) break;
        std::vector<CatalogTable> missing;
        for (CatalogTable t : g.tables)
            if (found[t] == 0) missing.push_back(t);
        if (missing.empty()) continue;
        // A record that forbids creation stops at the first group with a table missing: the check
        // is marked as done, the return code is 0, and later groups are not looked at.
        if (r->catalogNoCreate) {
            r->catalogChecked = 1;
            r->returnCode = 0;
            return;
        }
        r->returnCode = 0;
        r->messageText[0] = 0;
        std::vector<std::string> creates, grants;
        for (CatalogTable t : missing) {
            for (std::string& s : CreateStatements(owner, t)) creates.push_back(std::move(s));
            for (std::string& s : GrantStatements(r, owner, t)) grants.push_back(std::move(s));
        }
        // The grants name the new tables, so they go in a second batch, sent only if the first
        // succeeded.
        failed = !RunBatch(r, creates) || !RunBatch(r, grants);
        // Default rows go only into tables made just now. A table that was already there is left
        // alone, so formats and styles that users changed or deleted do not come back.
        for (CatalogTable t : missing) {
            if (t == kFormats)
                for (const DefaultFormat& f : kDefaultFormats) {
                    if (failed) break;
                    // For the third format this sends insert dbo.qscatfmt values ('0.00', '0.00',
                    // 81, 0). Each row is a batch of its own, and the first that fails ends the
                    // filling.
                    failed = !RunBatch(r, {std::string("insert ") + owner + ".qscatfmt values (" + QuotedLiteral(f.text) +
                                           ", " + QuotedLiteral(f.text) + ", " + std::to_string(f.type) + ", 0)"});
                }
            if (t == kEditStyles)
                for (const DefaultEditStyle& e : kDefaultEditStyles) {
                    if (failed) break;
                    // The values follow the column order name, edit, type, counter, sequence,
                    // flag, work. The second style gives ('#####', '#####', 90, 1, 1, 32, '10').
                    failed = !RunBatch(r, {std::string("insert ") + owner + ".qscatedt values (" + QuotedLiteral(e.text) +
                                           ", " + QuotedLiteral(e.text) + ", " + std::to_string(kEditStyleType) +
                                           ", 1, 1, " + std::to_string(kEditStyleFlag) + ", " + QuotedLiteral(e.work) +
                                           ")"});
                }
        }
    }
    if (!failed) return;
    // Where creation is forbidden, a missing table has already returned above, so a failure that
    // gets here comes from the object_id query. Its messages are dropped and the host sees no
    // error.
    if (r->catalogNoCreate) DiscardServerMessages(r);
    else ReportServerMessage(r);
}

// Fills the three fonts and the comment of the table definition from its qscattbl row. Without
// such a row the definition keeps what it held.
void MssReadTableAttributes(HostRequest* r, HostTableDef* table) {
    PDBPROCESS dbproc = ConnectionOf(r);
    if (!dbproc || !table) return;
    EndDescribeOnly(r);
    // The order of this list fixes the column numbers bound below: seven columns each for the
    // data, heading and label font, then the comment as column 22.
    std::string sql =
        "SELECT qsd_fhgt, qsd_fwgt, qsd_fitl, qsd_funl, qsd_fchr, qsd_fptc, qsd_ffce, qsh_fhgt, qsh_fwgt, qsh_fitl, "
        "qsh_funl, qsh_fchr, qsh_fptc, qsh_ffce, qsl_fhgt, qsl_fwgt, qsl_fitl, qsl_funl, qsl_fchr, qsl_fptc, qsl_ffce, "
        "qst_cmnt FROM  " +
        std::string(MssCatalogOwner(r)) + ".qscattbl WHERE qst_ownr = " + QuotedLiteral(table->owner ? table->owner : "") +
        " AND qst_tnam = " + QuotedLiteral(table->name);
    dbcmd(dbproc, sql.c_str());
    if (dbsqlexec(dbproc) == FAIL) return CatalogMissing(r);
    // Bound into buffers of their own (the host's fonts are packed).
    struct Font {
        // The catalog columns are smallint; binding them as INTBIND lets DB-Library widen them.
        DBINT height, weight;
        char italic, underline;
        BYTE charSet, pitch;
        char face[kFaceBind];
    } fonts[3] = {};
    char comment[kTextBind] = {};
    // In the order of the select's prefixes qsd, qsh and qsl; the index k ties fonts, targets and
    // column numbers together.
    HostFont* targets[3] = {&table->dataFont, &table->headingFont, &table->labelFont};
    bool ok = ReadRows(
        dbproc,
        [&] {
            bool bound = true;
            for (int k = 0; k < 3; ++k) {
                // The number of columns before font k. The label font, k = 2, has 14 before it, so
                // its height is column 15 and its face name column 21.
                int c = 7 * k;
                // Once a bind has failed, the && chain skips the others. The two flags are bound
                // as CHARBIND of length 1, which writes no terminator, so a single char is room
                // enough.
                bound = bound && dbbind(dbproc, c + 1, INTBIND, 0, Place(&fonts[k].height)) != FAIL &&
                        dbbind(dbproc, c + 2, INTBIND, 0, Place(&fonts[k].weight)) != FAIL &&
                        dbbind(dbproc, c + 3, CHARBIND, 1, Place(&fonts[k].italic)) != FAIL &&
                        dbbind(dbproc, c + 4, CHARBIND, 1, Place(&fonts[k].underline)) != FAIL &&
                        dbbind(dbproc, c + 5, TINYBIND, 0, Place(&fonts[k].charSet)) != FAIL &&
                        dbbind(dbproc, c + 6, TINYBIND, 0, Place(&fonts[k].pitch)) != FAIL &&
                        dbbind(dbproc, c + 7, NTBSTRINGBIND, kFaceBind, Place(fonts[k].face)) != FAIL;
            }
            return bound && dbbind(dbproc, 22, NTBSTRINGBIND, kTextBind, Place(comment)) != FAIL;
        },
        [&] {
            for (int k = 0; k < 3; ++k) {
                HostFont f;
                // Clears the font's members that the catalog has no column for.
                memset(&f, 0, sizeof f);
                f.lfHeight = fonts[k].height;
                f.lfWeight = fonts[k].weight;
                // Only a capital Y switches the style on; a null or any other letter gives 0.
                f.lfItalic = fonts[k].italic == 'Y' ? 1 : 0;
                f.lfUnderline = fonts[k].underline == 'Y' ? 1 : 0;
                f.lfCharSet = fonts[k].charSet;
                f.lfPitchAndFamily = fonts[k].pitch;
                memcpy(f.lfFaceName, fonts[k].face, sizeof f.lfFaceName);
                // Copied as bytes because the target sits in a packed record and may not be
                // aligned. The whole font is replaced, not just the columns that held a value.
                memcpy(targets[k], &f, sizeof f);
            }
            // dbdatlen is 0 for a null, so a null or empty catalog comment leaves the one already
            // in the definition.
            if (dbdatlen(dbproc, 22) != 0 && comment[0]) table->comment = Replaced(r, table->comment, comment, 0);
        });
    if (!ok) {
        ReportServerMessage(r);
        CancelAndFlush(r);
    }
}

// Looks up the qscatcol row by table, owner and column name, the three columns of its unique
// index, so one row at most matches. Values found there replace those of the definition one by
// one; a null column changes nothing.
void MssReadColumnAttributes(HostRequest* r, const char* tableName, const char* owner, HostColumnDef* column) {
    PDBPROCESS dbproc = ConnectionOf(r);
    if (!dbproc || !column) return;
    EndDescribeOnly(r);
    std::string sql = "SELECT qsc_labl, qsc_lpos, qsc_hdr, qsc_hpos, qsc_jtfy, qsc_mask, qsc_case, qsc_hght, "
                      "qsc_wdth, qsc_ptrn, qsc_bmap, qsc_cmnt, qsc_init, qsc_edit FROM " +
                      std::string(MssCatalogOwner(r)) + ".qscatcol WHERE qsc_tnam = " +
                      QuotedLiteral(tableName ? tableName : "") + " AND qsc_ownr = " + QuotedLiteral(owner ? owner : "") +
                      " AND qsc_cnam = " + QuotedLiteral(column->name ? column->name : "");
    dbcmd(dbproc, sql.c_str());
    if (dbsqlexec(dbproc) == FAIL) return CatalogMissing(r);
    // Not initialised: they are read only in the row callback, after dbnextrow has filled them.
    char label[kTextBind], heading[kTextBind], mask[kNameBind], pattern[kNameBind], comment[kTextBind],
        initial[kTextBind], edit[kNameBind];
    DBSMALLINT lpos = 0, hpos = 0, jtfy = 0, letterCase = 0, height = 0, width = 0;
    char bitmap = 0;
    // The column is the position in the select above and the size includes the terminator. With
    // smalls and the bitmap in column 11, the two lists must cover columns 1 to 14, each once; a
    // change to the select means renumbering them.
    struct Text {
        int column;
        char* buffer;
        int size;
    } const texts[] = {{1, label, kTextBind},     {3, heading, kTextBind},  {6, mask, kNameBind},
                       {10, pattern, kNameBind},  {12, comment, kTextBind}, {13, initial, kTextBind},
                       {14, edit, kNameBind}};
    struct Small {
        int column;
        DBSMALLINT* value;
    } const smalls[] = {{2, &lpos}, {4, &hpos}, {5, &jtfy}, {7, &letterCase}, {8, &height}, {9, &width}};
    // A name of a style is taken when it begins with neither an end nor a blank.
    auto named = [](const char* text) { return text[0] && text[0] != ' '; };
    bool ok = ReadRows(
        dbproc,
        [&] {
            for (const Text& t : texts)
                if (dbbind(dbproc, t.column, NTBSTRINGBIND, t.size, Place(t.buffer)) == FAIL) return false;
            for (const Small& s : smalls)
                if (dbbind(dbproc, s.column, SMALLBIND, 0, Place(s.value)) == FAIL) return false;
            return dbbind(dbproc, 11, CHARBIND, 1, Place(&bitmap)) != FAIL;
        },
        [&] {
            // Tells a null from a stored zero: a null has length 0, a smallint 0 has length 2. A
            // stored 0 therefore overwrites the field while a null keeps it.
            auto has = [&](int c) { return dbdatlen(dbproc, c) != 0; };
            if (has(1) && label[0]) column->label = Replaced(r, column->label, label, r->heapTag);
            // The 16 bits are kept and read as unsigned, so a stored -1 becomes 65535.
            if (has(2)) column->labelPosition = uint16_t(lpos);
            if (has(3) && heading[0]) column->heading = Replaced(r, column->heading, heading, r->heapTag);
            if (has(4)) column->headingPosition = uint16_t(hpos);
            if (has(5)) column->justification = uint16_t(jtfy);
            if (has(6) && named(mask)) column->mask = Replaced(r, column->mask, mask, r->heapTag);
            if (has(7)) column->letterCase = uint16_t(letterCase);
            if (has(8)) column->height = height;
            if (has(9)) column->width = width;
            if (has(10) && named(pattern)) column->pattern = Replaced(r, column->pattern, pattern, r->heapTag);
            // Sets the flag but never clears it: any value other than Y leaves the field as the
            // caller had it.
            if (has(11) && bitmap == 'Y') column->bitmap = 1;
            if (has(12) && comment[0]) column->comment = Replaced(r, column->comment, comment, r->heapTag);
            if (has(13) && initial[0]) column->initialValue = Replaced(r, column->initialValue, initial, r->heapTag);
            if (has(14) && named(edit)) column->editStyle = Replaced(r, column->editStyle, edit, r->heapTag);
        });
    if (!ok) {
        ReportServerMessage(r);
        CancelAndFlush(r);
    }
}

// Compares the bare name exactly, case included; a name with an owner before it does not match.
bool MssIsCatalogTableName(const char* name) {
    if (!name) return false;
    for (const CatalogTableInfo& t : kCatalogTables)
        if (strcmp(name, t.name) == 0) return true;
    return false;
}

bool MssIsCatalogColumnName(const char* column, const char* table) {
    if (!column || !table) return false;
    // Column and table must match in the same entry: qsc_tnam is accepted with qscatcol and
    // refused with qscattbl.
    for (const CatalogColumn& c : kCatalogColumns)
        if (strcmp(column, c.name) == 0 && strcmp(table, c.table) == 0) return true;
    return false;
}

void MssIsCatalogTable(HostRequest* r) {
    // The request passes the address of the name as an integer argument.
    r->result = MssIsCatalogTableName(reinterpret_cast<const char*>(r->requestArgs[1])) ? 1 : 0;
}

void MssIsCatalogColumn(HostRequest* r) {
    // The column name comes as the address in the argument, the table name as the record's
    // statement text.
    r->result = MssIsCatalogColumnName(reinterpret_cast<const char*>(r->requestArgs[1]), r->statementText) ? 1 : 0;
}

// The key function handed to qsvm_HashCreate: rows are filed under their style name.
const char* MssStyleKey(const void* row) { return static_cast<const HostStyleRow*>(row)->name; }

// Reads one style table into a new hash table and returns its address in result. The kind f means
// formats and v rules; any other letter selects the edit styles' query, but the extra columns are
// bound for e alone.
void MssReadCatalogStyles(HostRequest* r, char kind) {
    // Set first, so that each early return below leaves the host with no table.
    r->result = 0;
    PDBPROCESS dbproc = ConnectionOf(r);
    if (!dbproc) return LoadRequestMessage(r, kMssNeedsConnection);
    EndDescribeOnly(r);
    const std::string owner = MssCatalogOwner(r);
    std::string sql;
    // The three queries agree on the first four columns, and qse_work is moved up to fifth place,
    // where the rules have qsv_msg. One set of binds then serves all kinds. The edit styles are
    // sorted so that the rows of a style arrive in sequence.
    if (kind == 'f') sql = "SELECT qsf_name, qsf_frmt, qsf_type, qsf_cntr FROM " + owner + ".qscatfmt";
    else if (kind == 'v') sql = "SELECT qsv_name, qsv_vald, qsv_type, qsv_cntr, qsv_msg FROM " + owner + ".qscatvld";
    else
        sql = "select qse_name, qse_edit, qse_type, qse_cntr, qse_work, qse_seqn, qse_flag FROM " + owner +
              ".qscatedt ORDER BY qse_name, qse_seqn";
    dbcmd(dbproc, sql.c_str());
    if (dbsqlexec(dbproc) == FAIL) return ReportServerMessage(r);
    // Edit styles pass 0 where the others pass 1: several qscatedt rows can share one name, while
    // in the other two tables the name is unique.
    HostHashTable* table = qsvm_HashCreate(kStyleBuckets, MssStyleKey, kind == 'e' ? 0 : 1, 0, r->hostHeap, r->heapTag);
    if (!table) return;
    char name[kNameBind] = {}, text[kTextBind] = {}, second[kTextBind] = {};
    DBSMALLINT type = 0, sequence = 0;
    DBINT counter = 0, flag = 0;
    bool ok = ReadRows(
        dbproc,
        [&] {
            memset(text, 0, sizeof text);
            memset(second, 0, sizeof second);
            bool bound = dbbind(dbproc, 1, NTBSTRINGBIND, kNameBind, Place(name)) != FAIL &&
                         dbbind(dbproc, 2, NTBSTRINGBIND, kTextBind, Place(text)) != FAIL &&
                         dbbind(dbproc, 3, SMALLBIND, 0, Place(&type)) != FAIL &&
                         dbbind(dbproc, 4, INTBIND, 0, Place(&counter)) != FAIL;
            // Formats have just four columns, so binding a fifth would fail for them.
            if (bound && kind != 'f') bound = dbbind(dbproc, 5, NTBSTRINGBIND, kTextBind, Place(second)) != FAIL;
            if (bound && kind == 'e')
                bound = dbbind(dbproc, 6, SMALLBIND, 0, Place(&sequence)) != FAIL &&
                        dbbind(dbproc, 7, INTBIND, 0, Place(&flag)) != FAIL;
            return bound;
        },
        [&] {
            // The host's whole record, cleared.
            auto* row = MssNewRecord<HostStyleRow>(r, 0);
            // When no record can be had, this row is left out and the reading goes on.
            if (row) {
                row->name = qsvm_HeapStrDup(r->hostHeap, name, r->heapTag);
                // A row without text still gets an allocated empty string, while an empty second
                // text leaves the pointer null from the cleared record.
                row->text = text[0] ? qsvm_HeapStrDup(r->hostHeap, text, r->heapTag) : qsvm_HeapStrDup(r->hostHeap, "", 0);
                row->type = type;
                row->counter = uint32_t(counter);
                if (kind != 'f' && second[0]) row->secondText = qsvm_HeapStrDup(r->hostHeap, second, r->heapTag);
                if (kind == 'e') {
                    row->sequence = sequence;
                    row->flag = flag;
                }
                // Once inserted, the record and its strings belong to the table. If the insert is
                // refused nothing else refers to them, so they are freed here.
                if (qsvm_HashInsert(table, row) != 0) {
                    qsvm_HeapFree(r->hostHeap, row->name);
                    qsvm_HeapFree(r->hostHeap, row->text);
                    qsvm_HeapFree(r->hostHeap, row->secondText);
                    qsvm_HeapFree(r->hostHeap, row);
                }
            }
            // Empties the buffers so that no text of this row can show up in the next.
            memset(text, 0, sizeof text);
            memset(second, 0, sizeof second);
        });
    // Set before the failure check: after a failed read the host gets the table with the rows read
    // so far, along with the message.
    r->result = reinterpret_cast<intptr_t>(table);
    if (!ok) {
        ReportServerMessage(r);
        CancelAndFlush(r);
    }
}

void MssReadFormats(HostRequest* r) { MssReadCatalogStyles(r, 'f'); }
void MssReadRules(HostRequest* r) { MssReadCatalogStyles(r, 'v'); }
void MssReadEditStyles(HostRequest* r) { MssReadCatalogStyles(r, 'e'); }
