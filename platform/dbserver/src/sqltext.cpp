// Statement texts: splitting a batch into statements, the translation of
// the server's dialect into SQLite's, and the redaction of passwords.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>
#include <tuple>

#include "catalog_text.h"
#include "dbserver/dbcs_text.h"
#include "ddl_text.h"
#include "internal.h"

namespace dblib {
namespace {

struct Token {
    Tok kind;
    std::string text;
    std::string lower;   // words and variables, lower-cased
};

// Character classes of statement text, for ASCII as the server reads it
// (every byte from 0x80 is part of a word).
bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool hex_digit(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool word_char(char c) {
    return letter(c) || digit(c) || c == '_' || c == '#' || c == '$' ||
           (static_cast<unsigned char>(c) >= 0x80);
}

// A word lower-cased in place of a string, for words that are compared
// with keywords (no keyword is longer than 15 letters).
class SmallWord {
public:
    SmallWord() = default;
    explicit SmallWord(std::string_view w) {
        size_ = w.size() < sizeof text_ ? w.size() : sizeof text_;
        for (size_t i = 0; i < size_ && i < w.size(); ++i)
            text_[i] = static_cast<char>(w[i] >= 'A' && w[i] <= 'Z' ? w[i] - 'A' + 'a' : w[i]);
    }
    std::string_view view() const { return size_ < sizeof text_ ? std::string_view(text_, size_) : std::string_view(); }
    bool operator==(std::string_view other) const { return view() == other && !other.empty(); }
    bool empty() const { return size_ == 0; }

private:
    char text_[16] = {};
    size_t size_ = 0;
};

std::vector<Token> tokenize(const std::string& s) {
    std::vector<Token> out;
    for (size_t i = 0; i < s.size();) {
        Lexeme x = scan_token(s, i);
        Token t{x.kind, s.substr(x.begin, x.end - x.begin), {}};
        if (x.kind == Tok::Word || x.kind == Tok::Var) t.lower = lowered(t.text);
        out.push_back(std::move(t));
        i = x.end;
    }
    return out;
}

// Words that begin a statement.
bool statement_word(std::string_view lower) {
    auto any = [&](std::initializer_list<std::string_view> words) {
        for (std::string_view w : words)
            if (lower == w) return true;
        return false;
    };
    switch (lower.size()) {
    case 2: return lower == "if";
    case 3: return any({"set", "use", "end"});
    case 4: return any({"drop", "dump", "exec", "save", "else"});
    case 5: return any({"alter", "begin", "grant", "print"});
    case 6: return any({"commit", "create", "delete", "insert", "return", "revoke", "select", "update"});
    case 7: return any({"declare", "execute", "setuser", "waitfor"});
    case 8: return any({"rollback", "truncate"});
    case 9: return lower == "raiserror";
    case 10: return lower == "checkpoint";
    default: return false;
    }
}


// Index of the previous token that is not blank, or -1.
long prev_solid(const std::vector<Token>& t, long i) {
    for (--i; i >= 0; --i)
        if (t[i].kind != Tok::Space) return i;
    return -1;
}

} // namespace

Lexeme scan_token(std::string_view s, size_t i) {
    const size_t n = s.size(), from = i;
    auto done = [&](Tok kind) { return Lexeme{kind, from, i}; };
    char c = s[i];
    if (blank(c)) {
        while (i < n && blank(s[i])) ++i;
        return done(Tok::Space);
    }
    if (c == '-' && i + 1 < n && s[i + 1] == '-') {
        while (i < n && s[i] != '\n') ++i;
        return done(Tok::Space);
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
        size_t end = s.find("*/", i + 2);
        i = end == std::string_view::npos ? n : end + 2;
        return done(Tok::Space);
    }
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
        // To the closing quote; a doubled one stands for itself ([a]]b] too).
        const char close = c == '[' ? ']' : c;
        for (++i;;) {
            size_t q = find_quote(s, close, i);
            if (q == std::string_view::npos) {
                i = n;
                break;
            }
            i = q + 1;
            if (i < n && s[i] == close) {
                ++i;
                continue;
            }
            break;
        }
        return done(c == '\'' ? Tok::String : Tok::Quoted);
    }
    if (c == '@') {
        ++i;
        while (i < n && (word_char(s[i]) || s[i] == '@')) ++i;
        return done(Tok::Var);
    }
    if (digit(c) || (c == '.' && i + 1 < n && digit(s[i + 1]))) {
        if (c == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
            i += 2;
            while (i < n && hex_digit(s[i])) ++i;
        } else {
            while (i < n && (digit(s[i]) || s[i] == '.')) ++i;
            if (i < n && (s[i] == 'e' || s[i] == 'E')) {
                ++i;
                if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
                while (i < n && digit(s[i])) ++i;
            }
        }
        return done(Tok::Number);
    }
    if (word_char(c)) {
        while (i < n && word_char(s[i])) ++i;
        return done(Tok::Word);
    }
    ++i;
    if (i < n && ((c == '<' && (s[i] == '=' || s[i] == '>')) || (c == '>' && s[i] == '=') ||
                  (c == '!' && (s[i] == '=' || s[i] == '<' || s[i] == '>')) ||
                  (c == '*' && s[i] == '=') || (c == '=' && s[i] == '*')))
        ++i;
    return done(Tok::Op);
}

Message server_message(int number, int severity, const std::string& text) {
    Message m;
    m.kind = kServerMessage;
    m.number = number;
    m.severity = severity;
    m.text = text;
    return m;
}

Message library_error(int number, int severity, const std::string& text) {
    Message m = server_message(number, severity, text);
    m.kind = kLibraryError;
    return m;
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

namespace {

// A text between quote characters, each quote in it doubled.
std::string enclosed(const std::string& text, char quote) {
    std::string out(1, quote);
    for (char c : text) {
        out += c;
        if (c == quote) out += quote;
    }
    return out + quote;
}

} // namespace

std::string literal(const std::string& text) { return enclosed(text, '\''); }

std::string bracketed_name(std::string_view quoted) { return unquoted_name(quoted); }

std::string ident(const std::string& name) { return enclosed(name, '"'); }

std::vector<Statement> split_batch(const std::string& batch) {
    std::vector<Statement> out;
    std::vector<Lexeme> tokens;   // of the current statement
    tokens.reserve(64);
    SmallWord first;          // first word of the current statement
    SmallWord prev;           // the token before: a word lower-cased, an operator
    int depth = 0;
    int cases = 0;            // CASE expressions open at depth 0, whose END is theirs
    bool whole_rest = false;  // procedure, view and trigger bodies run to the end
    bool seen_set = false, seen_values = false;
    size_t start = 0;         // where the current statement begins
    auto flush = [&](size_t end) {
        std::string_view current(batch.data() + start, end - start);
        for (char c : current)
            if (!(c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
                Statement& statement = out.emplace_back();
                statement.text = current;
                statement.tokens.swap(tokens);
                for (Lexeme& k : statement.tokens) {
                    k.begin -= start;
                    k.end -= start;
                }
                break;
            }
        tokens.clear();
        first = SmallWord();
        seen_set = seen_values = false;
        cases = 0;
    };
    for (size_t i = 0; i < batch.size();) {
        const Lexeme k = scan_token(batch, i);
        i = k.end;
        if (k.kind == Tok::Space) continue;
        std::string_view text(batch.data() + k.begin, k.end - k.begin);
        if (k.kind == Tok::Op && text == "(") ++depth;
        if (k.kind == Tok::Op && text == ")" && depth > 0) --depth;
        if (!whole_rest && depth == 0 && k.kind == Tok::Op && text == ";") {
            flush(k.begin);
            start = k.end;
            prev = SmallWord(";");
            continue;
        }
        // Only words of up to 15 letters are compared with keywords.
        const SmallWord lower = (k.kind == Tok::Word || k.kind == Tok::Var) && text.size() < 16
                                    ? SmallWord(text)
                                    : SmallWord();
        // ELSE and END inside a CASE expression belong to it.
        bool in_case = false;
        if (depth == 0 && k.kind == Tok::Word) {
            if (lower == "case") ++cases;
            else if (cases > 0 && lower == "else") in_case = true;
            else if (cases > 0 && lower == "end") {
                --cases;
                in_case = true;
            }
        }
        if (!whole_rest && depth == 0 && k.kind == Tok::Word && !in_case && statement_word(lower.view()) &&
            !first.empty()) {
            bool continues = false;
            if (lower == "if")
                // drop table if exists, create table if not exists
                continues = prev == "table" || prev == "index" || prev == "view" || prev == "trigger" ||
                            prev == "procedure" || prev == "proc";
            else if (lower == "select")
                continues = prev == "union" || prev == "all" || prev == "as" || prev == "(" ||
                            prev == "exists" || prev == "in" ||
                            (first == "insert" && !seen_values) || first == "grant" || first == "revoke";
            else if (lower == "set")
                continues = (first == "update" && !seen_set) || prev == "delete" ||
                            prev == "update";
            else if (lower == "update" || lower == "delete" || lower == "insert" ||
                     lower == "execute" || lower == "exec")
                continues = prev == "on" || prev == "for" || prev == "," ||
                            first == "grant" || first == "revoke";
            else if (lower == "create" || lower == "drop" || lower == "alter" || lower == "dump")
                continues = first == "grant" || first == "revoke" || (first == "alter" && lower == "drop");
            if (!continues) {
                flush(k.begin);
                start = k.begin;
            }
        }
        tokens.push_back(k);
        if (first.empty() && k.kind == Tok::Word) {
            first = SmallWord(text);
        } else if (k.kind == Tok::Word && depth == 0) {
            if (lower == "set" && first == "update") seen_set = true;
            if (lower == "values") seen_values = true;
            if (lower == "select" && first == "insert") seen_values = true;
            if (first == "create" && (lower == "procedure" || lower == "proc" ||
                                      lower == "view" || lower == "trigger"))
                whole_rest = true;
        }
        prev = k.kind == Tok::Op ? SmallWord(text) : lower;
    }
    flush(batch.size());
    return out;
}

ProcedureCall parse_procedure_call(const std::string& statement) {
    std::vector<Token> t;
    for (Token& k : tokenize(statement))
        if (k.kind != Tok::Space) t.push_back(std::move(k));
    ProcedureCall call;
    size_t i = 0;
    if (i < t.size() && (t[i].lower == "exec" || t[i].lower == "execute")) ++i;
    // @status = name: the variable that receives the return status.
    if (i + 1 < t.size() && t[i].kind == Tok::Var && t[i + 1].text == "=") {
        call.status_variable = t[i].text;
        i += 2;
    }
    // A qualified name: the last part names the procedure; ;n is dropped.
    while (i < t.size()) {
        std::string part = t[i].kind == Tok::Quoted ? t[i].text.substr(1, t[i].text.size() - 2) : t[i].text;
        if (!part.empty()) call.name = part;
        ++i;
        if (i < t.size() && t[i].text == ".") { ++i; continue; }
        break;
    }
    if (i + 1 < t.size() && t[i].text == ";" && t[i + 1].kind == Tok::Number) i += 2;
    while (i < t.size()) {
        test::ProcedureArgument arg;
        if (i + 1 < t.size() && t[i].kind == Tok::Var && t[i + 1].text == "=") {
            arg.name = t[i].text;
            i += 2;
        }
        std::string value;
        bool first_token = true;
        for (; i < t.size() && t[i].text != ","; ++i) {
            const Token& k = t[i];
            if (k.kind == Tok::Word && (k.lower == "output" || k.lower == "out") && !first_token) {
                arg.output = true;
                continue;
            }
            if (first_token && k.kind == Tok::Word && k.lower == "null") arg.null = true;
            if (first_token && k.kind == Tok::Var) arg.variable = true;
            if (first_token && k.kind == Tok::String) arg.quoted = true;
            if (!first_token) arg.variable = false;
            if (k.kind == Tok::String) {
                std::string inner = k.text.substr(1, k.text.size() >= 2 ? k.text.size() - 2 : 0);
                for (size_t q = 0; q < inner.size(); ++q) {
                    value += inner[q];
                    if (inner[q] == '\'' && q + 1 < inner.size() && inner[q + 1] == '\'') ++q;
                }
            } else if (k.kind == Tok::Quoted) {
                value += unquoted_name(k.text);   // "text" and [text] pass as strings
            } else {
                value += k.text;
            }
            first_token = false;
        }
        if (arg.null) value.clear();
        arg.value = value;
        call.arguments.push_back(arg);
        if (i < t.size()) ++i;   // the comma
    }
    return call;
}

bool is_statement_word(const std::string& lower) { return statement_word(lower); }

bool returns_no_rows(const std::vector<Statement>& statements) {
    if (statements.size() != 1 || statements[0].tokens.empty()) return false;
    const Statement& s = statements[0];
    const SmallWord first(s.token(0));
    if (first == "commit" || first == "rollback" || first == "save") return true;
    if (first == "begin")
        return s.tokens.size() > 1 && (same_word(s.token(1), "tran") || same_word(s.token(1), "transaction"));
    if (!(first == "insert") && !(first == "update") && !(first == "delete")) return false;
    for (size_t k = 1; k < s.tokens.size(); ++k) {
        if (s.tokens[k].kind != Tok::Word) continue;
        const SmallWord w(s.token(k));
        if (w == "returning" || w == "exec" || w == "execute") return false;
    }
    return true;
}

std::vector<std::string> Statement::leading_words(size_t n) const {
    std::vector<std::string> out;
    out.reserve(std::min(n, tokens.size()));
    for (size_t k = 0; k < tokens.size() && out.size() < n; ++k) {
        std::string word(token(k));
        out.push_back(tokens[k].kind == Tok::Word || tokens[k].kind == Tok::Var ? lowered(std::move(word))
                                                                                : std::move(word));
    }
    return out;
}

std::vector<std::string> leading_words(std::string_view statement, size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < statement.size() && out.size() < n;) {
        const Lexeme k = scan_token(statement, i);
        i = k.end;
        if (k.kind == Tok::Space) continue;
        std::string text(statement.substr(k.begin, k.end - k.begin));
        out.push_back(k.kind == Tok::Word || k.kind == Tok::Var ? lowered(std::move(text)) : std::move(text));
    }
    return out;
}

bool same_word(std::string_view word, std::string_view lower) {
    if (word.size() != lower.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(word[i])) != lower[i]) return false;
    return true;
}

std::string unquoted_literal(std::string_view quoted) {
    std::string out;
    if (quoted.size() < 2) return out;
    std::string_view inner = quoted.substr(1, quoted.size() - 2);
    out.reserve(inner.size());
    for (size_t at = 0;;) {
        size_t q = inner.find('\'', at);
        if (q == std::string_view::npos || q + 1 >= inner.size()) {
            out.append(inner.substr(at));
            return out;
        }
        out.append(inner.substr(at, q + 1 - at));   // '' stands for one quote
        at = q + (inner[q + 1] == '\'' ? 2 : 1);
    }
}

namespace {

// A number as SQLite reads a literal: digits alone that fit in 64 bits are
// an integer, the rest real.
bool number_literal(std::string_view digits, bool negative, Literal& out) {
    if (digits.find_first_not_of("0123456789") == std::string_view::npos) {
        uint64_t magnitude = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        if (ec == std::errc() && end == digits.data() + digits.size() &&
            magnitude <= (negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX))) {
            out.kind = Literal::Integer;
            out.integer = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
            return true;
        }
    }
    double value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    out.kind = Literal::Real;
    out.real = negative ? -value : value;
    return true;
}

} // namespace

