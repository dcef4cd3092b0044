// Reads of the extended-attribute catalog: all display formats, validation
// rules or edit styles as keyed tables for the host (requests 89, 90, 215),
// the qscattbl row of a table into its fonts and comment (requests 70 and
// 107), and the qscatcol rows of a table, a column or several tables into
// the host's column records (requests 107, 64, 110).
//
// Names and owners go into the statements as literals with every quote
// doubled, the owner that qualifies the catalog tables as a quoted name; a
// read runs on a command of its own, so the host's prepared statement
// stays. The reads never change a catalog row.

#include <cstring>
#include <string>
#include <unordered_set>

#include "dbcs.h"
#include "ole_connection.h"
#include "ole_error_holder.h"
#include "ole_generated_sql.h"
#include "ole_statement_query.h"
#include "ole_syntax_manager.h"
#include "ole_text.h"
#include "ole_wide.h"
#include "qsvm/qsvm.h"

namespace {

constexpr size_t kWorkSize = 260;

const char* StyleName(const void* item) {
    const char* name = static_cast<const HostStyleRow*>(item)->name;
    return name ? name : "";
}

void FreeStyle(HostHeap* heap, HostStyleRow* style) {
    qsvm_HeapFree(heap, style->name);
    qsvm_HeapFree(heap, style->text);
    qsvm_HeapFree(heap, style->secondText);
    qsvm_HeapFree(heap, style);
}

// Trailing blanks removed in place.
void TrimRight(char* text) { qsvm_StrTrimRight(text, ' '); }

} // namespace

HRESULT OleSyntaxManager::CatalogStatement(bool quoted, std::string* statement) {
    if (!quoted) return OutOfMemory();
    int32_t upper = 0;
    connection->IsIdentifierUpperCase(&upper);
    if (upper) DbcsStrUpper(statement->data());
    return S_OK;
}

// --- Formats, validation rules and edit styles -------------------------------------------

HRESULT OleSyntaxManager::ReadCatalogStyles(int32_t kind, HostHashTable** out) {
    if (out) *out = nullptr;
    record->returnCode = 0;
    record->result = 0;
    static const struct {
        int32_t kind;
        const char* head;
        const char* table;
        const char* tail;
        DBCOUNTITEM columns;
    } kReads[] = {
        {89, "select qsf_name, qsf_frmt, qsf_type, qsf_cntr from ", "qscatfmt", "", 4},
        {90, "select qsv_name, qsv_vald, qsv_type, qsv_cntr, qsv_msg from ", "qscatvld", "", 5},
        {215, "select qse_name, qse_edit, qse_type, qse_cntr, qse_work, qse_seqn, qse_flag from ", "qscatedt",
         " order by qse_name, qse_seqn", 7},
    };
    const auto* read = &kReads[0];
    for (const auto& k : kReads)
        if (k.kind == kind) read = &k;
    // A record whose catalog could not be made reads none.
    if (record->catalogChecked) return S_OK;

    HRESULT hr = DetermineCatalogOwner();
    if (FAILED(hr)) return hr;
    std::string statement;
    if (!CatalogQualifier(&statement)) return E_INVALIDARG;
    statement = read->head + statement + read->table + read->tail;
    hr = CatalogStatement(true, &statement);
    if (FAILED(hr)) return hr;

    StatementQuery query(connection, record);
    hr = query.Open(statement.c_str());
    HostHashTable* table = nullptr;
    if (SUCCEEDED(hr)) {
        // Formats and rules by their one name; an edit style has a row for
        // each of its lines.
        table = qsvm_HashCreate(259, StyleName, kind == 215 ? 0 : 1, 0, heap, 0);
        if (!table) hr = E_OUTOFMEMORY;
    }
    for (bool found = true; SUCCEEDED(hr);) {
        hr = query.Next(&found);
        if (FAILED(hr) || !found) break;
        auto* style = static_cast<HostStyleRow*>(qsvm_HeapAlloc(heap, sizeof(HostStyleRow), 0));
        if (!style) {
            hr = E_OUTOFMEMORY;
            break;
        }
        memset(style, 0, sizeof *style);
        // The row is packed: each value is read into a variable of its own.
        char *name = nullptr, *text = nullptr, *secondText = nullptr;
        int16_t type = 0, sequence = 0;
        uint32_t counter = 0;
        int32_t flag = 0;
        hr = query.TakeText(0, &name);
        if (SUCCEEDED(hr)) hr = query.TakeText(1, &text);
        // The type is a 2-byte number kept in a 32-bit field, sign and all.
        if (SUCCEEDED(hr)) hr = query.Number(2, DBTYPE_I2, &type);
        if (SUCCEEDED(hr)) hr = query.Number(3, DBTYPE_I4, &counter);
        if (SUCCEEDED(hr) && read->columns > 4) hr = query.TakeText(4, &secondText);
        if (SUCCEEDED(hr) && read->columns > 5) hr = query.Number(5, DBTYPE_I2, &sequence);
        if (SUCCEEDED(hr) && read->columns > 6) hr = query.Number(6, DBTYPE_I4, &flag);
        style->name = name;
        style->text = text;
        style->type = type;
        style->counter = counter;
        style->secondText = secondText;
        style->sequence = sequence;
        style->flag = flag;
        if (FAILED(hr) || qsvm_HashInsert(table, style) != 0) {
            FreeStyle(heap, style);
            if (SUCCEEDED(hr)) hr = E_OUTOFMEMORY;
        }
    }
    if (FAILED(hr) && table) {
        for (void* item = qsvm_HashFirst(table); item; item = qsvm_HashNext(table))
            FreeStyle(heap, static_cast<HostStyleRow*>(item));
        qsvm_HashDestroy(table);
        table = nullptr;
    }
    if (hr == E_OUTOFMEMORY && errorHolder) errorHolder->ReportSystemError(hr);
    HRESULT released = query.Close();
    if (out) *out = table;
    return FAILED(hr) ? hr : released;
}

