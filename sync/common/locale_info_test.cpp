/*
 * Checks the locale tables through their public lookups and, where the layout matters, through the
 * dictionaries themselves. Tests in the Locale fixture hold one locale reference from SetUp to
 * TearDown, so the dictionaries exist while they run. The LocaleLife tests take and drop
 * references by hand, because they watch the reference count, the build and the teardown. All of
 * them share one process-wide object, so each test has to give back every reference it takes; a
 * leftover one would keep the dictionaries alive into the next test.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "common_test.h"
#include "locale_dicts.h"
#include "locale_info.h"

namespace {

using tw::test::ScopedEnv;

// Without a reference every lookup would give the default row, so the fixture must hold one before
// a test body asks for anything.
class Locale : public ::testing::Test {
protected:
    void SetUp() override { locale_init(); }
    void TearDown() override { locale_fini(); }
};

// A miss gives row 0, so an expected 0 means either the default row itself or a label that was not
// found.
int charset(const char* label) { return locale_charset_index(locale_charset_by_label(label)); }
int language(const char* label) { return locale_language_index(locale_language_by_label(label)); }

// toupper is undefined for negative values other than EOF, so each char is widened as unsigned
// first.
std::string upper(std::string s) {
    for (auto& c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST_F(Locale, EveryRowIsFoundByItsKeys) {
    for (int i = 0; i < LOCALE_CHARSET_COUNT; ++i) {
        const a_charset_row& row = locale_charsets[i];
        EXPECT_EQ(charset(row.label), i) << row.label;
        EXPECT_EQ(charset(upper(row.label).c_str()), i) << row.label;
        // The first row of an id wins.
        int first = 0;
        while (locale_charsets[first].carvexId != row.carvexId) ++first;
        EXPECT_EQ(locale_charset_index(locale_charset_by_id(row.carvexId)), first) << row.label;
        // -1 means the row has no code page. The other code pages must be unique, since the row
        // itself is expected here and not the first row with the same value, as for the ids above.
        if (row.codePage != -1) {
            EXPECT_EQ(locale_charset_index(locale_charset_by_codepage(row.codePage)), i);
        }
    }
    for (int i = 0; i < LOCALE_LANGUAGE_COUNT; ++i) {
        const a_language_row& row = locale_languages[i];
        EXPECT_EQ(language(row.label), i) << row.label;
        // "none" marks an absent name and is no key: looking it up gives language row 17, as the
        // next test shows.
        if (strcmp(row.altLabel, "none") != 0) {
            EXPECT_EQ(language(row.altLabel), i);
        }
        if (strcmp(row.code, "none") != 0) {
            EXPECT_EQ(language(row.code), i);
        }
        // -1 stands for an unknown language, so it is not used as a key here; looking it up has to
        // end at row 17.
        if (row.languageId != -1) {
            EXPECT_EQ(locale_language_index(locale_language_by_id(row.languageId)), i);
        }
    }
    for (int i = 0; i < LOCALE_COLLATION_COUNT; ++i)
        EXPECT_EQ(locale_collation_index(locale_collation_by_label(locale_collations[i].label)), i);
}

TEST_F(Locale, LookupsAndTheirDefaults) {
    struct Case {
        const char* what;
        int got;
        int want;
    };
    // Charsets are not found by their alternative names, while languages are. The charset index
    // 256 + 3 checks that the index is not cut to a byte: 259 would become 3, which is cp850, and
    // a cp850 collation would come back instead of row 70.
    const Case cases[] = {
        {"charset CP1252", charset("CP1252"), 47},
        {"charset not in the table", charset("cp1253x"), 0},
        {"charset empty", charset(""), 0},
        {"charset null", charset(nullptr), 0},
        {"charset alternative name", charset("shift_jis"), 0},
        {"charset id -3 (also cp856's)", locale_charset_index(locale_charset_by_id(-3)), 0},
        {"charset id far below zero", locale_charset_index(locale_charset_by_id(-2000000000)), 0},
        {"code page 1200", locale_charset_index(locale_charset_by_codepage(1200)), 54},
        {"code page 65001", locale_charset_index(locale_charset_by_codepage(65001)), 0},
        {"language norweg", language("norweg"), 9},
        {"language no", language("no"), 9},
        {"language NO", language("NO"), 9},
        {"language none", language("none"), 17},
        {"language empty", language(""), 17},
        {"language id 1030", locale_language_index(locale_language_by_id(1030)), 8},
        {"language id -1", locale_language_index(locale_language_by_id(-1)), 17},
        {"language id -2", locale_language_index(locale_language_by_id(-2)), 16},
        {"collation iso_1 is not ISO_1", locale_collation_index(locale_collation_by_label("iso_1")), 58},
        {"collation not in the table", locale_collation_index(locale_collation_by_label("850XYZ")), 70},
        {"collation for cp437, english", locale_collation_index(locale_collation_for(charset("cp437"), 0)), 4},
        {"collation for cp1252, any", locale_collation_index(locale_collation_for(charset("cp1252"), 17)), 43},
        {"collation for cp850, danish", locale_collation_index(locale_collation_for(charset("cp850"), 8)), 17},
        {"collation for roman8", locale_collation_index(locale_collation_for(charset("roman8"), 0)), 70},
        {"collation for no charset", locale_collation_index(locale_collation_for(256 + 3, 0)), 70},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST_F(Locale, DefaultCollationLabels) {
    struct Case {
        const char* charset;
        const char* language;
        const char* collation;
    };
    // A name that is not found still takes part through its default row. "klingon" becomes
    // language 17, which accepts any collation of the charset, so cp1252 gives 1252LATIN1. roman8
    // has no collation, so its answer is the default label "unknown".
    const Case cases[] = {
        {"cp850", "danish", "850DAN"},    {"cp850", "us_english", "850"},  {"cp1252", "japanese", "1252LATIN1"},
        {"roman8", "french", "unknown"},  {"iso_1", "norweg", "819NOR"},   {"iso_1", "german", "ISO_1"},
        {"sjis", "ja", "SJIS2"},          {"utf8", "korean", "UTF8"},      {"cp1251", "ukrainian", "1251CYR"},
        {"unknown", "english", "unknown"}, {"cp1252", "klingon", "1252LATIN1"}, {"cp932", "english", "932JPN"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(locale_default_collation_label(c.charset, c.language), c.collation)
            << c.charset << " " << c.language;
}

TEST_F(Locale, BucketCountsTheLabelHashAndTheOrderOfCollations) {
    // The hash checks below use 71 and 47, the sizes of the two label dictionaries for charsets
    // and collations, and the ring check uses 57, so a changed bucket count also changes those
    // expectations.
    LocaleGlobalInfo& g = locale_global();
    EXPECT_EQ(g.labelCharsets->bucketCount, 71);
    EXPECT_EQ(g.carvexCharsets->bucketCount, 89);
    EXPECT_EQ(g.platformCharsets->bucketCount, 17);
    EXPECT_EQ(g.labelLanguages->bucketCount, 23);
    EXPECT_EQ(g.platformLanguages->bucketCount, 23);
    EXPECT_EQ(g.cidLangCollations->bucketCount, 57);
    EXPECT_EQ(g.labelCollations->bucketCount, 47);
    // The last valid charset index, one less than the 55 rows.
    EXPECT_EQ(g.lastCharsetIndex, 54);

    // The label hash: "cp1252" is ('2' * 256 + 'c' + '2' + 6) mod 71; case
    // does not matter; bytes count as signed.
    EXPECT_EQ(locale_label_hash("cp1252", 6, 71), (0x32 * 256 + 0x63 + 0x32 + 6) % 71);
    EXPECT_EQ(locale_label_hash("CP1252", 6, 71), locale_label_hash("cp1252", 6, 71));
    // The byte 0xE9 counts as -23, so the sum is -5933, which is 59603 in 16 bits and falls in
    // bucket 7. Read as unsigned, it would fall in bucket 2.
    EXPECT_EQ(locale_label_hash("\xe9", 1, 47), uint16_t(-23 * 256 - 23 - 23 + 1) % 47);
    EXPECT_EQ(locale_label_hash("", 0, 47), 0);

    // The kept collations of one charset meet a probe in row order: of
    // the cp850 rows with only English the last one ("850") stays.
    std::vector<std::string> labels;
    // cp850 is charset 3, so its bucket is 13. With this formula the 55 charset indexes all get
    // different buckets out of 57, so the ring holds cp850 collations alone.
    c_utils_link* head = g.cidLangCollations->buckets[(charset("cp850") + 10) % 57];
    ASSERT_NE(head, nullptr);
    // The ring is closed and its head carries no entry, so the walk starts after the head and ends
    // on returning to it.
    for (c_utils_link* n = head->next; n != head; n = n->next)
        labels.push_back(static_cast<const a_collation_row*>(static_cast<c_utils_key_value*>(n)->value)->label);
    EXPECT_EQ(labels, (std::vector<std::string>{"850", "850NOR", "850DAN"}));
}

TEST_F(Locale, RowDetails) {
    uint16_t bytes = 0;
    EXPECT_EQ(locale_charset_char_info("utf8", &bytes), 65001);
    EXPECT_EQ(bytes, 3);
    // A collation has no code page of its own; the values come from the charset it points to.
    EXPECT_EQ(locale_collation_char_info("SJIS", &bytes), 932);
    EXPECT_EQ(bytes, 2);
    EXPECT_STREQ(locale_collation_charset_label("EUC_KOREA"), "eucksc");
    EXPECT_EQ(locale_charset_ansi_flag("cp850"), 0);
    EXPECT_EQ(locale_charset_ansi_flag("cp1250"), 1);
    // The same -3 is also an id in the table, shared with cp856, so this result alone does not
    // tell a null label from a found row.
    EXPECT_EQ(locale_charset_id_by_label(nullptr), -3);
    EXPECT_EQ(locale_charset_id_by_label("cp1252"), 1252);
    EXPECT_STREQ(locale_charset_label_by_id(11), "cp932");
    EXPECT_STREQ(locale_charset_label_by_codepage(1252), "cp1252");
    EXPECT_STREQ(locale_language_label_by_id(3076), "chinese");
    EXPECT_STREQ(locale_language_code_by_id(7), "de");
    EXPECT_STREQ(locale_language_code_by_id(-2), "none");

    // Exactly enough for the UTF8 row below: 16 two-letter codes and 15 separators make 47
    // characters, plus the terminator. A smaller buffer would turn that success into a failure.
    char out[48];
    EXPECT_TRUE(locale_collation_languages(out, sizeof out, ',', "WIN_LATIN1"));
    EXPECT_STREQ(out, "it,pt,es,de,fr,en");
    EXPECT_TRUE(locale_collation_languages(out, sizeof out, ' ', "UTF8"));
    EXPECT_STREQ(out, "uk ru pl zh tw sv no da it pt ko ja es de fr en");
    // The text needs 9 bytes with its terminator. On failure the buffer holds an empty string, not
    // the codes that would have fitted.
    EXPECT_FALSE(locale_collation_languages(out, 5, ',', "1251CYR")); // "uk,ru,en" does not fit
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(locale_collation_languages(out, sizeof out, ',', "nonesuch"));
    EXPECT_STREQ(out, "unknown");

    EXPECT_STREQ(locale_system_collation()->label, "1252LATIN1");
    // The second call has to see the new code page, so the answer may not be kept from the first
    // call.
    ScopedEnv acp{{"W32_ACP", "932"}};
    EXPECT_STREQ(locale_system_collation()->label, "SJIS2");
}

// Uses no fixture, since it needs the count to be 0 at the start.
TEST(LocaleLife, BuiltByTheFirstInitAndRemovedByTheLastFini) {
    LocaleGlobalInfo& g = locale_global();
    EXPECT_EQ(g.labelCharsets, nullptr);
    EXPECT_EQ(charset("cp1252"), 0); // nothing built: the default row
    locale_init();
    locale_init();
    locale_fini();
    // Two inits and one fini leave a count of 1, so the dictionaries must still be there.
    ASSERT_NE(g.labelCharsets, nullptr);
    EXPECT_EQ(charset("cp1252"), 47);
    locale_fini();
    EXPECT_EQ(g.labelCharsets, nullptr);
    EXPECT_EQ(g.cidLangCollations, nullptr);
    EXPECT_EQ(g.initCount, 0);
    // If the count went to -1, the next init would bring it to 0 while a holder still relied on
    // the dictionaries.
    locale_fini(); // one too many changes nothing
    EXPECT_EQ(g.initCount, 0);
}

TEST(LocaleLife, ConversionTablesFoundAndNamedInUtf16FromTheAnsiCodePage) {
    tw::test::TempDir dir;
    // "café" in code page 1252; the OEM code page would read 0xE9 as U+00DA.
    std::string telmo = dir.path() + "/caf\xe9";
    std::string tables = telmo + "/charsets/unicode";
    ASSERT_EQ(system(("mkdir -p '" + tables + "'").c_str()), 0);
    tw::test::write_file(tables + "/cp1252.uct", "table");
    // The directory is looked for during the build, so the variable must be set before the first
    // locale_init.
    ScopedEnv env{{"TELMODIR", telmo.c_str()}};

    locale_init();
    LocaleGlobalInfo& g = locale_global();
    std::string expected = telmo + "/charsets/unicode/";
    std::u16string want;
    // Widening each byte gives the right UTF-16 here because code page 1252 agrees with Unicode
    // for ASCII and for 0xA0 to 0xFF; bytes from 0x80 to 0x9F would need a real conversion.
    for (char c : expected) want += char16_t(static_cast<unsigned char>(c));
    EXPECT_EQ(g.tableLocation[2], 2u);
    EXPECT_EQ(std::u16string(g.tableDirectory), want);
    locale_fini();

    // The directory stays and only the table file goes, so the file decides whether the location
    // counts as found. The fini before this dropped the last reference, which makes the next init
    // search again.
    remove((tables + "/cp1252.uct").c_str());
    locale_init();
    EXPECT_EQ(g.tableLocation[2], 0u);
    EXPECT_EQ(g.tableDirectory[0], 0);
    locale_fini();
}

TEST(LocaleLife, ThreadsShareTheDictionaries) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            // Each thread looks up only while holding its own reference, because lookups take no
            // lock. The count can drop to 0 between rounds, so builds and teardowns mix with the
            // other threads' inits.
            for (int i = 0; i < 20; ++i) {
                locale_init();
                EXPECT_EQ(charset("cp850"), 3);
                EXPECT_STREQ(locale_default_collation_label("cp850", "danish"), "850DAN");
                locale_fini();
            }
        });
    for (auto& t : threads) t.join();
    // Read after the joins, when no thread can still change the count.
    EXPECT_EQ(locale_global().initCount, 0);
}

} // namespace
