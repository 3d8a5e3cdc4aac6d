// The program's own temporary files and child on the way out by a signal.
// Everything the handler touches is fixed storage and atomics.
#include "dos/child.hpp"
#include "dos/host.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace dos {
namespace {

struct HeldFile {
    std::atomic<bool> used{false};
    char host_path[PATH_MAX] = {};
};

// The program holds at most two at a time (the interpreter self-test's pair).
std::array<HeldFile, 4> held_files;

void wait_a_while_for(pid_t pid)
{
    constexpr int checks = 300; // 3 s
    const timespec pause{0, 10'000'000};
    for (int i = 0; i < checks; ++i) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) return;
        nanosleep(&pause, nullptr);
    }
}

} // namespace

void hold_temporary_file(const char* dos_path)
{
    const std::optional<std::string> host = host_path(dos_path);
    if (!host || host->size() >= PATH_MAX) return;
    for (HeldFile& file : held_files) {
        if (file.used) continue;
        std::memcpy(file.host_path, host->c_str(), host->size() + 1);
        file.used = true;
        return;
    }
}

void release_temporary_file(const char* dos_path)
{
    const std::optional<std::string> host = host_path(dos_path);
    if (!host) return;
    for (HeldFile& file : held_files) {
        if (file.used && *host == file.host_path) file.used = false;
    }
}

void clean_up_after_signal(int signal_number)
{
    if (const pid_t child = detail::running_child(); child > 0) {
        const bool ends_programs = signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP ||
                                   signal_number == SIGQUIT;
        kill(child, ends_programs ? signal_number : SIGTERM);
        wait_a_while_for(child);
    }
    remove_held_temporary_files();
}

void remove_held_temporary_files()
{
    for (HeldFile& file : held_files) {
        if (file.used.exchange(false)) unlink(file.host_path);
    }
}

} // namespace dos
