// Language identifiers: the language of the system, taken from the POSIX
// locale of the process (LC_ALL, else LC_MESSAGES, else LANG), as
// "ll_CC.charset" names it. A locale that names no known language, and the
// C and POSIX locales, give English (United States), 0x0409.
#pragma once

#include "base.h"

typedef WORD LANGID;

#define MAKELANGID(primary, sub) ((WORD)((((WORD)(sub)) << 10) | (WORD)(primary)))
#define PRIMARYLANGID(id) ((WORD)(id) & 0x3ff)
#define SUBLANGID(id) ((WORD)(id) >> 10)

#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01

W32_EXPORT LANGID WINAPI GetSystemDefaultLangID(void);
W32_EXPORT LANGID WINAPI GetUserDefaultLangID(void);
