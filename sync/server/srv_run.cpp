// twserver's run and its worker pool.

#include "srv_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "banner.h"
#include "dyn_array.h"
#include "engine_bind.h"
#include "gui.h"
#include "lang.h"
#include "mem.h"
#include "srv_args.h"
#include "w32/module.h"
#include "w32/sync.h"
#include "w32/window.h"

namespace {

constexpr uint32_t kNullThreadStack = 16000;
constexpr uint32_t kThreadStack = 64000;
constexpr uint32_t kErrorTextSize = 100;
constexpr uint32_t kTitleSize = 256;
constexpr uint32_t kPumpMilliseconds = 1000;

constexpr uint16_t kMsgShuttingDown = 9057;
constexpr uint16_t kMsgStreamNotSetUp = 8251;
constexpr uint16_t kMsgPluginReports = 8252;
constexpr uint16_t kMsgEngineNotLoaded = 8253;
constexpr uint16_t kMsgWorkerName = 8128;
constexpr uint16_t kMsgWorkerNotStarted = 8129;
constexpr uint16_t kMsgWorkerWaiting = 8233;
constexpr uint16_t kMsgWorkerEnded = 8127;

a_srv_run_state g_run{};
a_srv_thread_start g_thread_start = nullptr;
// Held while the block of the run is set or cleared, and while a service
// stop uses it, so that the stop never reaches a block already freed.
std::mutex g_parms_lock;

// The bound entry table is dereferenced without a test, so this may be called only while an engine
// is bound; srv_app_run enters srv_run_loop only after checking engine_calls().
const a_engine_entries& engine() { return *engine_calls(); }

a_thread_rec* start_thread(LPTHREAD_START_ROUTINE routine, uint32_t stack, void* argument, const char* name) {
    return (g_thread_start ? g_thread_start : thread_start)(routine, 0, stack, argument, name);
}

// The statistics counter words are changed by several workers at once.
// The engine's counter record is packed; its words sit at 4-byte offsets.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Waddress-of-packed-member"
void counter_add(int32_t* word, int32_t delta) { __atomic_fetch_add(word, delta, __ATOMIC_SEQ_CST); }
void count_active(int32_t delta) {
    // The counter is null until srv_sync_main has fetched it from the engine, and srv_run_loop
    // clears it again at the end; updates outside that span are dropped.
    if (g_run.counter) counter_add(&g_run.counter->active, delta);
}
void count_idle(int32_t delta) {
    if (g_run.counter) counter_add(&g_run.counter->idle, delta);
}
#pragma GCC diagnostic pop

// An error record for a plug-in, with a text buffer when one can be had.
a_stream_error* new_error_record() {
    // The record and its text must start out cleared: report_stream_failure takes an empty
    // errorText to mean that the plug-in gave no reason.
    auto* error = static_cast<a_stream_error*>(mem_calloc(sizeof(a_stream_error)));
    if (!error) return nullptr;
    error->errorText = static_cast<char*>(mem_calloc(kErrorTextSize));
    error->errorTextSize = error->errorText ? kErrorTextSize : 0;
    return error;
}

void free_error_record(a_stream_error** error) {
    if (!*error) return;
    mem_free((*error)->errorText);
    mem_free(*error);
    *error = nullptr;
}

// Waits until the thread has left its routine and the thread support, then
// drops the starter's hold on its record.
void join_thread(a_thread_rec* record) {
    if (!record) return;
    // A record without a handle is not waited for, but the starter's hold on it is still released.
    if (HANDLE handle = thread_handle(record)) WaitForSingleObject(handle, INFINITE);
    thread_rec_release(record);
}

// Short-lived: its end is asked for right after its start, and a failed
// run is joined with it at once, so it looks often.
DWORD WINAPI null_thread_main(LPVOID) {
    while (!g_run.nullThreadEnd) Sleep(10);
    return 0;
}

// Keeps the process to the block's number of processors: the lowest that
// many processors of its mask. The affinity functions are looked up by
// name, as systems without them exist.
void limit_affinity(const a_engine_parms* parms) {
    typedef BOOL(WINAPI * get_fn)(HANDLE, PDWORD_PTR, PDWORD_PTR);
    typedef BOOL(WINAPI * set_fn)(HANDLE, DWORD_PTR);
    HMODULE system = GetModuleHandleA(nullptr);
    FARPROC get_proc = system ? GetProcAddress(system, "GetProcessAffinityMask") : nullptr;
    FARPROC set_proc = system ? GetProcAddress(system, "SetProcessAffinityMask") : nullptr;
    if (!get_proc || !set_proc) return;
    get_fn get_mask;
    set_fn set_mask;
    // The looked-up pointers are converted by copying their bytes instead of casting between
    // unlike function types, which works only while both kinds have the same size.
    static_assert(sizeof get_mask == sizeof get_proc && sizeof set_mask == sizeof set_proc);
    std::memcpy(&get_mask, &get_proc, sizeof get_mask);
    std::memcpy(&set_mask, &set_proc, sizeof set_mask);
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!get_mask(GetCurrentProcess(), &process_mask, &system_mask)) return;
    DWORD_PTR kept = 0;
    // Counts down only on processors the process may use. With a process mask of binary 1101 and a
    // cpuCount of 2, bits 0 and 2 are kept, giving 0101; the clear bit 1 uses up none of the
    // count. A count larger than the number of set bits keeps the whole mask.
    uint32_t left = parms->cpuCount;
    for (unsigned bit = 0; bit < sizeof(DWORD_PTR) * 8 && left > 0; ++bit) {
        DWORD_PTR one = DWORD_PTR(1) << bit;
        if (process_mask & one) {
            kept |= one;
            --left;
        }
    }
    // A cpuCount of 0 leaves the mask empty, and the affinity is then left as it was.
    if (kept) set_mask(GetCurrentProcess(), kept);
}

