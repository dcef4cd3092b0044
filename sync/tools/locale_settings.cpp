// Locale settings of the user program.

#include "locale_settings.h"

#include <cstring>
#include <new>
#include <string>

#include "charset_cvt.h"
#include "lang.h"
#include "lang_files.h"
#include "msg_format.h"
#include "settings.h"

namespace {

constexpr uint32_t kLabelSize = 32;
constexpr uint32_t kWorkSize = 512;
constexpr uint32_t kConvertedSize = 768;
constexpr int kTextSize = 256;

// The row of the label, or null when the lookup ends at the default row.
template <class Row>
const Row* found(const Row* row, const Row* default_row) {
    return row == default_row ? nullptr : row;
}

const a_charset_row* charset_row(const char* label) {
    return found(locale_charset_by_label(label), &locale_charsets[LOCALE_CHARSET_DEFAULT]);
}
const a_language_row* language_row(const char* label) {
    return found(locale_language_by_label(label), &locale_languages[LOCALE_LANGUAGE_DEFAULT]);
}
const a_collation_row* collation_row(const char* label) {
    return found(locale_collation_by_label(label), &locale_collations[LOCALE_COLLATION_DEFAULT]);
}

unsigned charset_index(const a_locale_settings* settings) {
    const a_charset_row* row = settings ? settings->charset.value() : nullptr;
    return row ? unsigned(locale_charset_index(row)) : 0;
}

// The text converted between the charsets, when that gives text without
// an error; else the text itself.
uint32_t convert_and_format(unsigned from, unsigned to, char* out, uint32_t size, const char* text, a_msg_args args) {
    char converted[kConvertedSize];
    const char* use = text;
    a_charset_cvt cvt;
    charset_cvt_init(&cvt, from, to, kWorkSize);
    if (charset_cvt_string(&cvt, text, converted, sizeof converted) > 0 &&
        (cvt.status == CVT_READY || cvt.status == CVT_SUBSTITUTED))
        use = converted;
    charset_cvt_destroy(&cvt);
    return msg_vformat(out, size, use, args);
}

} // namespace

a_locale_settings* locale_settings_create() {
    auto* settings = new (std::nothrow) a_locale_settings;
    if (!settings) return nullptr;
    a_locale_ref ref;
    char charset[kLabelSize], language[kLabelSize], collation[kLabelSize];
    if (locale_from_sqllocale(charset, language, collation)) {
        settings->charset.row = charset_row(charset);
        settings->language.row = language_row(language);
        settings->collation.row = collation_row(collation);
    }
    return settings;
}

a_locale_settings* locale_settings_create_from(const char* charset, const char* language, const char* collation) {
    a_locale_settings* settings = locale_settings_create();
    if (!settings) return nullptr;
    locale_settings_set(settings, LOCALE_PART_CHARSET, charset);
    locale_settings_set(settings, LOCALE_PART_LANGUAGE, language);
    locale_settings_set(settings, LOCALE_PART_COLLATION, collation);
    return settings;
}

bool locale_settings_set(a_locale_settings* settings, uint32_t kind, const char* label) {
    if (!settings || kind < LOCALE_PART_CHARSET || kind > LOCALE_PART_COLLATION) return false;
    if (!label) return true;
    a_locale_ref ref;
    switch (kind) {
    case LOCALE_PART_CHARSET:
        if (const a_charset_row* row = charset_row(label)) return settings->charset.row = row, true;
        return false;
    case LOCALE_PART_LANGUAGE:
        if (const a_language_row* row = language_row(label)) return settings->language.row = row, true;
        return false;
    default:
        if (const a_collation_row* row = collation_row(label)) return settings->collation.row = row, true;
        return false;
    }
}

const void* locale_settings_get(const a_locale_settings* settings, uint32_t kind) {
    if (!settings) return nullptr;
    switch (kind) {
    case LOCALE_PART_CHARSET: return settings->charset.value();
    case LOCALE_PART_LANGUAGE: return settings->language.value();
    case LOCALE_PART_COLLATION: return settings->collation.value();
    default: return nullptr;
    }
}

const char* locale_settings_label(const a_locale_settings* settings, uint32_t kind) {
    if (!locale_settings_get(settings, kind)) return nullptr;
    switch (kind) {
    case LOCALE_PART_CHARSET: return settings->charset.value()->label;
    case LOCALE_PART_LANGUAGE: return settings->language.value()->label;
    default: return settings->collation.value()->label;
    }
}

void locale_settings_free(a_locale_settings* settings) { delete settings; }

uint32_t locale_vformat_text(const a_locale_settings* settings, char* out, uint32_t size,
                             const a_locale_settings* source, const char* text, a_msg_args args) {
    return convert_and_format(charset_index(source), charset_index(settings), out, size, text ? text : "", args);
}

uint32_t locale_vformat_id(uint16_t id, const a_locale_settings* settings, char* out, uint32_t size,
                           a_msg_args args) {
    char text[kTextSize];
    msg_text(id, text, sizeof text);
    msg_unescape_newlines(text);
    return convert_and_format(unsigned(lang_charset_index()), charset_index(settings), out, size, text, args);
}

uint32_t locale_format_id_text(uint16_t id, const a_locale_settings* settings, char* out, uint32_t size,
                               const char* text, uint32_t length) {
    std::string argument(text ? text : "", text ? strnlen(text, length) : 0);
    char message[kTextSize];
    if (msg_text(id, message, sizeof message) <= 0) {
        std::string number = std::to_string(id);
        return msg_sformat(out, size, "unknown error %1", number.c_str());
    }
    return locale_format_id(id, settings, out, size, argument.c_str());
}
