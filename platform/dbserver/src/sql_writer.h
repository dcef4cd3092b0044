// SQLite's text of a statement, written by the server from its own tokens.
// Whatever a client sends is read once, into tokens (lexemes(), then the
// resolver and the translation); SQLite compiles only what is written
// here from them, token by token and by kind: a word as a keyword or a
// plain name, a name in quotes re-quoted, a string re-escaped, a number in
// the forms the dialect has, a variable as a parameter of the server's
// naming, an operator from the dialect's list, and the server's own names,
// words and notes. So no byte reaches SQLite that the server did not read
// as SQLite reads it, and a token the dialect does not have (SQLite's
// $name, :name and ?, a name in backquotes, an operator of SQLite's alone)
// is refused with a syntax message.
//
// Each kind is written in one member function of SqlWriter: a later step
// that writes an operator or an expression otherwise (by the types of its
// operands, say) changes it there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sql_tokens.h"

namespace dbserver {

struct WriteOptions {
    // The numbered parameters (?1 to ?n) the text may hold: the values cut
    // out of a statement kept prepared. None in a client's own text.
    int parameters = 0;
};

class SqlWriter {
public:
    explicit SqlWriter(WriteOptions options = {}) : options_(options) {}

    // The tokens as SQLite's text into sql; false with the server's message
    // (102, 105 ...) for the first token that cannot be written.
    bool write(const std::vector<Token>& tokens, std::string& sql, Message& error);

private:
    // Each writes one token's text at the end of text; false with the
    // message.
    bool word(const Token& t, std::string& text);
    bool quoted(const Token& t, std::string& text);
    bool string(const Token& t, std::string& text);
    bool number(const Token& t, std::string& text);
    bool variable(const Token& t, std::string& text);
    bool parameter(const Token& t, std::string& text);
    bool op(const Token& t, std::string& text);
    bool name(const Token& t, std::string& text);
    bool note(const Token& t, std::string& text);
    bool put(const Token& t, std::string& text);
    // Whether two tokens written side by side would read as another
    // token (--, "a""b", @a(, 1.5 ...): a blank then goes between them.
    static bool apart(const Token& before, const Token& after);
    bool refuse(Message m);
    bool near(const Token& t);

    WriteOptions options_;
    Message error_;
};

// SQLite's text of a client's tokens (translated, names resolved), or
// false with the message.
bool write_sql(const std::vector<Token>& tokens, std::string& sql, Message& error, WriteOptions options = {});

// The parameter a variable of the dialect is bound as: @name itself when
// its name is plain (letters, digits and _ of ASCII), else @$ and the hex
// digits of its bytes, which SQLite reads as one parameter and no plain
// name is.
std::string variable_parameter(std::string_view variable);
// The variable a parameter SQLite names stands for; empty when it stands
// for none.
std::string parameter_variable(std::string_view parameter);

// The server's messages for text that cannot be read.
Message syntax_error(std::string_view near);
Message unclosed_quote(std::string_view rest);

} // namespace dbserver
