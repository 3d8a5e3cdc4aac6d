/*
 * Starts the program with forkpty, drains what it draws, and takes a pause after some output as
 * the sign that it waits for a key. The peak is read from /proc while the child is still alive,
 * because its memory figures go when it ends. Child then kills and reaps it, on the normal path
 * and when an exception leaves the function.
 */
#include "bench/work_bench/menu_memory.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace work_bench {
namespace {

using Clock = std::chrono::steady_clock;

// The opening animation draws a frame every few milliseconds; a second with
// nothing written is the program waiting for a key.
constexpr int QUIET_MS = 1000;
constexpr auto GIVE_UP = std::chrono::seconds(20);

long status_field_kib(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // atol skips the blanks after the colon and stops at the unit: "VmHWM:   5120 kB" gives
        // 5120.
        if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

// Ends the child, whatever happens to the caller.
struct Child {
    pid_t pid = -1;
    int master = -1;
    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
    }
};

} // namespace

long peak_kib_at_first_screen(const ScreenProgram& program)
{
    std::vector<char*> argv;
    for (const std::string& a : program.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;

    Child child;
    child.pid = forkpty(&child.master, nullptr, nullptr, &size);
    if (child.pid < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    if (child.pid == 0) {
        if (!program.directory.empty() && chdir(program.directory.c_str()) != 0) _exit(127);
        // Done before the loop below, so a COMSPEC in program.environment still takes effect.
        unsetenv("COMSPEC");
        for (const auto& [name, value] : program.environment) setenv(name.c_str(), value.c_str(), 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }

    const auto started = Clock::now();
    std::size_t shown = 0;
    char buffer[65536];
    for (;;) {
        pollfd wait_for{child.master, POLLIN, 0};
        const int ready = poll(&wait_for, 1, QUIET_MS);
        if (ready < 0 && errno == EINTR) continue;
        // Silence before any output does not count, so a slow starter is waited for until GIVE_UP.
        if (ready == 0 && shown > 0) break;
        if (ready > 0) {
            const ssize_t n = read(child.master, buffer, sizeof buffer);
            // Once the child's side is closed, Linux fails the read with EIO instead of returning
            // 0, so both mean the program ended.
            if (n <= 0) throw std::runtime_error(program.argv[0] + " ended before its first screen");
            shown += static_cast<std::size_t>(n);
        }
        if (Clock::now() - started > GIVE_UP) throw std::runtime_error(program.argv[0] + " never went quiet");
    }
    const long peak = status_field_kib(child.pid, "VmHWM");
    if (peak < 0) throw std::runtime_error("no VmHWM for " + program.argv[0]);
    return peak;
}

} // namespace work_bench
