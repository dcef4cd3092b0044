// The Data Sources dialog of request 227 and the data-link prompt, the
// driver's exports OLEDB_DataSourceProc and CreateDataLink.
#pragma once

#include "com/base.h"
#include "host_request.h"
#include "w32/window.h"

class OleTransaction;

// Request 227: runs dialog 6500 over the record's transaction. After OK the
// record's result holds the connect text (a host-heap block); after
// Cancel returnCode and result are 0.
HRESULT OleRunDataSourceDialog(HostRequest* record, OleTransaction* transaction);

extern "C" __attribute__((visibility("default"))) INT_PTR CALLBACK OLEDB_DataSourceProc(HWND dialog, UINT message,
                                                                                         WPARAM w, LPARAM l);
// Shows the Data Links component's file dialog over the owner window so
// that the user can make a data-link file; the driver keeps nothing of the
// file chosen. S_OK, or the failure of the component or of its prompt
// (DB_E_CANCELED when the user cancels).
extern "C" __attribute__((visibility("default"))) HRESULT CreateDataLink(intptr_t ignored, HWND owner);
