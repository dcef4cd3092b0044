// The SQLite provider's commands (ICommandText, ICommandPrepare,
// ICommandProperties, ICommandWithParameters, IColumnsInfo and a parameter
// IAccessor): the statements of a command text run in order on the
// session's database and are handed out as a rowset (IRowset), every result
// in order (IMultipleResults) or nothing, with the rows affected. The rows
// of a query that ends the text are read as the consumer fetches them; a
// query that other statements follow is read whole when it runs, so that
// what runs after it cannot change its rows. Compiled statements are kept
// by the session for the next run of the same text; a single-row insert of
// literals runs on the kept statement of its shape, its literals bound.

#include <sqlite3.h>

#include "literal_insert.h"
#include "oledb/table_rowset.h"
#include "procedure_text.h"
#include "provider.h"
#include "query_rowset.h"
#include "sqlite_procedures.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "com/errors.h"
#include "com/object.h"
#include "com/variant.h"
#include "oledb/data_convert.h"

namespace oledb {

namespace {

std::u16string utf16(const char* s) { return widen(s ? s : ""); }

// Past blanks (and semicolons, when asked) and comments.
const char* skip_blanks(const char* p, bool semicolons) {
    for (;;) {
        while (*p && (isspace(static_cast<unsigned char>(*p)) || (semicolons && *p == ';'))) ++p;
        if (p[0] == '-' && p[1] == '-') {
            while (*p && *p != '\n') ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            const char* e = strstr(p + 2, "*/");
            p = e ? e + 2 : p + strlen(p);
        } else {
            return p;
        }
    }
}

// The first keyword of a statement, upper-cased, after blanks and comments.
std::string first_keyword(const char* sql) {
    const char* p = skip_blanks(sql, false);
    std::string word;
    while (isalpha(static_cast<unsigned char>(*p))) word.push_back(char(toupper(static_cast<unsigned char>(*p++))));
    return word;
}

} // namespace

HRESULT bind_consumer_value(sqlite3_stmt* stmt, int k, const DBBINDING& binding, const uint8_t* data) {
    const DBBINDING* b = &binding;
    {
        DBSTATUS status = DBSTATUS_S_OK;
        if (b->dwPart & DBPART_STATUS) memcpy(&status, data + b->obStatus, sizeof status);
        if (status == DBSTATUS_S_ISNULL || status == DBSTATUS_S_DEFAULT || status == DBSTATUS_S_IGNORE ||
            !(b->dwPart & DBPART_VALUE)) {
            sqlite3_bind_null(stmt, k);
            return S_OK;
        }
        if (status != DBSTATUS_S_OK) return DB_E_ERRORSOCCURRED;
        const void* value = data + b->obValue;
        DBLENGTH length = 0;
        if (b->dwPart & DBPART_LENGTH) memcpy(&length, data + b->obLength, sizeof length);
        DBDATACONVERT flags = (b->dwPart & DBPART_LENGTH) ? 0 : DBDATACONVERT_LENGTHFROMNTS;
        if (b->wType == DBTYPE_BYTES) {
            if (!(b->dwPart & DBPART_LENGTH)) length = b->cbMaxLen;
            sqlite3_bind_blob64(stmt, k, value, length, SQLITE_TRANSIENT);
            return S_OK;
        }
        DBSTATUS st = 0;
        HRESULT hr = S_OK;
        switch (b->wType) {
        case DBTYPE_I1: case DBTYPE_I2: case DBTYPE_I4: case DBTYPE_I8: case DBTYPE_UI1: case DBTYPE_UI2:
        case DBTYPE_UI4: case DBTYPE_BOOL: {
            int64_t v = 0;
            hr = convert_value(b->wType, DBTYPE_I8, length, nullptr, value, &v, sizeof v, DBSTATUS_S_OK, &st, 0,
                               0, flags);
            if (b->wType == DBTYPE_BOOL) v = v ? 1 : 0;
            if (SUCCEEDED(hr)) sqlite3_bind_int64(stmt, k, v);
            break;
        }
        case DBTYPE_R4: case DBTYPE_R8: {
            double v = 0;
            hr = convert_value(b->wType, DBTYPE_R8, length, nullptr, value, &v, sizeof v, DBSTATUS_S_OK, &st, 0,
                               0, flags);
            if (SUCCEEDED(hr)) sqlite3_bind_double(stmt, k, v);
            break;
        }
        default: {
            // Everything else goes in as its text, which SQLite's column
            // affinity turns into a number where the column asks for one.
            DBLENGTH need = 0;
            hr = convert_value(b->wType, DBTYPE_WSTR, length, &need, value, nullptr, 0, DBSTATUS_S_OK, &st, 0, 0,
                               flags);
            if (FAILED(hr)) break;
            std::u16string text(size_t(need) / 2 + 1, u'\0');
            hr = convert_value(b->wType, DBTYPE_WSTR, length, &need, value, text.data(), text.size() * 2,
                               DBSTATUS_S_OK, &st, 0, 0, flags);
            if (SUCCEEDED(hr)) sqlite3_bind_text16(stmt, k, text.data(), int(need), SQLITE_TRANSIENT);
            break;
        }
        }
        if (FAILED(hr)) return DB_E_ERRORSOCCURRED;
    }
    return S_OK;
}


namespace {

// One result of a command's execution: the rows of a query or the rows
// a change touched (DB_COUNTUNAVAILABLE for other statements).
struct StatementResult {
    com::Ptr<IUnknown> rowset;
    DBROWCOUNT count = DB_COUNTUNAVAILABLE;
};

// True when nothing but blanks and comments is left of a text.
bool only_blanks(const char* p) { return *skip_blanks(p, true) == 0; }

class MultipleResults : public HookedObject<MultipleResults, IMultipleResults, ISupportErrorInfo> {
public:
    MultipleResults(std::vector<StatementResult> results, IUnknown* command)
        : results_(std::move(results)), command_(command) {
        command_->AddRef();
    }
    ~MultipleResults() override { command_->Release(); }

    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID) override { return S_FALSE; }

