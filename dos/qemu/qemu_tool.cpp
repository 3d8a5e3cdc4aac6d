/*
 * Runs one of QEMU's command line tools to its end and collects its exit status and output.
 * run_qemu_tool finds the tool in PATH, prepares everything the child needs, forks, and waits; the
 * child writes into memory files that are read back once it has been reaped. A caller may ask that
 * the wait be cut short when an ending signal it has blocked becomes pending, in which case the
 * child is killed. Files are passed to the tool as open descriptors, named through /proc/self/fd,
 * rather than by their paths.
 */
#include "dos/qemu/qemu_tool.hpp"

#include "dos/process/fd.hpp"
#include "dos/process/held_signals.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dos {
namespace {

// The child's output descriptor shares its file offset with this one, so after the run it stands
// at the end of what was written and must be set back first.
std::string read_all(int fd)
{
    std::string text;
    if (lseek(fd, 0, SEEK_SET) != 0) return text;
    char buffer[8192];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

// The ending signals this thread holds now: those a run may find pending.
sigset_t held_ending_signals()
{
    sigset_t blocked, held;
    sigemptyset(&held);
    // With no new set given this only reads the thread's mask. Should it fail, the empty set means
    // that no signal stops the run.
    if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0) return held;
    const sigset_t ending = ending_signals_held_in_steps();
    sigandset(&held, &blocked, &ending);
    // One that is ignored never ends the program: it stops nothing either.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction action {};
        if (sigismember(&held, signal_number) == 1 && sigaction(signal_number, nullptr, &action) == 0 &&
            action.sa_handler == SIG_IGN)
            sigdelset(&held, signal_number);
    }
    return held;
}

// Waits until the child ends, or until one of the ending signals this thread
// holds is pending; then the child is killed and true returned. The signal
// stays pending (a signalfd is only looked at, never read). The child is
// left to be reaped.
bool wait_unless_signalled(pid_t pid)
{
    const sigset_t held = held_ending_signals();
    // Only a blocked signal can stay pending to be seen here; with none held, the caller's waitpid
    // does all the waiting.
    if (sigisemptyset(&held)) return false;
    Fd signals(signalfd(-1, &held, SFD_CLOEXEC | SFD_NONBLOCK));
    Fd child(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!signals.valid() || !child.valid()) return false; // an older kernel: the plain wait
    while (true) {
        struct pollfd watched[2] = {{child.get(), POLLIN, 0}, {signals.get(), POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The child is looked at first: if it ended just as a signal came in, its result is kept.
        if (watched[0].revents != 0) return false;
        if (watched[1].revents != 0) {
            kill(-pid, SIGKILL); // its group, should it have started others
            // The group may not exist yet if the child has not reached its setpgid, so the child
            // is also killed by its own pid.
            kill(pid, SIGKILL);
            return true;
        }
    }
}

} // namespace

std::string QemuRun::reason() const
{
    // Only the first line is kept, to fit a one-line message: "qemu-img: Could not open" gives
    // "Could not open".
    std::string line = err.substr(0, err.find('\n'));
    for (std::string_view prefix : {"qemu-img: ", "qemu-io: "})
        if (line.starts_with(prefix)) line.erase(0, prefix.size());
    return line.empty() ? "it failed" : line;
}

// Only absolute PATH entries count, so a tool in the current folder is not picked up: of
// "/opt/bin::bin:/usr/bin" just the first and last are tried.
std::optional<std::string> find_qemu_tool(std::string_view tool)
{
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
    while (true) {
        const std::size_t colon = dirs.find(':');
        const std::string dir(dirs.substr(0, colon));
        if (!dir.empty() && dir.front() == '/') {
            const std::string candidate = dir + "/" + std::string(tool);
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

// self is whichever process opens the name, so the tool must have inherited fd under the same
// number: pass it in keep_open as well.
std::string inherited_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

QemuRun run_qemu_tool(std::string_view tool, const std::vector<std::string>& arguments, const std::vector<int>& keep_open,
                      OnSignal on_signal)
{
    QemuRun result;
    const std::optional<std::string> executable = find_qemu_tool(tool);
    if (!executable) {
        result.err = std::string(tool) + " was not found: install the package " + std::string(QEMU_PACKAGE);
        return result;
    }
    // Memory files rather than pipes: the child cannot block on a full pipe, so the parent may
    // simply wait and read afterwards.
    Fd out(memfd_create("qemu-out", MFD_CLOEXEC));
    Fd err(memfd_create("qemu-err", MFD_CLOEXEC));
    Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!out.valid() || !err.valid() || !null.valid()) {
        result.err = "cannot capture the output of " + std::string(tool);
        return result;
    }
    // Built before fork: the child only calls async-signal-safe functions.
    std::vector<std::string> argv_text{std::string(tool)};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into argv_text, which must not change from here until execve; the same
    // holds for env_text below.
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const char* path = std::getenv("PATH");
    // The tool gets only these variables. LC_ALL=C keeps its messages untranslated.
    std::vector<std::string> env_text{"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"), "LC_ALL=C"};
    if (const char* tmp = std::getenv("TMPDIR")) env_text.push_back("TMPDIR=" + std::string(tmp));
    std::vector<char*> envp;
    for (std::string& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0) {
        result.err = "cannot start " + std::string(tool) + ": " + std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        // A group of its own keeps a Ctrl-C at the terminal from reaching the tool directly and
        // lets the parent kill it with its children.
        setpgid(0, 0);
        // Killed outright with this process, so that none writes on alone.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid shows that.
        if (getppid() != parent) _exit(127);
        sigset_t none;
        sigemptyset(&none);
        // The blocked signals would otherwise pass through fork and execve to the tool.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (dup2(null.get(), 0) < 0 || dup2(out.get(), 1) < 0 || dup2(err.get(), 2) < 0) _exit(127);
        for (const int fd : keep_open) {
            const int flags = fcntl(fd, F_GETFD);
            // The flag is cleared after fork, in the child's own table, so the parent's
            // descriptors stay close-on-exec for other children.
            if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) _exit(127);
        }
        execve(executable->c_str(), argv.data(), envp.data());
        _exit(127);
    }
    const bool stopped = on_signal == OnSignal::stop && wait_unless_signalled(pid);
    int status = 0;
    // Needed after a kill too: the child stays a zombie until it is reaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.err = "lost " + std::string(tool);
            return result;
        }
    }
    if (stopped) {
        result.started = true;
        result.err = std::string(tool) + ": stopped by a signal";
        return result;
    }
    // 127 is what the child returns when it fails before or at execve, so it counts as not
    // started. A tool ended by a signal did start and gets status -1.
    result.started = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_all(out.get());
    result.err = read_all(err.get());
    if (!result.started && result.err.empty()) result.err = "cannot run " + *executable;
    return result;
}

} // namespace dos
