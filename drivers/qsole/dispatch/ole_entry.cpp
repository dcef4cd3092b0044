// The driver's exports: the entry routine of every request, registration
// with the host, and the library entry.

#include "driver_module.h"
#include "ole_dispatch.h"
#include "qsvm/qsvm.h"
#include "w32/module.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) KeepDriverInstance(instance);
    return 1;
}

DRIVER_EXPORT int32_t QS_DB_Rout(HostRequest* record) {
    DispatchRequest(record);
    return 0;
}

DRIVER_EXPORT int32_t DllRegisterServer() { return qsvm_RegisterDbInterface("OLE", "Microsoft OLE DB"); }

DRIVER_EXPORT int32_t DllUnregisterServer() { return qsvm_UnregisterDbInterface("OLE"); }

DRIVER_EXPORT int32_t WEP(int32_t) { return 1; }
