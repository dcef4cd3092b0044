// The driver's exports: the entry routine of every request, registration
// with the host, and the library entry.

#include <cstdio>

#include "mss_dispatch.h"
#include "mss_messages.h"
#include "mss_module.h"
#include "qsvm/qsvm.h"
#include "w32/module.h"
#include "w32/resource.h"

#define QSMSS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

HINSTANCE g_instance = nullptr;

// The library entry, as the loader calls it when the library comes and goes.
__attribute__((constructor)) void Attach() {
    DllMain(w32_module_from_address(reinterpret_cast<const void*>(&Attach)), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void Detach() { DllMain(g_instance, DLL_PROCESS_DETACH, nullptr); }

} // namespace

int MssLoadString(UINT id, char* buffer, int size) { return LoadStringA(g_instance, id, buffer, size); }

HINSTANCE MssInstance() { return g_instance; }

void MssLoadMessage(HostRequest* r, UINT id) {
    MssLoadString(id, r->messageText, kHostMessageSize - 1);
    r->returnCode = 999;
}

void MssLoadRequestMessage(HostRequest* r, UINT id) {
    char format[kHostMessageSize];
    MssLoadString(id, format, sizeof format);
    snprintf(r->messageText, sizeof r->messageText, format, int(r->requestCode));
    r->returnCode = 999;
    r->result = 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_instance = instance;
        ClearMessageSlots();
    }
    return 1;
}

QSMSS_EXPORT int32_t QS_DB_Rout(HostRequest* record) {
    MssDispatchRequest(record);
    return 0;
}

QSMSS_EXPORT int32_t DllRegisterServer() { return qsvm_RegisterDbInterface("MSS", "MS SQL Server"); }

QSMSS_EXPORT int32_t DllUnregisterServer() { return qsvm_UnregisterDbInterface("MSS"); }

QSMSS_EXPORT int32_t WEP(int32_t) { return 1; }
