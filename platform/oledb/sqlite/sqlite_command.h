// The SQLite provider's command object (declared here, its calls in
// sqlite_command.cpp and its stored procedures in command_procedures.cpp):
// a command text, its preparation, properties and parameters, and the
// results of running it.
#pragma once

#include <sqlite3.h>

#include "literal_insert.h"
#include "oledb/table_rowset.h"
#include "provider.h"
#include "query_rowset.h"
#include "sqlite_procedures.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com/object.h"

namespace oledb {

// One result of a command's execution: the rows of a query or the rows
// a change touched (DB_COUNTUNAVAILABLE for other statements).
struct StatementResult {
    com::Ptr<IUnknown> rowset;
    DBROWCOUNT count = DB_COUNTUNAVAILABLE;
};

// True when nothing but blanks and comments is left of a text.
bool only_blanks(const char* p);

class Command : public HookedObject<Command, ICommandText, ICommandTextUtf8, ICommandPrepare, ICommandProperties,
                                   ICommandWithParameters, IColumnsInfo, IAccessor, ISupportErrorInfo> {
public:
    explicit Command(SessionContext* session);
    ~Command() override;

    void query_extra(REFIID iid, void** object);

    // Every interface of the command reports its failures as error records.
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

    // ICommand: Execute returns once a query's first row is ready (or its
    // statements have run); the rows after it are read as its rowset is
    // fetched, and releasing the rowset stops the statement. There is never
    // a running execution left to cancel.
    HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }

    HRESULT STDMETHODCALLTYPE Execute(IUnknown* outer, REFIID iid, DBPARAMS* params, DBROWCOUNT* rowsAffected,
                                      IUnknown** rowset) override;

    // Hands out the results of an execution as asked: every result, the
    // first rowset, or the rows affected.
    HRESULT finish(REFIID iid, std::vector<StatementResult>& results, DBROWCOUNT* rowsAffected, IUnknown** rowset);

    HRESULT STDMETHODCALLTYPE GetDBSession(REFIID iid, IUnknown** session) override;

    // ICommandText
    HRESULT STDMETHODCALLTYPE GetCommandText(GUID* dialect, LPOLESTR* text) override;

    HRESULT STDMETHODCALLTYPE SetCommandText(REFGUID dialect, LPCOLESTR text) override;

    // ICommandTextUtf8: the text as SQLite takes it; its UTF-16 form is made
    // only when it is asked for.
    HRESULT STDMETHODCALLTYPE SetCommandTextUtf8(REFGUID dialect, const char* text) override;

    // What any new text does first: its dialect checked, the last text's
    // preparation and parameters dropped.
    HRESULT new_text(REFGUID dialect, bool hasText);

    // ICommandPrepare
    HRESULT STDMETHODCALLTYPE Prepare(ULONG) override;

    HRESULT STDMETHODCALLTYPE Unprepare() override;

    // ICommandProperties: rowset properties, kept and answered as set.
    HRESULT STDMETHODCALLTYPE GetProperties(ULONG idSetCount, const DBPROPIDSET idSets[], ULONG* setCount,
                                            DBPROPSET** sets) override;

    HRESULT STDMETHODCALLTYPE SetProperties(ULONG setCount, DBPROPSET sets[]) override;

    // ICommandWithParameters
    HRESULT STDMETHODCALLTYPE GetParameterInfo(DB_UPARAMS* count, DBPARAMINFO** info, OLECHAR** names) override;

    HRESULT STDMETHODCALLTYPE MapParameterNames(DB_UPARAMS count, const OLECHAR* names[],
                                                DB_LPARAMS ordinals[]) override;

    HRESULT STDMETHODCALLTYPE SetParameterInfo(DB_UPARAMS count, const DB_UPARAMS ordinals[],
                                               const DBPARAMBINDINFO info[]) override;

    // IColumnsInfo of the prepared command.
    HRESULT STDMETHODCALLTYPE GetColumnInfo(DBORDINAL* count, DBCOLUMNINFO** info, OLECHAR** strings) override;
    HRESULT STDMETHODCALLTYPE MapColumnIDs(DBORDINAL count, const DBID ids[], DBORDINAL out[]) override;

