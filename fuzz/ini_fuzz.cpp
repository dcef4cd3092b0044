// Ini files: the input is the file. Every section and key it lists is
// read back in full and into small buffers (the size - 1 rule), and a key
// written into it reads back as written.

#include <algorithm>
#include <cstring>

#include "fuzz_support.h"
#include "w32/profile.h"

namespace {

std::string g_file;

// The terminated texts of a list that ends with a second terminator.
std::vector<std::string> list_of(const std::vector<char>& buffer, DWORD length) {
    std::vector<std::string> out;
    for (size_t i = 0; i < length && buffer[i];) {
        out.emplace_back(&buffer[i]);
        i += out.back().size() + 1;
    }
    return out;
}

// Reads into buffers of several sizes; none is written past, and each
// answer is terminated within its buffer.
void read_sizes(const char* section, const char* key) {
    for (DWORD size : {1u, 2u, 3u, 16u}) {
        std::vector<char> buffer(size + 8, '\x5A');
        DWORD length = GetPrivateProfileStringA(section, key, "dflt", buffer.data(), size, g_file.c_str());
        if (length >= size && !(size >= 2 && length == size - 2)) tw::fuzz::fail("answer longer than its buffer");
        if (std::find_if(buffer.begin() + size, buffer.end(), [](char c) { return c != '\x5A'; }) != buffer.end())
            tw::fuzz::fail("written past the buffer");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_file = tw::fuzz::use_temp_root() + "/fuzz.ini";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!tw::fuzz::write_file(g_file, data, size)) tw::fuzz::fail("the ini file was not written");
    std::vector<char> buffer(65536);
    const char* file = g_file.c_str();
    DWORD length = GetPrivateProfileStringA(nullptr, nullptr, "", buffer.data(), DWORD(buffer.size()), file);
    std::vector<std::string> sections = list_of(buffer, length);
    read_sizes(nullptr, nullptr);
    for (const std::string& section : sections) {
        length = GetPrivateProfileStringA(section.c_str(), nullptr, "", buffer.data(), DWORD(buffer.size()), file);
        std::vector<std::string> keys = list_of(buffer, length);
        read_sizes(section.c_str(), nullptr);
        for (const std::string& key : keys) {
            GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer.data(), DWORD(buffer.size()), file);
            GetPrivateProfileIntA(section.c_str(), key.c_str(), -1, file);
            read_sizes(section.c_str(), key.c_str());
        }
        GetPrivateProfileSectionA(section.c_str(), buffer.data(), DWORD(buffer.size()), file);
        GetPrivateProfileSectionA(section.c_str(), buffer.data(), 5, file);
    }
    // A key written into the file (its section may be there already)
    // reads back.
    if (!WritePrivateProfileStringA("fuzz", "fuzzkey", "written value", file)) return 0;
    GetPrivateProfileStringA("fuzz", "fuzzkey", "", buffer.data(), DWORD(buffer.size()), file);
    if (std::strcmp(buffer.data(), "written value") != 0) tw::fuzz::fail("a written key reads back differently");
    return 0;
}
