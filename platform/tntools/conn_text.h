// Texts of name=value items: the connection parameters of twclient (-c, or
// what the connection dialog writes) and the extended options (-e file).
// Shared by tntools, which reads them, and tnconn, which writes them.
//
// Items are separated by ';' (and, in an options file, by line ends);
// blanks around names and values are dropped; names compare without case.
// A value that begins with '{' runs to the matching '}', "}}" inside
// standing for one '}', so that any text (a password with ';' in it) can
// be a value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tnparms {

struct Item {
    std::string name;
    std::string value;
};

// The items of text in order. False, with the reason in problem, when an
// item has no name, or no '=' (unless lone_file is set and the whole text
// is one word: the file name alone, as the server's connection string
// takes it), or a braced value is not closed. The reason names the item
// by its number and never shows a value.
bool parse(std::string_view text, bool lines, bool lone_file, std::vector<Item>& items, std::string& problem);

// Appends ";name=value" (without the ';' when out is empty), the value in
// braces when it needs them: empty, with ';', '{', '}', a line end, or
// blanks at either end.
void append(std::string& out, std::string_view name, std::string_view value);

// True for the names whose values are secrets: PWD, password, key,
// passphrase.
bool is_secret(std::string_view name);

// The items as a text with every secret value shown as sixteen asterisks.
std::string masked(const std::vector<Item>& items);

// Name comparison without case (ASCII letters only).
bool same_name(std::string_view a, std::string_view b);

// The value of the first item with the name, or null.
const std::string* find(const std::vector<Item>& items, std::string_view name);

// Overwrites the text's bytes with zeros before it is dropped.
void wipe(std::string& text);

} // namespace tnparms
