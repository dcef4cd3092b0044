// What qshost reads from a person: command lines, with their words and
// numbers, and scripts of one command a line. Pure text work, no driver.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace qshost {

// One command: its first word and the rest of the line, blanks (and a
// line's CR) around both dropped. A blank line, or one whose first word
// begins with #, gives an empty name.
struct Command {
    std::string name;
    std::string rest;
};
Command parse_command(std::string_view line);

// `set FIELD TEXT`: the field's name and its text (which may be empty).
struct SetField {
    std::string field;
    std::string text;
};
SetField parse_set(std::string_view rest);

// The words of `request CODE [ARG]...`: a code and at most seven argument
// words, each a whole decimal number that fits its field. False with the
// reason in error otherwise.
constexpr size_t kMaxRequestArgs = 7;
struct RequestWords {
    int32_t code = 0;
    std::vector<intptr_t> args;
};
bool parse_request(std::string_view rest, RequestWords& out, std::string& error);

// Whether a statement's first word says it changes rows (insert, update,
// delete, replace, merge): the rows such a statement affected are worth
// telling, the count after any other is not.
bool changes_rows(std::string_view statement);

// A whole decimal number in [min, max]; false for anything else.
bool parse_number(std::string_view text, long long min, long long max, long long& value);

// Reads a script a line at a time: a line ends with LF or CR LF, and a
// UTF-8 byte-order mark before the first line is dropped.
class ScriptReader {
public:
    explicit ScriptReader(std::istream& in) : in_(in) {}
    bool next(std::string& line);
    // The number of the line next() gave last (1 for the first).
    unsigned line_number() const { return line_; }

private:
    std::istream& in_;
    unsigned line_ = 0;
};

} // namespace qshost
