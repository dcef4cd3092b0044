// twhalt: asks a running twserver to stop by sending it the stop request
// over a TCP stream of the plug-in tnsock.
#pragma once

#include <cstdint>

#include "stream_plugin.h"

// Exit codes besides 0 (the stop went out) and 100, 101 (arguments).
enum {
    HALT_OUT_OF_MEMORY = 1,
    HALT_NO_PLUGIN = 2,  // tnsock could not be loaded
    HALT_NOT_SENT = 3,   // no server took the stop request
};

// Prints the version line, checks the arguments and sends the stop; the
// exit code.
int halt_main(int argc, char** argv);
// 0 without arguments; otherwise prints "Usage: twhalt" and gives 101
// when the first argument is an option ('-' or '/'), else 100.
int halt_check_args(int argc, char** argv);
// Registers with the plug-in, creates a client stream from ";_client_=1"
// (the plug-in's default server), opens it and writes the two bytes
// FF FF; true when both went out. Without a context from Register nothing
// else is called; a stream that cannot be made is not destroyed. The plug-in's reason for a failure is
// copied to reason (size bytes, terminated) when it gave one.
bool halt_send_stop(const a_stream_entries* entries, char* reason, uint32_t size);
