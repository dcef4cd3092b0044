/*
 * Checks the searches for data files, libraries, class files and patterns, the paths built for
 * installed and log files, and the registry, language and character set readers they rest on. The
 * FileSearch fixture gives each of its tests a program directory, a current directory and cleared
 * settings; a test then creates files, sets variables or writes hives and compares the path that
 * comes back. The tests share process-wide state: the environment, the current directory, the
 * registry hives and lang_link(). What a test changes there must therefore be put back.
 */
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "common_test.h"
#include "file_search.h"
#include "lang_files.h"
#include "reg_read.h"
#include "settings.h"
#include "w32/module.h"

namespace {

namespace fs = std::filesystem;
using tw::test::ScopedEnv;

// The last part of the key is the version that reg_read_dword is given below, so "7.0" finds these
// values and "6.0" does not.
const char kKey[] = "[Software\\Varnholt\\Telmora\\7.0]\n";

std::string hive(const std::string& values) { return kKey + values; }

// Makes the parent directories too; the searches look at the file's presence, so its content does
// not matter.
void touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    tw::test::write_file(path, "x");
}

std::string found(uint32_t (*search)(const char*, char*, uint32_t), const char* name) {
    // Starts as "junk" so that a search which leaves the buffer alone is noticed. The length check
    // holds for a miss as well: 0 and "".
    char out[MAX_PATH] = "junk";
    uint32_t length = search(name, out, sizeof out);
    EXPECT_EQ(length, strlen(out)) << name;
    return out;
}

// Runs a test in its own directories: a program directory ending in
// "win32/" (a copy of a test library stands for the program), a current
// directory, and settings that name none of them until the test does.
class FileSearch : public ::testing::Test {
protected:
    void SetUp() override {
        // Hives or a Telmo.ini left by an earlier test would add candidates such as an install
        // location.
        tw::test::clear_settings();
        root = dir.path();
        program = root + "/prog/win32/";
        fs::create_directories(program);
        // The copy is loaded from the program directory and set as the link's instance, which
        // makes module_directory return that directory and not the test program's.
        fs::copy_file(tw::test::bin_dir() + "/w32testmod.so", program + "w32testmod.so");
        module = LoadLibraryA((program + "w32testmod.so").c_str());
        ASSERT_NE(module, nullptr);
        lang_link().instance = module;
        fs::create_directories(root + "/cwd");
        // Taken before the change below, so that TearDown can go back.
        old_cwd = fs::current_path();
        fs::current_path(root + "/cwd");
    }
    void TearDown() override {
        // Leaves the temporary directory before the dir member is destroyed, which happens after
        // TearDown.
        fs::current_path(old_cwd);
        // Resets the shared link before the library is freed, so that it never holds a handle to
        // an unloaded module. This also undoes altFamily.
        lang_link() = a_lang_link{};
        if (module) FreeLibrary(module);
        tw::test::clear_settings();
    }

    tw::test::TempDir dir;
    std::string root, program;
    HMODULE module = nullptr;
    fs::path old_cwd;
    // Built before SetUp and destroyed after TearDown. Tests may call setenv directly on the names
    // listed here, since the destructor puts back their earlier values; a variable not listed
    // would leak into later tests. PATH names a missing directory so that the machine's own PATH
    // adds no candidates.
    ScopedEnv env{{"VARNHOLT", nullptr}, {"TELMODIR", nullptr}, {"TELMO", nullptr}, {"TELMOLOGDIR", nullptr},
                  {"SQLLOCALE", nullptr}, {"PATH", "/nonexistent"}};
};

