// The display formats and edit styles a new catalog starts with: 20 rows of
// qscatfmt and 21 of qscatedt, inserted into the table just made, through
// the rowset its creation opened. A provider whose new table's rowset
// cannot take rows (no IAccessor or IRowsetChange) gets them as INSERT
// statements of the same values instead.

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "ole_connection.h"
#include "ole_error_holder.h"
#include "ole_generated_sql.h"
#include "ole_statement_query.h"
#include "ole_syntax_manager.h"
#include "ole_text.h"
#include "oledb/interfaces.h"

namespace {

// Fills a newly made catalog table with its starting rows. The two constant tables hold what
// differs from row to row, and FormatRow and EditStyleRow turn entry i into a packed structure
// whose layout the binding arrays describe. InsertDefaultRows sends these structures through one
// accessor and then stores pending rows together. When the rowset or a needed interface is not
// available, InsertDefaultRowsAsStatements writes the same structures out as INSERT text. Both
// ways stop at the first row that fails, and rows already stored are not removed here.
const struct {
    const char* text;
    uint16_t type;
} kFormats[] = {
    {"[General]", 81},
    {"0", 81},
    {"0.00", 81},
    {"#,##0", 81},
    {"#,##0.00", 81},
    {"$#,##0;($#,##0)", 81},
    {"$#,##0;[RED]($#,##0)", 81},
    {"$#,##0.00;($#,##0.00)", 81},
    {"$#,##0.00;[RED]($#,##0.00)", 81},
    {"0%", 81},
    {"0.00%", 81},
    {"0.00E+00", 81},
    {"m/d/yy", 84},
    {"d-mmm-yy", 84},
    {"d-mmm", 84},
    {"mmm-yy", 84},
    {"h:mm AM/PM", 84},
    {"h:mm:ss AM/PM", 84},
    {"h:mm:ss", 84},
    {"m/d/yy h:mm", 84},
};

// The work code follows the kind of mask: 10 for the two plain number masks, 00 for ###-##-####,
// 20 for dates, 30 for times and 40 for a date with a time.
const struct {
    const char* mask;
    const char* work;
} kEditStyles[] = {
    {"###,###.00", "10"},
    {"#####", "10"},
    {"###-##-####", "00"},
    {"MM/DD/YY", "20"},
    {"DD/MM/YY", "20"},
    {"MM/DD/YYYY", "20"},
    {"DD/MM/YYYY", "20"},
    {"DD/MMM/YY", "20"},
    {"JJJ/YY", "20"},
    {"JJJ/YYYY", "20"},
    {"HH:MM:SS", "30"},
    {"HH:MM:SS:FFF", "30"},
    {"HH:MM:SS:FFFFFF", "30"},
    {"MM/DD/YY HH:MM:SS", "40"},
    {"DD/MM/YY HH:MM:SS", "40"},
    {"MM/DD/YYYY HH:MM:SS", "40"},
    {"DD/MM/YYYY HH:MM:SS", "40"},
    {"DD/MMM/YY HH:MM:SS", "40"},
    {"JJJ/YY HH:MM:SS", "40"},
    {"JJJ/YYYY HH:MM:SS", "40"},
    {"DD/MM/YY HH:MM:SS:FFFFFF", "40"},
};

#pragma pack(push, 1)
// The rows as the provider is handed them: texts blank-padded to one less
// than their field and terminated; an edit style's numbers as texts, which
// the provider converts to the columns' types.
struct DefaultFormatRow {
    char name[27];
    char format[27];
    uint16_t type;
    uint32_t counter;
};
struct DefaultEditStyleRow {
    char name[25];
    char edit[25];
    char type[3];
    char counter[2];
    char sequence[2];
    char flag[3];
    char work[3];
};
#pragma pack(pop)
// The sums are 27 + 27 + 2 + 4 = 60 and 25 + 25 + 3 + 2 + 2 + 3 + 3 = 63. The bindings repeat the
// text widths as plain numbers, so a changed field needs a changed binding too.
static_assert(sizeof(DefaultFormatRow) == 60 && sizeof(DefaultEditStyleRow) == 63);

// Writes n - 1 characters and a terminator: "0%" in a field of 27 becomes two characters and 24
// blanks. Longer text would be cut. The longest format has 26 characters and the longest mask 24,
// so both just fit.
template <size_t n>
void Padded(char (&field)[n], const char* text) {
    memset(field, ' ', n - 1);
    size_t length = strnlen(text, n - 1);
    memcpy(field, text, length);
    field[n - 1] = 0;
}

// Copies without padding; snprintf cuts the text to the field and terminates it.
template <size_t n>
void Copied(char (&field)[n], const char* text) {
    snprintf(field, n, "%s", text);
}

// The format text serves as its own name, so both text columns get the same value.
DefaultFormatRow FormatRow(size_t i) {
    DefaultFormatRow row;
    Padded(row.name, kFormats[i].text);
    Padded(row.format, kFormats[i].text);
    row.type = kFormats[i].type;
    row.counter = 0;
    return row;
}

DefaultEditStyleRow EditStyleRow(size_t i) {
    DefaultEditStyleRow row;
    Padded(row.name, kEditStyles[i].mask);
    Padded(row.edit, kEditStyles[i].mask);
    Copied(row.type, "90");
    Copied(row.counter, "0");
    Copied(row.sequence, "1");
    Copied(row.flag, "32");
    Copied(row.work, kEditStyles[i].work);
    return row;
}

DBBINDING Binding(DBORDINAL ordinal, DBTYPE type, DBBYTEOFFSET offset, DBLENGTH maxLength, BYTE precision) {
    DBBINDING b{};
    b.iOrdinal = ordinal;
    b.obValue = offset;
    // Only the value is bound, without length or status. The provider finds the end of a text by
    // its terminator, and a row cannot carry a null column.
    b.dwPart = DBPART_VALUE;
    b.dwMemOwner = DBMEMOWNER_CLIENTOWNED;
    b.eParamIO = DBPARAMIO_NOTPARAM;
    b.cbMaxLen = maxLength;
    b.wType = type;
    b.bPrecision = precision;
    return b;
}

// Ordinals follow the column order of the table. The INSERT statements name no columns and depend
// on the same order.
const DBBINDING kFormatBindings[] = {
    Binding(1, DBTYPE_STR, offsetof(DefaultFormatRow, name), 27, 0),
    Binding(2, DBTYPE_STR, offsetof(DefaultFormatRow, format), 27, 0),
    Binding(3, DBTYPE_UI2, offsetof(DefaultFormatRow, type), 0, 0),
    Binding(4, DBTYPE_UI4, offsetof(DefaultFormatRow, counter), 0, 0),
};

const DBBINDING kEditStyleBindings[] = {
    Binding(1, DBTYPE_STR, offsetof(DefaultEditStyleRow, name), 25, 0),
    Binding(2, DBTYPE_STR, offsetof(DefaultEditStyleRow, edit), 25, 0),
    Binding(3, DBTYPE_STR, offsetof(DefaultEditStyleRow, type), 3, 5),
    Binding(4, DBTYPE_STR, offsetof(DefaultEditStyleRow, counter), 2, 10),
    Binding(5, DBTYPE_STR, offsetof(DefaultEditStyleRow, sequence), 2, 5),
    Binding(6, DBTYPE_STR, offsetof(DefaultEditStyleRow, flag), 3, 10),
    Binding(7, DBTYPE_STR, offsetof(DefaultEditStyleRow, work), 3, 0),
};

} // namespace

