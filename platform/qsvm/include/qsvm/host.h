// The host's side of the runtime: its heaps, its drivers and records, the
// trace and the counters that tests read.
#pragma once

#include "qsvm/qsvm.h"

struct HostDriver;

// A heap; name is for messages.
QSVM_EXPORT HostHeap* qsvm_HeapCreate(const char* name);
// Frees the heap with whatever blocks it still holds.
QSVM_EXPORT void qsvm_HeapDestroy(HostHeap* heap);
// Blocks allocated and not yet freed.
QSVM_EXPORT uint32_t qsvm_HeapLiveBlocks(const HostHeap* heap);
// Frees refused on this heap: a block of another heap, a block freed
// before, no block at all. A null heap gives the count of all heaps.
QSVM_EXPORT uint32_t qsvm_HeapMisuse(const HostHeap* heap);
// Objects of qsvm_New not yet deleted.
QSVM_EXPORT uint32_t qsvm_ObjectsLive();
// Breaches of the generated-SQL room contract so far.
QSVM_EXPORT uint32_t qsvm_SqlTextViolations();

// Loads a driver by its identifier (qsvm_DriverModule) or by its file (a
// path, or a name looked for beside the program); null when it cannot be
// loaded or has no QS_DB_Rout.
QSVM_EXPORT HostDriver* qsvm_DriverLoad(const char* identifierOrFile);
QSVM_EXPORT void qsvm_DriverUnload(HostDriver* driver);
// Calls the driver file's DllRegisterServer (DllUnregisterServer); its
// answer, or -1 when the file or the entry is missing.
QSVM_EXPORT int32_t qsvm_DriverRegister(const char* file);
QSVM_EXPORT int32_t qsvm_DriverUnregister(const char* file);
// The module file a registered identifier names; its length, 0 when the
// identifier is not registered.
QSVM_EXPORT uint32_t qsvm_RegisteredModule(const char* identifier, char* buffer, uint32_t size);
// The module file of a driver identifier: the registered one, else the one
// the list of drivers installed beside the runtime (qsvm_drivers.ini, made
// when the drivers are built) names; its length, 0 when neither knows it.
QSVM_EXPORT uint32_t qsvm_DriverModule(const char* identifier, char* buffer, uint32_t size);

// A new zero-filled record on the heap, served by the driver.
QSVM_EXPORT HostRequest* qsvm_RecordNew(HostDriver* driver, HostHeap* heap);
// Frees a record with its texts, descriptors and statement list.
QSVM_EXPORT void qsvm_RecordDelete(HostRequest* record);
// Sets a text field of the record (one of its char* fields) to a heap copy
// of the text, freeing the old one.
QSVM_EXPORT void qsvm_RecordSetText(HostRequest* record, char** field, const char* text);
// Runs one request through the record's driver; answers returnCode.
QSVM_EXPORT int32_t qsvm_Send(HostRequest* record, int32_t requestCode);
// Frees the record's statementList with its statements.
QSVM_EXPORT void qsvm_StatementListFree(HostRequest* record);

// Starts writing the trace to a file (appended) and enables it; 0, or -1.
// The environment variable QSVM_TRACE names a file to trace to from the
// start.
QSVM_EXPORT int32_t qsvm_TraceStart(const char* path);
QSVM_EXPORT void qsvm_TraceStop();

QSVM_EXPORT void qsvm_SetMode(int32_t mode);

// The host's own work during a driver's wait (qsvm_Yield): called with the
// environment the driver passed; it leaves *busy 0 when the driver should
// stop waiting for the host. Without one, qsvm_Yield lets the driver go on
// at once. Answers the handler it replaces.
typedef void (*HostYieldHandler)(void* environment, int32_t* busy);
QSVM_EXPORT HostYieldHandler qsvm_SetYieldHandler(HostYieldHandler handler);
