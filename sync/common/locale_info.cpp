// The locale tables and their dictionaries.

#include "locale_info.h"

#include <cstring>
#include <initializer_list>
#include <string_view>

#include "file_search.h"
#include "locale_dicts.h"
#include "paths.h"
#include "utils_dict.h"
#include "w32/codepage.h"

// The charset table. The collation table below names its charsets by label.
constexpr a_charset_row locale_charsets[LOCALE_CHARSET_COUNT] = {
    {"unknown", -3, -1, "none", 1, 1, 1252},
    {"unspecified", -6, -2, "none", 1, 1, 1252},
    {"iso_1", 1, -1, "iso_8859-1:1987", 1, 1, 1252},
    {"cp850", 2, -1, "none", 0, 1, 850},
    {"cp437", 3, -1, "none", 0, 1, 437},
    {"roman8", 4, -1, "hp-roman8", 1, 1, 1252},
    {"mac", 5, -1, "macintosh", 1, 1, 1252},
    {"sjis", 6, -1, "shift_jis", 1, 2, 932},
    {"eucjis", 7, -1, "euc-jp", 1, 2, 932},
    {"deckanji", 8, -1, "none", 1, 2, 1252},
    {"eucgb", 10, -1, "none", 1, 2, 936},
    {"cp932", 11, 932, "windows-31j", 1, 2, 932},
    {"iso88592", 12, -1, "iso_8859-2:1987", 1, 1, 1252},
    {"iso88595", 13, -1, "iso_8859-5:1988", 1, 1, 1252},
    {"iso88596", 14, -1, "iso_8859-6:1987", 1, 1, 1252},
    {"iso88597", 15, -1, "iso_8859-7:1987", 1, 1, 1252},
    {"iso88598", 16, -1, "iso_8859-8:1988", 1, 1, 1252},
    {"iso88599", 17, -1, "iso_8859-9:1989", 1, 1, 1252},
    {"iso15", 21, -1, "none", 1, 1, 1252},
    {"mac_cyr", 26, -1, "none", 1, 1, 1252},
    {"mac_ee", 27, -1, "none", 1, 1, 1252},
    {"macgrk2", 28, -1, "none", 1, 1, 1252},
    {"macturk", 29, -1, "none", 1, 1, 1252},
    {"greek8", 30, -1, "none", 1, 1, 1252},
    {"turkish8", 31, -1, "none", 1, 1, 1252},
    {"koi8", 32, -1, "none", 1, 1, 1252},
    {"tis620", 33, -1, "none", 1, 1, 1252},
    {"eucb5", 34, -1, "none", 1, 2, 950},
    {"eucksc", 36, -1, "none", 1, 2, 949},
    {"cp852", 852, -1, "none", 0, 1, 852},
    {"cp855", 855, -1, "none", 0, 1, 855},
    {"cp856", -3, -1, "none", 0, 1, 856},
    {"cp857", 857, -1, "none", 0, 1, 857},
    {"cp860", 860, -1, "none", 0, 1, 860},
    {"cp861", 861, -1, "none", 0, 1, 861},
    {"cp862", 862, -1, "none", 0, 1, 862},
    {"cp863", 863, -1, "none", 0, 1, 863},
    {"cp864", 864, -1, "none", 0, 1, 864},
    {"cp865", 865, -1, "none", 0, 1, 865},
    {"cp866", 866, -1, "none", 0, 1, 866},
    {"cp869", 869, -1, "none", 0, 1, 869},
    {"cp874", 874, 874, "none", 1, 1, 874},
    {"cp936", 936, 936, "none", 1, 2, 936},
    {"cp949", 949, 949, "none", 1, 2, 949},
    {"cp950", 950, 950, "none", 1, 2, 950},
    {"cp1250", 1250, 1250, "none", 1, 1, 1250},
    {"cp1251", 1251, 1251, "none", 1, 1, 1251},
    {"cp1252", 1252, 1252, "none", 1, 1, 1252},
    {"cp1253", 1253, 1253, "none", 1, 1, 1253},
    {"cp1254", 1254, 1254, "none", 1, 1, 1254},
    {"cp1255", 1255, 1255, "none", 1, 1, 1255},
    {"cp1256", 1256, 1256, "none", 1, 1, 1256},
    {"cp1257", 1257, 1257, "none", 1, 1, 1257},
    {"cp1258", 1258, -1, "none", 1, 1, 1258},
    {"utf8", -4, 1200, "utf-8", 1, 3, 65001},
};

