// The data-type table: SQL Server's types as the host knows them (driver
// type codes 1 to 24, which are also the string ids of the type names),
// the lookups other parts of the driver make on it, and the requests that
// answer the host's type questions and fill the type lists of dialogs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_request.h"

struct MssTypeRow {
    uint32_t typeCode;      // the driver type code, the string id of its name
    uint32_t hostType;      // the host's type code
    uint32_t maxLength;     // 0: the type takes no length
    uint32_t defaultLength; // default length, or default precision
    int token;              // DB-Library's type token (dbcoltype)
};

// The first row of a driver type code; null when there is none.
const MssTypeRow* FindTypeRow(uint32_t typeCode);
// The driver type code of the first row with the server type token; 0
// when none has it.
uint32_t TypeCodeForToken(int token);
// The driver type code of the first row with the host type code (its low
// 16 bits compared); 0 when none has it.
uint32_t TypeNameIdForHostType(uint32_t hostType);
// The type as DDL text: its name, with (length) or (precision,scale) for
// the types that take them; lengthArg holds the length or precision in its
// low 16 bits and the scale in its high 16 bits. Empty text and false for
// a code the table lacks or a text that needs more than size bytes.
bool FormatTypeName(uint32_t typeCode, uint32_t lengthArg, char* out, size_t size);

// The request handlers.
void TypeMaxLengthRequest(HostRequest* record);     // 17
void TypeHostCodeRequest(HostRequest* record);      // 37
void TypeDefaultLengthRequest(HostRequest* record); // 39
void TypeCodeForTokenRequest(HostRequest* record);  // 15
void TypeNameTextRequest(HostRequest* record);      // 14
void TypeListRequest(HostRequest* record);          // 252
void FillTypeControl(HostRequest* record);          // 16
void SelectTypeInControl(HostRequest* record);      // 12
void TypeOfControlSelection(HostRequest* record);   // 13
