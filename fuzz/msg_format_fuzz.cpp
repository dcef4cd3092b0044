// The message format engine with typed arguments: a message text as a
// translation may have it, formatted with arguments whose count and kinds
// need not match its placeholders, into an output of any size.
//
// The input: one byte whose bit 0 picks the ANSI code page (932, with
// double-byte characters, or 1252); one byte giving the output size - 1;
// the text, up to a zero byte; then up to twelve arguments, each a kind
// byte (even: a text up to the next zero byte; odd: a number in the next
// four bytes, little-endian). The texts are also formatted as a strings
// array and, with the text in printf form, as packed strings.
//
// fuzz/CMakeLists.txt builds it as msg_format_fuzz (LIBS sync_common). By
// hand, from the top of the tree:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined \
//     -Isync/common -Iplatform/win32/include fuzz/msg_format_fuzz.cpp \
//     sync/common/msg_format.cpp platform/win32/src/*.cpp -o msg_format_fuzz
//   ./msg_format_fuzz fuzz/corpus/msg_format

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "msg_format.h"

namespace {

// Takes the text up to the next zero byte (or the end).
std::string take_text(const uint8_t*& p, const uint8_t* end) {
    const uint8_t* start = p;
    while (p < end && *p) ++p;
    std::string text(reinterpret_cast<const char*>(start), size_t(p - start));
    if (p < end) ++p;
    return text;
}

// The output must be terminated within its size and as long as the
// engine says.
void check(const std::vector<char>& output, uint32_t length) {
    if (length >= output.size() || std::strlen(output.data()) != length) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    setenv("W32_ACP", data[0] & 1 ? "932" : "1252", 1);
    std::vector<char> output(size_t(data[1]) + 1);
    const uint8_t* p = data + 2;
    const uint8_t* end = data + size;
    std::string text = take_text(p, end);

    std::vector<std::string> texts;
    std::vector<uint32_t> numbers;
    std::vector<bool> is_text;
    while (p < end && is_text.size() < 12) {
        bool kind_text = (*p++ & 1) == 0;
        is_text.push_back(kind_text);
        if (kind_text) {
            texts.push_back(take_text(p, end));
        } else {
            uint32_t n = 0;
            for (int i = 0; i < 4 && p < end; ++i) n |= uint32_t(*p++) << (8 * i);
            numbers.push_back(n);
        }
    }
    std::vector<a_msg_arg> args;
    std::vector<const char*> strings;
    size_t t = 0, n = 0;
    for (bool kind_text : is_text) {
        if (kind_text) {
            args.emplace_back(texts[t].c_str());
            strings.push_back(texts[t++].c_str());
        } else {
            args.emplace_back(numbers[n++]);
        }
    }

    check(output, msg_vformat(output.data(), uint32_t(output.size()), text.c_str(),
                              a_msg_args{args.data(), int(args.size())}));
    check(output, msg_format_strings(output.data(), uint32_t(output.size()), text.c_str(), strings.data(),
                                     int(strings.size())));
    std::string packed;
    for (const std::string& s : texts) packed.append(s).push_back('\0');
    check(output, msg_format_printf(output.data(), uint32_t(output.size()), text.c_str(), packed.data(),
                                    uint32_t(packed.size())));
    return 0;
}
