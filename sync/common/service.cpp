// Service mode: the service's main routine, its control handler and status
// reports, the start of the program's main thread and the orderly stop.

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "app_shell.h"
#include "gui_window.h"
#include "lang.h"
#include "msgout.h"
#include "service.h"
#include "thread.h"
#include "w32/eventlog.h"
#include "w32/registry.h"
#include "w32/system.h"


namespace {

constexpr uint32_t kMainThreadStack = 64 * 1024;
constexpr DWORD kStopCheckpoint = 20000;
constexpr DWORD kStopWaitHint = 3000;
// How long a stop waits for the program's main thread to end.
constexpr DWORD kStopWaitLimit = 30000;
// How long the entry waits for the main thread after the service is done.
constexpr DWORD kMainEndWaitLimit = 5000;
constexpr DWORD kAllControls = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;

struct StartStep {
    DWORD checkpoint;
    DWORD waitHint;
};
constexpr StartStep kStartSteps[] = {
    {0, 1000},     {10020, 1000}, {10040, 1000}, {10060, 5000}, {10080, 90000}, {10140, 1000}, {10160, 3000000},
    {10180, 1000}, {10200, 1000}, {11000, 1000}, {20000, 1000}, {20020, 1000},  {50000, 0},
};

struct a_service_state {
    // The stop event is signalled from the handler's and the main thread
    // while the service's own thread may close it: one lock covers both.
    std::mutex stopLock;
    HANDLE stopEvent = nullptr;
    HANDLE startedEvent = nullptr;
    HANDLE doneEvent = nullptr;
    HANDLE mainEndedEvent = nullptr;
    std::atomic<bool> startResult{false};
    std::atomic<bool> startReported{false};
    std::atomic<bool> mainStarted{false};
    std::mutex statusLock;
    SERVICE_STATUS status{};
    std::atomic<SERVICE_STATUS_HANDLE> statusHandle{nullptr};
    DWORD argc = 0;
    char** argv = nullptr;
    bool desktop = true;
};

a_service_state g_service;

void trace(const char* text) { app_service_trace(text); }

void trace_args(const char* title, DWORD argc, char** argv) {
    std::string text = title;
    for (DWORD i = 0; argv && i < argc; ++i) {
        text += argv[i] ? argv[i] : "";
        text += ' ';
    }
    trace(text.c_str());
}

DWORD current_state() {
    std::lock_guard lock(g_service.statusLock);
    return g_service.status.dwCurrentState;
}

void close_stop_event() {
    std::lock_guard lock(g_service.stopLock);
    if (g_service.stopEvent) CloseHandle(g_service.stopEvent);
    g_service.stopEvent = nullptr;
}

void signal_stop_event() {
    std::lock_guard lock(g_service.stopLock);
    if (g_service.stopEvent) SetEvent(g_service.stopEvent);
}

// A start failure: stopped with the system error and the message in the
// event log. The entry waits on the done event, so it is signalled.
void service_failed(uint16_t id) {
    DWORD error = GetLastError();
    close_stop_event();
    service_set_status(SERVICE_STOPPED, error ? error : ERROR_SERVICE_SPECIFIC_ERROR, 0, 0);
    service_event(id, EVENTLOG_ERROR_TYPE);
    SetEvent(g_service.doneEvent);
}

void service_stopped() {
    // The program's work ends first: stop pending, with rising checkpoints,
    // while its main thread still runs (for a limited time).
    DWORD checkpoint = kStopCheckpoint;
    for (DWORD waited = 0; waited < kStopWaitLimit; waited += 1000) {
        if (WaitForSingleObject(g_service.mainEndedEvent, 1000) != WAIT_TIMEOUT) break;
        service_set_status(SERVICE_STOP_PENDING, 0, ++checkpoint, kStopWaitHint);
    }
    service_event(6864, EVENTLOG_INFORMATION_TYPE, service_name());
    close_stop_event();
    app_service_stop();
    service_set_status(SERVICE_STOPPED, 0, 0, 0);
    SetEvent(g_service.doneEvent);
}

DWORD WINAPI service_main_thread(LPVOID) {
    int32_t result = app_main_thread();
    SetEvent(g_service.mainEndedEvent);
    return DWORD(result);
}

bool service_start_main_thread(DWORD argc, char** argv) {
    trace_args("old service args: ", g_service.argc, g_service.argv);
    g_service.argc = argc;
    g_service.argv = argv;
    trace_args("new service args: ", argc, argv);
    trace("starting main thread");
    if (os_thread_create(service_main_thread, 0, kMainThreadStack, nullptr) == 0xFFFFFFFFu) return false;
    g_service.mainStarted = true;
    WaitForSingleObject(g_service.startedEvent, INFINITE);
    return g_service.startResult;
}

void service_desktop_test() {
    WNDCLASSA wc{};
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = TestWndProc;
    wc.lpszClassName = "_ZSQL_Test_class";
    bool able = false;
    if (!RegisterClassA(&wc)) {
        trace("can't register class");
    } else {
        HWND window = CreateWindowExA(0, wc.lpszClassName, "ZSQL", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                      nullptr, nullptr);
        if (!window) {
            trace("can't create window");
        } else {
            DestroyWindow(window);
            std::lock_guard lock(g_service.statusLock);
            able = (g_service.status.dwServiceType & SERVICE_INTERACTIVE_PROCESS) != 0;
        }
        UnregisterClassA(wc.lpszClassName, nullptr);
    }
    g_service.desktop = able;
    trace(able ? "starting with display TRUE" : "starting with display FALSE");
    log_event(able ? "Service able to access Desktop" : "Service not able to access Desktop",
              EVENTLOG_INFORMATION_TYPE);
}

} // namespace

