// A window program built from the shell whose hooks record what the shell
// asks of them, one line each, in the file named by PROBE_RECORD. Its
// command words steer it:
//   stop          app_parse_args sets the program's stop request
//   bad           app_parse_args refuses that word
//   none          app_parse_args returns no settings without naming a word
//   say=text      app_run writes the text as a message
//   wait          app_run keeps the window alive until a stop is requested
//   linger=ms     app_run takes that long to end after the stop was seen
//   result=n      app_run returns n
// PROBE_COMMAND_LINE, when set, stands for the command line the system
// gives; PROBE_PREV_INSTANCE then hands the entry a previous instance, so
// that the shell registers no window classes and no window can be made.
// PROBE_GUI_MAIN calls the main sequence without the process entry.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_data.h"
#include "app_shell.h"
#include "cmdopts.h"
#include "gui_window.h"
#include "msgout.h"
#include "w32/module.h"
#include "w32/sync.h"

const char app_program_name[] = "probe";
const uint16_t app_usage_title_id = 8100;
const uint16_t app_usage_ids[] = {8005, 7927, 0};

namespace {

void record(const std::string& line) {
    const char* path = getenv("PROBE_RECORD");
    if (!path) return;
    if (FILE* f = fopen(path, "a")) {
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
    }
}

struct Settings {
    std::vector<std::string> words;
};

} // namespace

void app_startup_hook() { record("startup"); }

void app_gui_params(int, a_window_parms* parms) {
    record("gui_params show " + std::to_string(parms->showCommand));
    static char title[] = "Probe";
    static char class_text[] = "Probe text";
    parms->title = title;
    parms->classText = class_text;
    if (getenv("PROBE_PROGRESS")) parms->flags |= WINDOW_PROGRESS;
}

void* app_parse_args(int argc, char** argv, a_common_opts* opts, int* bad) {
    std::string line = "parse_args";
    for (int i = 0; i < argc; ++i) line += std::string(" [") + argv[i] + "]";
    record(line);
    auto* settings = new Settings;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "stop") opts->programFlags |= OPT_PROGRAM_STOP;
        if (word == "bad" || word == "none") {
            *bad = word == "bad" ? i : -1;
            delete settings;
            return nullptr;
        }
        settings->words.push_back(word);
    }
    return settings;
}

int32_t app_run(void* data) {
    record("run");
    int32_t result = 0;
    for (const std::string& word : static_cast<Settings*>(data)->words) {
        if (word.rfind("say=", 0) == 0) msgout_write(word.c_str() + 4);
        if (word == "wait") {
            record("waiting");
            while (msg_pump(50)) {
            }
            record("stop seen");
        }
        if (word.rfind("linger=", 0) == 0) Sleep(DWORD(strtoul(word.c_str() + 7, nullptr, 0)));
        if (word.rfind("result=", 0) == 0) result = int32_t(strtol(word.c_str() + 7, nullptr, 0));
    }
    record("run end " + std::to_string(result));
    return result;
}

void app_free_settings(void* data) {
    record(data ? "free_settings" : "free_settings none");
    delete static_cast<Settings*>(data);
}

void app_service_stop() { record("service_stop"); }
void app_service_pause() { record("service_pause"); }
void app_service_continue() { record("service_continue"); }

const char* app_service_trace(const char* text) {
    record(std::string("trace ") + text);
    return text;
}

int main() {
    if (getenv("PROBE_GUI_MAIN")) return int(gui_main(GetModuleHandleA(nullptr), nullptr, "", SW_SHOWDEFAULT) & 0xFFFF);
    HINSTANCE prev = getenv("PROBE_PREV_INSTANCE") ? GetModuleHandleA(nullptr) : nullptr;
    if (const char* line = getenv("PROBE_COMMAND_LINE"))
        return app_entry(GetModuleHandleA(nullptr), prev, line, SW_SHOWDEFAULT);
    return app_posix_main();
}
