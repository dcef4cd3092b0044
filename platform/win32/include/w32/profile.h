// Ini ("profile") files with the Windows rules: section and key names
// compared without case, values cut to size - 1, a null section lists the
// sections and a null key lists the keys of a section (each terminated,
// the list ended by a second terminator), and a file name without a
// directory names a file in the Windows directory.
#pragma once

#include "base.h"

W32_EXPORT DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value,
                                                 LPSTR buffer, DWORD size, LPCSTR file);
W32_EXPORT UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value,
                                             LPCSTR file);
W32_EXPORT DWORD WINAPI GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size,
                                                  LPCSTR file);
W32_EXPORT BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value,
                                                  LPCSTR file);
// win.ini in the Windows directory.
W32_EXPORT DWORD WINAPI GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value,
                                          LPSTR buffer, DWORD size);
W32_EXPORT UINT WINAPI GetProfileIntA(LPCSTR section, LPCSTR key, INT default_value);
