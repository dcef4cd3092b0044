#include "bench_util.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace bench {

namespace {

std::chrono::steady_clock::time_point g_start;
double g_cpu_start = 0;

double cpu_now() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Report {
    double seconds;
    double cpuSeconds;
    int64_t items;
    long grownKiB;
};

long g_resident_start = 0;

// A figure of /proc/self/status in KiB (VmRSS, VmHWM), 0 when unknown.
long status_kib(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long value = 0;
    size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            value = std::strtol(line + n + 1, nullptr, 10);
            break;
        }
    std::fclose(f);
    return value;
}

double median_value(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<std::string>& dirs_to_remove() {
    static std::vector<std::string> dirs;
    return dirs;
}

void remove_dirs() {
    for (const auto& d : dirs_to_remove()) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
    }
}

// Each figure's own median over the runs.
Figures median_figures(const std::vector<Figures>& all) {
    Figures f;
    std::vector<double> wall, cpu, peak, grown, items;
    f.ok = !all.empty();
    for (const Figures& x : all) {
        wall.push_back(x.seconds);
        cpu.push_back(x.cpuSeconds);
        peak.push_back(double(x.peakKiB));
        grown.push_back(double(x.grownKiB));
        items.push_back(double(x.items));
        f.ok = f.ok && x.ok;
    }
    f.seconds = median_value(wall);
    f.cpuSeconds = median_value(cpu);
    f.peakKiB = long(median_value(peak));
    f.grownKiB = long(median_value(grown));
    f.items = uint64_t(median_value(items));
    return f;
}

}  // namespace

void restart_clock() {
    g_resident_start = status_kib("VmRSS");
    g_cpu_start = cpu_now();
    g_start = std::chrono::steady_clock::now();
}

double wall_since_start() { return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count(); }

double cpu_since_start() { return cpu_now() - g_cpu_start; }

int runs() { return int(std::max(5L, env_long("BENCH_RUNS", 5))); }

Figures run_child(const std::function<int64_t()>& work) {
    Figures f;
    int fds[2];
    if (pipe(fds) != 0) return f;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return f;
    }
    if (pid == 0) {
        close(fds[0]);
        restart_clock();
        int64_t items = work();
        Report r{wall_since_start(), cpu_since_start(), items, std::max(0L, status_kib("VmHWM") - g_resident_start)};
        ssize_t n = write(fds[1], &r, sizeof r);
        _exit(n == static_cast<ssize_t>(sizeof r) && items >= 0 ? 0 : 1);
    }
    close(fds[1]);
    Report r{};
    ssize_t got = read(fds[0], &r, sizeof r);
    close(fds[0]);
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    f.ok = got == static_cast<ssize_t>(sizeof r) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    f.seconds = r.seconds;
    f.cpuSeconds = r.cpuSeconds;
    f.grownKiB = r.grownKiB;
    f.items = r.items > 0 ? static_cast<uint64_t>(r.items) : 0;
    f.peakKiB = ru.ru_maxrss;
    return f;
}

Figures run_program(const std::vector<std::string>& args, uint64_t items, const std::string& output) {
    Figures f;
    // The former output goes before the clock starts: freeing its pages is
    // no part of the run.
    if (!output.empty()) unlink(output.c_str());
    fflush(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int out = output.empty() ? open("/dev/null", O_WRONLY)
                                 : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) _exit(126);
        dup2(out, 1);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    f.peakKiB = ru.ru_maxrss;
    f.items = items;
    f.ok = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return f;
}

Figures median_of(int runs, const std::function<int64_t()>& work) {
    return median(runs, [&] { return run_child(work); });
}

Figures median(int runs, const std::function<Figures()>& measure) {
    std::vector<Figures> all;
    for (int i = 0; i < std::max(1, runs); ++i) all.push_back(measure());
    return median_figures(all);
}

Row compare(const std::string& path, int runs, const std::function<Figures()>& ours,
            const std::function<Figures()>& base) {
    std::vector<Figures> a, b;
    std::vector<double> ratios, cpuRatios;
    for (int i = 0; i < std::max(1, runs); ++i) {
        a.push_back(ours());
        b.push_back(base());
        if (b.back().seconds > 0) ratios.push_back(a.back().seconds / b.back().seconds);
        if (b.back().cpuSeconds > 0) cpuRatios.push_back(a.back().cpuSeconds / b.back().cpuSeconds);
    }
    Row row{path, median_figures(a), median_figures(b), median_value(ratios), median_value(cpuRatios)};
    return row;
}

Row compare_children(const std::string& path, int runs, const std::function<int64_t()>& ours,
                     const std::function<int64_t()>& base) {
    return compare(path, runs, [&] { return run_child(ours); }, [&] { return run_child(base); });
}

void print_header(const char* title) {
    std::printf("\n%s\n", title);
    std::printf("%-46s %9s %9s %6s %9s %9s %6s %10s %8s %8s\n", "path", "ours s", "base s", "ratio", "ours cpu",
                "base cpu", "ratio", "ours it/s", "ours MiB", "base MiB");
}

void print_row(const Row& row) {
    double rate = row.ours.seconds > 0 ? static_cast<double>(row.ours.items) / row.ours.seconds : 0;
    std::printf("%-46s %9.3f %9.3f %6.2f %9.3f %9.3f %6.2f %10.0f %8.1f %8.1f%s\n", row.path.c_str(),
                row.ours.seconds, row.base.seconds, row.ratio, row.ours.cpuSeconds, row.base.cpuSeconds, row.cpuRatio,
                rate, row.ours.peakKiB / 1024.0, row.base.peakKiB / 1024.0,
                row.ours.ok && row.base.ok ? "" : "  (FAILED)");
    std::fflush(stdout);
}

void print_single(const std::string& path, const Figures& f) {
    std::printf("%-46s %9.3f %9s %6s %9.3f %9s %6s %10s %8.1f%s\n", path.c_str(), f.seconds, "", "", f.cpuSeconds,
                "", "", "", f.peakKiB / 1024.0, f.ok ? "" : "  (FAILED)");
    std::fflush(stdout);
}

long env_long(const char* name, long fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    return end && *end == 0 && n > 0 ? n : fallback;
}

std::string temp_dir(const char* tag) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/twbench-" + tag + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) return {};
    if (dirs_to_remove().empty()) std::atexit(remove_dirs);
    dirs_to_remove().emplace_back(buf.data());
    return buf.data();
}

}  // namespace bench