TEST_F(FileSearch, CandidatesInOrder) {
    // Without this flag the VARNHOLT candidate below would be skipped.
    lang_link().altFamily = true;
    tw::test::write_hive(true, hive("\"Location\"=sz:\"" + root + "/install\"\n"));
    setenv("VARNHOLT", (root + "/varnholt").c_str(), 1);
    // Only path2 gets the file, so the walk has to go on past the first directory of PATH.
    setenv("PATH", (root + "/path1:" + root + "/path2").c_str(), 1);
    setenv("TELMO", (root + "/telmo").c_str(), 1);
    const std::string windows = tw::test::windows_dir();
    char system_dir[MAX_PATH];
    GetSystemDirectoryA(system_dir, sizeof system_dir);

    // The same name in every place; each is found while those before it
    // are gone.
    const std::vector<std::string> candidates = {
        program + "t.sql",
        "t.sql", // the current directory
        root + "/varnholt/dll/t.sql",
        root + "/prog/scripts/t.sql",
        root + "/install/scripts/t.sql",
        windows + "/t.sql",
        std::string(system_dir) + "/t.sql",
        root + "/path2/t.sql",
        root + "/telmo/scripts/t.sql",
    };
    // The one relative candidate is created under the current directory but must be returned as
    // the bare "t.sql".
    for (const auto& c : candidates) touch(c[0] == '/' ? c : root + "/cwd/" + c);
    for (const auto& c : candidates) {
        EXPECT_EQ(found(file_search, "t.sql"), c);
        // Removing the file just found lets the next candidate win; a wrong order would show as
        // another path in the check above.
        fs::remove(c);
    }
    char out[MAX_PATH] = "junk";
    // With every candidate gone the result is 0 and the "junk" in out must be replaced by "".
    EXPECT_EQ(file_search("t.sql", out, sizeof out), 0u);
    EXPECT_STREQ(out, "");

    // TELMODIR comes before TELMO; without the alternative family VARNHOLT
    // is not searched.
    touch(root + "/telmodir/scripts/t.sql");
    touch(root + "/telmo/scripts/t.sql");
    setenv("TELMODIR", (root + "/telmodir").c_str(), 1);
    // Both directories hold the file now, so this shows which variable wins.
    EXPECT_EQ(found(file_search, "t.sql"), root + "/telmodir/scripts/t.sql");
    lang_link().altFamily = false;
    touch(root + "/varnholt/dll/t.sql");
    // VARNHOLT's directory comes earlier in the order, so getting TELMODIR's file shows that it
    // was passed over.
    EXPECT_EQ(found(file_search, "t.sql"), root + "/telmodir/scripts/t.sql");
}

TEST_F(FileSearch, CodeIsNotTakenFromTheCurrentDirectoryOrPath) {
    setenv("PATH", (root + "/path").c_str(), 1);
    touch(root + "/cwd/tnmgxx.so");
    touch(root + "/path/tnmgxx.so");
    char out[MAX_PATH];
    // Matching files lie in the current directory and in PATH, yet the search for code must find
    // neither.
    EXPECT_EQ(file_search_library("tnmgxx.dll", out, sizeof out), 0u);
    EXPECT_EQ(found(file_search, "tnmgxx.so"), "tnmgxx.so"); // a data file would be

    char system_dir[MAX_PATH];
    GetSystemDirectoryA(system_dir, sizeof system_dir);
    touch(std::string(system_dir) + "/tnmgxx.so");
    // The file on disk is "tnmgxx.so", but the path keeps the ".dll" of the request.
    EXPECT_EQ(found(file_search_library, "tnmgxx.dll"), std::string(system_dir) + "/tnmgxx.dll");
    touch(program + "tnmgxx.so");
    // The system directory still holds its copy, so this also shows that the program's directory
    // comes first.
    EXPECT_EQ(found(file_search_library, "tnmgxx.dll"), program + "tnmgxx.dll");
    fs::remove(std::string(system_dir) + "/tnmgxx.so");
}

TEST_F(FileSearch, ResultThatDoesNotFitIsNotCopied) {
    std::string path = tw::test::windows_dir() + "/only.txt";
    touch(path);
    char out[8] = "keep";
    // The full length comes back although 8 bytes can't hold the path, and "keep" must survive.
    // That is how a caller learns the size it needs.
    EXPECT_EQ(file_search("only.txt", out, sizeof out), path.size());
    EXPECT_STREQ(out, "keep");
    char exact[MAX_PATH];
    EXPECT_EQ(file_search("only.txt", exact, uint32_t(path.size())), path.size()); // no room for the terminator
    // One byte more makes room for the terminator, and only then is the path copied.
    EXPECT_EQ(file_search("only.txt", exact, uint32_t(path.size() + 1)), path.size());
    EXPECT_EQ(exact, path);
    fs::remove(path);
    EXPECT_EQ(file_search("", exact, sizeof exact), 0u);
    EXPECT_EQ(file_search(nullptr, exact, sizeof exact), 0u);

    char small[MAX_PATH - 1];
    // A buffer of 259 bytes is refused whatever the length of the directory.
    EXPECT_EQ(module_directory(small, sizeof small), 0u);
    char dir_buf[MAX_PATH];
    EXPECT_EQ(module_directory(dir_buf, sizeof dir_buf), program.size());
    EXPECT_EQ(dir_buf, program);
}

