// twclient's command line: the client parameter block it fills for the
// tools library, and the connection dialog when -c is not given.
#pragma once

#include <cstdint>

#include "client_parms.h"
#include "cmdopts.h"
#include "window_parms.h"

// The block for the command words, or null for the usage (*bad is then
// the index of the offending word, or -1 when no one word is at fault).
// The -c text is copied into a 512-byte buffer of the block's own; without
// -c that buffer goes to the connection dialog (owner 0), and a cancel
// there sets the common options' stop bit, so that the shell ends before
// running. Sets the rotation extension of the log to "TWC".
a_client_parms* client_parse_args(int argc, char** argv, a_common_opts* opts, int* bad);
// Frees what the block owns (the connection buffer wiped first) and the
// block; a block below version 7010 owns nothing. Null is ignored.
void client_free_settings(a_client_parms* parms);

// The window's title (message 9433), its class text and the progress bar.
void client_gui_params(a_window_parms* parms);

// Runs the synchronization through the tools library; after result 248
// the connection dialog asks (over the owner window) and, when the person
// accepts, the tools library runs again; a cancel there gives 1. The
// result is the tools library's, its low 16 bits sign-extended.
int32_t client_run(a_client_parms* parms, uintptr_t owner);

// Shows the usage text; 0. The tools library calls it through the block.
extern "C" __attribute__((visibility("default"))) int32_t UsageCallback(const char* text);
