/*
 * Cuts typed command lines into words, checks the numbers among them and hands out a script line
 * by line. The parsers rest on take_word, which moves a view past its first word, so calling it
 * again walks the line. Those views point into the caller's text, and the results are copied into
 * strings. Only ScriptReader keeps state between calls, its line count.
 */
#include "qshost_script.h"

#include <charconv>
#include <cstdint>

namespace qshost {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The first word of s, which loses it and the blanks after it.
std::string_view take_word(std::string_view& s) {
    s = trim(s);
    size_t end = 0;
    while (end < s.size() && !is_blank(s[end])) ++end;
    // Blanks inside the remainder stay: "  set  a  b " gives "set" and leaves "a  b".
    std::string_view word = s.substr(0, end);
    s = trim(s.substr(end));
    return word;
}

} // namespace

Command parse_command(std::string_view line) {
    std::string_view rest = line;
    std::string_view name = take_word(rest);
    if (name.empty() || name.front() == '#') return {};
    return {std::string(name), std::string(rest)};
}

SetField parse_set(std::string_view rest) {
    std::string_view field = take_word(rest);
    return {std::string(field), std::string(rest)};
}

bool changes_rows(std::string_view statement) {
    std::string_view word = take_word(statement);
    std::string lower;
    // The longest verb has 7 letters, so 8 characters are enough to rule out a longer word without
    // copying it whole.
    for (char c : word.substr(0, 8)) lower.push_back(char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    if (word.size() > 7) return false;
    for (const char* verb : {"insert", "update", "delete", "replace", "merge"})
        if (lower == verb) return true;
    return false;
}

bool parse_number(std::string_view text, long long min, long long max, long long& value) {
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character it can't use, so "12x" yields 12 and fails on end. A
    // leading + is refused too, and value keeps its old content on failure.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
    value = v;
    return true;
}

bool parse_request(std::string_view rest, RequestWords& out, std::string& error) {
    out = {};
    std::string_view word = take_word(rest);
    long long n = 0;
    if (word.empty()) {
        error = "request needs a code";
        return false;
    }
    if (!parse_number(word, INT32_MIN, INT32_MAX, n)) {
        error = "the request code " + std::string(word) + " is not a whole number";
        return false;
    }
    out.code = int32_t(n);
    while (!(word = take_word(rest)).empty()) {
        // Tested before the word is parsed, so an eighth word gives this error even when it is no
        // number; out keeps what was read so far.
        if (out.args.size() == kMaxRequestArgs) {
            error = "a request takes at most 7 arguments";
            return false;
        }
        if (!parse_number(word, INTPTR_MIN, INTPTR_MAX, n)) {
            error = "the request argument " + std::string(word) + " is not a whole number";
            return false;
        }
        out.args.push_back(intptr_t(n));
    }
    return true;
}

bool ScriptReader::next(std::string& line) {
    if (!std::getline(in_, line)) return false;
    // The increment runs for every line read, while a failed getline returns before it and leaves
    // the last line's number.
    if (++line_ == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

} // namespace qshost
