// The embedded SQL server's statement texts, without a server: the input
// is a batch. It is split into statements (each must lie within the batch,
// in order), each statement's shape is taken (the form a prepared statement
// is kept under) and it is translated to SQLite's dialect; the translation
// then has its date values wrapped for the kept form and its numeric
// values for their check, as for a table stock(id int, made datetime,
// small smalldatetime, price decimal(10,2)), and the defaults of its date
// columns written in that form. A GRANT or REVOKE is read as the server
// reads it, and so is an object name. The batch's log text, passwords
// masked, is made too.

#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "internal.h"
#include "security.h"

namespace {

std::vector<std::pair<std::string, int>> column_kinds(const std::string&, const std::string& table) {
    if (dblib::lowered(table) != "stock") return {};
    return {{"id", dblib::checked_kind(SQLINT4, 0, 0)}, {"made", 1}, {"small", 2},
            {"price", dblib::checked_kind(SQLDECIMAL, 10, 2)}};
}

// Whether the first token that is no blank or comment is the word.
bool begins_with_word(const std::string& sql, std::string_view word) {
    for (size_t i = 0; i < sql.size();) {
        dblib::Lexeme k = dblib::scan_token(sql, i);
        if (k.kind != dblib::Tok::Space)
            return k.kind == dblib::Tok::Word && dblib::same_word(std::string_view(sql).substr(k.begin, k.end - k.begin), word);
        i = k.end;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string batch = tw::fuzz::text_of(data, size);
    const char* end = batch.data() + batch.size();
    const char* previous = batch.data();
    dblib::TranslateContext ctx;
    ctx.database = "sales";
    ctx.user_name = "dbo";
    ctx.login = "sa";
    ctx.owners = {"dbo", "sa"};
    for (const dblib::Statement& statement : dblib::split_batch(batch)) {
        if (statement.text.data() < previous || statement.text.data() + statement.text.size() > end)
            tw::fuzz::fail("a statement outside the batch or out of order");
        previous = statement.text.data() + statement.text.size();
        for (size_t k = 0; k < statement.tokens.size(); ++k) (void)statement.token(k);
        dblib::StatementShape shape = dblib::statement_shape(statement);
        const std::string sql = dblib::translate_statement(std::string(shape.reusable ? shape.text : statement.text), ctx);
        const std::string kept = dblib::normalise_values(sql, column_kinds);
        if (kept != sql && !begins_with_word(sql, "insert") && !begins_with_word(sql, "update"))
            tw::fuzz::fail("a statement that is no insert or update had its values changed");
        (void)dblib::normalise_defaults(sql, "mdy");
        (void)dblib::normalise_defaults(sql, "dmy");
        dblib::PermissionStatement permissions;
        int number = 0;
        std::string error;
        if (dblib::parse_permission_statement(statement.text, permissions, number, error)) {
            if (permissions.grantees.empty() || (permissions.on_object && permissions.object.empty()))
                tw::fuzz::fail("a permission statement read without grantees or without its object");
        } else if (error.empty()) {
            tw::fuzz::fail("a refused permission statement without a message");
        }
        std::string object;
        (void)dblib::object_name(statement.text, object);
    }
    (void)dblib::redact_batch(batch);
    (void)dblib::own_subquery_names(batch);
    return 0;
}
