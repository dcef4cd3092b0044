#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "test_support.h"
#include "w32/module.h"

namespace {

TEST(Modules, LoadsDllNameAndFindsDecoratedEntry) {
    HMODULE m = LoadLibraryA("w32testmod.dll");
    ASSERT_NE(m, nullptr);
    auto add = reinterpret_cast<int (*)(int, int)>(GetProcAddress(m, "_TestAdd@8"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(m, "TestAdd")), reinterpret_cast<void*>(add));
    EXPECT_EQ(GetProcAddress(m, "_Missing@4"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));

    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(m, path, sizeof path);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::string(path), tw::test::bin_dir() + "/w32testmod.so");
    EXPECT_TRUE(FreeLibrary(m));
}

TEST(Modules, BareNameIsNotTakenFromCurrentDirectory) {
    tw::test::TempDir dir;
    // A module that exists only in the current directory is not found.
    std::string copy = dir.file("onlyhere.so");
    tw::test::write_file(copy, tw::test::read_file(tw::test::bin_dir() + "/w32testmod.so"));
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(LoadLibraryA("onlyhere.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    ASSERT_EQ(chdir(old), 0);
    // With its directory it loads.
    HMODULE m = LoadLibraryA(copy.c_str());
    EXPECT_NE(m, nullptr);
    if (m) FreeLibrary(m);
}

// The same when the program was started by a name relative to the
// directory it was started from (./w32_test in its own folder): the loader
// asks where the caller lives, and the name it is told for the main program
// must not then be read against the current directory.
TEST(Modules, BareNameIsNotTakenFromCurrentDirectoryWhenStartedByARelativeName) {
    if (getenv("W32_TEST_STARTED_RELATIVE")) GTEST_SKIP() << "the run started by a relative name";
    tw::test::RunResult run = tw::test::run_program(
        "/bin/sh",
        {"-c", "cd \"$1\" && exec ./w32_test --gtest_filter=Modules.BareNameIsNotTakenFromCurrentDirectory", "sh",
         tw::test::bin_dir()},
        {{"W32_TEST_STARTED_RELATIVE", "1"}});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

TEST(Modules, ProgramPathAndErrorMode) {
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
    EXPECT_NE(std::string(path).find("w32_test"), std::string::npos);
    char small[4];
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 4u);
    EXPECT_EQ(small[3], 0);
    UINT before = SetErrorMode(SEM_FAILCRITICALERRORS);
    EXPECT_EQ(SetErrorMode(before), UINT(SEM_FAILCRITICALERRORS));
}

} // namespace
