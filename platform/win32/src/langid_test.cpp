/*
 * Sets the locale variables of the process and checks the language identifier derived from them,
 * covering country rows, fallbacks and the precedence of LC_ALL.
 */
#include <cstdlib>
#include <gtest/gtest.h>

#include "w32/langid.h"

namespace {

TEST(LangId, TakenFromTheLocaleOfTheProcess) {
    struct Case {
        const char* lc_all;
        const char* lang;
        LANGID id;
    };
    const Case cases[] = {
        {"", "de_DE.UTF-8", 0x0407},   {"", "de_CH", 0x0807},          {"", "zh_TW.Big5", 0x0404},
        {"", "zh_CN.GB2312", 0x0804},  {"", "da", 0x0406},             {"", "pt_BR.UTF-8", 0x0416},
        {"", "C.UTF-8", 0x0409},       {"", "", 0x0409},               {"", "xx_YY", 0x0409},
        {"fr_FR@euro", "de_DE", 0x040c}, // LC_ALL comes first
    };
    // LC_MESSAGES is looked up before LANG, so a value from the caller's environment would hide
    // the cases.
    unsetenv("LC_MESSAGES");
    for (const auto& c : cases) {
        // An empty LC_ALL counts as not set, which lets LANG decide.
        setenv("LC_ALL", c.lc_all, 1);
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(GetSystemDefaultLangID(), c.id) << c.lc_all << " " << c.lang;
        // The primary language is the low ten bits: 0x0807 gives 0x07, the same as 0x0407.
        EXPECT_EQ(PRIMARYLANGID(GetUserDefaultLangID()), PRIMARYLANGID(c.id));
    }
    unsetenv("LC_ALL");
}

} // namespace
