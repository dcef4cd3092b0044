// twusers' command line: the engine parameter block it fills.
#pragma once

#include "cmdopts.h"
#include "sync_engine.h"

// The block for the command words, or null for the usage (*bad is then
// the index of the offending word, or argc when no one word is at fault).
// Takes -c, -hi, -hl, -hw, -i, -pc, -pf, -pu, -pp, -v and -?; exactly one
// of -pf and -pu is required, -pp only with -pu. The -pp password is
// copied into the block and wiped from the command words at once. Sets
// the common options' close-when-done bit.
a_engine_parms* users_parse_args(int argc, char** argv, a_common_opts* opts, int* bad);
// Frees the owned texts (wiping the password) and the block. Null is
// ignored.
void users_free_settings(a_engine_parms* parms);
