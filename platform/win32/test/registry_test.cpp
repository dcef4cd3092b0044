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

TEST(Registry, HandWrittenHiveIsRead) {
    tw::test::write_file(w32::root("registry/user.reg"),
                         "[Software\\Hand]\n\"Name\"=sz:\"a\\x41b\"\n; comment\n\"Bad\"=dword:zz\n");
    HKEY key;
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Hand", &key), ERROR_SUCCESS);
    char text[16];
    DWORD size = sizeof text;
    ASSERT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, "aAb");
    RegCloseKey(key);
}

} // namespace
