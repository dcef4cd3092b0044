// twserver: the synchronization server. The shell runs the program through
// its hooks; the run itself is srv_run, the command line srv_args.

#include "app_hooks.h"
#include "app_shell.h"

void app_startup_hook() {}
void app_service_pause() {}
void app_service_continue() {}
const char* app_service_trace(const char* text) { return text; }

int main() { return app_posix_main(); }
