// twserver's command line: the hooks that make, fill and free its engine
// parameter block, and the settings that live beside the block.
#pragma once

#include <cstdint>

#include "app_hooks.h"
#include "cmdopts.h"
#include "sync_engine.h"
#include "window_parms.h"

// Settings of twserver outside the engine parameter block.
struct a_srv_settings {
    char title[40];           // window title (message 9717)
    char classText[256];      // class text (message 9018)
    int32_t bitmapId;         // 200, or 201 for Japanese
    uint8_t helpRequested;    // -?
    int32_t connectWordIndex; // the word that holds the connection string, 0 when none
};
a_srv_settings* srv_settings();

// The block for the command words, or null for the usage; *bad is then the
// index of the word at which parsing stopped (argc when the words ran out,
// e.g. without -c). Sets the common options' close-when-done bit. The
// shell reaches it through the hook app_parse_args.
a_engine_parms* srv_parse_args(int argc, char** argv, a_common_opts* opts, int* bad);
// Frees the stream list with every specification still in it, the owned
// texts and the block. Null is ignored. The hook app_free_settings.
void srv_free_settings(a_engine_parms* parms);
// Sets the window title to message 9717 unless one is set already.
void srv_default_title();

// Appends a zeroed stream specification with that text and word index to
// the block's stream list; false when memory runs out.
bool srv_add_stream(a_engine_parms* parms, char* text, int32_t word_index);
