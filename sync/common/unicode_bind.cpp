// Binding of the Unicode conversion library.

#include "unicode_bind.h"

#include <cstring>

#include "locale_info.h"
#include "mem.h"
#include "stream_bind.h"
#include "thread.h"

namespace {

const char* g_library = TNCVT_LIBRARY;

// A critical section handed to the library.
struct a_unicode_section {
    CRITICAL_SECTION section;
    bool ready;
};

int32_t section_create(void** out) {
    auto* s = static_cast<a_unicode_section*>(mem_calloc(sizeof(a_unicode_section)));
    if (!s) return 0;
    InitializeCriticalSection(&s->section);
    s->ready = true;
    *out = s;
    return 1;
}

int32_t section_destroy(void* section) {
    auto* s = static_cast<a_unicode_section*>(section);
    if (s && s->ready) DeleteCriticalSection(&s->section);
    mem_free(s);
    return 1;
}

int32_t section_enter(void* section) {
    EnterCriticalSection(&static_cast<a_unicode_section*>(section)->section);
    return 1;
}

int32_t section_enter_again(void* section) { return section_enter(section); }

int32_t section_leave(void* section) {
    LeaveCriticalSection(&static_cast<a_unicode_section*>(section)->section);
    return 1;
}

// Frees the library and clears the table; the caller holds the lock.
void unload_locked(a_unicode_binding& b) {
    HMODULE module = b.module.exchange(nullptr, std::memory_order_acq_rel);
    std::memset(static_cast<void*>(&b.api), 0, sizeof b.api);
    os_free_library(module);
}

// Loads and binds the library; the caller holds the lock.
void bind_locked(a_unicode_binding& b) {
    // A bare name: the loader looks beside the program and in the plug-in
    // directory only, never in the current directory or the library path.
    HMODULE module = os_load_library_quiet(g_library);
    if (!module) {
        b.failed = true;
        return;
    }
    static const char* const names[] = TNCVT_ENTRY_NAMES;
    if (!module_bind_entries(module, names, TNCVT_ENTRY_COUNT, TNCVT_ENTRY_COUNT, &b.api)) {
        std::memset(static_cast<void*>(&b.api), 0, sizeof b.api);
        os_free_library(module);
        b.failed = true;
        return;
    }
    b.api.tcvmem_RegisterCallbacks(mem_alloc, mem_realloc, mem_free);
    b.api.tcvsem_RegisterCallbacks(section_create, section_destroy, section_enter, section_enter_again,
                                   section_leave);
    b.module.store(module, std::memory_order_release);
}

} // namespace

bool unicode_bind() {
    a_unicode_binding& b = locale_global().unicode;
    if (b.module.load(std::memory_order_acquire)) return true;
    EnterCriticalSection(&b.lock);
    if (!b.failed && !b.module.load(std::memory_order_relaxed)) bind_locked(b);
    bool bound = !b.failed;
    LeaveCriticalSection(&b.lock);
    return bound;
}

a_unicode_api* unicode_api() { return unicode_bind() ? &locale_global().unicode.api : nullptr; }

int unicode_open_converter(int32_t charset_id, a_tcv_handle* converter) {
    a_unicode_api* api = unicode_api();
    if (!api) return UNICODE_MISSING;
    a_tcv_handle local = nullptr;
    a_tcv_handle* destination = converter ? converter : &local;
    *destination = nullptr;
    LocaleGlobalInfo& g = locale_global();
    if (api->tcvconv_HandleGetU(charset_id, g.tableLocation, g.tableDirectory, 0, destination) != TCV_OK &&
        api->tcvconv_HandleGet(charset_id, destination) != TCV_OK)
        return UNICODE_REFUSED;
    if (!converter) api->tcvconv_HandleFree(local);
    return UNICODE_OPENED;
}

void unicode_unload() {
    a_unicode_binding& b = locale_global().unicode;
    EnterCriticalSection(&b.lock);
    unload_locked(b);
    LeaveCriticalSection(&b.lock);
}

void unicode_use_library(const char* name) {
    a_unicode_binding& b = locale_global().unicode;
    EnterCriticalSection(&b.lock);
    unload_locked(b);
    b.failed = false;
    g_library = name;
    LeaveCriticalSection(&b.lock);
}
