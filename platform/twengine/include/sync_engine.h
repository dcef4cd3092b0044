// The interface of the synchronization engine twengine, as twserver and
// twusers call it: the parameter block that carries every setting of the
// command line to the engine, the handles the engine gives back, and its
// entries.
//
// The engine exports its entries under the undecorated names declared
// below; the programs bind them by their decorated names
// ("_KsSrvInitGlobal@4" and so on, see SYNC_ENGINE_ENTRY_NAMES), which
// the module loader maps onto the undecorated ones.
//
// Order of use in twserver: InitGlobal, Init, DatabaseName, GetStatCounter;
// per worker thread ThreadInit, then Synchronize and ShuttingDown for each
// connection, then ThreadFini; Fini, FiniGlobal. In twusers: InitGlobal,
// Init, DatabaseName, User for each user, Fini, FiniGlobal.
#pragma once

#include <cstdint>

#include "stream_plugin.h" // a_sync_stream

#define SYNC_ENGINE_EXPORT extern "C" __attribute__((visibility("default")))

struct a_dyn_array;

// A text callback of the programs (message, error, log, window title).
typedef uint16_t (*a_engine_text_fn)(const char* text);

// Bits of a_engine_parms::verbose (-v letters; letters are ORed).
enum {
    PARMS_VERBOSE = 0x01,           // any -v
    PARMS_VERBOSE_R = 0x02,
    PARMS_VERBOSE_S = 0x04,
    PARMS_VERBOSE_C = 0x0C,
    PARMS_VERBOSE_X = 0x10,
    PARMS_VERBOSE_T = 0x2C,
    PARMS_VERBOSE_B = 0x40,
    PARMS_VERBOSE_D = 0x80,
};
// Bits of a_engine_parms::verboseMore.
enum {
    PARMS_VERBOSE_A = 0x01,
    PARMS_VERBOSE_N = 0x02,
};

#pragma pack(push, 1)

// The parameter block, filled by the programs' command-line parsers and
// read by the engine. Texts marked "owned" belong to the block and are
// freed with it; the others point into the command words.
struct a_engine_parms {
    int32_t argc;               // number of command words, word 0 included
    char** argv;                // the command words
    uint32_t reserved8;
    uint8_t verbose;            // -v letters, PARMS_VERBOSE_...
    uint8_t verboseMore;        // -v letters a and n
    uint8_t pad14[2];
    uint8_t hiFlags;            // bit 0: -hi
    uint8_t pad17[3];
    uint32_t bcSize;            // -bc
    int32_t bnSize;             // -bn, -1 when not given
    uint32_t uploadSize;        // -u
    int32_t cnCount;            // -cn, 0 for the worker count + 1
    int32_t crCount;            // -cr
    int32_t workerCount;        // -w
    int32_t wuCount;            // -wu, 0 for the worker count
    char* hwLetters;            // -hw, owned: pairs of a letter and '+' or '-'
    uint32_t reserved52;
    char* connectString;        // -c
    int16_t isolation;          // -i0 ... -i3
    int16_t retryCount;         // -r
    uint16_t retryDelay;        // -rd, at most 30
    int16_t sValue;             // -s
    uint8_t reserved68;
    uint8_t reserved69;
    uint8_t autoFlag;           // 0 after -a
    uint8_t reserved71;
    char* hlText;               // -hl
    int32_t charsetId;          // set by twusers, else -3
    char* userFile;             // owned texts of twusers
    char* userName;
    char* userPassword;
    a_engine_text_fn msgCallback;
    a_engine_text_fn errorCallback;
    a_engine_text_fn logCallback;
    a_engine_text_fn titleCallback;
    a_dyn_array* streams;       // twserver's stream specifications
    uint8_t zuFlag;             // -zu+ 1, -zu- 0
    uint8_t shutdownRequest;    // set to 1 when the server stops
    uint8_t zsFlag;             // -zs+ 1, -zs- 0
    uint8_t pad115;
    uint32_t cpuCount;          // -zt, processors to use
};

// The engine's statistics counter: active synchronizations and idle
// workers, changed by the server with atomic increments and decrements.
struct a_stat_counter {
    int32_t reserved;
    int32_t active;
    int32_t idle;
};

// The statistics block of one stream (two words, 8 bytes on the 32-bit
// target), prepared by InitStreamCounter.
struct a_stream_counter {
    uintptr_t words[2];
};

#pragma pack(pop)

// What a global handle points to: the message context (the first argument
// of the message calls) and the parameter block; the engine's own data
// follows.
struct a_engine_global {
    void* context;
    a_engine_parms* parms;
};

// What an instance handle points to: its global handle first.
struct a_engine_instance {
    a_engine_global* global;
};

// Per-thread handle of a worker, 0 on failure.
typedef void* a_engine_thread;

