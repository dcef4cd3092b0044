// The application shell of the window programs: the process entry, the
// main sequence, the command words, and the hooks through which a program
// plugs its own work into the shell.
#pragma once

#include <cstdint>

#include "app_hooks.h"
#include "cmdopts.h"
#include "w32/window.h"
#include "window_parms.h"

// The process entry; the process's exit code (1 in service mode).
int app_entry(HINSTANCE instance, HINSTANCE prev_instance, const char* command_line, int show);
// Runs gui_main with the entry's arguments (on the entry's thread, or as
// the service's main thread) and tells the service how it went.
int32_t app_main_thread();
DWORD WINAPI app_main_thread_routine(LPVOID unused);
// The main sequence; the low 16 bits of its result are the exit code.
int32_t gui_main(HINSTANCE instance, HINSTANCE prev_instance, const char* command_line, int show);
// The process entry of a window program on this system: the command line
// the system gives (without the program's own word) and the default show
// command.
int app_posix_main();

// Splits the command string in place into words after word 0 (blank, CR
// and LF separate; double quotes group; backslash escapes a double quote).
// The vector ends with a null entry and is freed with cmdline_free; the
// words stay in the string. Returns the word count (0 when out of memory).
int cmdline_split(char* command, const char* word0, char*** vector);
void cmdline_free(char** vector);
// The command line after word 0 and the separators that follow it.
char* cmdline_after_word0(char* line);

// The stop request, set by closing the main window, by msg_pump, after the
// usage and by a service stop; read by every thread.
bool app_stop_requested();
void app_request_stop();
void app_clear_stop();
// True when no one can close a window that waits to be read: the program
// runs as a service, or its standard input is not a terminal (a script, a
// service manager). The usage text and a failed run then end the program
// at once with its code instead of waiting for the window to be closed.
bool app_nobody_to_close();
// Running as a service and its name (from -hv).
void service_set_name(const char* name);