// What the SyncMain thread is started with.
struct a_sync_main_args {
    a_engine_parms* parms;
    a_thread_rec* gui;
};

a_stream_spec* stream_at(a_engine_parms* parms, uint32_t index) { return srv_stream_at(parms, index); }
// A block without a stream list counts as having no streams, so the loops over the streams simply
// do nothing.
uint32_t stream_count(const a_engine_parms* parms) { return parms->streams ? dynarray_count(parms->streams) : 0; }

// One turn of a worker: a peer, one synchronization, the connection closed.
void srv_sync_once(a_worker* worker, a_engine_thread handle) {
    a_stream_spec* spec = worker->spec;
    a_stream_conn connection = worker->sync.entries->Open(worker->sync.context, spec->handle);
    // The worker changes from idle to active only once Open has returned, so the time spent
    // waiting for a peer counts as idle. The two pairs of calls must balance on both branches:
    // with 5 idle workers, one turn gives 1 active and 4 idle, then 0 and 5 again.
    count_active(1);
    count_idle(-1);
    if (connection) {
        worker->sync.connection = connection;
        engine().Synchronize(handle, &worker->sync);
        if (engine().ShuttingDown(spec->instance)) srv_request_shutdown(spec->instance->global->parms);
        worker->sync.entries->Close(connection);
        worker->sync.connection = nullptr;
    } else {
        // A null connection ends the whole run, not just this worker. When a stop is already under
        // way the repeated request changes nothing more.
        srv_request_shutdown(spec->instance->global->parms);
    }
    count_active(-1);
    count_idle(1);
}

// Sets up the worker's engine thread, error record and own registration with the plug-in, then
// serves peers until stopFlag is set. The flag is looked at only between turns, so a
// synchronization that has begun is completed first. A failed ThreadInit stops the run, while a
// missing error record or registration ends just this worker. Every path reaches the release of
// endSemaphore, which srv_stop_workers waits for without a time limit.
DWORD WINAPI srv_worker_main(LPVOID argument) {
    auto* worker = static_cast<a_worker*>(argument);
    a_stream_spec* spec = worker->spec;
    worker->thread = thread_self();
    a_engine_thread handle = engine().ThreadInit(spec->instance, worker->name);
    if (!handle) {
        srv_request_shutdown(spec->instance->global->parms);
    } else if (!(worker->error = new_error_record())) {
        engine().Error(spec->context, kMsgStreamNotSetUp);
    } else if (!(worker->sync.context = worker->sync.entries->Register(worker->error))) {
        engine().Error(spec->context, kMsgStreamNotSetUp);
        free_error_record(&worker->error);
    } else {
        engine().Message(spec->context, kMsgWorkerWaiting);
        while (!g_run.stopFlag) srv_sync_once(worker, handle);
        // The plug-in was given the error record when it registered, so the record is freed only
        // after Unregister.
        worker->sync.entries->Unregister(worker->sync.context);
        worker->sync.context = nullptr;
        free_error_record(&worker->error);
        engine().Info(spec->context, 1, kMsgWorkerEnded);
    }
    engine().ThreadFini(handle);
    // Released exactly once per thread, which fits the semaphore's maximum count of 1.
    ReleaseSemaphore(worker->endSemaphore, 1, nullptr);
    return 0;
}

