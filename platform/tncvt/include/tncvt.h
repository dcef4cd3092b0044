// The Unicode conversion library tncvt: converters between the character
// sets of the locale tables (named by their Carvex ids) and UTF-16.
//
// A converter is opened for one charset and converts whole strings or
// pieces of a stream, in either direction. Converters of one charset share
// its tables, which the library keeps in a cache until tcvconv_CvtCacheClear.
// The program hands the library its memory and critical-section functions;
// until it does, the library uses its own.
//
// Single-byte charsets follow the Windows code pages where iconv refuses a
// byte: such a byte stands for the UTF-16 unit of the same value (0x81 in
// code page 1252 is U+0081). Characters that the target charset cannot
// represent become the converter's substitute character (0x1A unless
// changed); text that is not valid in its charset is refused.
#pragma once

#include <cstdint>

#define TNCVT_EXPORT extern "C" __attribute__((visibility("default")))

// Results. Every entry that reports a result gives TCV_OK on success.
enum {
    TCV_OK = 1,
    TCV_STREAM_FULL = -1327,     // stream: the output is full, more input remains
    TCV_SUBSTITUTED = -1328,     // done, but characters were replaced by the substitute
    TCV_UNKNOWN_CHARSET = -1330, // no converter for the charset id
    TCV_NO_TABLES = -1331,       // HandleGetU: no directory of conversion tables given
    TCV_INVALID_INPUT = -1333,   // the input is not valid text of its charset (or UTF-16)
    TCV_NO_MEMORY = -1335,
    TCV_BAD_ARGUMENT = -1339,    // a null or closed handle, a null buffer, a negative size
    TCV_OUTPUT_FULL = -1342,     // string: the output (with its terminator) does not fit
};

// The kind of tableLocation[2] that HandleGetU accepts: the directory
// argument names the directory of the conversion tables.
enum { TCV_LOCATION_DIRECTORY = 2 };

struct a_tcv_converter;
typedef a_tcv_converter* a_tcv_handle;

typedef void* (*a_tcv_alloc_fn)(uint32_t size);
typedef void* (*a_tcv_realloc_fn)(void* block, uint32_t size);
typedef void (*a_tcv_free_fn)(void* block);
// create stores a new critical section and gives 1 (0 when it cannot);
// the others take the section and give 1.
typedef int32_t (*a_tcv_sem_create_fn)(void** section);
typedef int32_t (*a_tcv_sem_fn)(void* section);

// Opens a converter for the charset; TCV_OK and the handle, else
// TCV_UNKNOWN_CHARSET (or TCV_NO_MEMORY) and a null handle.
TNCVT_EXPORT int32_t tcvconv_HandleGet(int32_t charset, a_tcv_handle* handle);
// The same with the location of the conversion tables: location[2] must be
// TCV_LOCATION_DIRECTORY and directory an existing directory, else
// TCV_NO_TABLES. The converters of this library come from iconv; the
// table files are not read.
TNCVT_EXPORT int32_t tcvconv_HandleGetU(int32_t charset, const uint32_t* location, const char16_t* directory,
                                        int32_t flags, a_tcv_handle* handle);
TNCVT_EXPORT int32_t tcvconv_HandleFree(a_tcv_handle handle);
// The byte written for a character the charset cannot represent; for a
// multi-byte charset a double-byte substitute (lead byte high) may be set
// instead, 0 going back to the single byte.
TNCVT_EXPORT int32_t tcvconv_SetSubstituteChar(a_tcv_handle handle, uint8_t substitute);
TNCVT_EXPORT int32_t tcvconv_SetDBCSSubstituteChar(a_tcv_handle handle, uint16_t substitute);
// The most bytes one UTF-16 unit can become in the charset.
TNCVT_EXPORT int32_t tcvconv_GetExpansionFactor(a_tcv_handle handle, int32_t* bytes);

// Strings: the source runs to its terminator, which is converted too;
// *count gets the units or bytes written, the terminator included. On
// TCV_OUTPUT_FULL as much as fits is written, terminated when there is room.
TNCVT_EXPORT int32_t tcvconv_tcvstrToS(a_tcv_handle handle, char* out, int32_t capacity, const char16_t* text,
                                       int32_t* count);
TNCVT_EXPORT int32_t tcvconv_tcvstrFromS(a_tcv_handle handle, char16_t* out, int32_t capacity, const char* text,
                                         int32_t* count);
