#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "internal.h"
#include "test_support.h"
#include "w32/profile.h"
#include "w32/system.h"

namespace {

std::string list(const char* buf, DWORD n) { return std::string(buf, n); }

// Ini files and registry hives are split into lines without a string
// stream: the lines must be the ones std::getline gives, empty lines, a
// last line without a newline and bytes of every value included.
TEST(Profile, LinesAreSplitAsGetlineSplitsThem) {
    const std::string texts[] = {
        "", "\n", "\n\n\n", "a", "a\n", "a\n\n", "\n\na", "a\r\nb\r\n", "[s]\nk=v\nlast",
        std::string("x\0y\nz\0", 6), "\xff\xfe\n\x81",
    };
    for (const std::string& text : texts) {
        std::vector<std::string> expected, got;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) expected.push_back(line);
        w32::each_line(text, [&](const std::string& line) { got.push_back(line); });
        EXPECT_EQ(got, expected) << "text of " << text.size() << " bytes";
    }
}

TEST(Profile, WindowsRules) {
    tw::test::TempDir dir;
    std::string ini = dir.file("test.ini");
    tw::test::write_file(ini,
                         "; comment\n"
                         "[First]\n"
                         "  Key = value with blanks  \n"
                         "Quoted=\"quoted text\"\n"
                         "Number=0x1F\n"
                         "Negative=-3\n"
                         "[second]\n"
                         "a=1\n"
                         "b=2\n");
    char buf[64];
    EXPECT_EQ(GetPrivateProfileStringA("first", "KEY", "", buf, sizeof buf, ini.c_str()), 17u);
    EXPECT_STREQ(buf, "value with blanks");
    GetPrivateProfileStringA("First", "Quoted", "", buf, sizeof buf, ini.c_str());
    EXPECT_STREQ(buf, "quoted text");

    // Cut to size - 1.
    EXPECT_EQ(GetPrivateProfileStringA("First", "Key", "", buf, 6, ini.c_str()), 5u);
    EXPECT_STREQ(buf, "value");

    // Missing key: the default, without trailing blanks.
    EXPECT_EQ(GetPrivateProfileStringA("First", "None", "dflt  ", buf, sizeof buf, ini.c_str()), 4u);
    EXPECT_STREQ(buf, "dflt");
    GetPrivateProfileStringA("First", "None", nullptr, buf, sizeof buf, ini.c_str());
    EXPECT_STREQ(buf, "");

    // A null key lists the keys; a null section lists the sections.
    DWORD n = GetPrivateProfileStringA("SECOND", nullptr, "", buf, sizeof buf, ini.c_str());
    EXPECT_EQ(list(buf, n + 1), std::string("a\0b\0\0", 5));
    n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, ini.c_str());
    EXPECT_EQ(list(buf, n + 1), std::string("First\0second\0\0", 14));
    // A list cut short ends with two terminators and reports size - 2.
    EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "", buf, 5, ini.c_str()), 3u);
    EXPECT_EQ(list(buf, 5), std::string("Fir\0\0", 5));

    EXPECT_EQ(GetPrivateProfileIntA("first", "number", 7, ini.c_str()), 31u);
    EXPECT_EQ(INT(GetPrivateProfileIntA("first", "negative", 7, ini.c_str())), -3);
    EXPECT_EQ(GetPrivateProfileIntA("first", "missing", 7, ini.c_str()), 7u);
    EXPECT_EQ(GetPrivateProfileIntA("first", "key", 7, ini.c_str()), 0u);
}

TEST(Profile, BareNameMeansWindowsDirectory) {
    char dir[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryA(dir, sizeof dir), 0u);
    EXPECT_EQ(std::string(dir), w32::root("windows"));
    tw::test::write_file(std::string(dir) + "/Telmo.ini", "[7.0]\nTELMO=/opt/telmo\n");
    char buf[64];
    GetPrivateProfileStringA("7.0", "telmo", "", buf, sizeof buf, "Telmo.ini");
    EXPECT_STREQ(buf, "/opt/telmo");
    // Missing file: the default.
    GetPrivateProfileStringA("7.0", "telmo", "none", buf, sizeof buf, "Missing.ini");
    EXPECT_STREQ(buf, "none");
}