StatementShape statement_shape(const Statement& statement) {
    StatementShape shape;
    const std::string_view s = statement.text;
    const std::vector<Lexeme>& t = statement.tokens;
    auto text = [&](size_t k) { return statement.token(k); };
    auto op = [&](size_t k, char what) {
        return t[k].kind == Tok::Op && t[k].end == t[k].begin + 1 && s[t[k].begin] == what;
    };
    if (t.empty() || t[0].kind != Tok::Word) return shape;
    const SmallWord verb(text(0));
    const bool insert = verb == "insert";
    if (!insert && !(verb == "select") && !(verb == "update") && !(verb == "delete")) return shape;
    // What translates into the session's values is not kept.
    for (size_t k = 0; k < t.size(); ++k) {
        if (t[k].kind == Tok::Var || op(k, '?')) return shape;
        if (t[k].kind == Tok::Word && k + 1 < t.size() && op(k + 1, '(')) {
            const SmallWord w(text(k));
            if (w == "user_name" || w == "user" || w == "suser_name" || w == "app_name" ||
                w == "host_name" || w == "db_name")
                return shape;
        }
    }
    shape.reusable = true;
    shape.verb = verb.view();
    shape.values.reserve(8);

    // An insert's values that are a literal alone become parameters.
    std::vector<std::pair<size_t, size_t>> cuts;   // text replaced, in order
    cuts.reserve(8);
    auto element = [&](size_t a, size_t b) {       // the tokens [a, b) of one value
        Literal value;
        bool literal = false;
        if (b == a + 1 && t[a].kind == Tok::String) {
            std::string_view quoted = text(a);
            if (quoted.size() < 2 || quoted.back() != '\'') return;
            value.text = quoted.substr(1, quoted.size() - 2);
            value.doubled = value.text.find('\'') != std::string_view::npos;
            value.kind = Literal::Text;
            literal = true;
        } else if ((b == a + 1 || (b == a + 2 && (op(a, '-') || op(a, '+')))) &&
                   t[b - 1].kind == Tok::Number) {
            std::string_view digits = text(b - 1);
            bool hex = digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
            literal = !hex && number_literal(digits, b == a + 2 && op(a, '-'), value);
        }
        if (!literal) return;
        cuts.emplace_back(t[a].begin, t[b - 1].end);
        shape.values.push_back(std::move(value));
    };
    if (insert) {
        int depth = 0;
        bool values = false;
        size_t from = 0;
        for (size_t k = 1; k < t.size(); ++k) {
            if (op(k, '(')) {
                if (++depth == 1) from = k + 1;
            } else if (op(k, ')')) {
                if (depth == 1 && values) element(from, k);
                if (depth > 0) --depth;
            } else if (depth == 1 && values && op(k, ',')) {
                element(from, k);
                from = k + 1;
            } else if (depth == 0 && t[k].kind == Tok::Word && same_word(text(k), "values")) {
                values = true;
            }
        }
    }
    shape.text.reserve(s.size());
    size_t at = 0;
    char number[24];
    for (size_t i = 0; i < cuts.size(); ++i) {
        shape.text.append(s.substr(at, cuts[i].first - at));
        shape.text += '?';
        auto [end, ec] = std::to_chars(number, number + sizeof number, i + 1);
        shape.text.append(number, end);
        at = cuts[i].second;
    }
    shape.text.append(s.substr(at));
    return shape;
}

