// Names resolved before SQLite compiles anything (resolve.h).
#include "resolve.h"

#include <map>

#include "security.h"
#include "sql_writer.h"

namespace dbserver {

using namespace std::string_view_literals;

namespace {

Message resolve_syntax_near(std::string_view near) { return syntax_error(near); }

// Parentheses a statement may nest: SQLite's parser stops short of a
// hundred, and the server reads no deeper either.
constexpr int kMaxNesting = 96;

Message invalid_object(const std::string& written) {
    return server_message(208, 16, "Invalid object name '" + written + "'.");
}

// Whether a is b, most words told apart by their lengths without a call.
bool same(std::string_view a, std::string_view b) { return same_bytes(a, b); }

// Words that may follow a table's name where an alias could stand
// instead: none of them is one.
bool follows_table(std::string_view lower) {
    static constexpr std::string_view kWords[] = {
        "on",     "using",  "natural", "join",   "inner",     "left",   "right",   "full",    "cross",  "outer",
        "where",  "group",  "having",  "order",  "limit",     "offset", "union",   "intersect", "except", "window",
        "set",    "values", "default", "returning", "indexed", "not",   "select",  "from",    "do",     "begin",
        "end",    "when",   "for",     "with",   "into",      "as",     "else",    "then",    "and",    "or",
        "collate", "escape", "is",     "in",     "like",      "glob",   "between", "exists",  "case"};
    for (std::string_view w : kWords)
        if (same(lower, w)) return true;
    return false;
}

// The words scan() acts on: where a FROM list or a query of the
// statement's own begins, and the words after which a FROM list has ended.
enum class Scanned { None, With, From, Join, Natural, Using, In, EndsFrom };

Scanned scanned(std::string_view lower) {
    auto any = [&](std::initializer_list<std::string_view> words) {
        for (std::string_view w : words)
            if (same_bytes(lower, w)) return true;
        return false;
    };
    switch (lower.size()) {
    case 2: return same_bytes(lower, "in") ? Scanned::In : same_bytes(lower, "do") ? Scanned::EndsFrom : Scanned::None;
    case 3: return same_bytes(lower, "set") ? Scanned::EndsFrom : Scanned::None;
    case 4:
        if (same_bytes(lower, "with")) return Scanned::With;
        if (same_bytes(lower, "from")) return Scanned::From;
        return same_bytes(lower, "join") ? Scanned::Join : Scanned::None;
    case 5:
        if (same_bytes(lower, "using")) return Scanned::Using;
        return any({"where", "group", "order", "limit", "union"}) ? Scanned::EndsFrom : Scanned::None;
    case 6: return any({"having", "offset", "window", "except", "select", "values"}) ? Scanned::EndsFrom : Scanned::None;
    case 7: return same_bytes(lower, "natural") ? Scanned::Natural : Scanned::None;
    case 9: return any({"intersect", "returning"}) ? Scanned::EndsFrom : Scanned::None;
    default: return Scanned::None;
    }
}

class Resolver {
public:
    Resolver(std::string_view text, ObjectFinder& finder, Resolution& out, ResolveAs as, const std::vector<Lexeme>* read)
        : finder_(finder), out_(out),
          t_(as == ResolveAs::Stored ? tokenize_sql(text) : read ? tokenize(text, *read) : tokenize(text)),
          stored_(as == ResolveAs::Stored) {
        s_.reserve(t_.size());
        for (size_t i = 0; i < t_.size(); ++i)
            if (t_[i].kind != Tok::Space) s_.push_back(i);
        // Each ( with its ), found once: reading a statement takes time in
        // proportion to its length, however deep it nests.
        match_.assign(s_.size(), s_.size());
        // And the first semicolon outside parentheses, where a statement
        // ends.
        semicolon_ = s_.size();
        std::vector<size_t> open;
        int depth = 0;
        for (size_t k = 0; k < s_.size(); ++k) {
            const Token& t = at(k);
            if (t.kind != Tok::Op || t.text.size() != 1) continue;
            if (t.text[0] == '(') {
                ++depth;
                open.push_back(k);
                if (open.size() > size_t(deepest_)) deepest_ = int(open.size());
            } else if (t.text[0] == ')') {
                --depth;
                if (open.empty()) continue;
                match_[open.back()] = k;
                open.pop_back();
            } else if (t.text[0] == ';' && depth == 0 && semicolon_ == s_.size()) {
                semicolon_ = k;
            }
        }
    }

