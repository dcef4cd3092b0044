// The SpecialDataTypes value of qsodb.ini ("name=host type name=code[;size],
// ..."): every entry handed over has a terminated name within its field.

#include <cstring>

#include "fuzz_support.h"
#include "ole_type_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string value = tw::fuzz::text_of(data, size);
    size_t count = 0;
    ParseSpecialDataTypes(
        value.c_str(),
        [](void* context, const SpecialDataType& entry) {
            if (strnlen(entry.name, sizeof entry.name) >= sizeof entry.name) tw::fuzz::fail("a name without its end");
            ++*static_cast<size_t*>(context);
        },
        &count);
    if (count > value.size() + 1) tw::fuzz::fail("more entries than the value has room for");
    return 0;
}