TEST_F(FileSearch, ClassFilesInADirectoryList) {
    touch(root + "/b/lib.jar");
    touch(root + "/c/lib.jar");
    // Four kinds of item: a directory without the file, an empty one, one that already names the
    // file and a directory to which the name is added.
    std::string list = root + "/a;;" + root + "/b/lib.jar;" + root + "/c";
    char out[MAX_PATH];
    // The 10 characters are "/b/lib.jar", taken as it stands with no second name appended.
    EXPECT_EQ(file_search_list("lib.jar", list.c_str(), out, sizeof out), root.size() + 10);
    EXPECT_EQ(std::string(out), root + "/b/lib.jar");
    fs::remove(root + "/b/lib.jar");
    file_search_list("lib.jar", list.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), root + "/c/lib.jar");

    // Too long an item ends the walk; then the name alone is tried.
    std::string long_list = std::string(260, 'x') + ";" + root + "/c";
    // 260 characters, a separator and the 7 of "lib.jar" make 268, over the limit of 259. The walk
    // stops there, so the file in the next directory is not found.
    EXPECT_EQ(file_search_list("lib.jar", long_list.c_str(), out, sizeof out), 0u);
    touch(root + "/cwd/lib.jar");
    file_search_list("lib.jar", long_list.c_str(), out, sizeof out);
    // The bare name comes last and is returned without a directory.
    EXPECT_STREQ(out, "lib.jar");

    EXPECT_EQ(file_search_list("lib.txt", list.c_str(), out, sizeof out), 0u); // not a class file
    EXPECT_EQ(file_search_list("lib.jar", list.c_str(), out, 4), 0u);          // does not fit
    EXPECT_EQ(file_search_list("lib.jar", nullptr, out, sizeof out), 7u);      // file_search: the current directory
}

TEST_F(FileSearch, InstalledAndLogFilePaths) {
    char out[MAX_PATH];
    // No install location is set yet, so the program's directory and the 5 characters of "x.sql"
    // are used.
    EXPECT_EQ(install_file_path("x.sql", out, sizeof out), program.size() + 5);
    EXPECT_EQ(std::string(out), program + "x.sql");
    // The location ends in a separator here, and the expected path shows that no second one is
    // added.
    tw::test::write_hive(false, hive("\"Location\"=sz:\"" + root + "/install/\"\n"));
    install_file_path("x.sql", out, sizeof out);
    EXPECT_EQ(std::string(out), root + "/install/scripts/x.sql");
    log_file_path("sync.log", out, sizeof out);
    // The subdirectory depends on the file: "win32/" for this log, "scripts/" for the ".sql" file
    // above.
    EXPECT_EQ(std::string(out), root + "/install/win32/sync.log");
    ScopedEnv logs{{"TELMOLOGDIR", (root + "/logs").c_str()}};
    uint32_t length = log_file_path("sync.log", out, 4);
    // "/logs/sync.log" has 14 characters; the length is reported although 4 bytes can't take the
    // path.
    EXPECT_EQ(length, root.size() + 14);
    log_file_path("sync.log", out, sizeof out);
    EXPECT_EQ(std::string(out), root + "/logs/sync.log");
}

