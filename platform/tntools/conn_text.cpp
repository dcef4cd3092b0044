// Texts of name=value items.

#include "conn_text.h"

#include <cstring>

namespace tnparms {

namespace {

// One fixed text for every secret, so what is shown gives away neither the length of the value nor
// whether it was empty.
const char kMask[] = "****************";

// Line breaks are not blanks, so trimming does not remove them.
bool blank(char c) { return c == ' ' || c == '\t'; }

// Returns a view into the caller's text without copying, so it must not outlive that text. A text
// of blanks only becomes empty.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// A CR LF pair counts as two separators; the empty stretch between them is skipped by parse.
bool separator(char c, bool lines) { return c == ';' || (lines && (c == '\n' || c == '\r')); }

} // namespace

// Folds only A to Z, independent of the locale. The length test comes first so that indexing b by
// the length of a stays in bounds.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// Duplicate names are kept in order. On failure the items read so far stay in the list, and the
// caller has to wipe them.
bool parse(std::string_view text, bool lines, bool lone_file, std::vector<Item>& items, std::string& problem) {
    items.clear();
    std::string_view whole = trimmed(text);
    // "shop.db" becomes the single item DBF=shop.db. A text with any of these characters goes
    // through the loop instead, where "shop.db;" fails for want of '='.
    if (lone_file && !whole.empty() && whole.find_first_of("=;{}\r\n") == std::string_view::npos) {
        items.push_back({"DBF", std::string(whole)});
        return true;
    }
    size_t pos = 0;
    int number = 0;
    while (pos < text.size()) {
        // One item: up to the next separator, or past a braced value.
        size_t start = pos;
        while (pos < text.size() && !separator(text[pos], lines) && text[pos] != '=') ++pos;
        std::string_view head = trimmed(text.substr(start, pos - start));
        if (pos >= text.size() || text[pos] != '=') {
            // A stretch without '=': only blanks may stand between separators.
            if (!head.empty()) {
                // The counter moves only once an '=' is found, hence the plus one: in
                // "UID=ann;;shop" the message names item 2, as the empty stretch is not counted.
                problem = "item " + std::to_string(number + 1) + " is not of the form name=value";
                return false;
            }
            ++pos;
            continue;
        }
        ++number;
        if (head.empty()) {
            problem = "item " + std::to_string(number) + " has no name";
            return false;
        }
        Item item{std::string(head), {}};
        ++pos; // past '='
        while (pos < text.size() && blank(text[pos])) ++pos;
        // Inside braces separators and blanks belong to the value, and a doubled closing brace
        // stands for one: {a;b}}c} gives a;b}c.
        if (pos < text.size() && text[pos] == '{') {
            ++pos;
            bool closed = false;
            while (pos < text.size()) {
                char c = text[pos++];
                if (c != '}') {
                    item.value += c;
                } else if (pos < text.size() && text[pos] == '}') {
                    item.value += '}';
                    ++pos;
                } else {
                    closed = true;
                    break;
                }
            }
            while (pos < text.size() && blank(text[pos])) ++pos;
            if (!closed || (pos < text.size() && !separator(text[pos], lines))) {
                // The item is not in the list yet, so the caller's wipe would miss this partial
                // value. The message gives the item's number and name, not its value.
                wipe(item.value);
                problem = "the value of item " + std::to_string(number) + " (" + item.name +
                          ") has a brace that is not closed, or text after its closing brace";
                return false;
            }
        } else {
            // The scan stops only at a separator, so a further '=' belongs to the value: "UID=a=b"
            // gives a=b.
            size_t begin = pos;
            while (pos < text.size() && !separator(text[pos], lines)) ++pos;
            item.value = std::string(trimmed(text.substr(begin, pos - begin)));
            if (item.value.find_first_of("{}") != std::string::npos) {
                wipe(item.value);
                problem = "the value of item " + std::to_string(number) + " (" + item.name +
                          ") has a brace; put the whole value in braces";
                return false;
            }
        }
        items.push_back(std::move(item));
        // At the end of the text this steps one beyond it, which the loop condition takes as the
        // end.
        ++pos; // past the separator
    }
    return true;
}

void append(std::string& out, std::string_view name, std::string_view value) {
    if (!out.empty()) out += ';';
    out.append(name);
    out += '=';
    // Quotes whatever parse would otherwise trim, split or refuse; an empty value is written as
    // {}. With closing braces doubled below, a;b}c comes out as {a;b}}c}, which parse reads back
    // unchanged.
    bool braces = value.empty() || blank(value.front()) || blank(value.back()) ||
                  value.find_first_of(";{}\r\n") != std::string_view::npos;
    if (!braces) {
        out.append(value);
        return;
    }
    out += '{';
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    out += '}';
}

bool is_secret(std::string_view name) {
    for (std::string_view secret : {"pwd", "password", "key", "passphrase"})
        if (same_name(name, secret)) return true;
    return false;
}

// Secrets bypass append, so UID=ann;PWD=x is shown as UID=ann;PWD= followed by the mask.
std::string masked(const std::vector<Item>& items) {
    std::string out;
    for (const Item& item : items) {
        if (is_secret(item.name)) {
            if (!out.empty()) out += ';';
            out += item.name + "=" + kMask;
        } else {
            append(out, item.name, item.value);
        }
    }
    return out;
}

// The first of several equal names wins. The pointer leads into the list and holds only until the
// list changes; null means absent, which differs from an item with an empty value.
const std::string* find(const std::vector<Item>& items, std::string_view name) {
    for (const Item& item : items)
        if (same_name(item.name, name)) return &item.value;
    return nullptr;
}

void wipe(std::string& text) {
    // Writing through volatile keeps the compiler from dropping stores to a text about to be
    // emptied. The loop must run before clear, which sets the size to zero.
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

} // namespace tnparms
