// The stored procedures of the SQLite provider's command: a call escape
// runs the procedure it names, its input values bound to its parameters,
// its body statement by statement, and its return value and output
// parameters written back into the caller's row.
#include "sqlite_command.h"

#include <strings.h>
#include <cstring>

#include "com/errors.h"
#include "com/variant.h"
#include "oledb/data_convert.h"

namespace oledb {

// Reports what this code itself refuses, such as an unknown name or a malformed call, while
// failures SQLite returns go through report_sqlite with their result code. Callers return its
// result directly to end the call.
HRESULT Command::command_error(const std::string& text) {
    return report_error(DB_E_ERRORSINCOMMAND, IID_ICommandText, widen(text), "42000");
}

// The index found here is also the index into the values vector, which runs parallel to
// def.parameters. The comparison ignores case and covers the whole name, including the prefix
// character SQLite keeps in a parameter name. A null name, which SQLite gives for a plain "?",
// skips the loop and yields -1.
int Command::parameter_index(const ProcedureDef& def, const char* name) {
    for (size_t k = 0; name && k < def.parameters.size(); ++k)
        if (strcasecmp(def.parameters[k].name.c_str(), name) == 0) return int(k);
    return -1;
}

// Fills each parameter of a compiled statement by name, not by position, so values must have one
// entry per procedure parameter. SQLite counts @a and @A as two parameters, but both find the same
// entry here and get the same value.
HRESULT Command::bind_names(sqlite3_stmt* stmt, const ProcedureDef& def, const std::vector<Value>& values) {
    for (int k = 1, n = sqlite3_bind_parameter_count(stmt); k <= n; ++k) {
        const char* name = sqlite3_bind_parameter_name(stmt, k);
        int index = parameter_index(def, name);
        if (index < 0)
            return command_error(std::string(name ? name : "?") + " is not a parameter of procedure " + def.name +
                                 ".");
        // An empty Value stands for null. It is bound explicitly because a statement keeps its
        // earlier bindings across a reset.
        if (values[size_t(index)]) sqlite3_bind_value(stmt, k, values[size_t(index)].get());
        else sqlite3_bind_null(stmt, k);
    }
    return S_OK;
}

// Lets SQLite compute the expression by running it as a SELECT with the current parameter values.
// A blank expression leaves out empty, which means null, and so does a query without a row, such
// as "1 WHERE 0".
HRESULT Command::evaluate(const std::string& expression, const ProcedureDef& def, const std::vector<Value>& values,
                          Value* out) {
    out->reset();
    if (expression.find_first_not_of(" \t\r\n") == std::string::npos) return S_OK;
    std::string sql = "SELECT " + expression;
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) return report_sqlite(db_, rc, IID_ICommandText);
    // Text left after the first statement is refused: "1; 2" compiles as SELECT 1 and leaves " 2"
    // in tail.
    if (!stmt || !only_blanks(tail)) {
        sqlite3_finalize(stmt);
        return command_error("The expression of a SET or RETURN statement is not a single value: " + expression);
    }
    HRESULT hr = bind_names(stmt, def, values);
    if (SUCCEEDED(hr)) {
        rc = sqlite3_step(stmt);
        // The column's value belongs to the statement and dies with sqlite3_finalize below, so the
        // caller gets a duplicate of its own.
        if (rc == SQLITE_ROW) out->reset(sqlite3_value_dup(sqlite3_column_value(stmt, 0)));
        else if (rc != SQLITE_DONE) hr = report_sqlite(db_, rc, IID_ICommandText);
    }
    sqlite3_finalize(stmt);
    return hr;
}

