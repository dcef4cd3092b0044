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
//
// The command object is declared in sqlite_command.h; its stored
// procedures run in command_procedures.cpp.

#include "sqlite_command.h"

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

// Takes null, which sqlite3_bind_parameter_name returns for a nameless parameter, as an empty
// string.
std::u16string utf16(const char* s) { return widen(s ? s : ""); }

// Past blanks (and semicolons, when asked) and comments.
const char* skip_blanks(const char* p, bool semicolons) {
    for (;;) {
        while (*p && (isspace(static_cast<unsigned char>(*p)) || (semicolons && *p == ';'))) ++p;
        if (p[0] == '-' && p[1] == '-') {
            while (*p && *p != '\n') ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            // A block comment that is never closed runs to the end of the text, so the scan stops
            // on the terminator and not beyond it.
            const char* e = strstr(p + 2, "*/");
            p = e ? e + 2 : p + strlen(p);
        } else {
            return p;
        }
    }
}

// The first keyword of a statement, upper-cased, after blanks and comments.
std::string first_keyword(const char* sql) {
    // A semicolon is not passed here, so a text that begins with one, or with any other character
    // that is not a letter, yields an empty word.
    const char* p = skip_blanks(sql, false);
    std::string word;
    while (isalpha(static_cast<unsigned char>(*p))) word.push_back(char(toupper(static_cast<unsigned char>(*p++))));
    return word;
}

} // namespace

// Tells whether another statement follows in a text. Semicolons count as blanks, so the tail "; --
// done" holds nothing more to run.
bool only_blanks(const char* p) { return *skip_blanks(p, true) == 0; }

