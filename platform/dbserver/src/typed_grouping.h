// The dialect's rule of grouped queries, checked on a query's typed tree
// (typed_tree.h): in a query with GROUP BY, or with an aggregate in its
// select list, HAVING or ORDER BY, each column of its own FROM that these
// name outside an aggregate must stand in an expression it groups by.
#pragma once

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "typed_tree.h"

namespace dbserver::typed {

// What the check needs of the query's FROM.
struct GroupingScope {
    std::unordered_set<const SourceColumn*> own;                   // its columns
    std::function<std::string(const SourceColumn*)> shown;         // a column as messages name it (t.c)
    std::function<std::vector<const SourceColumn*>(const SelectItem&)> starred;   // what * and t.* stand for
};

// The refusal of a core (its ORDER BY's terms with it, none for a core of
// a UNION): 8120, 8121 or 8127 where it has GROUP BY, else 8118, 8119 or
// 8126 where an aggregate makes it grouped; number 0 where it holds. An
// ORDER BY term that is an item's name stands for the item.
// Whether the rule holds for a core at all: it has GROUP BY, or an
// aggregate in its select list, HAVING or the ORDER BY's terms given.
bool grouped(const Core& core, const std::vector<Node*>& order);

Message check_grouping(const Core& core, const std::vector<Node*>& order, const GroupingScope& scope);

// A column's signature, by what it reads (its source column).
std::string read_by(const SourceColumn* c);

} // namespace dbserver::typed
