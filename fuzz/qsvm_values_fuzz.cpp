// Decimals, dates and date pictures of the host runtime: the input is three
// lines, a decimal text, a date (or time) text and a picture. A decimal
// read and written reads back the same; a date and the picture are put
// together into buffers of several sizes, none written past.

#include <algorithm>
#include <cstring>

#include "fuzz_support.h"
#include "qsvm/host.h"
#include "qsvm/qsvm.h"

namespace {

void decimal(const std::string& text) {
    HostDecimal d{};
    if (!qsvm_DecimalFromText(&d, text.c_str())) return;
    char first[64], second[64];
    int32_t n = qsvm_DecimalToText(&d, first, sizeof first);
    if (n < 0 || size_t(n) != std::strlen(first)) tw::fuzz::fail("a decimal read was not written");
    HostDecimal again{};
    if (!qsvm_DecimalFromText(&again, first)) tw::fuzz::fail("a written decimal was not read back");
    if (qsvm_DecimalToText(&again, second, sizeof second) != n || std::strcmp(first, second) != 0)
        tw::fuzz::fail("a written decimal reads back differently");
    char small[4];
    n = qsvm_DecimalToText(&d, small, sizeof small);
    if (n >= int32_t(sizeof small)) tw::fuzz::fail("a decimal longer than its buffer");
}

void formatted(const std::string& date, const std::string& picture) {
    HostDateTime value{};
    if (qsvm_DateTimeFromText(&value, date.c_str(), kHostDateTimeValue) != 0 &&
        qsvm_DateTimeFromText(&value, date.c_str(), kHostTimeValue) != 0) {
        value = HostDateTime{};
        value.year = 124;
        value.day = 29;
        value.month = 1;
        value.hour = 13;
    }
    unsigned char compiled[600];
    int32_t code = qsvm_FormatCompile(picture.c_str(), compiled, sizeof compiled);
    if (code != 0) {
        HostHeap* heap = qsvm_HeapCreate("fuzz");
        HostRequest* record = qsvm_RecordNew(nullptr, heap);
        qsvm_FormatError(record, code);
        qsvm_RecordDelete(record);
        qsvm_HeapDestroy(heap);
        return;
    }
    for (int32_t size : {1, 8, 40, 4000}) {
        std::vector<char> buffer(size_t(size) + 8, '\x5A');
        int32_t n = qsvm_FormatApply(compiled, &value, buffer.data(), size, 0);
        if (n >= size || (n >= 0 && std::strlen(buffer.data()) != size_t(n))) tw::fuzz::fail("a text longer than its buffer");
        if (std::any_of(buffer.begin() + size, buffer.end(), [](char c) { return c != '\x5A'; }))
            tw::fuzz::fail("written past the buffer");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> lines = tw::fuzz::pieces_of(data, size, '\n');
    lines.resize(3);
    decimal(lines[0]);
    formatted(lines[1], lines[2]);
    return 0;
}