TEST(Registry, UserFirstAndValuesOfAnotherTypePassedOver) {
    tw::test::clear_settings();
    struct Case {
        const char* what;
        std::string user;
        std::string machine;
        const char* location; // null: not read
    };
    // The buffer below has 8 bytes, so "/abcdef" just fits with its terminator and "/abcdefgh"
    // does not. A user value that has the wrong type or does not fit is passed over in favour of
    // the machine's, and does not end the read.
    const Case cases[] = {
        {"user before machine", hive("\"Location\"=sz:\"/u\"\n"), hive("\"Location\"=sz:\"/m\"\n"), "/u"},
        {"user of the wrong type", hive("\"Location\"=dword:00000007\n"), hive("\"Location\"=sz:\"/m\"\n"),
         "/m"},
        {"only the machine", "", hive("\"Location\"=sz:\"/m\"\n"), "/m"},
        {"neither of the right type", hive("\"Location\"=dword:1\n"), hive("\"Location\"=hex(3):2f,61\n"), nullptr},
        // 8 bytes without terminator do not fit an 8-byte buffer.
        {"unterminated and full", hive("\"Location\"=hex(1):2f,61,62,63,64,65,66,67\n"),
         hive("\"Location\"=sz:\"/m\"\n"), "/m"},
        {"unterminated with room", hive("\"Location\"=hex(1):2f,61,62\n"), "", "/ab"},
        {"terminated and full", hive("\"Location\"=sz:\"/abcdef\"\n"), "", "/abcdef"},
        {"too long", hive("\"Location\"=sz:\"/abcdefgh\"\n"), hive("\"Location\"=sz:\"/m\"\n"), "/m"},
    };
    for (const auto& c : cases) {
        // Both hives are written for each case, even when empty, so nothing remains from the case
        // before.
        tw::test::write_hive(true, c.user);
        tw::test::write_hive(false, c.machine);
        char buf[8] = "junk";
        EXPECT_EQ(install_location(buf, sizeof buf), c.location != nullptr) << c.what;
        // A failed read must leave "", not the "junk" put in beforehand.
        EXPECT_STREQ(buf, c.location ? c.location : "") << c.what;
    }

    // The user's "12" is text, so the number must come from the machine hive, where 0000000c is
    // 12.
    tw::test::write_hive(true, hive("\"Count\"=sz:\"12\"\n"));
    tw::test::write_hive(false, hive("\"Count\"=dword:0000000c\n"));
    uint32_t count = 0;
    EXPECT_TRUE(reg_read_dword("7.0", "Count", &count));
    EXPECT_EQ(count, 12u);
    EXPECT_FALSE(reg_read_dword("7.0", "Other", &count));
    EXPECT_FALSE(reg_read_dword("6.0", "Count", &count));
    // This test has no fixture to clear the hives after it.
    tw::test::clear_settings();
}

TEST_F(FileSearch, LanguageCodes) {
    struct Case {
        const char* sqllocale;
        int result;
        const char* code;
    };
    // Language names become their two-letter code in either case, and two letters are taken as
    // written. Forms such as "x1" and ".." that are not two letters give "en", "xyz" and
    // "unspecified" give -1, and an unclosed quote gives 0; the last two results leave the code
    // empty.
    const Case cases[] = {
        {"lang=norweg", 2, "no"},      {"lang=GERMAN", 2, "de"}, {"lang=xx", 2, "xx"},
        {"lang=XY", 2, "XY"},          {"lang=xyz", -1, ""},     {"lang=unspecified", -1, ""},
        {"lang=x1", 2, "en"},          {"lang=..", 2, "en"},     {"lang='a", 0, ""},
    };
    for (const auto& c : cases) {
        ScopedEnv env{{"SQLLOCALE", c.sqllocale}};
        char code[8] = "junk";
        EXPECT_EQ(lang_code(code, sizeof code), c.result) << c.sqllocale;
        EXPECT_STREQ(code, c.code) << c.sqllocale;
    }
    char small[2] = "j";
    // Two letters and a terminator need 3 bytes, so a buffer of 2 gets "" and 0.
    EXPECT_EQ(lang_code(small, sizeof small), 0);
    EXPECT_STREQ(small, "");
}