// The language table; a row's index is its bit in the collations' masks.
constexpr a_language_row locale_languages[LOCALE_LANGUAGE_COUNT] = {
    {9, "us_english", "english", "en"},
    {12, "french", "none", "fr"},
    {7, "german", "none", "de"},
    {10, "spanish", "none", "es"},
    {17, "japanese", "none", "ja"},
    {18, "korean", "none", "ko"},
    {22, "portuguese", "portugue", "pt"},
    {16, "italian", "none", "it"},
    {1030, "danish", "none", "da"},
    {20, "norwegian", "norweg", "no"},
    {29, "swedish", "none", "sv"},
    {1028, "tchinese", "tradchin", "tw"},
    {3076, "chinese", "simpchin", "zh"},
    {21, "polish", "none", "pl"},
    {25, "russian", "none", "ru"},
    {34, "ukrainian", "none", "uk"},
    {-2, "unspecified", "none", "none"},
    {-1, "unknown", "none", "none"},
};

namespace {

// Turns a charset label into its row index while compiling, so the collation table holds plain
// numbers: cs("cp437") is 4. The match is exact and case-sensitive.
consteval uint8_t cs(std::string_view label) {
    for (int i = 0; i < LOCALE_CHARSET_COUNT; ++i)
        if (label == locale_charsets[i].label) return uint8_t(i);
    // A consteval call that reaches this throw does not compile, so a mistyped label in the
    // collation table stops the build.
    throw "no such charset";
}

// Gives the single mask bit of a language code, which is 1 shifted by the row index: "en" is 1 and
// "no", in row 9, is 0x200, so a collation for both has mask 0x201. Moving a language row changes
// these masks and the order in which locale_collation_languages lists the codes.
consteval uint32_t lang(std::string_view code) {
    for (int i = 0; i < LOCALE_LANGUAGE_COUNT; ++i)
        if (code == locale_languages[i].code) return 1u << i;
    throw "no such language";
}

// With every bit set, the mask covers a probe for any single language, so UTF8 is found whatever
// the language.
constexpr uint32_t kAllLanguages = 0xFFFFFFFFu;

} // namespace

