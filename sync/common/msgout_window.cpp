// The output routines of the window programs: the console dialog, the log
// file, the event log and a question box. A console program links its own
// routines of these names instead, so this file holds nothing else.

#include <cstring>
#include <string>

#include "gui.h"
#include "lang.h"
#include "msgout.h"
#include "w32/eventlog.h"

namespace {
constexpr uint16_t kConfirmTitleMessage = 5648;
}

int msgout_write(const char* text) {
    std::string line = text ? text : "";
    line += '\n';
    gui_console_write(line.c_str(), int(line.size()));
    log_write(text);
    return 0;
}

int msgout_error(const char* text) {
    log_event(text, EVENTLOG_ERROR_TYPE);
    return msgout_write(text);
}

int msgout_confirm(const char* text) {
    if (service_is_running()) return 1;
    char title[256];
    msg_text(kConfirmTitleMessage, title, sizeof title);
    return gui_ask_yes_no(text, title) ? 1 : 0;
}

int msgout_log_only(const char* text) {
    if (log_write(text)) return 0;
    return msgout_write(text);
}

int msgout_write_everywhere(const char* text) {
    log_event(text, EVENTLOG_INFORMATION_TYPE);
    gui_console_write(text ? text : "", int(strlen(text ? text : "")));
    log_write(text);
    return 0;
}