// Tells why the plug-in could not set the stream up, when it said.
void report_stream_failure(a_stream_spec* spec) {
    engine().Error(spec->context, kMsgStreamNotSetUp);
    if (spec->error && spec->error->errorText && spec->error->errorText[0])
        engine().Error(spec->context, kMsgPluginReports, spec->error->errorText);
}

void srv_stop_workers(a_stream_spec* spec) {
    // The request comes before the first wait, because the workers leave their loops only when
    // they see stopFlag.
    srv_request_shutdown(spec->instance ? spec->instance->global->parms : nullptr);
    for (int32_t i = 0; i < spec->workerCount; ++i) {
        a_worker* worker = &spec->workers[i];
        // A worker whose thread never ran has nothing to wait for and was
        // never counted idle.
        if (worker->started) {
            // The semaphore tells that the routine has finished its work, and the join that the
            // thread is gone. Both must come before the semaphore is closed and the worker array
            // freed, since the thread reads its a_worker up to its last call.
            WaitForSingleObject(worker->endSemaphore, INFINITE);
            join_thread(worker->started);
            worker->started = nullptr;
            count_idle(-1);
        }
        // The semaphore can exist without a thread, when it was created but the thread start
        // failed.
        if (worker->endSemaphore) CloseHandle(worker->endSemaphore);
    }
    mem_free(spec->workers);
    spec->workers = nullptr;
}

// Carries one run from engine set-up to tear-down while the GUI thread pumps messages. Each stage
// runs only if the one before it succeeded, and result keeps the reason for the first failure; a
// null global leaves it at SRV_RUN_ENGINE_FAILED. All paths meet at the end, where the GUI thread
// is told that the run is over.
DWORD WINAPI srv_sync_main(LPVOID argument) {
    auto* args = static_cast<a_sync_main_args*>(argument);
    a_engine_parms* parms = args->parms;
    a_thread_rec* gui = args->gui;
    const a_engine_entries& e = engine();
    int32_t result = SRV_RUN_ENGINE_FAILED;
    a_engine_global* global = e.InitGlobal(parms);
    if (global) {
        result = srv_configure_streams(global, parms) ? SRV_RUN_STREAM_SPEC : 0;
        a_engine_instance* instance = nullptr;
        if (result == 0) {
            srv_log_settings(global, parms);
            instance = e.Init(global, parms);
            if (!instance) result = SRV_RUN_DATABASE;
        }
        if (instance) {
            srv_distribute_workers(instance);
            e.DatabaseName(instance, g_run.databaseName, sizeof g_run.databaseName);
            // Fetched before any worker starts, so that the idle and active counts include every
            // worker from its first turn.
            g_run.counter = e.GetStatCounter();
            int started = 0;
            for (uint32_t i = 0; i < stream_count(parms); ++i) {
                a_stream_spec* spec = stream_at(parms, i);
                // Streams are numbered from 1 in list order; the number goes into the names of
                // their workers.
                spec->number = int32_t(i + 1);
                if (srv_start_stream(spec)) ++started;
            }
            if (started > 0) {
                // Set after databaseName has been filled in, because the GUI thread reads that
                // name for the title as soon as it sees this flag.
                g_run.startedFlag = 1;
                // A request made before this point is not lost: the semaphore keeps its count of
                // 1, and the wait returns at once. This happens when a stream's Create failed in
                // srv_open_stream.
                WaitForSingleObject(g_run.shutdownSemaphore, INFINITE);
            } else {
                result = SRV_RUN_NO_STREAM;
            }
            e.Message(global->context, kMsgShuttingDown);
            // Needed when no stream counted as started and so nobody requested a stop: a stream
            // that got only some of its workers going still has threads that must leave their
            // loops.
            g_run.stopFlag = 1;
        }
        // Every way out closes the streams, unloads their plug-ins and frees
        // the specifications before the engine ends.
        for (uint32_t i = 0; i < stream_count(parms); ++i) srv_close_stream(stream_at(parms, i));
        srv_free_stream_list(parms);
        if (instance) e.Fini(instance);
        e.FiniGlobal(global);
    }
    g_run.stopFlag = 1;
    // The result is stored before doneFlag, and doneFlag before the event is set, so a thread that
    // sees the run as done also finds its result.
    g_run.runResult = result;
    g_run.doneFlag = 1;
    SetEvent(g_run.doneEvent);
    // A run that ended by itself (a failure) ends the GUI thread's wait now.
    msg_pump_wake(g_run.guiThreadId);
    thread_end_signal(gui, 0);
    return 0;
}