// Row order matters where rows share a charset and a mask. Of the five cp437 rows for "en" alone,
// only the last, "437", can be found by charset and language; the other four are reached by label
// only. A new row placed after it with the same charset and mask would take over that role.
constexpr a_collation_row locale_collations[LOCALE_COLLATION_COUNT] = {
    {"437LATIN1", cs("cp437"), lang("en")},
    {"437ESP", cs("cp437"), lang("en")},
    {"437SVE", cs("cp437"), lang("en")},
    {"437EBCDIC", cs("cp437"), lang("en")},
    {"437", cs("cp437"), lang("en")},
    {"internal", cs("cp850"), lang("en")},
    {"850CYR", cs("cp850"), lang("en")},
    {"850ELL", cs("cp850"), lang("en")},
    {"850ESP", cs("cp850"), lang("en")},
    {"850ISL", cs("cp850"), lang("en")},
    {"850LATIN1", cs("cp850"), lang("en")},
    {"850LATIN2", cs("cp850"), lang("en")},
    {"850RUS", cs("cp850"), lang("en")},
    {"850SVE", cs("cp850"), lang("en")},
    {"850TRK", cs("cp850"), lang("en")},
    {"850", cs("cp850"), lang("en")},
    {"850NOR", cs("cp850"), lang("en") | lang("no")},
    {"850DAN", cs("cp850"), lang("en") | lang("da")},
    {"852LATIN2", cs("cp852"), lang("en")},
    {"852CYR", cs("cp852"), lang("en")},
    {"852", cs("cp852"), lang("en")},
    {"852POL", cs("cp852"), lang("en") | lang("pl")},
    {"855CYR", cs("cp855"), lang("en")},
    {"856HEB", cs("cp856"), lang("en")},
    {"857TRK", cs("cp857"), lang("en")},
    {"860LATIN1", cs("cp860"), lang("en")},
    {"860", cs("cp860"), lang("en")},
    {"861ISL", cs("cp861"), lang("en")},
    {"862HEB", cs("cp862"), lang("en")},
    {"863", cs("cp863"), lang("en") | lang("fr")},
    {"863LATIN1", cs("cp863"), lang("en")},
    {"865", cs("cp865"), lang("en")},
    {"865NOR", cs("cp865"), lang("en") | lang("no")},
    {"866RUS", cs("cp866"), lang("en")},
    {"869ELL", cs("cp869"), lang("en")},
    {"932JPN", cs("cp932"), lang("en") | lang("ja")},
    {"936ZHO", cs("cp936"), lang("en") | lang("zh")},
    {"949KOR", cs("cp949"), lang("en") | lang("ko")},
    {"950TWN", cs("cp950"), lang("en") | lang("tw")},
    {"1250POL", cs("cp1250"), lang("en") | lang("pl")},
    {"1250LATIN2", cs("cp1250"), lang("en")},
    {"1251CYR", cs("cp1251"), lang("en") | lang("ru") | lang("uk")},
    {"WIN_LATIN1", cs("cp1252"), lang("en") | lang("fr") | lang("de") | lang("es") | lang("pt") | lang("it")},
    {"1252LATIN1", cs("cp1252"), lang("en") | lang("fr") | lang("de") | lang("es") | lang("pt") | lang("it")},
    {"1252DEU", cs("cp1252"), lang("en")},
    {"1254TRK", cs("cp1254"), lang("en")},
    {"WIN_LATIN5", cs("cp1254"), lang("en")},
    {"819CYR", cs("iso_1"), lang("en")},
    {"ISO_BINENG", cs("iso_1"), lang("en")},
    {"819ELL", cs("iso_1"), lang("en")},
    {"819ESP", cs("iso_1"), lang("en")},
    {"819ISL", cs("iso_1"), lang("en")},
    {"819LATIN1", cs("iso_1"), lang("en")},
    {"819LATIN2", cs("iso_1"), lang("en")},
    {"819RUS", cs("iso_1"), lang("en")},
    {"819SVE", cs("iso_1"), lang("en")},
    {"819TRK", cs("iso_1"), lang("en")},
    {"ISO1LATIN1", cs("iso_1"), lang("en")},
    {"ISO_1", cs("iso_1"), lang("en")},
    {"819DAN", cs("iso_1"), lang("en") | lang("da")},
    {"819NOR", cs("iso_1"), lang("en") | lang("no")},
    {"SJIS", cs("sjis"), lang("en") | lang("ja")},
    {"SJIS2", cs("sjis"), lang("en") | lang("ja")},
    {"EUC_JAPAN", cs("eucjis"), lang("en") | lang("ja")},
    {"EUC_CHINA", cs("eucgb"), lang("en") | lang("zh")},
    {"EUC_TAIWAN", cs("eucb5"), lang("en") | lang("tw")},
    {"EUC_KOREA", cs("eucksc"), lang("en") | lang("ko")},
    {"UTF8", cs("utf8"), kAllLanguages},
    {"920TRK", cs("iso88599"), lang("en")},
    {"ISO9LATIN1", cs("iso15"), lang("en")},
    {"unknown", cs("unknown"), 0},
};

namespace {

// "none" marks an empty cell in the tables; build must not store it as a language label, or the
// text "none" would find a row.
bool is_none(const char* text) { return strcmp(text, "none") == 0; }

// Leaves bytes outside A to Z alone and ignores the C runtime's locale, so hashing and comparing
// give the same result in every process.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

} // namespace

// Worked example: "utf8" with 71 buckets gives 'f' * 256 + 'u' + '8' + 4 = 26112 + 117 + 56 + 4 =
// 26289, and 26289 mod 71 is bucket 19. "UTF8" lands there too, as it must, because
// locale_labels_equal treats the two as one label.
uint16_t locale_label_hash(const char* text, uint16_t length, uint16_t buckets) {
    if (!length || !buckets) return 0;
    // The cast to signed char gives bytes above 127 the same negative value whether or not plain
    // char is signed.
    auto at = [text](int i) { return int(static_cast<signed char>(lower_ascii(text[i]))); };
    int sum = at(length / 2) * 256 + at(0) + at(length - 1) + length;
    // The inner cast wraps a negative sum into 0 to 65535 before the remainder is taken; without
    // it the remainder could be negative and name no bucket.
    return uint16_t(uint16_t(sum) % buckets);
}

