// What every driver module has: the marker of its exports, the instance
// handle its library entry keeps, and the messages of its string table
// that name a request.
#pragma once

#include "w32/base.h"

struct HostRequest;

// An export of the driver library, which the host finds by name.
#define DRIVER_EXPORT extern "C" __attribute__((visibility("default")))

// The driver's library entry, which each driver defines. It is called with
// the module's handle when the library is loaded (DLL_PROCESS_ATTACH) and
// when it goes (DLL_PROCESS_DETACH), and keeps the handle at attach.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

// The module's instance handle as the library entry kept it: the string
// table, dialogs and menus of the driver are found through it.
HINSTANCE DriverInstance();
void KeepDriverInstance(HINSTANCE instance);

// String id of the module, formatted with the record's request code,
// becomes the record's message; returnCode 999 and result 0.
void LoadRequestMessage(HostRequest* record, UINT id);
