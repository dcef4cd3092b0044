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
// The driver's module (its exports and resources), null for no driver.
QSVM_EXPORT HMODULE qsvm_DriverHandle(HostDriver* driver);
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

// --- The host's property view, image lists and tree views -----------------

// One property of a collection as the host's property view shows it. The
// texts stay the collection's. valueKind: 0 none, 1 text, 2 number, 3
// choices.
struct HostPropertyView {
    const char* name;
    const char* descriptor;
    int32_t kind;
    int32_t valueKind;
    const char* text;
    int32_t number;
    int32_t choiceCount;
    const char* choices;
    const char* selection;
};
// The number of properties of a collection of qsvm_PropertyArrayCreate, -1
// for anything else.
QSVM_EXPORT int32_t qsvm_PropertyCount(IUnknown* collection);
// 0, or -1 for an index outside the collection.
QSVM_EXPORT int32_t qsvm_PropertyRead(IUnknown* collection, int32_t index, HostPropertyView* view);
// What a user types or chooses in the property view: a property with one
// value takes the text (null: no value), one with choices takes it as its
// selection (choices joined with "|"). 0, or -1 for an index outside the
// collection.
QSVM_EXPORT int32_t qsvm_PropertyEdit(IUnknown* collection, int32_t index, const char* text);
// The host's string, value, property and collection objects not yet released.
QSVM_EXPORT uint32_t qsvm_PropertyObjectsLive();

// An image list of the host; images are counted, not kept.
QSVM_EXPORT void* qsvm_ImageListCreate();
QSVM_EXPORT int32_t qsvm_ImageListCount(void* imageList);
QSVM_EXPORT void qsvm_ImageListDestroy(void* imageList);

// A host tree view over a tree-view window, with its image list: the owner
// object that request 57 hands a driver's item to (IHostTreeOwner). Each
// item gets a node at the root with its label and adds its images.
QSVM_EXPORT IHostTreeOwner* qsvm_TreeHostCreate(HWND tree, void* imageList);
// Opens a node: the item it belongs to expands it, told whether this is the
// first opening of the item's own node. Answers the item's HRESULT
// (E_INVALIDARG for a node of no item).
QSVM_EXPORT int32_t qsvm_TreeHostExpand(IHostTreeOwner* owner, HTREEITEM node);
// Refreshes a node: the item removes its children; the item's own node
// then counts as never opened.
QSVM_EXPORT int32_t qsvm_TreeHostRefresh(IHostTreeOwner* owner, HTREEITEM node);
// The context menu of a node: the item's menu for its own node, the node
// menu for the others; *menu null when there is none.
QSVM_EXPORT int32_t qsvm_TreeHostMenu(IHostTreeOwner* owner, HTREEITEM node, HMENU* menu);
// The items the owner holds, in the order they came.
QSVM_EXPORT int32_t qsvm_TreeHostItemCount(IHostTreeOwner* owner);