// The lengths are compared first, so the loop stays inside both texts and needs no terminator.
bool locale_labels_equal(const char* a, uint16_t a_length, const char* b, uint16_t b_length) {
    if (a_length != b_length) return false;
    for (uint16_t i = 0; i < a_length; ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

namespace {

// The constructor creates the locks, so locale_init may run only after this object is constructed.
// Static initializers in other source files have no fixed order relative to it.
LocaleGlobalInfo g_locale;

const a_charset_row* const kDefaultCharset = &locale_charsets[LOCALE_CHARSET_DEFAULT];
const a_language_row* const kDefaultLanguage = &locale_languages[LOCALE_LANGUAGE_DEFAULT];
// The finders return these default rows instead of null when nothing matches. Callers recognise a
// failed collation lookup by comparing the pointer with this one, so the rows must not be copied.
const a_collation_row* const kDefaultCollation = &locale_collations[LOCALE_COLLATION_DEFAULT];

// Finds the directory of the Unicode library's conversion tables.
void locate_conversion_tables(LocaleGlobalInfo& g) {
    // Slot 2 stays 0 unless the whole search succeeds, and the directory text is then all zeros as
    // well.
    g.tableLocation[2] = 0;
    memset(g.tableDirectory, 0, sizeof g.tableDirectory);
    char path[MAX_PATH];
    uint32_t length = file_search("../charsets/unicode/cp1252.uct", path, sizeof path);
    // A length of zero or one that does not fit the buffer counts as not found, so the bare file
    // name is tried next.
    if (!length || length >= sizeof path) length = file_search("cp1252.uct", path, sizeof path);
    if (!length || length >= sizeof path) return;
    path_cut_to_directory(path);
    // The length -1 makes the call convert the terminator too. The 261 counts wide characters, not
    // bytes. On failure the buffer may hold part of the text, hence the second memset.
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, g.tableDirectory, 261) > 0) g.tableLocation[2] = 2;
    else memset(g.tableDirectory, 0, sizeof g.tableDirectory);
}

// Runs with the lock held, when the init count leaves zero. The dictionaries own their keys but
// only point at the rows, which are static.
void build(LocaleGlobalInfo& g) {
    g.labelCharsets = new LabelCharsetDict;
    g.carvexCharsets = new CarvexCIDCharsetDict;
    g.platformCharsets = new PlatformCIDCharsetDict;
    g.labelLanguages = new LabelLanguageDict;
    g.platformLanguages = new PlatformLIDLanguageDict;
    g.cidLangCollations = new CidLangCollationDict;
    g.labelCollations = new LabelCollationDict;

    // Table order decides between equal ids: "unknown" and "cp856" both have id -3, and the
    // earlier row, "unknown", is the one found by id. Both remain reachable by label.
    for (const auto& row : locale_charsets) {
        g.carvexCharsets->add_first(&row, row.carvexId);
        // -1 means the row has no platform code page. Storing it would make the first such row the
        // answer to a probe for -1.
        if (row.codePage != -1) g.platformCharsets->add_first(&row, row.codePage);
        g.labelCharsets->add_first(&row, row.label);
    }
    for (const auto& row : locale_languages) {
        // Up to three names lead to one row: "us_english", "english" and "en" all find row 0.
        for (const char* label : {row.label, row.altLabel, row.code})
            if (!is_none(label)) g.labelLanguages->add_first(&row, label);
        if (row.languageId != -1) g.platformLanguages->add_first(&row, row.languageId);
    }
    // Backwards, so that of the collations with one charset and mask the
    // highest row stays, and a bucket holds the kept ones in row order.
    for (int i = LOCALE_COLLATION_COUNT - 1; i >= 0; --i) {
        const a_collation_row& row = locale_collations[i];
        // The added bit makes the duplicate check compare whole masks. Without it, a row for "en"
        // alone would count as already present once a row for "en" and "no" was stored, and would
        // be dropped.
        g.cidLangCollations->add_first(&row, row.charset, row.languages | CidLangCollationKey::kExactMask);
        g.labelCollations->add_first(&row, row.label);
    }
    g.lastCharsetIndex = LOCALE_CHARSET_COUNT - 1;
    locate_conversion_tables(g);
}

template <class T>
void destroy(T*& dict) {
    // Setting the pointer to null sends later lookups to the default rows and lets a new
    // locale_init build again.
    delete dict;
    dict = nullptr;
}

void teardown(LocaleGlobalInfo& g) {
    destroy(g.labelCharsets);
    destroy(g.carvexCharsets);
    destroy(g.platformCharsets);
    destroy(g.labelLanguages);
    destroy(g.platformLanguages);
    destroy(g.cidLangCollations);
    destroy(g.labelCollations);
    // This enters the lock that locale_fini already holds, which works because a critical section
    // can be re-entered by its owning thread.
    charset_maps_free();
}

// Reads the dictionary pointer without the lock, so a caller needs its own locale_init in force
// during the lookup; otherwise the last locale_fini on another thread could delete the dictionary
// meanwhile. The row returned is static and outlives the dictionaries.
template <class Dict, class Row, class... Args>
const Row* find_in(const Dict* dict, const Row* fallback, Args... args) {
    return dict ? dict->find(fallback, args...) : fallback;
}

} // namespace

