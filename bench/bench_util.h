// Small harness shared by the benchmark programs: each measurement runs in a
// child process, so its peak memory is its own, and the figures of a path and
// of its raw-SQLite baseline are printed side by side with their ratio.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Figures {
    double seconds = 0;      // wall time of the measured work
    long peakKiB = 0;        // peak resident memory of the child process
    uint64_t items = 0;      // rows, sessions ... as the work reports them
    bool ok = false;
};

// Runs `work` in a forked child. `work` returns the number of items it
// handled (or a negative value on failure) and is timed from its start to
// its return; set-up done before the timed part can be excluded by calling
// restart_clock() inside `work`.
Figures run_child(const std::function<int64_t()>& work);

// Restarts the child's clock: everything before the call is set-up.
void restart_clock();

// Median of `runs` measurements taken by `measure` (time and memory of the
// median one); median_of measures with run_child.
Figures median(int runs, const std::function<Figures()>& measure);
Figures median_of(int runs, const std::function<int64_t()>& work);

// One line of the report: ours beside the baseline.
struct Row {
    std::string path;
    Figures ours;
    Figures base;
};

void print_header(const char* title);
void print_row(const Row& row);

// Reads an integer from the environment (for row counts and run counts).
long env_long(const char* name, long fallback);

// A fresh directory under $TMPDIR, removed with its contents at exit.
std::string temp_dir(const char* tag);

}  // namespace bench
