// Last error, the stand-in root, the Windows and system directories, the
// user name and the environment.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"
#include "w32/system.h"

namespace {
// One value per thread, so a failure in one thread does not overwrite the code another is about to
// read.
thread_local DWORD t_last_error = 0;
} // namespace

W32_EXPORT DWORD WINAPI GetLastError(void) { return t_last_error; }
W32_EXPORT void WINAPI SetLastError(DWORD code) { t_last_error = code; }

namespace w32 {

// Creates each prefix that ends before a slash, then the whole path: "/a/b" makes "/a" and "/a/b".
// The search starts at index 1, which skips a leading slash. An empty path creates nothing and
// succeeds.
bool make_dirs(const std::string& path) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        // An existing entry counts as success, so the call can be repeated for the same path.
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string root(const std::string& relative) {
    std::string base;
    // An empty variable counts as unset, here and for HOME; the password entry and then /tmp are
    // the last resorts.
    if (const char* r = getenv("W32_ROOT"); r && *r) {
        base = r;
    } else {
        const char* home = getenv("HOME");
        if (!home || !*home) {
            const passwd* pw = getpwuid(getuid());
            home = pw ? pw->pw_dir : "/tmp";
        }
        base = std::string(home) + "/.local/state/w32";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string path = relative.empty() ? base : base + "/" + relative;
    // Only the directories above the result are made: for "a/b" that is base/a, and b is left to
    // the caller, since it may be a file.
    make_dirs(relative.empty() ? base : path.substr(0, path.rfind('/')));
    return path;
}

UINT copy_out(const std::string& text, LPSTR buffer, UINT size) {
    // Windows rule of the directory calls: the length without terminator
    // when it fits, else the size needed with the terminator.
    if (!buffer || size <= text.size()) return UINT(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return UINT(text.size());
}

} // namespace w32

static UINT directory(const char* name, LPSTR buffer, UINT size) {
    std::string path = w32::root(name);
    // The root call made only the parent, so the directory itself is created here before its path
    // is handed out.
    w32::make_dirs(path);
    return w32::copy_out(path, buffer, size);
}

W32_EXPORT UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    return directory("windows", buffer, size);
}

W32_EXPORT UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size) {
    return directory("system", buffer, size);
}

static BOOL name_out(const std::string& name, LPSTR buffer, LPDWORD size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A null buffer or one that is too small gets the needed size instead of the text. For "user"
    // that is 5, so a size of 4 fails and 5 succeeds.
    if (!buffer || *size <= name.size()) {
        *size = DWORD(name.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = DWORD(name.size() + 1);
    return TRUE;
}

W32_EXPORT BOOL WINAPI GetUserNameA(LPSTR buffer, LPDWORD size) {
    std::string name;
    if (const passwd* pw = getpwuid(geteuid())) name = pw->pw_name;
    else if (const char* u = getenv("USER")) name = u;
    else name = "user";
    // The size counts the terminator, as on Windows.
    return name_out(name, buffer, size);
}

W32_EXPORT BOOL WINAPI GetComputerNameA(LPSTR buffer, LPDWORD size) {
    char host[256] = {};
    // One byte is held back, so the zeroed array stays terminated even when the host name is cut.
    gethostname(host, sizeof host - 1);
    std::string name = host;
    for (auto& c : name) c = char(toupper(static_cast<unsigned char>(c)));
    if (!size) return FALSE;
    if (!buffer || *size <= name.size()) {
        *size = DWORD(name.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = DWORD(name.size()); // without the terminator here
    return TRUE;
}

W32_EXPORT DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    const char* value = name ? getenv(name) : nullptr;
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    size_t len = strlen(value);
    // With the value "abc", a size of 3 copies nothing and returns 4, while a size of 4 copies and
    // returns 3.
    if (!buffer || size <= len) return DWORD(len + 1);
    std::memcpy(buffer, value, len + 1);
    return DWORD(len);
}

W32_EXPORT BOOL WINAPI SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
    // A name with '=' could not be told from its value in the environment block.
    if (!name || !*name || strchr(name, '=')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A null value removes the variable; an empty string keeps it with an empty value.
    int rc = value ? setenv(name, value, 1) : unsetenv(name);
    return rc == 0;
}
