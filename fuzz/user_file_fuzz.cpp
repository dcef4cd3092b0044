// twusers' user files as outside input: lines are read as twusers reads
// them and split into a user name and a password.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "users_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<char> block(data, data + size);
    FILE* file = fmemopen(block.data(), block.size(), "r");
    if (!file) return 0;
    char line[USERS_LINE_SIZE];
    for (int found; (found = users_read_line(file, line, sizeof line)) != USERS_LINE_NONE;) {
        if (found != USERS_LINE_TEXT) continue;
        // The bytes as UTF-16 units, as a single-byte charset gives them.
        char16_t wide[USERS_LINE_SIZE];
        uint32_t length = 0;
        while (line[length]) {
            wide[length] = char16_t(static_cast<unsigned char>(line[length]));
            ++length;
        }
        wide[length] = 0;
        a_user_words words = users_split_line(wide, length);
        if (words.nameLength > length || words.passwordLength > length || words.tokens > 3) abort();
    }
    fclose(file);
    return 0;
}
