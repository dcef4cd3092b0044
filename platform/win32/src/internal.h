// Shared helpers of the Windows subset's implementation.
#pragma once

#include <string>

#include "w32/base.h"

namespace w32 {

// Creates every directory of a path (mode 0700); true when it exists.
bool make_dirs(const std::string& path);

// Copies text out under the rule of the directory calls: the length
// without terminator when it fits, else the size needed with it.
UINT copy_out(const std::string& text, LPSTR buffer, UINT size);

// Comparison without case of ASCII letters (key, section and value names).
bool iequals(const std::string& a, const std::string& b);

// The code page a CP_ACP/CP_OEMCP/CP_THREAD_ACP value stands for.
UINT resolve_code_page(UINT code_page);
// Whether c can follow a lead byte in a character of the double-byte code
// page; a lead byte followed by any other byte is a character of its own.
bool is_trail_byte(UINT code_page, unsigned c);

// Writes a whole file through a temporary file and a rename, with the
// given mode; false on failure.
bool write_file_atomic(const std::string& path, const std::string& data, unsigned mode);

// Reads a whole regular file of at most kSettingsFileMax bytes (files.h);
// false when it cannot be read, with errno ENOENT when it does not exist.
bool read_file(const std::string& path, std::string& data);

// Calls each(line) for every line of the text, split at '\n' as
// std::getline splits it: what follows the last newline is a line when it
// is not empty. A settings file is read this way rather than through a
// string stream, which would set up the stream library's locale in every
// process that reads its registry or an ini file.
template <class Each>
void each_line(const std::string& text, Each each) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        each(text.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace w32
