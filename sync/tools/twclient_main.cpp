// twclient: synchronizes a remote database with a running server. The
// shell runs the program through its hooks; the command line is
// client_args, the run client_run over the tools library.

#include <cstdio>
#include <cstdlib>

#include "app_hooks.h"
#include "app_shell.h"
#include "client_args.h"
#include "gui_window.h"

void app_startup_hook() {}
void app_service_stop() {}
void app_service_pause() {}
void app_service_continue() {}
const char* app_service_trace(const char* text) { return text; }

int32_t app_run(void* settings) {
    return client_run(static_cast<a_client_parms*>(settings), reinterpret_cast<uintptr_t>(gui_main_window()));
}

extern "C" void mem_out_of_memory(const char* text) {
    puts(text);
    fflush(stdout);
    exit(1);
}

int main() { return app_posix_main(); }