namespace {

size_t next_solid_index(const std::vector<Token>& t, size_t from) {
    size_t j = from + 1;
    while (j < t.size() && t[j].kind == Tok::Space) ++j;
    return j;
}

// Index of the ) that closes the ( at open, or t.size().
size_t closing(const std::vector<Token>& t, size_t open) {
    int d = 0;
    for (size_t j = open; j < t.size(); ++j) {
        if (t[j].text == "(") ++d;
        if (t[j].text == ")" && --d == 0) return j;
    }
    return t.size();
}

// Identity columns of a create table become SQLite's auto-numbered integer
// keys: "id int identity(1,1) not null" gives "id integer primary key
// autoincrement not null". A table that has another primary key keeps the
// column as declared, without the numbering.
std::vector<Token> identity_columns(const std::vector<Token>& t) {
    std::vector<int> depth(t.size());
    int d = 0;
    bool has_identity = false;
    for (size_t i = 0; i < t.size(); ++i) {
        depth[i] = d;
        if (t[i].text == "(") ++d;
        if (t[i].text == ")") --d;
        if (t[i].kind == Tok::Word && t[i].lower == "identity" && d == 1) has_identity = true;
    }
    if (!has_identity) return t;
    for (size_t i = 0; i < t.size(); ++i) {
        if (!(t[i].kind == Tok::Word && t[i].lower == "identity" && depth[i] == 1)) continue;
        // The column's first token follows the nearest ( or , of the list.
        long start = static_cast<long>(i) - 1;
        while (start >= 0 && !(depth[start] <= 1 && (t[start].text == "," || t[start].text == "(") &&
                               (t[start].text == "," ? depth[start] == 1 : depth[start] == 0)))
            --start;
        // The column ends at the next , of the list or with the list.
        size_t col_end = i;
        while (col_end < t.size() && !(depth[col_end] == 1 && t[col_end].text == ",") &&
               depth[col_end] >= 1)
            ++col_end;
        // Another primary key in the statement keeps the declared type.
        bool other_key = false;
        for (size_t j = 0; j + 2 < t.size(); ++j)
            if (t[j].lower == "primary" && (static_cast<long>(j) <= start || j >= col_end))
                other_key = true;
        // The seed and increment after identity are dropped.
        size_t after = i + 1;
        size_t look = next_solid_index(t, i);
        if (look < t.size() && t[look].text == "(") after = std::min(closing(t, look) + 1, t.size());
        std::vector<Token> rebuilt(t.begin(), t.begin() + (start + 1));
        size_t name = static_cast<size_t>(start + 1);
        while (name < i && t[name].kind == Tok::Space) rebuilt.push_back(t[name++]);
        // "identity" with no column before it declares nothing: left as
        // it stands, for SQLite to refuse.
        if (name == i) continue;
        // Whether the column itself is declared the primary key ("primary
        // key" among its own tokens).
        auto key_at = [&](size_t j) {
            if (t[j].lower != "primary") return size_t(0);
            size_t k = j + 1;
            while (k < col_end && t[k].kind == Tok::Space) ++k;
            return k < col_end && t[k].lower == "key" ? k : size_t(0);
        };
        bool declared_key = false;
        size_t key_name = 0;   // the name of "constraint name primary key", which goes with the key
        for (size_t j = after; j < col_end && j < t.size(); ++j) {
            if (!key_at(j)) continue;
            declared_key = true;
            long n = prev_solid(t, static_cast<long>(j));
            long c = n >= 0 ? prev_solid(t, n) : -1;
            if (c >= static_cast<long>(after) && t[static_cast<size_t>(c)].lower == "constraint")
                key_name = static_cast<size_t>(n);
        }
        // The catalog learns from a note what SQLite cannot keep: that the
        // column is an identity, and the type it was declared with.
        if (other_key) {
            rebuilt.insert(rebuilt.end(), t.begin() + static_cast<long>(name), t.begin() + static_cast<long>(i));
            rebuilt.push_back({Tok::Space, identity_note("", false, false) + " ", {}});
        } else {
            std::string type;
            for (size_t j = name + 1; j < i; ++j) type += t[j].text;
            size_t a = type.find_first_not_of(" \t\r\n"), b = type.find_last_not_of(" \t\r\n");
            type = a == std::string::npos ? "" : type.substr(a, b - a + 1);
            rebuilt.push_back(t[name]);
            rebuilt.push_back({Tok::Space, " ", {}});
            if (key_name) {
                rebuilt.push_back({Tok::Word, "integer constraint", "integer constraint"});
                rebuilt.push_back({Tok::Space, " ", {}});
                rebuilt.push_back(t[key_name]);
                rebuilt.push_back({Tok::Word, " primary key autoincrement", " primary key autoincrement"});
            } else {
                rebuilt.push_back({Tok::Word, "integer primary key autoincrement", "integer primary key autoincrement"});
            }
            rebuilt.push_back({Tok::Space, " " + identity_note(type, true, declared_key), {}});
        }
        for (size_t j = after; j < t.size(); ++j) {
            // The column's own "[constraint name] primary key" is in the
            // replacement already.
            if (!other_key && j < col_end) {
                if (size_t k = key_at(j)) {
                    j = k;
                    continue;
                }
                if (key_name && (j == key_name || (j + 2 <= key_name && t[j].lower == "constraint" &&
                                                   prev_solid(t, static_cast<long>(key_name)) == static_cast<long>(j))))
                    continue;
            }
            rebuilt.push_back(t[j]);
        }
        return identity_columns(rebuilt);   // the next identity column, if any
    }
    return t;
}

// A token as SQLite reads it: a name in brackets, where the dialect doubles
// a closing bracket inside, goes in double quotes.
std::string sqlite_name(const Token& k) {
    if (k.kind == Tok::Quoted && !k.text.empty() && k.text[0] == '[') return ident(unquoted_name(k.text));
    return k.text;
}

// A column default that calls a function ("default getdate()") stands in
// parentheses, as SQLite wants an expression there.
std::vector<Token> parenthesised_defaults(const std::vector<Token>& t) {
    std::vector<Token> out;
    out.reserve(t.size() + 4);
    for (size_t i = 0; i < t.size(); ++i) {
        out.push_back(t[i]);
        if (!(t[i].kind == Tok::Word && t[i].lower == "default")) continue;
        size_t name = next_solid_index(t, i);
        size_t open = name < t.size() ? next_solid_index(t, name) : t.size();
        if (!(name < t.size() && t[name].kind == Tok::Word && open < t.size() && t[open].text == "(")) continue;
        size_t close = closing(t, open);
        if (close == t.size()) continue;
        out.push_back({Tok::Op, " (", {}});
        for (size_t j = i + 1; j <= close; ++j) out.push_back(t[j]);
        out.push_back({Tok::Op, ")", {}});
        i = close;
    }
    return out;
}

// convert(type, expression[, style]) becomes cast(expression as type);
// date types stay text, as the server keeps them.
std::vector<Token> convert_calls(const std::vector<Token>& t) {
    std::vector<Token> out;
    for (size_t i = 0; i < t.size(); ++i) {
        size_t open = next_solid_index(t, i);
        if (!(t[i].kind == Tok::Word && t[i].lower == "convert" && open < t.size() &&
              t[open].text == "(")) {
            out.push_back(t[i]);
            continue;
        }
        size_t close = closing(t, open);
        std::vector<size_t> commas;
        int d = 0;
        for (size_t j = open + 1; j < close; ++j) {
            if (t[j].text == "(") ++d;
            if (t[j].text == ")") --d;
            if (d == 0 && t[j].text == ",") commas.push_back(j);
        }
        if (close == t.size() || commas.empty()) {
            out.push_back(t[i]);
            continue;
        }
        size_t expr_end = commas.size() > 1 ? commas[1] : close;
        std::string type;
        for (size_t j = open + 1; j < commas[0]; ++j) type += t[j].text;
        size_t a = type.find_first_not_of(" \t\r\n");
        type = a == std::string::npos ? "" : type.substr(a);
        std::string base = lowered(type.substr(0, type.find('(')));
        while (!base.empty() && std::isspace(static_cast<unsigned char>(base.back()))) base.pop_back();
        if (base == "datetime" || base == "smalldatetime") type = "text";
        out.push_back({Tok::Word, "cast", "cast"});
        out.push_back({Tok::Op, "(", {}});
        std::vector<Token> expr(t.begin() + static_cast<long>(commas[0] + 1),
                                t.begin() + static_cast<long>(expr_end));
        for (const Token& e : convert_calls(expr)) out.push_back(e);
        out.push_back({Tok::Word, " as " + type, " as " + lowered(type)});
        out.push_back({Tok::Op, ")", {}});
        i = close;
    }
    return out;
}

// Character columns of a new table compare without regard to case, as
// the server's default sort order does.
std::vector<Token> case_insensitive_columns(const std::vector<Token>& t) {
    static const std::set<std::string> kCharTypes = {"char", "varchar", "nchar", "nvarchar",
                                                     "text", "ntext", "sysname", "character"};
    std::vector<Token> out;
    int depth = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        out.push_back(t[i]);
        if (t[i].text == "(") ++depth;
        if (t[i].text == ")") --depth;
        if (depth != 1 || t[i].kind != Tok::Word || !kCharTypes.count(t[i].lower)) continue;
        long name = prev_solid(t, static_cast<long>(i));
        long before = name >= 0 ? prev_solid(t, name) : -1;
        if (name < 0 || (t[name].kind != Tok::Word && t[name].kind != Tok::Quoted) || before < 0 ||
            (t[before].text != "(" && t[before].text != ","))
            continue;
        size_t next = next_solid_index(t, i);
        if (next < t.size() && t[next].text == "(") {
            size_t close = closing(t, next);
            if (close == t.size()) continue;
            for (size_t j = i + 1; j <= close; ++j) out.push_back(t[j]);
            i = close;
            next = next_solid_index(t, i);
        }
        if (next < t.size() && t[next].lower == "collate") continue;
        out.push_back({Tok::Word, " collate nocase", " collate nocase"});
    }
    return out;
}

} // namespace

