// What the message output needs of the window layer and the service
// support; the window programs get these from the main window, console
// dialog and service modules.
#pragma once

#include <cstdint>

// Appends text to the console dialog's output control (nothing once the
// main window is closing).
void gui_console_write(const char* text, int length);
// Sets the main window's title; 1.
int msgout_set_title(const char* text);
// Keeps the window alive for the given time; 1 to go on, 0 when a stop is
// requested. It returns early (1) when another thread wakes it.
int msg_pump(uint32_t milliseconds);
// Wakes a msg_pump waiting on the thread of that id, so that it looks at
// once at what changed (a run that ended) instead of at its next tick.
void msg_pump_wake(uint32_t thread_id);
// The progress bar (position, and first the range 0 ... range when range
// is not 0) and the status line under it; nothing without a progress bar.
void gui_progress_index(int32_t position, int32_t range);
void gui_progress_text(const char* text);
// A yes/no question box over the main window; true for yes.
bool gui_ask_yes_no(const char* text, const char* title);

// Whether the program runs as a service, and the service's name (null
// when it does not).
bool service_is_running();
const char* service_name();
