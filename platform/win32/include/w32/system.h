// The Windows and system directories, the user name, and the stand-in
// root that holds the state of the Windows subset.
#pragma once

#include "base.h"

// The directories are windows/ and system/ under the stand-in root; they
// are created on first use.
W32_EXPORT UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size);
W32_EXPORT UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size);
W32_EXPORT BOOL WINAPI GetUserNameA(LPSTR buffer, LPDWORD size);
W32_EXPORT BOOL WINAPI GetComputerNameA(LPSTR buffer, LPDWORD size);
W32_EXPORT DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
W32_EXPORT BOOL WINAPI SetEnvironmentVariableA(LPCSTR name, LPCSTR value);

#include <string>

namespace w32 {
// The stand-in root: W32_ROOT, or ~/.local/state/w32 when it is not set;
// created on first use. A relative name gives a path under it (its
// directories are created too). Not a Windows call.
__attribute__((visibility("default"))) std::string root(const std::string& relative = "");
} // namespace w32