LocaleGlobalInfo::LocaleGlobalInfo() {
    InitializeCriticalSection(&lock);
    InitializeCriticalSection(&unicode.lock);
    lockReady = true;
}

LocaleGlobalInfo::~LocaleGlobalInfo() {
    // Comes first so that both locks still exist while the library is unloaded. The dictionaries
    // are not deleted here; that belongs to the last locale_fini.
    unicode_unload();
    DeleteCriticalSection(&unicode.lock);
    if (lockReady) DeleteCriticalSection(&lock);
    lockReady = false;
}

LocaleGlobalInfo& locale_global() { return g_locale; }

// Calls nest, and each needs one locale_fini. Building inside the lock makes a second thread wait
// until the tables are complete.
void locale_init() {
    EnterCriticalSection(&g_locale.lock);
    if (g_locale.initCount++ == 0) build(g_locale);
    LeaveCriticalSection(&g_locale.lock);
}

void locale_fini() {
    EnterCriticalSection(&g_locale.lock);
    // The check for a positive count makes a surplus call do nothing instead of driving the count
    // below zero.
    if (g_locale.initCount > 0 && --g_locale.initCount == 0) teardown(g_locale);
    LeaveCriticalSection(&g_locale.lock);
}

// Each used slot has a head node that ring_take_first never hands out, so it is deleted separately
// after its ring is empty. Clearing the slot makes a repeated call harmless.
void charset_maps_free() {
    EnterCriticalSection(&g_locale.lock);
    for (c_utils_link*& head : g_locale.charsetMaps) {
        if (!head) continue;
        while (c_utils_link* node = ring_take_first(head)) delete node;
        delete head;
        head = nullptr;
    }
    LeaveCriticalSection(&g_locale.lock);
}

// The index is a pointer difference, so the row must point into the table itself, as the finders'
// results do; null or a copy gives a meaningless number.
int locale_charset_index(const a_charset_row* row) { return int(row - locale_charsets); }
int locale_language_index(const a_language_row* row) { return int(row - locale_languages); }
int locale_collation_index(const a_collation_row* row) { return int(row - locale_collations); }

// A null label is probed as the empty text, which no row has, so it yields the default row.
const a_charset_row* locale_charset_by_label(const char* label) {
    return find_in(g_locale.labelCharsets, kDefaultCharset, label);
}

const a_charset_row* locale_charset_by_id(int32_t carvex_id) {
    return find_in(g_locale.carvexCharsets, kDefaultCharset, carvex_id);
}

// Searches the platform code page, not the conversion code page. The utf8 row is therefore found
// under 1200 and not under 65001, and 850 gives the default because cp850 has no platform code
// page.
const a_charset_row* locale_charset_by_codepage(int32_t code_page) {
    return find_in(g_locale.platformCharsets, kDefaultCharset, code_page);
}

const a_language_row* locale_language_by_label(const char* label) {
    return find_in(g_locale.labelLanguages, kDefaultLanguage, label);
}

const a_language_row* locale_language_by_id(int32_t language_id) {
    return find_in(g_locale.platformLanguages, kDefaultLanguage, language_id);
}

const a_collation_row* locale_collation_by_label(const char* label) {
    return find_in(g_locale.labelCollations, kDefaultCollation, label);
}

// Example: charset 3 (cp850) with language 9 (Norwegian) probes with mask 0x200. The row "850"
// covers only bit 0 and fails; "850NOR" has bits 0 and 9 and matches.
const a_collation_row* locale_collation_for(unsigned charset_index, unsigned language_index) {
    // Must precede the narrowing to uint8_t below, where 259 would turn into 3 and find cp850's
    // collations.
    if (charset_index >= LOCALE_CHARSET_COUNT) return kDefaultCollation;
    // Mask 0 is covered by every collation, so the default language takes the first kept one of
    // the charset. The test against 32 avoids an undefined shift.
    uint32_t mask = language_index == LOCALE_LANGUAGE_DEFAULT || language_index >= 32 ? 0 : 1u << language_index;
    return find_in(g_locale.cidLangCollations, kDefaultCollation, uint8_t(charset_index), mask);
}

