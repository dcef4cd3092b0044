// Reading files that a person or the environment names (command files,
// scripts, user lists, settings files, the registry's hives): only a
// regular file is read. Opening never waits (a FIFO without a writer, a
// device, a terminal) and what is read is bounded, so that no such name
// can hold a program for ever or fill its memory; Ctrl-C and SIGTERM are
// then never stuck behind a read. Not a Windows call.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace w32 {

#define W32_FILES_API __attribute__((visibility("default")))

// The largest settings file (ini file, registry hive) that is read.
constexpr size_t kSettingsFileMax = 16u << 20;

// Opens the file for reading when it is a regular file. -1 otherwise,
// with errno set (ENOENT and the like from the system; EINVAL for a file
// that is not regular) and, when why is given, the reason as text
// ("No such file or directory", "it is not a regular file").
W32_FILES_API int open_regular(const char* path, std::string* why = nullptr);
// The same as a stream opened with the mode "r" (or "rb").
W32_FILES_API FILE* fopen_regular(const char* path, std::string* why = nullptr);
// The whole regular file, when it holds at most limit bytes. False with
// errno and why as open_regular gives them, EFBIG and "it is longer than
// <limit> bytes" for a longer file, or the system's reason for a failed
// read.
W32_FILES_API bool read_regular(const char* path, size_t limit, std::string& data, std::string* why = nullptr);

} // namespace w32
