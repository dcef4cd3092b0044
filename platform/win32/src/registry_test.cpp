#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "test_support.h"
#include "w32/registry.h"
#include "w32/system.h"

namespace {

void set_string(HKEY root, const char* path, const char* name, const char* value) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), DWORD(strlen(value) + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(Registry, HivesAreSeparateFilesReadWithoutCase) {
    set_string(HKEY_LOCAL_MACHINE, "Software\\Test\\7.0", "Location", "/machine");
    set_string(HKEY_CURRENT_USER, "Software\\Test\\7.0", "Location", "/user");

    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\test\\7.0", 0, KEY_READ, &key), ERROR_SUCCESS);
    char buf[64];
    DWORD size = sizeof buf, type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "location", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_STREQ(buf, "/user");
    EXPECT_EQ(size, 6u);
    RegCloseKey(key);

    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test\\7.0", 0, KEY_READ, &key), ERROR_SUCCESS);
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(key, "Location", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
    EXPECT_STREQ(buf, "/machine");
    // Too small a buffer reports the size needed.
    size = 3;
    EXPECT_EQ(RegQueryValueExA(key, "Location", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 9u);
    RegCloseKey(key);

    // A parent of an existing key opens; a missing key does not.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test", 0, KEY_READ, &key), ERROR_SUCCESS);
    char child[32];
    DWORD child_size = sizeof child;
    EXPECT_EQ(RegEnumKeyExA(key, 0, child, &child_size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(child, "7.0");
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Nothing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

    struct stat st;
    std::string machine = w32::root("registry/machine.reg");
    ASSERT_EQ(stat(machine.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(tw::test::read_file(machine).find("\"Location\"=sz:\"/machine\""), std::string::npos);
}

TEST(Registry, TypesSurviveTheFile) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Types", &key), ERROR_SUCCESS);
    DWORD number = 0x1234;
    const BYTE blob[] = {0, 1, 0xff};
    const char odd[] = "quote\" back\\ tab\t end";
    ASSERT_EQ(RegSetValueExA(key, "Number", 0, REG_DWORD, reinterpret_cast<BYTE*>(&number), 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "Blob", 0, REG_BINARY, blob, 3), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "Odd", 0, REG_SZ, reinterpret_cast<const BYTE*>(odd), sizeof odd), ERROR_SUCCESS);
    RegCloseKey(key);

    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Types", &key), ERROR_SUCCESS);
    DWORD type, size = 4, got = 0;
    ASSERT_EQ(RegQueryValueExA(key, "Number", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(got, 0x1234u);
    BYTE back[8];
    size = sizeof back;
    ASSERT_EQ(RegQueryValueExA(key, "Blob", nullptr, &type, back, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(back[2], 0xff);
    char text[64];
    size = sizeof text;
    ASSERT_EQ(RegQueryValueExA(key, "Odd", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, odd);
    EXPECT_EQ(RegDeleteValueA(key, "odd"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, "Odd", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Types"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Types", &key), ERROR_FILE_NOT_FOUND);
}

std::string query_string(const char* path, const char* name) {
    HKEY key;
    if (RegOpenKeyA(HKEY_CURRENT_USER, path, &key) != ERROR_SUCCESS) return "(no key)";
    char text[32];
    DWORD size = sizeof text, type = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return "(none)";
    if (type == REG_DWORD) {
        DWORD number;
        std::memcpy(&number, text, sizeof number);
        return "dword " + std::to_string(number);
    }
    return text;
}

TEST(Registry, HandWrittenHiveIsReadAndKeptOnRewrite) {
    std::string hive = w32::root("registry/user.reg");
    tw::test::write_file(hive,
                         "; a comment at the head\n"
                         "stray line before any key\n"
                         "[Software\\Hand]\n"
                         "\"Name\"=sz:\"a\\x41b\"\n"
                         "; about the next values\n"
                         "\"Bad\"=dword:zz\n"
                         "\"Short\"=sz:\"no end\n"
                         "\"Typed\"=hex(zz):01\n"
                         "\"Trailing\"=sz:\"x\"junk\n"
                         "\"Spaced\"=sz:\"ok\"  \r\n"
                         "noequals\n"
                         "[Software\\Broken\n"
                         "\"Orphan\"=sz:\"o\"\n"
                         "\n"
                         "[Software\\Other]\n"
                         "\"N\"=dword:10\n");
    const struct {
        const char* path;
        const char* name;
        const char* value;
    } reads[] = {
        {"Software\\Hand", "Name", "aAb"},       {"Software\\Hand", "Spaced", "ok"},
        {"Software\\Hand", "Bad", "(none)"},     {"Software\\Hand", "Short", "(none)"},
        {"Software\\Hand", "Typed", "(none)"},   {"Software\\Hand", "Trailing", "(none)"},
        {"Software\\Broken", "Orphan", "(no key)"}, {"Software\\Other", "N", "dword 16"},
    };
    for (const auto& r : reads) EXPECT_EQ(query_string(r.path, r.name), r.value) << r.name;

    // Rewriting the hive keeps every line it could not read, in its place.
    HKEY key;
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Hand", &key), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(key, "Name"), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "New", 0, REG_SZ, reinterpret_cast<const BYTE*>("v"), 2), ERROR_SUCCESS);
    const std::string expected = "; registry hive of the Windows subset\n"
                                 "; a comment at the head\n"
                                 "stray line before any key\n"
                                 "[Software\\Broken\n"
                                 "\"Orphan\"=sz:\"o\"\n"
                                 "\n"
                                 "[Software\\Hand]\n"
                                 "; about the next values\n"
                                 "\"Bad\"=dword:zz\n"
                                 "\"Short\"=sz:\"no end\n"
                                 "\"Typed\"=hex(zz):01\n"
                                 "\"Trailing\"=sz:\"x\"junk\n"
                                 "\"Spaced\"=sz:\"ok\"\n"
                                 "noequals\n"
                                 "\"New\"=sz:\"v\"\n"
                                 "\n"
                                 "[Software\\Other]\n"
                                 "\"N\"=dword:00000010\n";
    EXPECT_EQ(tw::test::read_file(hive), expected);
    // A second rewrite leaves the file as it is.
    ASSERT_EQ(RegSetValueExA(key, "New", 0, REG_SZ, reinterpret_cast<const BYTE*>("v"), 2), ERROR_SUCCESS);
    EXPECT_EQ(tw::test::read_file(hive), expected);
    RegCloseKey(key);

    // Values of the hive's root live in its "[]" section and are read back.
    ASSERT_EQ(RegSetValueExA(HKEY_CURRENT_USER, "AtRoot", 0, REG_SZ, reinterpret_cast<const BYTE*>("r"), 2),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(HKEY_CURRENT_USER, "Again", 0, REG_SZ, reinterpret_cast<const BYTE*>("a"), 2),
              ERROR_SUCCESS);
    EXPECT_EQ(query_string("", "AtRoot"), "r");
}

} // namespace