    // IAccessor for parameter data.
    HRESULT STDMETHODCALLTYPE AddRefAccessor(HACCESSOR accessor, DBREFCOUNT* refs) override;
    HRESULT STDMETHODCALLTYPE CreateAccessor(DBACCESSORFLAGS flags, DBCOUNTITEM count, const DBBINDING bindings[],
                                             DBLENGTH rowSize, HACCESSOR* accessor, DBBINDSTATUS statuses[]) override;
    HRESULT STDMETHODCALLTYPE GetBindings(HACCESSOR accessor, DBACCESSORFLAGS* flags, DBCOUNTITEM* count,
                                          DBBINDING** bindings) override;
    HRESULT STDMETHODCALLTYPE ReleaseAccessor(HACCESSOR accessor, DBREFCOUNT* refs) override;

private:
    struct GivenParameter {
        DBPARAMFLAGS flags = 0;
        DBLENGTH size = 0;
        BYTE precision = 0, scale = 0;
        DBTYPE type = DBTYPE_WSTR;
    };

    static DBTYPE type_of_name(const OLECHAR* name);

    // The parameter markers of the text's statements in order, numbered on
    // across statements; a marker without a name ("?") has an empty name.
    HRESULT parameter_names(std::vector<std::u16string>& names);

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
    HRESULT bind(sqlite3_stmt* stmt, int first, const AccessorSet::Entry* accessor, const uint8_t* data);

    // Binds one value of the parameter row to marker k; a parameter that
    // only returns a value is null going in.
    static HRESULT bind_one(sqlite3_stmt* stmt, int k, const DBBINDING& binding, const uint8_t* data);

    // Runs a bound statement taken from the cache under key: a query that
    // is wanted becomes a rowset (read whole when asked), any other runs to
    // its end and gives the rows it changed. The statement goes back to the
    // cache either way.
    HRESULT step_into(sqlite3_stmt* stmt, const char* key, REFIID want, bool whole, bool* rowsetTaken,
                      std::vector<StatementResult>& results);

    // Runs every statement of the text with one parameter row; want is
    // the result asked of Execute and last tells that no parameter row
    // follows.
    HRESULT run(const AccessorSet::Entry* accessor, const uint8_t* data, REFIID want, bool last,
                std::vector<StatementResult>& results);

    // Whether a rowset property is set true (or non-zero).
    bool property_set(DBPROPID id) const;

    // Whether the rowset is to change its rows (IRowsetChange, or an
    // updatability, asked of the command).
    bool changeable_rows_wanted() const;

    // Whether the rowset is to have bookmarks: a bookmark column 0 with each
    // row's position. IRowsetLocate itself is not offered; asking for it
    // gives the bookmarks it would move by.
    bool bookmarks_wanted() const { return property_set(DBPROP_BOOKMARKS) || property_set(DBPROP_IRowsetLocate); }

    // A query whose rows can change: one SELECT whose columns all read one
    // table, run with the rows' rowids.
    HRESULT run_keyed(const AccessorSet::Entry* accessor, const uint8_t* data, std::vector<StatementResult>& results);

    // --- Stored procedures -----------------------------------------------------

    struct ValueFree {
        void operator()(sqlite3_value* v) const { sqlite3_value_free(v); }
    };
    using Value = std::unique_ptr<sqlite3_value, ValueFree>;

    static HRESULT command_error(const std::string& text);

    // The parameter of the procedure that a name in its body means.
    static int parameter_index(const ProcedureDef& def, const char* name);

    // Binds the procedure's parameters to the markers of a body statement.
    HRESULT bind_names(sqlite3_stmt* stmt, const ProcedureDef& def, const std::vector<Value>& values);

    // The value of an expression over the procedure's parameters.
    HRESULT evaluate(const std::string& expression, const ProcedureDef& def, const std::vector<Value>& values,
                     Value* out);

    // Writes a value into the caller's row through an output binding.
    void write_output(const sqlite3_value* value, const std::string& declared, const DBBINDING& b, uint8_t* data);

    // Runs the procedure a call escape names: the input values of the
    // parameter row go to its parameters, its body runs statement by
    // statement (the rows of each query are read whole, as the parameters'
    // values were then), and the return value and the output parameters
    // are written back into the row.
    HRESULT run_call(const AccessorSet::Entry* accessor, uint8_t* data, REFIID want,
                     std::vector<StatementResult>& results);

    // Whether the text is a single-row insert of literals (read once a text).
    bool literal_insert();

    // The compiled statement of the insert's shape, from the session's
    // cache; null when the shape does not compile as one insert of the
    // text's values.
    sqlite3_stmt* take_shape();

    // Runs a single-row insert of literals on the compiled statement of its
    // shape, the literals bound: what the text itself would do, without
    // compiling it. S_FALSE when the shape does not compile or a value
    // cannot be bound: the text then runs as it stands, with its own answer.
    HRESULT run_literal_insert(std::vector<StatementResult>& results);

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

} // namespace oledb
