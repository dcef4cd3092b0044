/*
 * Reads the text of an exec statement in two stages. ParseExecHead finds the optional return-value
 * form, the procedure name and the offset where the arguments start; ParseExecArguments then walks
 * the argument list and hands each argument to the caller's match function, stopping at the first
 * failure. An ExecError carries the reason, and ExecErrorMessage words it. The helpers keep no
 * state: they take zero-terminated text and an index, and return the index where they stopped.
 */
#include "exec_statement.h"

#include "dbcs.h"
#include "w32/codepage.h"

namespace exec_text {

namespace {

// The longest parameter name and the longest piece of text a message quotes.
constexpr size_t kMaxName = 200;

bool White(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The bytes of the character at t[i]: 2 for a lead byte with its trail.
size_t CharSize(const char* t, size_t i) {
    // A lead byte directly before the terminator counts as one byte, so a scan cannot step over
    // the end of the text.
    return IsMultiByteCodePage() && IsDBCSLeadByte(static_cast<unsigned char>(t[i])) && t[i + 1] ? 2 : 1;
}

// The terminator is not white space, so the loop ends there at the latest.
size_t SkipWhite(const char* t, size_t i) {
    while (White(t[i])) ++i;
    return i;
}

// Runs on from i by whole characters while stop answers false for the
// single-byte character there.
template <class Stop>
size_t RunTo(const char* t, size_t i, Stop stop) {
    // A two-byte character is never offered to stop, because its trail byte can equal a delimiter:
    // in code page 932 it may be 0x7D, the code of '}'. If nothing stops the run, the result is
    // the index of the terminator, so callers look at the character there.
    while (t[i]) {
        size_t n = CharSize(t, i);
        if (n == 1 && stop(t[i])) break;
        i += n;
    }
    return i;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (Upper(c) >= 'A' && Upper(c) <= 'F'); }
// Expects a character IsHexDigit accepts: '7' gives 7, 'f' gives 'F' - 'A' + 10 = 15.
int HexValue(char c) { return c <= '9' ? c - '0' : Upper(c) - 'A' + 10; }

bool SameWord(const std::string& word, const char* upper) {
    size_t k = 0;
    for (; k < word.size() && upper[k]; ++k)
        if (Upper(word[k]) != upper[k]) return false;
    // Both must end together, so "OUTPUT" does not match "OUT" after its first three letters.
    return k == word.size() && !upper[k];
}

// At most max bytes of text, never half a character.
std::string Cut(const std::string& text, size_t max) {
    return text.substr(0, DbcsFittingLength(text.c_str(), text.size(), max));
}

// An OUT or OUTPUT word after white space, at the end or before a comma.
bool HasOutputWord(const char* rest) {
    std::string upper;
    for (const char* c = rest; *c; ++c) upper += Upper(*c);
    for (size_t at = upper.find("OUT"); at != std::string::npos; at = upper.find("OUT", at + 1)) {
        // White space is required in front, so the end of a name such as "@layout" is not taken
        // for the word.
        if (at == 0 || !White(upper[at - 1])) continue;
        size_t end = at + 3;
        if (upper.compare(end, 3, "PUT") == 0) end += 3;
        end = SkipWhite(upper.c_str(), end);
        if (end == upper.size() || upper[end] == ',') return true;
    }
    return false;
}

// One value from t[*i] on, and the direction word after it.
bool ParseValue(const char* t, size_t* at, ExecArgument* arg) {
    // *at moves only on success; after a failure arg may already hold part of a value.
    size_t i = SkipWhite(t, *at);
    if (t[i] == '{') {
        // An escape: the value is what its first two quotes hold; it must
        // be closed.
        size_t open = RunTo(t, i + 1, [](char c) { return c == '\'' || c == '"' || c == '}'; });
        if (t[open] != '\'') return false;
        size_t close = RunTo(t, open + 1, [](char c) { return c == '\'' || c == '"'; });
        if (t[close] != '\'') return false;
        // For {d '2024-02-29'} the quotes are at offsets 3 and 14, which gives 14 - 3 - 1 = 10
        // characters. The word before the first quote is skipped, not checked.
        arg->value.assign(t + open + 1, close - open - 1);
        arg->quoted = true;
        size_t brace = RunTo(t, close + 1, [](char c) { return c == '}'; });
        if (t[brace] != '}') return false;
        i = brace + 1;
    } else if ((t[i] == 'x' || t[i] == 'X') && t[i + 1] == '\'') {
        // A binary literal: the bytes its pairs of hex digits stand for.
        i += 2;
        // Only whole pairs are taken: x'012' yields one byte and stops at the '2', which the quote
        // check below refuses. The value may contain zero bytes, so its length counts, not a
        // terminator.
        for (; IsHexDigit(t[i]) && IsHexDigit(t[i + 1]); i += 2)
            arg->value += char(HexValue(t[i]) << 4 | HexValue(t[i + 1]));
        if (t[i] != '\'') return false;
        ++i;
        arg->quoted = true;
    } else if (t[i] == '\'') {
        // A quoted string; a doubled quote stands for one.
        ++i;
        for (;;) {
            if (!t[i]) return false;
            if (t[i] == '\'') {
                // A quote followed by another adds one quote and goes on, so 'it''s' becomes it's;
                // a single one ends the string.
                if (t[i + 1] != '\'') break;
                arg->value += '\'';
                i += 2;
                continue;
            }
            size_t n = CharSize(t, i);
            arg->value.append(t + i, n);
            i += n;
        }
        ++i;
        arg->quoted = true;
    } else {
        // quoted is not set here, which lets the caller tell a bare null from the text 'null'.
        size_t end = RunTo(t, i, [](char c) { return White(c) || c == ','; });
        arg->value.assign(t + i, end - i);
        i = end;
    }
    // Whatever follows the value must be a direction word, a comma or the end. In "@name = 'x'
    // @count = 1" the missing comma makes "@count" the word here, and the value is refused.
    size_t word = SkipWhite(t, i);
    size_t end = RunTo(t, word, [](char c) { return White(c) || c == ','; });
    if (end > word) {
        std::string w(t + word, end - word);
        if (SameWord(w, "OUT") || SameWord(w, "OUTPUT")) arg->direction = Direction::Out;
        else if (SameWord(w, "IN")) arg->direction = Direction::In;
        else return false;
        i = end;
    }
    *at = i;
    return true;
}

} // namespace

bool ValidProcedureName(const std::string& name) {
    if (name.empty()) return false;
    int dots = 0;
    size_t part = 0;
    for (size_t i = 0; i < name.size();) {
        char c = name[i];
        if (White(c) || !c) return false;
        if (c == '.') {
            // Refuses an empty part and a fourth one. In "a..b" the second dot sits at index 2,
            // where the new part has just begun.
            if (i == part || ++dots > 2) return false;
            part = i + 1;
        }
        i += CharSize(name.c_str(), i);
    }
    // False when the name ends in a dot, since the last part would be empty.
    return part < name.size();
}

bool ParseExecHead(const char* t, ExecHead* head) {
    *head = ExecHead{};
    size_t i = SkipWhite(t, 0);
    // Running on to the next white space passes EXECUTE as well as EXEC. Text without the word is
    // read from its first word.
    if (Upper(t[i]) == 'E' && Upper(t[i + 1]) == 'X' && Upper(t[i + 2]) == 'E' && Upper(t[i + 3]) == 'C')
        i = RunTo(t, i, White);
    i = SkipWhite(t, i);
    size_t word = RunTo(t, i, [](char c) { return White(c) || c == '='; });
    size_t after = SkipWhite(t, word);
    // In "@rc = add_stock" the first word is followed by '=', so the name comes after it; in
    // "add_stock @name = 'x'" it is followed by '@' and is the name itself.
    if (t[after] == '=') {
        head->returnForm = true;
        i = SkipWhite(t, after + 1);
    }
    size_t end = RunTo(t, i, [](char c) { return White(c) || c == '@'; });
    head->name.assign(t + i, end - i);
    if (!ValidProcedureName(head->name)) return false;
    head->rest = SkipWhite(t, end);
    // Searched from end, not from rest, because HasOutputWord needs to see the white space before
    // the word. The flag stays false for the return-value form.
    head->outputArguments = t[head->rest] && !head->returnForm && HasOutputWord(t + end);
    return true;
}

// Needs at least one argument: an empty text is a syntax error near ",". Arguments are matched as
// they are read, so match may already have accepted some when a later one fails.
bool ParseExecArguments(const char* t, const std::function<bool(const ExecArgument&)>& match, ExecError* error) {
    size_t i = 0;
    for (;;) {
        i = SkipWhite(t, i);
        if (t[i] != '@') {
            size_t end = RunTo(t, i, [](char c) { return White(c) || c == ',' || c == '='; });
            // A trailing comma ends up here with nothing left to read and is reported as an error
            // near ",".
            if (end == i) *error = {ExecError::Syntax, t[i] ? std::string(1, t[i]) : std::string(",")};
            else *error = {ExecError::NotParameter, Cut(std::string(t + i, end - i), kMaxName)};
            return false;
        }
        ExecArgument arg;
        size_t end = RunTo(t, i, [](char c) { return White(c) || c == ',' || c == '='; });
        arg.name.assign(t + i, end - i);
        if (arg.name.size() > kMaxName) {
            *error = {ExecError::NotParameter, Cut(arg.name, kMaxName + 1)};
            return false;
        }
        i = SkipWhite(t, end);
        // The index is moved past '=' only once that character is confirmed, and ParseValue then
        // advances the same variable beyond the value.
        if (t[i] != '=' || !ParseValue(t, &(++i), &arg)) {
            *error = {ExecError::Syntax, arg.name};
            return false;
        }
        // No error is set here when match refuses, so match has to record its own reason.
        if (!match(arg)) return false;
        i = SkipWhite(t, i);
        if (!t[i]) return true;
        if (t[i] != ',') {
            *error = {ExecError::Syntax, arg.name};
            return false;
        }
        ++i;
    }
}

// procedure is used only for an unknown parameter. The parser above never sets NotOutput itself.
std::string ExecErrorMessage(const ExecError& error, const std::string& procedure) {
    switch (error.kind) {
    case ExecError::NotParameter: return error.text + " is not a parameter for procedure " + procedure;
    case ExecError::NotOutput:
        return error.text + " was defined as OUTPUT but the actual parameter not declared OUTPUT.";
    default: return "Syntax Error near " + error.text;
    }
}

} // namespace exec_text