std::string translate_statement(const std::string& statement, const TranslateContext& ctx) {
    std::vector<Token> t = tokenize(statement);
    auto is_owner = [&](const std::string& name) {
        std::string l = lowered(name);
        for (const std::string& o : ctx.owners)
            if (lowered(o) == l) return true;
        return false;
    };
    std::string first, second;
    for (const Token& k : t) {
        if (k.kind != Tok::Word) continue;
        if (first.empty()) first = k.lower;
        else { second = k.lower; break; }
    }
    if (first == "create" && second == "table")
        t = parenthesised_defaults(case_insensitive_columns(identity_columns(t)));
    t = convert_calls(t);
    // A create index says clustered before the word index, where SQLite
    // keeps no text: the note goes behind the index's name.
    std::string index_note;

    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        const Token& k = t[i];
        if (k.kind == Tok::Var) {
            const std::string& v = k.lower;
            if (v == "@@version") out += literal(ctx.version_text);
            else if (v == "@@langid") out += std::to_string(ctx.langid);
            else if (v == "@@trancount") out += std::to_string(ctx.trancount);
            else if (v == "@@identity") out += ctx.identity ? std::to_string(ctx.identity) : "NULL";
            else if (v == "@@rowcount") out += std::to_string(ctx.rowcount);
            else if (v == "@@error") out += std::to_string(ctx.error);
            else if (v == "@@servername") out += literal(ctx.servername);
            else if (v == "@@spid") out += "1";
            else out += k.text;
            continue;
        }
        if (k.kind == Tok::Quoted && k.text[0] == '[') {
            size_t j = next_solid_index(t, i);
            // [owner].object, as owner.object.
            if (j < t.size() && t[j].text == "." && is_owner(unquoted_name(k.text))) {
                size_t n1 = next_solid_index(t, j);
                if (n1 < t.size() && (t[n1].kind == Tok::Word || t[n1].kind == Tok::Quoted)) {
                    i = j;
                    continue;
                }
            }
            // SQLite ends a bracketed name at its first "]": one that holds
            // a doubled "]" goes in backquotes.
            if (k.text.find("]]") != std::string::npos) {
                out += "`";
                for (char c : unquoted_name(k.text)) out += c == '`' ? std::string("``") : std::string(1, c);
                out += "`";
                continue;
            }
        }
        if (k.kind == Tok::Word && k.text[0] == '#') {
            // Temporary tables live in SQLite's temporary schema.
            out += "\"" + k.text + "\"";
            continue;
        }
        if (k.kind == Tok::Word && k.lower == "table" && first == "create") {
            size_t n1 = next_solid_index(t, i);
            if (n1 < t.size() && t[n1].kind == Tok::Word && t[n1].text[0] == '#') {
                out += "temp table";
                continue;
            }
        }
        if (k.kind == Tok::Word) {
            size_t j = next_solid_index(t, i);
            bool call = j < t.size() && t[j].text == "(";
            if (call) {
                size_t close = next_solid_index(t, j);
                bool empty_call = close < t.size() && t[close].text == ")";
                std::string value;   // what a call without arguments stands for
                if (k.lower == "user_name" || k.lower == "user") value = literal(ctx.user_name);
                else if (k.lower == "suser_name") value = literal(ctx.login);
                else if (k.lower == "app_name") value = literal(ctx.app_name);
                else if (k.lower == "host_name") value = literal(ctx.host_name);
                else if (k.lower == "db_name") value = literal(ctx.database);
                else if (k.lower == "getdate") value = kGetdateSql;
                if (empty_call && !value.empty()) {
                    out += value;
                    i = close;
                    continue;
                }
                if (k.lower == "isnull") { out += "ifnull"; continue; }
                if (k.lower == "len" || k.lower == "datalength") { out += "length"; continue; }
            }
            // Index kinds SQLite does not know: kept as notes for the catalog.
            if (k.lower == "clustered" || k.lower == "nonclustered") {
                std::string note = clustered_note(k.lower == "clustered");
                if (first == "create" && second == "table") out += note;
                else if (first == "create") index_note = note;
                continue;
            }
            if (k.lower == "index" && first == "create" && !index_note.empty()) {
                size_t n = next_solid_index(t, i);
                size_t after = n < t.size() ? next_solid_index(t, n) : t.size();
                if (n < t.size() && (t[n].kind == Tok::Word || t[n].kind == Tok::Quoted) &&
                    !(after < t.size() && t[after].text == ".")) {
                    out += k.text + " " + sqlite_name(t[n]) + " " + index_note;
                    index_note.clear();
                    i = n;
                    continue;
                }
            }
            // A table's identity column is SQLite's row id.
            if (k.lower == "identitycol") {
                out += "rowid";
                continue;
            }
            // insert t values (...) takes the word into.
            if (k.lower == "insert" && first == "insert") {
                out += k.text;
                size_t n1 = next_solid_index(t, i);
                if (n1 < t.size() && t[n1].lower != "into") out += " into";
                continue;
            }
            // Qualified names: db.owner.object, db..object, owner.object.
            if (j < t.size() && t[j].text == ".") {
                size_t n1 = next_solid_index(t, j);
                size_t n2 = n1 < t.size() ? next_solid_index(t, n1) : t.size();
                bool three = n1 < t.size() && n2 < t.size() && t[n2].text == "." &&
                             (t[n1].kind == Tok::Word || t[n1].kind == Tok::Quoted);
                bool dotdot = n1 < t.size() && t[n1].text == ".";
                if (dotdot || (three && !is_owner(k.text))) {
                    // database.owner.object: the database's schema
                    std::string db = lowered(k.text);
                    if (db == lowered(ctx.database)) {
                        out += "main";
                    } else {
                        out += k.text;
                        if (ctx.databases && db != "master") ctx.databases->push_back(db);
                    }
                    out += ".";
                    i = dotdot ? n1 : n2;
                    continue;
                }
                if (is_owner(k.text)) {
                    i = j;   // owner. dropped
                    continue;
                }
            }
        }
        // An owner in brackets or quotes, [dbo].name, is dropped as a plain one is.
        if (k.kind == Tok::Quoted && k.text.size() > 2) {
            size_t j = next_solid_index(t, i);
            size_t n1 = j < t.size() ? next_solid_index(t, j) : t.size();
            if (j < t.size() && t[j].text == "." && !(n1 < t.size() && t[n1].text == ".") &&
                is_owner(k.text.substr(1, k.text.size() - 2))) {
                i = j;
                continue;
            }
        }
        // A name in brackets with a doubled closing bracket in it, which
        // SQLite's brackets do not take: in double quotes.
        if (k.kind == Tok::Quoted && k.text[0] == '[' && k.text.find("]]") != std::string::npos) {
            out += ident(bracketed_name(k.text));
            continue;
        }
        // Binary literals: 0x1f2e is the bytes 1f 2e, not a number.
        if (k.kind == Tok::Number && k.text.size() > 1 && k.text[0] == '0' &&
            (k.text[1] == 'x' || k.text[1] == 'X')) {
            std::string hex = k.text.substr(2);
            if (hex.size() % 2) hex.insert(hex.begin(), '0');
            out += "X'" + hex + "'";
            continue;
        }
        // Strings join with +.
        if (k.kind == Tok::Op && k.text == "+") {
            long p = prev_solid(t, static_cast<long>(i));
            size_t n = next_solid_index(t, i);
            if ((p >= 0 && t[p].kind == Tok::String) || (n < t.size() && t[n].kind == Tok::String)) {
                out += "||";
                continue;
            }
        }
        out += sqlite_name(k);
    }
    return out;
}

