#include "dbserver/cursor_text.h"

#include <sqlite3.h>

#include <cctype>
#include <cstring>

#include "dbserver/dbcs_text.h"

namespace dbserver {
namespace {

bool word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#' || c == '$' || c == '@' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool comment_at(const std::string& s, size_t i) {
    return i + 1 < s.size() && ((s[i] == '-' && s[i + 1] == '-') || (s[i] == '/' && s[i + 1] == '*'));
}

// Where a quoted text or name, or a comment, that begins at i ends; i when
// none begins there. An unclosed one ends with the text.
size_t skip_quote_or_comment(const std::string& s, size_t i) {
    if (i >= s.size()) return i;
    size_t end = std::string::npos;
    if (comment_at(s, i)) {
        end = s[i] == '-' ? s.find('\n', i + 2) : s.find("*/", i + 2);
        if (end != std::string::npos && s[i] == '/') end += 2;
    } else if (s[i] == '\'' || s[i] == '"' || s[i] == '`' || s[i] == '[') {
        end = find_quote(s, s[i] == '[' ? ']' : s[i], i + 1);
        if (end != std::string::npos) ++end;
    } else {
        return i;
    }
    return end == std::string::npos ? s.size() : end;
}

// Whether only blanks, semicolons and comments come from i on.
bool only_blanks_from(const std::string& s, size_t i) {
    while (i < s.size()) {
        if (std::isspace(static_cast<unsigned char>(s[i])) || s[i] == ';') ++i;
        else if (comment_at(s, i)) i = skip_quote_or_comment(s, i);
        else return false;
    }
    return true;
}

// Whether the word w (lower case) stands at i, in any case.
bool word_at(const std::string& s, size_t i, const char* w) {
    size_t n = std::strlen(w);
    if (i + n > s.size() || (i > 0 && word_char(s[i - 1])) || (i + n < s.size() && word_char(s[i + n])))
        return false;
    for (size_t k = 0; k < n; ++k)
        if (std::tolower(static_cast<unsigned char>(s[i + k])) != w[k]) return false;
    return true;
}

} // namespace

bool has_word(const std::string& lower, std::initializer_list<const char*> words) {
    size_t i = 0;
    while (i < lower.size()) {
        size_t next = skip_quote_or_comment(lower, i);
        if (next != i) {
            i = next;
            continue;
        }
        char c = lower[i];
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i;
            while (j < lower.size() && (std::isalnum(static_cast<unsigned char>(lower[j])) || lower[j] == '_')) ++j;
            for (const char* w : words)
                if (lower.compare(i, j - i, w) == 0) return true;
            i = j;
            continue;
        }
        ++i;
    }
    return false;
}

std::string assignments(const std::string& values) {
    size_t from = std::string::npos, to = values.size();
    for (size_t i = 0; i < values.size();) {
        size_t next = skip_quote_or_comment(values, i);
        if (next != i) {
            i = next;
            continue;
        }
        if (values[i] == ';' && only_blanks_from(values, i)) {
            to = i;
            break;
        }
        if (from == std::string::npos && word_at(values, i, "set")) {
            from = i;
        } else if (from != std::string::npos && word_at(values, i, "where")) {
            to = i;
            break;
        }
        ++i;
    }
    if (from == std::string::npos) return "set " + values.substr(0, to);
    return values.substr(from, to - from);
}

// The where clause goes on a line of its own, so that a line comment that
// ends the assignments ends there.
std::string row_update(const std::string& table, const std::string& assignments) {
    return "update " + table + " " + assignments + "\nwhere _rowid_ = " + kCursorRowParameter;
}

std::string row_delete(const std::string& table) {
    return "delete from " + table + " where _rowid_ = " + kCursorRowParameter;
}

bool changes_only_its_row(sqlite3_stmt* statement, const char* tail) {
    if (!statement || sqlite3_bind_parameter_count(statement) != 1) return false;
    const char* name = sqlite3_bind_parameter_name(statement, 1);
    if (!name || std::strcmp(name, kCursorRowParameter) != 0) return false;
    return !tail || only_blanks_from(tail, 0);
}

} // namespace dbserver
