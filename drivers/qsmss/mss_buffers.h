// Column buffers and server cursor fetching: the host's array of column
// buffers (columnBuffers) counted, described, bound and fetched into, on
// the pending result or, on a cursor context, on the record's server
// cursor, which the scrolling fetches move through.
#pragma once

#include "host_request.h"

void CountCursorColumns(HostRequest* record);    // 53
void DescribeBufferColumns(HostRequest* record); // 54
void BindBufferColumns(HostRequest* record);     // 55
void FetchBufferRow(HostRequest* record);        // 56
void CursorFetchFirst(HostRequest* record);      // 164
void CursorFetchPrevious(HostRequest* record);   // 165
void CursorFetchLast(HostRequest* record);       // 168
// Requests 166 and 167 would ask for row 0 (no row number or offset
// reaches the driver): they answer "not supported".
void CursorFetchUnsupported(HostRequest* record);

// One fetch of the record's cursor (a DB-Library fetch type) into the
// column buffers.
void CursorFetch(HostRequest* record, int fetchType);
