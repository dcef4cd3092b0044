// An engine for the binding tests: every entry, each doing the least that
// shows it was reached.
#include <cstring>

#include "sync_engine.h"

namespace {
// Static objects, so the entries can hand out addresses without allocating and the Fini entries
// have nothing to free.
a_engine_global g_global{};
a_engine_instance g_instance{&g_global};
a_stat_counter g_counter{};
} // namespace

a_engine_global* KsSrvInitGlobal(a_engine_parms* parms) {
    // Kept so that the test can see its own block come back through the global.
    g_global.parms = parms;
    return &g_global;
}
a_engine_instance* KsSrvInit(a_engine_global*, a_engine_parms*) { return &g_instance; }
void KsSrvDatabaseName(a_engine_instance*, char* buffer, int32_t size) {
    std::strncpy(buffer, "fixture", size_t(size));
    // strncpy writes no terminator when the name fills the buffer. The size must be at least 1.
    buffer[size - 1] = 0;
}
a_stat_counter* KsSrvGetStatCounter(void) { return &g_counter; }
// The counter's address merely serves as a thread handle that is not null.
a_engine_thread KsSrvThreadInit(a_engine_instance*, const char*) { return &g_counter; }
int32_t KsSrvSynchronize(a_engine_thread, a_sync_stream*) { return 0; }
// An unusual value for a flag, so that the test can tell this entry answered.
uint8_t KsSrvShuttingDown(a_engine_instance*) { return 7; }
void KsSrvThreadFini(a_engine_thread) {}
void KsSrvFini(a_engine_instance*) {}
void KsSrvFiniGlobal(a_engine_global*) {}
void KsSrvMessage(void*, uint32_t, ...) {}
void KsSrvError(void*, uint32_t, ...) {}
void KsSrvInfo(void*, int32_t, uint32_t, ...) {}
uint8_t KsSrvUser(a_engine_instance*, const char16_t*, int32_t, const char16_t*, int32_t) {
    return 1;
}
void InitStreamCounter(a_stream_counter* block, const char*) { block->words[0] = 42; }
