// Text, image and binary values of one row, moved outside the fetch:
// request 120 reads the value of a column (the row chosen by the host's
// from-and-where text) into a block of the host's memory, request 121
// writes a block into such a column. Blocks are a 32-bit length followed by
// that many bytes.
#pragma once

#include <cstdint>

#include "host_request.h"

void SelectLongValue(HostRequest* record); // 120
void UpdateLongValue(HostRequest* record); // 121

// "0x" and two lowercase hexadecimal digits for each byte of the block, a
// new text of 2n + 3 bytes from the heap and tag; null when it cannot be
// had.
char* BinaryToHexText(const void* block, HostHeap* heap, uint32_t tag);

// The WHERE of a statement's tail: the word, followed by a blank, outside
// quotes; null when there is none.
const char* FindWhereClause(const char* tail);