    void run(ResolveAs as) {
        if (deepest_ > kMaxNesting) {
            fail(server_message(191, 15, "Some part of your SQL statement is nested too deeply."));
            return;
        }
        // Names in backquotes are SQLite's, not the dialect's; and no name a
        // statement writes is one of the server's stored names.
        for (size_t k = 0; k < n(); ++k) {
            if (at(k).kind != Tok::Quoted) continue;
            if (stored_) {
                // SQLite's text may hold a name in backquotes, which goes
                // into the dialect's brackets.
                if (at(k).text[0] == '`') t_[s_[k]].text = "[" + doubled(name_at(k), ']') + "]";
                continue;
            }
            if (at(k).text[0] == '`') return fail_near(k);
            const std::string name = name_at(k);
            if (!name.empty() && name[0] == kStoredMark) return fail(invalid_object(name));
        }
        if (n() > 0 && at(0).kind == Tok::Word) out_.verb = at(0).lower;
        if (as == ResolveAs::Assignments) {
            scan(0, n(), nullptr, false);
        } else {
            // One statement: what follows a semicolon at its end is blanks.
            size_t end = n();
            if (!(out_.verb == "create"sv && trigger_ahead())) {
                end = semicolon_;
                for (size_t k = end; k < n(); ++k)
                    if (!op(k, ';')) {
                        fail(resolve_syntax_near(at(k).text));
                        return;
                    }
            }
            statement(0, end, nullptr);
        }
        if (!stored_) refuse_own_calls();
        if (!ok()) return;
        // One edit inside another one's tokens goes with them.
        size_t kept = 0;
        for (size_t e = 0; e < edits_.size(); ++e) {
            if (kept > 0 && edits_[e].first <= edits_[kept - 1].last) continue;
            if (kept != e) edits_[kept] = std::move(edits_[e]);
            ++kept;
        }
        edits_.resize(kept);
        apply_edits(t_, edits_);
        out_.tokens = std::move(t_);
    }

private:
    // Where the names of the text being read stand: in a statement, in the
    // body of a view or trigger of the database (their own names, which
    // SQLite looks for in the object's database only), or in the body of a
    // temporary one.
    enum class Body { None, Permanent, Temp };

    // The names a WITH gives queries of the statement's own, seen from
    // where they are given on, and within the queries inside.
    struct Scope {
        const Scope* parent = nullptr;
        std::vector<std::string> names;
        bool knows(const std::string& lower) const {
            for (const Scope* s = this; s; s = s->parent)
                for (const std::string& n : s->names)
                    if (n == lower) return true;
            return false;
        }
        bool names_any() const {
            for (const Scope* s = this; s; s = s->parent)
                if (!s->names.empty()) return true;
            return false;
        }
    };

    // A name of up to four parts (db.owner.name, db..name, a.b.c.d).
    struct Chain {
        std::vector<std::string> parts;
        std::vector<size_t> at;   // the token of each part (for an empty part, its period)
        size_t first = 0, last = 0;
    };
    // A name as the statement writes it, for the messages about it.
    std::string written(const Chain& c) const {
        std::string out;
        for (size_t i = c.first; i <= c.last; ++i) out += at(i).text;
        return out;
    }

    // The tests of a token the reading makes at each step, made in place.
    size_t n() const { return s_.size(); }
    const Token& at(size_t k) const { return t_[s_[k]]; }
    [[gnu::always_inline]] bool word(size_t k, std::string_view lower) const {
        return k < n() && at(k).kind == Tok::Word && same(at(k).lower, lower);
    }
    [[gnu::always_inline]] bool op(size_t k, char what) const {
        if (k >= n()) return false;
        const Token& t = at(k);
        return t.kind == Tok::Op && t.text.size() == 1 && t.text[0] == what;
    }
    // Where SQLite reads a name it takes a string too ('name'): a string
    // there counts as a name, for chain() and with_list() to refuse.
    [[gnu::always_inline]] bool is_name(size_t k) const {
        return k < n() && (at(k).kind == Tok::Word || at(k).kind == Tok::Quoted || at(k).kind == Tok::String);
    }
    std::string name_at(size_t k) const {
        if (at(k).kind == Tok::Quoted) return unquoted_name(at(k).text);
        if (at(k).kind == Tok::String) return unquoted_literal(at(k).text);
        return at(k).text;
    }
    bool query_at(size_t k) const { return word(k, "select") || word(k, "with") || word(k, "values"); }
    bool ok() const { return !out_.failed(); }
    void fail(Message m, bool abort = true) {
        if (!ok()) return;
        out_.error = std::move(m);
        out_.abort_batch = abort;
    }
    void fail_near(size_t k) {
        if (k >= n()) fail(server_message(102, 15, "Incorrect syntax near the end of the statement."));
        else fail(resolve_syntax_near(at(k).text));
    }

    // The ) that closes the ( at k, or end.
    size_t close_of(size_t k, size_t end) const { return k < match_.size() && match_[k] < end ? match_[k] : end; }

    bool trigger_ahead() const {
        for (size_t k = 1; k < n() && k < 4; ++k)
            if (word(k, "trigger")) return true;
        return false;
    }

    // An object the statement names: SQLite may let it read or write it.
    void reach(const FoundObject& o) { out_.reached.push_back(o); }

