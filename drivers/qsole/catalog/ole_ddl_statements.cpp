// DDL written from the syntax patterns of qsodb.ini: the services every
// statement builder shares (names in quote characters, the pattern
// messages, handing a statement to the host in pieces the host has room
// for), the column element and its type text, and the table, index and
// column statements (requests 139, 140, 143, 144, 147). The driver never
// runs these statements; the host does with them what it wants.

#include <cstdio>
#include <cstring>
#include <string>

#include "ole_connection.h"
#include "ole_error_holder.h"
#include "ole_generated_sql.h"
#include "ole_module.h"
#include "ole_syntax_manager.h"
#include "ole_syntax_pattern.h"
#include "ole_text.h"
#include "ole_type_map.h"
#include "ole_wide.h"
#include "qsvm/qsvm.h"
#include "w32/resource.h"

namespace {

constexpr size_t kSectionSize = 33;
constexpr size_t kTypeTextMax = 255;
// A nullMode that is neither of these two values writes neither NULL nor NOT NULL.
constexpr uint32_t kNullsAllowed = 20;
constexpr uint32_t kNotNull = 21;

// Gives an empty string when the resource is missing, which callers treat as having no pattern.
std::string LoadText(UINT id) {
    char text[kPatternSize];
    if (LoadStringA(DriverInstance(), id, text, sizeof text) <= 0) return {};
    return text;
}

// Spacing comes from the pattern: each token says whether a blank followed it, so the builders add
// one only where the pattern had it.
void Blank(const PatternToken& t, std::string* out) {
    if (t.blankAfter) out->push_back(' ');
}

// The items of a host list in order.
template <class T>
T* FirstItem(const HostList* list) {
    // Null for a missing list as well as for an empty one.
    return list && list->first ? static_cast<T*>(list->first->item) : nullptr;
}

const char* Text(const char* text) { return text ? text : ""; }

} // namespace

// --- Shared services of the builders ------------------------------------------------------

bool OleSyntaxManager::AppendName(const char* name, std::string* out) {
    // The connection's quote character goes before the provider's. Without either, only a regular
    // identifier can be written. False means that nothing was appended, and the builders then
    // report a bad pattern and stop at that point.
    char open = connection->GetQuoteChar();
    if (!open) open = connection->GetProviderQuoteChar();
    if (!name) name = "";
    if (open) {
        qsvm_AppendQuoted(*out, name, open);
        return true;
    }
    if (!OleIsRegularIdentifier(name)) return false;
    *out += name;
    return true;
}

bool OleSyntaxManager::OwnersSupported() {
    // A maximum length of 0 stands for a source without owners. The start value gives the same
    // answer if the call sets nothing.
    int32_t length = 0;
    connection->GetMaxOwnerNameLength(&length);
    return length != 0;
}

