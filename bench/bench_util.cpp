#include "bench_util.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace bench {

namespace {

std::chrono::steady_clock::time_point g_start;

struct Report {
    double seconds;
    int64_t items;
};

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

}  // namespace

void restart_clock() { g_start = std::chrono::steady_clock::now(); }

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
        Report r{std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count(),
                 items};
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
    f.items = r.items > 0 ? static_cast<uint64_t>(r.items) : 0;
    f.peakKiB = ru.ru_maxrss;
    return f;
}

Figures median_of(int runs, const std::function<int64_t()>& work) {
    return median(runs, [&] { return run_child(work); });
}

Figures median(int runs, const std::function<Figures()>& measure) {
    std::vector<Figures> all;
    for (int i = 0; i < std::max(1, runs); ++i) all.push_back(measure());
    std::sort(all.begin(), all.end(),
              [](const Figures& a, const Figures& b) { return a.seconds < b.seconds; });
    return all[all.size() / 2];
}

void print_header(const char* title) {
    std::printf("\n%s\n", title);
    std::printf("%-44s %10s %10s %7s %12s %12s %s\n", "path", "ours s", "base s", "ratio",
                "ours items/s", "peak MiB", "base MiB");
}

void print_row(const Row& row) {
    double ratio = row.base.seconds > 0 ? row.ours.seconds / row.base.seconds : 0;
    double rate = row.ours.seconds > 0 ? static_cast<double>(row.ours.items) / row.ours.seconds : 0;
    std::printf("%-44s %10.3f %10.3f %7.2f %12.0f %12.1f %8.1f%s\n", row.path.c_str(),
                row.ours.seconds, row.base.seconds, ratio, rate, row.ours.peakKiB / 1024.0,
                row.base.peakKiB / 1024.0, row.ours.ok && row.base.ok ? "" : "  (FAILED)");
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
