// The interface between the synchronization programs, the engine and the
// stream plug-ins (one shared library per kind of network transport).
//
// A plug-in exports sixteen entries; the programs bind them by their
// decorated names ("_SyncStreamOpen@8" and so on, see
// SYNC_STREAM_ENTRY_NAMES) into an entry table, which they hand on to the
// engine and to plug-ins that layer a stream over another plug-in's stream.
// The last two entries (statistics) are optional.
//
// Order of use: Register -> Create (or CreateWithSubStream) -> per
// connection Open ... Close -> Destroy -> Unregister. A context outlives
// the connections opened through it. Entries may be called from several
// threads at once, each thread with its own context.
#pragma once

#include <cstdint>

#define SYNC_STREAM_EXPORT extern "C" __attribute__((visibility("default")))

// An option list, as the programs parse it from "name=value;..." text.
// Pairs keep the order of the text and names may repeat; lookups compare
// names ASCII case-insensitively and take the first match. A plug-in only
// reads the list; it stays owned by the caller until the stream is
// destroyed.
struct a_opt_pair {
    char* name;
    char* value;
    a_opt_pair* next;
};

struct a_opt_list {
    int32_t count;
    a_opt_pair* first;
    a_opt_pair* last;
};

// Option names compare with ASCII letters folded, nothing else.
inline bool opt_name_equal(const char* a, const char* b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (; *a && *b; ++a, ++b)
        if (fold(*a) != fold(*b)) return false;
    return *a == *b;
}

// The value of the first pair called name, or null.
inline const char* opt_list_value(const a_opt_list* list, const char* name) {
    for (const a_opt_pair* p = list ? list->first : nullptr; p; p = p->next)
        if (opt_name_equal(p->name, name)) return p->value;
    return nullptr;
}

#pragma pack(push, 1)

// Error information of one registration, given to Register and kept alive
// by the caller until the matching Unregister. The plug-in writes the text
// of its last failure into errorText (cut to errorTextSize - 1 bytes and
// terminated) when a buffer is given.
struct a_stream_error {
    uint32_t reserved1; // for the plug-in
    uint32_t reserved2; // for the plug-in
    char* errorText;
    uint32_t errorTextSize;
};

#pragma pack(pop)

// Values a plug-in hands out; each is 0 on failure.
typedef void* a_stream_context; // one registration
typedef void* a_stream_handle;  // one stream (listening or connecting)
typedef void* a_stream_conn;    // one open connection

struct a_stream_entries;

// The entries as a plug-in exports them, under their undecorated names.
SYNC_STREAM_EXPORT a_stream_context SyncStreamRegister(a_stream_error* error);
SYNC_STREAM_EXPORT void SyncStreamUnregister(a_stream_context context);
// The last failure of a registration: its code (0 when none) and its text,
// cut to size - 1 bytes and terminated.
SYNC_STREAM_EXPORT uint32_t SyncStreamGetErrorInfo(a_stream_context context, char* text,
                                                   uint32_t size);
SYNC_STREAM_EXPORT a_stream_handle SyncStreamCreate(a_stream_context context,
                                                    const a_opt_list* options);
// A stream layered over a stream of another plug-in, whose option list and
// entry table are given.
SYNC_STREAM_EXPORT a_stream_handle SyncStreamCreateWithSubStream(
    a_stream_context context, const a_opt_list* inner_options,
    const a_stream_entries* inner_entries, const a_opt_list* options);
// Makes every Open waiting on the stream return 0.
SYNC_STREAM_EXPORT void SyncStreamDestroy(a_stream_handle stream);
// Server side: waits until a peer connects. Client side: connects.
SYNC_STREAM_EXPORT a_stream_conn SyncStreamOpen(a_stream_context context, a_stream_handle stream);
SYNC_STREAM_EXPORT void SyncStreamClose(a_stream_conn conn);
// Move exactly count bytes unless the connection fails or ends; the result
// is the number of bytes moved.
SYNC_STREAM_EXPORT uint32_t SyncStreamReadBytes(a_stream_conn conn, void* buffer, uint32_t count);
SYNC_STREAM_EXPORT uint32_t SyncStreamWriteBytes(a_stream_conn conn, const void* buffer,
                                                 uint32_t count);
// Nonzero when everything written so far went out.
SYNC_STREAM_EXPORT uint32_t SyncStreamEndWrite(a_stream_conn conn);
// Nonzero while the connection is sound.
SYNC_STREAM_EXPORT uint32_t SyncStreamEndRead(a_stream_conn conn);
// SYNC_STREAM_FLAG_MULTI_THREADED: the stream can serve several threads
// waiting in Open at once.
SYNC_STREAM_EXPORT uint32_t SyncStreamGetFlags(a_stream_handle stream);
SYNC_STREAM_EXPORT uint32_t SyncStreamFlush(a_stream_conn conn);
// Optional: the engine's statistics word for this kind of stream, and the
// number of counters it holds.
SYNC_STREAM_EXPORT void SyncStreamStatsInit(uintptr_t counter, uint32_t count);
SYNC_STREAM_EXPORT void SyncStreamStatsFini(void);

