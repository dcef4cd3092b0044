// libFuzzer target: the provider's reader of the table names its definition
// interfaces and IOpenRowset are given (platform/oledb/src/table_name.cpp).

#include <cstdint>
#include <cstdlib>
#include <string>

#include "table_name.h"

namespace {

bool IsSchema(const std::u16string& part) { return part == u"main" || part == u"temp"; }

std::u16string Quoted(const std::u16string& name) {
    std::u16string out = u"\"";
    for (char16_t c : name) {
        if (c == u'"') out.push_back(u'"');
        out.push_back(c);
    }
    return out + u"\"";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Two bytes a character, as a consumer's wide name.
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) text.push_back(char16_t(data[i] | data[i + 1] << 8));
    oledb::TableName t = oledb::split_table_name(text, IsSchema);
    if (t.schema.empty()) {
        // No schema: the whole text is the name.
        if (t.name != text) abort();
        return 0;
    }
    if (t.name.empty() || text.find(u'.') == std::u16string::npos) abort();
    // The parts written again in quotes read back as the same parts.
    oledb::TableName again = oledb::split_table_name(Quoted(t.schema) + u"." + Quoted(t.name), IsSchema);
    if (again.schema != t.schema || again.name != t.name) abort();
    return 0;
}