namespace {

// Procedures that take passwords: whether an argument, by its position or
// its name, is one.
bool secret_argument(const std::string& procedure, int position) {
    if (procedure == "sp_password") return position <= 1;   // old, new
    if (procedure == "sp_addlogin" || procedure == "sp_addapprole" || procedure == "sp_setapprole" ||
        procedure == "sp_approlepassword")
        return position == 1;
    if (procedure == "sp_change_users_login") return position == 3;
    if (procedure == "sp_addlinkedsrvlogin") return position == 4;
    return false;
}

bool secret_name(const std::string& variable) {
    return variable.find("pass") != std::string::npos || variable.find("pwd") != std::string::npos ||
           variable == "@old" || variable == "@new";
}

bool takes_secrets(const std::string& word) {
    return word == "sp_executesql" || secret_argument(word, 1) || secret_argument(word, 3) ||
           secret_argument(word, 4);
}

bool value_token(const Token& k) {
    return k.kind == Tok::String || k.kind == Tok::Quoted || k.kind == Tok::Word ||
           k.kind == Tok::Number || k.kind == Tok::Var;
}

// A secret as the log shows it; NULL, which is no secret, stays.
std::string masked(const Token& k) {
    if (k.kind == Tok::Word && k.lower == "null") return k.text;
    return k.kind == Tok::String ? "'***'" : "***";
}

// The object name that begins at token i, [[db.]owner.]name with each part
// plain, in brackets or in double quotes (db..name too): the index of its
// last token (i when it is no name) and its own name in lower case.
size_t name_at(const std::vector<Token>& t, size_t i, std::string& last) {
    last.clear();
    if (t[i].kind != Tok::Word && t[i].kind != Tok::Quoted) return i;
    last = lowered(t[i].kind == Tok::Quoted ? bracketed_name(t[i].text) : t[i].text);
    size_t end = i;
    for (size_t j = i + 1; j < t.size() && t[j].kind == Tok::Op && t[j].text == ".";) {
        size_t k = j;
        while (k < t.size() && t[k].kind == Tok::Op && t[k].text == ".") ++k;
        if (k >= t.size() || (t[k].kind != Tok::Word && t[k].kind != Tok::Quoted)) break;
        last = lowered(t[k].kind == Tok::Quoted ? bracketed_name(t[k].text) : t[k].text);
        end = k;
        j = k + 1;
    }
    return end;
}

} // namespace