    HRESULT STDMETHODCALLTYPE GetResult(IUnknown* outer, DBRESULTFLAG flags, REFIID iid, DBROWCOUNT* rowsAffected,
                                        IUnknown** rowset) override {
        if (rowset) *rowset = nullptr;
        if (rowsAffected) *rowsAffected = DB_COUNTUNAVAILABLE;
        if (flags == DBRESULTFLAG_ROW) return E_NOINTERFACE;
        if (flags != DBRESULTFLAG_DEFAULT && flags != DBRESULTFLAG_ROWSET) return E_INVALIDARG;
        if (outer && iid != IID_IUnknown) return DB_E_NOAGGREGATION;
        if (next_ >= results_.size()) return DB_S_NORESULT;
        // A later result of the batch that fails, as another DBMS reports a
        // statement that fails after the first one's rows were read.
        if (next_ > 0) {
            if (HRESULT hr = hook_failure("GetResult"); FAILED(hr))
                return report_error(hr, IID_IMultipleResults, u"A later statement of the batch failed.", "42000");
        }
        StatementResult& r = results_[next_++];
        if (rowsAffected) *rowsAffected = r.count;
        if (r.rowset && rowset && iid != IID_NULL) return r.rowset->QueryInterface(iid, reinterpret_cast<void**>(rowset));
        return S_OK;
    }

private:
    std::vector<StatementResult> results_;
    size_t next_ = 0;
    IUnknown* command_;
};

class Command : public HookedObject<Command, ICommandText, ICommandTextUtf8, ICommandPrepare, ICommandProperties,
                                   ICommandWithParameters, IColumnsInfo, IAccessor, ISupportErrorInfo> {
public:
    explicit Command(SessionContext* session) : context_(session), session_(session->session_object()), db_(session->db()) {
        context_->add_ref();
    }
    ~Command() override {
        for (auto& [id, value] : properties_) VariantClear(&value);
        context_->release();
    }

    void query_extra(REFIID iid, void** object) {
        if (iid == IID_ICommand) *object = static_cast<ICommand*>(static_cast<ICommandText*>(this));
    }

    // Every interface of the command reports its failures as error records.
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

    // ICommand: Execute returns once a query's first row is ready (or its
    // statements have run); the rows after it are read as its rowset is
    // fetched, and releasing the rowset stops the statement. There is never
    // a running execution left to cancel.
    HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }

    HRESULT STDMETHODCALLTYPE Execute(IUnknown* outer, REFIID iid, DBPARAMS* params, DBROWCOUNT* rowsAffected,
                                      IUnknown** rowset) override {
        if (rowset) *rowset = nullptr;
        if (rowsAffected) *rowsAffected = DB_COUNTUNAVAILABLE;
        if (iid != IID_NULL && !rowset) return E_INVALIDARG;
        if (outer && iid != IID_IUnknown) return DB_E_NOAGGREGATION;
        if (!hasText_) return DB_E_NOCOMMAND;
        const AccessorSet::Entry* accessor = nullptr;
        if (params && params->hAccessor != DB_NULL_HACCESSOR) {
            accessor = accessors_.find(params->hAccessor);
            if (!accessor) return DB_E_BADACCESSORHANDLE;
            if (!params->pData && !accessor->bindings.empty()) return E_INVALIDARG;
        }
        std::vector<StatementResult> results;
        if (is_create_procedure(sql_)) {
            if (HRESULT hr = create_procedure(db_, sql_); FAILED(hr)) return hr;
            return finish(iid, results, rowsAffected, rowset);
        }
        if (std::string name = drop_procedure_name(sql_); !name.empty()) {
            if (HRESULT hr = drop_procedure(db_, name); FAILED(hr)) return hr;
            return finish(iid, results, rowsAffected, rowset);
        }
        if (is_call_escape(sql_)) {
            uint8_t* data = accessor ? static_cast<uint8_t*>(params->pData) : nullptr;
            if (HRESULT hr = run_call(accessor, data, iid, results); FAILED(hr)) return hr;
            return finish(iid, results, rowsAffected, rowset);
        }
        DB_UPARAMS sets = accessor && params->cParamSets ? params->cParamSets : 1;
        for (DB_UPARAMS set = 0; set < sets; ++set) {
            const uint8_t* data =
                accessor ? static_cast<const uint8_t*>(params->pData) + set * accessor->rowSize : nullptr;
            HRESULT hr = run(accessor, data, iid, set + 1 == sets, results);
            if (FAILED(hr)) return hr;
        }
        return finish(iid, results, rowsAffected, rowset);
    }

