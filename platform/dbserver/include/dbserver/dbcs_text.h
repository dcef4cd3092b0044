// Reading the statement texts by characters of the ANSI code page, as the
// client wrote them: in a double-byte code page a lead byte and the trail
// byte after it are one character, and that trail byte may be "]" or "`"
// (0x5D, 0x60), which then closes no quoted name. "'" and '"' are never
// trail bytes, so texts in those quotes are read byte by byte.
#pragma once

#include <cstddef>
#include <string_view>

#include "w32/codepage.h"
#include "w32/mbstring.h"

namespace dbserver {

// Bytes of the character at s[i]: 2 for a lead byte followed by a trail
// byte, else 1.
inline size_t char_size(std::string_view s, size_t i) {
    return i + 1 < s.size() && IsDBCSLeadByte(static_cast<BYTE>(s[i])) &&
                   _ismbbtrail(static_cast<unsigned char>(s[i + 1]))
               ? 2
               : 1;
}

// The first quote character close at or after i that is a character of its
// own; npos when there is none.
inline size_t find_quote(std::string_view s, char close, size_t i) {
    if (close != ']' && close != '`') return s.find(close, i);
    for (; i < s.size(); i += char_size(s, i))
        if (s[i] == close) return i;
    return std::string_view::npos;
}

} // namespace dbserver
