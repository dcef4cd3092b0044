// The locale settings of the user program: one charset, one language and
// one collation, each a row of the locale tables, taken from SQLLOCALE.
// twusers uses the collation: its charset is the one user lines are
// converted from. The settings can also be set from labels and can format
// message texts converted into their charset.
#pragma once

#include "msg_format.h"

#include <cstdint>

#include "locale_info.h"

// Kinds of the parts.
enum {
    LOCALE_PART_CHARSET = 1,
    LOCALE_PART_LANGUAGE = 2,
    LOCALE_PART_COLLATION = 3,
};

// One part: its kind and its row, or null.
template <class Row, uint32_t Kind>
class a_locale_part {
public:
    virtual ~a_locale_part() = default;
    virtual const Row* value() const { return row; }

    uint32_t kind = Kind;
    const Row* row = nullptr;
};

class a_locale_charset_part final : public a_locale_part<a_charset_row, LOCALE_PART_CHARSET> {};
class a_locale_language_part final : public a_locale_part<a_language_row, LOCALE_PART_LANGUAGE> {};
class a_locale_collation_part final : public a_locale_part<a_collation_row, LOCALE_PART_COLLATION> {};

struct a_locale_settings {
    a_locale_charset_part charset;
    a_locale_language_part language;
    a_locale_collation_part collation;
};

// The settings of SQLLOCALE (with its defaults, see locale_from_sqllocale):
// each part holds the row of its label, or null when the label is not in
// its table or SQLLOCALE cannot be read. Null when out of memory.
a_locale_settings* locale_settings_create();
// The same, then each label that is not null set as by locale_settings_set.
a_locale_settings* locale_settings_create_from(const char* charset, const char* language, const char* collation);
// Sets the part of the kind to the row of the label. A null label changes
// nothing and gives true; a label not in the table, or another kind, gives
// false and changes nothing.
bool locale_settings_set(a_locale_settings* settings, uint32_t kind, const char* label);
// The part's row (a_charset_row, a_language_row or a_collation_row), or
// null for an empty part or another kind.
const void* locale_settings_get(const a_locale_settings* settings, uint32_t kind);
// The label of the part's row, or null.
const char* locale_settings_label(const a_locale_settings* settings, uint32_t kind);
void locale_settings_free(a_locale_settings* settings);

// Formats the text (msg_format.h) after converting it from the charset of
// the source settings to that of the settings (the unconverted text when
// the conversion fails); the length formatted into out.
uint32_t locale_vformat_text(const a_locale_settings* settings, char* out, uint32_t size,
                             const a_locale_settings* source, const char* text, a_msg_args args);
template <class... A>
uint32_t locale_format_text(const a_locale_settings* settings, char* out, uint32_t size,
                            const a_locale_settings* source, const char* text, const A&... args) {
    return locale_vformat_text(settings, out, size, source, text, msg_args(args...));
}
// The same with the text of the message id, converted from the language
// library's charset.
uint32_t locale_vformat_id(uint16_t id, const a_locale_settings* settings, char* out, uint32_t size,
                           a_msg_args args);
template <class... A>
uint32_t locale_format_id(uint16_t id, const a_locale_settings* settings, char* out, uint32_t size,
                          const A&... args) {
    return locale_vformat_id(id, settings, out, size, msg_args(args...));
}
// The message id with one text argument of the given length; an id
// without text gives "unknown error" and the id.
uint32_t locale_format_id_text(uint16_t id, const a_locale_settings* settings, char* out, uint32_t size,
                               const char* text, uint32_t length);
