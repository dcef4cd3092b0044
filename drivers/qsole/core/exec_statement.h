// The text of an exec statement, a procedure call in the DBMS's own words:
//
//   EXEC[UTE] [@variable =] name [@param = value [OUT|OUTPUT|IN]] [, ...]
//
// A value is a quoted string ('it''s'), a binary literal whose value is
// the bytes of its hex digits (x'01ff'), an escape whose value is the text
// between its first two quotes ({d '2024-02-29'}), or a word running to a
// blank or a comma (42, null). These routines only read the text; the
// driver matches the arguments to the procedure's parameters
// (ole_exec_parse.cpp). Names and values are read a character at a time,
// so a double-byte character whose second byte is "@" or "=" stays whole.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace exec_text {

struct ExecHead {
    bool returnForm = false;       // "@variable = name": the call takes the return value
    std::string name;              // the procedure as written
    size_t rest = 0;               // where the arguments begin (past white space)
    bool outputArguments = false;  // an argument is marked OUT or OUTPUT
};

// Reads the keyword, the return-value form and the name; false when the
// name is missing or is not a procedure name (ValidProcedureName).
bool ParseExecHead(const char* text, ExecHead* head);

// A name of at most three parts (catalog.owner.name), none of them empty
// and none holding white space.
bool ValidProcedureName(const std::string& name);

enum class Direction { None, In, Out };

struct ExecArgument {
    std::string name;   // with its "@"
    std::string value;  // unquoted; a binary literal's bytes
    bool quoted = false;
    Direction direction = Direction::None;
};

// What a parse error reports: the text is not a parameter of the
// procedure, was marked OUTPUT on an input parameter, or is where the
// syntax broke.
struct ExecError {
    enum Kind { NotParameter, NotOutput, Syntax } kind = Syntax;
    std::string text;
};

// Reads the arguments one by one and hands each to match, which answers
// false to stop (having said why itself). False on a syntax error, with
// *error filled, or when match stopped.
bool ParseExecArguments(const char* text, const std::function<bool(const ExecArgument&)>& match,
                        ExecError* error);

// The message of a parse error for the procedure named.
std::string ExecErrorMessage(const ExecError& error, const std::string& procedure);

} // namespace exec_text