    // The functions the server gives SQLite serve the text it writes
    // itself: a name of one (dblib_...) written as a call in a client's
    // text calls no function of the dialect. An object's name before "("
    // (CREATE TABLE t (...), INSERT INTO t (...), REFERENCES t (...)) has
    // been replaced by SQLite's name of it, and is no call.
    void refuse_own_calls() {
        for (size_t k = 0; k + 1 < n() && ok(); ++k) {
            if ((at(k).kind != Tok::Word && at(k).kind != Tok::Quoted) || !op(k + 1, '(') || replaced(k)) continue;
            if (std::optional<Message> refused = own_function_called(name_at(k))) fail(*refused);
        }
    }
    bool replaced(size_t k) const {
        auto edit = std::upper_bound(edits_.begin(), edits_.end(), s_[k],
                                     [](size_t i, const TokenEdit& e) { return i < e.first; });
        return edit != edits_.begin() && std::prev(edit)->last >= s_[k];
    }

    // The tokens first to last (blanks between them too) replaced.
    // A later edit of the same first token takes the place of the earlier.
    void replace(size_t first, size_t last, std::vector<Token> with) {
        const size_t from = s_[first];
        auto at = std::lower_bound(edits_.begin(), edits_.end(), from,
                                   [](const TokenEdit& e, size_t i) { return e.first < i; });
        if (at != edits_.end() && at->first == from) {
            at->last = s_[last];
            at->with = std::move(with);
        } else {
            edits_.insert(at, TokenEdit{from, s_[last], std::move(with)});
        }
    }
    static Token name_token(const std::string& schema, const std::string& stored) {
        return Token(Tok::Name, stored, {}, schema);
    }
    // " AS alias": the name a table keeps in the statement.
    static void add_alias(std::vector<Token>& to, const std::string& alias) {
        to.reserve(to.size() + 4);
        to.emplace_back(Tok::Space).text.assign(1, ' ');
        to.emplace_back(Tok::Keyword).text.assign("AS", 2);
        to.emplace_back(Tok::Space).text.assign(1, ' ');
        to.emplace_back(Tok::Quoted, ident(alias));
    }

    // A name of up to four parts, each a word or a quoted name: the dialect
    // writes no object's name as a string, and SQLite would take one as the
    // name as written, past the server's catalog.
    bool chain(size_t k, size_t end, Chain& c) {
        if (k >= end || !is_name(k)) return false;
        // As far as the parts a name may have (a.b.c.d and the periods
        // between, some left out): a longer run is read again from where
        // the name ends, so each token is looked at a few times at most.
        for (size_t j = k; j < end && j < k + 12 && (is_name(j) || op(j, '.')); ++j) {
            if (at(j).kind == Tok::String) {
                fail(resolve_syntax_near(at(j).text));
                return false;
            }
            if (is_name(j) && !op(j + 1, '.')) break;
        }
        c = Chain{};
        c.first = c.last = k;
        c.parts.push_back(name_at(k));
        c.at.push_back(k);
        size_t j = k + 1;
        while (j < end && op(j, '.') && c.parts.size() < 5) {
            if (op(j + 1, '.') && j + 1 < end) {
                c.parts.emplace_back();
                c.at.push_back(j);
                ++j;
                continue;
            }
            if (j + 1 < end && is_name(j + 1)) {
                c.parts.push_back(name_at(j + 1));
                c.at.push_back(j + 1);
                c.last = j + 1;
                j += 2;
                continue;
            }
            break;
        }
        // A trailing empty part (db..) names nothing.
        while (c.parts.size() > 1 && c.at.back() > c.last) {
            c.parts.pop_back();
            c.at.pop_back();
        }
        return true;
    }

    // The table or view a name stands for, as the dialect finds it.
    std::optional<FoundObject> relation(const Chain& c, bool temp_allowed) {
        const std::vector<std::string>& p = c.parts;
        if (p.empty() || p.back().empty()) return std::nullopt;
        if (p.size() == 1) {
            if (p[0][0] == '#') return temp_allowed ? finder_.temp_relation(p[0]) : std::nullopt;
            if (temp_allowed)
                if (auto found = finder_.temp_relation(p[0])) return found;
            return finder_.relation("main", "", p[0]);
        }
        if (p.size() == 2) {
            const std::string first = lowered(p[0]);
            if (first == "temp"sv) return temp_allowed ? finder_.temp_relation(p[1]) : std::nullopt;
            if (first == "main"sv) return finder_.relation("main", "", p[1]);
            if (p[0].empty()) return std::nullopt;
            return finder_.relation("main", p[0], p[1]);
        }
        if (p.size() == 3 && !p[0].empty()) {
            std::optional<std::string> schema = finder_.schema_of(p[0]);
            if (!schema) return std::nullopt;
            return finder_.relation(*schema, p[1], p[2]);
        }
        return std::nullopt;
    }

    // An object as SQLite's text names it here.
    Token reference(const FoundObject& o, bool target = false) const {
        if (in_trigger_ && target) return name_token("", o.stored);
        if (body_ == Body::Permanent && o.schema == "main"sv) return name_token("", o.stored);
        return name_token(o.schema, o.stored);
    }

