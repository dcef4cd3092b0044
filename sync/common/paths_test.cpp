/*
 * Checks the path routines mostly through tables: each row holds an input and the expected offset,
 * text or result, and a loop runs the routine on it. Routines that change a path in place work on
 * a local buffer filled afresh for each row, since they write into it. Separate tests cover the
 * 260-byte limit, double-byte characters and real files in a temporary directory. The last test
 * exercises the string helpers that the path routines build on.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "common_test.h"
#include "mem.h"
#include "paths.h"
#include "str_util.h"

namespace {

using tw::test::ScopedEnv;

// Offset of a found position, or -1 for null.
int at(const char* text, const char* found) { return found ? int(found - text) : -1; }

// The same path is searched from both ends in each mode, because the two searches accept different
// characters under the same mode number.
TEST(Paths, SeparatorsByMode) {
    struct Case {
        const char* path;
        int mode;
        int last;
        int first;
    };
    // In "c:\a/b" the colon is at 1, the backslash at 2 and the slash at 4. Mode 0 finds the
    // backslash first because its forward search ignores the colon, while mode 2 stops at the
    // colon. Mode 3 accepts nothing, hence -1 twice.
    const Case cases[] = {
        {"c:\\a/b", 0, 4, 2}, {"c:\\a/b", 1, 2, 2}, {"c:\\a/b", 2, 4, 1}, {"c:\\a/b", 3, -1, -1},
        {"a/b\\c", 1, 3, 3},  {"a/b\\c", 0, 3, 1},  {"c:name", 1, 1, -1},  {"name", 0, -1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(at(c.path, path_last_separator(c.path, c.mode)), c.last) << c.path << " mode " << c.mode;
        EXPECT_EQ(at(c.path, path_first_separator(c.path, c.mode)), c.first) << c.path << " mode " << c.mode;
    }
    EXPECT_EQ(at("a/b\\c\\d", path_first_backslash("a/b\\c\\d")), 3);
    EXPECT_EQ(path_last_separator(nullptr, 0), nullptr);
}

TEST(Paths, FilePartsAndExtensions) {
    struct Case {
        const char* path;
        const char* file_part; // mode 0
        int extension;
        const char* base_name;
    };
    // Extension offsets count from the start of the whole path, not of the file part: in the third
    // row 11 bytes of directory and 8 of "name.tar" put the last dot at 19.
    const Case cases[] = {
        {"c:\\dir.x\\file", "file", -1, "file"},
        {"a.b.c", "a.b.c", 3, "a.b"},
        {"/opt/telmo/name.tar.gz", "name.tar.gz", 19, "name.tar"},
        {"dir/.profile", ".profile", 4, ""},
        {"c:x.y", "x.y", 3, "x"},
        {"dir/", "", -1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(path_file_part(c.path, 0), c.file_part) << c.path;
        EXPECT_EQ(at(c.path, path_extension(c.path)), c.extension) << c.path;
        char out[MAX_PATH];
        EXPECT_STREQ(path_copy_file_name(c.path, out), c.file_part) << c.path;
        EXPECT_STREQ(path_copy_base_name(c.path, out), c.base_name) << c.path;
    }
    // Mode 1 does not accept "/", so the whole path is its own file part.
    EXPECT_STREQ(path_file_part("a/b", 1), "a/b");
}

TEST(Paths, ChangesInPlace) {
    struct Case {
        const char* what;
        const char* path;
        // One pointer type serves all rows. The lambdas capture nothing, so they convert to it,
        // and those around path_cut_to_directory return 1 themselves because that routine returns
        // nothing.
        int (*change)(char*);
        const char* result;
    };
    const Case cases[] = {
        {"ensure after a drive", "c:", path_ensure_separator, "c:"},
        {"ensure after a directory", "c:\\dir", path_ensure_separator, "c:\\dir/"},
        {"ensure after a slash", "/opt/telmo/", path_ensure_separator, "/opt/telmo/"},
        {"ensure on empty", "", path_ensure_separator, "/"},
        {"default extension", "a/b", [](char* p) { return path_default_extension(p, "txt"); }, "a/b.txt"},
        {"default extension with dot", "a/b", [](char* p) { return path_default_extension(p, ".txt"); }, "a/b.txt"},
        {"default kept", "a/b.c", [](char* p) { return path_default_extension(p, "txt"); }, "a/b.c"},
        {"default after dotted dir", "a.d/b", [](char* p) { return path_default_extension(p, "txt"); }, "a.d/b.txt"},
        {"default of null", "a/b", [](char* p) { return path_default_extension(p, nullptr); }, "a/b"},
        {"replace", "a/b.c", [](char* p) { return path_replace_extension(p, "txt"); }, "a/b.txt"},
        {"replace with null", "a/b.c.d", [](char* p) { return path_replace_extension(p, nullptr); }, "a/b.c"},
        {"replace none", "a/b", [](char* p) { return path_replace_extension(p, ".x"); }, "a/b.x"},
        {"cut to directory", "a/b/c", [](char* p) { path_cut_to_directory(p); return 1; }, "a/b/"},
        {"cut after a drive", "c:x", [](char* p) { path_cut_to_directory(p); return 1; }, "c:"},
        {"cut without separator", "name", [](char* p) { path_cut_to_directory(p); return 1; }, ""},
    };
    for (const auto& c : cases) {
        // The routines assume room for MAX_PATH bytes behind the pointer, so the short literal is
        // copied into a full-sized buffer first.
        char path[MAX_PATH];
        strcpy(path, c.path);
        EXPECT_EQ(c.change(path), 1) << c.what;
        EXPECT_STREQ(path, c.result) << c.what;
    }
}

TEST(Paths, AppendingNeverPassesTheLimit) {
    struct Case {
        size_t length; // of the path, all "a"
        const char* tail;
        int (*change)(char*);
        int result;
    };
    // Rows sit on both sides of the limit. The slash needs 258 + 2 = 260 bytes and fits, while 259
    // + 2 does not. "txt" fits after 255 bytes but needs 261 after 256. The last row brings its
    // own dot and needs 257 + 4 + 1 = 262.
    const Case cases[] = {
        {258, "/", path_ensure_separator, 1},
        {259, "", path_ensure_separator, 0},
        {255, ".txt", [](char* p) { return path_default_extension(p, "txt"); }, 1},
        {256, "", [](char* p) { return path_default_extension(p, "txt"); }, 0},
        {257, "", [](char* p) { return path_replace_extension(p, ".txt"); }, 0},
    };
    for (const auto& c : cases) {
        // A 260-byte buffer with a guard after it.
        char buffer[MAX_PATH + 8];
        memset(buffer, 'G', sizeof buffer);
        std::string path(c.length, 'a');
        strcpy(buffer, path.c_str());
        EXPECT_EQ(c.change(buffer), c.result) << c.length;
        // A refused change must leave the path exactly as it was, with no half-written dot or
        // slash.
        EXPECT_EQ(std::string(buffer), c.result ? path + c.tail : path) << c.length;
        // The eight bytes behind the limit must still hold the filler, which catches a write past
        // the end even when the text itself looks right.
        EXPECT_EQ(std::string(buffer + MAX_PATH, 8), std::string(8, 'G'));
    }
    // Replacing an extension fails whole: the old one stays.
    char path[MAX_PATH];
    // The path is 257 bytes long, and its dot is at 255. The new extension would need 255 + 1 + 4
    // + 1 = 261 bytes, one too many, so even ".c" must survive.
    std::string long_name = std::string(255, 'a') + ".c";
    strcpy(path, long_name.c_str());
    EXPECT_EQ(path_replace_extension(path, "long"), 0);
    EXPECT_EQ(std::string(path), long_name);
}

TEST(Paths, DoubleByteCharactersAreNotSeparators) {
    // In code page 932, 0x81 0x5C is one character whose second byte is "\".
    ScopedEnv acp{{"W32_ACP", "932"}};
    // The literal is split before "b" because a hex escape would otherwise swallow it as another
    // digit. The real backslash is at offset 1; the byte 0x5C at offset 3 is the second half of a
    // character.
    const char* path = "a\\\x81\x5C" "b";
    EXPECT_EQ(at(path, path_last_separator(path, 0)), 1);
    EXPECT_STREQ(path_file_part(path, 0), "\x81\x5C" "b");
    char dir[MAX_PATH] = "dir\x81\x5C";
    // The path ends in the byte 0x5C but not in a separator, so a slash has to be added.
    EXPECT_EQ(path_ensure_separator(dir), 1);
    EXPECT_STREQ(dir, "dir\x81\x5C/");
    // 0x81 takes the first "A" as its second byte, so the search may only find the one at offset
    // 2.
    const char* text = "\x81" "AA";
    EXPECT_EQ(at(text, str_find(text, "A")), 2);
}

TEST(Paths, SubdirectoriesAndClassFiles) {
    struct Case {
        const char* name;
        const char* subdir;
        bool class_file;
    };
    // The two routines differ on case: "x.SQL" and "X.JAR" fall back to "win32/", yet "X.JAR" is
    // still a class file. In "dir.jar/file" the dot belongs to the directory and counts for
    // neither.
    const Case cases[] = {
        {"x.sql", "scripts/", false},          {"x.SQL", "win32/", false},
        {"a.zip", "java/", true},              {"a.jar", "java/", true},
        {"X.JAR", "win32/", true},             {"cp1252.uct", "charsets/unicode/", false},
        {"tnmgen.dll", "win32/", false},       {"name", "win32/", false},
        {"A.Class", "win32/", true},           {"b.cls", "win32/", true},
        {"dir.jar/file", "win32/", false},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(subdir_for_file(c.name), c.subdir) << c.name;
        EXPECT_EQ(is_class_file(c.name), c.class_file) << c.name;
    }
}

TEST(Paths, ReadableFiles) {
    tw::test::TempDir dir;
    tw::test::write_file(dir.file("f"), "x");
    EXPECT_TRUE(file_readable(dir.file("f").c_str()));
    // A directory exists but is not a regular file, so it must be refused.
    EXPECT_FALSE(file_readable(dir.path().c_str()));
    EXPECT_FALSE(file_readable(dir.file("missing").c_str()));
    EXPECT_FALSE(file_readable(""));
    EXPECT_FALSE(file_readable(nullptr));
    // Nobody writes to this pipe, so a plain blocking open for reading would hang the test instead
    // of failing it.
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    EXPECT_FALSE(file_readable(dir.file("pipe").c_str()));
}

TEST(Strings, CopiesSearchesAndTests) {
    EXPECT_EQ(str_dup(nullptr), nullptr);
    char* copy = str_dup("text");
    EXPECT_STREQ(copy, "text");
    mem_free(copy);

    EXPECT_EQ(at("abcabc", str_find("abcabc", "ca")), 2);
    EXPECT_EQ(str_find("abc", "x"), nullptr);
    EXPECT_EQ(str_find(nullptr, "a"), nullptr);
    EXPECT_EQ(str_find("a", nullptr), nullptr);

    EXPECT_TRUE(str_is_ascii(nullptr, 5));
    // Only the given number of bytes is examined, so the byte 0x80 at offset 2 matters with length
    // 3 but not with length 2.
    EXPECT_TRUE(str_is_ascii("ab\x80", 2));
    EXPECT_FALSE(str_is_ascii("ab\x80", 3));
    EXPECT_EQ(wstr_length(u"abc"), 3u);
    EXPECT_EQ(wstr_length(u""), 0u);

    char out[4];
    // Returns the number of bytes kept: a 4-byte buffer holds three and the terminator.
    EXPECT_EQ(str_copy_cut(out, sizeof out, "abcdef"), 3u);
    EXPECT_STREQ(out, "abc");
    strcpy(out, "old");
    // Unlike the cutting copy, str_put writes nothing when text and terminator do not fit: 4 + 1
    // bytes exceed the 4 available. It still returns the full length of 4.
    EXPECT_EQ(str_put(out, sizeof out, "abcd", 4), 4u); // does not fit: untouched
    EXPECT_STREQ(out, "old");
}

} // namespace
