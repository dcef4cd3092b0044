// Binding of stream plug-ins: a program loads a plug-in library by file
// name and binds its entries into one record; from then on it calls the
// plug-in only through the entry table in that record.
#pragma once

#include "stream_plugin.h"
#include "w32/base.h"

struct a_stream_api {
    HMODULE module;
    a_stream_entries entries; // handed on wherever an entry table is expected
};

// Loads the plug-in called name (e.g. "tnsock.dll") from the directory of
// the running program, and only from there: a name with a directory part is
// refused. Null when it cannot be loaded or lacks one of the fourteen
// required entries (nothing stays loaded then); the statistics entries may
// be missing (null).
a_stream_api* stream_load(const char* name);
// Frees the library, then the record. Null is ignored.
void stream_unload(a_stream_api* api);

// Looks the names up in the module in order and copies each address into
// the table at entries (null where an optional one is missing). False at
// the first of the first required names that is missing; the names after
// it are not looked up.
bool module_bind_entries(HMODULE module, const char* const* names, int count, int required, void* entries);

// Loads the library called name from the directory of the running program
// only (a name with a directory part is refused) and copies the addresses
// of its entries, looked up by the count names, into the table at entries
// (null where one is missing). Null, with nothing left loaded, when the
// library cannot be loaded or one of the first required entries is
// missing.
HMODULE module_load_entries(const char* name, const char* const* names, int count, int required,
                            void* entries);
