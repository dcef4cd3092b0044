// The driver's state of one request record, at the record's driverObject:
// made by a connect (or by request 116 for a cursor context), freed by the
// disconnect. The DB-Library connection itself is the record's
// nativeHandle.
#pragma once

#include <cstdint>

#include "host_request.h"

// flags
constexpr uint8_t kMssDirectExec = 0x01;
constexpr uint8_t kMssProcAssigns = 0x02;
constexpr uint8_t kMssProcRewritten = 0x04;
constexpr uint8_t kMssCursorContext = 0x08;
constexpr uint8_t kMssStaticBind = 0x10;
constexpr uint8_t kMssFmtOnly = 0x20;
constexpr uint8_t kMssDateTimeAllowed = 0x40;
constexpr uint8_t kMssOptSelectBlob = 0x80;

constexpr uint32_t kMssWorkAreaSize = 3500;
constexpr int kMssCatalogOwnerSize = 33; // 32 characters and the terminator

// What request 55 bound a column buffer to, so that a buffer the host moved
// or resized is bound again.
struct MssBoundBuffer {
    void* data;
    int32_t* lengthOut;
    uint32_t length;
    int32_t bindType;
    // A decimal buffer too short for every decimal's text is bound to this
    // text in its place (host heap; null when bound to the buffer itself),
    // so that a fetch never cuts the text the number is read from.
    char* text;
};

struct MssContext {
    char* appName;
    char* hostName;
    int16_t serverVersion; // major * 10 + first minor digit: 60, 65, 70
    uint32_t logTextUpdates;
    void* cursorHandle; // DB-Library cursor of a cursor context
    int32_t cursorRowStatus;
    int32_t cursorScroll;
    int32_t cursorConcurrency;
    char* showPlanText;
    uint32_t showPlanSize;
    uint32_t asyncTimeout; // seconds; 0 no limit
    uint32_t asyncEnabled;
    uint32_t hideSystemProcs;
    char* procExecText;
    char* procDeclareText;
    char* procAssignText;
    char* procResultText;
    uint8_t flags;
    char dateOrder[4];
    char* textLimit; // digits only
    uint32_t procTextSize;
    int16_t messageSlot;
    char catalogOwner[kMssCatalogOwnerSize];
    char* workArea;
    int32_t maxConnect;
    uint32_t pendingRowCount;
    char decimalSeparator;
    uint32_t useAtAtIdentity;
    uint32_t outerJoinStyle; // 1 ANSI
    uint8_t sharedConnection;
    // The driver's own: the column buffers as last bound (host heap).
    MssBoundBuffer* boundBuffers;
    uint32_t boundBufferCount;
    // Who may change the catalog tables the driver creates (host heap;
    // null: nobody is given more than reading).
    char* catalogGrantee;
};

inline MssContext* ContextOf(const HostRequest* r) { return static_cast<MssContext*>(r->driverObject); }
