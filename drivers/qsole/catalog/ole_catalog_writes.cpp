// Writes of the extended-attribute catalog, as statements handed to the
// host, which runs them: the attributes of a table and its columns
// (request 45: an UPDATE of each row that exists, else an INSERT), the rows
// of a dropped table (request 60) and the lines of an edit style (request
// 217). Only request 218, which deletes an edit style, runs its statement
// itself, in a transaction of its own when none is open.
//
// Every name and text goes into a statement as a literal with its quotes
// doubled (the host's qsvm_SqlQuote), the owner of the catalog tables as a
// name in the connection's quote characters; so no value can change what a
// statement does. Table, owner and column names follow the identifier case
// rule before the existence tests, so that a save finds the row an earlier
// save wrote.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dbcs.h"
#include "ole_connection.h"
#include "ole_error_holder.h"
#include "ole_generated_sql.h"
#include "ole_session.h"
#include "ole_statement_query.h"
#include "ole_syntax_manager.h"
#include "ole_text.h"
#include "qsvm/qsvm.h"

namespace {

// The request argument (word 5) with which the host asks for inserts
// without existence tests.
constexpr intptr_t kInsertOnly = 42;

bool Present(const char* text) { return text && *text; }

// A font's face name, which fills its field without a terminator at most.
std::string FaceName(const HostFont& font) {
    return std::string(font.lfFaceName, strnlen(font.lfFaceName, sizeof font.lfFaceName));
}

struct FontOf {
    const char* prefix;
    const HostFont& font;
};

} // namespace

// --- Existence tests -----------------------------------------------------------------------

HRESULT OleSyntaxManager::RowExists(std::string statement, bool quoted, bool* exists) {
    *exists = false;
    HRESULT hr = CatalogStatement(quoted, &statement);
    if (FAILED(hr)) return hr;
    StatementQuery query(connection, record);
    hr = query.Open(statement.c_str());
    if (SUCCEEDED(hr)) hr = query.Next(exists);
    HRESULT released = query.Close();
    return FAILED(hr) ? hr : released;
}

HRESULT OleSyntaxManager::TableRowExists(const HostTableDef* table, const std::string& qualifier, bool* exists) {
    std::string statement = "select qst_tnam from " + qualifier + "qscattbl  where qst_tnam = ";
    bool quoted = QuotedLiteral(record, table->name, &statement);
    statement += " ";
    if (OwnersSupported()) {
        statement += "and qst_ownr = ";
        quoted = quoted && QuotedLiteral(record, table->owner, &statement);
        statement += " ";
    }
    return RowExists(statement, quoted, exists);
}

HRESULT OleSyntaxManager::ColumnRowExists(const HostTableDef* table, const HostColumnDef* column,
                                          const std::string& qualifier, bool* exists) {
    std::string statement = "select qsc_tnam from " + qualifier + "qscatcol where qsc_tnam = ";
    bool quoted = QuotedLiteral(record, table->name, &statement);
    if (OwnersSupported()) {
        statement += " and  qsc_ownr = ";
        quoted = quoted && QuotedLiteral(record, table->owner, &statement);
    }
    statement += " and  qsc_cnam = ";
    quoted = quoted && QuotedLiteral(record, column->name, &statement);
    statement += " ";
    return RowExists(statement, quoted, exists);
}

HRESULT OleSyntaxManager::OutOfMemory() {
    if (errorHolder) errorHolder->ReportSystemError(E_OUTOFMEMORY);
    return E_OUTOFMEMORY;
}

// --- The table's row -----------------------------------------------------------------------

