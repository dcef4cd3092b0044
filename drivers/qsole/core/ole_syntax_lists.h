// The parsers of list values in qsodb.ini: name lists (functions, default
// values) and the delete rules of ForeignKeyDeleteRule.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The names of a comma list: a comma inside parentheses belongs to its
// name ("round(x,digits)"), a parenthesis left open takes the rest of the
// value; names keep their blanks; the list ends at the first empty name.
std::vector<std::string> SplitNameList(std::string_view value);

// The items of ForeignKeyDeleteRule, label(value) separated by commas:
// labels as written and the value of each (the text in its parentheses,
// blanks trimmed, at most 129 characters; an item without parentheses is
// its own value). False, with nothing stored, when an item has no value.
bool ParseDeleteRules(std::string_view value, std::vector<std::string>* labels, std::vector<std::string>* words);
