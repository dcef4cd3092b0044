// twengine: the synchronization engine. It keeps the consolidated database
// in one SQLite file, keeps the synchronization users (with salted password
// hashes), and carries out a synchronization over a stream connection that
// the server hands it (see PROTOCOL.md beside the sources).
//
// The entries are exported under their undecorated names; the programs
// declare them as _KsSrvInitGlobal@4 and so on.
#pragma once

#include <cstdint>

#include "stream_plugin.h"

#define TWENGINE_EXPORT extern "C" __attribute__((visibility("default")))

typedef uint16_t (*tw_text_callback)(const char* text);

#pragma pack(push, 1)

// The engine's view of the parameter block that the server and the user
// program fill (120 bytes on a 32-bit target). Only the fields the engine
// reads have names; the others are kept as filler of their width.
struct tw_engine_parms {
    int32_t argc;
    char** argv;
    uint32_t reserved8;
    uint8_t verbose;         // 0x01 any -v, further bits per letter
    uint8_t verboseMore;     // 0x01 a (authentication), 0x02 n
    uint8_t pad14[2];
    uint8_t debugFlags;      // -hi
    uint8_t pad17[3];
    uint32_t cacheSize;      // -bc
    int32_t networkBuffer;   // -bn
    uint32_t uploadLimit;    // -u: largest upload frame taken in
    int32_t connections;     // -cn
    int32_t connectRetries;  // -cr
    int32_t workers;         // -w
    int32_t uploadWorkers;   // -wu
    char* debugLetters;      // -hw
    uint32_t reserved52;
    char* connectString;     // -c
    int16_t messageLevel;    // -i0 .. -i3
    int16_t retries;         // -r
    uint16_t retryDelay;     // -rd
    int16_t statements;      // -s
    uint8_t reserved68;
    uint8_t reserved69;
    uint8_t resume;          // -a clears it
    uint8_t reserved71;
    char* debugLog;          // -hl
    int32_t charsetId;
    char* userFile;
    char* userName;
    char* userPassword;
    tw_text_callback messageCallback;
    tw_text_callback errorCallback;
    tw_text_callback logCallback;
    tw_text_callback titleCallback;
    void* streams;
    uint8_t uploadLog;       // -zu
    uint8_t shutdownRequest;
    uint8_t serverStats;     // -zs
    uint8_t pad115;
    uint32_t processors;     // -zt
};

// The engine's statistics counter: the server changes active and idle
// (interlocked), the engine counts finished synchronizations.
struct a_stat_counter {
    int32_t synchronizations;
    int32_t active;
    int32_t idle;
};

#pragma pack(pop)

// The global handle: word 0 is the message context, word 1 the block.
struct tw_global_handle {
    void* context;
    tw_engine_parms* parms;
};

// The instance handle: word 0 is the global handle.
struct tw_instance_handle {
    tw_global_handle* global;
};

TWENGINE_EXPORT tw_global_handle* KsSrvInitGlobal(tw_engine_parms* parms);
TWENGINE_EXPORT tw_instance_handle* KsSrvInit(tw_global_handle* global, tw_engine_parms* parms);
// Copies the database name, cut to size - 1 bytes and terminated.
TWENGINE_EXPORT void KsSrvDatabaseName(tw_instance_handle* instance, char* buffer, uint32_t size);
TWENGINE_EXPORT a_stat_counter* KsSrvGetStatCounter(void);
// A per-thread handle (0 on failure) with the thread's own database
// connection.
TWENGINE_EXPORT uintptr_t KsSrvThreadInit(tw_instance_handle* instance, const char* name);
// One whole synchronization over the connection; 1 when it succeeded.
TWENGINE_EXPORT uint32_t KsSrvSynchronize(uintptr_t thread, const a_sync_stream* stream);
// Non-zero once a stop request was honoured.
TWENGINE_EXPORT uint8_t KsSrvShuttingDown(tw_instance_handle* instance);
TWENGINE_EXPORT void KsSrvThreadFini(uintptr_t thread);
TWENGINE_EXPORT void KsSrvFini(tw_instance_handle* instance);
TWENGINE_EXPORT void KsSrvFiniGlobal(tw_global_handle* global);
// Messages by id; the arguments follow the placeholders of the text.
TWENGINE_EXPORT void KsSrvMessage(void* context, uint32_t id, ...);
TWENGINE_EXPORT void KsSrvError(void* context, uint32_t id, ...);
TWENGINE_EXPORT void KsSrvInfo(void* context, int32_t level, uint32_t id, ...);
// Adds the user, or changes the password of an existing one. Lengths are
// in UTF-16 code units; a null password adds a user who cannot log in
// until a password is set, and leaves an existing user's password alone.
TWENGINE_EXPORT uint8_t KsSrvUser(tw_instance_handle* instance, const char16_t* name,
                                  uint32_t nameLength, const char16_t* password,
                                  uint32_t passwordLength);
// Prepares the statistics block of a stream type ("tcpip", "serial" or
// "http"): its first word becomes the address of the type's
// TW_STREAM_COUNTERS counters (nothing else of the block is written).
// Returns the block, or null for another type.
TWENGINE_EXPORT void* InitStreamCounter(void* block, const char* type);

#define TW_STREAM_COUNTERS 5