std::string redact_batch(const std::string& batch) {
    // Passwords come as arguments of the login procedures (by position or
    // by name), after the word PASSWORD (create login, alter login ...), and
    // inside the batches that exec ('...') and sp_executesql run.
    std::vector<Token> t = tokenize(batch);
    auto next_solid = [&](size_t i) {
        size_t j = i + 1;
        while (j < t.size() && t[j].kind == Tok::Space) ++j;
        return j;
    };
    // A batch that calls a procedure taking passwords may hand them over in
    // variables: every string it assigns to a variable is hidden too.
    bool hide_assigned = false;
    for (size_t i = 0; i < t.size() && !hide_assigned; ++i) {
        std::string last;
        i = name_at(t, i, last);
        hide_assigned = !last.empty() && takes_secrets(last);
    }
    std::string out;
    std::string proc;            // the procedure whose arguments are being read
    int position = 0;            // index of the next positional argument
    bool named = false, named_secret = false, named_batch = false;
    bool password_next = false;  // after PASSWORD [=]
    bool declaring = false;      // in a DECLARE
    bool assigned = false;       // in the value given to a variable
    for (size_t i = 0; i < t.size(); ++i) {
        const Token& k = t[i];
        if (k.kind == Tok::Space) {
            out += k.text;
            continue;
        }
        if (assigned) {
            // Strings, joined with + and in parentheses, up to the next other
            // token.
            if (k.kind == Tok::String) {
                out += masked(k);
                continue;
            }
            if ((k.kind == Tok::Op && (k.text == "+" || k.text == "(" || k.text == ")")) ||
                (k.kind == Tok::Word && k.lower == "n" && next_solid(i) < t.size() &&
                 t[next_solid(i)].kind == Tok::String)) {
                out += k.text;
                continue;
            }
            assigned = false;
        }
        if (hide_assigned && proc.empty() && k.kind == Tok::Op && k.text == "=") {
            long p = prev_solid(t, static_cast<long>(i));
            if (declaring || (p >= 0 && t[p].kind == Tok::Var)) assigned = true;
            out += k.text;
            continue;
        }
        if (password_next) {
            if (k.kind == Tok::Op && k.text == "=") {
                out += k.text;
                continue;
            }
            password_next = false;
            if (value_token(k)) {
                out += masked(k);
                continue;
            }
        }
        if (k.kind == Tok::Word &&
            (k.lower == "password" || k.lower == "old_password" || k.lower == "mediapassword")) {
            password_next = true;
            out += k.text;
            continue;
        }
        if (k.kind == Tok::Word && (k.lower == "exec" || k.lower == "execute")) {
            size_t open = next_solid(i);
            if (open < t.size() && t[open].text == "(") {
                size_t close = closing(t, open);
                // A string, or strings joined with +, is a batch of its own;
                // with anything else in it, every string is hidden.
                std::string inner;
                bool literal_only = true;
                for (size_t j = open + 1; j < close && literal_only; ++j) {
                    const Token& a = t[j];
                    if (a.kind == Tok::Space || (a.kind == Tok::Op && a.text == "+")) continue;
                    if (a.kind == Tok::Word && a.lower == "n" && j + 1 < close && t[j + 1].kind == Tok::String) continue;
                    if (a.kind == Tok::String) inner += unquoted_literal(a.text);
                    else literal_only = false;
                }
                for (size_t j = i; j <= open; ++j) out += t[j].text;
                std::string redacted = literal_only ? redact_batch(inner) : "";
                if (literal_only && redacted == inner) {
                    for (size_t j = open + 1; j < close && j < t.size(); ++j) out += t[j].text;
                } else if (literal_only) {
                    out += literal(redacted);
                } else {
                    for (size_t j = open + 1; j < close && j < t.size(); ++j)
                        out += t[j].kind == Tok::String ? "'***'" : t[j].text;
                }
                if (close < t.size()) out += t[close].text;
                i = close;
                continue;
            }
        }
        // The procedure by its own name, however it is quoted or qualified.
        std::string called;
        size_t end = name_at(t, i, called);
        if (!called.empty() && takes_secrets(called)) {
            proc = called;
            position = 0;
            named = false;
            for (; i <= end; ++i) out += t[i].text;
            --i;
            continue;
        }
        if ((k.kind == Tok::Word && statement_word(k.lower)) || (k.kind == Tok::Op && k.text == ";")) {
            proc.clear();
            declaring = k.kind == Tok::Word && k.lower == "declare";
        }
        if (proc.empty()) {
            out += k.text;
            continue;
        }
        if (k.kind == Tok::Var && next_solid(i) < t.size() && t[next_solid(i)].text == "=") {
            named = true;
            named_secret = secret_name(k.lower);
            named_batch = proc == "sp_executesql" && k.lower == "@stmt";
            out += k.text;
            continue;
        }
        if (k.kind == Tok::Word && ((k.lower == "n" && next_solid(i) < t.size() && t[next_solid(i)].kind == Tok::String) ||
                                    (position > 0 && (k.lower == "output" || k.lower == "out")))) {
            out += k.text;   // N'...', and the output mark of the argument before
            continue;
        }
        if (value_token(k)) {
            bool batch_argument = named ? named_batch : proc == "sp_executesql" && position == 0;
            bool secret = named ? named_secret : secret_argument(proc, position);
            if (batch_argument && k.kind == Tok::String) out += literal(redact_batch(unquoted_literal(k.text)));
            else out += secret ? masked(k) : k.text;
            ++position;
            named = false;
            continue;
        }
        out += k.text;
    }
    return out;
}