// --- A table's fonts and comment ---------------------------------------------------------

HRESULT OleSyntaxManager::ReadTableAttributes(HostTableDef* table) {
    record->returnCode = 0;
    record->result = 0;
    if (!table || record->catalogChecked) return S_OK;
    std::string statement = "select ";
    for (const char* font : {"qsd", "qsh", "qsl"})
        for (const char* member : {"fhgt", "fwgt", "fitl", "funl", "fchr", "fptc", "ffce"})
            statement += std::string(font) + "_" + member + ", ";
    statement += "qst_cmnt from ";
    std::string qualifier;
    if (!CatalogQualifier(&qualifier)) return E_INVALIDARG;
    statement += qualifier + "qscattbl where qst_tnam = ";
    bool quoted = QuotedLiteral(record, table->name, &statement);
    if (OwnersSupported() && table->owner && *table->owner) {
        statement += " and qst_ownr = ";
        quoted = quoted && QuotedLiteral(record, table->owner, &statement);
    }
    HRESULT hr = CatalogStatement(quoted, &statement);
    if (FAILED(hr)) return hr;

    StatementQuery query(connection, record);
    hr = query.Open(statement.c_str());
    char* handedComment = nullptr;
    for (bool found = true; SUCCEEDED(hr);) {
        hr = query.Next(&found);
        if (FAILED(hr) || !found) break;
        // Every row is applied: of several, the last wins.
        HostFont* fonts[] = {&table->dataFont, &table->headingFont, &table->labelFont};
        DBORDINAL k = 0;
        for (HostFont* font : fonts) {
            int16_t height = 0, weight = 0;
            char flag[8] = {};
            uint8_t charSet = 0, pitch = 0;
            hr = query.Number(k++, DBTYPE_I2, &height);
            font->lfHeight = SUCCEEDED(hr) ? height : 0;
            if (SUCCEEDED(hr)) hr = query.Number(k++, DBTYPE_I2, &weight);
            if (SUCCEEDED(hr)) font->lfWeight = weight;
            for (uint8_t* member : {&font->lfItalic, &font->lfUnderline}) {
                if (SUCCEEDED(hr)) hr = query.Text(k++, flag, sizeof flag);
                TrimRight(flag);
                if (SUCCEEDED(hr) && OleSameTextExact(flag, "Y")) *member = 1;
            }
            if (SUCCEEDED(hr)) hr = query.Number(k++, DBTYPE_UI1, &charSet);
            if (SUCCEEDED(hr)) font->lfCharSet = charSet;
            if (SUCCEEDED(hr)) hr = query.Number(k++, DBTYPE_UI1, &pitch);
            if (SUCCEEDED(hr)) font->lfPitchAndFamily = pitch;
            // At most 31 characters of the face name.
            if (SUCCEEDED(hr)) hr = query.Text(k++, font->lfFaceName, sizeof font->lfFaceName);
            font->lfFaceName[sizeof font->lfFaceName - 1] = 0;
            TrimRight(font->lfFaceName);
            if (FAILED(hr)) break;
        }
        if (FAILED(hr)) break;
        // The comment is handed over to the host; one this read handed over
        // before is replaced.
        if (handedComment && table->comment == handedComment) qsvm_HeapFree(heap, handedComment);
        char* comment = nullptr;
        hr = query.TakeText(k, &comment);
        table->comment = handedComment = comment;
    }
    HRESULT released = query.Close();
    return FAILED(hr) ? hr : released;
}

