// Helpers of the common library's tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "w32/settings.h"
#include "w32/system.h"

namespace tw::test {

// Sets environment variables for a scope (a null value removes one) and
// puts the earlier values back; the Windows subset reads its settings
// again each time (the code pages among them).
class ScopedEnv {
public:
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* old = getenv(name);
            saved_.push_back({name, old ? std::string(old) : std::string(), old != nullptr});
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        }
        w32_reload_settings();
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had) setenv(it->name.c_str(), it->value.c_str(), 1);
            else unsetenv(it->name.c_str());
        }
        w32_reload_settings();
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    struct Saved {
        std::string name;
        std::string value;
        bool had;
    };
    std::vector<Saved> saved_;
};

// Writes the machine or user registry hive under the stand-in root.
inline void write_hive(bool user, const std::string& text) {
    write_file(w32::root(user ? "registry/user.reg" : "registry/machine.reg"), text);
}

// The Windows directory, made when it is missing.
inline std::string windows_dir() {
    char dir[4096];
    UINT length = GetWindowsDirectoryA(dir, sizeof dir);
    return std::string(dir, length < sizeof dir ? length : 0);
}

inline void write_telmo_ini(const std::string& text) { write_file(windows_dir() + "/Telmo.ini", text); }

// Removes both hives and Telmo.ini, so that a test starts without settings.
inline void clear_settings() {
    std::remove(w32::root("registry/user.reg").c_str());
    std::remove(w32::root("registry/machine.reg").c_str());
    std::remove((windows_dir() + "/Telmo.ini").c_str());
}

} // namespace tw::test
