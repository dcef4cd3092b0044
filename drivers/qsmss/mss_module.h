// The driver module: the library entry, which keeps the instance handle,
// and the driver's string table.
#pragma once

#include "w32/base.h"

// The library entry: process attach keeps the instance handle and clears
// the server-message slots; the other reasons do nothing. Always 1.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

// Ids of the string table (mss_strings.cpp).
enum MssStringId : UINT {
    kMssInvalidLoginId = 100,
    kMssResultSetNotFound = 103,
    kMssInvalidBinary = 106,
    kMssBinaryTooLong = 107,
    kMssMultipleRows = 108,
    kMssNotLongColumn = 113, // formatted with the column
    kMssParameterCount = 114,
    kMssParameterRange = 115,
    kMssNoReturnStatus = 116,
    kMssResponsePending = 110,
    kMssRequestCancelled = 111,
    kMssRowsPending = 112,
    kMssNullStatement = 117,
    kMssDecimalConversion = 118,
    kMssBadCatalogOwner = 119,
    kMssNoConnection = 120,
    kMssNeedsConnection = 121, // formatted with the request code
    kMssNotSupported = 122,    // formatted with the request code
    kMssTextTooLong = 123,     // formatted with the request code
    kMssNeedsCursor = 124,     // formatted with the request code
    kMssBadName = 125,         // formatted with the name
    kMssNoSqlRoom = 126,
    kMssBadDefinition = 127,   // formatted with the request code
    kMssBadCatalogGrantee = 128,
    kMssCatalogMissing = 102,
    kMssNoWhereClause = 129,
    kMssSecondConnect = 130,
    kMssWriteManyRows = 131,
    kMssNeedsRecord = 132,     // formatted with the request code
    kMssShortDecimalBuffer = 133, // formatted with the request code
    kMssNoObjectId = 5022,
    kMssRequestNotAvailable = 1290,
};

// Loads a string of the table into a buffer of size bytes.
int MssLoadString(UINT id, char* buffer, int size);
// The driver's module: its string table and dialog templates.
HINSTANCE MssInstance();

struct HostRequest;
// A string of the table becomes the record's message; the request fails
// (returnCode 999).
void MssLoadMessage(HostRequest* record, UINT id);
// The same with a string that names the record's request code.
void MssLoadRequestMessage(HostRequest* record, UINT id);
