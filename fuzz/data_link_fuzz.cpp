// libFuzzer target: the reader of a data-link file's text
// (platform/oledb/src/data_link_text.cpp): UTF-16 or UTF-8 with or without
// a byte-order mark, one pair a line, comments and sections skipped.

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
