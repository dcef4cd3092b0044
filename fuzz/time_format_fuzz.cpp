// Timestamp pictures of the log (a language library's message 9019): any
// picture fills at most the buffer it is given, terminated.

#include <cstring>

#include "fuzz_support.h"
#include "time_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string picture = tw::fuzz::text_of(data, size);
    a_time_rec t{};
    time_now(&t);
    for (uint32_t room : {1u, 2u, 7u, 20u, 300u}) {
        std::string out(room + 16, '\x5A');
        uint32_t length = time_format(out.data(), room, picture.c_str(), &t);
        if (length >= room || out[length] != 0 || std::strlen(out.c_str()) != length)
            tw::fuzz::fail("the text does not fit its buffer or is not terminated");
        if (out.find_first_not_of('\x5A', room) != std::string::npos) tw::fuzz::fail("written past the buffer");
    }
    return 0;
}
