// The hooks through which a program plugs its own work into the shell of
// the window programs (and, for the three that twusers needs, into its
// console main). Each program defines them once under these names; the
// settings are the program's own record, which only the program reads.
#pragma once

#include <cstdint>

#include "cmdopts.h"
#include "window_parms.h"

// First act of the process entry.
void app_startup_hook();
// Title, class text, bitmap and progress-bar wish of the main window.
void app_gui_params(int unused, a_window_parms* parms);
// The settings of the run, or null (with *bad the index of the offending
// word, or -1).
void* app_parse_args(int argc, char** argv, a_common_opts* opts, int* bad);
// Runs the program; the low 16 bits of the result become the exit code.
int32_t app_run(void* settings);
// Frees what app_parse_args made; null is ignored.
void app_free_settings(void* settings);
// Service controls.
void app_service_stop();
void app_service_pause();
void app_service_continue();
// Trace texts of the shell and the service support; returns the text.
const char* app_service_trace(const char* text);