    bool has_alias(size_t k, size_t end) const {
        if (k >= end) return false;
        if (word(k, "as") || at(k).kind == Tok::Quoted) return true;
        return at(k).kind == Tok::Word && !follows_table(at(k).lower);
    }

    // The tokens [a, b): expressions, queries and FROM lists at any depth.
    void scan(size_t a, size_t b, const Scope* parent, bool from_list) {
        Scope scope;
        scope.parent = parent;
        bool from = false;
        size_t k = a;
        if (from_list) {
            from = true;
            k = table_ref(k, b, scope);
        }
        while (k < b && ok()) {
            if (op(k, '(')) {
                size_t close = close_of(k, b);
                scan(k + 1, close, &scope, false);
                k = close + 1;
                continue;
            }
            if (at(k).kind == Tok::Word) {
                const Scanned w = scanned(at(k).lower);
                if (w == Scanned::With &&
                    (word(k + 1, "recursive") || (is_name(k + 1) && (op(k + 2, '(') || word(k + 2, "as"))))) {
                    k = with_list(k, b, scope);
                    continue;
                }
                if (w == Scanned::From && !(k > a && word(k - 1, "distinct"))) {
                    from = true;
                    k = table_ref(k + 1, b, scope);
                    continue;
                }
                if (w == Scanned::Join) {
                    k = table_ref(k + 1, b, scope);
                    continue;
                }
                // A column that USING or NATURAL joins is read without
                // SQLite asking who may read it: the dialect has neither.
                if (from && (w == Scanned::Natural || w == Scanned::Using)) {
                    fail(resolve_syntax_near(at(k).text));
                    return;
                }
                if (w == Scanned::EndsFrom) from = false;
                if (w == Scanned::In && is_name(k + 1)) {
                    k = in_table(k + 1, b, scope);
                    continue;
                }
            }
            if (from && op(k, ',')) {
                k = table_ref(k + 1, b, scope);
                continue;
            }
            if (is_name(k) && op(k + 1, '.')) {
                k = column_ref(k, b);
                continue;
            }
            ++k;
        }
    }

    // WITH [RECURSIVE] name [(columns)] AS [[NOT] MATERIALIZED] (query), ...:
    // every name is known in every query of the list and after it.
    size_t with_list(size_t k, size_t b, Scope& scope) {
        ++k;
        if (word(k, "recursive")) ++k;
        std::vector<std::pair<size_t, size_t>> bodies;
        while (k < b) {
            if (!is_name(k) || at(k).kind == Tok::String) {
                fail_near(k);
                return b;
            }
            // The names the server gives its own objects are no query's: a
            // query so named would act for the object SQLite reports.
            const std::string name = lowered(name_at(k));
            if (name.rfind("dblib_", 0) == 0 || name[0] == kStoredMark) {
                fail(invalid_object(name_at(k)));
                return b;
            }
            scope.names.push_back(name);
            out_.queries.push_back(name);
            ++k;
            if (op(k, '(')) k = close_of(k, b) + 1;
            if (!word(k, "as")) {
                fail_near(k);
                return b;
            }
            ++k;
            if (word(k, "not")) ++k;
            if (word(k, "materialized")) ++k;
            if (!op(k, '(')) {
                fail_near(k);
                return b;
            }
            size_t close = close_of(k, b);
            bodies.emplace_back(k + 1, close);
            k = close + 1;
            if (!op(k, ',')) break;
            ++k;
        }
        for (const auto& [from, to] : bodies) scan(from, to, &scope, false);
        return k;
    }

    // A table, view, query or parenthesised join of a FROM list.
    size_t table_ref(size_t k, size_t b, Scope& scope) {
        if (k >= b) return k;
        if (op(k, '(')) {
            size_t close = close_of(k, b);
            scan(k + 1, close, &scope, !query_at(k + 1));
            return close + 1;
        }
        Chain c;
        if (!chain(k, b, c)) return k;
        size_t after = c.last + 1;
        const FoundObject* o = named_relation(c, after, scope);
        if (!o) return ok() ? after : b;
        std::vector<Token> text;
        text.reserve(5);
        text.push_back(reference(*o));
        if (!has_alias(after, b)) add_alias(text, c.parts.back());
        replace(c.first, c.last, std::move(text));
        if (word(after, "indexed")) {
            fail_near(after);
            return b;
        }
        return after;
    }

    // x IN table.
    size_t in_table(size_t k, size_t b, Scope& scope) {
        Chain c;
        chain(k, b, c);
        size_t after = c.last + 1;
        const FoundObject* o = named_relation(c, after, scope);
        if (!o) return ok() ? after : b;
        std::vector<Token> text;
        text.push_back(reference(*o));
        replace(c.first, c.last, std::move(text));
        return after;
    }