// A value that is neither of the two kinds gives 0, so no row is inserted for it.
size_t OleSyntaxManager::DefaultRowCount(CatalogDefaults which) {
    return which == kDefaultFormats ? std::size(kFormats) : which == kDefaultEditStyles ? std::size(kEditStyles) : 0;
}

HRESULT OleSyntaxManager::InsertDefaultRows(CatalogDefaults which, const std::string& qualifiedName,
                                            IUnknown* rowset) {
    bool formats = which == kDefaultFormats;
    size_t count = DefaultRowCount(which);
    IAccessor* accessor = nullptr;
    IRowsetChange* change = nullptr;
    // A null rowset is treated like one without the interface, which leads to the INSERT
    // statements.
    HRESULT hr = rowset ? rowset->QueryInterface(IID_IAccessor, reinterpret_cast<void**>(&accessor)) : E_NOINTERFACE;
    if (SUCCEEDED(hr)) hr = rowset->QueryInterface(IID_IRowsetChange, reinterpret_cast<void**>(&change));
    if (FAILED(hr)) {
        // The accessor may already be held when only IRowsetChange was missing.
        ReleaseInterface(accessor);
        // Only a missing interface selects the statements; other failures go back to the caller.
        return hr == E_NOINTERFACE ? InsertDefaultRowsAsStatements(which, qualifiedName) : hr;
    }

    // A failed accessor shows as the failure of the first insert.
    HACCESSOR handle = DB_NULL_HACCESSOR;
    accessor->CreateAccessor(DBACCESSOR_ROWDATA, formats ? std::size(kFormatBindings) : std::size(kEditStyleBindings),
                             formats ? kFormatBindings : kEditStyleBindings, 0, &handle, nullptr);
    for (size_t i = 0; i < count && SUCCEEDED(hr); ++i) {
        DefaultFormatRow format;
        DefaultEditStyleRow style;
        void* data;
        if (formats) {
            format = FormatRow(i);
            data = &format;
        } else {
            style = EditStyleRow(i);
            data = &style;
        }
        // The last argument is null because no handle to the new row is wanted, so there is none
        // to release.
        hr = change->InsertRow(DB_NULL_HCHAPTER, handle, data, nullptr);
        if (FAILED(hr) && errorHolder) errorHolder->ReportOleError(change, IID_IRowsetChange);
    }
    if (SUCCEEDED(hr)) {
        // Without IRowsetUpdate each insert was stored at once; with it, the
        // pending rows are stored together.
        IRowsetUpdate* update = nullptr;
        HRESULT asked = rowset->QueryInterface(IID_IRowsetUpdate, reinterpret_cast<void**>(&update));
        if (SUCCEEDED(asked)) {
            DBCOUNTITEM updated = 0;
            // A count of 0 with no row array means all pending rows. This is reached only if every
            // insert succeeded.
            hr = update->Update(DB_NULL_HCHAPTER, 0, nullptr, &updated, nullptr, nullptr);
            if (FAILED(hr) && errorHolder) errorHolder->ReportOleError(update, IID_IRowsetUpdate);
            update->Release();
        } else if (asked != E_NOINTERFACE) {
            // A rowset without IRowsetUpdate is no failure, but another error from the query is.
            hr = asked;
        }
    }
    // Released on every path, a failed insert included.
    if (handle != DB_NULL_HACCESSOR) accessor->ReleaseAccessor(handle, nullptr);
    change->Release();
    accessor->Release();
    return hr;
}

