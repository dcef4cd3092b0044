#include <gtest/gtest.h>
#include <string>

#include "w32/module.h"
#include "w32/resource.h"

namespace {

TEST(Resources, StringsAndDataOfALoadedModule) {
    HMODULE m = LoadLibraryA("w32testmod.dll");
    ASSERT_NE(m, nullptr);
    char buf[64];
    EXPECT_EQ(LoadStringA(m, 5000, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "500");
    EXPECT_EQ(LoadStringA(m, 1202, buf, 12), 11);
    EXPECT_STREQ(buf, "Only cancel");
    EXPECT_EQ(LoadStringA(m, 4242, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");

    HRSRC r = FindResourceA(m, MAKEINTRESOURCEA(7), RT_RCDATA);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(SizeofResource(m, r), 3 * sizeof(int));
    EXPECT_EQ(static_cast<const int*>(LockResource(LoadResource(m, r)))[2], 3);
    EXPECT_NE(FindResourceA(m, "named", RT_RCDATA), nullptr);
    EXPECT_EQ(FindResourceA(m, MAKEINTRESOURCEA(7), RT_DIALOG), nullptr);
    // The test program itself has no resources.
    EXPECT_EQ(LoadStringA(nullptr, 5000, buf, sizeof buf), 0);
    FreeLibrary(m);
}

} // namespace
