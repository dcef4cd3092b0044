// Settings of the synchronization programs.

#include "settings.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "locale_info.h"
#include "mem.h"
#include "paths.h"
#include "reg_read.h"
#include "str_util.h"
#include "w32/codepage.h"
#include "w32/langid.h"
#include "w32/profile.h"

namespace {

a_lang_link g_lang_link;

// Also the room that locale_from_sqllocale assumes in each of its three output buffers.
const uint32_t kLabelSize = 32;
const uint32_t kSqllocaleSize = 150;

bool blank(char c) { return c == ' ' || c == '\t'; }

// Steps by whole characters of the ANSI code page, so the second byte of a double-byte character
// is not taken for a delimiter; in code page 932 such a byte can equal '{'.
size_t next_char(const std::string& s, size_t i) { return size_t(CharNextA(s.c_str() + i) - s.c_str()); }

void trim_end(std::string& s) {
    while (!s.empty() && blank(s.back())) s.pop_back();
}

size_t skip_blanks(const std::string& s, size_t i) {
    while (i < s.size() && blank(s[i])) ++i;
    return i;
}

// The field of the keyword, or null when it is none of them.
char** keyword_field(a_sqllocale* out, std::string keyword) {
    // The parser skips only one semicolon between pairs, so in "CS=a;;LANG=b" the second keyword
    // arrives as ";LANG" and is cleaned here.
    size_t start = 0;
    while (start < keyword.size() && (keyword[start] == ';' || blank(keyword[start]))) ++start;
    keyword.erase(0, start);
    trim_end(keyword);
    const char* k = keyword.c_str();
    if (str_equal_ascii_nocase(k, "Charset") || str_equal_ascii_nocase(k, "CS")) return &out->charset;
    if (str_equal_ascii_nocase(k, "Language") || str_equal_ascii_nocase(k, "LANG")) return &out->language;
    if (str_equal_ascii_nocase(k, "CollationLabel") || str_equal_ascii_nocase(k, "LABEL")) return &out->collation;
    return nullptr;
}

// Each pass takes one keyword, its '=' or '#', and a plain or quoted value, then moves past the
// semicolon. Fields stored before an error stay in out; sqllocale_parse frees them.
int parse(const char* text, a_sqllocale* out) {
    while (blank(*text)) ++text;
    std::string s = text;
    trim_end(s);
    size_t p = 0;
    while (p < s.size()) {
        size_t equals = std::string::npos;
        for (size_t i = p; i < s.size(); i = next_char(s, i))
            if (s[i] == '=' || s[i] == '#') {
                equals = i;
                break;
            }
        if (equals == std::string::npos) return SQLLOCALE_NO_EQUALS;
        std::string keyword = s.substr(p, equals - p);

        size_t i = skip_blanks(s, equals + 1);
        std::string value;
        if (i < s.size() && (s[i] == '\'' || s[i] == '"')) {
            char quote = s[i++];
            bool closed = false;
            while (i < s.size()) {
                if (s[i] == quote) {
                    // A doubled quote stands for one quote inside the value: 'it''s' gives it's.
                    if (i + 1 < s.size() && s[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    closed = true;
                    ++i;
                    break;
                }
                size_t next = next_char(s, i);
                value.append(s, i, next - i);
                i = next;
            }
            if (!closed) return SQLLOCALE_OPEN_QUOTE;
            i = skip_blanks(s, i);
            if (i < s.size() && s[i] != ';') return SQLLOCALE_AFTER_QUOTE;
        } else {
            size_t start = i;
            while (i < s.size() && s[i] != ';') {
                // Only a plain value refuses a brace; a quoted one may hold braces and semicolons.
                if (s[i] == '{') return SQLLOCALE_BRACE;
                i = next_char(s, i);
            }
            value = s.substr(start, i - start);
        }
        char** field = keyword_field(out, keyword);
        if (!field) return SQLLOCALE_BAD_KEYWORD;
        // Applies to quoted values too, so 'abc ' is stored as abc.
        trim_end(value);
        // Copied before the old value is freed, so that on failure the field still holds a valid
        // string to free. A repeated keyword keeps its last value: "CS=a;Charset=b" stores b.
        char* copy = str_dup(value.c_str());
        if (!copy) return SQLLOCALE_NO_MEMORY;
        mem_free(*field);
        *field = copy;
        if (i >= s.size()) break;
        p = skip_blanks(s, i + 1);
    }
    return SQLLOCALE_OK;
}

bool given(const char* value) { return value && *value; }

// The language of the registry, else of the system, else "english".
std::string default_language() {
    char label[kLabelSize];
    if (lang_from_registry(label, sizeof label)) return label;
    LANGID id = GetSystemDefaultLangID();
    const a_language_row* row = locale_language_by_id(id);
    // Retries without the sublanguage when the exact id has no row: 0x0C07 becomes 0x07.
    if (locale_language_index(row) == LOCALE_LANGUAGE_DEFAULT) row = locale_language_by_id(PRIMARYLANGID(id));
    if (locale_language_index(row) != LOCALE_LANGUAGE_DEFAULT) return row->label;
    return "english";
}

} // namespace

a_lang_link& lang_link() { return g_lang_link; }

// A non-empty environment variable wins over section "7.0" of Telmo.ini; an empty one counts as
// unset. Returns buffer, or null when neither source gives text.
char* setting_read(const char* name, char* buffer, uint32_t size) {
    if (!name || !buffer || !size) return nullptr;
    const char* value = getenv(name);
    if (given(value)) {
        str_copy_cut(buffer, size, value);
        return buffer;
    }
    GetPrivateProfileStringA("7.0", name, "", buffer, size, "Telmo.ini");
    return *buffer ? buffer : nullptr;
}

// Overwrites out without freeing it, so it must not own strings on entry. Null text is a success
// with no fields set; on any error out comes back empty.
int sqllocale_parse(const char* text, a_sqllocale* out) {
    *out = {};
    int rc;
    try {
        rc = text ? parse(text, out) : SQLLOCALE_OK;
    } catch (const std::bad_alloc&) {
        rc = SQLLOCALE_NO_MEMORY;
    }
    if (rc != SQLLOCALE_OK) sqllocale_free(out);
    return rc;
}

// Leaves the fields null, so a second call cannot free the same strings again.
void sqllocale_free(a_sqllocale* locale) {
    mem_free(locale->charset);
    mem_free(locale->language);
    mem_free(locale->collation);
    *locale = {};
}

bool lang_from_registry(char* label, uint32_t size) {
    char value[MAX_PATH];
    if (reg_read_string("7.0", "Language", value, sizeof value) && *value) {
        str_copy_cut(label, size, value);
        return true;
    }
    if (reg_read_string("7.0", "LangDLLNT", value, sizeof value)) {
        // Without a "Language" value the label comes from the library's file name: "tnmgde7.dll"
        // gives "de", the two characters after the prefix. The minimum length of 6 guarantees that
        // both are there.
        const char* file = path_file_part(value, 0);
        if (strlen(file) >= 6 && strncasecmp(file, "tnmg", 4) == 0) {
            str_copy_cut(label, size < 3 ? size : 3, file + 4);
            return true;
        }
    }
    return false;
}

// Fills each label from SQLLOCALE where given, else from a default. Text that does not parse
// returns false with the three outputs untouched; a missing setting just means defaults
// throughout.
bool locale_from_sqllocale(char* charset, char* language, char* collation) {
    char text[kSqllocaleSize];
    a_sqllocale parsed{};
    if (setting_read("SQLLOCALE", text, sizeof text) && sqllocale_parse(text, &parsed) != SQLLOCALE_OK) return false;

    a_locale_ref ref;
    std::string language_label = given(parsed.language) ? parsed.language : default_language();
    std::string charset_label =
        given(parsed.charset) ? parsed.charset : locale_charset_label_by_codepage(int32_t(GetACP()));
    // Comes last because the default collation depends on the charset and language already chosen.
    std::string collation_label = given(parsed.collation)
                                      ? parsed.collation
                                      : locale_default_collation_label(charset_label.c_str(), language_label.c_str());
    // The labels are std::string copies by now, so the parsed strings are no longer needed.
    sqllocale_free(&parsed);

    str_copy_cut(charset, kLabelSize, charset_label.c_str());
    str_copy_cut(language, kLabelSize, language_label.c_str());
    str_copy_cut(collation, kLabelSize, collation_label.c_str());
    return true;
}
