// Shared parts of the host runtime's implementation.
#pragma once

#include <cstdint>
#include <string>

#include "qsvm/host.h"

struct HostHeap {
    std::string name;
    uint32_t live = 0;
    uint32_t misuse = 0;
};

namespace qsvm {

constexpr unsigned char kFill = 0xA5;

// The heap that qsvm_New and qsvm_Delete use.
HostHeap* object_heap();

// The heap whose live block p is, else null.
HostHeap* owner_of(const void* p);

// Frees p when it is a block of heap; counts a block of another heap as
// misuse and leaves it; ignores anything else (host-owned fields may hold
// texts that are not blocks).
void release(HostHeap* heap, void* p);

// Frees p on the heap that gave it; counts anything else as misuse.
void free_block(void* p);

// Reports a breach of a contract on standard error.
void complain(const std::string& what);

// The driver that serves a record, or null.
HostDriver* driver_of(const HostRequest* record);
int32_t run(HostRequest* record, int32_t code);

// The record's open generated-SQL buffers are closed with it.
void close_sql_texts(HostRequest* record);

// Case-free comparison of ASCII letters.
bool iequals(const char* a, const char* b);

} // namespace qsvm
