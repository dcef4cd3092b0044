// The asynchronous wait for the server's answer to a batch: the host's
// thread keeps its windows alive, the host may cancel, and a time-out or
// Ctrl-C cancels the batch.

#include <cstdint>

#include "dblib/dblib.h"
#include "mss_context.h"
#include "mss_exec.h"
#include "mss_module.h"
#include "qsvm/qsvm.h"
#include "w32/sync.h"
#include "w32/window.h"

namespace {

constexpr UINT kPassMilliseconds = 100;
constexpr WPARAM kCtrlC = 3;

} // namespace

int32_t WaitForServer(HostRequest* r) {
    MssContext* c = ContextOf(r);
    PDBPROCESS dbproc = ConnectionOf(r);
    if (dbsqlsend(dbproc) == FAIL) return FAIL;
    // The time-out is measured as time elapsed since the start: a tick
    // counter that wraps cannot end the wait early.
    const DWORD start = GetTickCount();
    const uint64_t timeout = uint64_t(c->asyncTimeout) * 1000;
    bool cancelByKey = false, quit = false;
    WPARAM quitCode = 0;
    r->busyState = kBusyResponsePending;
    for (;;) {
        if (r->busyState == kBusyCancelled) break;
        if (dbdataready(dbproc)) break;
        if (timeout && uint64_t(DWORD(GetTickCount() - start)) >= timeout) {
            CancelAndFlush(r);
            if (r->returnCode == 0) r->busyState = kBusyCancelled;
            break;
        }
        int32_t busy = 1;
        while (r->hostEnvironment && busy) qsvm_Yield(r->hostEnvironment, 0, 0, &busy);
        if (r->busyState == kBusyCancelled) continue;

        UINT_PTR timer = SetTimer(nullptr, 0, kPassMilliseconds, nullptr);
        if (!timer) continue;
        for (;;) {
            MSG msg;
            BOOL got = GetMessageA(&msg, nullptr, 0, 0);
            if (got == 0) {
                quit = true;
                quitCode = msg.wParam;
                break;
            }
            if (got < 0) break;
            if (msg.message == WM_TIMER && msg.wParam == timer) break;
            if (msg.message == WM_CHAR && msg.wParam == kCtrlC) {
                r->busyState = kBusyCancelled;
                cancelByKey = true;
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        KillTimer(nullptr, timer);
    }
    RETCODE status;
    if (r->busyState == kBusyCancelled) {
        // Ctrl-C: the batch is cancelled on the server before the answer.
        if (cancelByKey) CancelAndFlush(r);
        MssLoadString(kMssRequestCancelled, r->messageText, kHostMessageSize - 1);
        r->returnCode = 999;
        status = FAIL;
    } else {
        status = dbsqlok(dbproc);
    }
    r->busyState = kBusyIdle;
    // A quit message taken out of the queue during the wait is the host's.
    if (quit) PostQuitMessage(int(quitCode));
    return status;
}

