// Loading the engine library and binding its entries.

#include "engine_bind.h"

#include "mem.h"
#include "stream_bind.h"
#include "thread.h"

namespace {
// Borrowed, not owned: it points into the record of engine_load or at a table a test supplied.
const a_engine_entries* g_engine = nullptr;
} // namespace

a_engine_api* engine_load(const char* name) {
    auto* api = static_cast<a_engine_api*>(mem_calloc(sizeof(a_engine_api)));
    if (!api) return nullptr;
    static const char* const names[] = SYNC_ENGINE_ENTRY_NAMES;
    // The table must be exactly one function pointer per name, because it is filled by position;
    // names and fields have to keep the same order.
    static_assert(sizeof api->entries == SYNC_ENGINE_ENTRY_COUNT * sizeof(FARPROC));
    api->module = module_load_entries(name, names, SYNC_ENGINE_ENTRY_COUNT,
                                      SYNC_ENGINE_ENTRY_COUNT, &api->entries);
    if (api->module) return api;
    mem_free(api);
    return nullptr;
}

void engine_unload(a_engine_api* api) {
    if (!api) return;
    // Compared before the record is freed, since the table lies inside it. A table set from
    // elsewhere stays in use.
    if (g_engine == &api->entries) g_engine = nullptr;
    os_free_library(api->module);
    mem_free(api);
}

void engine_use(const a_engine_entries* entries) { g_engine = entries; }

const a_engine_entries* engine_calls() { return g_engine; }
