// Statement texts that change what a batch carries: passwords masked in
// the log, the names of a text's own subqueries, and values written into
// date and numeric columns put into the server's forms.
#include <algorithm>
#include <cstdio>
#include <tuple>

#include "internal.h"
#include "sql_tokens.h"

namespace dblib {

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

// A number written with digits and a point (a sign before it): SQLite
// would read it as a real, which keeps some 15 of its digits. Its text
// without blanks, or empty when the value is no such number.
std::string exact_literal(std::string_view value) {
    std::string text;
    bool digit = false, point = false;
    for (char c : value) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if ((c == '-' || c == '+') && text.empty()) {
        } else if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return {};
        }
        text += c;
    }
    return digit ? text : std::string();
}

// A value's text wrapped for a column of a kind. A money or decimal column
// takes a number literal as its text, which converts without a real.
void append_wrapped(std::string& out, std::string_view value, int kind) {
    if (kind == 1 || kind == 2) {
        out += "dblib_datetime(";
        out.append(value);
        out += kind == 2 ? ", 1)" : ", 0)";
        return;
    }
    out += "dblib_typed(";
    const int type = kind & 0xff;
    const bool exact = type == SQLMONEY || type == SQLMONEY4 || type == SQLDECIMAL || type == SQLNUMERIC;
    if (std::string literal = exact ? exact_literal(value) : std::string(); !literal.empty())
        out += "'" + literal + "'";
    else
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
