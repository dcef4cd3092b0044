// What the typing of a statement (typed_sql.h) asks of the session: the
// columns of a table or view as SQLite keeps them now (a numbered identity
// with the type it was declared with, a view's columns typed from its own
// query), and the declared types of the variables of the batch or
// procedure running. What it reads of a relation is kept until SQLite's
// schema version of one of the session's databases moves.
#include <sqlite3.h>

#include <map>

#include "catalog_text.h"
#include "internal.h"
#include "procedures.h"
#include "security_rows.h"
#include "sql_tokens.h"
#include "typed_sql.h"

namespace dbserver {

namespace {

// Whether a type the typing gave a column may describe it: a type the
// server knows, a char, varchar, binary or varbinary of 1 to 8000, a
// decimal of 1 to 38 digits and a scale within them. The typing reads the
// text SQLite keeps, which a file may hold otherwise than the server wrote
// it (a view whose functions carry other types); a client pads a char to
// the length it is described with.
bool describable(const Column& c) {
    if (typing::precedence(c.type) == 0) return false;
    if (typing::is_decimal(c.type))
        return c.precision >= 1 && c.precision <= typing::kMaxPrecision && c.scale <= c.precision;
    if ((typing::is_text(c.type) || typing::is_binary(c.type)) && !typing::is_long(c.type))
        return c.length >= 1 && c.length <= typing::kMaxLength;
    return true;
}

} // namespace

class Session::TypingCache {
public:
    using Columns = std::optional<std::vector<typed::SourceColumn>>;

    ~TypingCache() {
        for (Schema& schema : schemas_) sqlite3_finalize(schema.reader);
    }

    // Forgets what it kept when a schema's version moved since it was kept,
    // or the session's databases are others: main, temp, then the others
    // the session knows.
    void check(sqlite3* db, const SecurityState* security) {
        size_t k = 0;
        bool same = true;
        auto read = [&](std::string_view name) {
            if (k == schemas_.size()) {
                schemas_.push_back(Schema{std::string(name)});
                same = false;
            } else if (schemas_[k].name != name) {
                sqlite3_finalize(schemas_[k].reader);
                schemas_[k] = Schema{std::string(name)};
                same = false;
            }
            Schema& schema = schemas_[k++];
            sqlite3_stmt*& st = schema.reader;
            if (!st) sqlite3_prepare_v2(db, ("pragma " + q(schema.name) + ".schema_version").c_str(), -1, &st, nullptr);
            const int64_t version = st && sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
            if (st) sqlite3_reset(st);
            same = same && version == schema.version;
            schema.version = version;
        };
        read("main");
        read("temp");
        if (security)
            for (const auto& [name, view] : security->views)
                if (name != "main") read(name);
        for (size_t gone = k; gone < schemas_.size(); ++gone) sqlite3_finalize(schemas_[gone].reader);
        if (k != schemas_.size()) same = false;
        schemas_.resize(k);
        if (!same) relations_.clear();
    }
    const Columns* find(const std::string& schema, const std::string& name) const {
        auto it = relations_.find({schema, lowered(name)});
        return it == relations_.end() ? nullptr : &it->second;
    }
    void keep(const std::string& schema, const std::string& name, Columns columns) {
        relations_[{schema, lowered(name)}] = std::move(columns);
    }

private:
    // A database of the session, in the order check reads them: SQLite's
    // schema version as last read, and the statement that reads it.
    struct Schema {
        std::string name;
        sqlite3_stmt* reader = nullptr;
        int64_t version = -1;
    };
    std::vector<Schema> schemas_;
    std::map<std::pair<std::string, std::string>, Columns> relations_;
};

Session::TypingCache& Session::typing_cache() const {
    if (!typing_cache_) typing_cache_ = std::make_shared<TypingCache>();
    return *typing_cache_;
}

class Session::TypingSource final : public typed::Source {
public:
    explicit TypingSource(const Session& s, int depth = 0) : s_(s), depth_(depth) {
        if (depth_ > 0) return;
        // The databases of the session: their versions say whether what
        // was kept still holds.
        OwnSql own(s_);
        s_.typing_cache().check(s_.db_, s_.security_.get());
    }

    std::optional<std::vector<typed::SourceColumn>> relation(const std::string& schema,
                                                             const std::string& name) override {
        TypingCache& cache = s_.typing_cache();
        if (const TypingCache::Columns* kept = cache.find(schema, name)) return *kept;
        bool view = false;
        TypingCache::Columns columns = read(schema, name, view);
        if (columns && view) type_view(*columns);
        // A view typed within another one may have stopped short of its
        // depth: only what a statement reads itself is kept.
        if (!view || depth_ == 0) cache.keep(schema, name, columns);
        return columns;
    }