extern "C" __attribute__((visibility("default"))) LRESULT CALLBACK TestWndProc(HWND window, UINT message,
                                                                              WPARAM w, LPARAM l) {
    return DefWindowProcA(window, message, w, l);
}

void service_trace_args() { trace_args("service args: ", g_service.argc, g_service.argv); }

void service_vevent(uint16_t id, uint16_t type, a_msg_args args) {
    char text[1024];
    msg_vformat_id(id, text, sizeof text, args);
    log_event_id(text, type, id);
}

DWORD service_wait_hint(DWORD checkpoint) {
    for (const StartStep& step : kStartSteps)
        if (step.checkpoint == checkpoint) return step.waitHint;
    return 0;
}

bool service_set_status(DWORD state, DWORD exit_code, DWORD checkpoint, DWORD wait_hint) {
    SERVICE_STATUS_HANDLE handle = g_service.statusHandle;
    if (!service_is_running() || !handle) return true;
    SERVICE_STATUS report;
    {
        std::lock_guard lock(g_service.statusLock);
        g_service.status.dwCurrentState = state;
        g_service.status.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : kAllControls;
        g_service.status.dwWin32ExitCode = exit_code;
        g_service.status.dwCheckPoint = checkpoint;
        g_service.status.dwWaitHint = wait_hint;
        report = g_service.status;
    }
    return SetServiceStatus(handle, &report) != FALSE;
}

void service_start_step(DWORD checkpoint) {
    service_set_status(SERVICE_START_PENDING, 0, checkpoint, service_wait_hint(checkpoint));
}

// The first report of the start is the one the service acts on: a later
// one (a program that runs after its Parameters value could not be read,
// or that fails after it started) must not change what was already read.
void report_started() {
    if (g_service.startReported.exchange(true)) return;
    g_service.startResult = true;
    if (service_is_running()) SetEvent(g_service.startedEvent);
}

void report_start_failed() {
    if (g_service.startReported.exchange(true)) return;
    g_service.startResult = false;
    if (service_is_running()) SetEvent(g_service.startedEvent);
}

void report_main_ended() {
    if (!service_is_running()) return;
    signal_stop_event();
}

void service_wait_done() {
    if (g_service.doneEvent) WaitForSingleObject(g_service.doneEvent, INFINITE);
    // A failed start is reported while the program's main thread is still
    // on its way out; the process must not end under it (its exit handlers
    // free what that thread still uses). A main thread that stays in its
    // message loop is not waited for longer than a moment.
    if (g_service.mainStarted && g_service.mainEndedEvent)
        WaitForSingleObject(g_service.mainEndedEvent, kMainEndWaitLimit);
}

