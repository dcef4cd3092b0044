// twserver's run: the engine and the streams are set up on the "SyncMain
// Thread", a pool of worker threads waits for peers on the streams and
// hands every connection to the engine, and the GUI thread keeps the
// window alive and its title fresh until a shutdown is requested.
#pragma once

#include <atomic>
#include <cstdint>

#include "srv_streams.h"
#include "stream_plugin.h"
#include "sync_engine.h"
#include "thread.h"

// One worker thread of a stream.
struct a_worker {
    int32_t number;          // 1-based within its stream
    char name[32];           // message 8128 (stream, worker), cut to 31 characters
    a_stream_spec* spec;
    a_thread_rec* thread;    // the worker's own record
    a_sync_stream sync;      // entry table, open connection, registration
    a_stream_error* error;   // with a 100-byte text buffer when one was had
    HANDLE endSemaphore;     // released when the thread ends
    a_thread_rec* started;   // the starter's hold on the thread's record;
                             // null when the thread never ran
};

// Results of app_run besides 0. The shell makes the low 16 bits the exit
// code; the process keeps the low 8 bits of that.
enum {
    SRV_RUN_ENGINE_FAILED = -1,  // the engine cannot be loaded or initialised,
                                 // or the SyncMain thread cannot start
    SRV_RUN_STREAM_SPEC = 1,     // a stream specification cannot be configured
    SRV_RUN_DATABASE = 10,       // the engine cannot open the consolidated database
    SRV_RUN_NO_STREAM = 11,      // no stream could start its workers
};

// The run state of the process.
struct a_srv_run_state {
    std::atomic<uint8_t> stopFlag;
    std::atomic<uint8_t> startedFlag;
    std::atomic<uint8_t> doneFlag;
    std::atomic<uint8_t> nullThreadEnd;
    std::atomic<int32_t> runResult;
    HANDLE shutdownSemaphore;
    HANDLE doneEvent;         // set together with doneFlag
    uint32_t guiThreadId;     // the thread that pumps while the run goes on
    a_stat_counter* counter;
    char databaseName[128];
    std::atomic<a_engine_parms*> parms; // the block of the run under way, else null
};
a_srv_run_state* srv_run_state();

// app_run's work: thread set-up and affinity, the NULL thread, the banner
// and srv_run_loop.
int32_t srv_app_run(a_engine_parms* parms);
// Runs the SyncMain thread and pumps the GUI thread's messages until the
// run is over; the result of the run.
int32_t srv_run_loop(a_engine_parms* parms);
// Asks the run to stop: the block's shutdown-request byte, stopFlag and
// one release of the shutdown semaphore. Any thread, any number of times.
void srv_request_shutdown(a_engine_parms* parms);

// Registers and creates every stream and divides the block's worker count
// over them.
void srv_distribute_workers(a_engine_instance* instance);
// Registers the stream and creates it (layered when it has an inner
// plug-in); without a handle afterwards the stream cannot start.
void srv_open_stream(a_stream_spec* spec);
// Starts the stream's workers; true when every one of them started.
bool srv_start_stream(a_stream_spec* spec);
bool srv_start_worker(a_stream_spec* spec, a_worker* worker, int32_t number);
// Destroys and unregisters the stream, waits for the workers that
// started, and releases the plug-ins and the error record.
void srv_close_stream(a_stream_spec* spec);

// How the server starts its threads (thread_start); tests put a routine
// of their own in its place, null puts thread_start back.
typedef a_thread_rec* (*a_srv_thread_start)(LPTHREAD_START_ROUTINE routine, uint32_t unused,
                                            uint32_t stack_size, void* argument, const char* name);
void srv_set_thread_start(a_srv_thread_start start);