void OleSyntaxManager::UpdateTableRow(const HostTableDef* table, const std::string& qualifier, GeneratedSql& sql) {
    sql.Piece("update  " + qualifier + "qscattbl set ");
    // The fonts are left alone when the host set none of them.
    if (table->dataFont.lfWeight || table->headingFont.lfWeight || table->labelFont.lfWeight) {
        for (const FontOf& f : {FontOf{"qsd", table->dataFont}, FontOf{"qsh", table->headingFont},
                                FontOf{"qsl", table->labelFont}}) {
            sql.Format("%s_fhgt = %d, ", f.prefix, int(f.font.lfHeight));
            sql.Format("%s_fwgt = %u ,", f.prefix, unsigned(f.font.lfWeight));
            sql.Format("%s_fitl = '%s", f.prefix, f.font.lfItalic ? "Y', " : "N', ");
            sql.Format("%s_funl = '%s", f.prefix, f.font.lfUnderline ? "Y', " : "N', ");
            sql.Format("%s_fchr = %u, ", f.prefix, unsigned(f.font.lfCharSet));
            sql.Format("%s_fptc = %u, ", f.prefix, unsigned(f.font.lfPitchAndFamily));
            sql.Literal((std::string(f.prefix) + "_ffce = ").c_str(), FaceName(f.font).c_str(), ", ");
        }
    }
    if (Present(table->comment)) sql.Literal("qst_cmnt = ", table->comment, " ");
    else sql.Piece("qst_cmnt = NULL ");
    sql.Literal(" where qst_tnam = ", table->name, " ");
    if (OwnersSupported()) sql.Literal(" and qst_ownr = ", table->owner, " ");
    sql.End();
}

void OleSyntaxManager::InsertTableRow(const HostTableDef* table, const std::string& qualifier, GeneratedSql& sql) {
    bool objectIds = connection->GetObjectIds() != 0;
    sql.Piece("insert into " + qualifier + "qscattbl ");
    sql.Piece("(qst_tnam, ");
    if (objectIds) sql.Piece(" qst_tid, ");
    sql.Piece(" qst_ownr, ");
    for (const char* prefix : {"qsd", "qsh", "qsl"}) {
        std::string p = prefix;
        for (const char* member : {"_fhgt,    ", "_fwgt,    ", "_fitl,    ", "_funl, ", "_fchr,   ", "_fptc, ",
                                   "_ffce,  "})
            sql.Piece(" " + p + member);
    }
    sql.Piece(" qst_cmnt)  ");
    sql.Piece("values ");
    sql.Literal("(", table->name, ", ");
    if (objectIds) sql.Literal("OBJECT_ID(", (std::string(table->owner ? table->owner : "") + "." + table->name).c_str(), "), ");
    sql.Literal(" ", table->owner, ", ");
    for (const FontOf& f : {FontOf{"qsd", table->dataFont}, FontOf{"qsh", table->headingFont},
                            FontOf{"qsl", table->labelFont}}) {
        sql.Format(" %d, ", int(f.font.lfHeight));
        sql.Format(&f.font == &table->labelFont ? " %u ," : " %u, ", unsigned(f.font.lfWeight));
        sql.Piece(f.font.lfItalic ? " 'Y', " : " 'N', ");
        sql.Piece(f.font.lfUnderline ? " 'Y', " : " 'N', ");
        sql.Format(" %u, ", unsigned(f.font.lfCharSet));
        sql.Format(" %u, ", unsigned(f.font.lfPitchAndFamily));
        sql.Literal(" ", FaceName(f.font).c_str(), ", ");
    }
    // An absent comment is written as an empty text.
    sql.Literal(" ", table->comment, ")");
    sql.End();
}

// --- A column's row ------------------------------------------------------------------------

void OleSyntaxManager::UpdateColumnRow(const HostTableDef* table, const HostColumnDef* column,
                                       const std::string& qualifier, GeneratedSql& sql) {
    // A text, or NULL for none; each with the separator after it.
    auto text = [&](const char* assign, const char* value, const char* after) {
        if (Present(value)) sql.Literal(assign, value, after);
        else sql.Piece(std::string(assign) + "NULL" + after);
    };
    sql.Piece("update " + qualifier + "qscatcol set ");
    text(" qsc_labl = ", column->label, ", ");
    sql.Format("qsc_lpos = %u ,", unsigned(column->labelPosition));
    text("qsc_hdr = ", column->heading, ", ");
    sql.Format("qsc_hpos = %u ,", unsigned(column->headingPosition));
    sql.Format("qsc_jtfy = %u ,", unsigned(column->justification));
    text("qsc_mask = ", column->mask, ", ");
    sql.Format("qsc_case = %u ,", unsigned(column->letterCase));
    sql.Format("qsc_hght = %d ,", int(column->height));
    sql.Format("qsc_wdth = %d ,", int(column->width));
    text("qsc_ptrn = ", column->pattern, ", ");
    sql.Piece(column->bitmap ? "qsc_bmap = 'Y', " : "qsc_bmap = 'N', ");
    text("qsc_init = ", column->initialValue, ", ");
    text("qsc_cmnt = ", column->comment, ", ");
    text("qsc_edit = ", column->editStyle, " ");
    if (OwnersSupported()) sql.Literal("where qsc_ownr = ", table->owner, " and");
    else sql.Piece("where");
    sql.Literal(" qsc_tnam = ", table->name, "");
    sql.Literal(" and qsc_cnam = ", column->name, "");
    sql.End();
}