// Example: "cp1254" with "fr" finds no collation that covers French, so the second lookup ignores
// the language and gives "WIN_LATIN5". A charset without collations, such as "roman8", still ends
// at the default label, so the result is never null.
const char* locale_default_collation_label(const char* charset_label, const char* language_label) {
    int c = locale_charset_index(locale_charset_by_label(charset_label));
    int l = locale_language_index(locale_language_by_label(language_label));
    const a_collation_row* r = locale_collation_for(c, l);
    if (r != kDefaultCollation || c == LOCALE_CHARSET_DEFAULT || l == LOCALE_LANGUAGE_DEFAULT) return r->label;
    // The first kept collation of the charset for any language.
    return locale_collation_for(c, LOCALE_LANGUAGE_DEFAULT)->label;
}

int32_t locale_charset_id_by_label(const char* label) {
    // Null gives -3, the id of the "unknown" row, without a lookup; a label that is not found
    // gives the default row's id.
    return label ? locale_charset_by_label(label)->carvexId : -3;
}

const char* locale_charset_label_by_id(int32_t carvex_id) { return locale_charset_by_id(carvex_id)->label; }

const char* locale_charset_label_by_codepage(int32_t code_page) {
    return locale_charset_by_codepage(code_page)->label;
}

const char* locale_language_label_by_id(int32_t language_id) { return locale_language_by_id(language_id)->label; }

const char* locale_language_code_by_id(int32_t language_id) { return locale_language_by_id(language_id)->code; }

// Returns the code page for conversions, which can differ from the platform one: "sjis" gives 932
// with 2 bytes, "utf8" gives 65001 with 3. The bytes pointer may be null.
uint16_t locale_charset_char_info(const char* charset_label, uint16_t* bytes) {
    const a_charset_row* row = locale_charset_by_label(charset_label);
    if (bytes) *bytes = row->bytesPerChar;
    return row->convCodePage;
}

// Goes from the collation to its charset row: "EUC_JAPAN" leads to eucjis, so 932 and 2 bytes. An
// unknown label uses the default collation's charset.
uint16_t locale_collation_char_info(const char* collation_label, uint16_t* bytes) {
    const a_charset_row* row = &locale_charsets[locale_collation_by_label(collation_label)->charset];
    if (bytes) *bytes = row->bytesPerChar;
    return row->convCodePage;
}

const char* locale_collation_charset_label(const char* collation_label) {
    return locale_charsets[locale_collation_by_label(collation_label)->charset].label;
}

int32_t locale_charset_ansi_flag(const char* charset_label) { return locale_charset_by_label(charset_label)->ansiFlag; }

// Writes the two-letter codes from the highest bit down: "850NOR" with a comma gives "no,en",
// which needs a size of 6 with the terminator. A smaller buffer gets an empty text and false,
// never a shortened list.
bool locale_collation_languages(char* out, uint32_t size, char separator, const char* collation_label) {
    if (!out || !size) return false;
    out[0] = 0;
    const a_collation_row* row = locale_collation_by_label(collation_label);
    if (row == kDefaultCollation) {
        // False is returned even when the text "unknown" was written; a buffer under 8 bytes is
        // left empty.
        if (size > strlen("unknown")) strcpy(out, "unknown");
        return false;
    }
    uint32_t length = 0;
    // Starts at 15 because rows 16 and 17 have the code "none", not a two-letter one, and UTF8's
    // mask has those bits set too.
    for (int i = 15; i >= 0; --i) {
        if (!(row->languages & (1u << i))) continue;
        uint32_t needed = (length ? 1 : 0) + 2;
        // The extra 1 keeps room for the terminator, which memcpy does not write.
        if (length + needed + 1 > size) {
            out[0] = 0;
            return false;
        }
        if (length) out[length++] = separator;
        memcpy(out + length, locale_languages[i].code, 2);
        length += 2;
        out[length] = 0;
    }
    return true;
}

// Only the character width of the ANSI code page decides: any page with a maximum of two bytes
// gives "SJIS2". A failed GetCPInfo, or a larger maximum, gives "1252LATIN1". Without a prior
// locale_init either label yields the default collation.
const a_collation_row* locale_system_collation() {
    CPINFO info;
    bool wide = GetCPInfo(CP_ACP, &info) && info.MaxCharSize == 2;
    return locale_collation_by_label(wide ? "SJIS2" : "1252LATIN1");
}