// The entries as the engine exports them.
SYNC_ENGINE_EXPORT a_engine_global* KsSrvInitGlobal(a_engine_parms* parms);
SYNC_ENGINE_EXPORT a_engine_instance* KsSrvInit(a_engine_global* global, a_engine_parms* parms);
// Copies the database's name, terminated and cut to size - 1 bytes.
SYNC_ENGINE_EXPORT void KsSrvDatabaseName(a_engine_instance* instance, char* buffer, int32_t size);
SYNC_ENGINE_EXPORT a_stat_counter* KsSrvGetStatCounter(void);
SYNC_ENGINE_EXPORT a_engine_thread KsSrvThreadInit(a_engine_instance* instance, const char* name);
// One whole synchronization over the open connection; the result is not
// relied on.
SYNC_ENGINE_EXPORT int32_t KsSrvSynchronize(a_engine_thread thread, a_sync_stream* stream);
// Non-zero when the server is to stop.
SYNC_ENGINE_EXPORT uint8_t KsSrvShuttingDown(a_engine_instance* instance);
// Accepts 0.
SYNC_ENGINE_EXPORT void KsSrvThreadFini(a_engine_thread thread);
SYNC_ENGINE_EXPORT void KsSrvFini(a_engine_instance* instance);
SYNC_ENGINE_EXPORT void KsSrvFiniGlobal(a_engine_global* global);
// Messages by id, formatted with the arguments, written through the
// block's message and error callbacks; KsSrvInfo writes an information
// line (its second argument is 1).
SYNC_ENGINE_EXPORT void KsSrvMessage(void* context, uint32_t id, ...);
SYNC_ENGINE_EXPORT void KsSrvError(void* context, uint32_t id, ...);
SYNC_ENGINE_EXPORT void KsSrvInfo(void* context, int32_t kind, uint32_t id, ...);
// Adds or changes a synchronization user; the texts are UTF-16 with their
// lengths in units, the password may be null. Non-zero on success.
SYNC_ENGINE_EXPORT uint8_t KsSrvUser(a_engine_instance* instance, const char16_t* name,
                                     int32_t nameLength, const char16_t* password,
                                     int32_t passwordLength);
// Prepares a statistics block for the stream type "tcpip", "serial" or
// "http"; its first word goes to the plug-in's StatsInit.
SYNC_ENGINE_EXPORT void InitStreamCounter(a_stream_counter* block, const char* type);

typedef decltype(&KsSrvInitGlobal) KsSrvInitGlobalFn;
typedef decltype(&KsSrvInit) KsSrvInitFn;
typedef decltype(&KsSrvDatabaseName) KsSrvDatabaseNameFn;
typedef decltype(&KsSrvGetStatCounter) KsSrvGetStatCounterFn;
typedef decltype(&KsSrvThreadInit) KsSrvThreadInitFn;
typedef decltype(&KsSrvSynchronize) KsSrvSynchronizeFn;
typedef decltype(&KsSrvShuttingDown) KsSrvShuttingDownFn;
typedef decltype(&KsSrvThreadFini) KsSrvThreadFiniFn;
typedef decltype(&KsSrvFini) KsSrvFiniFn;
typedef decltype(&KsSrvFiniGlobal) KsSrvFiniGlobalFn;
typedef decltype(&KsSrvMessage) KsSrvMessageFn;
typedef decltype(&KsSrvError) KsSrvErrorFn;
typedef decltype(&KsSrvInfo) KsSrvInfoFn;
typedef decltype(&KsSrvUser) KsSrvUserFn;
typedef decltype(&InitStreamCounter) InitStreamCounterFn;

// The entry table that the programs bind, in this order.
struct a_engine_entries {
    KsSrvInitGlobalFn InitGlobal;
    KsSrvInitFn Init;
    KsSrvDatabaseNameFn DatabaseName;
    KsSrvGetStatCounterFn GetStatCounter;
    KsSrvThreadInitFn ThreadInit;
    KsSrvSynchronizeFn Synchronize;
    KsSrvShuttingDownFn ShuttingDown;
    KsSrvThreadFiniFn ThreadFini;
    KsSrvFiniFn Fini;
    KsSrvFiniGlobalFn FiniGlobal;
    KsSrvMessageFn Message;
    KsSrvErrorFn Error;
    KsSrvInfoFn Info;
    KsSrvUserFn User;
    InitStreamCounterFn InitStreamCounter;
};

#define SYNC_ENGINE_ENTRY_COUNT 15

// The names the programs look the entries up by, in table order. The
// message calls take variable arguments (the caller cleans up) and carry
// no argument size.
#define SYNC_ENGINE_ENTRY_NAMES                                                              \
    {                                                                                        \
        "_KsSrvInitGlobal@4", "_KsSrvInit@8", "_KsSrvDatabaseName@12",                       \
            "_KsSrvGetStatCounter@0", "_KsSrvThreadInit@8", "_KsSrvSynchronize@8",           \
            "_KsSrvShuttingDown@4", "_KsSrvThreadFini@4", "_KsSrvFini@4",                    \
            "_KsSrvFiniGlobal@4", "KsSrvMessage", "KsSrvError", "KsSrvInfo",                 \
            "_KsSrvUser@20", "_InitStreamCounter@8"                                          \
    }

// The engine library's file name.
#define SYNC_ENGINE_LIBRARY "twengine.dll"

static_assert(sizeof(a_engine_entries) == SYNC_ENGINE_ENTRY_COUNT * sizeof(void*),
              "the entry table is a plain array of entry addresses");

// The largest frame (and so upload) the engine takes in, as it reads the -u
// size: 0 stands for the default of 512K, and anything below 64K counts as
// 64K.
inline uint32_t sync_engine_upload_limit(const a_engine_parms* parms) {
    uint32_t size = parms && parms->uploadSize ? parms->uploadSize : 524288;
    return size < 65536 ? 65536 : size;
}
