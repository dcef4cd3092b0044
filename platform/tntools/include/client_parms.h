// The client parameter block: what twclient's command line decided, read
// by the tools library tntools (which carries out the synchronization) and
// by the connection dialog tnconn. Its layout is an interface between the
// three: byte-packed, every pointer a 32-bit word on the 32-bit target.
#pragma once

#include <cstdint>

// Text callbacks of the program (message, error, confirm, log, title,
// progress text); the result is the callback's answer.
typedef uint16_t (*a_client_text_fn)(const char* text);
// Keeps the program's window alive for the milliseconds; 0 once a stop
// was asked for (the window was closed).
typedef uint16_t (*a_client_queue_fn)(uint32_t milliseconds);
// The progress bar: a position of a range (the range is set when it is
// not 0).
typedef uint16_t (*a_client_progress_fn)(int32_t position, int32_t range);
// Shows the program's usage text; 0.
typedef int32_t (*a_client_usage_fn)(const char* text);

// version of a block made by this program; blocks from 7010 on own the
// texts that flags3 marks.
enum { CLIENT_PARMS_VERSION = 7020, CLIENT_PARMS_OWNING_VERSION = 7010 };

// dialogShown when the connection dialog was shown while parsing.
enum { CLIENT_DIALOG_SHOWN = 2702 };

// The size of the connection buffer that the dialog fills.
enum { CLIENT_CONNECT_BUFFER = 512 };

// Bits of flags1.
enum {
    CLIENT_F1_VERBOSE = 0x01,      // -v
    CLIENT_F1_TRACE_ROWS = 0x02,   // -hd, -hj
    CLIENT_F1_TRACE_PROTO = 0x10,  // -hp, -hj
    CLIENT_F1_TRACE_NET = 0x20,    // -hx, -hj
    CLIENT_F1_TRACE = 0x40,        // -hr, -hp, -hj
    CLIENT_F1_UPLOAD_FILE = 0x80,  // -hob, -hof
};
// Bits of flags2.
enum {
    CLIENT_F2_SEND = 0x01,         // set; cleared by -hof
    CLIENT_F2_PING = 0x02,         // -p
    CLIENT_F2_UPLOAD_ONLY = 0x04,  // -u
    CLIENT_F2_DOWNLOAD_ONLY = 0x08,// -d
    CLIENT_F2_TRUST_REMOTE = 0x10, // -r, -rb
    CLIENT_F2_IGNORE_IDLE = 0x20,  // -hii
};
// Bits of flags3.
enum {
    CLIENT_F3_OWN_CONNECT = 0x01,  // connectString is the program's 512-byte buffer
    CLIENT_F3_OWN_TEXTS = 0x04,    // publication and the option texts belong to the block
    CLIENT_F3_ONCE = 0x08,         // -is
    CLIENT_F3_SHOW_EXTENDED = 0x10,// -eh
    CLIENT_F3_NEW_PASSWORD = 0x20, // -mn
    CLIENT_F3_ASK = 0x40,          // set; cleared by -a
    CLIENT_F3_TRUST_SERVER = 0x80, // -ra
};
// Bits of flags4.
enum {
    CLIENT_F4_SIZE = 0x01,         // -x
    CLIENT_F4_HIDE_CONNECT = 0x02, // set; cleared by each "c" after -v
    CLIENT_F4_HIDE_DETAILS = 0x04, // set; cleared by each "p" after -v
};

#pragma pack(push, 1)

struct a_client_parms {
    uint16_t version;                     // CLIENT_PARMS_VERSION
    char* connectString;                  // -c (a copy in the owned buffer), or the dialog's buffer
    char* publication;                    // the first -n
    char* argument;                       // the word that is not an option
    char* eValue;                         // -e
    char* iValue;                         // -i
    char* hirValue;                       // -hir
    char* hoFile;                         // -hof, -hob
    a_client_text_fn confirmCallback;
    a_client_text_fn errorCallback;
    a_client_text_fn messageCallback;
    a_client_text_fn logCallback;
    uint32_t reserved46;
    int32_t wValue;                       // -w
    uint8_t flags1;
    uint8_t flags2;
    a_client_text_fn titleCallback;
    char* programTitle;                   // "TWClient"
    a_client_queue_fn messageQueueCallback;
    a_client_text_fn progressTextCallback;
    a_client_progress_fn progressIndexCallback;
    char** argv;                          // the command words
    uint32_t reserved80;
    uint8_t flags3;
    uint8_t flags4;
    int32_t dialogShown;                  // CLIENT_DIALOG_SHOWN, else 0
    char* mpValue;                        // -mp
    char* mnValue;                        // -mn, null when empty
    char* mvValue;                        // -mv
    int32_t publicationCount;             // further -n values
    char** publications;                  // the further -n values
    a_client_usage_fn usageCallback;
    int32_t xSize;                        // -x size in bytes
};

#pragma pack(pop)
