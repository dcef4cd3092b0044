// Reading the definition and the call escape of a stored procedure.

#include "procedure_text.h"

#include <cctype>

namespace oledb {

namespace {

// A cursor over one text, shared by the parsers below. It stays within s.size(), so compare and
// substr at that position are in range. Blanks and comments are skipped before a token is read,
// and take() and keyword() consume a token only when it matches, which lets a caller try one
// alternative after another. The text is held by reference and must outlive the reader.
struct Reader {
    const std::string& s;
    size_t at = 0;

    void blanks() {
        for (;;) {
            while (at < s.size() && isspace(static_cast<unsigned char>(s[at]))) ++at;
            if (s.compare(at, 2, "--") == 0) {
                while (at < s.size() && s[at] != '\n') ++at;
            } else if (s.compare(at, 2, "/*") == 0) {
                size_t end = s.find("*/", at + 2);
                at = end == std::string::npos ? s.size() : end + 2;
            } else {
                return;
            }
        }
    }
    bool end() {
        blanks();
        return at >= s.size();
    }
    bool peek(char c) {
        blanks();
        return at < s.size() && s[at] == c;
    }
    bool take(char c) {
        if (!peek(c)) return false;
        ++at;
        return true;
    }
    static bool word_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }
    // A word of letters, digits and "_" (not starting with a digit).
    std::string word() {
        blanks();
        size_t start = at;
        if (at < s.size() && (isalpha(static_cast<unsigned char>(s[at])) || s[at] == '_'))
            while (at < s.size() && word_char(s[at])) ++at;
        return s.substr(start, at - start);
    }
    // The next word if it equals keyword (case ignored), consumed.
    bool keyword(const char* keyword) {
        // Saved before word() skips blanks, so a failed match puts the reader back exactly where
        // it was. Whole words are compared: PROC does not match the start of PROCEDURE.
        size_t saved = at;
        std::string w = word();
        std::string k = keyword;
        bool same = w.size() == k.size();
        for (size_t i = 0; same && i < w.size(); ++i)
            same = toupper(static_cast<unsigned char>(w[i])) == toupper(static_cast<unsigned char>(k[i]));
        if (!same) at = saved;
        return same;
    }
    // A name, possibly owner-qualified; the last part is answered.
    std::string name() {
        std::string n = word();
        // The dot must follow its part directly, though blanks may come after it. "dbo.p" gives p
        // and "a.b.c" gives c, while "dbo." gives an empty name.
        while (!n.empty() && at < s.size() && s[at] == '.') {
            ++at;
            n = word();
        }
        return n;
    }
    // A type: a word and an optional "(n)" or "(n, m)".
    std::string type() {
        std::string w = word();
        if (w.empty()) return w;
        if (peek('(')) {
            // The size is copied as written from the bracket on, but blanks before the bracket are
            // dropped: "decimal (10, 2)" becomes "decimal(10, 2)".
            size_t start = at;
            ++at;
            for (int k = 0; k < 2; ++k) {
                blanks();
                size_t digits = at;
                while (at < s.size() && isdigit(static_cast<unsigned char>(s[at]))) ++at;
                // A number has one to nine digits, so it fits a 32-bit integer. An empty answer
                // means a malformed size, even though the word itself was read.
                if (at == digits || at - digits > 9) return {};
                // Without a comma the size has one number: "(20)" leaves the loop here, "(10, 2)"
                // goes round once more.
                if (k == 0 && !take(',')) break;
            }
            if (!take(')')) return {};
            w += s.substr(start, at - start);
        }
        return w;
    }
};

} // namespace

bool is_create_procedure(const std::string& text) {
    Reader r{text};
    return r.keyword("CREATE") && (r.keyword("PROCEDURE") || r.keyword("PROC"));
}

std::string drop_procedure_name(const std::string& text) {
    Reader r{text};
    if (!r.keyword("DROP") || !(r.keyword("PROCEDURE") || r.keyword("PROC"))) return {};
    std::string name = r.name();
    // One closing semicolon is accepted. With other text behind the name the answer is empty, so
    // "DROP PROCEDURE p; SELECT 1" is not taken as a drop.
    r.take(';');
    return r.end() ? name : std::string();
}