bool service_read_parameters(char* buffer, uint32_t* size) {
    char key_name[MAX_PATH + 64];
    snprintf(key_name, sizeof key_name, "System\\CurrentControlSet\\Services\\%s\\Parameters",
             service_name() ? service_name() : "");
    HKEY key = nullptr;
    bool ok = size && RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_name, 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (ok) {
        DWORD type = 0;
        if (!buffer) {
            DWORD length = 0;
            ok = RegQueryValueExA(key, "Parameters", nullptr, &type, nullptr, &length) == ERROR_SUCCESS;
            if (ok) *size = length + 1;
        } else {
            DWORD length = *size > 0 ? *size - 1 : 0;
            ok = *size > 0 &&
                 RegQueryValueExA(key, "Parameters", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &length) ==
                     ERROR_SUCCESS;
            if (ok) buffer[std::min<DWORD>(length, *size - 1)] = 0;
        }
        RegCloseKey(key);
    }
    if (!ok) report_start_failed();
    return ok;
}

void WINAPI service_control(DWORD control) {
    DWORD state = current_state();
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        if (state == SERVICE_PAUSED) app_service_continue();
        service_set_status(SERVICE_STOP_PENDING, 0, kStopCheckpoint, kStopWaitHint);
        // The program's work is asked to end, as closing its window would.
        app_request_stop();
        if (HWND window = gui_main_window()) PostMessageA(window, WM_CLOSE, 0, 0);
        signal_stop_event();
        return;
    case SERVICE_CONTROL_PAUSE:
        if (state == SERVICE_RUNNING) {
            app_service_pause();
            service_set_status(SERVICE_PAUSED, 0, 0, 0);
        } else {
            service_set_status(SERVICE_RUNNING, 0, 0, 0);
        }
        return;
    case SERVICE_CONTROL_CONTINUE:
        if (state == SERVICE_PAUSED) app_service_continue();
        service_set_status(SERVICE_RUNNING, 0, 0, 0);
        return;
    default:
        service_set_status(SERVICE_RUNNING, 0, 0, 0);
        return;
    }
}

bool service_register_handler() {
    {
        std::lock_guard lock(g_service.statusLock);
        g_service.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        g_service.status.dwCurrentState = SERVICE_STOPPED;
        g_service.status.dwServiceSpecificExitCode = 0;
    }
    g_service.statusHandle = RegisterServiceCtrlHandlerA(service_name(), service_control);
    return g_service.statusHandle.load() != nullptr;
}

void WINAPI service_main(DWORD argc, LPSTR* argv) {
    trace("starting SvcMain ...");
    trace_args("Args: ", argc, argv);
    char user[1024];
    DWORD user_size = sizeof user;
    if (!GetUserNameA(user, &user_size)) {
        service_failed(6841);
        return;
    }
    trace((std::string("starting under userid -- ") + user).c_str());
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager ? OpenServiceA(manager, service_name(), SERVICE_ALL_ACCESS) : nullptr;
    if (service) {
        std::lock_guard lock(g_service.statusLock);
        QueryServiceStatus(service, &g_service.status);
    }
    service_desktop_test();
    if (!service_register_handler()) {
        // Without a handle nothing can be reported; the entry waits on the
        // done event, so it is signalled.
        service_event(6877, EVENTLOG_ERROR_TYPE);
        SetEvent(g_service.doneEvent);
        return;
    }
    trace("Control handler registered successfully");
    service_start_step(10020);
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!stop) {
        service_failed(6826);
        return;
    }
    {
        std::lock_guard lock(g_service.stopLock);
        g_service.stopEvent = stop;
    }
    g_service.startedEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_service.mainEndedEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!g_service.startedEvent || !g_service.mainEndedEvent) {
        service_failed(6826);
        return;
    }
    service_start_step(10040);
    if (!service_start_main_thread(argc, argv)) {
        service_failed(6825);
        return;
    }
    if (!service_set_status(SERVICE_RUNNING, 0, 0, 0)) {
        service_failed(6880);
        return;
    }
    service_event(6892, EVENTLOG_INFORMATION_TYPE, service_name());
    WaitForSingleObject(stop, INFINITE);
    service_stopped();
}

// The done event exists before the dispatcher starts, so that the entry
// can always wait on it.
void service_prepare() { g_service.doneEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