// Optional, and not part of the entry table: the numeric address of the
// peer of a connection ("127.0.0.1", "::1"), terminated; 1 when the
// plug-in knows it and it fits in size bytes. The engine looks it up in
// the module that holds the entry table's entries.
SYNC_STREAM_EXPORT uint32_t SyncStreamPeerAddress(a_stream_conn conn, char* text, uint32_t size);
#define SYNC_STREAM_PEER_ADDRESS_NAME "SyncStreamPeerAddress"

// Optional, and not part of the entry table: makes every read and write of
// the connection, the one under way included, fail at once. Any thread may
// call it while the connection is open (a program that stops while it
// waits for its peer).
SYNC_STREAM_EXPORT void SyncStreamInterrupt(a_stream_conn conn);
#define SYNC_STREAM_INTERRUPT_NAME "SyncStreamInterrupt"

typedef decltype(&SyncStreamRegister) SyncStreamRegisterFn;
typedef decltype(&SyncStreamUnregister) SyncStreamUnregisterFn;
typedef decltype(&SyncStreamGetErrorInfo) SyncStreamGetErrorInfoFn;
typedef decltype(&SyncStreamCreate) SyncStreamCreateFn;
typedef decltype(&SyncStreamCreateWithSubStream) SyncStreamCreateWithSubStreamFn;
typedef decltype(&SyncStreamDestroy) SyncStreamDestroyFn;
typedef decltype(&SyncStreamOpen) SyncStreamOpenFn;
typedef decltype(&SyncStreamClose) SyncStreamCloseFn;
typedef decltype(&SyncStreamReadBytes) SyncStreamReadBytesFn;
typedef decltype(&SyncStreamWriteBytes) SyncStreamWriteBytesFn;
typedef decltype(&SyncStreamEndWrite) SyncStreamEndWriteFn;
typedef decltype(&SyncStreamEndRead) SyncStreamEndReadFn;
typedef decltype(&SyncStreamGetFlags) SyncStreamGetFlagsFn;
typedef decltype(&SyncStreamFlush) SyncStreamFlushFn;
typedef decltype(&SyncStreamStatsInit) SyncStreamStatsInitFn;
typedef decltype(&SyncStreamStatsFini) SyncStreamStatsFiniFn;
typedef decltype(&SyncStreamPeerAddress) SyncStreamPeerAddressFn;
typedef decltype(&SyncStreamInterrupt) SyncStreamInterruptFn;

#define SYNC_STREAM_FLAG_MULTI_THREADED 0x1u

#pragma pack(push, 1)

// The entry table: the sixteen entries in this fixed order.
struct a_stream_entries {
    SyncStreamRegisterFn Register;
    SyncStreamUnregisterFn Unregister;
    SyncStreamGetErrorInfoFn GetErrorInfo;
    SyncStreamCreateFn Create;
    SyncStreamCreateWithSubStreamFn CreateWithSubStream;
    SyncStreamDestroyFn Destroy;
    SyncStreamOpenFn Open;
    SyncStreamCloseFn Close;
    SyncStreamReadBytesFn ReadBytes;
    SyncStreamWriteBytesFn WriteBytes;
    SyncStreamEndWriteFn EndWrite;
    SyncStreamEndReadFn EndRead;
    SyncStreamGetFlagsFn GetFlags;
    SyncStreamFlushFn Flush;
    SyncStreamStatsInitFn StatsInit; // optional
    SyncStreamStatsFiniFn StatsFini; // optional
};

// What a worker hands the engine for one synchronization: the entry table
// of its stream's plug-in, the open connection and its registration.
struct a_sync_stream {
    const a_stream_entries* entries;
    a_stream_conn connection;
    a_stream_context context;
};

#pragma pack(pop)

#define SYNC_STREAM_ENTRY_COUNT 16
#define SYNC_STREAM_REQUIRED_COUNT 14

// The decorated names of the entries, in table order.
#define SYNC_STREAM_ENTRY_NAMES                                                              \
    {                                                                                        \
        "_SyncStreamRegister@4", "_SyncStreamUnregister@4", "_SyncStreamGetErrorInfo@12",    \
            "_SyncStreamCreate@8", "_SyncStreamCreateWithSubStream@16",                      \
            "_SyncStreamDestroy@4", "_SyncStreamOpen@8", "_SyncStreamClose@4",               \
            "_SyncStreamReadBytes@12", "_SyncStreamWriteBytes@12", "_SyncStreamEndWrite@4",  \
            "_SyncStreamEndRead@4", "_SyncStreamGetFlags@4", "_SyncStreamFlush@4",           \
            "_SyncStreamStatsInit@8", "_SyncStreamStatsFini@0"                               \
    }

static_assert(sizeof(a_stream_entries) == SYNC_STREAM_ENTRY_COUNT * sizeof(void*),
              "the entry table is a plain array of entry addresses");