    // The table or view a name of a FROM list or of IN stands for; none
    // when it names a query of the statement's own (WITH), or when it is
    // refused. What it found is the last the statement reaches.
    const FoundObject* named_relation(const Chain& c, size_t after, const Scope& scope) {
        // Table-valued functions (pragmas, json_each ...) are no objects.
        if (op(after, '(')) {
            fail(invalid_object(written(c)));
            return nullptr;
        }
        if (c.parts.size() == 1 && scope.names_any() && scope.knows(lowered(c.parts[0]))) return nullptr;
        std::optional<FoundObject> o = relation(c, body_ != Body::Permanent);
        if (!o) {
            fail(invalid_object(written(c)));
            return nullptr;
        }
        out_.reached.push_back(std::move(*o));
        return &out_.reached.back();
    }

    // A column by its table (owner.table.column, db.owner.table.*): the
    // owner and database go, as the table stands by its own name or
    // alias; in a trigger's statement its target by SQLite's name.
    size_t column_ref(size_t k, size_t b) {
        Chain c;
        chain(k, b, c);
        size_t after = c.last + 1;
        const bool star = op(after, '.') && op(after + 1, '*');
        if (!star && c.parts.size() < 2) return after;
        const size_t q = star ? c.parts.size() - 1 : c.parts.size() - 2;   // the table's part
        if (q > 0) replace(c.first, c.at[q] - 1, {});
        if (in_trigger_ && !target_written_.empty() && lowered(c.parts[q]) == lowered(target_written_))
            replace(c.at[q], c.at[q], {name_token("", target_stored_)});
        return star ? after + 2 : after;
    }

    // The table an INSERT, UPDATE or DELETE writes.
    size_t target(size_t k, size_t b, bool alias) {
        Chain c;
        if (!chain(k, b, c)) {
            fail_near(k);
            return b;
        }
        size_t after = c.last + 1;
        std::optional<FoundObject> o = relation(c, body_ != Body::Permanent);
        if (!o || (in_trigger_ && o->schema != "main"sv && o->schema != "temp"sv)) {
            fail(invalid_object(written(c)));
            return b;
        }
        std::vector<Token> text;
        text.reserve(5);
        text.push_back(reference(*o, true));
        if (in_trigger_) {
            target_written_ = c.parts.back();
            target_stored_ = o->stored;
        } else if (alias && !has_alias(after, b)) {
            add_alias(text, c.parts.back());
        }
        out_.reached.push_back(std::move(*o));
        replace(c.first, c.last, std::move(text));
        return after;
    }

    void statement(size_t a, size_t b, const Scope* parent) {
        Scope scope;
        scope.parent = parent;
        size_t k = a;
        target_written_.clear();
        if (word(k, "with")) k = with_list(k, b, scope);
        if (k >= b || !ok()) return;
        const std::string w = at(k).kind == Tok::Word ? at(k).lower : "";
        if (w == "select"sv || w == "values"sv || op(k, '(')) {
            scan(k, b, &scope, false);
            return;
        }
        // REPLACE deletes the rows a new one conflicts with, which SQLite
        // does without asking who may delete them: the dialect has none.
        if (w == "replace"sv || ((w == "insert"sv || w == "update"sv) && word(k + 1, "or") && word(k + 2, "replace")))
            return fail_near(w == "replace"sv ? k : k + 2);
        if (w == "insert"sv) {
            ++k;
            if (word(k, "or")) k += 2;
            if (word(k, "into")) ++k;
            k = target(k, b, false);
            scan(k, b, &scope, false);
            return;
        }
        if (w == "update"sv || w == "delete"sv) {
            ++k;
            if (w == "update"sv && word(k, "or")) k += 2;
            if (w == "delete"sv && word(k, "from")) ++k;
            k = target(k, b, true);
            scan(k, b, &scope, false);
            return;
        }
        if (body_ != Body::None || k != a) {
            fail_near(k);
            return;
        }
        if (w == "truncate"sv && word(k + 1, "table")) {
            k = target(k + 2, b, false);
            if (k < b) fail_near(k);
            return;
        }
        if (w == "create"sv) return create(k + 1, b);
        if (w == "drop"sv) return drop(k + 1, b);
        if (w == "alter"sv) return alter(k + 1, b);
        for (const char* refused : {"pragma", "attach", "detach", "analyze", "vacuum", "reindex"})
            if (w == refused) {
                std::string what = w;
                for (char& ch : what) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                fail(server_message(262, 14, what + " permission denied in database '" + finder_.database() + "'."));
                return;
            }
        fail_near(k);
    }

