// The texts the embedded server's catalog reads, without a server. The
// input's first line is a name pattern and the second a name; the whole
// input is also read as a CREATE TABLE text, as it stands and as the
// server's translation makes it from the dialect (with its notes), as a
// CREATE INDEX text and as an object name.

#include <string>
#include <string_view>

#include "catalog_text.h"
#include "fuzz_support.h"
#include "internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = tw::fuzz::text_of(data, size);
    dbserver::TableDescription table;
    if (dbserver::read_table_text(text, table)) {
        for (const dbserver::ConstraintText& c : table.constraints)
            if (c.column_constraint && c.columns.size() != 1) tw::fuzz::fail("a column's constraint without its column");
    }
    dbserver::TranslateContext ctx;
    ctx.owners = {"dbo"};
    (void)dbserver::read_table_text(dbserver::translate_statement(text, ctx), table);
    (void)dbserver::index_text_clustered(text);
    std::vector<std::string> parts;
    if (dbserver::split_object_name(text, parts) && (parts.empty() || parts.size() > 4 || parts.back().empty()))
        tw::fuzz::fail("a name of no parts, of too many, or without its last");
    size_t line = text.find('\n');
    std::string pattern = text.substr(0, line);
    std::string name = line == std::string::npos ? "" : text.substr(line + 1);
    bool matched = dbserver::like_match(pattern, name);
    if (pattern.find_first_of("%_[") == std::string::npos && matched != (dbserver::lowered(pattern) == dbserver::lowered(name)))
        tw::fuzz::fail("a pattern without wildcards that does not compare as text");
    return 0;
}