// Gives the finished text to the record and sets result to the number of statements it became. Ok
// is asked only after End, so one test covers both writing steps.
HRESULT OleSyntaxManager::HandOverStatement(const std::string& text, int32_t lineEstimate, bool keyPosition) {
    GeneratedSql sql(record, lineEstimate);
    sql.Piece(text);
    sql.End();
    if (!sql.Ok()) {
        // Drops what has already been written, so that the host does not find half a statement in
        // the record.
        qsvm_SqlTextDiscard(record);
        if (errorHolder) errorHolder->ReportSystemError(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    record->result = sql.StatementCount();
    // BuildTableStatement asks for this for tables and indexes but not for column changes.
    if (keyPosition) {
        record->keyAttributes.listPosition = sql.ListPosition();
        record->keyAttributes.statementCount = sql.StatementCount();
    }
    return S_OK;
}

// --- Column elements -----------------------------------------------------------------------

HRESULT OleSyntaxManager::DataTypeText(const HostColumnDef* column, std::string* text) {
    // Cleared first, so that text is empty whenever no type is found. That can happen with a
    // success code too, when the search succeeds without a row, so callers should look at the text
    // and not only at the HRESULT.
    text->clear();
    char size[16], scale[16];
    snprintf(size, sizeof size, "%d", int32_t(column->length));
    snprintf(scale, sizeof scale, "%d", int32_t(column->scale));

    // A 64-bit integer the host holds as a decimal is looked for as the
    // host's 64-bit integer type.
    HostColumnDef search;
    // The search runs on a copy because its hostType may be changed, while the sameType test below
    // needs the column's own value.
    memcpy(&search, column, sizeof search);
    if ((search.typeCode == DBTYPE_I8 || search.typeCode == DBTYPE_UI8) && search.hostType == kHostTypeDecimal)
        search.hostType = kHostTypeBigint;
    ProviderTypeRow* row = nullptr;
    HRESULT hr = connection->FindProviderType(&search, &row);
    if (FAILED(hr) || !row) return hr;

    char name[kTypeTextMax + 1] = {};
    // The row matches if either of its two type codes equals the column's and the low 16 bits of
    // the host types agree; higher bits are ignored. With nativeHandle or ddlTypeFlag set, the
    // name is taken only from a matching row, and otherwise from whatever row was found.
    bool sameType = (row->typeCode == column->typeCode || row->dataType == column->typeCode) &&
                    uint16_t(row->hostType) == uint16_t(column->hostType);
    if ((!record->nativeHandle && !record->ddlTypeFlag) || sameType) OleWideToAnsi(heap, row->typeName, name, sizeof name);
    char params[kTypeTextMax + 1] = {};
    OleWideToAnsi(heap, row->createParams, params, sizeof params);

    std::string out = name;
    // The creation parameters decide the form: a type without any is written as its bare name,
    // whatever length the column has.
    if (!params[0]) {
        // The name alone.
    } else if (OleSameText(name, "character () for bit data") || OleSameText(name, "varchar () for bit data")) {
        // The length belongs inside the parentheses, not at the end. With length 10, "character ()
        // for bit data" is cut after the opening parenthesis and becomes "character (10) FOR BIT
        // DATA".
        out = out.substr(0, out.find('(') + 1) + size + ") FOR BIT DATA";
    } else if (row->hostType == kHostTypeDecimal && row->autoUniqueValue) {
        // An identity column of length 0 takes the size of the provider's row instead. Length 9
        // with a name starting with "decimal" gives "decimal(9) identity"; other names give
        // "numeric(9) identity". No scale is written.
        std::string digits = strcmp(size, "0") == 0 ? std::to_string(row->hostSize) : std::string(size);
        out = std::string(_strnicmp(name, "decimal", 7) == 0 ? "decimal(" : "numeric(") + digits + ") identity";
    } else {
        out += "(";
        out += size;
        // A comma in the parameters means that the type takes a scale as well. With length 10 and
        // scale 2, "precision,scale" gives (10,2), while a single parameter gives (10).
        if (strchr(params, ',')) out += std::string(",") + scale;
        out += ")";
    }
    if (out.size() > kTypeTextMax) out.resize(kTypeTextMax);
    *text = out;
    return S_OK;
}

// Writes one element, such as a column definition, for one column by walking the parsed tokens.
// The same tokens serve for every column, so they are not changed. Problems are reported through
// PatternMessage, and elementName serves only for that message. Text appended before a problem
// stays in out.
int32_t OleSyntaxManager::ExpandElement(HostList* tokens, const HostTableDef* table, const HostColumnDef* column,
                                        const char* section, const HostIndexDef* index, const char* elementName,
                                        std::string* out) {
    if (!tokens || !tokens->first) return record->returnCode;
    bool tableWritten = false; // a dot after a written table name stays
    for (HostListNode* n = tokens->first; n; n = n->next) {
        const auto& t = *static_cast<const PatternToken*>(n->item);
        switch (t.kind) {
        case kTokenText:
        case kTokenComment:
        case kTokenQuoted:
            tableWritten = false;
            *out += t.text;
            Blank(t, out);
            continue;
        case kTokenQualifierDot:
            // A dot is kept only after a table name that was really written; elsewhere it is
            // dropped together with its blank, so no dot stands without a qualifier.
            if (tableWritten) {
                *out += ".";
                Blank(t, out);
            }
            tableWritten = false;
            continue;
        case kTokenElement: {
            // Only a column with a default has a default clause, and an index
            // column none at all.
            if (!column->defaultText || index) continue;
            // The syntax file's section is tried first, then the built-in default pattern. With a
            // null section the built-in one is used directly.
            char pattern[kPatternSize] = {};
            if (section) ReadIniString(section, t.text, pattern, sizeof pattern);
            std::string text = pattern[0] ? std::string(pattern) : LoadText(kMsgDefaultPattern);
            if (text.empty()) {
                PatternMessage(kMsgDdlNotSupported, nullptr, false);
                return record->returnCode;
            }
            HostList* nested = ParsePattern(text.c_str());
            if (!nested) {
                PatternMessage(kMsgBadPattern, t.text, true);
                return record->returnCode;
            }
            // The default clause is itself a pattern, so it is expanded by the same function for
            // the same column. The nested tokens belong to this branch and are freed right after.
            ExpandElement(nested, table, column, nullptr, nullptr, t.text, out);
            qsvm_ListDestroyAll(nested);
            Blank(t, out);
            continue;
        }
        case kTokenVariable: break;
        default: continue;
        }
        const char* v = t.text;
        bool ok = true;
        bool blank = true;
        bool keepMark = false;
        if (OleSameText(v, "&ColumnName") || OleSameText(v, "&NewColumnName")) {
            ok = AppendName(column->name, out);
        } else if (OleSameText(v, "&OldColumnName")) {
            ok = AppendName(Text(column->oldName), out);
        } else if (OleSameText(v, "&TableName")) {
            ok = AppendName(table->name, out);
            tableWritten = ok;
            keepMark = true;
        } else if (OleSameText(v, "&DataType")) {
            std::string type;
            // The HRESULT is not needed: without a type the text is empty, and question marks then
            // hold its place in the statement.
            DataTypeText(column, &type);
            *out += type.empty() ? "?????" : type;
        } else if (OleSameText(v, "&Null")) {
            if (column->nullMode == kNullsAllowed) *out += "NULL";
        } else if (OleSameText(v, "&NotNull")) {
            if (column->nullMode == kNotNull) *out += "NOT NULL";
        } else if (OleSameText(v, "&Descending") || OleSameText(v, "&Ascending")) {
            // The direction belongs to the index, so all its columns get the same one. A pattern
            // may contain both variables, since only the matching one writes its word. Outside an
            // index neither writes anything, not even the blank.
            bool descending = OleSameText(v, "&Descending");
            if (!index) blank = false;
            else if (descending ? index->ascending == 0 : index->ascending != 0) *out += descending ? "DESC" : "ASC";
        } else if (OleSameText(v, "&default")) {
            // A host expression, written as the host gives it.
            *out += column->defaultText ? column->defaultText : "NULL";
            keepMark = true;
        } else {
            // Unknown variables take the same path as names that cannot be written: a bad-pattern
            // message and the return value 999.
            ok = false;
        }
        if (!ok) {
            PatternMessage(kMsgBadPattern, elementName, false);
            return 999;
        }
        // Everything but &TableName and &default ends the state in which a dot would be kept.
        if (!keepMark) tableWritten = false;
        if (blank) Blank(t, out);
    }
    return record->returnCode;
}

// --- Table, index and column statements -------------------------------------------------------

HRESULT OleSyntaxManager::CreateTableStatement(HostTableDef* table) {
    // The pattern of the syntax file wins, and the built-in resource text steps in when there is
    // none. The section found along with the pattern is passed on because the column elements are
    // looked up in it.
    const char* key = "CreateTable";
    char pattern[kPatternSize] = {}, section[kSectionSize] = {};
    if (!GetSyntaxPattern(key, pattern, section, sizeof pattern))
        OleCopyText(pattern, sizeof pattern, LoadText(kMsgCreateTablePattern).c_str());
    return BuildTableStatement(table, kBuildTable, key, pattern, section);
}

HRESULT OleSyntaxManager::CreateIndexStatement(HostTableDef* table) {
    const char* key = "CreateIndex";
    char pattern[kPatternSize] = {}, section[kSectionSize] = {};
    if (!GetSyntaxPattern(key, pattern, section, sizeof pattern))
        OleCopyText(pattern, sizeof pattern, LoadText(kMsgCreateIndexPattern).c_str());
    return BuildTableStatement(table, kBuildIndex, key, pattern, section);
}

HRESULT OleSyntaxManager::AlterColumnStatements(HostTableDef* table) {
    // Any request other than modify and delete counts as adding columns. Unlike tables and indexes
    // there is no built-in pattern here: an empty one makes BuildTableStatement report that the
    // statement is not supported.
    const char* key = record->requestCode == kRequestModifyColumns ? "ModifyColumn"
                      : record->requestCode == kRequestDeleteColumns ? "DeleteColumn"
                                                                      : "AddColumn";
    char pattern[kPatternSize] = {}, section[kSectionSize] = {};
    GetSyntaxPattern(key, pattern, section, sizeof pattern);
    return BuildTableStatement(table, kBuildColumns, key, pattern, section);
}

// The common path of the table, index and column statements: parse the pattern, copy its text,
// fill in the variables, let ExpandColumns write the columns, and hand over the result. A pattern
// problem ends the writing but not the method: the text so far still goes to HandOverStatement,
// and the caller gets record->returnCode.
HRESULT OleSyntaxManager::BuildTableStatement(HostTableDef* table, int builder, const char* key, const char* pattern,
                                              const char* section) {
    record->returnCode = 0;
    record->result = 0;
    if (!table) return E_INVALIDARG;
    HostList* columns = table->columns;
    // One line per column and ten for the rest, so five columns give 15.
    int32_t lineEstimate = int32_t(columns ? columns->count : 0) + 10;
    std::string text;
    HRESULT hr = S_OK;
    HostList* tokens = nullptr;
    // Only the first index of the table is used. It stays null for the other builders, which is
    // why the index variables below are tested together with kBuildIndex.
    const HostIndexDef* index = builder == kBuildIndex ? FirstItem<HostIndexDef>(table->indexes) : nullptr;

    if (!pattern[0]) {
        PatternMessage(kMsgDdlNotSupported, builder == kBuildIndex ? nullptr : key, builder != kBuildTable);
    } else if (builder == kBuildIndex && !index) {
        PatternMessage(kMsgDdlNotSupported, key, true); // no index to create
    } else if (!(tokens = ParsePattern(pattern))) {
        PatternMessage(kMsgBadPattern, key, true);
    } else {
        bool ownerWritten = false;
        bool owners = OwnersSupported();
        bool exact = builder == kBuildColumns; // the column builder knows its variables in one case only
        // Table and owner variables go through this comparison; those tested with OleSameText
        // directly are not offered to the column builder.
        auto is = [exact](const char* v, const char* name) { return exact ? OleSameTextExact(v, name) : OleSameText(v, name); };
        for (HostListNode* n = tokens->first; n; n = n->next) {
            const auto& t = *static_cast<const PatternToken*>(n->item);
            bool stop = false;
            switch (t.kind) {
            case kTokenText:
            case kTokenComment:
            case kTokenQuoted:
                text += t.text;
                Blank(t, &text);
                ownerWritten = false;
                break;
            case kTokenQualifierDot:
                // The dot depends on the owner. "&TableOwner.&TableName" with owner dbo and table
                // t gives the owner, a dot and t; when owners are unsupported or the owner is
                // empty, the dot disappears too and only t is left.
                if (ownerWritten) {
                    text += ".";
                    Blank(t, &text);
                }
                ownerWritten = false;
                break;
            case kTokenVariable: {
                const char* v = t.text;
                bool known = true, ok = true;
                bool wasOwner = false;
                if (builder != kBuildColumns && OleSameText(v, "&Database")) {
                    // An empty database name is no error; the variable just writes nothing.
                    if (record->databaseName && *record->databaseName) ok = AppendName(record->databaseName, &text);
                } else if (is(v, "&TableName")) {
                    ok = AppendName(table->name, &text);
                } else if (is(v, "&TableOwner")) {
                    if (owners && table->owner && *table->owner) {
                        ok = AppendName(table->owner, &text);
                        wasOwner = ok;
                    }
                } else if (builder == kBuildIndex && OleSameText(v, "&IndexName")) {
                    ok = AppendName(index->name, &text);
                } else if (builder == kBuildIndex && OleSameText(v, "&Unique")) {
                    if (index->isUnique) text += "UNIQUE ";
                } else if (builder == kBuildIndex && OleSameText(v, "&NonUnique")) {
                    // Nothing of its own: a unique index is written with &Unique.
                } else if (builder == kBuildIndex && OleSameText(v, "&Clustered")) {
                    if (index->isClustered) text += "CLUSTERED";
                } else {
                    known = false;
                }
                if (!known || !ok) {
                    PatternMessage(kMsgBadPattern, key, true);
                    // The break below leaves only the switch, so this flag is what ends the loop
                    // over the tokens.
                    stop = true;
                    break;
                }
                ownerWritten = wasOwner;
                Blank(t, &text);
                break;
            }
            case kTokenElement:
                stop = !ExpandColumns(t, table, builder, key, section, index, &text);
                break;
            default: break;
            }
            if (stop) break;
        }
    }
    // Null unless parsing was reached and succeeded, since the earlier branches skip the call.
    if (tokens) qsvm_ListDestroyAll(tokens);
    if (FAILED(hr)) return hr;
    hr = HandOverStatement(text, lineEstimate, builder != kBuildColumns);
    return FAILED(hr) ? hr : record->returnCode;
}

// Writes the element once for each column of the table and returns false when the statement cannot
// be continued, which ends the caller's loop. The element's own pattern is looked up under the
// token's text; only tables and indexes have a built-in one to fall back on.
bool OleSyntaxManager::ExpandColumns(const PatternToken& t, HostTableDef* table, int builder, const char* key,
                                     const char* section, const HostIndexDef* index, std::string* text) {
    char pattern[kPatternSize] = {};
    ReadIniString(section, t.text, pattern, sizeof pattern);
    std::string element = pattern;
    if (element.empty() && builder != kBuildColumns)
        element = LoadText(builder == kBuildTable ? kMsgColumnPattern : kMsgIndexColumnPattern);
    if (element.empty()) {
        if (builder == kBuildColumns) PatternMessage(kMsgDdlNotSupported, t.text, true);
        else PatternMessage(kMsgDdlNotSupported, nullptr, false);
        return false;
    }
    // Parsed once for all columns and freed once after the loop.
    HostList* tokens = ParsePattern(element.c_str());
    if (!tokens) {
        PatternMessage(kMsgBadPattern, t.text, true);
        return false;
    }
    bool ok = true;
    bool first = true;
    // A table without columns writes nothing and still counts as success.
    for (HostListNode* n = table->columns ? table->columns->first : nullptr; n; n = n->next) {
        if (!first) {
            // The separator goes before every column but the first, so three columns a, b and c
            // with a comma become a,b,c with none at the end. Without a repeat mark, a second
            // column is an error for tables and indexes, while column changes simply follow one
            // another.
            if (t.repeat) {
                text->push_back(t.separator);
                Blank(t, text);
            } else if (builder != kBuildColumns) {
                PatternMessage(kMsgBadPattern, key, true);
                ok = false;
                break;
            }
        }
        first = false;
        // ExpandElement needs the section only to look up the default clause, which index columns
        // do not have, so the index builder passes null.
        ExpandElement(tokens, table, static_cast<const HostColumnDef*>(n->item), builder == kBuildIndex ? nullptr : section,
                      index, t.text, text);
    }
    qsvm_ListDestroyAll(tokens);
    return ok;
}