void OleSyntaxManager::InsertColumnRow(const HostTableDef* table, const HostColumnDef* column,
                                       const std::string& qualifier, GeneratedSql& sql) {
    bool objectIds = connection->GetObjectIds() != 0;
    // The columns of the texts the host gave; the others keep their NULL.
    sql.Piece("insert into " + qualifier + "qscatcol ");
    sql.Piece("(qsc_tnam,    ");
    if (objectIds) sql.Piece(" qsc_tid, ");
    sql.Piece(" qsc_ownr,  ");
    sql.Piece(" qsc_cnam,  ");
    if (objectIds) sql.Piece(" qsc_cid, ");
    if (Present(column->label)) sql.Piece(" qsc_labl,        ");
    sql.Piece(" qsc_lpos,  ");
    if (Present(column->heading)) sql.Piece(" qsc_hdr,      ");
    sql.Piece(" qsc_hpos, ");
    sql.Piece(" qsc_jtfy,      ");
    if (Present(column->mask)) sql.Piece(" qsc_mask,         ");
    sql.Piece(" qsc_case,         ");
    sql.Piece(" qsc_hght,       ");
    sql.Piece(" qsc_wdth,        ");
    if (Present(column->pattern)) sql.Piece(" qsc_ptrn,      ");
    sql.Piece(" qsc_bmap");
    if (Present(column->initialValue)) sql.Piece(",  qsc_init");
    if (Present(column->comment)) sql.Piece(",  qsc_cmnt ");
    if (Present(column->editStyle)) sql.Piece(",  qsc_edit ");
    sql.Piece(") ");
    sql.Piece(" values            ");

    sql.Literal(" (", table->name, ", ");
    if (objectIds) sql.Literal(" OBJECT_ID(", (std::string(table->owner ? table->owner : "") + "." + table->name).c_str(), "), ");
    sql.Literal("", table->owner, ", ");
    sql.Literal("", column->name, ", ");
    if (objectIds) sql.Format("%u, ", unsigned(column->columnNumber));
    if (Present(column->label)) sql.Literal(" ", column->label, ", ");
    sql.Format("%u ,", unsigned(column->labelPosition));
    if (Present(column->heading)) sql.Literal(" ", column->heading, ", ");
    sql.Format("%u, ", unsigned(column->headingPosition));
    sql.Format("%u ,", unsigned(column->justification));
    if (Present(column->mask)) sql.Literal(" ", column->mask, ", ");
    sql.Format("%u ,", unsigned(column->letterCase));
    sql.Format("%d ,", int(column->height));
    sql.Format("%d ,", int(column->width));
    if (Present(column->pattern)) sql.Literal(" ", column->pattern, ", ");
    sql.Piece(column->bitmap ? "'Y'" : "'N'");
    if (Present(column->initialValue)) sql.Literal(",  ", column->initialValue, " ");
    if (Present(column->comment)) sql.Literal(",  ", column->comment, " ");
    if (Present(column->editStyle)) sql.Literal(",  ", column->editStyle, " ");
    sql.Piece(")");
    sql.End();
}

// --- Request 45 ------------------------------------------------------------------------------

