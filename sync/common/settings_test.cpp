#include <gtest/gtest.h>
#include <string>

#include "common_test.h"
#include "settings.h"

namespace {

using tw::test::ScopedEnv;

std::string text(const char* value) { return value ? value : "(null)"; }

TEST(Sqllocale, ParsesPairsAndReportsEachError) {
    struct Case {
        const char* text;
        int result;
        const char* charset;
        const char* language;
        const char* collation;
    };
    const Case cases[] = {
        {"", SQLLOCALE_OK, nullptr, nullptr, nullptr},
        {"   \t", SQLLOCALE_OK, nullptr, nullptr, nullptr},
        {"Language=german", SQLLOCALE_OK, nullptr, "german", nullptr},
        {"LANG#german", SQLLOCALE_OK, nullptr, "german", nullptr},
        {"  cs = cp850 ; lang = 'french' ;LABEL=\"850\"  ", SQLLOCALE_OK, "cp850", "french", "850"},
        {"charset=cp1252;CollationLabel=1252LATIN1;", SQLLOCALE_OK, "cp1252", nullptr, "1252LATIN1"},
        {"lang=de;LANGUAGE=fr", SQLLOCALE_OK, nullptr, "fr", nullptr},
        {"lang='it''s';cs=\"a\"\"b\"", SQLLOCALE_OK, "a\"b", "it's", nullptr},
        {"lang='a;b'", SQLLOCALE_OK, nullptr, "a;b", nullptr},
        {"lang=", SQLLOCALE_OK, nullptr, "", nullptr},
        {"lang=german; charset", SQLLOCALE_NO_EQUALS, nullptr, nullptr, nullptr},
        {"german", SQLLOCALE_NO_EQUALS, nullptr, nullptr, nullptr},
        {"lang='german", SQLLOCALE_OPEN_QUOTE, nullptr, nullptr, nullptr},
        {"lang=\"it''s", SQLLOCALE_OPEN_QUOTE, nullptr, nullptr, nullptr},
        {"colour=red", SQLLOCALE_BAD_KEYWORD, nullptr, nullptr, nullptr},
        {"lang=de;=fr", SQLLOCALE_BAD_KEYWORD, nullptr, nullptr, nullptr},
        {"lang='de' x;cs=cp850", SQLLOCALE_AFTER_QUOTE, nullptr, nullptr, nullptr},
        {"lang={de}", SQLLOCALE_BRACE, nullptr, nullptr, nullptr},
        {"lang=de;cs=cp{850", SQLLOCALE_BRACE, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        a_sqllocale parsed;
        EXPECT_EQ(sqllocale_parse(c.text, &parsed), c.result) << c.text;
        EXPECT_EQ(text(parsed.charset), text(c.charset)) << c.text;
        EXPECT_EQ(text(parsed.language), text(c.language)) << c.text;
        EXPECT_EQ(text(parsed.collation), text(c.collation)) << c.text;
        sqllocale_free(&parsed);
    }
}

TEST(Sqllocale, StepsOverDoubleByteCharacters) {
    // In code page 932, 0x81 0x7B is one character whose second byte is "{".
    ScopedEnv acp{{"W32_ACP", "932"}};
    a_sqllocale parsed;
    ASSERT_EQ(sqllocale_parse("lang=\x81\x7B;cs=sjis", &parsed), SQLLOCALE_OK);
    EXPECT_STREQ(parsed.language, "\x81\x7B");
    EXPECT_STREQ(parsed.charset, "sjis");
    sqllocale_free(&parsed);
}

TEST(Settings, EnvironmentFirstThenTelmoIni) {
    tw::test::clear_settings();
    tw::test::write_telmo_ini("[7.0]\nTELMODIR=/from/ini\nVARNHOLT=/varnholt/ini\n[6.0]\nTELMO=/old\n");
    ScopedEnv env{{"TELMODIR", "/from/env"}, {"VARNHOLT", ""}, {"TELMO", nullptr}};
    char buf[32];
    EXPECT_STREQ(setting_read("TELMODIR", buf, sizeof buf), "/from/env");
    EXPECT_STREQ(setting_read("VARNHOLT", buf, sizeof buf), "/varnholt/ini"); // empty in the environment
    EXPECT_EQ(setting_read("TELMO", buf, sizeof buf), nullptr);               // only in another section
    EXPECT_STREQ(buf, "");
    EXPECT_STREQ(setting_read("TELMODIR", buf, 5), "/fro");
    EXPECT_STREQ(setting_read("VARNHOLT", buf, 5), "/var");
    tw::test::clear_settings();
}

TEST(Settings, LocaleFromSqllocaleAndItsDefaults) {
    struct Case {
        const char* what;
        const char* sqllocale; // null: not set
        const char* user_hive;
        const char* lang;      // the process locale
        const char* acp;
        const char* charset;
        const char* language;
        const char* collation;
    };
    const char* key = "[Software\\Varnholt\\Telmora\\7.0]\n";
    const std::string language_fr = std::string(key) + "\"Language\"=sz:\"french\"\n";
    const std::string dll_de = std::string(key) + "\"LangDLLNT\"=sz:\"C:\\\\Telmo\\\\win32\\\\TNMGde.dll\"\n";
    const std::string dll_other = std::string(key) + "\"LangDLLNT\"=sz:\"C:\\\\Telmo\\\\msgs.dll\"\n";
    const Case cases[] = {
        {"all given", "LANG=danish;CS=cp850;LABEL=850", "", "C", "1252", "cp850", "danish", "850"},
        {"collation derived", "LANG=danish;CS=cp850", "", "C", "1252", "cp850", "danish", "850DAN"},
        {"registry language", nullptr, language_fr.c_str(), "de_DE", "1252", "cp1252", "french", "1252LATIN1"},
        {"registry library name", nullptr, dll_de.c_str(), "fr_FR", "1252", "cp1252", "de", "1252LATIN1"},
        {"system language", nullptr, dll_other.c_str(), "de_DE.UTF-8", "1252", "cp1252", "german", "1252LATIN1"},
        {"system language whole", "CS=cp850", "", "da_DK", "1252", "cp850", "danish", "850DAN"},
        {"system language by primary", "", "", "de_AT", "1252", "cp1252", "german", "1252LATIN1"},
        {"system language unknown", "", "", "zh_CN", "932", "cp932", "english", "932JPN"},
        {"empty language value", "lang=;cs=iso_1", "", "C", "1252", "iso_1", "us_english", "ISO_1"},
    };
    for (const auto& c : cases) {
        tw::test::clear_settings();
        tw::test::write_hive(true, c.user_hive);
        ScopedEnv env{{"SQLLOCALE", c.sqllocale}, {"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr},
                      {"LANG", c.lang}, {"W32_ACP", c.acp}};
        char charset[32] = "x", language[32] = "x", collation[32] = "x";
        ASSERT_TRUE(locale_from_sqllocale(charset, language, collation)) << c.what;
        EXPECT_STREQ(charset, c.charset) << c.what;
        EXPECT_STREQ(language, c.language) << c.what;
        EXPECT_STREQ(collation, c.collation) << c.what;
    }
    tw::test::clear_settings();
}

TEST(Settings, LocaleFromTelmoIniAndUnreadableSettings) {
    tw::test::clear_settings();
    ScopedEnv env{{"SQLLOCALE", nullptr}};
    tw::test::write_telmo_ini("[7.0]\nSQLLOCALE=lang=ja;cs=sjis\n");
    char language[32], collation[32];
    ASSERT_TRUE(locale_from_sqllocale(nullptr, language, collation));
    EXPECT_STREQ(language, "ja");
    EXPECT_STREQ(collation, "SJIS2");

    tw::test::write_telmo_ini("[7.0]\nSQLLOCALE=lang='ja\n");
    EXPECT_FALSE(locale_from_sqllocale(nullptr, language, nullptr));

    // A value longer than an output is cut to 31 characters.
    ScopedEnv long_value{{"SQLLOCALE", "lang=abcdefghijklmnopqrstuvwxyz0123456789"}};
    ASSERT_TRUE(locale_from_sqllocale(nullptr, language, nullptr));
    EXPECT_STREQ(language, "abcdefghijklmnopqrstuvwxyz01234");
    tw::test::clear_settings();
}

} // namespace
