/*
 * Loads small test plug-ins through stream_load and checks what ends up in the entry table and
 * what stays loaded. The first test calls the entries through the table and compares the log the
 * plug-in writes with the expected calls. The others cover missing statistics entries and names
 * that must be refused. The tests change environment variables and the current directory, which
 * belong to the whole process, and put them back at the end.
 */
#include <cstdlib>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "optlist.h"
#include "stream_bind.h"
#include "test_support.h"

namespace {

using tw::test::bin_dir;

bool loaded(const std::string& file) {
    // RTLD_NOLOAD gives a handle only when the library is already in the process, so asking does
    // not load it. A handle obtained this way counts as a reference, hence the dlclose; without it
    // the library would stay loaded and later checks would fail.
    void* handle = dlopen((bin_dir() + "/" + file).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

TEST(StreamBinding, CompletePluginBindsEveryEntryInTableOrder) {
    tw::test::TempDir dir;
    std::string log = dir.file("calls.txt");
    // Set before loading, so the path is there whenever the plug-in looks for it.
    setenv("TEST_STREAM_LOG", log.c_str(), 1);

    a_stream_api* api = stream_load("teststream.dll");
    ASSERT_NE(api, nullptr);
    EXPECT_TRUE(loaded("teststream.so"));
    const a_stream_entries& e = api->entries;
    a_opt_list* options = optlist_parse(";_client_=1;flags=3", nullptr, nullptr);
    a_stream_error error{};
    // Every entry, called through the table, reaches the plug-in's entry of
    // that name.
    a_stream_context context = e.Register(&error);
    a_stream_handle stream = e.Create(context, options);
    // The 3 comes from flags=3 in the options, which shows that they reached Create.
    EXPECT_EQ(e.GetFlags(stream), 3u);
    a_stream_conn conn = e.Open(context, stream);
    ASSERT_NE(conn, nullptr);
    const unsigned char stop[2] = {0xFF, 0xFF};
    EXPECT_EQ(e.WriteBytes(conn, stop, 2), 2u);
    EXPECT_NE(e.EndWrite(conn), 0u);
    EXPECT_NE(e.Flush(conn), 0u);
    char byte;
    EXPECT_EQ(e.ReadBytes(conn, &byte, 1), 0u);
    e.EndRead(conn);
    e.Close(conn);
    e.Destroy(stream);
    e.GetErrorInfo(context, nullptr, 0);
    // Passes the bound table itself as the sub-stream's entries. The test calls Create just once
    // directly, so the second Create line in the log comes from inside this call.
    e.CreateWithSubStream(context, options, &e, nullptr);
    e.Unregister(context);
    // Two different values, so that swapped arguments would show in the log.
    e.StatsInit(9, 5);
    e.StatsFini();
    stream_unload(api);
    unsetenv("TEST_STREAM_LOG");
    optlist_free(options);
    EXPECT_FALSE(loaded("teststream.so"));

    EXPECT_EQ(tw::test::read_file(log),
              "Register\n"
              "Create _client_=1;flags=3\n"
              "GetFlags\n"
              "Open\n"
              "WriteBytes FF FF\n"
              "EndWrite\n"
              "Flush\n"
              "ReadBytes 1\n"
              "EndRead\n"
              "Close\n"
              "Destroy\n"
              "GetErrorInfo\n"
              "CreateWithSubStream _client_=1;flags=3 | \n"
              "Create \n"
              "Unregister\n"
              "StatsInit 9 5\n"
              "StatsFini\n");
}

TEST(StreamBinding, StatisticsEntriesAreOptional) {
    a_stream_api* api = stream_load("teststream_nostats.dll");
    ASSERT_NE(api, nullptr);
    EXPECT_NE(api->entries.Flush, nullptr);
    EXPECT_EQ(api->entries.StatsInit, nullptr);
    EXPECT_EQ(api->entries.StatsFini, nullptr);
    stream_unload(api);
    stream_unload(nullptr);
}

TEST(StreamBinding, RefusedPluginsLeaveNothingLoaded) {
    tw::test::TempDir dir;
    std::string copy = dir.file("elsewhere.so");
    // A complete plug-in under a new name, so that refusing it can only be due to where it lies.
    tw::test::write_file(copy, tw::test::read_file(bin_dir() + "/teststream.so"));

    const std::string refused[] = {
        "teststream_noflush.dll",        // lacks a required entry
        "nosuch.dll",                    // not there
        bin_dir() + "/teststream.dll",   // a directory part, even the program's own
        "./teststream.dll",
        "sub\\teststream.dll",
        "elsewhere.dll",                 // only in the current or plug-in directory
        "",
    };
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // Together with the chdir above, this puts the copy within reach of both a current-directory
    // and a plug-in-directory search.
    setenv("W32_PLUGIN_DIR", dir.path().c_str(), 1);
    for (const auto& name : refused) EXPECT_EQ(stream_load(name.c_str()), nullptr) << name;
    EXPECT_EQ(stream_load(nullptr), nullptr);
    unsetenv("W32_PLUGIN_DIR");
    ASSERT_EQ(chdir(old), 0);
    // This one can be opened and fails only while binding, so it checks that the library is freed
    // again on that path.
    EXPECT_FALSE(loaded("teststream_noflush.so"));
}

} // namespace
