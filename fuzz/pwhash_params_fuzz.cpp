// The memory a stored password hash asks for, read from its parameters
// (`pwhash::hash_memory`), which decides how many check slots its check
// takes. The input is the stored text, as the users' table may hold it.
// What is read must be the text's own "m=" figure in KiB, as bytes: the
// digits right after the first "$m=", ended by ',' or '$'; anything else
// reads as 0.

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "pwhash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str(); // as a C string: up to the first NUL
    const size_t memory = pwhash::hash_memory(text.c_str());
    size_t at = text.find("$m=");
    size_t end = at == std::string::npos ? at : text.find_first_not_of("0123456789", at + 3);
    bool readable = at != std::string::npos && end != std::string::npos && end > at + 3 && end - at - 3 <= 10 &&
                    (text[end] == ',' || text[end] == '$');
    if (!readable) {
        if (memory != 0) tw::fuzz::fail("memory read from a text that does not give it");
        return 0;
    }
    uint64_t kib = std::stoull(text.substr(at + 3, end - at - 3));
    if (memory != size_t(kib << 10)) tw::fuzz::fail("the memory is not the text's figure");
    return 0;
}
