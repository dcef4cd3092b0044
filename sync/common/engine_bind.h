// Binding of the synchronization engine: the programs load the engine
// library beside them and call it only through the entry table bound here.
#pragma once

#include "sync_engine.h"
#include "w32/base.h"

struct a_engine_api {
    HMODULE module;
    a_engine_entries entries;
};

// Loads the engine library called name (SYNC_ENGINE_LIBRARY for the real
// one) from the directory of the running program. Null when it cannot be
// loaded or lacks an entry (nothing stays loaded then).
a_engine_api* engine_load(const char* name);
// Frees the library, then the record. Null is ignored.
void engine_unload(a_engine_api* api);

// The entries through which the program's modules call the engine: set
// once the engine is loaded (tests may set a table of their own).
void engine_use(const a_engine_entries* entries);
const a_engine_entries* engine_calls();