// Converts a value from its SQLite storage class to the type the caller bound, with size,
// precision and scale taken from the declared type. Only the parts named in dwPart are written, so
// offsets of unbound parts are never used.
void Command::write_output(const sqlite3_value* value, const std::string& declared, const DBBINDING& b, uint8_t* data) {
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
        // The sqlite3_value functions take a non-const pointer, hence the cast. An integer needs
        // no branch below, since type, src and srcLength start out describing an 8-byte DBTYPE_I8.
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
            // The UTF-16 copy must live until convert_stored has run, because src points into it.
            // Its length is in bytes: "abc" gives 6.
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

// Resolves the call first, then reads the inputs into values, runs the body against them, and
// writes the outputs last. Any failure returns before the outputs, leaving the caller's output
// parts untouched.
HRESULT Command::run_call(const AccessorSet::Entry* accessor, uint8_t* data, REFIID want,
                          std::vector<StatementResult>& results) {
    CallEscape call;
    std::string error;
    if (!parse_call_escape(sql_, &call, &error)) return command_error(error);
    ProcedureDef def;
    if (!find_procedure(db_, call.name, &def)) return command_error("There is no procedure named " + call.name + ".");
    // Fewer arguments than parameters are allowed; the parameters left over keep ordinal 0 and
    // start as null.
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
    // Ordinals count only the markers, from 1, with the return value first. With a return value
    // and three arguments of which the second is no marker, returnOrdinal is 1 and ordinals is {2,
    // 0, 3}; 0 means that nothing is bound.
    DBORDINAL ordinal = 0;
    DBORDINAL returnOrdinal = call.returnValue ? ++ordinal : 0;
    std::vector<DBORDINAL> ordinals(def.parameters.size(), 0);
    for (size_t k = 0; k < call.arguments.size(); ++k)
        if (call.arguments[k].marker) ordinals[k] = ++ordinal;

    std::vector<Value> values(def.parameters.size());
    // A one-parameter SELECT turns each bound input into a SQLite value: bind_one fills it, a step
    // yields it, and a duplicate is kept. It is compiled at the first input and reused for the
    // rest.
    sqlite3_stmt* scratch = nullptr;
    for (size_t k = 0; k < def.parameters.size(); ++k) {
        if (!ordinals[k]) continue;
        const DBBINDING* b = binding_of(ordinals[k]);
        // A marker needs a binding even for an output parameter, so a call with markers but no
        // accessor or data ends here.
        if (!b) {
            sqlite3_finalize(scratch);
            return DB_E_PARAMNOTOPTIONAL;
        }
        // The value is read only if both the procedure and the binding call it an input. Otherwise
        // it starts as null.
        if (!def.parameters[k].input || !(b->eParamIO & DBPARAMIO_INPUT)) continue;
        if (!scratch && sqlite3_prepare_v2(db_, "SELECT ?", -1, &scratch, nullptr) != SQLITE_OK)
            return report_sqlite(db_, sqlite3_errcode(db_), IID_ICommandText);
        HRESULT hr = bind_one(scratch, 1, *b, data);
        if (SUCCEEDED(hr) && sqlite3_step(scratch) == SQLITE_ROW)
            values[k].reset(sqlite3_value_dup(sqlite3_column_value(scratch, 0)));
        // The reset comes after the duplicate, which reads the current row, and before the next
        // bind, which SQLite refuses on a statement in mid-run.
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
    // Statements are compiled one by one as they are reached, so one can use a table that an
    // earlier one created.
    for (const std::string& statement : split_body(def.body)) {
        BodyStatement kind = classify_statement(statement);
        if (kind.kind == BodyStatement::Set) {
            int index = parameter_index(def, kind.name.c_str());
            if (index < 0) return command_error(kind.name + " is not a parameter of procedure " + def.name + ".");
            Value value;
            HRESULT hr = evaluate(kind.expression, def, values, &value);
            if (FAILED(hr)) return hr;
            // Later statements and expressions see the new value, because bind_names reads values
            // afresh for each of them. It is also what an output parameter finally reports.
            values[size_t(index)] = std::move(value);
            continue;
        }
        // RETURN ends the body, so statements after it are neither compiled nor run.
        if (kind.kind == BodyStatement::Return) {
            HRESULT hr = evaluate(kind.expression, def, values, &returned);
            if (FAILED(hr)) return hr;
            break;
        }
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        int rc = cache.take(db_, statement.c_str(), &stmt, &tail);
        if (rc != SQLITE_OK) return report_sqlite(db_, rc, IID_ICommandText);
        // SQLite compiles a text of only blanks or comments to no statement, which leaves nothing
        // to run or give back.
        if (!stmt) continue;
        if (!only_blanks(tail)) {
            // The statement came from the cache, so the error paths before step_into hand it back
            // under the same text.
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

    // Outputs wait until the body is done, so they carry the final values. An input/output
    // parameter that no SET changed writes its input back, and an output parameter never set
    // reports DBSTATUS_S_ISNULL.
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

} // namespace oledb
