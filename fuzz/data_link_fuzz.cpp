// libFuzzer target: the reader of a data-link file's text
// (platform/oledb/src/data_link_text.cpp): UTF-16 or UTF-8 with or without
// a byte-order mark, one pair a line, comments and sections skipped.
// Built and run by hand from the top of the tree:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I platform/oledb/src \
//       -I platform/win32/include -I platform/win32/src fuzz/data_link_fuzz.cpp \
//       platform/oledb/src/data_link_text.cpp platform/oledb/src/text.cpp platform/win32/src/*.cpp \
//       -ldl -lpthread -o /tmp/data_link_fuzz
//   W32_ROOT=$(mktemp -d) /tmp/data_link_fuzz fuzz/corpus/data_link

#include <cstdint>
#include <cstdlib>
#include <string>

#include "data_link_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::u16string text = oledb::data_link_text(bytes);
    // The file's bytes are wiped; the pairs are one line.
    for (char c : bytes)
        if (c) abort();
    if (text.find(u'\n') != std::u16string::npos) abort();
    if (!text.empty() && (text.front() == u';' || text.front() == u'[' || text.front() == u' ')) abort();
    return 0;
}
