// The driver's exports: the entry routine of every request, registration
// with the host, and the library entry.

#include "ole_dispatch.h"
#include "ole_module.h"
#include "qsvm/qsvm.h"
#include "w32/module.h"

#define QSOLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

HINSTANCE g_instance = nullptr;

// The library entry, as the loader calls it when the library comes and goes.
__attribute__((constructor)) void Attach() {
    DllMain(w32_module_from_address(reinterpret_cast<const void*>(&Attach)), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void Detach() { DllMain(g_instance, DLL_PROCESS_DETACH, nullptr); }

} // namespace

HINSTANCE OleModuleInstance() { return g_instance; }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_instance = instance;
    return 1;
}

QSOLE_EXPORT int32_t QS_DB_Rout(HostRequest* record) {
    DispatchRequest(record);
    return 0;
}

QSOLE_EXPORT int32_t DllRegisterServer() { return qsvm_RegisterDbInterface("OLE", "Microsoft OLE DB"); }

QSOLE_EXPORT int32_t DllUnregisterServer() { return qsvm_UnregisterDbInterface("OLE"); }

QSOLE_EXPORT int32_t WEP(int32_t) { return 1; }
