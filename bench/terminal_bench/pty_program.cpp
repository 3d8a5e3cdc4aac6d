/*
 * Runs a child process behind a pseudo-terminal, with the master side kept here for writing keys
 * and reading timed output. The constructor forks and execs, then send and receive work on the
 * non-blocking master until a failed or empty read sets closed_. The /proc readings need the child
 * not yet reaped, so they come before end_now_cpu_ms or wait_for_end. Those two reap the child and
 * set reaped_, which keeps the destructor from signalling it again. Separate helpers run a program
 * through a plain pipe and search PATH.
 */
#include "bench/terminal_bench/pty_program.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace bench {
namespace {

// The pointers borrow the characters of program and arguments, so both must outlive the vector and
// stay unchanged until execv. The null at the end is how execv finds the end of the list.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Runs only in a forked child. The message goes to its standard error, which is already the
// pseudo-terminal or the pipe, so the parent reads it as ordinary output. _exit skips the exit
// handlers and stdio buffers copied from the parent, which exit would run or flush a second time.
[[noreturn]] void child_failed(const char* what)
{
    const std::string text = std::string(what) + ": " + std::strerror(errno) + "\n";
    (void)!write(STDERR_FILENO, text.data(), text.size());
    _exit(127);
}

} // namespace

PtyProgram::PtyProgram(const LaunchSettings& settings)
{
    winsize size{};
    size.ws_row = static_cast<unsigned short>(settings.rows);
    size.ws_col = static_cast<unsigned short>(settings.columns);
    // Everything the child needs is made before the fork.
    std::vector<char*> argv = argv_of(settings.program, settings.arguments);
    // Read before the fork, so the cost of forking and exec counts towards the program's start.
    started_ = Clock::now();
    // Both processes return from here: the child with 0 and the terminal as its standard streams,
    // the parent with the child's pid and the master descriptor.
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    if (pid_ == 0) {
        if (!settings.directory.empty() && chdir(settings.directory.c_str()) != 0) child_failed("chdir");
        for (const auto& [name, value] : settings.environment) setenv(name.c_str(), value.c_str(), 1);
        execv(settings.program.c_str(), argv.data());
        child_failed(settings.program.c_str());
    }
    // The size once more on our side, as a terminal window sets it.
    ioctl(master_, TIOCSWINSZ, &size);
    // With O_NONBLOCK a read that finds nothing after poll gives EAGAIN, so receive can go back to
    // its deadline instead of hanging.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyProgram::~PtyProgram()
{
    // Once reaped, the pid may belong to another process, so it is killed and waited for only
    // while still ours.
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

Clock::time_point PtyProgram::send(const std::string& bytes)
{
    const Clock::time_point now = Clock::now();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        // An interrupted call or a full terminal queue is tried again from done, so after a
        // partial write the rest follows without repeated bytes.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) throw std::runtime_error(std::string("writing to the terminal: ") + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
    return now;
}

std::optional<Chunk> PtyProgram::receive(std::chrono::microseconds timeout)
{
    if (closed_) return std::nullopt;
    // Fixed once, so that interrupted polls and empty reads do not lengthen the wait.
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() < 0) return std::nullopt;
        // Whole milliseconds, rounded up: the times that count are those of arrival, not of the wait.
        const int wait_ms = static_cast<int>((left.count() + 999) / 1000);
        pollfd fd{master_, POLLIN, 0};
        const int ready = poll(&fd, 1, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[65536];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        // Taken straight after the read, before the bytes are copied into the chunk.
        const Clock::time_point arrived = Clock::now();
        if (n > 0) return Chunk{arrived, std::string(buffer, static_cast<std::size_t>(n))};
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        closed_ = true; // EIO: the program's side is gone
        return std::nullopt;
    }
}

long PtyProgram::cpu_ticks() const
{
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces: fields are counted after its end.
    const std::size_t close = text.rfind(')');
    // Without a closing parenthesis the file could not be read, as when the process has been
    // reaped, and the count is 0. The search runs from the right because the name may itself hold
    // ')'. Adding 2 skips ") " and lands on the state.
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) utime = std::stol(field);
        if (number == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Gives 0 when the child was already reaped, since its usage can be collected only once.
double PtyProgram::end_now_cpu_ms()
{
    if (reaped_) return 0;
    kill(pid_, SIGKILL);
    int status = 0;
    rusage usage {};
    // An interrupted wait is repeated; otherwise usage would stay zero and the child would remain
    // unreaped.
    while (wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {}
    reaped_ = true;
    // For example, 1 s and 250000 microseconds give 1000 + 250 = 1250 ms.
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

long PtyProgram::peak_resident_kib() const
{
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The prefix must start the line; atol then skips the blanks after its 6 characters and
        // stops at the unit.
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// A child already reaped gives the default Ending, with status -1 and killed false. Otherwise it
// polls without blocking, reading and dropping output between tries.
PtyProgram::Ending PtyProgram::wait_for_end(std::chrono::milliseconds timeout)
{
    Ending ending;
    if (reaped_) return ending;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            ending.status = status;
            break;
        }
        // Checked after waitpid, so a program that has ended by the deadline is not reported as
        // killed.
        if (Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            ending.status = status;
            ending.killed = true;
            break;
        }
        // Keep the terminal drained so that a program writing at its end is not held up.
        receive(std::chrono::milliseconds(5));
    }
    reaped_ = true;
    return ending;
}

RunResult run_to_end(const std::string& program, const std::vector<std::string>& arguments)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe");
    std::vector<char*> argv = argv_of(program, arguments);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // Both streams share one pipe, so their output arrives in the order it was written.
        dup2(pipe_ends[1], STDOUT_FILENO);
        dup2(pipe_ends[1], STDERR_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        // Standard input comes from /dev/null, so a program that reads it gets end of file instead
        // of taking the benchmark's input.
        const int nothing = open("/dev/null", O_RDONLY);
        if (nothing >= 0) dup2(nothing, STDIN_FILENO);
        execv(program.c_str(), argv.data());
        child_failed(program.c_str());
    }
    // The parent must drop its own write end, or the read below would never see end of file.
    close(pipe_ends[1]);
    RunResult result;
    char buffer[4096];
    // Output is read to its end before the wait: a child blocked on a full pipe would never exit
    // if the parent waited first.
    for (;;) {
        const ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
        if (n > 0) result.output.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    close(pipe_ends[0]);
    waitpid(pid, &result.status, 0);
    return result;
}

// Empty entries are skipped, so with PATH "/a::/b" the name "x" is tried as /a/x and then /b/x.
// The result is an empty string when no entry matches.
std::string find_on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) continue;
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

} // namespace bench
