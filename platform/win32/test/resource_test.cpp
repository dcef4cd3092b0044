#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "w32/codepage.h"
#include "w32/module.h"
#include "w32/resource.h"

namespace {

TEST(Resources, LoadsStringsOfTheNamedModule) {
    HMODULE m = LoadLibraryA("w32testmod.dll");
    ASSERT_NE(m, nullptr);
    char buf[64];
    EXPECT_EQ(LoadStringA(m, 7, buf, sizeof buf), 11);
    EXPECT_STREQ(buf, "Seven words");
    // Cut to size - 1.
    EXPECT_EQ(LoadStringA(m, 7, buf, 6), 5);
    EXPECT_STREQ(buf, "Seven");
    // A missing id empties the buffer.
    EXPECT_EQ(LoadStringA(m, 8, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    // The test program has no table of its own.
    strcpy(buf, "x");
    EXPECT_EQ(LoadStringA(nullptr, 7, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    FreeLibrary(m);
}

TEST(Resources, CutNeverSplitsADoubleByteCharacter) {
    HMODULE m = LoadLibraryA("w32testmod.dll");
    ASSERT_NE(m, nullptr);
    setenv("W32_ACP", "932", 1);
    char buf[8];
    // "ab" then two double-byte characters: five bytes of room take one.
    EXPECT_EQ(LoadStringA(m, 9, buf, 6), 4);
    EXPECT_STREQ(buf, "ab\x83\x41");
    unsetenv("W32_ACP");
    EXPECT_EQ(LoadStringA(m, 9, buf, 6), 5);
    FreeLibrary(m);
}

} // namespace
