/*
 * Ties the loader's constructor and destructor hooks to the driver's DllMain and turns string
 * table entries into request messages, both through the one stored module handle.
 */
#include "driver_module.h"

#include <cstdio>

#include "host_request.h"
#include "w32/module.h"
#include "w32/resource.h"

namespace {

HINSTANCE g_instance = nullptr;

// The library entry, as the loader calls it when the library comes and goes.
__attribute__((constructor)) void Attach() {
    // Attach's own address lies inside this library, which is how the module handle is found.
    DllMain(w32_module_from_address(reinterpret_cast<const void*>(&Attach)), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void Detach() { DllMain(g_instance, DLL_PROCESS_DETACH, nullptr); }

} // namespace

HINSTANCE DriverInstance() { return g_instance; }

void KeepDriverInstance(HINSTANCE instance) { g_instance = instance; }

void LoadRequestMessage(HostRequest* r, UINT id) {
    char format[kHostMessageSize];
    LoadStringA(g_instance, id, format, sizeof format);
    snprintf(r->messageText, sizeof r->messageText, format, int(r->requestCode));
    r->returnCode = 999;
    r->result = 0;
}
