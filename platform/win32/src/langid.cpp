// Language identifiers from the POSIX locale of the process.

#include <cstdlib>
#include <cstring>
#include <string>

#include "w32/langid.h"

namespace {

struct Language {
    const char* code;    // ISO 639 code of the locale name
    const char* country; // country that selects a sublanguage, or null for any
    LANGID id;
};

// Ordered so that a row with a country comes before the row for any
// country of the same language.
const Language kLanguages[] = {
    {"ar", nullptr, 0x0401}, {"cs", nullptr, 0x0405}, {"da", nullptr, 0x0406},
    {"de", "AT", 0x0c07},    {"de", "CH", 0x0807},    {"de", nullptr, 0x0407},
    {"el", nullptr, 0x0408}, {"en", "GB", 0x0809},    {"en", nullptr, 0x0409},
    {"es", "MX", 0x080a},    {"es", nullptr, 0x0c0a}, {"fi", nullptr, 0x040b},
    {"fr", "BE", 0x080c},    {"fr", "CA", 0x0c0c},    {"fr", "CH", 0x100c},
    {"fr", nullptr, 0x040c}, {"he", nullptr, 0x040d}, {"hu", nullptr, 0x040e},
    {"it", nullptr, 0x0410}, {"ja", nullptr, 0x0411}, {"ko", nullptr, 0x0412},
    {"nl", nullptr, 0x0413}, {"nb", nullptr, 0x0414}, {"no", nullptr, 0x0414},
    {"nn", nullptr, 0x0814}, {"pl", nullptr, 0x0415}, {"pt", "PT", 0x0816},
    {"pt", nullptr, 0x0416}, {"ru", nullptr, 0x0419}, {"sv", nullptr, 0x041d},
    {"tr", nullptr, 0x041f}, {"uk", nullptr, 0x0422}, {"zh", "TW", 0x0404},
    {"zh", "HK", 0x0c04},    {"zh", "SG", 0x1004},    {"zh", nullptr, 0x0804},
};

const LANGID kEnglishUs = 0x0409;

std::string locale_name() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = getenv(name); value && *value) return value;
    return {};
}

LANGID lang_id_of(const std::string& name) {
    // "ll_CC.charset@modifier": the language, then the country.
    std::string base = name.substr(0, name.find_first_of(".@"));
    std::string code = base.substr(0, base.find('_'));
    std::string country = base.find('_') == std::string::npos ? "" : base.substr(base.find('_') + 1);
    for (const auto& l : kLanguages)
        if (code == l.code && (!l.country || country == l.country)) return l.id;
    return kEnglishUs;
}

} // namespace

W32_EXPORT LANGID WINAPI GetSystemDefaultLangID(void) { return lang_id_of(locale_name()); }

W32_EXPORT LANGID WINAPI GetUserDefaultLangID(void) { return lang_id_of(locale_name()); }
