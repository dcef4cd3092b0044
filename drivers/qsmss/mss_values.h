// The forms the host receives fetched values in. DB-Library writes each
// value straight into the host's buffer in the bound type; these routines
// then turn in place what the host expects in another form: dates, money
// and decimals, timestamps as "0x..." text, long values behind their
// length, numbers that were bound as text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dblib/dblib.h"
#include "host_request.h"

// One value of a fetched row in its host buffer.
struct FetchedValue {
    uint8_t* data;
    uint32_t length;    // the buffer's length
    uint32_t hostType;
    uint32_t typeCode;
    uint32_t scale;     // column buffers: digits of a float read as a decimal, 0 for 18
    int bindType;       // how DB-Library wrote the value
    int32_t valueLength; // the value's length (0 for an empty one); -1 for null
    int32_t* indicator;  // may be null
};

// Stores the value's indicator (-1 null; the buffer's length once the
// record's returnCode is 2, after a conversion error or a truncated long
// value; else 0) and converts a value whose indicator is 0, and every long
// value that is not null (it gets its length word). columnBuffer
// selects the column-buffer rules: only hostType 9 is a date, and a float
// the host reads as a decimal (typeCode 6) is written as decimal text
// first. A decimal the host cannot hold fails the request with message
// 118; a long value cut to its buffer makes returnCode 2.
void ConvertFetchedValue(HostRequest* record, const FetchedValue& value, bool columnBuffer);
// A decimal's text as the host's decimal, without its last 16 bits; a
// text the host's decimal cannot hold fails the request with message 118.
void DecimalTextToHost(HostRequest* record, uint8_t* target, const char* text);
// The indicator alone, for a value of a buffer of the length given.
inline int32_t FetchedIndicator(const HostRequest* record, uint32_t length, int32_t valueLength) {
    return valueLength < 0 ? -1 : record->returnCode == 2 ? int32_t(length) : 0;
}
// The length of a column's value in the current row, -1 for null: an
// empty text is there with length 0, and only a null has no data. A value
// of another length is read with one call.
inline int32_t FetchedLength(PDBPROCESS dbproc, int column) {
    DBINT length = dbdatlen(dbproc, column);
    return length != 0 || dbdata(dbproc, column) ? length : -1;
}

// A server datetime (days since 1 January 1900, 1/300 seconds since
// midnight) or smalldatetime (days, minutes) as a HostDateTime; the target
// may be the value's own buffer. The twelfth byte is left alone.
void ServerDateToHost(void* target, const void* value, bool small);

// The date of a day count from 1 January 1900 (negative counts before it):
// the year, the month 0 to 11, the day 1 to 31.
void DaysToDate(int32_t days, int32_t* year, int* month, int* day);
// The day count from 1 January 1900 of a date (month 0 to 11); false for
// a date that does not exist or lies outside the server's datetime range.
bool DateToDays(int32_t year, int month, int day, int32_t* days);

// A float read as a decimal: its text with the scale given (0 for 18) or
// the smaller one that keeps within the 18 digits a host decimal holds.
// False for a value that has more than 18 digits before the point.
bool FloatDecimalText(double value, uint32_t scale, char* text, size_t size);