// Dispatches the GUI thread's messages until the SyncMain thread is done,
// waking for each message and at least once a second.
void wait_done_while_dispatching() {
    while (!g_run.doneFlag) {
        // doneEvent is a manual-reset event and stays signalled, so it cannot be missed if it is
        // set before this wait begins.
        MsgWaitForMultipleObjects(1, &g_run.doneEvent, FALSE, kPumpMilliseconds, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // WM_QUIT is taken from the queue and dropped. The wait must go on until doneFlag is
            // set, because the SyncMain thread still uses handles that srv_run_loop closes
            // afterwards.
            if (msg.message != WM_QUIT) DispatchMessageA(&msg);
        }
    }
}

} // namespace

a_srv_run_state* srv_run_state() { return &g_run; }

// The pointer is a plain variable read by both the GUI thread and the SyncMain thread, so it
// should be set before a run begins.
void srv_set_thread_start(a_srv_thread_start start) { g_thread_start = start; }

void srv_request_shutdown(a_engine_parms* parms) {
    // The byte in the block is an ordinary field, so the atomic store is what lets other threads
    // be told through it. With a null block only the run's own flag and semaphore are used.
    if (parms) __atomic_store_n(&parms->shutdownRequest, uint8_t(1), __ATOMIC_SEQ_CST);
    // The exchange lets exactly one caller see 0, even when several workers ask at the same
    // moment, so the semaphore is not released beyond its maximum of 1.
    uint8_t was = g_run.stopFlag.exchange(1);
    // Released once: later requests find the flag set.
    if (!was && g_run.shutdownSemaphore) ReleaseSemaphore(g_run.shutdownSemaphore, 1, nullptr);
}

// Needs spec->instance to be set already, as the failure path reaches the block through it. The
// error record stays with the stream for report_stream_failure and is freed by srv_close_stream.
void srv_open_stream(a_stream_spec* spec) {
    spec->error = new_error_record();
    spec->registration = spec->error ? spec->entries->Register(spec->error) : nullptr;
    if (!spec->registration) return;
    if (spec->innerEntries)
        spec->handle = spec->entries->CreateWithSubStream(spec->registration, spec->innerOptions,
                                                          spec->innerEntries, spec->options);
    else
        spec->handle = spec->entries->Create(spec->registration, spec->options);
    // A stream that registers but cannot be created stops the whole run, whereas one that fails to
    // register is merely not started.
    if (!spec->handle) srv_request_shutdown(spec->instance->global->parms);
}