HRESULT OleSyntaxManager::SaveAttributes(HostTableDef* table) {
    record->returnCode = 0;
    record->result = 0;
    GeneratedSql sql(record, 60);
    if (!sql.Ok()) return OutOfMemory();
    std::string qualifier;
    if (!CatalogQualifier(&qualifier)) return E_INVALIDARG;
    // Without a connection, or when the host asks for it, every row is
    // inserted without asking first.
    bool test = record->nativeHandle && record->requestArgs[5] != kInsertOnly;

    ApplyIdentifierCase(table->name);
    ApplyIdentifierCase(table->owner);
    bool exists = false;
    HRESULT hr = test ? TableRowExists(table, qualifier, &exists) : S_OK;
    if (SUCCEEDED(hr)) {
        if (exists) UpdateTableRow(table, qualifier, sql);
        else InsertTableRow(table, qualifier, sql);
    }
    for (HostListNode* n = table->columns ? table->columns->first : nullptr; n && SUCCEEDED(hr) && sql.Ok();
         n = n->next) {
        auto* column = static_cast<HostColumnDef*>(n->item);
        if (!column || !column->name) continue;
        ApplyIdentifierCase(column->name);
        exists = false;
        if (test) hr = ColumnRowExists(table, column, qualifier, &exists);
        if (FAILED(hr)) break;
        if (exists) UpdateColumnRow(table, column, qualifier, sql);
        else InsertColumnRow(table, column, qualifier, sql);
    }
    if (SUCCEEDED(hr) && !sql.Ok()) hr = OutOfMemory();
    record->result = sql.StatementCount();
    return hr;
}

// --- Request 60 ------------------------------------------------------------------------------

HRESULT OleSyntaxManager::DeleteAttributes(HostTableDef* table) {
    record->returnCode = 0;
    record->result = 0;
    GeneratedSql sql(record, 30);
    if (!sql.Ok()) return OutOfMemory();
    ApplyIdentifierCase(table->owner);
    ApplyIdentifierCase(table->name);
    std::string qualifier;
    if (!CatalogQualifier(&qualifier)) return E_INVALIDARG;
    bool owners = OwnersSupported();
    sql.Piece("DELETE FROM " + qualifier + "qscattbl ");
    sql.Literal(" where qst_tnam = ", table->name, "");
    if (owners) sql.Literal(" and qst_ownr = ", table->owner, " ");
    sql.End();
    sql.Piece("delete from " + qualifier + "qscatcol ");
    sql.Literal(" where qsc_tnam = ", table->name, "");
    if (owners) sql.Literal(" and qsc_ownr = ", table->owner, " ");
    sql.End();
    record->result = sql.StatementCount();
    return sql.Ok() ? S_OK : OutOfMemory();
}

// --- Edit styles: request 217 ------------------------------------------------------------------

// The stored line as it was read: its name, counter and sequence; a line
// changed since (another counter) matches nothing.
void OleSyntaxManager::EditStyleRowCondition(const HostStyleRow* stored, GeneratedSql& sql) {
    sql.Literal("where qse_name = ", stored->name, " and  qse_cntr =  ");
    sql.Format("%u ", unsigned(stored->counter));
    sql.Format(" and  qse_seqn =  %d ", int(stored->sequence));
}

void OleSyntaxManager::InsertEditStyleRow(const HostStyleRow* row, const std::string& qualifier, GeneratedSql& sql) {
    sql.Piece("insert into " + qualifier + "qscatedt ");
    sql.Literal("values(", row->name, ", ");
    if (Present(row->text)) sql.Literal("", row->text, "");
    else sql.Piece("NULL");
    // Negative 16-bit values keep their sign.
    sql.Format(", %d, %u, %d, %d, ", int(row->type), unsigned(row->counter), int(row->sequence), int(row->flag));
    if (Present(row->secondText)) sql.Literal("", row->secondText, "");
    else sql.Piece("NULL ");
    sql.Piece(" )");
    sql.End();
}

void OleSyntaxManager::UpdateEditStyleRow(HostStyleRow* row, const HostStyleRow* stored, const std::string& qualifier,
                                          GeneratedSql& sql) {
    uint32_t counter = stored->counter + 1;
    sql.Piece("update " + qualifier + "qscatedt ");
    if (Present(row->text)) sql.Literal("set qse_edit = ", row->text, "");
    else sql.Piece("set qse_edit = NULL");
    sql.Format(", qse_type = %d ", int(row->type));
    sql.Format(", qse_cntr = %u ", unsigned(counter));
    sql.Format(", qse_flag = %d ", int(row->flag));
    if (Present(row->secondText)) sql.Literal(", qse_work = ", row->secondText, " ");
    else sql.Piece(", qse_work = NULL ");
    EditStyleRowCondition(stored, sql);
    sql.End();
    row->counter = counter;
}

