// Service mode of the window programs: the service's main routine and
// control handler, its status reports, the hand-shake with the program's
// main thread, the service's registry value Parameters and the stop.
#pragma once

#include <cstdint>

#include "msg_format.h"
#include "w32/service.h"
#include "w32/window.h"

// The one entry of the dispatcher's table.
inline constexpr char kServiceEntryName[] = "DBSERVER";

void WINAPI service_main(DWORD argc, LPSTR* argv);
void WINAPI service_control(DWORD control);
// Registers service_control for the service and makes the status record
// (own process, stopped); false when the handler cannot be registered.
bool service_register_handler();
// Reports the state; true without a service or before the handler exists.
bool service_set_status(DWORD state, DWORD exit_code, DWORD checkpoint, DWORD wait_hint);
// Start pending with the checkpoint and its wait hint.
void service_start_step(DWORD checkpoint);
// The wait hint of a start checkpoint.
DWORD service_wait_hint(DWORD checkpoint);
void report_started();
void report_start_failed();
void report_main_ended();
// Waits for the done event of the service, then (briefly) for the
// program's main thread to end: the process may end then.
void service_wait_done();
// Reads the value "Parameters" of the service's key under the local
// machine: with a null buffer the size it needs (value length + 1), else
// at most size - 1 bytes, terminated. A failure reports a failed start.
bool service_read_parameters(char* buffer, uint32_t* size);
// Passes the service's own arguments to the program's trace.
void service_trace_args();
// Makes the done event; called before the dispatcher starts.
void service_prepare();
// Writes message id, formatted with the arguments (texts and integers,
// see msg_format.h), to the event log.
void service_vevent(uint16_t id, uint16_t type, a_msg_args args);
template <class... A>
void service_event(uint16_t id, uint16_t type, const A&... args) {
    service_vevent(id, type, msg_args(args...));
}

extern "C" LRESULT CALLBACK TestWndProc(HWND window, UINT message, WPARAM w, LPARAM l);
