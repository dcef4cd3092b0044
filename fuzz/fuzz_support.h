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

// A file's bytes (empty when it cannot be read).
inline std::string read_file(const std::string& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[65536];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
        std::fclose(f);
    }
    return bytes;
}

// The files of a directory, kept once and put back as they were before
// each input (files made since are removed): the embedded server's
// databases.
class DirectorySnapshot {
public:
    void take(const std::string& dir) {
        dir_ = dir;
        files_.clear();
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            files_.emplace_back(entry.path().filename().string(), read_file(entry.path().string()));
    }
    void restore() const {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(dir_, ignored)) {
            std::string name = entry.path().filename().string();
            bool kept = false;
            for (const auto& f : files_) kept = kept || f.first == name;
            if (!kept) std::filesystem::remove(entry.path(), ignored);
        }
        for (const auto& [name, bytes] : files_)
            write_file(dir_ + "/" + name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }

private:
    std::string dir_;
    std::vector<std::pair<std::string, std::string>> files_;
};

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
