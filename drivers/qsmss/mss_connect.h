// Connecting a record: its context, the connect, the set-up after it, the
// connection parameters, the current user, cursor contexts and the
// disconnect.
#pragma once

#include "host_request.h"
#include "mss_context.h"

void ConnectServer(HostRequest* record);                                    // request 35
void SetUpConnection(HostRequest* record);                                  // request 3
void ParseProfileParameters(HostRequest* record, const HostParmList* list); // connect, request 170
void ApplyParameterRequest(HostRequest* record);                            // request 170
void ReadCurrentUser(HostRequest* record);                                  // requests 171, 268
void MakeCursorContext(HostRequest* record);                                // request 116
void Disconnect(HostRequest* record);                                       // request 4
void ReadServerVersion(HostRequest* record);
void ReadDateOrder(HostRequest* record);
void ReadDecimalSeparator(HostRequest* record);

// The server version of a version text: the first number's major part
// (at most 3 digits) times 10 plus the first digit after its point; 60
// when the text has no digit.
int16_t ParseServerVersion(const char* text);
// A whole unsigned number of at most 10 digits that fits 31 bits, for the
// text limit; false otherwise.
bool ParseTextLimit(const char* text, uint32_t* value);
// A name for the catalog owner, which goes into catalog statements as it
// stands: a regular identifier (a letter or "_", then letters, digits and
// "_"), or a name in brackets with every "]" in it doubled; at most 32
// characters either way.
bool IsCatalogOwnerName(const char* text);
