// SQL syntax services: whether a name can stand without delimiters, a
// date and time as a literal in the server's date order, and the
// outer-join condition in the server's operator form.
#pragma once

#include "host_request.h"

// A regular identifier: a letter, "_" or a byte of 0x81 or more first,
// then also digits, "#" and "$"; a double-byte character (a lead byte and
// its trail byte) counts as one character anywhere.
bool IsPlainIdentifier(const char* name);

void IsValidIdentifier(HostRequest* record); // 19
void DateTimeLiteral(HostRequest* record);   // 49
void OuterJoinText(HostRequest* record);     // 84
