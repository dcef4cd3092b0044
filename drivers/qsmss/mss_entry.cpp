// The driver's exports: the entry routine of every request, registration
// with the host, and the library entry.

#include "driver_module.h"
#include "mss_dispatch.h"
#include "mss_messages.h"
#include "mss_module.h"
#include "qsvm/qsvm.h"
#include "w32/module.h"
#include "w32/resource.h"

int MssLoadString(UINT id, char* buffer, int size) { return LoadStringA(DriverInstance(), id, buffer, size); }

void MssLoadMessage(HostRequest* r, UINT id) {
    MssLoadString(id, r->messageText, kHostMessageSize - 1);
    r->returnCode = 999;
}

// Process attach keeps the instance handle and clears the server-message
// slots; the other reasons do nothing.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        KeepDriverInstance(instance);
        ClearMessageSlots();
    }
    return 1;
}

DRIVER_EXPORT int32_t QS_DB_Rout(HostRequest* record) {
    MssDispatchRequest(record);
    return 0;
}

DRIVER_EXPORT int32_t DllRegisterServer() { return qsvm_RegisterDbInterface("MSS", "MS SQL Server"); }

DRIVER_EXPORT int32_t DllUnregisterServer() { return qsvm_UnregisterDbInterface("MSS"); }

DRIVER_EXPORT int32_t WEP(int32_t) { return 1; }