// The names a statement's text gives subqueries of its own (lower case):
// name [(columns)] AS [[NOT] MATERIALIZED] ( as a WITH (or WINDOW) clause
// writes it. SQLite names such a subquery's reads after it as it names a
// view's.
std::vector<std::string> own_subquery_names(std::string_view text) {
    std::vector<std::string> names;
    std::vector<Lexeme> t;
    for (size_t i = 0; i < text.size();) {
        Lexeme x = scan_token(text, i);
        if (x.kind != Tok::Space) t.push_back(x);
        i = x.end;
    }
    auto token = [&](size_t k) { return text.substr(t[k].begin, t[k].end - t[k].begin); };
    auto word = [&](size_t k, std::string_view lower) {
        return k < t.size() && t[k].kind == Tok::Word && same_word(token(k), lower);
    };
    auto open = [&](size_t k) { return k < t.size() && t[k].kind == Tok::Op && token(k) == "("; };
    for (size_t k = 0; k < t.size(); ++k) {
        if (t[k].kind != Tok::Word && t[k].kind != Tok::Quoted) continue;
        size_t j = k + 1;
        if (open(j)) {
            int depth = 0;
            for (; j < t.size(); ++j) {
                if (t[j].kind != Tok::Op) continue;
                if (token(j) == "(") ++depth;
                else if (token(j) == ")" && --depth == 0) break;
            }
            ++j;
        }
        if (!word(j, "as")) continue;
        ++j;
        if (word(j, "not")) ++j;
        if (word(j, "materialized")) ++j;
        if (open(j)) names.push_back(lowered(t[k].kind == Tok::Quoted ? bracketed_name(token(k)) : std::string(token(k))));
    }
    return names;
}

// Date values in the form the server keeps.

bool to_small(DBDATETIME& dt) {
    uint32_t minutes = (dt.dttime + 30 * 300) / (60 * 300);
    if (minutes >= 1440) {
        minutes = 0;
        ++dt.dtdays;
    }
    dt.dttime = minutes * 60 * 300;
    return dt.dtdays >= 0 && dt.dtdays <= 65535;
}

namespace {

std::string unquoted(const std::string& name) {
    if (name.size() >= 2 && (name.front() == '[' || name.front() == '"' || name.front() == '`'))
        return name.substr(1, name.size() - 2);
    return name;
}


// Reading a statement's tokens.
struct Tokens {
    std::string_view sql;
    std::vector<Lexeme> t;

    explicit Tokens(std::string_view text) : sql(text), t(solid_lexemes(text)) {}
    std::string_view text(size_t k) const { return sql.substr(t[k].begin, t[k].end - t[k].begin); }
    bool word(size_t k, std::string_view lower) const {
        return k < t.size() && t[k].kind == Tok::Word && same_word(text(k), lower);
    }
    bool op(size_t k, std::string_view what) const {
        return k < t.size() && t[k].kind == Tok::Op && text(k) == what;
    }
    bool name(size_t k) const { return k < t.size() && (t[k].kind == Tok::Word || t[k].kind == Tok::Quoted); }
};

constexpr int kCheckedKind = 0x1000000;

// A value's text wrapped for a column of a kind.
void append_wrapped(std::string& out, std::string_view value, int kind) {
    if (kind == 1 || kind == 2) {
        out += "dblib_datetime(";
        out.append(value);
        out += kind == 2 ? ", 1)" : ", 0)";
        return;
    }
    out += "dblib_typed(";
    out.append(value);
    char tail[48];
    std::snprintf(tail, sizeof tail, ", %d, %d, %d)", kind & 0xff, (kind >> 8) & 0xff, (kind >> 16) & 0xff);
    out += tail;
}

// The text with the ranges given (in order) wrapped for their kinds.
std::string wrap_values(std::string_view sql, const std::vector<std::tuple<size_t, size_t, int>>& ranges) {
    std::string out;
    size_t at = 0;
    for (const auto& [a, b, kind] : ranges) {
        out.append(sql.substr(at, a - at));
        append_wrapped(out, sql.substr(a, b - a), kind);
        at = b;
    }
    out.append(sql.substr(at));
    return out;
}

} // namespace

