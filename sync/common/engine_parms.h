// The engine parameter block (sync_engine.h) as the programs make, check
// and free it. twserver and twusers fill it with their own parsers.
#pragma once

#include <cstdint>

#include "sync_engine.h"

// The defaults: -bn -1, -u 512K, -cr 3, -w 5, -i1, -r 10, -rd 30, -s 10,
// -zu+ and -zs+, character set -3, the exported callbacks of the message
// output, and every processor of the machine.
void parms_init(a_engine_parms* parms, int argc, char** argv);
// Frees the owned texts (the -hw letters and twusers' texts) and clears
// their fields; the password is wiped first. The block itself belongs to
// its owner.
void parms_destroy(a_engine_parms* parms);
// -cn 0 becomes the worker count + 1; -wu above the worker count becomes
// 0; a processor count above the machine's becomes the machine's.
void parms_validate(a_engine_parms* parms);
// Appends -hw letters: pairs of a letter that allowed accepts and '+' or
// '-'. The text grows in steps of 24 bytes. False for any other form (an
// empty one too) or when memory runs out.
bool parms_add_hw_letters(a_engine_parms* parms, const char* letters, bool (*allowed)(char letter));
// The number of processors of the machine (at least 1).
uint32_t parms_cpu_count();