    std::optional<typing::SqlType> variable(const std::string& lower_name) override {
        Variable* v = s_.frame_ ? s_.frame_->find(lower_name) : nullptr;
        if (!v) return std::nullopt;
        return typing::of_column(v->type);
    }

private:
    // The columns SQLite keeps for a table or view, with their declared
    // types; a table's numbered identity with the type it was declared with.
    TypingCache::Columns read(const std::string& schema, const std::string& name, bool& view) {
        std::vector<typed::SourceColumn> out;
        std::string sql;
        OwnSql own(s_);
        const std::string info = schema.empty() ? "select name, type, \"notnull\" from pragma_table_info(?1)"
                                                : "select name, type, \"notnull\" from pragma_table_info(?1, ?2)";
        std::vector<std::string> parameters{name};
        if (!schema.empty()) parameters.push_back(schema);
        query(s_.db_, info, parameters, [&](sqlite3_stmt* st) {
            typed::SourceColumn c;
            c.name = lowered(text_at(st, 0));
            const std::string decl = text_at(st, 1);
            if (!decl.empty()) column_type_from_decl(decl, c.column);
            else c.column.usertype = -1;   // an expression of a view, typed below
            c.column.name = text_at(st, 0);
            c.column.nullable = sqlite3_column_int(st, 2) == 0;
            out.push_back(std::move(c));
        });
        if (out.empty()) return std::nullopt;
        query(s_.db_,
              "select type, sql from " + (schema.empty() ? std::string() : ident(schema) + ".") +
                  "sqlite_master where name = ?1 collate nocase",
              {name}, [&](sqlite3_stmt* st) {
                  view = text_at(st, 0) == "view";
                  sql = text_at(st, 1);
              });
        if (view) {
            view_sql_ = std::move(sql);
            return out;
        }
        TableDescription text;
        if (!sql.empty() && read_table_text(sql, text))
            for (const ColumnText& ct : text.columns)
                if (ct.identity && !ct.identity_type.empty()) identity(ct, out);
        return out;
    }

    static void identity(const ColumnText& ct, std::vector<typed::SourceColumn>& columns) {
        for (typed::SourceColumn& c : columns)
            if (c.name == lowered(ct.name)) {
                const std::string column_name = c.column.name;
                column_type_from_decl(ct.identity_type, c.column);
                c.column.name = column_name;
                c.column.identity = true;
                c.column.nullable = false;
            }
    }

    // A view: its query typed as SQLite keeps it (the server's own
    // functions in it carry their types).
    void type_view(std::vector<typed::SourceColumn>& out) {
        if (depth_ >= 16) return;
        std::vector<Token> tokens = tokenize(view_sql_);
        size_t as = 0;
        for (size_t i = 0; i < tokens.size() && !as; ++i)
            if (tokens[i].kind == Tok::Word && tokens[i].lower == "as") as = i + 1;
        if (!as) return;
        TypingSource inner(s_, depth_ + 1);
        typed::Typed t = typed::type_statement(std::vector<Token>(tokens.begin() + static_cast<long>(as), tokens.end()),
                                               inner, true);
        if (t.columns.size() != out.size()) return;
        for (size_t i = 0; i < out.size(); ++i) {
            if (!t.columns[i].known || !describable(t.columns[i].column)) continue;
            const std::string column_name = out[i].column.name;
            const bool nullable = out[i].column.nullable;
            out[i].column = t.columns[i].column;
            out[i].column.name = column_name;
            out[i].column.nullable = nullable;
        }
    }

    const Session& s_;
    int depth_;
    std::string view_sql_;
};

std::optional<std::vector<Column>> Session::typed_columns(const std::string& schema, const std::string& stored) const {
    TypingSource source(*this);
    std::optional<std::vector<typed::SourceColumn>> columns = source.relation(schema, stored);
    if (!columns) return std::nullopt;
    std::vector<Column> out;
    for (typed::SourceColumn& c : *columns) out.push_back(std::move(c.column));
    return out;
}

bool Session::type_tokens(std::vector<Token>& tokens, DescribedColumns* described, Message& error) {
    TypingSource source(*this);
    typed::Typed t = typed::type_statement(tokens, source);
    if (t.error.number) {
        error = t.error;
        return false;
    }
    tokens = std::move(t.tokens);
    if (described) {
        *described = DescribedColumns{};
        described->valid = t.query;
        const size_t n = t.columns.size();
        described->columns.reserve(n);
        described->known.reserve(n);
        described->from_column.reserve(n);
        described->named.reserve(n);
        for (typed::Typed::ResultColumn& c : t.columns) {
            described->known.push_back(c.known && describable(c.column));
            described->from_column.push_back(c.from_column);
            described->named.push_back(c.named);
            described->columns.push_back(std::move(c.column));
        }
    }
    return true;
}

} // namespace dbserver
