// Offsets and sizes of the shared records on a 32-bit target. Compiled with
// g++ -m32 -fsyntax-only; a wrong layout fails the compilation.
#include <cstddef>

#include "stream_bind.h"
#include "stream_plugin.h"
#include "w32/windows.h"

#define CHECK_OFFSET(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)
#define CHECK_SIZE(type, size) static_assert(sizeof(type) == (size), "size of " #type)

static_assert(sizeof(void*) == 4, "compile this check with -m32");

CHECK_SIZE(CPINFO, 20);
CHECK_OFFSET(CPINFO, DefaultChar, 4);
CHECK_OFFSET(CPINFO, LeadByte, 6);

CHECK_SIZE(SECURITY_ATTRIBUTES, 12);
CHECK_OFFSET(SECURITY_ATTRIBUTES, bInheritHandle, 8);

#include "com/com.h"

CHECK_SIZE(GUID, 16);
CHECK_SIZE(DECIMAL, 16);
CHECK_OFFSET(DECIMAL, Hi32, 4);
CHECK_OFFSET(DECIMAL, Lo64, 8);
CHECK_SIZE(VARIANT, 16);
CHECK_OFFSET(VARIANT, lVal, 8);
CHECK_OFFSET(VARIANT, dblVal, 8);
CHECK_SIZE(ERRORINFO, 44);

CHECK_SIZE(a_stream_error, 16);
CHECK_OFFSET(a_stream_error, errorText, 8);
CHECK_OFFSET(a_stream_error, errorTextSize, 12);

CHECK_SIZE(a_stream_entries, 64);
CHECK_OFFSET(a_stream_entries, Register, 0);
CHECK_OFFSET(a_stream_entries, Create, 12);
CHECK_OFFSET(a_stream_entries, Open, 24);
CHECK_OFFSET(a_stream_entries, GetFlags, 48);
CHECK_OFFSET(a_stream_entries, Flush, 52);
CHECK_OFFSET(a_stream_entries, StatsInit, 56);
CHECK_OFFSET(a_stream_entries, StatsFini, 60);
CHECK_OFFSET(a_stream_api, entries, 4);

CHECK_SIZE(a_sync_stream, 12);
CHECK_OFFSET(a_sync_stream, connection, 4);
CHECK_OFFSET(a_sync_stream, context, 8);

CHECK_SIZE(a_opt_list, 12);
CHECK_OFFSET(a_opt_list, first, 4);
CHECK_OFFSET(a_opt_list, last, 8);
CHECK_OFFSET(a_opt_pair, value, 4);
CHECK_OFFSET(a_opt_pair, next, 8);
