// The console answers of the connection dialog: the first line is the
// buffer's current text, the rest the answers. Whatever they are, the
// dialog writes within its 512 bytes, and what it accepts reads back as
// connection parameters; on cancel the buffer is as it was.

#include <cstdio>
#include <cstring>

#include "conn_text.h"
#include "console_prompt.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const char* end = static_cast<const char*>(std::memchr(bytes, '\n', size));
    size_t first = end ? size_t(end - bytes) : size;
    std::string current(bytes, first);
    std::string answers = end ? std::string(end + 1, bytes + size) : std::string();

    constexpr size_t kSize = 512, kGuard = 32;
    char buffer[kSize + kGuard];
    std::memset(buffer, '#', sizeof buffer);
    size_t kept = std::min(current.size(), kSize - 1);
    std::memcpy(buffer, current.data(), kept);
    buffer[kept] = 0;
    std::string before(buffer);

    FILE* in = answers.empty() ? std::fopen("/dev/null", "r") : fmemopen(answers.data(), answers.size(), "r");
    FILE* out = std::fopen("/dev/null", "w");
    if (!in || !out) tw::fuzz::fail("no streams");
    int accepted = tnconn::console_ask(in, out, false, buffer, kSize);
    std::fclose(in);
    std::fclose(out);

    for (size_t i = kSize; i < sizeof buffer; ++i)
        if (buffer[i] != '#') tw::fuzz::fail("written past the buffer");
    if (!accepted) {
        if (before != buffer) tw::fuzz::fail("a cancel changed the buffer");
        return 0;
    }
    if (strnlen(buffer, kSize) == kSize) tw::fuzz::fail("not terminated within the buffer");
    std::vector<tnparms::Item> items;
    std::string problem;
    if (!tnparms::parse(buffer, false, true, items, problem)) tw::fuzz::fail("what it wrote does not read back");
    return 0;
}
