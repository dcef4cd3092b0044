// For tests and tools: the settings that the Windows subset reads from the
// environment once and keeps, the ANSI and OEM code pages (W32_ACP and
// W32_OEMCP). A process that changes them in its own environment calls
// w32_reload_settings() so that the next call reads them again; a process
// started later reads its environment at start and needs nothing.
#pragma once

#include <cstdlib>
#include <string>

#include "base.h"

W32_EXPORT void WINAPI w32_reload_settings(void);

namespace w32 {

// Sets one of these variables for a scope (a null value removes it) and
// puts the earlier value back, reloading the settings both times.
class ScopedSetting {
public:
    ScopedSetting(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        set(value);
    }
    ~ScopedSetting() { set(had_ ? old_.c_str() : nullptr); }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

    void set(const char* value) {
        if (value) setenv(name_.c_str(), value, 1);
        else unsetenv(name_.c_str());
        w32_reload_settings();
    }

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// The ANSI code page for a scope.
struct AnsiCodePage : ScopedSetting {
    explicit AnsiCodePage(const char* cp) : ScopedSetting("W32_ACP", cp) {}
};

} // namespace w32
