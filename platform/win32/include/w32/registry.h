// The registry: two hives, machine and user, kept as files under the
// stand-in root (registry/machine.reg and registry/user.reg, mode 0600).
// Key and value names are compared without case.
#pragma once

#include "base.h"

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)
#define HKEY_USERS ((HKEY)(ULONG_PTR)0x80000003u)

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

W32_EXPORT LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM access,
                                     PHKEY result);
W32_EXPORT LONG WINAPI RegOpenKeyA(HKEY key, LPCSTR sub_key, PHKEY result);
W32_EXPORT LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR cls,
                                       DWORD options, REGSAM access, void* security,
                                       PHKEY result, LPDWORD disposition);
W32_EXPORT LONG WINAPI RegCreateKeyA(HKEY key, LPCSTR sub_key, PHKEY result);
W32_EXPORT LONG WINAPI RegCloseKey(HKEY key);
W32_EXPORT LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type,
                                        LPBYTE data, LPDWORD size);
W32_EXPORT LONG WINAPI RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type,
                                      const BYTE* data, DWORD size);
W32_EXPORT LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR name);
W32_EXPORT LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR sub_key);
W32_EXPORT LONG WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size,
                                     LPDWORD reserved, LPSTR cls, LPDWORD cls_size,
                                     void* last_write);
W32_EXPORT LONG WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size,
                                     LPDWORD reserved, LPDWORD type, LPBYTE data,
                                     LPDWORD size);