void srv_distribute_workers(a_engine_instance* instance) {
    a_engine_parms* parms = instance->global->parms;
    uint32_t count = stream_count(parms);
    for (uint32_t i = 0; i < count; ++i) {
        a_stream_spec* spec = stream_at(parms, i);
        spec->context = instance->global->context;
        spec->instance = instance;
        srv_open_stream(spec);
    }
    // Streams without the multi-threaded flag get one worker each, taken from the total first; the
    // rest is divided over the multi-threaded ones. With a workerCount of 10, one single-threaded
    // and two multi-threaded streams, 9 remain: each is 4 and extra is 1, so the two get 5 and 4.
    int32_t workers = parms->workerCount;
    int32_t multi = 0;
    for (uint32_t i = 0; i < count; ++i) {
        a_stream_spec* spec = stream_at(parms, i);
        spec->workerCount = 0;
        if (!spec->handle) continue;
        if (spec->entries->GetFlags(spec->handle) & SYNC_STREAM_FLAG_MULTI_THREADED) {
            ++multi;
        } else {
            spec->workerCount = 1;
            if (workers > 0) --workers;
        }
    }
    if (multi == 0) return;
    int32_t each = workers / multi;
    // Every multi-threaded stream gets at least one worker, even if that exceeds the configured
    // total: 2 workers over 3 such streams become 3, with nothing left in extra.
    if (each < 1) each = 1;
    int32_t extra = each * multi < workers ? workers - each * multi : 0;
    for (uint32_t i = 0; i < count; ++i) {
        a_stream_spec* spec = stream_at(parms, i);
        if (!spec->handle || !(spec->entries->GetFlags(spec->handle) & SYNC_STREAM_FLAG_MULTI_THREADED)) continue;
        spec->workerCount = each;
        if (extra > 0) {
            ++spec->workerCount;
            --extra;
        }
    }
}

// Expects a cleared a_worker. After a failure the semaphore, if there is one, stays in the record,
// and srv_stop_workers closes it.
bool srv_start_worker(a_stream_spec* spec, a_worker* worker, int32_t number) {
    worker->endSemaphore = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    worker->number = number;
    worker->spec = spec;
    char name[256];
    msg_format_id(kMsgWorkerName, name, sizeof name, int(spec->number), int(number));
    size_t length = std::min(std::strlen(name), sizeof worker->name - 1);
    std::memcpy(worker->name, name, length);
    worker->name[length] = 0;
    // The worker keeps its own pointer to the entry table, because srv_close_stream clears
    // spec->entries while workers may still be finishing a turn.
    worker->sync.entries = spec->entries;
    worker->started = worker->endSemaphore
                          ? start_thread(srv_worker_main, kThreadStack, worker, worker->name)
                          : nullptr;
    if (!worker->started) {
        engine().Error(spec->context, kMsgWorkerNotStarted, int(number));
        return false;
    }
    count_idle(1);
    return true;
}

bool srv_start_stream(a_stream_spec* spec) {
    if (!spec->handle) {
        report_stream_failure(spec);
        return false;
    }
    if (spec->workerCount <= 0) return false;
    // The cleared memory matters to srv_stop_workers, which tells by null fields which workers
    // have no thread or semaphore.
    spec->workers = static_cast<a_worker*>(mem_calloc(uint32_t(sizeof(a_worker) * size_t(spec->workerCount))));
    if (!spec->workers) {
        spec->workerCount = 0;
        return false;
    }
    // One failure does not end the loop: the other workers are still started, although the stream
    // is then reported as not started. They remain in the array, and srv_close_stream waits for
    // them.
    bool all = true;
    for (int32_t n = 1; n <= spec->workerCount; ++n)
        if (!srv_start_worker(spec, &spec->workers[n - 1], n)) all = false;
    return all;
}

// The plug-ins are released only after srv_stop_workers has joined the threads, since the workers
// call through the plug-in's entry table until they end. Cleared fields make it usable on a stream
// that was only partly set up, and a null spec is ignored.
void srv_close_stream(a_stream_spec* spec) {
    if (!spec) return;
    if (spec->handle) {
        spec->entries->Destroy(spec->handle);
        spec->handle = nullptr;
    }
    if (spec->registration) {
        spec->entries->Unregister(spec->registration);
        spec->registration = nullptr;
    }
    spec->entries = nullptr;
    if (spec->workers) srv_stop_workers(spec);
    srv_release_plugin(&spec->api);
    srv_release_plugin(&spec->innerApi);
    free_error_record(&spec->error);
}

