// Small harness shared by the benchmark programs: each measurement runs in a
// child process, so its peak memory is its own; a path and its raw-SQLite
// baseline run in turn, and their wall and processor times are printed side
// by side with their ratios.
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
    double cpuSeconds = 0;   // processor time of the measured work, every thread's
    long peakKiB = 0;        // peak resident memory of the child process
    long grownKiB = 0;       // how far the child's peak rose above what it held
                             // when its clock last started
    uint64_t items = 0;      // rows, sessions ... as the work reports them
    bool ok = false;
};

// Runs `work` in a forked child. `work` returns the number of items it
// handled (or a negative value on failure) and is timed, in wall and in
// processor time, from its start to its return; set-up done before the
// timed part can be excluded by calling restart_clock() inside `work`. The
// peak memory is the child's whole, set-up included.
Figures run_child(const std::function<int64_t()>& work);

// Runs a program with its output to /dev/null, or to a new file of the
// name given (made anew for each run, before the clock starts): its wall
// time from the fork to its end, its processor time and peak memory (the
// whole process).
Figures run_program(const std::vector<std::string>& args, uint64_t items, const std::string& output = "");

// Restarts the child's clocks: everything before the call is set-up. What
// the child holds now is where the growth of its peak is counted from; the
// peak itself still counts the set-up.
void restart_clock();

// Seconds of wall and of processor time since the last restart_clock(), for
// work that reports a part of itself separately.
double wall_since_start();
double cpu_since_start();

// The runs of each side: BENCH_RUNS, at least five.
int runs();

// Medians of `runs` measurements, each figure's own median.
Figures median(int runs, const std::function<Figures()>& measure);
Figures median_of(int runs, const std::function<int64_t()>& work);

// One line of the report: ours beside the baseline, with the medians of
// the ratios of each pair of runs.
struct Row {
    std::string path;
    Figures ours;
    Figures base;
    double ratio = 0;      // wall time, ours / baseline
    double cpuRatio = 0;   // processor time, ours / baseline
};

// Measures the two sides in turn, A B A B ..., `runs` times each, so that a
// change in the machine's load falls on both; each side's figures are its
// medians, the ratios the medians of the runs' pairs.
Row compare(const std::string& path, int runs, const std::function<Figures()>& ours,
            const std::function<Figures()>& base);
// The same with each run in a child process of its own.
Row compare_children(const std::string& path, int runs, const std::function<int64_t()>& ours,
                     const std::function<int64_t()>& base);

void print_header(const char* title);
void print_row(const Row& row);
// A line of one side alone (a login, a peak of memory).
void print_single(const std::string& path, const Figures& f);

// Reads an integer from the environment (for row counts and run counts).
long env_long(const char* name, long fallback);

// A fresh directory under $TMPDIR, removed with its contents at exit.
std::string temp_dir(const char* tag);

}  // namespace bench