    // The name of an object a CREATE makes: in the session's database, or
    // among its temporary objects (TEMP, or a name that begins with #).
    size_t created_name(size_t k, size_t b, bool temp, const char* kind, const char* statement_words) {
        Chain c;
        if (!chain(k, b, c) || c.parts.size() > 3 || c.parts.back().empty()) {
            fail_near(k);
            return b;
        }
        DdlInfo& d = out_.ddl;
        std::string name = c.parts.back();
        // A definition as SQLite keeps it makes the object of its stored
        // name.
        if (stored_ && c.parts.size() == 1 && !users_object(name, &name)) {
            fail_near(k);
            return b;
        }
        // A name that begins with # is a temporary object's, whatever
        // owner or database is written before it.
        if (name[0] == '#') temp = true;
        if (c.parts.size() == 2) {
            const std::string first = lowered(c.parts[0]);
            if (first == "temp"sv) temp = true;
            else if (first != "main"sv) d.owner_written = c.parts[0];
        }
        std::string schema = "main";
        if (c.parts.size() == 3) {
            // A table may be made in another database; a view or trigger
            // reads and writes its own database's objects only.
            std::optional<std::string> in = finder_.schema_of(c.parts[0]);
            if (!in || (*in != "main"sv && std::string(kind) != kKindTable)) {
                fail(server_message(262, 14, std::string(statement_words) + " permission denied in database '" +
                                                 c.parts[0] + "'."));
                return b;
            }
            schema = *in;
            d.owner_written = c.parts[1];
        }
        if (temp) d.owner_written.clear();
        d.kind = kind;
        d.temp = temp;
        d.name = name;
        d.schema = temp ? "temp" : schema;
        // A table's or view's owner is in SQLite's name of it; a trigger's
        // is its table's, found below.
        d.owner = kUidDbo;
        if (!temp && std::string(kind) != kKindTrigger) {
            d.owner = finder_.creator(d.schema, d.owner_written);
            if (d.owner < 0) {
                fail(server_message(2760, 16, "Specified owner name '" + d.owner_written +
                                                  "' either does not exist or you do not have permission to use it."));
                return b;
            }
        }
        d.stored = stored_name(name, temp, d.owner);
        replace(c.first, c.last, {name_token(d.schema, d.stored)});
        return c.last + 1;
    }

    bool if_exists(size_t& k, bool negated) {
        if (word(k, "if") && (negated ? word(k + 1, "not") && word(k + 2, "exists") : word(k + 1, "exists"))) {
            k += negated ? 3 : 2;
            return true;
        }
        return false;
    }

    void create(size_t k, size_t b) {
        bool temp = false;
        if (word(k, "temp") || word(k, "temporary")) {
            temp = true;
            ++k;
        }
        if (word(k, "unique")) ++k;
        if (word(k, "clustered") || word(k, "nonclustered")) ++k;
        DdlInfo& d = out_.ddl;
        if (word(k, "virtual")) {
            fail(server_message(262, 14, "CREATE VIRTUAL TABLE permission denied in database '" + finder_.database() + "'."));
            return;
        }
        if (word(k, "table")) {
            ++k;
            d.conditional = if_exists(k, true);
            k = created_name(k, b, temp, kKindTable, "CREATE TABLE");
            d.op = DdlInfo::CreateTable;
            if (op(k, '(')) references(k + 1, close_of(k, b), d.schema);
            else if (word(k, "as")) scan(k + 1, b, nullptr, false);
            return;
        }
        if (word(k, "view")) {
            ++k;
            d.conditional = if_exists(k, true);
            k = created_name(k, b, temp, kKindView, "CREATE VIEW");
            d.op = DdlInfo::CreateView;
            if (op(k, '(')) k = close_of(k, b) + 1;
            if (!word(k, "as")) return fail_near(k);
            in_body(d.temp, [&] { scan(k + 1, b, nullptr, false); });
            return;
        }
        if (word(k, "trigger")) return create_trigger(k + 1, b, temp);
        if (word(k, "index")) return create_index(k + 1, b);
        fail_near(k);
    }

    template <typename Read>
    void in_body(bool temp, Read read) {
        const Body was = body_;
        body_ = temp ? Body::Temp : Body::Permanent;
        read();
        body_ = was;
    }

