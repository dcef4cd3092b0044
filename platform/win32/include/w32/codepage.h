// Code pages: the ANSI code page (1252 unless W32_ACP names another; 932,
// 936, 949 and 950 are double-byte), the OEM code page (850 unless
// W32_OEMCP names another), and conversions between them and UTF-16.
#pragma once

#include "base.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF7 65000
#define CP_UTF8 65001

#define MAX_LEADBYTES 12
#define MAX_DEFAULTCHAR 2

#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400

typedef struct _cpinfo {
    UINT MaxCharSize;
    BYTE DefaultChar[MAX_DEFAULTCHAR];
    BYTE LeadByte[MAX_LEADBYTES];
} CPINFO, *LPCPINFO;

W32_EXPORT UINT WINAPI GetACP(void);
W32_EXPORT UINT WINAPI GetOEMCP(void);
W32_EXPORT BOOL WINAPI GetCPInfo(UINT code_page, LPCPINFO info);
W32_EXPORT BOOL WINAPI IsValidCodePage(UINT code_page);
W32_EXPORT BOOL WINAPI IsDBCSLeadByte(BYTE c);
W32_EXPORT BOOL WINAPI IsDBCSLeadByteEx(UINT code_page, BYTE c);
W32_EXPORT LPSTR WINAPI CharNextA(LPCSTR p);
W32_EXPORT LPSTR WINAPI CharPrevA(LPCSTR start, LPCSTR p);

W32_EXPORT int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR source,
                                          int source_len, LPWSTR target, int target_len);
W32_EXPORT int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR source,
                                          int source_len, LPSTR target, int target_len,
                                          LPCSTR default_char, LPBOOL used_default_char);

W32_EXPORT BOOL WINAPI CharToOemA(LPCSTR source, LPSTR target);
W32_EXPORT BOOL WINAPI OemToCharA(LPCSTR source, LPSTR target);
W32_EXPORT BOOL WINAPI CharToOemBuffA(LPCSTR source, LPSTR target, DWORD length);
W32_EXPORT BOOL WINAPI OemToCharBuffA(LPCSTR source, LPSTR target, DWORD length);

// A text pointer converts the text in place and returns it; a value below
// 0x10000 is one character in the low byte, converted and returned.
W32_EXPORT LPSTR WINAPI CharUpperA(LPSTR text);
W32_EXPORT LPSTR WINAPI CharLowerA(LPSTR text);
W32_EXPORT DWORD WINAPI CharUpperBuffA(LPSTR text, DWORD length);
W32_EXPORT DWORD WINAPI CharLowerBuffA(LPSTR text, DWORD length);
W32_EXPORT BOOL WINAPI IsCharAlphaA(CHAR c);
W32_EXPORT BOOL WINAPI IsCharAlphaNumericA(CHAR c);
W32_EXPORT BOOL WINAPI IsCharUpperA(CHAR c);
W32_EXPORT BOOL WINAPI IsCharLowerA(CHAR c);
W32_EXPORT int WINAPI lstrlenA(LPCSTR text);
W32_EXPORT int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b);
W32_EXPORT int WINAPI lstrcmpA(LPCSTR a, LPCSTR b);
