// The conversion-map file telmo.cvf as outside input: any bytes are read
// as the file, for a few pairs, without reading outside them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "charset_cvt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // A block of the input's own size, so that a read past it is caught.
    std::vector<char> block(data, data + size);
    FILE* file = fmemopen(block.data(), block.size(), "rb");
    if (!file) return 0;
    static const unsigned pairs[][2] = {{45, 47}, {3, 47}, {0, 0}, {54, 54}, {47, 45}};
    for (const auto& pair : pairs) {
        uint8_t map[128];
        charset_map_read_file(file, pair[0], pair[1], map);
    }
    fclose(file);
    return 0;
}
