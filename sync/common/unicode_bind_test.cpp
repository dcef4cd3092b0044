#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "common_test.h"
#include "locale_info.h"
#include "unicode_bind.h"

namespace {

namespace fs = std::filesystem;
using tw::test::ScopedEnv;

// Every test binds the library it names and leaves the real one behind.
class UnicodeBinding : public ::testing::Test {
protected:
    void TearDown() override {
        LocaleGlobalInfo& g = locale_global();
        g.tableLocation[2] = 0;
        g.tableDirectory[0] = 0;
        unicode_use_library(TNCVT_LIBRARY);
    }
};

TEST_F(UnicodeBinding, EveryEntryIsBoundAndConvertersOpen) {
    unicode_use_library(TNCVT_LIBRARY);
    ASSERT_TRUE(unicode_bind());
    a_unicode_api* api = unicode_api();
    ASSERT_NE(api, nullptr);
    void* slots[TNCVT_ENTRY_COUNT];
    std::memcpy(slots, api, sizeof slots);
    for (void* slot : slots) EXPECT_NE(slot, nullptr);
    EXPECT_GT(api->tcvversn_GetLibVersion(), 0);

    // Without a table directory the library refuses HandleGetU and the
    // converter comes from HandleGet; with one, from HandleGetU.
    tw::test::TempDir tables;
    for (bool with_tables : {false, true}) {
        SCOPED_TRACE(with_tables);
        LocaleGlobalInfo& g = locale_global();
        g.tableLocation[2] = with_tables ? TCV_LOCATION_DIRECTORY : 0;
        std::u16string directory(tables.path().begin(), tables.path().end());
        directory.copy(g.tableDirectory, directory.size());
        g.tableDirectory[directory.size()] = 0;

        a_tcv_handle converter = nullptr;
        ASSERT_EQ(unicode_open_converter(1250, &converter), UNICODE_OPENED);
        char16_t units[4];
        int32_t count = 0;
        EXPECT_EQ(api->tcvconv_tcvstrFromS(converter, units, 4, "\x8A", &count), TCV_OK);
        EXPECT_EQ(units[0], u'\u0160');
        api->tcvconv_HandleFree(converter);
    }
    a_tcv_handle converter = reinterpret_cast<a_tcv_handle>(1);
    EXPECT_EQ(unicode_open_converter(28, &converter), UNICODE_REFUSED); // macgrk2: iconv has none
    EXPECT_EQ(converter, nullptr);
    // The probe form closes what it opened (a converter left open would
    // show as a leak at the end of the test program).
    EXPECT_EQ(unicode_open_converter(1252, nullptr), UNICODE_OPENED);
    EXPECT_EQ(unicode_open_converter(-3, nullptr), UNICODE_REFUSED);
}

TEST_F(UnicodeBinding, AMissingLibraryIsNotLookedForAgain) {
    tw::test::TempDir plugins;
    unicode_use_library("tncvt_late.dll");
    EXPECT_EQ(unicode_open_converter(1252, nullptr), UNICODE_MISSING);
    // The library turns up in the plug-in directory: the failed binding
    // is not tried again, until the binding starts over.
    fs::copy_file(tw::test::bin_dir() + "/tncvt.so", plugins.file("tncvt_late.so"));
    ScopedEnv env{{"W32_PLUGIN_DIR", plugins.path().c_str()}};
    EXPECT_FALSE(unicode_bind());
    EXPECT_EQ(unicode_api(), nullptr);
    EXPECT_EQ(unicode_open_converter(1252, nullptr), UNICODE_MISSING);
    unicode_use_library("tncvt_late.dll");
    EXPECT_EQ(unicode_open_converter(1252, nullptr), UNICODE_OPENED);
}

TEST_F(UnicodeBinding, ALibraryLackingAnEntryIsNotBoundAndIsUnloaded) {
    const std::string fixtures = tw::test::bin_dir() + "/fixtures";
    ScopedEnv env{{"W32_PLUGIN_DIR", fixtures.c_str()}};
    unicode_use_library("tncvt_noversion.dll");
    EXPECT_FALSE(unicode_bind());
    EXPECT_EQ(unicode_open_converter(1252, nullptr), UNICODE_MISSING);
    EXPECT_EQ(dlopen((fixtures + "/tncvt_noversion.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(UnicodeBinding, TheCurrentDirectoryNeverSuppliesTheLibrary) {
    tw::test::TempDir cwd;
    fs::copy_file(tw::test::bin_dir() + "/tncvt.so", cwd.file("tncvt_here.so"));
    fs::path before = fs::current_path();
    fs::current_path(cwd.path());
    unicode_use_library("tncvt_here.dll");
    bool bound = unicode_bind();
    fs::current_path(before);
    EXPECT_FALSE(bound);
}

} // namespace