// --- Column attributes -------------------------------------------------------------------------

namespace {

constexpr const char* kColumnSelect =
    "select qsc_tnam, qsc_ownr, qsc_cnam, qsc_labl, qsc_lpos, qsc_hdr, qsc_hpos, qsc_jtfy, qsc_mask, qsc_case, "
    "qsc_hght, qsc_wdth, qsc_ptrn, qsc_bmap, qsc_init, qsc_cmnt, qsc_edit from ";

} // namespace

HRESULT OleSyntaxManager::ReadColumnAttributes(HostTableDef* table, HostHashTable* keys, HostColumnDef* column) {
    record->returnCode = 0;
    record->result = 0;
    if (!table || !keys || record->catalogChecked) return S_OK;
    std::string statement;
    if (!CatalogQualifier(&statement)) return E_INVALIDARG;
    statement = kColumnSelect + statement + "qscatcol where qsc_tnam = ";
    bool quoted = QuotedLiteral(record, table->name, &statement);
    statement += " and qsc_ownr = ";
    quoted = quoted && QuotedLiteral(record, record->ownerName, &statement);
    if (column) {
        statement += " and qsc_cnam = ";
        quoted = quoted && QuotedLiteral(record, column->name, &statement);
    }
    HRESULT hr = CatalogStatement(quoted, &statement);
    return FAILED(hr) ? hr : ReadColumnAttributeRows(keys, statement.c_str(), 0);
}

HRESULT OleSyntaxManager::ReadColumnAttributesOfTables() {
    record->returnCode = 0;
    record->result = 0;
    auto* tables = reinterpret_cast<HostList*>(record->requestArgs[1]);
    // The host hands its keyed table over in statementText for this request.
    auto* keys = reinterpret_cast<HostHashTable*>(record->statementText);
    HRESULT hr = S_OK;
    std::string statement;
    if (!CatalogQualifier(&statement)) hr = E_INVALIDARG;
    statement = kColumnSelect + statement + "qscatcol where ";
    bool any = false;
    for (HostListNode* n = tables ? tables->first : nullptr; n && SUCCEEDED(hr); n = n->next) {
        const auto* entry = static_cast<const HostTableEntry*>(n->item);
        if (any) statement += " or ";
        any = true;
        char name[sizeof entry->name + 1] = {}, owner[sizeof entry->owner + 1] = {};
        memcpy(name, entry->name, sizeof entry->name);
        memcpy(owner, entry->owner, sizeof entry->owner);
        statement += "qsc_tnam = ";
        bool quoted = QuotedLiteral(record, name, &statement);
        statement += " and qsc_ownr = ";
        if (!quoted || !QuotedLiteral(record, owner, &statement)) {
            if (errorHolder) errorHolder->ReportSystemError(E_OUTOFMEMORY);
            hr = E_OUTOFMEMORY;
        }
    }
    // Without a table there is nothing to ask for.
    if (SUCCEEDED(hr) && any && keys && !record->catalogChecked) hr = ReadColumnAttributeRows(keys, statement.c_str(), 1);
    if (keys) {
        for (void* entry = qsvm_HashFirst(keys); entry; entry = qsvm_HashNext(keys)) qsvm_HeapFree(heap, entry);
        qsvm_HashDestroy(keys);
    }
    return hr;
}

