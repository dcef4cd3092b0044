// The client side of one synchronization session over a stream plug-in,
// in process and with the rows in memory: log in, upload tables, download
// tables, end (platform/twengine's PROTOCOL.md). The server's run tests and
// its benchmark drive many sessions at once with it, without a process or
// a remote database for each; twclient is the program that synchronizes a
// remote database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exchange_wire.h"
#include "stream_plugin.h"
#include "sync_engine.h"

struct a_peer_session {
    std::string user;
    std::string password;
    std::vector<twengine::wire::Table> uploads;
    std::vector<std::string> downloads;   // table names
};

struct a_peer_outcome {
    bool ok = false;
    std::string reason;                   // why the session failed
    uint32_t uploaded = 0;                // as the server counted them
    uint32_t downloaded = 0;
    std::vector<twengine::wire::Table> tables; // the downloaded rows
};

// Opens a connection on the client stream of the plug-in (made from the
// option list), runs the session and closes the connection.
a_peer_outcome peer_synchronize(const a_stream_entries* entries, const a_opt_list* options,
                                const a_peer_session& session);

// A table of `count` rows (id INTEGER, note TEXT) with ids from `first`,
// each note "row <id>".
twengine::wire::Table peer_rows(const std::string& table, int64_t first, int64_t count);

// Makes the table NAME (id INTEGER PRIMARY KEY, note TEXT) in the database
// file when it is missing; false with the reason.
bool peer_make_table(const std::string& database, const std::string& name, std::string& error);

// Adds the user NAME of the consolidated database's file (or sets its
// password; an empty password adds none) through the engine library beside
// the program, as twusers does. The engine's messages and errors go to the
// two callbacks. True when the engine took the user.
bool peer_add_user(const std::string& database, const std::string& name, const std::string& password,
                   a_engine_text_fn message, a_engine_text_fn error);
