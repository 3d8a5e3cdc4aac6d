/*
 * Turns a Command into a Finished: run() redirects the standard streams, starts the program,
 * blocks until wait4 reaps it and fills in the figures, and run_in_turn combines several such
 * runs. The signal handler and run() share one flag, tested before the start and after the reap.
 * stop_at_interrupt has to be called first for a signal to come out as an exception.
 */
#include "bench/work_bench/spawn.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace work_bench {
namespace {

// Never cleared: after one interrupt, every later run() throws. This type may be written from a
// signal handler.
volatile std::sig_atomic_t interrupted = 0;

void note_interrupt(int) { interrupted = 1; }

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// The benchmark's environment without COMSPEC, so that qb734 sets it to the
// interpreter beside itself as it does at a user's first start.
std::vector<char*> child_environment()
{
    // Holds pointers into environ's own strings, not copies, so the environment must not change
    // while the list is in use.
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "COMSPEC=", 8) != 0) env.push_back(*e);
    }
    env.push_back(nullptr);
    return env;
}

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

} // namespace

void stop_at_interrupt()
{
    // Zeroed flags leave out SA_RESTART, so a caught signal can make wait4 return EINTR.
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

Finished run(const Command& command)
{
    if (interrupted) throw std::runtime_error("interrupted");
    std::vector<char*> argv;
    for (const std::string& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> env = child_environment();

    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
    const char* out = command.output.empty() ? "/dev/null" : command.output.c_str();
    posix_spawn_file_actions_addopen(&files.actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files.actions, 2, "/dev/null", O_WRONLY, 0);
    // Actions are carried out in the order added, so a relative output path is resolved before the
    // child changes directory.
    if (!command.directory.empty()) posix_spawn_file_actions_addchdir_np(&files.actions, command.directory.c_str());

    Finished finished;
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &files.actions, nullptr, argv.data(), env.data());
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (failed != 0) throw std::runtime_error("cannot start " + command.argv[0] + ": " + std::strerror(failed));
    rusage usage{};
    while (wait4(pid, &finished.status, 0, &usage) < 0) {
        // EINTR only resumes the wait: the child is reaped before the interrupt is reported below,
        // and no zombie is left.
        if (errno != EINTR) throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
    }
    if (interrupted) throw std::runtime_error("interrupted");
    finished.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    finished.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    finished.peak_kib = usage.ru_maxrss;
    return finished;
}

Finished run_in_turn(const std::vector<Command>& commands)
{
    Finished total;
    for (const Command& command : commands) {
        const Finished one = run(command);
        total.status = one.status;
        total.wall_seconds += one.wall_seconds;
        total.cpu_seconds += one.cpu_seconds;
        // The commands never overlap, so peaks are not added: 3000 and 5000 KiB give 5000.
        total.peak_kib = std::max(total.peak_kib, one.peak_kib);
        if (!WIFEXITED(one.status) || WEXITSTATUS(one.status) != 0) break;
    }
    return total;
}

std::string describe_status(int status)
{
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

} // namespace work_bench