// Must be called on the thread that owns the messages, whose id and record are handed to the
// SyncMain thread. The state is reset first, so nothing from an earlier run carries over.
int32_t srv_run_loop(a_engine_parms* parms) {
    g_run.runResult = SRV_RUN_ENGINE_FAILED;
    g_run.stopFlag = 0;
    g_run.startedFlag = 0;
    g_run.doneFlag = 0;
    g_run.counter = nullptr;
    g_run.databaseName[0] = 0;
    {
        std::lock_guard guard(g_parms_lock);
        g_run.parms = parms;
    }
    g_run.shutdownSemaphore = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    g_run.doneEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_run.guiThreadId = GetCurrentThreadId();
    // This lives on the stack of the GUI thread, which is sound because once the thread has
    // started the function does not return before joining it.
    a_sync_main_args args{parms, thread_self()};
    a_thread_rec* sync_main = g_run.shutdownSemaphore && g_run.doneEvent && args.gui
                                  ? start_thread(srv_sync_main, kThreadStack, &args, "SyncMain Thread")
                                  : nullptr;
    if (!sync_main) {
        if (g_run.shutdownSemaphore) CloseHandle(g_run.shutdownSemaphore);
        if (g_run.doneEvent) CloseHandle(g_run.doneEvent);
        g_run.shutdownSemaphore = g_run.doneEvent = nullptr;
        std::lock_guard guard(g_parms_lock);
        g_run.parms = nullptr;
        return SRV_RUN_ENGINE_FAILED;
    }
    srv_default_title();
    while (msg_pump(kPumpMilliseconds) && !g_run.stopFlag) {
        // The title is built only once startedFlag shows that the database name is ready, and is
        // then refreshed on each turn of the pump.
        if (!g_run.startedFlag || !parms->titleCallback) continue;
        char title[kTitleSize];
        snprintf(title, sizeof title, "%s - %s", g_run.databaseName, srv_settings()->title);
        parms->titleCallback(title);
    }
    // The loop also ends when msg_pump returns false, with no stop requested yet; without this
    // call the SyncMain thread would go on waiting on its semaphore.
    srv_request_shutdown(parms);
    wait_done_while_dispatching();
    thread_wait();
    join_thread(sync_main);
    {
        std::lock_guard guard(g_parms_lock);
        g_run.parms = nullptr;
        // Closed under the same lock that app_service_stop holds while it requests a stop, so a
        // late stop finds either a valid semaphore or a null block.
        CloseHandle(g_run.shutdownSemaphore);
        g_run.shutdownSemaphore = nullptr;
    }
    CloseHandle(g_run.doneEvent);
    g_run.doneEvent = nullptr;
    g_run.counter = nullptr;
    return g_run.runResult;
}

int32_t srv_app_run(a_engine_parms* parms) {
    thread_lib_init();
    limit_affinity(parms);
    g_run.nullThreadEnd = 0;
    a_thread_rec* null_thread = start_thread(null_thread_main, kNullThreadStack, nullptr, "NULL Thread");
    // Set even if the thread did not start; join_thread accepts the null record in that case.
    g_run.nullThreadEnd = 1;
    srv_show_banner(parms->msgCallback);

    // The engine library beside the program, unless one is bound already.
    a_engine_api* api = nullptr;
    int32_t result = SRV_RUN_ENGINE_FAILED;
    if (!engine_calls()) {
        // api is non-null only when the engine was loaded here, so an engine bound beforehand is
        // used but not unloaded at the end.
        api = engine_load(SYNC_ENGINE_LIBRARY);
        if (api) engine_use(&api->entries);
    }
    if (engine_calls()) {
        result = srv_run_loop(parms);
    } else {
        char text[512];
        msg_format_id(kMsgEngineNotLoaded, text, sizeof text, SYNC_ENGINE_LIBRARY);
        if (parms->errorCallback) parms->errorCallback(text);
    }
    if (api) engine_unload(api);
    // Joined before thread_lib_fini, as the join still needs the thread's record.
    join_thread(null_thread);
    thread_lib_fini();
    return result;
}

int32_t app_run(void* settings) { return srv_app_run(static_cast<a_engine_parms*>(settings)); }

void app_service_stop() {
    // A service stop lets the synchronizations under way finish; the
    // shell bounds how long it waits for that.
    std::lock_guard guard(g_parms_lock);
    // Outside a run the block is null and the stop does nothing. The call only makes the request
    // and returns without waiting for the run to end.
    if (a_engine_parms* parms = g_run.parms) srv_request_shutdown(parms);
}
