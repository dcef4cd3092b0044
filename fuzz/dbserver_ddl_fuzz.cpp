// The texts of the DDL the embedded server carries out itself, without a
// server: the input is an ALTER TABLE, DROP INDEX or sp_rename object name
// as a client sends them, and a CREATE TABLE as SQLite keeps it. What is
// read lies within the text; a CREATE TABLE taken apart and put together
// again reads back into the same elements, and so does one whose defaults
// were given names; a constraint taken out of a column leaves the rest.

#include <string>

#include "ddl_text.h"
#include "fuzz_support.h"

namespace {

bool same_elements(const dbserver::TableText& a, const dbserver::TableText& b) {
    if (a.elements.size() != b.elements.size()) return false;
    for (size_t i = 0; i < a.elements.size(); ++i)
        if (a.elements[i].constraint != b.elements[i].constraint) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = tw::fuzz::text_of(data, size);

    dbserver::AlterTable alter;
    std::string near;
    if (dbserver::parse_alter_table(text, alter, near) == dbserver::AlterForm::Known) {
        if (alter.table.size() > text.size()) tw::fuzz::fail("a table name longer than the statement");
        if (alter.add == alter.items.empty()) tw::fuzz::fail("ADD without items, or items without ADD");
        for (const auto& item : alter.items)
            if (item.text.empty() || text.find(item.text) == std::string::npos)
                tw::fuzz::fail("an item that is not a piece of the statement");
    }
    std::vector<std::pair<std::string, std::string>> indexes;
    if (dbserver::parse_drop_index(text, indexes) && indexes.empty()) tw::fuzz::fail("DROP INDEX of no index");
    size_t parts_length = 0;
    for (const std::string& part : dbserver::split_object_name(text)) parts_length += part.size();
    if (parts_length > text.size()) tw::fuzz::fail("object name parts longer than the name");

    dbserver::TableText table;
    if (!dbserver::parse_create_table(text, table)) return 0;
    for (const auto& e : table.elements) {
        if (e.constraint) continue;
        for (const auto& c : dbserver::column_constraints(e.text)) {
            if (c.begin > c.end || c.end > e.text.size()) tw::fuzz::fail("a constraint outside its column");
            if (dbserver::without(e.text, c).size() > e.text.size() + 1) tw::fuzz::fail("a column grew by a removal");
        }
    }
    dbserver::TableText again;
    if (!dbserver::parse_create_table(dbserver::render_create_table(table, table.head), again) || !same_elements(table, again))
        tw::fuzz::fail("the table put together again reads differently");
    std::string named = dbserver::name_defaults(text);
    if (named != text && (!dbserver::parse_create_table(named, again) || !same_elements(table, again)))
        tw::fuzz::fail("naming the defaults changed the elements");
    return 0;
}
