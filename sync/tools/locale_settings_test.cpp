/*
 * Checks how the locale settings are filled from SQLLOCALE, changed by label and used to format
 * messages. The fixture clears the settings and opens the locale tables before each test, and each
 * test then puts its own SQLLOCALE in place before it creates settings, because creation is when
 * the variable is read. Results are compared through labels, with a null label shown as "(none)".
 */
#include <gtest/gtest.h>
#include <string>

#include "common_test.h"
#include "lang.h"
#include "locale_settings.h"

namespace {

using tw::test::ScopedEnv;

// A std::string must not be built from a null pointer, so null gets a text of its own; an empty
// part then compares equal to an expected null.
std::string text(const char* label) { return label ? label : "(none)"; }

class LocaleSettings : public ::testing::Test {
protected:
    void SetUp() override {
        tw::test::stand_in_root();
        tw::test::clear_settings();
        locale_init();
    }
    void TearDown() override { locale_fini(); }
};

TEST_F(LocaleSettings, TheThreePartsComeFromSqllocale) {
    struct Case {
        const char* sqllocale;
        const char* charset;
        const char* language;
        const char* collation;
    } cases[] = {
        // Unset: the ANSI code page's charset, the system's language and
        // the default collation of the two.
        {nullptr, "cp1252", "german", "1252LATIN1"},
        {"CS=cp1250;LANG=polish", "cp1250", "polish", "1250POL"},
        {"charset=cp850;language=norweg", "cp850", "norwegian", "850NOR"},
        {"LABEL='850DAN'", "cp1252", "german", "850DAN"},
        {"CollationLabel=nosuch", "cp1252", "german", nullptr},
        {"CS=nosuch;LANG=klingon", nullptr, nullptr, nullptr},
        {"CS", nullptr, nullptr, nullptr}, // cannot be read
    };
    // Decides the language of the rows whose SQLLOCALE names none: with de_DE the first, the LABEL
    // and the CollationLabel rows all expect "german".
    ScopedEnv system_language{{"LC_ALL", "de_DE.UTF-8"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(text(c.sqllocale));
        ScopedEnv env{{"SQLLOCALE", c.sqllocale}};
        a_locale_settings* settings = locale_settings_create();
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(text(locale_settings_label(settings, LOCALE_PART_CHARSET)), text(c.charset));
        EXPECT_EQ(text(locale_settings_label(settings, LOCALE_PART_LANGUAGE)), text(c.language));
        EXPECT_EQ(text(locale_settings_label(settings, LOCALE_PART_COLLATION)), text(c.collation));
        EXPECT_EQ(locale_settings_get(settings, LOCALE_PART_COLLATION) != nullptr, c.collation != nullptr);
        locale_settings_free(settings);
    }
}

// The collation stays 1252DEU beside the charset cp850, since setting one part does not adjust the
// others. "FR" shows that a label may be an alias: the row found reports "french".
TEST_F(LocaleSettings, APartIsSetOnlyToALabelOfItsTable) {
    ScopedEnv env{{"SQLLOCALE", "LABEL=1252DEU"}};
    a_locale_settings* settings = locale_settings_create_from("cp850", nullptr, nullptr);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(text(locale_settings_label(settings, LOCALE_PART_CHARSET)), "cp850");
    EXPECT_FALSE(locale_settings_set(settings, LOCALE_PART_COLLATION, "nosuch"));
    EXPECT_EQ(text(locale_settings_label(settings, LOCALE_PART_COLLATION)), "1252DEU");
    EXPECT_TRUE(locale_settings_set(settings, LOCALE_PART_LANGUAGE, nullptr));
    EXPECT_TRUE(locale_settings_set(settings, LOCALE_PART_LANGUAGE, "FR"));
    EXPECT_EQ(text(locale_settings_label(settings, LOCALE_PART_LANGUAGE)), "french");
    EXPECT_FALSE(locale_settings_set(settings, 4, "cp850"));
    EXPECT_EQ(locale_settings_get(settings, 4), nullptr);
    locale_settings_free(settings);
}

TEST_F(LocaleSettings, MessagesAreFormattedInTheSettingsCharset) {
    ScopedEnv env{{"SQLLOCALE", "LANG=german"}};
    ASSERT_EQ(lang_init(nullptr, nullptr, nullptr), LANG_READY);
    a_locale_settings* oem = locale_settings_create_from("cp850", nullptr, nullptr);
    a_locale_settings* ansi = locale_settings_create_from("cp1252", nullptr, nullptr);
    char out[256];
    locale_format_id(5648, oem, out, sizeof out); // "Bitte bestätigen", written in 1252
    EXPECT_STREQ(out, "Bitte best\x84tigen");
    // Byte E4 of the text is ä in cp1252 and becomes 84, its place in cp850. The argument FC is
    // inserted after the conversion and keeps its value.
    locale_format_text(oem, out, sizeof out, ansi, "%1 \xE4 %2!d!", "\xFC", 7);
    EXPECT_STREQ(out, "\xFC \x84 7"); // the text is converted, not the arguments
    // The length 2 cuts "-xyz" to "-x"; the terminator does not decide where the argument ends.
    locale_format_id_text(7915, ansi, out, sizeof out, "-xyz", 2);
    EXPECT_STREQ(out, "Ung\xFCltige Option oder ung\xFCltiger Wert: -x");
    locale_format_id_text(1, ansi, out, sizeof out, "x", 1);
    EXPECT_STREQ(out, "unknown error 1");
    locale_settings_free(oem);
    locale_settings_free(ansi);
    lang_fini();
}

} // namespace
