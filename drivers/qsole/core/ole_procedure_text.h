// Texts of the procedure and view requests that do not need a provider:
// the host's line breaks of a source text, the breaking of long lines, and
// the rewriting of an exec statement's procedure name for request 75.
#pragma once

#include <cstdint>
#include <string>

// Every line of text followed by CR LF, the last one too: a line ends at a
// CR (with the LF after it) or, when no CR is left, at an LF.
std::string NormalizeLineBreaks(const std::string& text);

// Breaks the long lines of a procedure's source text in place: from the
// last line break on, a rest of 81 characters or more has its first blank
// at or after its 69th character (its 8th while the text has no line break
// at all) turned into CR; at most 2500 breaks.
void BreakLongLines(std::string& text);

// Request 75's statement: white space and a leading EXEC or EXECUTE kept as
// they are; when the owner is used (the profile's QSUseProcOwner), an owner
// before the procedure's name kept in the quote characters (or as it stands
// when it is a plain name and there is no quote character), so the call
// never reaches another owner's procedure; otherwise the qualifier and its
// dot turned into blanks; the default group suffix ";0" or ";1" turned into
// blanks, another group number kept. False when the owner can be written
// neither way.
bool RewriteProcedureCall(const char* text, char quote, bool useOwner, std::string* out);
