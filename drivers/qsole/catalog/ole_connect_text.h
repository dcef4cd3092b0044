// The connect-parameter text the Data Sources dialog hands the host.
#pragma once

#include "host_request.h"

// "PROVIDER='p',DATASOURCE='d',PROVIDERSTRING='x',PROMPT='DBPROMPT_COMPLETE'"
// (without the PROVIDERSTRING item when the extended properties are empty)
// as a new block of the heap (tag 0). Each value stands between single
// quotes with every quote in it doubled, which is how the host's parameter
// parser reads a quote inside a value: whatever the user typed stays one
// value and can add no item of its own. Null when there is no memory.
char* OleBuildConnectText(HostHeap* heap, const char* provider, const char* dataSource, const char* extended);
