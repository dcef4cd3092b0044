// twserver's stream specifications: each -x item (and the default
// "tcpip") names a stream plug-in by type, optionally with the plug-in's
// options in braces, and may put a second plug-in (a security layer or a
// monitor) over that transport.
#pragma once

#include <cstdint>
#include <vector>

#include "stream_bind.h"
#include "sync_engine.h"

struct a_worker;

struct a_stream_spec {
    void* context;                        // the engine's message context
    a_engine_instance* instance;
    char* text;                           // points into the command words
    int32_t number;                       // 1-based position, set when the workers start
    const a_stream_entries* entries;      // of the plug-in the server talks to
    a_stream_context registration;
    a_stream_error* error;
    a_stream_api* api;                    // the outer plug-in when layered
    a_opt_list* options;                  // the outer plug-in's own when layered
    a_stream_handle handle;
    int32_t workerCount;
    a_worker* workers;
    a_stream_counter* counter;            // tcpip, serial and http only
    const a_stream_entries* innerEntries; // the transport when layered
    a_stream_api* innerApi;
    a_opt_list* innerOptions;
    uint8_t secure;                       // masked in the echo, left out of the summary
    int32_t wordIndex;                    // the command word holding the text
};

// The next item of a comma list (the comma becomes a terminator), or null
// at the end. An empty list has one empty item.
char* srv_next_list_item(char** cursor);
// Copies the type (the text before the first '{') into buffer and leaves
// the cursor at the '{' or the end; false when the type has size or more
// characters.
bool srv_stream_type_name(const char** cursor, char* buffer, uint32_t size);
// Loads the plug-in of the type, or of the "dll" option of the given
// option list, for the specification; its entry table, or null after
// message 8123 or 8473.
const a_stream_entries* srv_load_stream_plugin(a_engine_global* global, const char* type,
                                               a_stream_spec* spec, const a_opt_list* options);
// Parses, loads and layers every specification of the block; true when
// any of them failed (each failure has written its message).
bool srv_configure_streams(a_engine_global* global, a_engine_parms* parms);
// The command-line echo (with -v), the verbosity and settings lines and
// the stream summary. Connection strings and specifications that carry
// secrets are masked; control characters of the other words are shown as
// \xHH, here and in the messages of srv_configure_streams.
void srv_log_settings(a_engine_global* global, a_engine_parms* parms);
// Frees the option lists, the counter block, the error record and the
// record, and releases the plug-ins that are still loaded.
void srv_free_stream_spec(a_stream_spec* spec);
// Calls the plug-in's StatsFini entry when it has one, unloads it and
// clears the pointer. Null is ignored.
void srv_release_plugin(a_stream_api** api);
// The specification at index of the block's stream list, or null.
a_stream_spec* srv_stream_at(const a_engine_parms* parms, uint32_t index);
// Frees every specification still in the block's stream list and empties
// the list.
void srv_free_stream_list(a_engine_parms* parms);
// True when the specification carries a secret: a secure type (also when
// a "dll" option names its plug-in), a "security" layer, or an option
// named key, password, pwd or passphrase at any depth.
bool srv_stream_is_secret(const a_stream_spec* spec);
// One flag per command word (index 0 to at least argc): set for the word
// that holds the connection string and for each word that holds a
// specification carrying a secret. Such a word is masked in every text the
// server shows.
std::vector<bool> srv_secret_words(const a_engine_parms* parms);

// The option-parse error routine: kind 0 (out of memory) writes error
// 5076, kind 1 (syntax) error 6847 with the text from the error position.
extern "C" void SStrmOptCallback(int kind, const char* position, void* global);
