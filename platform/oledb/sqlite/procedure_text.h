// The texts of the provider's stored procedures: the definition a
// "CREATE PROCEDURE" command gives, and the call escape that runs one.
//
//   CREATE PROCEDURE name [( [IN|OUT|OUTPUT|INOUT] @param type [, ...] )]
//                    [RETURNS type] AS body
//
// A type is a word with an optional size, "varchar(20)" or
// "decimal(10, 2)". The body is SQL statements separated by ";" that use
// the parameters by name (@param), and two statements of its own:
// "SET @param = expression" and "RETURN [expression]".
//
//   { [? =] CALL name [( arg [, arg]... )] }
//
// An argument is "?" (a parameter marker) or DEFAULT (the parameter is
// null). A name may carry an owner ("dbo.name"), which is ignored.
#pragma once

#include <string>
#include <vector>

namespace oledb {

struct ProcedureParameterDef {
    std::string name;     // with its "@"
    std::string declared; // the declared type as written
    bool input = true;
    bool output = false;
};

struct ProcedureDef {
    std::string name;
    std::vector<ProcedureParameterDef> parameters;
    std::string returns; // the declared type of the return value; empty: none
    std::string body;
};

// True when the text's first two words are CREATE PROCEDURE (or PROC).
bool is_create_procedure(const std::string& text);
// The procedure a "DROP PROCEDURE name" text names, else empty.
std::string drop_procedure_name(const std::string& text);
// Reads a definition; false with the reason in *error.
bool parse_procedure_definition(const std::string& text, ProcedureDef* def, std::string* error);

struct CallArgument {
    bool marker = false; // "?"; otherwise DEFAULT
};

struct CallEscape {
    bool returnValue = false;
    std::string name; // without its owner
    std::vector<CallArgument> arguments;
};

// True when the text is a call escape (begins with "{" after blanks).
bool is_call_escape(const std::string& text);
// Reads a call escape; false with the reason in *error.
bool parse_call_escape(const std::string& text, CallEscape* call, std::string* error);

// The statements of a body, split at the ";" that are outside quotes and
// comments; blank statements are dropped.
std::vector<std::string> split_body(const std::string& body);

// One statement of a body: SET @name = expression, RETURN [expression], or
// a statement of SQL.
struct BodyStatement {
    enum Kind { Sql, Set, Return } kind = Sql;
    std::string name;       // SET: the parameter, with its "@"
    std::string expression; // SET and RETURN (may be empty for RETURN)
};
BodyStatement classify_statement(const std::string& statement);

} // namespace oledb
