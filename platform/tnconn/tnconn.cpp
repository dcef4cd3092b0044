// The exported entry of the connection dialog library.

#include "tnconn.h"

#include <unistd.h>

#include "console_prompt.h"

namespace {
a_tnconn_hook g_hook = nullptr;
}

TNCONN_EXPORT void tnconn_set_hook(a_tnconn_hook hook) { g_hook = hook; }

TNCONN_EXPORT int32_t CPDisplayConnectionParmsWithTwsync(uintptr_t owner, int32_t reserved1, char* buffer,
                                                         int32_t size, int32_t reserved2, int32_t reserved3,
                                                         int32_t reserved4, a_client_parms* parms) {
    if (g_hook) return g_hook(owner, reserved1, buffer, size, reserved2, reserved3, reserved4, parms);
    if (!buffer || size <= 0) return 0;
    // Without a person at a terminal nobody can answer: cancel.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return 0;
    return tnconn::console_ask(stdin, stdout, true, buffer, size_t(size));
}
