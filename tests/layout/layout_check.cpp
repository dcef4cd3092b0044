// Offsets and sizes of the shared records on a 32-bit target. Compiled with
// g++ -m32 -fsyntax-only; a wrong layout fails the compilation.
#include <cstddef>

#include "w32/windows.h"

#define CHECK_OFFSET(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)
#define CHECK_SIZE(type, size) static_assert(sizeof(type) == (size), "size of " #type)

static_assert(sizeof(void*) == 4, "compile this check with -m32");

CHECK_SIZE(CPINFO, 20);
CHECK_OFFSET(CPINFO, DefaultChar, 4);
CHECK_OFFSET(CPINFO, LeadByte, 6);

CHECK_SIZE(SECURITY_ATTRIBUTES, 12);
CHECK_OFFSET(SECURITY_ATTRIBUTES, bInheritHandle, 8);
