// The tools library tntools: client-side synchronization of a remote
// SQLite database with a running twserver, driven by the client parameter
// block. The program links it; the entries are exported under their
// undecorated names (_TnToolsInit@4 is TnToolsInit).
//
// Order of use: TnToolsInit, DBSyncronizeLog, TnToolsFini; the three may
// run again (after the connection dialog, for result 248).
#pragma once

#include <cstdint>

#include "client_parms.h"

#define TNTOOLS_EXPORT extern "C" __attribute__((visibility("default")))

// Writes one line to the program's console dialog.
typedef int (*a_line_writer_fn)(const char* text);

#pragma pack(push, 1)

// What the program hands TnToolsInit and TnToolsFini: one word, the
// address of its console-dialog line writer.
struct a_tntools_record {
    a_line_writer_fn lineWriter;
};

#pragma pack(pop)

// Results of DBSyncronizeLog (and of TnToolsInit). The program reads the
// low 16 bits, sign-extended.
enum {
    TNTOOLS_DONE = 0,
    TNTOOLS_NO_TEXTS = 3,         // the language libraries cannot be loaded
    TNTOOLS_BAD_SETTINGS = 10,    // the connection parameters, the extended options or the options are not valid
    TNTOOLS_REMOTE_FAILED = 11,   // the remote database cannot be opened or read
    TNTOOLS_REMOTE_LOCKED = 12,   // the remote database is locked by another program
    TNTOOLS_NO_TABLE = 13,        // a publication names no table of the remote database
    TNTOOLS_UNREACHABLE = 14,     // the server cannot be reached
    TNTOOLS_LOGIN_REFUSED = 15,   // the server refused the user or password
    TNTOOLS_SERVER_REFUSED = 16,  // the server refused the synchronization
    TNTOOLS_CONNECTION_LOST = 17, // the connection ended, or an answer was not understood
    TNTOOLS_STORE_FAILED = 18,    // the downloaded rows could not be stored
    TNTOOLS_STOPPED = 19,         // the window was closed during the synchronization
    TNTOOLS_ASK_CONNECTION = 248, // connection parameters are missing: ask for them
};

// Loads the message texts and keeps the line writer; 0 when ready.
TNTOOLS_EXPORT int32_t TnToolsInit(a_tntools_record* record);
// One whole synchronization as the block says; a TNTOOLS_ result.
TNTOOLS_EXPORT int32_t DBSyncronizeLog(a_client_parms* parms);
// Releases what TnToolsInit took; 0.
TNTOOLS_EXPORT int32_t TnToolsFini(a_tntools_record* record);
