// qsole's special data types, the value of SpecialDataTypes in a DBMS
// section of qsodb.ini ("name=host type name=code[;size],..."). The input
// is the value, in a buffer of its own size. Every entry must come out
// whole: a terminated name without trailing blanks or line breaks, and no
// more entries than the value has commas and one.

#include <algorithm>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "ole_type_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = tw::fuzz::text_of(data, size);
    std::unique_ptr<char[]> value(new char[text.size() + 1]);
    std::memcpy(value.get(), text.c_str(), text.size() + 1);
    size_t entries = 0;
    ParseSpecialDataTypes(
        value.get(),
        [](void* context, const SpecialDataType& entry) {
            ++*static_cast<size_t*>(context);
            size_t n = strnlen(entry.name, sizeof entry.name);
            if (n == sizeof entry.name) tw::fuzz::fail("a name without its end");
            if (n > 0 && entry.name[n - 1] == ' ') tw::fuzz::fail("a name with a trailing blank");
            if (std::strpbrk(entry.name, "\t\r\n")) tw::fuzz::fail("a name with a line break or tab");
        },
        &entries);
    if (entries > size_t(std::count(text.begin(), text.end(), ',')) + 1) tw::fuzz::fail("more entries than pieces");
    return 0;
}
