// Quoting of names and literals for SQL text in the ANSI code page, shared
// by the drivers and the host runtime so that every name or value that goes
// into a statement is quoted the same way.
//
// The text is read by whole characters of the code page, as the code page's
// readers read it: in a double-byte code page a lead byte and the trail
// byte after it are one character, and a trail byte that happens to equal
// the quote (0x5D "]" or 0x60 "`" under 932, 936 and 950) is part of that
// character, not a quote to double; a lead byte followed by a byte that
// cannot be a trail byte is a character of its own. A lead byte that ends
// the text has no trail byte: written as it stands it would take a closing
// "]" or "`" for its trail byte and leave the rest of the statement outside
// the quotes, so it is left out.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "w32/codepage.h"
#include "w32/mbstring.h"

// Appends text (up to its end or its first NUL) to out with every quote
// character in it written twice.
inline void qsvm_AppendEscaped(std::string& out, std::string_view text, char quote) {
    size_t n = text.size();
    if (const void* nul = memchr(text.data(), 0, n)) n = size_t(static_cast<const char*>(nul) - text.data());
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (IsDBCSLeadByte(static_cast<BYTE>(c))) {
            if (i + 1 == n) continue;
            if (_ismbbtrail(static_cast<unsigned char>(text[i + 1]))) {
                out += c;
                out += text[++i];
                continue;
            }
        }
        out += c;
        if (c == quote) out += c;
    }
}

// The closing partner of an opening quote character: "]" for "[", else
// the character itself.
inline char qsvm_ClosingQuote(char open) { return open == '[' ? ']' : open; }

// Appends text between open and its closing partner, the closing one
// doubled inside: a name in brackets, back quotes or double quotes, or a
// literal in single quotes.
inline void qsvm_AppendQuoted(std::string& out, std::string_view text, char open) {
    char close = qsvm_ClosingQuote(open);
    out += open;
    qsvm_AppendEscaped(out, text, close);
    out += close;
}

inline std::string qsvm_Quoted(std::string_view text, char open) {
    std::string out;
    qsvm_AppendQuoted(out, text, open);
    return out;
}