void OleSyntaxManager::DeleteEditStyleRow(const HostStyleRow* stored, const std::string& qualifier, GeneratedSql& sql) {
    sql.Piece("Delete from " + qualifier + "qscatedt ");
    EditStyleRowCondition(stored, sql);
    sql.End();
}

HRESULT OleSyntaxManager::WriteEditStyle() {
    GeneratedSql sql(record, 6);
    if (!sql.Ok()) return OutOfMemory();
    std::string qualifier;
    if (!CatalogQualifier(&qualifier)) return E_INVALIDARG;
    auto* rows = reinterpret_cast<HostList*>(record->requestArgs[1]);
    HostHashTable* stored = record->storedStyleRows;
    // Each new line takes the stored line of its name and sequence, each
    // stored line at most once: an UPDATE of it, else an INSERT. The stored
    // lines of those names that no new line took are deleted.
    std::vector<const HostStyleRow*> taken;
    std::vector<std::string> names;
    for (HostListNode* n = rows ? rows->first : nullptr; n && sql.Ok(); n = n->next) {
        auto* row = static_cast<HostStyleRow*>(n->item);
        if (!row) continue;
        const char* name = row->name ? row->name : "";
        const HostStyleRow* partner = nullptr;
        for (auto* s = stored ? static_cast<const HostStyleRow*>(qsvm_HashFind(stored, name)) : nullptr; s && !partner;
             s = static_cast<const HostStyleRow*>(qsvm_HashFindNext(stored, name)))
            if (s->sequence == row->sequence && std::find(taken.begin(), taken.end(), s) == taken.end()) partner = s;
        if (partner) {
            taken.push_back(partner);
            UpdateEditStyleRow(row, partner, qualifier, sql);
        } else {
            InsertEditStyleRow(row, qualifier, sql);
        }
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    for (const std::string& name : names) {
        for (auto* s = stored ? static_cast<const HostStyleRow*>(qsvm_HashFind(stored, name.c_str())) : nullptr;
             s && sql.Ok(); s = static_cast<const HostStyleRow*>(qsvm_HashFindNext(stored, name.c_str())))
            if (std::find(taken.begin(), taken.end(), s) == taken.end()) DeleteEditStyleRow(s, qualifier, sql);
    }
    return sql.Ok() ? S_OK : OutOfMemory();
}

// --- Edit styles: request 218 ------------------------------------------------------------------

HRESULT OleSyntaxManager::DeleteEditStyle() {
    record->returnCode = 0;
    std::string statement;
    if (!CatalogQualifier(&statement)) return E_INVALIDARG;
    statement = "delete from " + statement + "qscatedt where qse_name = ";
    if (!QuotedLiteral(record, record->statementText, &statement)) return OutOfMemory();
    OleSession* session = nullptr;
    connection->GetSession(&session);
    if (!session) return E_FAIL;
    // Inside the host's transaction the delete is part of it; otherwise it
    // runs in one of its own, which nothing else shares.
    bool began = false;
    if (!session->TransactionOpen()) {
        int32_t autoCommitOnly = 1;
        session->CheckLocalTransactions(&autoCommitOnly);
        if (!autoCommitOnly) {
            HRESULT hr = session->BeginTransaction();
            if (FAILED(hr)) return hr;
            began = true;
        }
    }
    StatementQuery query(connection, record);
    HRESULT hr = query.Execute(statement.c_str());
    HRESULT released = query.Close();
    if (SUCCEEDED(hr)) hr = released;
    if (began) {
        if (FAILED(hr)) {
            // The failure's message stays; the rollback's own is not wanted.
            char kept[kHostMessageSize];
            memcpy(kept, record->messageText, sizeof kept);
            int32_t keptCode = record->returnCode;
            session->EndTransaction(0, false);
            memcpy(record->messageText, kept, sizeof kept);
            record->returnCode = keptCode;
        } else {
            hr = session->EndTransaction(1, false);
        }
    }
    return hr;
}
