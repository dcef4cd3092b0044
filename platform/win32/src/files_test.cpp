// Files named by a person or the environment: only regular files are
// read, never waited on, and bounded; settings files that cannot be read
// are never written over.
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"
#include "w32/files.h"
#include "w32/profile.h"
#include "w32/registry.h"
#include "w32/system.h"

namespace {

using tw::test::TempDir;

TEST(RegularFiles, OnlyARegularFileWithinTheLimitIsRead) {
    TempDir dir;
    std::string fifo = dir.file("fifo"), text = dir.file("text");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    tw::test::write_file(text, "0123456789");
    struct Case {
        std::string path;
        size_t limit;
        int error; // 0: read
        std::string why;
    } cases[] = {
        {text, 10, 0, ""},
        {text, 9, EFBIG, "it is longer than 9 bytes"},
        {fifo, 100, EINVAL, "it is not a regular file"}, // never waited on for a writer
        {"/dev/zero", 100, EINVAL, "it is not a regular file"},
        {dir.path(), 100, EINVAL, "it is not a regular file"},
        {dir.file("missing"), 100, ENOENT, "No such file or directory"},
        {"", 100, ENOENT, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string data = "left over", why;
        errno = 0;
        EXPECT_EQ(w32::read_regular(c.path.c_str(), c.limit, data, &why), c.error == 0);
        EXPECT_EQ(data, c.error ? "" : "0123456789");
        if (c.error) {
            EXPECT_EQ(errno, c.error);
        }
        EXPECT_EQ(why, c.why);
        FILE* file = w32::fopen_regular(c.path.c_str());
        EXPECT_EQ(file != nullptr, c.error == 0 || c.error == EFBIG);
        if (file) fclose(file);
    }
}

TEST(RegularFiles, ASettingsFileThatIsNotRegularIsReadAsEmptyAndNotWrittenOver) {
    // A FIFO in place of an ini file and of the user's hive: lookups give
    // the defaults at once, and changes are refused, the FIFO kept.
    std::string ini = w32::root("windows/Fifo.ini");
    std::string hive = w32::root("registry/user.reg");
    std::string saved_hive;
    bool had_hive = w32::read_regular(hive.c_str(), w32::kSettingsFileMax, saved_hive);
    unlink(hive.c_str());
    ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(hive.c_str(), 0600), 0);

    char buf[16];
    GetPrivateProfileStringA("s", "k", "default", buf, sizeof buf, "Fifo.ini");
    EXPECT_STREQ(buf, "default");
    EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", "Fifo.ini"));
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Fifo", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Fifo", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_CANTREAD);
    struct stat st {};
    for (const std::string& path : {ini, hive}) {
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << path;
        unlink(path.c_str());
    }
    if (had_hive) tw::test::write_file(hive, saved_hive);
}

} // namespace
