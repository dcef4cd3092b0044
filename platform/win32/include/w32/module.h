// Loading modules by name and finding their entry points.
//
// A name ending in ".dll" loads the same stem with ".so". A bare name is
// looked up only in the directory of the running program, the directory of
// the calling module and the plug-in directory named by W32_PLUGIN_DIR;
// never in the current directory or PATH. A decorated entry name
// "_Name@N" is looked up as "Name".
#pragma once

#include "base.h"

#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOGPFAULTERRORBOX 0x0002
#define SEM_NOOPENFILEERRORBOX 0x8000

// Reasons given to a library's entry routine.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

W32_EXPORT HMODULE WINAPI LoadLibraryA(LPCSTR name);
W32_EXPORT BOOL WINAPI FreeLibrary(HMODULE module);
W32_EXPORT FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
// The path of a module; a null module means the running program.
W32_EXPORT DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
// A null name gives the running program.
W32_EXPORT HMODULE WINAPI GetModuleHandleA(LPCSTR name);
W32_EXPORT UINT WINAPI SetErrorMode(UINT mode);

// The module that holds the given code or data address (not a Windows
// call: how a library finds its own handle, as DllMain would be told).
W32_EXPORT HMODULE w32_module_from_address(const void* address);

