// The request record: the host keeps one per connection and passes it to a
// driver's QS_DB_Rout for every request; the driver reads the request code
// and arguments from it and writes its answer back. Packed, 1405 bytes on a
// 32-bit target; the gaps are the host's.
#pragma once

#include <cstdint>

#include "host_types.h"
#include "host_codes.h"

constexpr int kHostMessageSize = 1024; // 1023 characters and the terminator

// busyState
constexpr int32_t kBusyIdle = 0;
constexpr int32_t kBusyResponsePending = 1;
constexpr int32_t kBusyCancelled = 2;
constexpr int32_t kBusyRowsPending = 3;

struct HostColumnBuffer;

#pragma pack(push, 1)

struct HostRequest {
    char messageText[kHostMessageSize];
    int32_t requestCode;
    int32_t returnCode;
    void* nativeHandle;
    intptr_t result;
    uint8_t host410[8];
    char recordCreateArea[128];
    char* loginId;
    char* serverName;
    char* loginPassword;
    char* statementText;
    char* databaseName;
    char* connectOption;
    char* userName;
    char* lockText;
    char* connectParameters;
    intptr_t requestArgs[7];
    HostList* resultDescriptors;
    uint32_t columnBufferCount;
    HostColumnBuffer* columnBuffers;
    uint8_t host4e4[4];
    char* ownerName;
    HostHashTable* catalogRowTable;
    uint8_t host4f0[4];
    union {
        uint16_t editStyleArg;
        HostHashTable* storedStyleRows;
    };
    int32_t sqlCode;
    HostHeap* hostHeap;
    void* driverObject;
    HostList* statementList;
    uint8_t host508[4];
    union {
        int32_t asyncFlag;
        int32_t asyncRequested;
    };
    int32_t busyState;
    union {
        int32_t ddlTypeFlag;
        int32_t keepColumnTypes;
    };
    uint8_t host518[2];
    uint8_t promptFlag;
    union {
        uint8_t plainIdentifierFlag;
        uint8_t connectFlag; // qsmss: 1 after every successful connect
    };
    uint8_t host51c[2];
    uint8_t storedRowCount;
    uint8_t host51f[4];
    char* dataSourceText;
    union {
        uint8_t catalogFound;
        uint8_t catalogNoCreate;
    };
    uint8_t catalogChecked;
    uint32_t hostFlags;
    uint32_t heapTag;
    HostList* procedureList;
    HostRequest* parentRequest;
    uint8_t host539[4];
    union {
        uint8_t procedureFlag;
        uint8_t procedureCall;
    };
    uint8_t host53e[1];
    uint8_t catalogCreating;
    uint8_t host540[3];
    union {
        char editStyleQuote;
        char editStyleOwnerQuote;
    };
    uint8_t host544[12];
    void* hostEnvironment;
    union {
        HostRequest* secondRecord;
        HostRequest* blobRecord;
    };
    uint8_t host558[4];
    union {
        HostKeyPosition keyAttributes;
        HostKeyPosition keyStatementPosition;
    };
    char decimalSeparator;
    uint8_t host563[26];
};

#pragma pack(pop)
