// Finding the programs' companion files, and the paths of installed and log
// files. Each routine gives the length of the path it found or built and
// copies the path into out only when it fits there with its terminator, so
// the caller compares the result with the size; 0 means nothing was found.
#pragma once

#include <cstdint>

// The directory of the program (of the module set in lang_link(), else of
// the program file), with its final separator; 0 when size is below 260.
uint32_t module_directory(char* buffer, uint32_t size);

// Searches for a data file, in this order: the program's directory; the
// name itself (the current directory); with the alternative library
// family, VARNHOLT's "dll" directory; the program's directory with a final
// "win32/" replaced by the file's install subdirectory; the install
// location and that subdirectory; the Windows directory; the system
// directory; the directories of PATH; TELMODIR (else TELMO) and the
// subdirectory. Out becomes "" when nothing is found.
uint32_t file_search(const char* name, char* out, uint32_t size);
// The same for a file that will be loaded as code (language libraries, the
// Unicode library): the current directory and PATH are not searched. A
// name "x.dll" stands for the library file "x.so" of this system; the
// path found keeps the name as given, as LoadLibraryA takes it.
uint32_t file_search_library(const char* name, char* out, uint32_t size);
// For a class file: each item of the ";"-separated directory list (the
// item itself when it contains the name), then the name alone. A null
// list searches with file_search.
uint32_t file_search_list(const char* name, const char* directories, char* out, uint32_t size);

// The install location with the file's subdirectory, else the program's
// directory, followed by the name.
uint32_t install_file_path(const char* name, char* out, uint32_t size);
// The directory of TELMOLOGDIR, else as install_file_path, followed by the
// name.
uint32_t log_file_path(const char* name, char* out, uint32_t size);
