/*
 * Runs the service control handler under a dispatcher on a second thread, while the test thread
 * sends it controls and compares the reported states and the program hooks called. A small service
 * main replaces the real one: it registers the handler, reports running and then holds the service
 * open until the test signals g_end. The hooks append their names to g_hooks, which is cleared
 * before each control. A second test checks the wait hints of the start checkpoints and needs no
 * service.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app_data.h"
#include "app_shell.h"
#include "service.h"
#include "w32/sync.h"

// The hooks of a program that only records the service's calls.
namespace {
std::vector<std::string> g_hooks;
}
const char app_program_name[] = "servicetest";
const uint16_t app_usage_title_id = 8100;
const uint16_t app_usage_ids[] = {0};
void app_startup_hook() {}
void app_gui_params(int, a_window_parms*) {}
void* app_parse_args(int, char**, a_common_opts*, int*) { return nullptr; }
int32_t app_run(void*) { return 0; }
void app_free_settings(void*) {}
void app_service_stop() { g_hooks.push_back("stop"); }
void app_service_pause() { g_hooks.push_back("pause"); }
void app_service_continue() { g_hooks.push_back("continue"); }
const char* app_service_trace(const char* text) { return text; }

namespace {

HANDLE g_end;

// Creates no stop event and starts no main thread, so a stop control only changes the reported
// state. The service stays up until g_end is set, which lets the test send a control after the
// stop.
void WINAPI control_test_main(DWORD, LPSTR*) {
    // Must come before the first report: without a status handle service_set_status returns true
    // and reports nothing.
    if (!service_register_handler()) return;
    service_set_status(SERVICE_RUNNING, 0, 0, 0);
    WaitForSingleObject(g_end, INFINITE);
    service_set_status(SERVICE_STOPPED, 0, 0, 0);
}

TEST(ServiceControl, ControlsAndTheStatesTheyReport) {
    // The handler is registered under this name, so it must be set before the dispatcher starts
    // and match the name opened below.
    service_set_name("controltest");
    g_end = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char name[] = "DBSERVER";
    SERVICE_TABLE_ENTRYA table[] = {{name, control_test_main}, {nullptr, nullptr}};
    std::thread dispatcher([&] { EXPECT_TRUE(StartServiceCtrlDispatcherA(table)); });
    SC_HANDLE service = OpenServiceA(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), "controltest",
                                     SERVICE_ALL_ACCESS);
    SERVICE_STATUS status{};
    while (!QueryServiceStatus(service, &status) || status.dwCurrentState != SERVICE_RUNNING) Sleep(1);

    struct Step {
        const char* name;
        DWORD control;
        DWORD state;
        std::vector<std::string> hooks;
    };
    // Order matters, since each row starts in the state the previous one left. The second pause
    // finds the service paused, not running, so the handler reports running without a hook, and
    // the next row therefore starts from running.
    const Step steps[] = {
        {"pause while running", SERVICE_CONTROL_PAUSE, SERVICE_PAUSED, {"pause"}},
        {"pause while paused reports running", SERVICE_CONTROL_PAUSE, SERVICE_RUNNING, {}},
        {"continue while running", SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING, {}},
        {"pause again", SERVICE_CONTROL_PAUSE, SERVICE_PAUSED, {"pause"}},
        {"continue while paused", SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING, {"continue"}},
        {"interrogate", SERVICE_CONTROL_INTERROGATE, SERVICE_RUNNING, {}},
        {"pause before the stop", SERVICE_CONTROL_PAUSE, SERVICE_PAUSED, {"pause"}},
        {"stop while paused continues first", SERVICE_CONTROL_STOP, SERVICE_STOP_PENDING, {"continue"}},
        {"interrogate while stopping reports running", SERVICE_CONTROL_INTERROGATE, SERVICE_RUNNING, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        g_hooks.clear();
        ASSERT_TRUE(ControlService(service, s.control, &status));
        EXPECT_EQ(status.dwCurrentState, s.state);
        EXPECT_EQ(g_hooks, s.hooks);
    }
    EXPECT_TRUE(app_stop_requested());  // the stop reached the program
    // Lets control_test_main report stopped and return, which ends the dispatcher; the join makes
    // sure that this last report exists before the reports are read.
    SetEvent(g_end);
    dispatcher.join();
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status));
    SERVICE_STATUS reports[32];
    DWORD count = w32_service_status_reports(reports, 32);
    ASSERT_GE(count, 3u);
    // Counted from the end: the stop, then the interrogate that reported running, then the final
    // stopped report.
    EXPECT_EQ(reports[count - 3].dwCurrentState, DWORD(SERVICE_STOP_PENDING));
    EXPECT_EQ(reports[count - 3].dwCheckPoint, 20000u);
    EXPECT_EQ(reports[count - 3].dwWaitHint, 3000u);
    EXPECT_EQ(reports[count - 1].dwCurrentState, DWORD(SERVICE_STOPPED));
    CloseHandle(g_end);
    // The stop request and the service name outlive this test, so both are reset for whatever runs
    // next in the process.
    app_clear_stop();
    service_set_name(nullptr);
}

TEST(ServiceControl, StartStepsAndTheirWaitHints) {
    // 50000 has a row of its own with hint 0, while 12345 matches no row and gets the fallback 0.
    const DWORD table[][2] = {{0, 1000},     {10020, 1000}, {10060, 5000}, {10080, 90000},
                              {10160, 3000000}, {20020, 1000}, {50000, 0},    {12345, 0}};
    for (const auto& row : table) EXPECT_EQ(service_wait_hint(row[0]), row[1]) << row[0];
}

} // namespace
