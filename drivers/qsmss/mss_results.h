// Result description, binding and fetching: the record's descriptor list
// (resultDescriptors) for the result a statement left pending, the host's
// buffers bound to it, and its rows fetched one by one.
#pragma once

#include "host_request.h"

void DescribeResults(HostRequest* record);       // 22
void BindResults(HostRequest* record);           // 25
void FetchRow(HostRequest* record);              // 23
void FetchRowAcrossResults(HostRequest* record); // 117

// After a row was read: a queued message other than a conversion error
// (severity 4) is reported and false answered; a conversion error is
// reported, returnCode becomes 2, and the row is still converted (true).
bool CheckRowMessages(HostRequest* record);