HRESULT OleSyntaxManager::InsertDefaultRowsAsStatements(CatalogDefaults which, const std::string& qualifiedName) {
    StatementQuery insert(connection, record);
    HRESULT hr = S_OK;
    for (size_t i = 0; i < DefaultRowCount(which) && SUCCEEDED(hr); ++i) {
        std::string text = "insert into " + qualifiedName + " values (";
        bool quoted;
        char numbers[64];
        if (which == kDefaultFormats) {
            DefaultFormatRow row = FormatRow(i);
            // The comma operator adds the separator only after the first literal succeeded, and
            // the second literal then decides the result. For the first format, the numbers end
            // the statement with ", 81, 0)".
            quoted = QuotedLiteral(record, row.name, &text) && (text += ", ", QuotedLiteral(record, row.format, &text));
            snprintf(numbers, sizeof numbers, ", %u, %u)", unsigned(row.type), unsigned(row.counter));
        } else {
            DefaultEditStyleRow row = EditStyleRow(i);
            quoted = QuotedLiteral(record, row.name, &text) && (text += ", ", QuotedLiteral(record, row.edit, &text));
            snprintf(numbers, sizeof numbers, ", %s, %s, %s, %s, ", row.type, row.counter, row.sequence, row.flag);
            text += numbers;
            quoted = quoted && QuotedLiteral(record, row.work, &text);
            // The last column of an edit style is a text, so the numbers ", 90, 0, 1, 32, " were
            // already added before it. The buffer is reused for the closing parenthesis that the
            // shared line below appends.
            snprintf(numbers, sizeof numbers, ")");
        }
        if (!quoted) {
            if (errorHolder) errorHolder->ReportSystemError(E_OUTOFMEMORY);
            return E_OUTOFMEMORY;
        }
        text += numbers;
        hr = insert.Execute(text.c_str());
    }
    // The query is closed after a failed insert too. The insert's error takes precedence, and the
    // result of closing counts only when all rows went in.
    HRESULT released = insert.Close();
    return FAILED(hr) ? hr : released;
}