int checked_kind(int type, uint8_t precision, uint8_t scale) {
    return kCheckedKind | (scale << 16) | (precision << 8) | (type & 0xff);
}

int column_kind(const Column& c) {
    switch (c.type) {
    case SQLDATETIME: return 1;
    case SQLDATETIM4: return 2;
    case SQLINT1: case SQLINT2: case SQLINT4: case SQLBIT: case SQLFLT4: case SQLFLT8: case SQLMONEY:
    case SQLMONEY4: case SQLDECIMAL: case SQLNUMERIC:
        return checked_kind(c.type, c.precision, c.scale);
    default: return 0;
    }
}

std::string normalise_values(const std::string& sql, const ColumnKinds& column_kinds) {
    Tokens q(sql);
    const bool insert = q.word(0, "insert");
    if (!insert && !q.word(0, "update")) return sql;
    size_t k = 1;
    if (q.word(k, "or")) k += 2;
    if (insert && q.word(k, "into")) ++k;
    if (!q.name(k)) return sql;
    std::string schema, table = unquoted(std::string(q.text(k)));
    if (q.op(k + 1, ".") && q.name(k + 2)) {
        schema = table;
        table = unquoted(std::string(q.text(k + 2)));
        k += 3;
    } else {
        ++k;
    }
    const auto columns = column_kinds(schema, table);
    auto kind_of = [&](std::string_view name) {
        std::string wanted = lowered(unquoted(std::string(name)));
        for (const auto& [column, kind] : columns)
            if (lowered(column) == wanted) return kind;
        return 0;
    };
    std::vector<std::tuple<size_t, size_t, int>> wraps;
    if (insert) {
        std::vector<int> targets;   // the kind of each value's column
        if (q.op(k, "(")) {
            for (++k; k < q.t.size() && !q.op(k, ")"); ++k)
                if (q.name(k)) targets.push_back(kind_of(q.text(k)));
            ++k;
        } else {
            for (const auto& column : columns) targets.push_back(column.second);
        }
        if (std::none_of(targets.begin(), targets.end(), [](int kind) { return kind != 0; })) return sql;
        if (q.word(k, "select") || q.word(k, "with")) {
            // The rows of a query are named, and their dates wrapped by name.
            std::string names, values;
            for (size_t i = 0; i < targets.size(); ++i) {
                std::string column = "\"c" + std::to_string(i + 1) + "\"";
                names += (i ? ", " : "") + column;
                values += i ? ", " : "";
                if (targets[i]) append_wrapped(values, column, targets[i]);
                else values += column;
            }
            return "with \"dblib_rows\"(" + names + ") as (" + sql.substr(q.t[k].begin) + ") " +
                   sql.substr(0, q.t[k].begin) + "select " + values + " from \"dblib_rows\"";
        }
        if (!q.word(k, "values")) return sql;   // default values: the defaults are kept dates
        int depth = 0;
        size_t from = 0, index = 0;
        auto value = [&](size_t end) {
            if (index < targets.size() && targets[index] && end > from)
                wraps.emplace_back(q.t[from].begin, q.t[end - 1].end, targets[index]);
            ++index;
        };
        for (++k; k < q.t.size(); ++k) {
            if (q.op(k, "(")) {
                if (++depth == 1) {
                    from = k + 1;
                    index = 0;
                }
            } else if (q.op(k, ")")) {
                if (depth == 1) value(k);
                if (--depth < 0) break;
            } else if (depth == 1 && q.op(k, ",")) {
                value(k);
                from = k + 1;
            } else if (depth == 0 && !q.op(k, ",")) {
                break;   // the rows end (on conflict ...)
            }
        }
    } else {
        // update: the values assigned after set.
        while (k < q.t.size() && !q.word(k, "set")) ++k;
        for (++k; q.name(k) && q.op(k + 1, "=");) {
            const int kind = kind_of(q.text(k));
            size_t from = k + 2, end = from;
            int depth = 0;
            for (; end < q.t.size(); ++end) {
                if (q.op(end, "(")) ++depth;
                else if (q.op(end, ")")) --depth;
                else if (depth == 0 && (q.op(end, ",") || q.word(end, "from") || q.word(end, "where") ||
                                        q.word(end, "order") || q.word(end, "limit") ||
                                        q.word(end, "returning")))
                    break;
            }
            if (kind && end > from) wraps.emplace_back(q.t[from].begin, q.t[end - 1].end, kind);
            if (!q.op(end, ",")) break;
            k = end + 1;
        }
    }
    return wraps.empty() ? sql : wrap_values(sql, wraps);
}

std::string normalise_defaults(const std::string& sql, std::string_view dateformat) {
    Tokens q(sql);
    std::vector<std::pair<size_t, size_t>> ranges;
    std::vector<std::string> kept;
    auto column = [&](size_t a, size_t b) {   // the tokens of one column definition
        if (b < a + 2 || q.t[a + 1].kind != Tok::Word) return;
        const int kind = q.word(a + 1, "datetime") ? 1 : q.word(a + 1, "smalldatetime") ? 2 : 0;
        if (!kind) return;
        for (size_t k = a + 2; k + 1 < b; ++k) {
            if (!q.word(k, "default")) continue;
            size_t v = q.op(k + 1, "(") ? k + 2 : k + 1;
            DBDATETIME dt{};
            if (v < b && q.t[v].kind == Tok::String &&
                datetime_from_text(unquoted_literal(q.text(v)), dt, dateformat) &&
                (kind == 1 || to_small(dt))) {
                ranges.emplace_back(q.t[v].begin, q.t[v].end);
                kept.push_back(literal(datetime_to_text(dt)));
            }
            return;
        }
    };
    int depth = 0;
    size_t from = 0;
    for (size_t k = 0; k < q.t.size(); ++k) {
        if (q.op(k, "(")) {
            if (++depth == 1) from = k + 1;
        } else if (q.op(k, ")")) {
            if (depth == 1) column(from, k);
            --depth;
        } else if (depth == 1 && q.op(k, ",")) {
            column(from, k);
            from = k + 1;
        }
    }
    std::string out;
    size_t at = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        out.append(sql, at, ranges[i].first - at);
        out += kept[i];
        at = ranges[i].second;
    }
    out.append(sql, at);
    return out;
}

} // namespace dblib