TEST_F(FileSearch, LanguageLibraries) {
    const std::string windows = tw::test::windows_dir();
    // The Windows directory is one of the places searched for code, so these files can be found
    // while the French one below cannot.
    for (const char* file : {"tnmgde.so", "tnmgde_zq.so", "tnmgen.so", "rsmgde.so"}) touch(windows + "/" + file);
    touch(root + "/cwd/tnmgfr.so");
    char out[MAX_PATH];

    EXPECT_GT(lang_library_path(out, sizeof out, "de", false), 0u);
    EXPECT_EQ(std::string(out), windows + "/tnmgde.dll");
    // The last argument asks for the secondary library, whose name carries "_zq".
    EXPECT_GT(lang_library_path(out, sizeof out, "de", true), 0u);
    EXPECT_EQ(std::string(out), windows + "/tnmgde_zq.dll");
    EXPECT_EQ(lang_library_path(out, sizeof out, "fr", false), 0u); // only in the current directory
    // A code that is not two letters names the English library.
    for (const char* code : {"..", "d/", "deu", ""}) {
        EXPECT_GT(lang_library_path(out, sizeof out, code, false), 0u) << code;
        EXPECT_EQ(std::string(out), windows + "/tnmgen.dll") << code;
    }
    {
        // With a null code the language comes from SQLLOCALE.
        ScopedEnv env{{"SQLLOCALE", "language=german"}};
        lang_library_path(out, sizeof out, nullptr, false);
        EXPECT_EQ(std::string(out), windows + "/tnmgde.dll");
    }

    // The alternative family changes the start of the file name from "tnmg" to "rsmg".
    lang_link().altFamily = true;
    lang_library_path(out, sizeof out, "de", false);
    EXPECT_EQ(std::string(out), windows + "/rsmgde.dll");
    lang_link().altFamily = false;

    // The cache answers for the code last searched for.
    const char cached[] = "/cached/tnmgde.dll";
    EXPECT_TRUE(lang_library_cache_set(cached, sizeof cached - 1, false));
    // No file exists at the cached path, so this answer can only come from the cache.
    EXPECT_EQ(lang_library_path(out, sizeof out, "de", false), sizeof cached - 1);
    EXPECT_STREQ(out, cached);
    // The path has 18 characters; a buffer of 18 bytes lacks room for the terminator and gets 0.
    EXPECT_EQ(lang_library_path(out, sizeof cached - 1, "de", false), 0u);
    EXPECT_GT(lang_library_path(out, sizeof out, "de", true), 0u); // the secondary one is not cached
    EXPECT_EQ(std::string(out), windows + "/tnmgde_zq.dll");
    // A search for another code ends the cached answer, so the next request for "de" goes back to
    // the files.
    lang_library_path(out, sizeof out, "en", false);
    lang_library_path(out, sizeof out, "de", false);
    EXPECT_EQ(std::string(out), windows + "/tnmgde.dll");
    // 260 characters leave no room for a terminator within MAX_PATH, so the path is refused.
    EXPECT_FALSE(lang_library_cache_set(std::string(MAX_PATH, 'x').c_str(), MAX_PATH, false));


    EXPECT_EQ(lang_version_id(), 5000);
    EXPECT_EQ(lang_min_version(), 72u);
}

TEST_F(FileSearch, PatternsWithTheLanguageCode) {
    const std::string windows = tw::test::windows_dir();
    touch(windows + "/datafr.txt");
    touch(windows + "/dataen.txt");
    // The language code replaces "%1", and null ends the list. No file fits the first pattern, so
    // the search must go on to the second.
    const char* patterns[] = {"nothing%1.txt", "data%1.txt", nullptr};
    char out[MAX_PATH];
    {
        ScopedEnv env{{"SQLLOCALE", "lang=french"}};
        EXPECT_GT(file_search_patterns(patterns, out, sizeof out), 0u);
        EXPECT_EQ(std::string(out), windows + "/datafr.txt");
    }
    // "../x" is not a two-letter code, so English is used and the text never becomes part of a
    // file name.
    ScopedEnv env{{"SQLLOCALE", "lang=../x"}};
    file_search_patterns(patterns, out, sizeof out);
    EXPECT_EQ(std::string(out), windows + "/dataen.txt");
}

// The text the routine below hands out; null makes it report no message.
const char* g_charset_message = nullptr;

uint32_t charset_message(uint16_t id, char* buffer, uint32_t size) {
    // Answers for this one number only, so the test also fixes which message the character set is
    // read from.
    if (id != 8643 || !g_charset_message) return 0;
    return uint32_t(snprintf(buffer, size, "%s", g_charset_message));
}

TEST(LanguageCharset, FromTheLibrarysMessage) {
    // Relies on lang_link() being in its default state, which is why the tests that change it
    // reset it.
    EXPECT_EQ(lang_charset_index(), 0); // no text routine
    lang_link().text = charset_message;
    struct Case {
        const char* message;
        int index;
    };
    // The key may be "charset" or "cs" in either case. A message without the key, an unclosed
    // quote and an empty message all give index 0.
    const Case cases[] = {
        {"charset=cp850;language=german", 3}, {"CS=cp932", 11}, {"lang=german", 0}, {"cs='cp850", 0}, {"", 0},
    };
    for (const auto& c : cases) {
        g_charset_message = c.message;
        EXPECT_EQ(lang_charset_index(), c.index) << c.message;
    }
    // Takes the test's routine out of the shared link, so that later tests do not call it.
    lang_link() = a_lang_link{};
}

} // namespace