// Streams: length units or bytes of source, no terminator. Whole
// characters only are converted: a character cut at the end of the source
// is left unconsumed for the next call, and one that does not fit into the
// output waits there (TCV_STREAM_FULL). *consumed and *produced count the
// source and output used.
TNCVT_EXPORT int32_t tcvconv_tcvstreamToS(a_tcv_handle handle, char* out, int32_t capacity, const char16_t* source,
                                          int32_t length, int32_t* consumed, int32_t* produced);
TNCVT_EXPORT int32_t tcvconv_tcvstreamFromS(a_tcv_handle handle, char16_t* out, int32_t capacity, const char* source,
                                            int32_t length, int32_t* consumed, int32_t* produced);

// Compares two terminated UTF-16 texts by code point: below, at or above 0.
TNCVT_EXPORT int32_t tcvstrcmp(const char16_t* a, const char16_t* b);
// Drops the cached tables that no open converter uses.
TNCVT_EXPORT int32_t tcvconv_CvtCacheClear(void);
// The library's memory comes from these functions from now on (blocks made
// before go back to the functions that made them).
TNCVT_EXPORT int32_t tcvmem_RegisterCallbacks(a_tcv_alloc_fn allocate, a_tcv_realloc_fn reallocate,
                                              a_tcv_free_fn release);
// The library guards its cache with a critical section made by create
// from now on; enter_again is a second way in that it may use where it
// enters a section it already holds.
TNCVT_EXPORT int32_t tcvsem_RegisterCallbacks(a_tcv_sem_create_fn create, a_tcv_sem_fn destroy, a_tcv_sem_fn enter,
                                              a_tcv_sem_fn enter_again, a_tcv_sem_fn leave);
// major * 100 + minor.
TNCVT_EXPORT int32_t tcvversn_GetLibVersion(void);

typedef decltype(&tcvconv_HandleGet) tcvconv_HandleGetFn;
typedef decltype(&tcvconv_HandleGetU) tcvconv_HandleGetUFn;
typedef decltype(&tcvconv_HandleFree) tcvconv_HandleFreeFn;
typedef decltype(&tcvconv_SetSubstituteChar) tcvconv_SetSubstituteCharFn;
typedef decltype(&tcvconv_SetDBCSSubstituteChar) tcvconv_SetDBCSSubstituteCharFn;
typedef decltype(&tcvconv_GetExpansionFactor) tcvconv_GetExpansionFactorFn;
typedef decltype(&tcvconv_tcvstrToS) tcvconv_tcvstrToSFn;
typedef decltype(&tcvconv_tcvstrFromS) tcvconv_tcvstrFromSFn;
typedef decltype(&tcvconv_tcvstreamToS) tcvconv_tcvstreamToSFn;
typedef decltype(&tcvconv_tcvstreamFromS) tcvconv_tcvstreamFromSFn;
typedef decltype(&tcvstrcmp) tcvstrcmpFn;
typedef decltype(&tcvconv_CvtCacheClear) tcvconv_CvtCacheClearFn;
typedef decltype(&tcvmem_RegisterCallbacks) tcvmem_RegisterCallbacksFn;
typedef decltype(&tcvsem_RegisterCallbacks) tcvsem_RegisterCallbacksFn;
typedef decltype(&tcvversn_GetLibVersion) tcvversn_GetLibVersionFn;

// The library's file name, and its entries in the order the programs bind
// them.
#define TNCVT_LIBRARY "tncvt.dll"
#define TNCVT_ENTRY_COUNT 15
#define TNCVT_ENTRY_NAMES                                                                                \
    {                                                                                                    \
        "tcvconv_HandleGet", "tcvconv_HandleGetU", "tcvconv_HandleFree", "tcvconv_SetSubstituteChar",    \
            "tcvconv_SetDBCSSubstituteChar", "tcvconv_GetExpansionFactor", "tcvconv_tcvstrToS",          \
            "tcvconv_tcvstrFromS", "tcvconv_tcvstreamToS", "tcvconv_tcvstreamFromS", "tcvstrcmp",        \
            "tcvconv_CvtCacheClear", "tcvmem_RegisterCallbacks", "tcvsem_RegisterCallbacks",             \
            "tcvversn_GetLibVersion"                                                                     \
    }
