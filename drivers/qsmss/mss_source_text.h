// Reading the source text of views and procedures: where a view's select
// begins, where a parameter is declared in a procedure's text, and the
// line breaks the host's designers show.
#pragma once

#include <cstddef>
#include <string>

// The offset of the query that a view's text defines, behind its heading
// CREATE VIEW name [(columns)] [WITH attributes] AS, read token by token
// (blanks and comments between them); -1 when the text has no such heading.
long MssViewQueryOffset(const char* text);

// Where a parameter (its name upper-cased, with its @) is declared in the
// upper-cased text of a procedure: just behind the first place, from the
// given one on, where the whole name stands (not as the start of a longer
// name such as @QTY2); null when it is nowhere.
const char* MssFindParameter(const char* text, const char* name);

// The text with every line ended by a carriage return and a line feed: a
// carriage return (with a line feed after it) or a lone line feed ends a
// line, and the last line is ended too.
std::string MssNormalisedLines(const char* text, size_t length);