TEST(Profile, WriteKeepsOtherLinesAndDeletes) {
    tw::test::TempDir dir;
    std::string ini = dir.file("w.ini");
    tw::test::write_file(ini, "; keep\n[A]\nx=1\ny=2\n[B]\nz=3\n");
    ASSERT_TRUE(WritePrivateProfileStringA("a", "X", "10", ini.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("A", "new", "n", ini.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("A", "y", nullptr, ini.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("C", "k", "v", ini.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("B", nullptr, nullptr, ini.c_str()));
    EXPECT_EQ(tw::test::read_file(ini), "; keep\n[A]\nX=10\nnew=n\n[C]\nk=v\n");
}

// Sets the file's modification time an hour or two back, as for a file
// that has long been in place.
void age(const std::string& path, int hours) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(hours));
}

std::string value(const std::string& ini, const char* section, const char* key) {
    char buf[64];
    GetPrivateProfileStringA(section, key, "(none)", buf, sizeof buf, ini.c_str());
    return buf;
}

TEST(Profile, ManySectionsAreFoundWithoutRereadingTheFile) {
    // A syntax file of 20,000 sections once made a single connect take
    // 20 s: each lookup read the file again and searched the sections one
    // by one for each of them. The bound only guards against that.
    tw::test::TempDir dir;
    std::string ini = dir.file("many.ini");
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "[Sec" + std::to_string(i) + "]\nKey=v" + std::to_string(i) + "\nOther=o\n";
    text += "[sec7]\nLate=l\n";
    tw::test::write_file(ini, text);
    age(ini, 1);
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 100; ++round) {
        EXPECT_EQ(value(ini, "SEC19999", "key"), "v19999");
        EXPECT_EQ(value(ini, "sec7", "LATE"), "l");
        EXPECT_EQ(value(ini, "Sec20000", "Key"), "(none)");
        EXPECT_EQ(GetPrivateProfileIntA("Sec123", "Key", 5, ini.c_str()), 0u);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The second [sec7] adds to the first, which keeps its place.
    char keys[64];
    DWORD n = GetPrivateProfileStringA("Sec7", nullptr, "", keys, sizeof keys, ini.c_str());
    EXPECT_EQ(list(keys, n + 1), std::string("Key\0Other\0Late\0\0", 16));
}

TEST(Profile, EveryChangeOfTheFileIsSeen) {
    tw::test::TempDir dir;
    std::string ini = dir.file("c.ini");
    tw::test::write_file(ini, "[A]\nk=1\n");
    EXPECT_EQ(value(ini, "A", "k"), "1");
    // Rewritten at once with the same size: a file that changed a moment
    // ago is read again at each lookup.
    tw::test::write_file(ini, "[A]\nk=2\n");
    EXPECT_EQ(value(ini, "A", "k"), "2");

    // A file long in place is read once, and again after any change.
    age(ini, 2);
    EXPECT_EQ(value(ini, "A", "k"), "2");
    tw::test::write_file(ini, "[A]\nk=3\n");
    age(ini, 2); // the same size and time as before, but written again
    EXPECT_EQ(value(ini, "A", "k"), "3");
    tw::test::write_file(ini, "[A]\nk=four\n");
    age(ini, 2);
    EXPECT_EQ(value(ini, "A", "k"), "four");
    ASSERT_TRUE(WritePrivateProfileStringA("A", "k", "5", ini.c_str()));
    age(ini, 2);
    EXPECT_EQ(value(ini, "A", "k"), "5");
    std::filesystem::remove(ini);
    EXPECT_EQ(value(ini, "A", "k"), "(none)");
    // Only regular files are read.
    std::filesystem::create_directory(ini);
    EXPECT_EQ(value(ini, "A", "k"), "(none)");
}

} // namespace