HRESULT OleSyntaxManager::ReadColumnAttributeRows(HostHashTable* keys, const char* statement, int32_t lookup) {
    record->returnCode = 0;
    record->result = 0;
    // The keys hold column names upper-cased unless the provider keeps
    // names case-sensitive or mixed; a row's name is compared the same way.
    int32_t identifierCase = connection->GetIdentifierCase();
    bool keepCase = identifierCase == DBPROPVAL_IC_SENSITIVE || identifierCase == DBPROPVAL_IC_MIXED;

    StatementQuery query(connection, record);
    HRESULT hr = query.Open(statement);
    // Texts this read handed over: one a later row replaces is freed. The
    // column record is packed: values go through variables of their own.
    std::unordered_set<char*> handed;
    auto replace = [&](char* old, char* fresh) {
        if (old && handed.erase(old)) qsvm_HeapFree(heap, old);
        if (fresh) handed.insert(fresh);
        return fresh;
    };
    char* text = nullptr;
    uint32_t number = 0;
    auto low16 = [](int32_t field, int16_t value) {
        return int32_t((uint32_t(field) & 0xFFFF0000u) | uint16_t(value));
    };
    for (bool found = true; SUCCEEDED(hr);) {
        hr = query.Next(&found);
        if (FAILED(hr) || !found) break;
        char tableName[kWorkSize], owner[kWorkSize], columnName[kWorkSize];
        hr = query.Text(0, tableName, sizeof tableName);
        if (SUCCEEDED(hr)) hr = query.Text(1, owner, sizeof owner);
        if (SUCCEEDED(hr)) hr = query.Text(2, columnName, sizeof columnName);
        if (FAILED(hr)) break;
        TrimRight(tableName);
        TrimRight(owner);
        TrimRight(columnName);
        if (!keepCase) DbcsStrUpper(columnName);
        // The key of the row's column: one without a table takes every row
        // of that column name.
        auto* key = static_cast<ColumnAttributeKey*>(qsvm_HashFind(keys, columnName));
        while (key && key->tableName[0] &&
               !(OleSameText(key->tableName, tableName) && OleSameText(key->ownerName, owner)))
            key = static_cast<ColumnAttributeKey*>(qsvm_HashFindNext(keys, columnName));
        if (!key || !key->column) continue;
        HostColumnDef* column = key->column;
        OleCopyText(column->tableName, sizeof column->tableName, tableName);

        int16_t height = 0, width = 0;
        char work[kWorkSize];
        if (SUCCEEDED(hr = query.TakeText(3, &text))) column->label = replace(column->label, text);
        if (SUCCEEDED(hr) && SUCCEEDED(hr = query.Number(4, DBTYPE_UI4, &number))) column->labelPosition = number;
        if (SUCCEEDED(hr) && SUCCEEDED(hr = query.TakeText(5, &text))) column->heading = replace(column->heading, text);
        if (SUCCEEDED(hr) && SUCCEEDED(hr = query.Number(6, DBTYPE_UI4, &number))) column->headingPosition = number;
        if (SUCCEEDED(hr) && SUCCEEDED(hr = query.Number(7, DBTYPE_UI4, &number))) column->justification = number;
        if (SUCCEEDED(hr)) hr = query.Text(8, work, sizeof work);
        if (SUCCEEDED(hr) && work[0] && work[0] != ' ') {
            // A display format by name; for request 110 the host's format
            // of that name, from its keyed table of formats.
            const char* mask = work;
            if (lookup) {
                auto* format = record->catalogRowTable
                                   ? static_cast<const HostStyleRow*>(qsvm_HashFind(record->catalogRowTable, work))
                                   : nullptr;
                mask = format ? format->text : nullptr;
            }
            column->mask = replace(column->mask, mask ? qsvm_HeapStrDup(heap, mask, 0) : nullptr);
        }
        if (SUCCEEDED(hr) && SUCCEEDED(hr = query.Number(9, DBTYPE_UI4, &number))) column->letterCase = number;
        if (SUCCEEDED(hr) && SUCCEEDED(hr = query.Number(10, DBTYPE_I2, &height)))
            column->height = low16(column->height, height);
        if (SUCCEEDED(hr) && SUCCEEDED(hr = query.Number(11, DBTYPE_I2, &width)))
            column->width = low16(column->width, width);
        if (SUCCEEDED(hr) && SUCCEEDED(hr = query.TakeText(12, &text))) column->pattern = replace(column->pattern, text);
        if (SUCCEEDED(hr)) hr = query.Text(13, work, sizeof work);
        if (SUCCEEDED(hr) && work[0] == 'Y') column->bitmap = 1;
        if (SUCCEEDED(hr) && SUCCEEDED(hr = query.TakeText(14, &text)))
            column->initialValue = replace(column->initialValue, text);
        if (SUCCEEDED(hr) && SUCCEEDED(hr = query.TakeText(15, &text))) column->comment = replace(column->comment, text);
        if (SUCCEEDED(hr) && SUCCEEDED(hr = query.TakeText(16, &text)))
            column->editStyle = replace(column->editStyle, text);
    }
    HRESULT released = query.Close();
    return FAILED(hr) ? hr : released;
}
