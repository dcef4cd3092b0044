// The initialisation string a data-link file's bytes hold.
#pragma once

#include <string>

namespace oledb {

// The file is UTF-16 after its byte-order mark FF FE, else UTF-8 (a mark EF
// BB BF dropped); it holds one name=value pair a line, and blank lines,
// [section] lines and ; or # comments are skipped. The pairs are joined
// with ';'. The bytes are wiped, as the file may hold a password. Any other
// line (without "=", or with a byte 0) makes the text empty, and its number
// goes to bad_line when given.
std::u16string data_link_text(std::string& bytes, unsigned* bad_line = nullptr);

} // namespace oledb
