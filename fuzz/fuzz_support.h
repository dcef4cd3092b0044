// What the fuzz targets share: a stand-in root of their own in a temporary
// directory (removed when the process ends), files written there, and the
// input cut into the C texts the parsers take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tw::fuzz {

// Makes a temporary directory, points W32_ROOT at it and removes it when
// the process ends. Call it from LLVMFuzzerInitialize, before anything
// reads the stand-in root.
inline const std::string& use_temp_root() {
    static const std::string root = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "twfuzz.XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        setenv("W32_ROOT", pattern.c_str(), 1);
        return pattern;
    }();
    static const bool removed_at_exit = std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(use_temp_root(), ignored);
    }) == 0;
    (void)removed_at_exit;
    return root;
}

inline bool write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// The input cut at every byte sep; a zero byte ends the text of its piece.
inline std::vector<std::string> pieces_of(const uint8_t* data, size_t size, char sep) {
    std::vector<std::string> out(1);
    bool ended = false;
    for (size_t i = 0; i < size; ++i) {
        char c = char(data[i]);
        if (c == sep) {
            out.emplace_back();
            ended = false;
        } else if (c == 0) {
            ended = true;
        } else if (!ended) {
            out.back().push_back(c);
        }
    }
    return out;
}

// The input as one text, up to its first zero byte.
inline std::string text_of(const uint8_t* data, size_t size) { return pieces_of(data, size, 0)[0]; }

// Stops the run with a message when a property that must hold does not:
// libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

} // namespace tw::fuzz
