// The window layer as the message output sees it, for programs without a
// window: the console program twusers, and the tests and fuzz targets that
// link the server's modules without the shell. Nothing is shown, no
// question is answered yes, and there is no service.

#include <cstdint>

void gui_console_write(const char*, int) {}
int msgout_set_title(const char*) { return 1; }
int msg_pump(uint32_t) { return 1; }
void msg_pump_wake(uint32_t) {}
void gui_progress_index(int32_t, int32_t) {}
void gui_progress_text(const char*) {}
bool gui_ask_yes_no(const char*, const char*) { return false; }
bool service_is_running() { return false; }
const char* service_name() { return nullptr; }
