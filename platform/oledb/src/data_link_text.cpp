// The reader of a data-link file's text (see data_link_text.h).

#include "data_link_text.h"

#include <algorithm>
#include <cstdint>

#include "text.h"

namespace oledb {

// Decodes the bytes to UTF-16, overwrites the caller's buffer, then splits the decoded text at
// line feeds and gathers the pairs in a second string.
std::u16string data_link_text(std::string& bytes, unsigned* bad_line) {
    std::u16string text;
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) {
        // The bound i + 1 < size leaves out an odd last byte: FF FE 41 00 42 gives just "A".
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text.push_back(char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    } else {
        if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
        text = widen(bytes);
    }
    std::fill(bytes.begin(), bytes.end(), '\0');
    // One pair a line; blank lines, [sections] and ; comments are skipped.
    std::u16string out;
    size_t pos = 0;
    // Skipped lines are counted too, so the number is the file's own, from 1. For "a=1\nb=2", size
    // 7, pos goes 0, 4, 8 and the loop ends.
    for (unsigned number = 1; pos <= text.size(); ++number) {
        size_t end = text.find(u'\n', pos);
        if (end == std::u16string::npos) end = text.size();
        std::u16string line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (!line.empty() && line[0] != u'[' && line[0] != u';' && line[0] != u'#') {
            if (line.find(u'=') == std::u16string::npos || line.find(u'\0') != std::u16string::npos) {
                if (bad_line) *bad_line = number;
                wipe(line);
                wipe(out);
                out.clear();
                break;
            }
            if (!out.empty()) out += u";";
            out += line;
        }
        wipe(line);
    }
    wipe(text);
    return out;
}

} // namespace oledb