// Binds one value from the consumer's buffer to parameter k, counted from 1. Status, length and
// value lie at the offsets the binding gives and are read only when dwPart names them. Status and
// length are copied out with memcpy because those offsets need not be aligned. A value that cannot
// be converted gives DB_E_ERRORSOCCURRED.
HRESULT bind_consumer_value(sqlite3_stmt* stmt, int k, const DBBINDING& binding, const uint8_t* data) {
    const DBBINDING* b = &binding;
    {
        DBSTATUS status = DBSTATUS_S_OK;
        if (b->dwPart & DBPART_STATUS) memcpy(&status, data + b->obStatus, sizeof status);
        // Null, default and ignore all become SQL NULL, and so does a binding without a value
        // part. The value bytes are not looked at in these cases, so they may hold anything.
        if (status == DBSTATUS_S_ISNULL || status == DBSTATUS_S_DEFAULT || status == DBSTATUS_S_IGNORE ||
            !(b->dwPart & DBPART_VALUE)) {
            sqlite3_bind_null(stmt, k);
            return S_OK;
        }
        if (status != DBSTATUS_S_OK) return DB_E_ERRORSOCCURRED;
        const void* value = data + b->obValue;
        DBLENGTH length = 0;
        if (b->dwPart & DBPART_LENGTH) memcpy(&length, data + b->obLength, sizeof length);
        // Without a length part the conversion has to find the end of a string by its terminator.
        // With one, the given length counts.
        DBDATACONVERT flags = (b->dwPart & DBPART_LENGTH) ? 0 : DBDATACONVERT_LENGTHFROMNTS;
        if (b->wType == DBTYPE_BYTES) {
            // Bytes have no terminator to look for, so without a length the whole bound buffer is
            // the value.
            if (!(b->dwPart & DBPART_LENGTH)) length = b->cbMaxLen;
            // SQLITE_TRANSIENT makes SQLite take its own copy. The consumer may reuse the buffer
            // as soon as Execute returns, while a rowset can still be stepping the statement.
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
            // VARIANT_TRUE is -1, so a true value is brought to 1, the number SQLite itself uses
            // for true.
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
            // The first call has no destination and only asks for the size in bytes; the second
            // fills the buffer. For "abc" the size is 6, so the buffer gets 6 / 2 + 1 = 4
            // characters, the last for the terminator. sqlite3_bind_text16 then takes the size in
            // bytes, without the terminator.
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

// Hands out the results of one Execute, one per GetResult call and in the order the statements
// ran. It owns the results and holds a reference on the command, which therefore outlives it.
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
        // Both outputs are reset before any check, so a caller that gets an error or DB_S_NORESULT
        // finds no stale pointer or count in them.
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
        // The position moves on before the interface is asked for, so a result counts as handed
        // out even when QueryInterface refuses it or the caller passed no place for a rowset.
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

} // namespace

// The command keeps the session context alive through this reference until its destructor releases
// it; db_ and session_ are plain pointers taken from that context.
Command::Command(SessionContext* session) : context_(session), session_(session->session_object()), db_(session->db()) {
    context_->add_ref();
}

Command::~Command() {
    // The kept values are copies made with VariantCopy, and the map does not clear them on its
    // own.
    for (auto& [id, value] : properties_) VariantClear(&value);
    context_->release();
}

void Command::query_extra(REFIID iid, void** object) {
    // ICommand is the base of ICommandText, so the same pointer serves both interfaces.
    if (iid == IID_ICommand) *object = static_cast<ICommand*>(static_cast<ICommandText*>(this));
}

// Checks the arguments, then picks one of four ways: creating a procedure, dropping one, calling
// one, or running the text once for each parameter set. Each way fills the results that finish
// turns into what the caller asked for.
HRESULT STDMETHODCALLTYPE Command::Execute(IUnknown* outer, REFIID iid, DBPARAMS* params, DBROWCOUNT* rowsAffected,
                                           IUnknown** rowset) {
    ConnectionLock lock(*context_->connection_lock());
    if (rowset) *rowset = nullptr;
    if (rowsAffected) *rowsAffected = DB_COUNTUNAVAILABLE;
    // Past this check a null rowset pointer can only come with IID_NULL, and finish relies on that
    // when it stores through it.
    if (iid != IID_NULL && !rowset) return E_INVALIDARG;
    if (outer && iid != IID_IUnknown) return DB_E_NOAGGREGATION;
    if (!hasText_) return DB_E_NOCOMMAND;
    const AccessorSet::Entry* accessor = nullptr;
    if (params && params->hAccessor != DB_NULL_HACCESSOR) {
        accessor = accessors_.find(params->hAccessor);
        if (!accessor) return DB_E_BADACCESSORHANDLE;
        // A null data pointer is accepted only when the accessor binds nothing, since then nothing
        // is read through it.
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
    // The number of sets counts only together with an accessor. Without one, or with a count of 0,
    // the text runs once.
    DB_UPARAMS sets = accessor && params->cParamSets ? params->cParamSets : 1;
    for (DB_UPARAMS set = 0; set < sets; ++set) {
        // Parameter sets lie one after another, rowSize bytes apart: with a rowSize of 24 the
        // third set (set = 2) starts at byte 48.
        const uint8_t* data =
            accessor ? static_cast<const uint8_t*>(params->pData) + set * accessor->rowSize : nullptr;
        // Only the final set is passed as the last one, so a query of an earlier set is read whole
        // before the next set can change its rows. A failing set ends the loop, and nothing here
        // undoes what earlier sets did.
        HRESULT hr = run(accessor, data, iid, set + 1 == sets, results);
        if (FAILED(hr)) return hr;
    }
    return finish(iid, results, rowsAffected, rowset);
}

// Turns the collected results into the answer of Execute. A caller asking for IMultipleResults
// gets all of them, moved into a new object; any other caller gets the first rowset, or the sum of
// the counts when there is none.
HRESULT Command::finish(REFIID iid, std::vector<StatementResult>& results, DBROWCOUNT* rowsAffected, IUnknown** rowset) {
    if (iid == IID_IMultipleResults) {
        // There is no Release to match the new: the reference the object starts with is the one
        // the caller receives.
        auto* m = new MultipleResults(std::move(results), static_cast<ICommandText*>(this));
        *rowset = static_cast<IMultipleResults*>(m);
        return S_OK;
    }
    // The sum stays unavailable until a statement has a count, which keeps "no count" apart from
    // "0 rows". Counts of 2, unavailable and 3 give 5; a text with only unavailable counts gives
    // DB_COUNTUNAVAILABLE.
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

HRESULT STDMETHODCALLTYPE Command::GetDBSession(REFIID iid, IUnknown** session) {
    ConnectionLock lock(*context_->connection_lock());
    if (!session) return E_INVALIDARG;
    return session_->QueryInterface(iid, reinterpret_cast<void**>(session));
}

HRESULT STDMETHODCALLTYPE Command::GetCommandText(GUID* dialect, LPOLESTR* text) {
    ConnectionLock lock(*context_->connection_lock());
    if (!text) return E_INVALIDARG;
    *text = nullptr;
    if (!hasText_) {
        if (dialect) *dialect = GUID_NULL;
        return DB_E_NOCOMMAND;
    }
    HRESULT result = S_OK;
    if (dialect) {
        // A caller that asks for another dialect still gets the text, with the dialect it was set
        // in and DB_S_DIALECTIGNORED as a hint.
        if (*dialect != DBGUID_DEFAULT && *dialect != dialect_) result = DB_S_DIALECTIGNORED;
        *dialect = dialect_;
    }
    // After SetCommandTextUtf8 only the UTF-8 text is current. The wide text is made from it here,
    // on first demand, and then kept.
    if (wideStale_) {
        text_ = widen(sql_);
        wideStale_ = false;
    }
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc((text_.size() + 1) * sizeof(OLECHAR)));
    if (!*text) return E_OUTOFMEMORY;
    // The copied size includes the terminator. The memory comes from CoTaskMemAlloc, and the
    // caller has to free it.
    memcpy(*text, text_.c_str(), (text_.size() + 1) * sizeof(OLECHAR));
    return result;
}

HRESULT STDMETHODCALLTYPE Command::SetCommandText(REFGUID dialect, LPCOLESTR text) {
    ConnectionLock lock(*context_->connection_lock());
    // An unsupported dialect leaves before anything is touched, so the old text stays in force. A
    // null or empty text is accepted and leaves the command without text, after which Execute
    // returns DB_E_NOCOMMAND.
    HRESULT hr = new_text(dialect, text && *text);
    if (hr != S_OK) return hr;
    if (hasText_) text_.assign(text);
    else text_.clear();
    // sql_ is the text that gets compiled and run, so it has to follow every change of text_.
    narrow(text_, sql_);
    wideStale_ = false;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Command::SetCommandTextUtf8(REFGUID dialect, const char* text) {
    ConnectionLock lock(*context_->connection_lock());
    HRESULT hr = new_text(dialect, text && *text);
    if (hr != S_OK) return hr;
    if (hasText_) sql_.assign(text);
    else sql_.clear();
    text_.clear();
    wideStale_ = hasText_;
    return S_OK;
}

// Drops all that was derived from the old text, for both setters: the prepared columns, the
// parameter descriptions and the finding whether the text is an insert of literals. Anything new
// that is derived from the text has to be reset here too.
HRESULT Command::new_text(REFGUID dialect, bool hasText) {
    if (dialect != DBGUID_DEFAULT && dialect != DBGUID_SQL) return DB_E_DIALECTNOTSUPPORTED;
    // Unprepare takes the connection lock that the calling setter already holds, so the lock must
    // be one that its owner can enter again.
    Unprepare();
    parameterInfo_.clear();
    hasText_ = hasText;
    insertForm_ = InsertForm::Unknown;
    dialect_ = dialect;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Command::Prepare(ULONG) {
    ConnectionLock lock(*context_->connection_lock());
    if (!hasText_) return DB_E_NOCOMMAND;
    // An insert of literals compiles as its shape, which its runs use.
    if (literal_insert()) {
        // Compiling the shape and giving it straight back leaves it with the session's cache for
        // the coming run. Such an insert has no result columns. When the shape cannot be used, the
        // text is compiled as it stands below, which also reports its errors.
        if (sqlite3_stmt* stmt = take_shape()) {
            context_->statements().give_back(insert_.shape().c_str(), stmt);
            prepared_ = true;
            preparedColumns_.clear();
            return S_OK;
        }
    }
    std::vector<ResultColumn> columns;
    bool found = false;
    // The columns described are those of the first statement that returns any: for an UPDATE
    // followed by two queries, those of the first query. The fields of the command change only
    // after compile_each has succeeded.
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

HRESULT STDMETHODCALLTYPE Command::Unprepare() {
    ConnectionLock lock(*context_->connection_lock());
    prepared_ = false;
    preparedColumns_.clear();
    return S_OK;
}

// Answers with a single set, for DBPROPSET_ROWSET; requests for other sets are passed over. No
// sets at all, or a rowset set without ids, means every property kept so far.
HRESULT STDMETHODCALLTYPE Command::GetProperties(ULONG idSetCount, const DBPROPIDSET idSets[], ULONG* setCount,
                                                 DBPROPSET** sets) {
    ConnectionLock lock(*context_->connection_lock());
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
    // At least one record is asked for, so an empty list is not a request for zero bytes.
    auto* props = static_cast<DBPROP*>(CoTaskMemAlloc(std::max<size_t>(ids.size(), 1) * sizeof(DBPROP)));
    if (!set || !props) {
        // CoTaskMemFree accepts null, so whichever of the two allocations succeeded is freed.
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
    // An id that SetProperties has not kept counts as missing. One missing out of three gives
    // DB_S_ERRORSOCCURRED, three out of three DB_E_ERRORSOCCURRED, and an empty list is S_OK.
    if (!missing) return S_OK;
    return missing < ids.size() ? DB_S_ERRORSOCCURRED : DB_E_ERRORSOCCURRED;
}

// Judges each property by itself and writes the verdict into its dwStatus. The good ones are kept
// even when others in the same call are refused.
HRESULT STDMETHODCALLTYPE Command::SetProperties(ULONG setCount, DBPROPSET sets[]) {
    ConnectionLock lock(*context_->connection_lock());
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
            // The index operator adds an empty value for a new id, which VariantClear accepts.
            // Setting VT_EMPTY removes the property again; the reference points into the map and
            // must not be used after that erase.
            VARIANT& kept = properties_[p.dwPropertyID];
            VariantClear(&kept);
            if (vt == VT_EMPTY) properties_.erase(p.dwPropertyID);
            else VariantCopy(&kept, &p.vValue);
        }
    }
    if (!bad) return S_OK;
    return bad < total ? DB_S_ERRORSOCCURRED : DB_E_ERRORSOCCURRED;
}

HRESULT STDMETHODCALLTYPE Command::GetParameterInfo(DB_UPARAMS* count, DBPARAMINFO** info, OLECHAR** names) {
    ConnectionLock lock(*context_->connection_lock());
    if (!count || !info || !names) return E_INVALIDARG;
    *count = 0;
    *info = nullptr;
    *names = nullptr;
    if (!hasText_) return DB_E_NOCOMMAND;
    std::vector<std::u16string> found;
    HRESULT hr = parameter_names(found);
    if (FAILED(hr)) return hr;
    // Without parameters the call succeeds, and the outputs keep the zero and nulls set above.
    if (found.empty()) return S_OK;
    // All names share one block, each with its terminator: "@a" and "@bc" need 3 + 4 = 7
    // characters.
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
        // The descriptions from SetParameterInfo are keyed by ordinal, counted from 1, while found
        // counts from 0. Where one was given, it replaces the defaults set here.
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
        // A nameless parameter gets a null name, but its terminator was counted and copied, so the
        // position moves on for it too.
        at += found[k].size() + 1;
    }
    *count = found.size();
    *info = out;
    *names = text;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Command::MapParameterNames(DB_UPARAMS count, const OLECHAR* names[],
                                                     DB_LPARAMS ordinals[]) {
    ConnectionLock lock(*context_->connection_lock());
    if (count && (!names || !ordinals)) return E_INVALIDARG;
    if (!hasText_) return DB_E_NOCOMMAND;
    std::vector<std::u16string> found;
    HRESULT hr = parameter_names(found);
    if (FAILED(hr)) return hr;
    DB_UPARAMS bad = 0;
    for (DB_UPARAMS k = 0; k < count; ++k) {
        ordinals[k] = 0;
        // Names must match exactly, with their leading ":", "@" or "$". The search does not stop
        // at the first match: if two statements each use ":id" as their only parameter, the name
        // maps to ordinal 2. A name not found leaves ordinal 0.
        for (size_t j = 0; names[k] && j < found.size(); ++j)
            if (!found[j].empty() && found[j] == names[k]) ordinals[k] = DB_LPARAMS(j + 1);
        if (!ordinals[k]) ++bad;
    }
    if (!bad) return S_OK;
    return bad < count ? DB_S_ERRORSOCCURRED : DB_E_ERRORSOCCURRED;
}

HRESULT STDMETHODCALLTYPE Command::SetParameterInfo(DB_UPARAMS count, const DB_UPARAMS ordinals[],
                                                    const DBPARAMBINDINFO info[]) {
    ConnectionLock lock(*context_->connection_lock());
    if (count && !ordinals) return E_INVALIDARG;
    // A count of 0 forgets every description, while a null info forgets only those of the listed
    // ordinals.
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
        // The descriptions before the one with the unknown type name have been stored by then and
        // stay.
        if (g.type == DBTYPE_EMPTY) return DB_E_BADTYPENAME;
        parameterInfo_[ordinals[k]] = g;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Command::GetColumnInfo(DBORDINAL* count, DBCOLUMNINFO** info, OLECHAR** strings) {
    ConnectionLock lock(*context_->connection_lock());
    if (count) *count = 0;
    if (info) *info = nullptr;
    if (strings) *strings = nullptr;
    // Columns are known only after Prepare, and a new text or Unprepare takes them away again. The
    // bookmark choice passed below is the same one the rowsets of this command are made with.
    if (!prepared_) return DB_E_NOTPREPARED;
    return describe_result_columns(preparedColumns_, count, info, strings, bookmarks_wanted());
}

HRESULT STDMETHODCALLTYPE Command::MapColumnIDs(DBORDINAL count, const DBID ids[], DBORDINAL out[]) {
    ConnectionLock lock(*context_->connection_lock());
    if (!prepared_) return DB_E_NOTPREPARED;
    return map_result_column_ids(preparedColumns_, count, ids, out, bookmarks_wanted());
}

HRESULT STDMETHODCALLTYPE Command::AddRefAccessor(HACCESSOR accessor, DBREFCOUNT* refs) {
    ConnectionLock lock(*context_->connection_lock());
    return accessors_.add_ref(accessor, refs);
}

HRESULT STDMETHODCALLTYPE Command::CreateAccessor(DBACCESSORFLAGS flags, DBCOUNTITEM count, const DBBINDING bindings[],
                                                  DBLENGTH rowSize, HACCESSOR* accessor, DBBINDSTATUS statuses[]) {
    ConnectionLock lock(*context_->connection_lock());
    if (!accessor) return E_INVALIDARG;
    *accessor = DB_NULL_HACCESSOR;
    if (count && !bindings) return E_INVALIDARG;
    // Accessors of a command describe parameters only, so one that also asks for row data is
    // refused.
    if (!(flags & DBACCESSOR_PARAMETERDATA) || (flags & DBACCESSOR_ROWDATA)) return DB_E_BADACCESSORFLAGS;
    if (flags & DBACCESSOR_PASSBYREF) return DB_E_BYREFACCESSORNOTSUPPORTED;
    // Decides for one binding whether bind and bind_one can work with it later. Parameters count
    // from 1, so ordinal 0 is refused, and the memory has to belong to the consumer.
    auto check = [](const DBBINDING& b) {
        if (b.iOrdinal == 0) return DBBINDSTATUS_BADORDINAL;
        if (!(b.eParamIO & (DBPARAMIO_INPUT | DBPARAMIO_OUTPUT)) ||
            !(b.dwPart & (DBPART_VALUE | DBPART_STATUS)) || b.dwMemOwner != DBMEMOWNER_CLIENTOWNED)
            return DBBINDSTATUS_BADBINDINFO;
        // bind_consumer_value sends every type without a case of its own through text, hence the
        // demand that the type converts to DBTYPE_WSTR. Bytes are exempt because they are bound
        // directly as a blob.
        if (!can_convert(b.wType, DBTYPE_WSTR) && b.wType != DBTYPE_BYTES)
            return DBBINDSTATUS_UNSUPPORTEDCONVERSION;
        return DBBINDSTATUS_OK;
    };
    return accessors_.add_checked(flags, bindings, count, rowSize, statuses, check, accessor);
}

HRESULT STDMETHODCALLTYPE Command::GetBindings(HACCESSOR accessor, DBACCESSORFLAGS* flags, DBCOUNTITEM* count,
                                               DBBINDING** bindings) {
    ConnectionLock lock(*context_->connection_lock());
    return accessors_.get_bindings(accessor, flags, count, bindings);
}

HRESULT STDMETHODCALLTYPE Command::ReleaseAccessor(HACCESSOR accessor, DBREFCOUNT* refs) {
    ConnectionLock lock(*context_->connection_lock());
    return accessors_.release(accessor, refs);
}

// Looks a type name up regardless of case, so "dbtype_i4" is found. No name means text; an unknown
// one gives DBTYPE_EMPTY, which SetParameterInfo turns into an error. Characters beyond ASCII
// become "?", which no name in the table contains.
DBTYPE Command::type_of_name(const OLECHAR* name) {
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

// Lists the parameters of all statements in one row, in the same numbering that bind uses through
// its first argument. "?" and numbered ones such as "?3" have no name and stand as empty strings,
// which keeps the later ones at their ordinals.
HRESULT Command::parameter_names(std::vector<std::u16string>& names) {
    return compile_each(IID_ICommandWithParameters, [&](sqlite3_stmt* stmt) {
        int n = sqlite3_bind_parameter_count(stmt);
        for (int k = 1; k <= n; ++k) {
            const char* name = sqlite3_bind_parameter_name(stmt, k);
            names.push_back(name && name[0] != '?' ? utf16(name) : std::u16string());
        }
    });
}

// Binds every parameter of one statement. first is the number of parameters the earlier statements
// of the text have: after a statement with two, the next one's parameter 1 takes the binding with
// ordinal 3. If several bindings share an ordinal, the last one counts. A parameter without a
// binding ends with DB_E_PARAMNOTOPTIONAL, also when there is no accessor at all.
HRESULT Command::bind(sqlite3_stmt* stmt, int first, const AccessorSet::Entry* accessor, const uint8_t* data) {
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

HRESULT Command::bind_one(sqlite3_stmt* stmt, int k, const DBBINDING& binding, const uint8_t* data) {
    // An output-only parameter has no value to read. NULL is bound explicitly because SQLite keeps
    // earlier bindings when a statement is reset, and kept statements run again.
    if (!(binding.eParamIO & DBPARAMIO_INPUT)) {
        sqlite3_bind_null(stmt, k);
        return S_OK;
    }
    return bind_consumer_value(stmt, k, binding, data);
}

// Takes the first step of a bound statement and then either makes a rowset of it or runs it to its
// end. In the second case the statement goes back to the cache here, on success and on failure; in
// the first it passes to make_query_rowset. Either way the caller must not touch it afterwards.
HRESULT Command::step_into(sqlite3_stmt* stmt, const char* key, REFIID want, bool whole, bool* rowsetTaken,
                           std::vector<StatementResult>& results) {
    StatementResult r;
    int columns = sqlite3_column_count(stmt);
    int64_t before = sqlite3_total_changes64(db_);
    int rc = sqlite3_step(stmt);
    // IMultipleResults wants a rowset for every query. Any other interface wants only the first
    // one, so later queries run without being kept, and IID_NULL wants none.
    bool wanted = columns > 0 && (want == IID_IMultipleResults || (want != IID_NULL && !*rowsetTaken));
    if (wanted && (rc == SQLITE_ROW || rc == SQLITE_DONE)) {
        // The statement may already stand on its first row, so the outcome of that step is handed
        // over with it.
        HRESULT hr = make_query_rowset(context_, stmt, key, rc, whole, static_cast<ICommandText*>(this), &r.rowset,
                                       nullptr, bookmarks_wanted());
        if (FAILED(hr)) return hr;
        *rowsetTaken = true;
    } else {
        // Rows nobody reads: the statement runs to its end.
        while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE) {
            // The error is reported before the statement goes back, while the connection still
            // holds the message of this step.
            HRESULT hr = report_sqlite(db_, rc, IID_ICommandText);
            context_->statements().give_back(key, stmt);
            return hr;
        }
        if (columns == 0) {
            // The key is the text from the start of this statement on, so its first word is the
            // statement's own keyword.
            std::string keyword = first_keyword(key);
            if (keyword == "INSERT" || keyword == "UPDATE" || keyword == "DELETE" || keyword == "REPLACE")
                r.count = DBROWCOUNT(sqlite3_total_changes64(db_) - before);
        }
        context_->statements().give_back(key, stmt);
    }
    results.push_back(std::move(r));
    return S_OK;
}

// Runs the whole text once, for one parameter set. Changeable rows and inserts of literals have
// their own ways; everything else is taken statement by statement, each bound and stepped before
// the next is compiled, so that a statement can use a table an earlier one created.
HRESULT Command::run(const AccessorSet::Entry* accessor, const uint8_t* data, REFIID want, bool last,
                     std::vector<StatementResult>& results) {
    if (changeable_rows_wanted() && want != IID_NULL) return run_keyed(accessor, data, results);
    if (literal_insert()) {
        HRESULT hr = run_literal_insert(results);
        // S_FALSE means that nothing was run, so the text can still go the general way below.
        if (hr != S_FALSE) return hr;
    }
    StatementCache& cache = context_->statements();
    const char* at = sql_.c_str();
    int ordinal = 0;
    bool rowsetTaken = false;
    // A rowset from an earlier parameter set counts as taken too, since the results are shared by
    // all sets.
    for (const StatementResult& r : results)
        if (r.rowset) rowsetTaken = true;
    while (*at) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        int rc = cache.take(db_, at, &stmt, &tail);
        if (rc != SQLITE_OK) return report_sqlite(db_, rc, IID_ICommandText);
        // The start is kept as the key under which the statement goes back, because at moves on to
        // the tail before the statement runs.
        const char* start = at;
        at = tail;
        // SQLite returns no statement for a stretch of only blanks or comments; at has already
        // moved past it.
        if (!stmt) continue;
        HRESULT hr = bind(stmt, ordinal, accessor, data);
        if (FAILED(hr)) {
            cache.give_back(start, stmt);
            return hr;
        }
        ordinal += sqlite3_bind_parameter_count(stmt);
        // Rows may be read lazily only when nothing runs after the query. In "SELECT a FROM t;
        // DELETE FROM t" text follows, so the rows are read whole before the delete; a lone
        // "SELECT a FROM t;" on the last set is read as it is fetched.
        hr = step_into(stmt, start, want, !last || !only_blanks(at), &rowsetTaken, results);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// A property counts as set when it is a true VT_BOOL or a nonzero VT_I4; a missing one is the same
// as false.
bool Command::property_set(DBPROPID id) const {
    auto found = properties_.find(id);
    if (found == properties_.end()) return false;
    const VARIANT& v = found->second;
    return (v.vt == VT_BOOL && v.boolVal) || (v.vt == VT_I4 && v.lVal);
}

bool Command::changeable_rows_wanted() const {
    return property_set(DBPROP_IRowsetChange) || property_set(DBPROP_UPDATABILITY);
}

// Runs the text as one query whose rows can be traced back to their table. It compiles the text
// that keyed_query_text makes of the command, and a text that does not qualify is refused before
// anything is stepped.
HRESULT Command::run_keyed(const AccessorSet::Entry* accessor, const uint8_t* data, std::vector<StatementResult>& results) {
    auto refuse = [] {
        return report_error(DB_E_ERRORSOCCURRED, IID_ICommandText,
                            u"The rows of this command cannot be changed: it must be one query whose columns "
                            u"all read one table.",
                            "42000");
    };
    // The cache is asked with this changed text, so every give_back below has to name it as well
    // and not sql_.
    std::string text = keyed_query_text(sql_);
    if (text.empty()) return refuse();
    StatementCache& cache = context_->statements();
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = cache.take(db_, text.c_str(), &stmt, &tail);
    if (rc != SQLITE_OK || !stmt) return refuse();
    RowKey key;
    // The text must hold exactly one statement, and its row key must be found before the rowset is
    // made, which receives the key.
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

// Parses the text once and remembers the outcome, so repeated runs skip the parsing. new_text sets
// it back to Unknown, without which the literals of an old text would be inserted.
bool Command::literal_insert() {
    if (insertForm_ == InsertForm::Unknown)
        insertForm_ = insert_.parse(sql_.c_str(), strlen(sql_.c_str())) ? InsertForm::Literal : InsertForm::Other;
    return insertForm_ == InsertForm::Literal;
}

// Takes the compiled shape, or returns null without reporting anything; the callers then go on
// with the full text. On success the caller has to give it back under the same shape.
sqlite3_stmt* Command::take_shape() {
    StatementCache& cache = context_->statements();
    const char* shape = insert_.shape().c_str();
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (cache.take(db_, shape, &stmt, &tail) != SQLITE_OK || !stmt) return nullptr;
    // The shape fits only if it is a single statement with one parameter for each literal and no
    // result columns. Two literals against three parameters would leave one unbound, so such a
    // statement goes straight back.
    if (*tail || sqlite3_bind_parameter_count(stmt) != int(insert_.values().size()) ||
        sqlite3_column_count(stmt) != 0) {
        cache.give_back(shape, stmt);
        return nullptr;
    }
    return stmt;
}

// Returns S_FALSE only before the step. Once the statement has been stepped, the answer is success
// or an error, so run never executes the same insert a second time through the full text.
HRESULT Command::run_literal_insert(std::vector<StatementResult>& results) {
    sqlite3_stmt* stmt = take_shape();
    if (!stmt) return S_FALSE;
    StatementCache& cache = context_->statements();
    const char* shape = insert_.shape().c_str();
    const auto& values = insert_.values();
    bool bound = true;
    // Literals count from 0 and SQLite's parameters from 1, hence k + 1. The first failing bind
    // ends the loop.
    for (size_t k = 0; bound && k < values.size(); ++k) {
        const LiteralInsert::Value& v = values[k];
        const char* bytes = insert_.data() + v.at;
        int i = int(k + 1), rc = SQLITE_OK;
        switch (v.kind) {
        case LiteralInsert::Kind::Null: rc = sqlite3_bind_null(stmt, i); break;
        case LiteralInsert::Kind::Integer: rc = sqlite3_bind_int64(stmt, i, v.integer); break;
        case LiteralInsert::Kind::Real:
        case LiteralInsert::Kind::Text:
            // SQLITE_STATIC spares the copy: the bytes belong to insert_, which must not change
            // until the statement has been stepped and given back below.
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
    // One step is enough, since take_shape lets through only statements without result columns:
    // they end with SQLITE_DONE or fail.
    int rc = sqlite3_step(stmt);
    HRESULT hr = S_OK;
    StatementResult r;
    if (rc == SQLITE_DONE) r.count = DBROWCOUNT(sqlite3_total_changes64(db_) - before);
    else hr = report_sqlite(db_, rc, IID_ICommandText);
    cache.give_back(shape, stmt);
    if (SUCCEEDED(hr)) results.push_back(std::move(r));
    return hr;
}


namespace {

HRESULT create_command(SessionContext* session, IUnknown* outer, REFIID iid, IUnknown** command) {
    if (!command) return E_INVALIDARG;
    *command = nullptr;
    if (!session || !session->db()) return E_UNEXPECTED;
    if (outer && iid != IID_IUnknown) return DB_E_NOAGGREGATION;
    auto* c = new Command(session);
    HRESULT hr = c->QueryInterface(iid, reinterpret_cast<void**>(command));
    // Drops the reference from creation. After a successful QueryInterface the caller's reference
    // keeps the command alive; after a failed one the command is destroyed here.
    c->Release();
    return hr;
}

// The session makes its commands here once the module is loaded.
struct Registration {
    // Runs as a static constructor, so the factory is in place before the session asks for a
    // command.
    Registration() { set_command_factory(create_command); }
} g_registration;

} // namespace

} // namespace oledb
