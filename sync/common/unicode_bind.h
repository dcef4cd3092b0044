// Binding of the Unicode conversion library tncvt: it is loaded on first
// use, its entries are bound by name into one table, and it is handed the
// program's memory and critical-section functions. The binding record
// lives in LocaleGlobalInfo, whose end unloads the library.
#pragma once

#include <atomic>
#include <cstdint>

#include "tncvt.h"
#include "w32/sync.h"

// The library's entries, in the order they are bound.
struct a_unicode_api {
    tcvconv_HandleGetFn tcvconv_HandleGet;
    tcvconv_HandleGetUFn tcvconv_HandleGetU;
    tcvconv_HandleFreeFn tcvconv_HandleFree;
    tcvconv_SetSubstituteCharFn tcvconv_SetSubstituteChar;
    tcvconv_SetDBCSSubstituteCharFn tcvconv_SetDBCSSubstituteChar;
    tcvconv_GetExpansionFactorFn tcvconv_GetExpansionFactor;
    tcvconv_tcvstrToSFn tcvconv_tcvstrToS;
    tcvconv_tcvstrFromSFn tcvconv_tcvstrFromS;
    tcvconv_tcvstreamToSFn tcvconv_tcvstreamToS;
    tcvconv_tcvstreamFromSFn tcvconv_tcvstreamFromS;
    tcvstrcmpFn tcvstrcmp;
    tcvconv_CvtCacheClearFn tcvconv_CvtCacheClear;
    tcvmem_RegisterCallbacksFn tcvmem_RegisterCallbacks;
    tcvsem_RegisterCallbacksFn tcvsem_RegisterCallbacks;
    tcvversn_GetLibVersionFn tcvversn_GetLibVersion;
};
static_assert(sizeof(a_unicode_api) == TNCVT_ENTRY_COUNT * sizeof(void*), "one slot per entry");

struct a_unicode_binding {
    CRITICAL_SECTION lock;            // serialises binding
    bool failed;                      // binding failed once: never tried again
    std::atomic<HMODULE> module;      // set once the table is complete
    a_unicode_api api;                // all null while not bound
};

// Results of unicode_open_converter.
enum {
    UNICODE_OPENED = 0,
    UNICODE_REFUSED = 8,  // the library has no converter for the charset
    UNICODE_MISSING = 10, // the library is not available
};

// True when the library is bound, binding it on the first call. The
// library is loaded by its bare name, so only from the program's directory
// or the plug-in directory (W32_PLUGIN_DIR); a library that lacks an entry
// is unloaded again. After a failure binding is not tried again.
bool unicode_bind();
// The entry table, or null when the library is not bound.
a_unicode_api* unicode_api();
// Opens a converter for the Carvex charset id, with the conversion tables
// of LocaleGlobalInfo when the library takes them, else without. With a
// null out the converter is closed again at once: the call only tests that
// one can be opened.
int unicode_open_converter(int32_t charset_id, a_tcv_handle* converter);
// Clears the entry table and frees the library.
void unicode_unload();

// For tests: the library to bind from now on (a bare file name); the
// binding starts over, as if never tried.
void unicode_use_library(const char* name);