    // Hands out the results of an execution as asked: every result, the
    // first rowset, or the rows affected.
    HRESULT finish(REFIID iid, std::vector<StatementResult>& results, DBROWCOUNT* rowsAffected, IUnknown** rowset) {
        if (iid == IID_IMultipleResults) {
            auto* m = new MultipleResults(std::move(results), static_cast<ICommandText*>(this));
            *rowset = static_cast<IMultipleResults*>(m);
            return S_OK;
        }
        DBROWCOUNT total = DB_COUNTUNAVAILABLE;
        for (const StatementResult& r : results) {
            if (r.rowset) {
                if (rowsAffected) *rowsAffected = DB_COUNTUNAVAILABLE;
                return r.rowset->QueryInterface(iid, reinterpret_cast<void**>(rowset));
            }
            if (r.count != DB_COUNTUNAVAILABLE) total = (total == DB_COUNTUNAVAILABLE ? 0 : total) + r.count;
        }
        if (rowsAffected) *rowsAffected = total;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDBSession(REFIID iid, IUnknown** session) override {
        if (!session) return E_INVALIDARG;
        return session_->QueryInterface(iid, reinterpret_cast<void**>(session));
    }

    // ICommandText
    HRESULT STDMETHODCALLTYPE GetCommandText(GUID* dialect, LPOLESTR* text) override {
        if (!text) return E_INVALIDARG;
        *text = nullptr;
        if (!hasText_) {
            if (dialect) *dialect = GUID_NULL;
            return DB_E_NOCOMMAND;
        }
        HRESULT result = S_OK;
        if (dialect) {
            if (*dialect != DBGUID_DEFAULT && *dialect != dialect_) result = DB_S_DIALECTIGNORED;
            *dialect = dialect_;
        }
        if (wideStale_) {
            text_ = widen(sql_);
            wideStale_ = false;
        }
        *text = static_cast<LPOLESTR>(CoTaskMemAlloc((text_.size() + 1) * sizeof(OLECHAR)));
        if (!*text) return E_OUTOFMEMORY;
        memcpy(*text, text_.c_str(), (text_.size() + 1) * sizeof(OLECHAR));
        return result;
    }

    HRESULT STDMETHODCALLTYPE SetCommandText(REFGUID dialect, LPCOLESTR text) override {
        HRESULT hr = new_text(dialect, text && *text);
        if (hr != S_OK) return hr;
        if (hasText_) text_.assign(text);
        else text_.clear();
        narrow(text_, sql_);
        wideStale_ = false;
        return S_OK;
    }

    // ICommandTextUtf8: the text as SQLite takes it; its UTF-16 form is made
    // only when it is asked for.
    HRESULT STDMETHODCALLTYPE SetCommandTextUtf8(REFGUID dialect, const char* text) override {
        HRESULT hr = new_text(dialect, text && *text);
        if (hr != S_OK) return hr;
        if (hasText_) sql_.assign(text);
        else sql_.clear();
        text_.clear();
        wideStale_ = hasText_;
        return S_OK;
    }

    // What any new text does first: its dialect checked, the last text's
    // preparation and parameters dropped.
    HRESULT new_text(REFGUID dialect, bool hasText) {
        if (dialect != DBGUID_DEFAULT && dialect != DBGUID_SQL) return DB_E_DIALECTNOTSUPPORTED;
        Unprepare();
        parameterInfo_.clear();
        hasText_ = hasText;
        insertForm_ = InsertForm::Unknown;
        dialect_ = dialect;
        return S_OK;
    }

    // ICommandPrepare
    HRESULT STDMETHODCALLTYPE Prepare(ULONG) override {
        if (!hasText_) return DB_E_NOCOMMAND;
        // An insert of literals compiles as its shape, which its runs use.
        if (literal_insert()) {
            if (sqlite3_stmt* stmt = take_shape()) {
                context_->statements().give_back(insert_.shape().c_str(), stmt);
                prepared_ = true;
                preparedColumns_.clear();
                return S_OK;
            }
        }
        std::vector<ResultColumn> columns;
        bool found = false;
        HRESULT hr = compile_each(IID_ICommandPrepare, [&](sqlite3_stmt* stmt) {
            if (!found && sqlite3_column_count(stmt) > 0) {
                columns = describe_statement(db_, stmt, nullptr);
                found = true;
            }
        });
        if (FAILED(hr)) return hr;
        prepared_ = true;
        preparedColumns_ = std::move(columns);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Unprepare() override {
        prepared_ = false;
        preparedColumns_.clear();
        return S_OK;
    }

    // ICommandProperties: rowset properties, kept and answered as set.
    HRESULT STDMETHODCALLTYPE GetProperties(ULONG idSetCount, const DBPROPIDSET idSets[], ULONG* setCount,
                                            DBPROPSET** sets) override {
        if (!setCount || !sets || (idSetCount && !idSets)) return E_INVALIDARG;
        *setCount = 0;
        *sets = nullptr;
        std::vector<DBPROPID> ids;
        bool all = idSetCount == 0;
        for (ULONG k = 0; k < idSetCount; ++k) {
            if (idSets[k].guidPropertySet != DBPROPSET_ROWSET) continue;
            if (idSets[k].cPropertyIDs == 0) all = true;
            for (ULONG j = 0; j < idSets[k].cPropertyIDs; ++j) ids.push_back(idSets[k].rgPropertyIDs[j]);
        }
        if (all)
            for (auto& [id, value] : properties_) ids.push_back(id);
        auto* set = static_cast<DBPROPSET*>(CoTaskMemAlloc(sizeof(DBPROPSET)));
        auto* props = static_cast<DBPROP*>(CoTaskMemAlloc(std::max<size_t>(ids.size(), 1) * sizeof(DBPROP)));
        if (!set || !props) {
            CoTaskMemFree(set);
            CoTaskMemFree(props);
            return E_OUTOFMEMORY;
        }
        size_t missing = 0;
        for (size_t k = 0; k < ids.size(); ++k) {
            DBPROP& p = props[k];
            p = DBPROP{};
            p.dwPropertyID = ids[k];
            VariantInit(&p.vValue);
            auto found = properties_.find(ids[k]);
            if (found != properties_.end()) VariantCopy(&p.vValue, &found->second);
            else p.dwStatus = DBPROPSTATUS_NOTSUPPORTED, ++missing;
        }
        set->rgProperties = props;
        set->cProperties = ULONG(ids.size());
        set->guidPropertySet = DBPROPSET_ROWSET;
        *sets = set;
        *setCount = 1;
        if (!missing) return S_OK;
        return missing < ids.size() ? DB_S_ERRORSOCCURRED : DB_E_ERRORSOCCURRED;
    }

    HRESULT STDMETHODCALLTYPE SetProperties(ULONG setCount, DBPROPSET sets[]) override {
        if (setCount && !sets) return E_INVALIDARG;
        size_t total = 0, bad = 0, badRequired = 0;
        for (ULONG k = 0; k < setCount; ++k) {
            for (ULONG j = 0; j < sets[k].cProperties; ++j) {
                DBPROP& p = sets[k].rgProperties[j];
                ++total;
                p.dwStatus = DBPROPSTATUS_OK;
                VARTYPE vt = p.vValue.vt;
                if (sets[k].guidPropertySet != DBPROPSET_ROWSET) p.dwStatus = DBPROPSTATUS_NOTSUPPORTED;
                else if (vt != VT_BOOL && vt != VT_I4 && vt != VT_EMPTY) p.dwStatus = DBPROPSTATUS_BADVALUE;
                else if (p.dwOptions != DBPROPOPTIONS_REQUIRED && p.dwOptions != DBPROPOPTIONS_OPTIONAL)
                    p.dwStatus = DBPROPSTATUS_BADOPTION;
                if (p.dwStatus != DBPROPSTATUS_OK) {
                    ++bad;
                    if (p.dwOptions == DBPROPOPTIONS_REQUIRED) ++badRequired;
                    continue;
                }
                VARIANT& kept = properties_[p.dwPropertyID];
                VariantClear(&kept);
                if (vt == VT_EMPTY) properties_.erase(p.dwPropertyID);
                else VariantCopy(&kept, &p.vValue);
            }
        }
        if (!bad) return S_OK;
        return bad < total ? DB_S_ERRORSOCCURRED : DB_E_ERRORSOCCURRED;
    }

    // ICommandWithParameters
    HRESULT STDMETHODCALLTYPE GetParameterInfo(DB_UPARAMS* count, DBPARAMINFO** info, OLECHAR** names) override {
        if (!count || !info || !names) return E_INVALIDARG;
        *count = 0;
        *info = nullptr;
        *names = nullptr;
        if (!hasText_) return DB_E_NOCOMMAND;
        std::vector<std::u16string> found;
        HRESULT hr = parameter_names(found);
        if (FAILED(hr)) return hr;
        if (found.empty()) return S_OK;
        size_t chars = 0;
        for (const auto& n : found) chars += n.size() + 1;
        DBPARAMINFO* out = nullptr;
        OLECHAR* text = nullptr;
        if (HRESULT hr = task_records(found.size(), chars, &out, &text); FAILED(hr)) return hr;
        OLECHAR* at = text;
        for (size_t k = 0; k < found.size(); ++k) {
            DBPARAMINFO& p = out[k];
            p = DBPARAMINFO{};
            p.iOrdinal = k + 1;
            auto given = parameterInfo_.find(k + 1);
            p.dwFlags = DBPARAMFLAGS_ISINPUT | DBPARAMFLAGS_ISNULLABLE;
            // SQLite does not type its parameters: a text takes any value.
            p.wType = DBTYPE_WSTR;
            p.ulParamSize = ~DBLENGTH(0);
            p.bPrecision = p.bScale = 255;
            if (given != parameterInfo_.end()) {
                p.dwFlags = given->second.flags;
                p.ulParamSize = given->second.size;
                p.bPrecision = given->second.precision;
                p.bScale = given->second.scale;
                p.wType = given->second.type;
            }
            memcpy(at, found[k].c_str(), (found[k].size() + 1) * sizeof(OLECHAR));
            p.pwszName = found[k].empty() ? nullptr : at;
            at += found[k].size() + 1;
        }
        *count = found.size();
        *info = out;
        *names = text;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE MapParameterNames(DB_UPARAMS count, const OLECHAR* names[],
                                                DB_LPARAMS ordinals[]) override {
        if (count && (!names || !ordinals)) return E_INVALIDARG;
        if (!hasText_) return DB_E_NOCOMMAND;
        std::vector<std::u16string> found;
        HRESULT hr = parameter_names(found);
        if (FAILED(hr)) return hr;
        DB_UPARAMS bad = 0;
        for (DB_UPARAMS k = 0; k < count; ++k) {
            ordinals[k] = 0;
            for (size_t j = 0; names[k] && j < found.size(); ++j)
                if (!found[j].empty() && found[j] == names[k]) ordinals[k] = DB_LPARAMS(j + 1);
            if (!ordinals[k]) ++bad;
        }
        if (!bad) return S_OK;
        return bad < count ? DB_S_ERRORSOCCURRED : DB_E_ERRORSOCCURRED;
    }

    HRESULT STDMETHODCALLTYPE SetParameterInfo(DB_UPARAMS count, const DB_UPARAMS ordinals[],
                                               const DBPARAMBINDINFO info[]) override {
        if (count && !ordinals) return E_INVALIDARG;
        if (count == 0) {
            parameterInfo_.clear();
            return S_OK;
        }
        for (DB_UPARAMS k = 0; k < count; ++k) {
            if (!info) {
                parameterInfo_.erase(ordinals[k]);
                continue;
            }
            GivenParameter g;
            g.flags = info[k].dwFlags;
            g.size = info[k].ulParamSize;
            g.precision = info[k].bPrecision;
            g.scale = info[k].bScale;
            g.type = type_of_name(info[k].pwszDataSourceType);
            if (g.type == DBTYPE_EMPTY) return DB_E_BADTYPENAME;
            parameterInfo_[ordinals[k]] = g;
        }
        return S_OK;
    }

    // IColumnsInfo of the prepared command.
    HRESULT STDMETHODCALLTYPE GetColumnInfo(DBORDINAL* count, DBCOLUMNINFO** info, OLECHAR** strings) override {
        if (count) *count = 0;
        if (info) *info = nullptr;
        if (strings) *strings = nullptr;
        if (!prepared_) return DB_E_NOTPREPARED;
        return describe_result_columns(preparedColumns_, count, info, strings, bookmarks_wanted());
    }
    HRESULT STDMETHODCALLTYPE MapColumnIDs(DBORDINAL count, const DBID ids[], DBORDINAL out[]) override {
        if (!prepared_) return DB_E_NOTPREPARED;
        return map_result_column_ids(preparedColumns_, count, ids, out, bookmarks_wanted());
    }

    // IAccessor for parameter data.
    HRESULT STDMETHODCALLTYPE AddRefAccessor(HACCESSOR accessor, DBREFCOUNT* refs) override {
        return accessors_.add_ref(accessor, refs);
    }
    HRESULT STDMETHODCALLTYPE CreateAccessor(DBACCESSORFLAGS flags, DBCOUNTITEM count, const DBBINDING bindings[],
                                             DBLENGTH rowSize, HACCESSOR* accessor, DBBINDSTATUS statuses[]) override {
        if (!accessor) return E_INVALIDARG;
        *accessor = DB_NULL_HACCESSOR;
        if (count && !bindings) return E_INVALIDARG;
        if (!(flags & DBACCESSOR_PARAMETERDATA) || (flags & DBACCESSOR_ROWDATA)) return DB_E_BADACCESSORFLAGS;
        if (flags & DBACCESSOR_PASSBYREF) return DB_E_BYREFACCESSORNOTSUPPORTED;
        auto check = [](const DBBINDING& b) {
            if (b.iOrdinal == 0) return DBBINDSTATUS_BADORDINAL;
            if (!(b.eParamIO & (DBPARAMIO_INPUT | DBPARAMIO_OUTPUT)) ||
                !(b.dwPart & (DBPART_VALUE | DBPART_STATUS)) || b.dwMemOwner != DBMEMOWNER_CLIENTOWNED)
                return DBBINDSTATUS_BADBINDINFO;
            if (!can_convert(b.wType, DBTYPE_WSTR) && b.wType != DBTYPE_BYTES)
                return DBBINDSTATUS_UNSUPPORTEDCONVERSION;
            return DBBINDSTATUS_OK;
        };
        return accessors_.add_checked(flags, bindings, count, rowSize, statuses, check, accessor);
    }
    HRESULT STDMETHODCALLTYPE GetBindings(HACCESSOR accessor, DBACCESSORFLAGS* flags, DBCOUNTITEM* count,
                                          DBBINDING** bindings) override {
        return accessors_.get_bindings(accessor, flags, count, bindings);
    }
    HRESULT STDMETHODCALLTYPE ReleaseAccessor(HACCESSOR accessor, DBREFCOUNT* refs) override {
        return accessors_.release(accessor, refs);
    }

private:
    struct GivenParameter {
        DBPARAMFLAGS flags = 0;
        DBLENGTH size = 0;
        BYTE precision = 0, scale = 0;
        DBTYPE type = DBTYPE_WSTR;
    };

    static DBTYPE type_of_name(const OLECHAR* name) {
        if (!name) return DBTYPE_WSTR;
        std::string n;
        for (const OLECHAR* p = name; *p; ++p) n.push_back(char(*p < 128 ? toupper(int(*p)) : '?'));
        static const struct {
            const char* name;
            DBTYPE type;
        } names[] = {
            {"DBTYPE_I1", DBTYPE_I1},       {"DBTYPE_I2", DBTYPE_I2},         {"DBTYPE_I4", DBTYPE_I4},
            {"DBTYPE_I8", DBTYPE_I8},       {"DBTYPE_UI1", DBTYPE_UI1},       {"DBTYPE_UI2", DBTYPE_UI2},
            {"DBTYPE_UI4", DBTYPE_UI4},     {"DBTYPE_UI8", DBTYPE_UI8},       {"DBTYPE_R4", DBTYPE_R4},
            {"DBTYPE_R8", DBTYPE_R8},       {"DBTYPE_CY", DBTYPE_CY},         {"DBTYPE_BOOL", DBTYPE_BOOL},
            {"DBTYPE_DECIMAL", DBTYPE_DECIMAL}, {"DBTYPE_NUMERIC", DBTYPE_NUMERIC}, {"DBTYPE_DATE", DBTYPE_DATE},
            {"DBTYPE_DBDATE", DBTYPE_DBDATE}, {"DBTYPE_DBTIME", DBTYPE_DBTIME}, {"DBTYPE_DBTIMESTAMP", DBTYPE_DBTIMESTAMP},
            {"DBTYPE_GUID", DBTYPE_GUID},   {"DBTYPE_BYTES", DBTYPE_BYTES},   {"DBTYPE_CHAR", DBTYPE_STR},
            {"DBTYPE_VARCHAR", DBTYPE_STR}, {"DBTYPE_LONGVARCHAR", DBTYPE_STR}, {"DBTYPE_WCHAR", DBTYPE_WSTR},
            {"DBTYPE_WVARCHAR", DBTYPE_WSTR}, {"DBTYPE_WLONGVARCHAR", DBTYPE_WSTR}, {"DBTYPE_BINARY", DBTYPE_BYTES},
            {"DBTYPE_VARBINARY", DBTYPE_BYTES}, {"DBTYPE_LONGVARBINARY", DBTYPE_BYTES},
        };
        for (const auto& e : names)
            if (n == e.name) return e.type;
        return DBTYPE_EMPTY;
    }

    // The parameter markers of the text's statements in order, numbered on
    // across statements; a marker without a name ("?") has an empty name.
    HRESULT parameter_names(std::vector<std::u16string>& names) {
        return compile_each(IID_ICommandWithParameters, [&](sqlite3_stmt* stmt) {
            int n = sqlite3_bind_parameter_count(stmt);
            for (int k = 1; k <= n; ++k) {
                const char* name = sqlite3_bind_parameter_name(stmt, k);
                names.push_back(name && name[0] != '?' ? utf16(name) : std::u16string());
            }
        });
    }

    // Compiles the statements of the text one after another and shows each
    // to visit. Only the first must compile: a later one may name what an
    // earlier one creates, and a failure there ends the walk.
    template <class Visit>
    HRESULT compile_each(REFIID iid, Visit visit) {
        StatementCache& cache = context_->statements();
        const char* at = sql_.c_str();
        bool first = true;
        while (*at) {
            sqlite3_stmt* stmt = nullptr;
            const char* tail = nullptr;
            int rc = cache.take(db_, at, &stmt, &tail);
            if (rc != SQLITE_OK) {
                if (first) return report_sqlite(db_, rc, iid);
                break;
            }
            const char* start = at;
            at = tail;
            if (!stmt) continue;
            first = false;
            visit(stmt);
            cache.give_back(start, stmt);
        }
        return S_OK;
    }

    // Binds the values of the parameter row to the statement's markers,
    // whose ordinals start after first.
    HRESULT bind(sqlite3_stmt* stmt, int first, const AccessorSet::Entry* accessor, const uint8_t* data) {
        int n = sqlite3_bind_parameter_count(stmt);
        for (int k = 1; k <= n; ++k) {
            const DBBINDING* b = nullptr;
            if (accessor)
                for (const DBBINDING& c : accessor->bindings)
                    if (c.iOrdinal == DBORDINAL(first + k)) b = &c;
            if (!b) return DB_E_PARAMNOTOPTIONAL;
            if (HRESULT hr = bind_one(stmt, k, *b, data); FAILED(hr)) return hr;
        }
        return S_OK;
    }

    // Binds one value of the parameter row to marker k; a parameter that
    // only returns a value is null going in.
    static HRESULT bind_one(sqlite3_stmt* stmt, int k, const DBBINDING& binding, const uint8_t* data) {
        if (!(binding.eParamIO & DBPARAMIO_INPUT)) {
            sqlite3_bind_null(stmt, k);
            return S_OK;
        }
        return bind_consumer_value(stmt, k, binding, data);
    }

    // Runs a bound statement taken from the cache under key: a query that
    // is wanted becomes a rowset (read whole when asked), any other runs to
    // its end and gives the rows it changed. The statement goes back to the
    // cache either way.
    HRESULT step_into(sqlite3_stmt* stmt, const char* key, REFIID want, bool whole, bool* rowsetTaken,
                      std::vector<StatementResult>& results) {
        StatementResult r;
        int columns = sqlite3_column_count(stmt);
        int64_t before = sqlite3_total_changes64(db_);
        int rc = sqlite3_step(stmt);
        bool wanted = columns > 0 && (want == IID_IMultipleResults || (want != IID_NULL && !*rowsetTaken));
        if (wanted && (rc == SQLITE_ROW || rc == SQLITE_DONE)) {
            HRESULT hr = make_query_rowset(context_, stmt, key, rc, whole, static_cast<ICommandText*>(this), &r.rowset,
                                           nullptr, bookmarks_wanted());
            if (FAILED(hr)) return hr;
            *rowsetTaken = true;
        } else {
            // Rows nobody reads: the statement runs to its end.
            while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
            if (rc != SQLITE_DONE) {
                HRESULT hr = report_sqlite(db_, rc, IID_ICommandText);
                context_->statements().give_back(key, stmt);
                return hr;
            }
            if (columns == 0) {
                std::string keyword = first_keyword(key);
                if (keyword == "INSERT" || keyword == "UPDATE" || keyword == "DELETE" || keyword == "REPLACE")
                    r.count = DBROWCOUNT(sqlite3_total_changes64(db_) - before);
            }
            context_->statements().give_back(key, stmt);
        }
        results.push_back(std::move(r));
        return S_OK;
    }

    // Runs every statement of the text with one parameter row; want is
    // the result asked of Execute and last tells that no parameter row
    // follows.
    HRESULT run(const AccessorSet::Entry* accessor, const uint8_t* data, REFIID want, bool last,
                std::vector<StatementResult>& results) {
        if (changeable_rows_wanted() && want != IID_NULL) return run_keyed(accessor, data, results);
        if (literal_insert()) {
            HRESULT hr = run_literal_insert(results);
            if (hr != S_FALSE) return hr;
        }
        StatementCache& cache = context_->statements();
        const char* at = sql_.c_str();
        int ordinal = 0;
        bool rowsetTaken = false;
        for (const StatementResult& r : results)
            if (r.rowset) rowsetTaken = true;
        while (*at) {
            sqlite3_stmt* stmt = nullptr;
            const char* tail = nullptr;
            int rc = cache.take(db_, at, &stmt, &tail);
            if (rc != SQLITE_OK) return report_sqlite(db_, rc, IID_ICommandText);
            const char* start = at;
            at = tail;
            if (!stmt) continue;
            HRESULT hr = bind(stmt, ordinal, accessor, data);
            if (FAILED(hr)) {
                cache.give_back(start, stmt);
                return hr;
            }
            ordinal += sqlite3_bind_parameter_count(stmt);
            hr = step_into(stmt, start, want, !last || !only_blanks(at), &rowsetTaken, results);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }

    // Whether a rowset property is set true (or non-zero).
    bool property_set(DBPROPID id) const {
        auto found = properties_.find(id);
        if (found == properties_.end()) return false;
        const VARIANT& v = found->second;
        return (v.vt == VT_BOOL && v.boolVal) || (v.vt == VT_I4 && v.lVal);
    }

    // Whether the rowset is to change its rows (IRowsetChange, or an
    // updatability, asked of the command).
    bool changeable_rows_wanted() const {
        return property_set(DBPROP_IRowsetChange) || property_set(DBPROP_UPDATABILITY);
    }

    // Whether the rowset is to have bookmarks: a bookmark column 0 with each
    // row's position. IRowsetLocate itself is not offered; asking for it
    // gives the bookmarks it would move by.
    bool bookmarks_wanted() const { return property_set(DBPROP_BOOKMARKS) || property_set(DBPROP_IRowsetLocate); }

    // A query whose rows can change: one SELECT whose columns all read one
    // table, run with the rows' rowids.
    HRESULT run_keyed(const AccessorSet::Entry* accessor, const uint8_t* data, std::vector<StatementResult>& results) {
        auto refuse = [] {
            return report_error(DB_E_ERRORSOCCURRED, IID_ICommandText,
                                u"The rows of this command cannot be changed: it must be one query whose columns "
                                u"all read one table.",
                                "42000");
        };
        std::string text = keyed_query_text(sql_);
        if (text.empty()) return refuse();
        StatementCache& cache = context_->statements();
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        int rc = cache.take(db_, text.c_str(), &stmt, &tail);
        if (rc != SQLITE_OK || !stmt) return refuse();
        RowKey key;
        if (!only_blanks(tail) || !statement_row_key(stmt, &key)) {
            cache.give_back(text.c_str(), stmt);
            return refuse();
        }
        HRESULT hr = bind(stmt, 0, accessor, data);
        if (FAILED(hr)) {
            cache.give_back(text.c_str(), stmt);
            return hr;
        }
        rc = sqlite3_step(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            hr = report_sqlite(db_, rc, IID_ICommandText);
            cache.give_back(text.c_str(), stmt);
            return hr;
        }
        StatementResult r;
        hr = make_query_rowset(context_, stmt, text, rc, false, static_cast<ICommandText*>(this), &r.rowset, &key,
                               bookmarks_wanted());
        if (FAILED(hr)) return hr;
        results.push_back(std::move(r));
        return S_OK;
    }

    // --- Stored procedures -----------------------------------------------------

    struct ValueFree {
        void operator()(sqlite3_value* v) const { sqlite3_value_free(v); }
    };
    using Value = std::unique_ptr<sqlite3_value, ValueFree>;

    static HRESULT command_error(const std::string& text) {
        return report_error(DB_E_ERRORSINCOMMAND, IID_ICommandText, widen(text), "42000");
    }

    // The parameter of the procedure that a name in its body means.
    static int parameter_index(const ProcedureDef& def, const char* name) {
        for (size_t k = 0; name && k < def.parameters.size(); ++k)
            if (strcasecmp(def.parameters[k].name.c_str(), name) == 0) return int(k);
        return -1;
    }

    // Binds the procedure's parameters to the markers of a body statement.
    HRESULT bind_names(sqlite3_stmt* stmt, const ProcedureDef& def, const std::vector<Value>& values) {
        for (int k = 1, n = sqlite3_bind_parameter_count(stmt); k <= n; ++k) {
            const char* name = sqlite3_bind_parameter_name(stmt, k);
            int index = parameter_index(def, name);
            if (index < 0)
                return command_error(std::string(name ? name : "?") + " is not a parameter of procedure " + def.name +
                                     ".");
            if (values[size_t(index)]) sqlite3_bind_value(stmt, k, values[size_t(index)].get());
            else sqlite3_bind_null(stmt, k);
        }
        return S_OK;
    }

    // The value of an expression over the procedure's parameters.
    HRESULT evaluate(const std::string& expression, const ProcedureDef& def, const std::vector<Value>& values,
                     Value* out) {
        out->reset();
        if (expression.find_first_not_of(" \t\r\n") == std::string::npos) return S_OK;
        std::string sql = "SELECT " + expression;
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &stmt, &tail);
        if (rc != SQLITE_OK) return report_sqlite(db_, rc, IID_ICommandText);
        if (!stmt || !only_blanks(tail)) {
            sqlite3_finalize(stmt);
            return command_error("The expression of a SET or RETURN statement is not a single value: " + expression);
        }
        HRESULT hr = bind_names(stmt, def, values);
        if (SUCCEEDED(hr)) {
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW) out->reset(sqlite3_value_dup(sqlite3_column_value(stmt, 0)));
            else if (rc != SQLITE_DONE) hr = report_sqlite(db_, rc, IID_ICommandText);
        }
        sqlite3_finalize(stmt);
        return hr;
    }

    // Writes a value into the caller's row through an output binding.
    void write_output(const sqlite3_value* value, const std::string& declared, const DBBINDING& b, uint8_t* data) {
        ColumnType t = map_declared_type(declared.c_str());
        ResultColumn column;
        column.type = t.type;
        column.size = t.size;
        column.precision = t.precision;
        column.scale = t.scale;
        DBSTATUS status = DBSTATUS_S_OK;
        DBLENGTH length = 0;
        int storage = value ? sqlite3_value_type(const_cast<sqlite3_value*>(value)) : SQLITE_NULL;
        if (storage == SQLITE_NULL) {
            status = DBSTATUS_S_ISNULL;
        } else {
            auto* v = const_cast<sqlite3_value*>(value);
            int64_t integer = sqlite3_value_int64(v);
            double real = sqlite3_value_double(v);
            std::u16string text;
            DBTYPE type = DBTYPE_I8;
            const void* src = &integer;
            DBLENGTH srcLength = 8;
            if (storage == SQLITE_FLOAT) {
                type = DBTYPE_R8, src = &real;
            } else if (storage == SQLITE_BLOB) {
                type = DBTYPE_BYTES, src = sqlite3_value_blob(v), srcLength = DBLENGTH(sqlite3_value_bytes(v));
            } else if (storage == SQLITE_TEXT) {
                text = widen(reinterpret_cast<const char*>(sqlite3_value_text(v)));
                type = DBTYPE_WSTR, src = text.c_str(), srcLength = text.size() * 2;
            }
            std::vector<uint8_t> staging;
            if (b.dwPart & DBPART_VALUE)
                convert_stored(type, src, srcLength, column, b.wType, data + b.obValue, b.cbMaxLen, &length, &status,
                               b.bPrecision, b.bScale, staging);
        }
        if (b.dwPart & DBPART_LENGTH) memcpy(data + b.obLength, &length, sizeof length);
        if (b.dwPart & DBPART_STATUS) memcpy(data + b.obStatus, &status, sizeof status);
    }

    // Runs the procedure a call escape names: the input values of the
    // parameter row go to its parameters, its body runs statement by
    // statement (the rows of each query are read whole, as the parameters'
    // values were then), and the return value and the output parameters
    // are written back into the row.
    HRESULT run_call(const AccessorSet::Entry* accessor, uint8_t* data, REFIID want,
                     std::vector<StatementResult>& results) {
        CallEscape call;
        std::string error;
        if (!parse_call_escape(sql_, &call, &error)) return command_error(error);
        ProcedureDef def;
        if (!find_procedure(db_, call.name, &def)) return command_error("There is no procedure named " + call.name + ".");
        if (call.arguments.size() > def.parameters.size())
            return command_error("Procedure " + def.name + " has fewer parameters than the call gives.");
        if (call.returnValue && def.returns.empty())
            return command_error("Procedure " + def.name + " has no return value.");
        auto binding_of = [&](DBORDINAL ordinal) -> const DBBINDING* {
            if (!accessor || !data) return nullptr;
            for (const DBBINDING& b : accessor->bindings)
                if (b.iOrdinal == ordinal) return &b;
            return nullptr;
        };
        DBORDINAL ordinal = 0;
        DBORDINAL returnOrdinal = call.returnValue ? ++ordinal : 0;
        std::vector<DBORDINAL> ordinals(def.parameters.size(), 0);
        for (size_t k = 0; k < call.arguments.size(); ++k)
            if (call.arguments[k].marker) ordinals[k] = ++ordinal;

        std::vector<Value> values(def.parameters.size());
        sqlite3_stmt* scratch = nullptr;
        for (size_t k = 0; k < def.parameters.size(); ++k) {
            if (!ordinals[k]) continue;
            const DBBINDING* b = binding_of(ordinals[k]);
            if (!b) {
                sqlite3_finalize(scratch);
                return DB_E_PARAMNOTOPTIONAL;
            }
            if (!def.parameters[k].input || !(b->eParamIO & DBPARAMIO_INPUT)) continue;
            if (!scratch && sqlite3_prepare_v2(db_, "SELECT ?", -1, &scratch, nullptr) != SQLITE_OK)
                return report_sqlite(db_, sqlite3_errcode(db_), IID_ICommandText);
            HRESULT hr = bind_one(scratch, 1, *b, data);
            if (SUCCEEDED(hr) && sqlite3_step(scratch) == SQLITE_ROW)
                values[k].reset(sqlite3_value_dup(sqlite3_column_value(scratch, 0)));
            sqlite3_reset(scratch);
            if (FAILED(hr)) {
                sqlite3_finalize(scratch);
                return hr;
            }
        }
        sqlite3_finalize(scratch);

        Value returned;
        bool rowsetTaken = false;
        StatementCache& cache = context_->statements();
        for (const std::string& statement : split_body(def.body)) {
            BodyStatement kind = classify_statement(statement);
            if (kind.kind == BodyStatement::Set) {
                int index = parameter_index(def, kind.name.c_str());
                if (index < 0) return command_error(kind.name + " is not a parameter of procedure " + def.name + ".");
                Value value;
                HRESULT hr = evaluate(kind.expression, def, values, &value);
                if (FAILED(hr)) return hr;
                values[size_t(index)] = std::move(value);
                continue;
            }
            if (kind.kind == BodyStatement::Return) {
                HRESULT hr = evaluate(kind.expression, def, values, &returned);
                if (FAILED(hr)) return hr;
                break;
            }
            sqlite3_stmt* stmt = nullptr;
            const char* tail = nullptr;
            int rc = cache.take(db_, statement.c_str(), &stmt, &tail);
            if (rc != SQLITE_OK) return report_sqlite(db_, rc, IID_ICommandText);
            if (!stmt) continue;
            if (!only_blanks(tail)) {
                cache.give_back(statement.c_str(), stmt);
                return command_error("A statement of procedure " + def.name + " is not one statement: " + statement);
            }
            HRESULT hr = bind_names(stmt, def, values);
            if (FAILED(hr)) {
                cache.give_back(statement.c_str(), stmt);
                return hr;
            }
            hr = step_into(stmt, statement.c_str(), want, true, &rowsetTaken, results);
            if (FAILED(hr)) return hr;
        }

        if (returnOrdinal)
            if (const DBBINDING* b = binding_of(returnOrdinal); b && (b->eParamIO & DBPARAMIO_OUTPUT))
                write_output(returned.get(), def.returns, *b, data);
        for (size_t k = 0; k < def.parameters.size(); ++k) {
            if (!ordinals[k] || !def.parameters[k].output) continue;
            if (const DBBINDING* b = binding_of(ordinals[k]); b && (b->eParamIO & DBPARAMIO_OUTPUT))
                write_output(values[k].get(), def.parameters[k].declared, *b, data);
        }
        return S_OK;
    }

    // Whether the text is a single-row insert of literals (read once a text).
    bool literal_insert() {
        if (insertForm_ == InsertForm::Unknown)
            insertForm_ = insert_.parse(sql_.c_str(), strlen(sql_.c_str())) ? InsertForm::Literal : InsertForm::Other;
        return insertForm_ == InsertForm::Literal;
    }

    // The compiled statement of the insert's shape, from the session's
    // cache; null when the shape does not compile as one insert of the
    // text's values.
    sqlite3_stmt* take_shape() {
        StatementCache& cache = context_->statements();
        const char* shape = insert_.shape().c_str();
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        if (cache.take(db_, shape, &stmt, &tail) != SQLITE_OK || !stmt) return nullptr;
        if (*tail || sqlite3_bind_parameter_count(stmt) != int(insert_.values().size()) ||
            sqlite3_column_count(stmt) != 0) {
            cache.give_back(shape, stmt);
            return nullptr;
        }
        return stmt;
    }

    // Runs a single-row insert of literals on the compiled statement of its
    // shape, the literals bound: what the text itself would do, without
    // compiling it. S_FALSE when the shape does not compile or a value
    // cannot be bound: the text then runs as it stands, with its own answer.
    HRESULT run_literal_insert(std::vector<StatementResult>& results) {
        sqlite3_stmt* stmt = take_shape();
        if (!stmt) return S_FALSE;
        StatementCache& cache = context_->statements();
        const char* shape = insert_.shape().c_str();
        const auto& values = insert_.values();
        bool bound = true;
        for (size_t k = 0; bound && k < values.size(); ++k) {
            const LiteralInsert::Value& v = values[k];
            const char* bytes = insert_.data() + v.at;
            int i = int(k + 1), rc = SQLITE_OK;
            switch (v.kind) {
            case LiteralInsert::Kind::Null: rc = sqlite3_bind_null(stmt, i); break;
            case LiteralInsert::Kind::Integer: rc = sqlite3_bind_int64(stmt, i, v.integer); break;
            case LiteralInsert::Kind::Real:
            case LiteralInsert::Kind::Text:
                rc = sqlite3_bind_text64(stmt, i, bytes, v.size, SQLITE_STATIC, SQLITE_UTF8);
                break;
            case LiteralInsert::Kind::Blob: rc = sqlite3_bind_blob64(stmt, i, bytes, v.size, SQLITE_STATIC); break;
            }
            bound = rc == SQLITE_OK;
        }
        if (!bound) {
            cache.give_back(shape, stmt);
            return S_FALSE;
        }
        int64_t before = sqlite3_total_changes64(db_);
        int rc = sqlite3_step(stmt);
        HRESULT hr = S_OK;
        StatementResult r;
        if (rc == SQLITE_DONE) r.count = DBROWCOUNT(sqlite3_total_changes64(db_) - before);
        else hr = report_sqlite(db_, rc, IID_ICommandText);
        cache.give_back(shape, stmt);
        if (SUCCEEDED(hr)) results.push_back(std::move(r));
        return hr;
    }

    SessionContext* context_;
    IUnknown* session_;
    sqlite3* db_;
    bool hasText_ = false;
    std::u16string text_;
    bool wideStale_ = false;   // text_ is still to be made from sql_
    std::string sql_; // the text as SQLite takes it
    // Whether the text is a single-row insert of literals, read at its
    // first execution, and its parts.
    enum class InsertForm : uint8_t { Unknown, Literal, Other };
    InsertForm insertForm_ = InsertForm::Unknown;
    LiteralInsert insert_;
    GUID dialect_ = DBGUID_DEFAULT;
    bool prepared_ = false;
    std::vector<ResultColumn> preparedColumns_;
    std::map<DBPROPID, VARIANT> properties_;
    std::map<DB_UPARAMS, GivenParameter> parameterInfo_;
    AccessorSet accessors_;
};

} // namespace

namespace {

HRESULT create_command(SessionContext* session, IUnknown* outer, REFIID iid, IUnknown** command) {
    if (!command) return E_INVALIDARG;
    *command = nullptr;
    if (!session || !session->db()) return E_UNEXPECTED;
    if (outer && iid != IID_IUnknown) return DB_E_NOAGGREGATION;
    auto* c = new Command(session);
    HRESULT hr = c->QueryInterface(iid, reinterpret_cast<void**>(command));
    c->Release();
    return hr;
}

// The session makes its commands here once the module is loaded.
struct Registration {
    Registration() { set_command_factory(create_command); }
} g_registration;

} // namespace

} // namespace oledb