bool parse_procedure_definition(const std::string& text, ProcedureDef* def, std::string* error) {
    Reader r{text};
    *def = ProcedureDef{};
    // Only a failure writes *error. *def then holds whatever was read before the failing step and
    // is not a usable definition.
    auto fail = [&](const char* why) {
        *error = why;
        return false;
    };
    if (!is_create_procedure(text)) return fail("The text is not a CREATE PROCEDURE statement.");
    // is_create_procedure() read the text with a reader of its own, so the leading words are
    // consumed again here.
    r.keyword("CREATE");
    if (!r.keyword("PROCEDURE")) r.keyword("PROC");
    def->name = r.name();
    if (def->name.empty()) return fail("The procedure has no name.");
    // "()" counts as an empty list. Otherwise a parameter must follow the bracket, and another one
    // each comma.
    if (r.take('(') && !r.take(')')) {
        do {
            ProcedureParameterDef p;
            // input is true by default, so INOUT only adds output while OUT also clears input. The
            // direction is optional; the required "@" keeps it apart from the name.
            if (r.keyword("INOUT")) p.output = true;
            else if (r.keyword("OUTPUT") || r.keyword("OUT")) p.input = false, p.output = true;
            else r.keyword("IN");
            if (!r.take('@')) return fail("A parameter name must begin with @.");
            std::string name = r.word();
            if (name.empty()) return fail("A parameter has no name.");
            p.name = "@" + name;
            for (const ProcedureParameterDef& q : def->parameters) {
                // Names that differ only in case clash: after @id, a parameter @ID is refused.
                bool same = q.name.size() == p.name.size();
                for (size_t i = 0; same && i < p.name.size(); ++i)
                    same = toupper(static_cast<unsigned char>(q.name[i])) == toupper(static_cast<unsigned char>(p.name[i]));
                if (same) return fail("A parameter is named twice.");
            }
            p.declared = r.type();
            if (p.declared.empty()) return fail("A parameter has no type.");
            def->parameters.push_back(p);
        } while (r.take(','));
        if (!r.take(')')) return fail("The parameter list is not closed.");
    }
    if (r.keyword("RETURNS")) {
        def->returns = r.type();
        if (def->returns.empty()) return fail("RETURNS names no type.");
    }
    if (!r.keyword("AS")) return fail("AS and the body are missing.");
    r.blanks();
    def->body = text.substr(r.at);
    // Catches a body made only of blanks and semicolons, which is not an empty string but holds no
    // statement.
    if (split_body(def->body).empty()) return fail("The body is empty.");
    return true;
}

bool is_call_escape(const std::string& text) {
    Reader r{text};
    return r.peek('{');
}

bool parse_call_escape(const std::string& text, CallEscape* call, std::string* error) {
    Reader r{text};
    *call = CallEscape{};
    auto fail = [&](const char* why) {
        *error = why;
        return false;
    };
    if (!r.take('{')) return fail("A call escape begins with {.");
    // "{? = CALL dbo.p(?, DEFAULT)}" sets returnValue, gives the name p and two arguments, the
    // first with marker true and the second with marker false.
    if (r.take('?')) {
        if (!r.take('=')) return fail("? must be followed by = in a call escape.");
        call->returnValue = true;
    }
    if (!r.keyword("CALL")) return fail("CALL is missing in the call escape.");
    call->name = r.name();
    if (call->name.empty()) return fail("The call escape names no procedure.");
    if (r.take('(') && !r.take(')')) {
        do {
            CallArgument a;
            if (r.take('?')) a.marker = true;
            else if (!r.keyword("DEFAULT")) return fail("An argument of a call escape is ? or DEFAULT.");
            call->arguments.push_back(a);
        } while (r.take(','));
        if (!r.take(')')) return fail("The argument list of the call escape is not closed.");
    }
    if (!r.take('}')) return fail("The call escape is not closed with }.");
    if (!r.end()) return fail("Text follows the call escape.");
    return true;
}

BodyStatement classify_statement(const std::string& statement) {
    BodyStatement out;
    Reader r{statement};
    if (r.keyword("SET")) {
        // A SET that is not followed by "@name =" keeps the default kind Sql. The fields are
        // filled only once the "=" has been read, so "SET @a = 1 + 2" gives the name "@a" and the
        // expression "1 + 2".
        if (!r.take('@')) return out;
        std::string name = r.word();
        if (name.empty() || !r.take('=')) return out;
        r.blanks();
        out.kind = BodyStatement::Set;
        out.name = "@" + name;
        out.expression = statement.substr(r.at);
    } else if (r.keyword("RETURN")) {
        r.blanks();
        out.kind = BodyStatement::Return;
        out.expression = statement.substr(r.at);
    }
    return out;
}

std::vector<std::string> split_body(const std::string& body) {
    std::vector<std::string> out;
    std::string current;
    // Ends the current statement. Text of nothing but blanks is dropped, as between ";;"; a kept
    // statement retains its leading blanks and its comments.
    auto flush = [&]() {
        size_t k = 0;
        while (k < current.size() && isspace(static_cast<unsigned char>(current[k]))) ++k;
        if (k < current.size()) out.push_back(current);
        current.clear();
    };
    for (size_t k = 0; k < body.size(); ++k) {
        char c = body[k];
        if (c == '\'' || c == '"') {
            size_t end = k + 1;
            for (;;) {
                end = body.find(c, end);
                if (end == std::string::npos || end + 1 >= body.size() || body[end + 1] != c) break;
                end += 2; // a doubled quote stands for one
            }
            // An unclosed quote takes the rest of the body, semicolons included, into the current
            // statement.
            if (end == std::string::npos) end = body.size() - 1;
            current.append(body, k, end - k + 1);
            // Set to the last character copied, since the loop's own step moves past it.
            k = end;
        } else if (body.compare(k, 2, "--") == 0) {
            size_t end = body.find('\n', k);
            if (end == std::string::npos) end = body.size() - 1;
            current.append(body, k, end - k + 1);
            k = end;
        } else if (body.compare(k, 2, "/*") == 0) {
            size_t end = body.find("*/", k + 2);
            end = end == std::string::npos ? body.size() - 1 : end + 1;
            current.append(body, k, end - k + 1);
            k = end;
        } else if (c == ';') {
            flush();
        } else {
            current.push_back(c);
        }
    }
    flush();
    return out;
}

} // namespace oledb
