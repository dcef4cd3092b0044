/*
 * Splits a table's text into a schema and a name, or gives the whole text back as the name when it
 * does not split. A quoted first part is read by unquote, which also tells where it ended; a plain
 * one ends at the first dot and counts only if is_schema accepts it. What follows the dot must
 * then be one complete name.
 */
#include "table_name.h"

namespace oledb {

namespace {

// A name in double quotes at text[0]: its text and the position after the
// closing quote; false when it is not closed.
bool unquote(const std::u16string& text, std::u16string* out, size_t* end) {
    out->clear();
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] != u'"') {
            out->push_back(text[i]);
        } else if (i + 1 < text.size() && text[i + 1] == u'"') {
            out->push_back(u'"');
            ++i;
        } else {
            *end = i + 1;
            return true;
        }
    }
    return false;
}

} // namespace

TableName split_table_name(const std::u16string& text, const std::function<bool(const std::u16string&)>& is_schema) {
    TableName whole{u"", text};
    if (text.empty()) return whole;
    std::u16string schema;
    size_t rest = 0;
    if (text[0] == u'"') {
        if (!unquote(text, &schema, &rest) || schema.empty() || rest + 1 >= text.size() || text[rest] != u'.')
            return whole;
        ++rest;
    } else {
        size_t dot = text.find(u'.');
        if (dot == std::u16string::npos || dot == 0 || dot + 1 >= text.size()) return whole;
        schema = text.substr(0, dot);
        rest = dot + 1;
        if (!is_schema(schema)) return whole;
    }
    std::u16string name = text.substr(rest);
    size_t end = 0;
    std::u16string unquoted;
    if (name[0] == u'"') {
        // Anything after the closing quote, as in main."a"b, leaves the text unsplit.
        if (!unquote(name, &unquoted, &end) || end != name.size()) return whole;
        name = unquoted;
    }
    if (name.empty()) return whole;
    return TableName{schema, name};
}

} // namespace oledb