    // [BEFORE | AFTER | INSTEAD OF] event ON table [FOR EACH ROW] [WHEN
    // expression] BEGIN statement; ... END
    void create_trigger(size_t k, size_t b, bool temp) {
        DdlInfo& d = out_.ddl;
        const size_t word_at = k - 1;   // TRIGGER
        d.conditional = if_exists(k, true);
        const size_t name_at = k;
        k = created_name(k, b, temp, kKindTrigger, "CREATE TRIGGER");
        if (!ok()) return;
        const size_t name_end = k - 1;
        d.op = DdlInfo::CreateTrigger;
        // SQLite names a temporary trigger without its database, and makes
        // one only where TEMP is written.
        if (d.temp) {
            replace(name_at, k - 1, {name_token("", d.stored)});
            if (!temp) replace(word_at, word_at, {Token(Tok::Keyword, "TEMP TRIGGER")});
        }
        if (word(k, "before") || word(k, "after")) ++k;
        else if (word(k, "instead") && word(k + 1, "of")) k += 2;
        if (word(k, "delete") || word(k, "insert")) {
            ++k;
        } else if (word(k, "update")) {
            ++k;
            // UPDATE OF column [, column ...]: names and commas only.
            if (word(k, "of")) {
                do {
                    ++k;
                    if (!(k < b && (at(k).kind == Tok::Word || at(k).kind == Tok::Quoted)) || word(k, "on"))
                        return fail_near(k);
                    ++k;
                } while (op(k, ','));
            }
        } else {
            return fail_near(k);
        }
        if (!word(k, "on")) return fail_near(k);
        Chain c;
        if (!chain(k + 1, b, c)) return fail_near(k + 1);
        std::optional<FoundObject> o = relation(c, d.temp);
        // A trigger of the database fires on one of its own tables.
        if (!o || (!d.temp && o->schema != "main"sv)) return fail(invalid_object(written(c)));
        d.target = o;
        reach(*o);
        // A trigger of the database is its table's owner's.
        if (!d.temp) {
            d.owner = o->owner;
            d.stored = stored_name(d.name, false, d.owner);
            replace(name_at, name_end, {name_token(d.schema, d.stored)});
        }
        replace(c.first, c.last, {name_token(d.temp ? o->schema : "", o->stored)});
        k = c.last + 1;
        if (word(k, "for") && word(k + 1, "each") && word(k + 2, "row")) k += 3;
        // Then BEGIN, or WHEN and its condition up to BEGIN.
        if (!word(k, "begin") && !word(k, "when")) return fail_near(k);
        size_t begin = k;
        while (begin < b && !word(begin, "begin")) ++begin;
        if (begin >= b) return fail_near(b);
        // The body's END: the first one at its depth that closes no CASE.
        size_t end = b;
        int depth = 0, cases = 0;
        for (size_t j = begin + 1; j < b && end == b; ++j) {
            if (op(j, '(')) ++depth;
            else if (op(j, ')')) --depth;
            else if (word(j, "case")) ++cases;
            else if (word(j, "end")) {
                if (cases > 0) --cases;
                else if (depth == 0) end = j;
            }
        }
        if (end >= b) return fail_near(b);
        for (size_t j = end + 1; j < b; ++j)
            if (!op(j, ';')) return fail_near(j);
        in_body(d.temp, [&] {
            if (word(k, "when")) scan(k + 1, begin, nullptr, false);
            in_trigger_ = true;
            for (size_t from = begin + 1; from < end && ok();) {
                size_t to = from;
                int level = 0;
                while (to < end && !(level == 0 && op(to, ';'))) {
                    if (op(to, '(')) ++level;
                    else if (op(to, ')')) --level;
                    ++to;
                }
                if (to > from) statement(from, to, nullptr);
                from = to + 1;
            }
            in_trigger_ = false;
        });
    }

    // [UNIQUE] [CLUSTERED] INDEX name ON table (columns) [WHERE ...]
    void create_index(size_t k, size_t b) {
        DdlInfo& d = out_.ddl;
        d.conditional = if_exists(k, true);
        Chain name;
        if (!chain(k, b, name) || name.parts.back().empty()) return fail_near(k);
        k = name.last + 1;
        if (!word(k, "on")) return fail_near(k);
        Chain c;
        if (!chain(k + 1, b, c)) return fail_near(k + 1);
        std::optional<FoundObject> o = relation(c, true);
        if (!o) return fail(invalid_object(written(c)));
        reach(*o);
        d.op = DdlInfo::CreateIndex;
        d.kind = kKindIndex;
        d.name = name.parts.back();
        d.stored = stored_index_name(d.name, 0);
        d.schema = o->schema;
        d.temp = o->schema == "temp"sv;
        d.target = o;
        replace(name.first, name.last, {name_token(o->schema, d.stored)});
        replace(c.first, c.last, {name_token("", o->stored)});
        scan(c.last + 1, b, nullptr, false);
    }

    // REFERENCES table in a table's definition: a table of the same
    // database, named as SQLite looks for it there.
    void references(size_t a, size_t b, const std::string& schema) {
        for (size_t k = a; k < b && ok(); ++k) {
            if (!word(k, "references")) continue;
            Chain c;
            if (!chain(k + 1, b, c)) return fail_near(k + 1);
            std::optional<FoundObject> o = schema == "main"sv || schema == "temp"sv || c.parts.size() > 1
                                               ? relation(c, schema == "temp"sv)
                                               : finder_.relation(schema, "", c.parts[0]);
            if (!o || o->kind != kKindTable || (schema != "temp"sv && o->schema != schema))
                return fail(invalid_object(written(c)));
            out_.ddl.references.push_back(*o);
            reach(*o);
            replace(c.first, c.last, {name_token("", o->stored)});
            k = c.last;
        }
    }

