// The locale tables (charsets, languages, collations) and the process-wide
// dictionaries that look their rows up by label, id or code page.
//
// The dictionaries are built by the first locale_init and torn down by the
// last locale_fini. Lookups take no lock; every lookup that finds nothing
// gives the table's default row (so does a lookup while nothing is built).
#pragma once

#include <cstdint>

#include "unicode_bind.h"
#include "w32/sync.h"

class c_utils_link;

struct a_charset_row {
    const char* label;
    int32_t carvexId;      // the Unicode library's charset id
    int32_t codePage;      // platform code page, -1 when none
    const char* altName;   // or "none"
    int32_t ansiFlag;      // 0 for the DOS code pages, 1 for all others
    uint16_t bytesPerChar; // 1, 2, or 3 for UTF-8
    uint16_t convCodePage; // code page used when converting through the system
};

struct a_language_row {
    int32_t languageId;  // Windows language id; -2 unspecified, -1 unknown
    const char* label;
    const char* altLabel; // or "none"
    const char* code;     // two-letter code, or "none"
};

struct a_collation_row {
    const char* label;
    uint8_t charset;    // index into the charset table
    uint32_t languages; // bit i stands for language row i
};

enum {
    LOCALE_CHARSET_COUNT = 55,
    LOCALE_LANGUAGE_COUNT = 18,
    LOCALE_COLLATION_COUNT = 71,
    LOCALE_CHARSET_DEFAULT = 0,
    LOCALE_LANGUAGE_DEFAULT = 17,
    LOCALE_COLLATION_DEFAULT = 70,
};

extern const a_charset_row locale_charsets[LOCALE_CHARSET_COUNT];
extern const a_language_row locale_languages[LOCALE_LANGUAGE_COUNT];
extern const a_collation_row locale_collations[LOCALE_COLLATION_COUNT];

class LabelCharsetDict;
class CarvexCIDCharsetDict;
class PlatformCIDCharsetDict;
class LabelLanguageDict;
class PlatformLIDLanguageDict;
class CidLangCollationDict;
class LabelCollationDict;

// The one process-wide locale object: the dictionaries, the location of the
// Unicode library's conversion tables, the binding of that library and the
// cached conversion maps. Its end unloads the library.
class LocaleGlobalInfo {
public:
    LocaleGlobalInfo();
    virtual ~LocaleGlobalInfo();
    LocaleGlobalInfo(const LocaleGlobalInfo&) = delete;
    LocaleGlobalInfo& operator=(const LocaleGlobalInfo&) = delete;

    // Guards the build, the teardown and the conversion-map cache.
    CRITICAL_SECTION lock;
    bool lockReady = false;
    int32_t initCount = 0;
    uint16_t lastCharsetIndex = 0;
    // Handed to the Unicode library: 0, 0 and a kind, 2 when
    // tableDirectory holds a directory.
    uint32_t tableLocation[3] = {0, 0, 0};
    // Directory of the conversion tables, ending with a separator.
    WCHAR tableDirectory[261] = {};
    // Per charset row, the ring of cached conversion maps whose source is
    // that charset (nodes derived from c_utils_link), or null.
    c_utils_link* charsetMaps[LOCALE_CHARSET_COUNT] = {};
    a_unicode_binding unicode{};

    LabelCharsetDict* labelCharsets = nullptr;
    CarvexCIDCharsetDict* carvexCharsets = nullptr;
    PlatformCIDCharsetDict* platformCharsets = nullptr;
    LabelLanguageDict* labelLanguages = nullptr;
    PlatformLIDLanguageDict* platformLanguages = nullptr;
    CidLangCollationDict* cidLangCollations = nullptr;
    LabelCollationDict* labelCollations = nullptr;
};

LocaleGlobalInfo& locale_global();

void locale_init();
void locale_fini();

// Holds a locale reference for a scope.
struct a_locale_ref {
    a_locale_ref() { locale_init(); }
    ~a_locale_ref() { locale_fini(); }
    a_locale_ref(const a_locale_ref&) = delete;
    a_locale_ref& operator=(const a_locale_ref&) = delete;
};

// Frees every charset row's ring of conversion maps.
void charset_maps_free();

int locale_charset_index(const a_charset_row* row);
int locale_language_index(const a_language_row* row);
int locale_collation_index(const a_collation_row* row);

// A null label is looked up as the empty text; labels compare without
// regard to ASCII case.
const a_charset_row* locale_charset_by_label(const char* label);
const a_charset_row* locale_charset_by_id(int32_t carvex_id);
const a_charset_row* locale_charset_by_codepage(int32_t code_page);
const a_language_row* locale_language_by_label(const char* label);
const a_language_row* locale_language_by_id(int32_t language_id);
const a_collation_row* locale_collation_by_label(const char* label);
// The first collation of the charset that covers the language (any
// collation of the charset for language index 17).
const a_collation_row* locale_collation_for(unsigned charset_index, unsigned language_index);
const char* locale_default_collation_label(const char* charset_label, const char* language_label);

int32_t locale_charset_id_by_label(const char* label); // -3 for a null label
const char* locale_charset_label_by_id(int32_t carvex_id);
const char* locale_charset_label_by_codepage(int32_t code_page);
const char* locale_language_label_by_id(int32_t language_id);
const char* locale_language_code_by_id(int32_t language_id);
// The conversion code page of the charset; its bytes per character go to
// bytes when that is not null.
uint16_t locale_charset_char_info(const char* charset_label, uint16_t* bytes);
uint16_t locale_collation_char_info(const char* collation_label, uint16_t* bytes);
const char* locale_collation_charset_label(const char* collation_label);
int32_t locale_charset_ansi_flag(const char* charset_label);
// The two-letter codes of the collation's languages, from row 15 down to
// row 0, separated by separator; false when they do not fit. The default
// row writes "unknown" (when it fits) and gives false.
bool locale_collation_languages(char* out, uint32_t size, char separator, const char* collation_label);
// "SJIS2" when the ANSI code page has double-byte characters, else
// "1252LATIN1".
const a_collation_row* locale_system_collation();
