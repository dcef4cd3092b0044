// Conversions between UTF-8 and UTF-16 and small helpers for texts that
// may hold secrets.
#pragma once

#include <string>

namespace oledb {

std::u16string widen(const std::string& utf8);
std::string narrow(const std::u16string& text);
// The same into out, whose room is used again.
void narrow(const std::u16string& text, std::string& out);
// The text without its blanks, tabs and line ends at both ends.
std::u16string trim(const std::u16string& text);
// Wipes a text before it is freed (passwords).
void wipe(std::u16string& text);

} // namespace oledb
