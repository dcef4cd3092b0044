// SEAM: minimal stand-ins until the file-search, settings and locale
// modules are on main (see lang_seam.h).
#include "lang_seam.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "w32/module.h"
#include "w32/system.h"

namespace {

std::string program_directory() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = 0;
    std::string path = buf;
    return path.substr(0, path.rfind('/') + 1);
}

} // namespace

int lang_code(char* buffer, int size) {
    if (size < 3) return 0;
    std::string label = "english";
    if (const char* v = getenv("SQLLOCALE")) {
        std::string s = v;
        for (auto& c : s) c = char(tolower(static_cast<unsigned char>(c)));
        size_t at = s.find("language=");
        size_t skip = 9;
        if (at == std::string::npos) {
            at = s.find("lang=");
            skip = 5;
        }
        if (at == std::string::npos && s.find('=') == std::string::npos && !s.empty()) return buffer[0] = 0, 0;
        if (at != std::string::npos) label = s.substr(at + skip, s.find(';', at) - at - skip);
    }
    std::string code = label == "german" ? "de" : label == "english" || label == "us_english" ? "en"
                     : label == "french" ? "fr" : label;
    if (code.size() != 2) return -1;
    memcpy(buffer, code.c_str(), 3);
    return 2;
}

int lang_library_path(char* out, int size, const char* code, bool secondary) {
    if (!code || strlen(code) != 2) return 0;
    std::string name = std::string("tnmg") + code + (secondary ? "_zq" : "");
    std::string dirs[] = {program_directory(), w32::root("windows") + "/"};
    for (const auto& dir : dirs) {
        if (access((dir + name + ".so").c_str(), R_OK) != 0) continue;
        std::string path = dir + name + ".dll";
        if (int(path.size()) >= size) return int(path.size());
        memcpy(out, path.c_str(), path.size() + 1);
        return int(path.size());
    }
    if (size > 0) out[0] = 0;
    return 0;
}

bool lang_library_cache_set(const char*, int length, bool) { return length + 1 <= 260; }
uint16_t lang_version_id() { return 5000; }
int lang_min_version() { return 72; }
bool locale_init() { return true; }
void locale_fini() {}
