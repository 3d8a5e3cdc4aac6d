// peak_rss_launcher REPORT PROGRAM [ARG...]: runs PROGRAM and writes to REPORT
// "<peak KiB of PROGRAM> <own peak KiB>", exiting with PROGRAM's status.
//
// Why a launcher: Linux keeps a process's ru_maxrss peak across exec, and a
// child that posix_spawn starts first runs in its parent's memory (vfork), so
// wait4 on a child of the benchmark counts the benchmark's own peak. Started
// from this program, which allocates nothing and links only the C library,
// the figure is the measured program's (or that of its largest descendant:
// wait4 gives the largest single process it waited for), never below this
// program's own peak of about 1 MB, which the report gives so that a figure
// at that floor can be told. That own peak is its VmHWM: its ru_maxrss holds
// the peak of whatever started it, for the same reason.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

static long own_peak_kib()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long peak = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::atol(line + 6);
    }
    std::fclose(status);
    return peak;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: peak_rss_launcher REPORT PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[2], nullptr, nullptr, argv + 2, environ) != 0) return 127;
    int status = 0;
    rusage child{};
    while (wait4(pid, &status, 0, &child) < 0) {
        if (errno != EINTR) return 126;
    }
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr) return 126;
    std::fprintf(report, "%ld %ld\n", child.ru_maxrss, own_peak_kib());
    std::fclose(report);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
