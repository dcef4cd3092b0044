// Server messages and DB-Library errors of every connection, queued per
// connection in a process-wide slot table until a request reports them.
//
// DB-Library calls the driver's two handlers during its calls; they queue
// what passes the filter under the slot of the connection (or of the connect
// in progress). The request that caused them then turns the most severe one
// into its answer.
#pragma once

#include <cstdint>

#include "host_request.h"

constexpr int kMssMessageSlots = 500;

// kinds of a queued message
constexpr int32_t kMssDbLibError = 1;
constexpr int32_t kMssServerMessage = 2;

struct MssQueuedMessage {
    MssQueuedMessage* next;
    int32_t kind;
    int32_t number;
    int32_t severity;
    char* text; // local heap
};

void ClearMessageSlots();
// The lowest free slot, claimed; -1 when all are in use. Claiming the first
// slot of the process sets DB-Library up with the driver's handlers.
int16_t ClaimMessageSlot();
void BindMessageSlot(void* connection, int16_t slot);
void ReleaseMessageSlot(int16_t slot);
MssQueuedMessage* FirstOrNextMessage(int16_t slot, MssQueuedMessage* message);
void FreeQueuedMessage(int16_t slot, MssQueuedMessage* message);
void QueueMessage(void* connection, int32_t severity, int32_t number, const char* text, int32_t kind);

// The slot of the record: its context's, or the one of the connect that is
// running for it.
int16_t MessageSlotOf(const HostRequest* record);
// The slot a connect has claimed while it has no context yet (-1: none).
void SetConnectSlot(int16_t slot);

// Keeps only the most severe queued message of the record's slot and
// answers it (still queued); show-plan lines go to the context's show-plan
// text for request 98 and are dropped otherwise. Null when nothing is left.
MssQueuedMessage* TakeWorstMessage(HostRequest* record);
// The most severe message becomes the record's answer; without one a
// default failure text, unless the record holds an answer already.
void ReportServerMessage(HostRequest* record);
// The default failure text with 999, the slot table untouched (a record
// without a context has no slot of its own).
void MssLoadDefaultFailure(HostRequest* record);
// Takes the worst message and frees it: a failure that is not reported.
void DiscardServerMessages(HostRequest* record);

// For the tests: whether a slot is claimed, and its bound connection.
bool MessageSlotInUse(int16_t slot);

// Sets DB-Library up and installs the driver's two handlers (mss_handlers.cpp).
void InstallMessageHandlers();
