// The driver's string table; the module's instance handle, through which
// it is found, is driver_module.h's.
#pragma once

#include "driver_module.h"
#include "w32/base.h"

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

struct HostRequest;
// A string of the table becomes the record's message; the request fails
// (returnCode 999). LoadRequestMessage (driver_module.h) gives one that
// names the record's request code.
void MssLoadMessage(HostRequest* record, UINT id);
