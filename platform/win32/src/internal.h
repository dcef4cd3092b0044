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

} // namespace w32