    void drop(size_t k, size_t b) {
        DdlInfo& d = out_.ddl;
        d.op = DdlInfo::Drop;
        std::string what;
        for (const char* kind : {"table", "view", "trigger", "index"})
            if (word(k, kind)) what = kind;
        if (what.empty()) return fail_near(k);
        ++k;
        d.conditional = if_exists(k, false);
        Chain c;
        if (!chain(k, b, c) || c.last + 1 < b) return fail_near(c.parts.empty() ? k : c.last + 1);
        std::optional<FoundObject> o;
        if (what == "table"sv || what == "view"sv) {
            d.kind = what == "table"sv ? kKindTable : kKindView;
            o = relation(c, true);
        } else {
            d.kind = what == "trigger"sv ? kKindTrigger : kKindIndex;
            const std::string& name = c.parts.back();
            const std::string first = c.parts.size() > 1 ? lowered(c.parts[0]) : "";
            auto find = [&](const std::string& schema) {
                return what == "trigger"sv ? finder_.trigger(schema, name) : finder_.index(schema, name);
            };
            if (what == "index"sv && c.parts.size() > 1 && first != "temp"sv && first != "main"sv) o = table_index(c);
            else if (c.parts.size() > 2) o.reset();
            else if (first == "temp"sv) o = find("temp");
            else if (!(o = c.parts.size() == 1 ? find("temp") : std::nullopt)) o = find("main");
            // A name of several indexes of the owner's tables.
            if (o && o->stored.empty())
                return fail(server_message(159, 15, "Must specify the table name and index name for the DROP INDEX "
                                                    "statement."));
        }
        if (!o) {
            if (!d.conditional)
                fail(server_message(3701, 11, "Cannot drop the " + what + " '" + written(c) +
                                                  "', because it does not exist in the system catalog."),
                     false);
            return;
        }
        d.object = o;
        reach(*o);
        replace(c.first, c.last, {name_token(o->schema, o->stored)});
    }

    // DROP INDEX [owner.]table.index: the index of that name on the table.
    std::optional<FoundObject> table_index(const Chain& c) {
        Chain table = c;
        table.parts.pop_back();
        table.at.pop_back();
        std::optional<FoundObject> t = relation(table, true);
        if (!t || t->kind != kKindTable) return std::nullopt;
        return finder_.table_index(*t, c.parts.back());
    }

    void alter(size_t k, size_t b) {
        if (!word(k, "table")) return fail_near(k);
        Chain c;
        if (!chain(k + 1, b, c)) return fail_near(k + 1);
        std::optional<FoundObject> o = relation(c, true);
        if (!o || o->kind != kKindTable)
            return fail(server_message(4902, 16, "Cannot alter table '" + written(c) +
                                                     "' because this table does not exist in database '" +
                                                     finder_.database() + "'."));
        DdlInfo& d = out_.ddl;
        d.op = DdlInfo::AlterTable;
        d.kind = kKindTable;
        d.object = o;
        reach(*o);
        d.schema = o->schema;
        replace(c.first, c.last, {name_token(o->schema, o->stored)});
        k = c.last + 1;
        if (word(k, "rename") && word(k + 1, "to")) {
            Chain to;
            if (!chain(k + 2, b, to) || to.parts.size() != 1 || to.parts[0].empty()) return fail_near(k + 2);
            d.new_name = to.parts[0];
            // A name that begins with # is a temporary object's: a table of
            // the database cannot take one.
            if (o->schema != "temp"sv && d.new_name[0] == '#') return fail_near(to.first);
            replace(to.first, to.last, {name_token("", stored_name(d.new_name, o->schema == "temp"sv, o->owner))});
            if (to.last + 1 < b) fail_near(to.last + 1);
            return;
        }
        if (!(word(k, "rename") || word(k, "add") || word(k, "drop"))) return fail_near(k);
        d.columns_changed = true;
        if (word(k, "add")) return references(k + 1, b, o->schema);
        size_t j = word(k + 1, "column") ? k + 2 : k + 1;
        if (is_name(j)) d.column = name_at(j);
        if (word(k, "rename") && word(j + 1, "to") && is_name(j + 2)) d.column_to = name_at(j + 2);
    }

    static std::string doubled(const std::string& name, char quote) {
        std::string out;
        for (char ch : name) {
            out += ch;
            if (ch == quote) out += quote;
        }
        return out;
    }

    ObjectFinder& finder_;
    Resolution& out_;
    std::vector<Token> t_;
    bool stored_ = false;   // names are stored names (ResolveAs::Stored)
    std::vector<size_t> s_;
    std::vector<size_t> match_;   // for each ( among s_, where its ) is (n() when none)
    int deepest_ = 0;
    size_t semicolon_ = 0;   // the first ; among s_ outside parentheses (n() when none)
    std::vector<TokenEdit> edits_;   // in the order of their first tokens (among t_)
    Body body_ = Body::None;
    bool in_trigger_ = false;
    // In a statement of a trigger's body: its target as written, and as
    // SQLite names it (its columns' qualifier).
    std::string target_written_, target_stored_;
};

} // namespace

Resolution resolve_statement(std::string_view text, ObjectFinder& finder, ResolveAs as,
                             const std::vector<Lexeme>* read) {
    Resolution out;
    Resolver(text, finder, out, as, read).run(as);
    return out;
}

} // namespace dbserver
