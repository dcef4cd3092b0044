// A table's name as a consumer gives it to the provider's definition
// interfaces and IOpenRowset: a name alone, or a schema, a dot and the
// name, each part plain or in double quotes (a quote inside doubled).
//
//   orders   main.orders   "main"."we""ird"   "temp".orders
//
// A quoted part before a dot is always a schema (one the database may
// lack); a plain one only when the database has a schema of that name, so
// that a name with a dot in it is still made as it stands.
#pragma once

#include <functional>
#include <string>

namespace oledb {

struct TableName {
    std::u16string schema; // empty: none given
    std::u16string name;
};

// is_schema answers whether a plain part before the dot names a schema.
TableName split_table_name(const std::u16string& text, const std::function<bool(const std::u16string&)>& is_schema);

} // namespace oledb
