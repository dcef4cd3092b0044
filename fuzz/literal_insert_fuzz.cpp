// libFuzzer target: the provider's reader of single-row inserts of literals
// (platform/oledb/sqlite/literal_insert.cpp), which reads every command text.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "literal_insert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's length: a read past it is caught.
    std::vector<char> text(data, data + size);
    oledb::LiteralInsert insert;
    if (!insert.parse(text.data(), text.size())) return 0;
    // What is taken apart is taken apart the same way again, each value's
    // bytes lie within the reader's data, and the shape ends its list.
    oledb::LiteralInsert again;
    if (!again.parse(text.data(), text.size()) || again.shape() != insert.shape() ||
        again.values().size() != insert.values().size())
        abort();
    size_t total = 0;
    for (const auto& v : insert.values()) total = std::max(total, v.at + v.size);
    for (const auto& v : insert.values())
        if (v.at > total || v.size > total - v.at || (v.kind != oledb::LiteralInsert::Kind::Real &&
                                                      v.kind != oledb::LiteralInsert::Kind::Text &&
                                                      v.kind != oledb::LiteralInsert::Kind::Blob && v.size))
            abort();
    if (insert.values().empty() || insert.shape().empty() || insert.shape().back() != ')') abort();
    if (total > size + insert.values().size()) abort(); // a sign is the only byte added
    return 0;
}
