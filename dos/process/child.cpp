#include "dos/process/child.hpp"
#include "dos/process/held_signals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dos::detail {
namespace {
std::atomic<pid_t> child_running{0};
std::atomic<unsigned long> ended{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);
} // namespace

pid_t running_child() { return child_running.load(); }

namespace {

// path, or program_fd when path is null.
pid_t start(const char* path, int program_fd, const std::vector<std::string>& argv, ChildIo io)
{
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // The child reports a failed exec through this pipe; a successful exec
    // closes it unwritten.
    int status_pipe[2];
    if (pipe2(status_pipe, O_CLOEXEC) != 0) return -1;
    Fd status_read(status_pipe[0]);
    Fd status_write(status_pipe[1]);

    // The signals that end the program wait until the child is known as
    // running: the handler must find it to end it and wait for it, or it
    // would clean up (on a disk image: change it) while the child still works.
    std::optional<HeldSignals> held(std::in_place);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        held->restore_in_child();
        // Only async-signal-safe calls between fork and exec.
        if ((io.in >= 0 && dup2(io.in, 0) < 0) || (io.out >= 0 && dup2(io.out, 1) < 0) ||
            (io.err >= 0 && dup2(io.err, 2) < 0) || (io.dir >= 0 && fchdir(io.dir) != 0)) {
            const int error = errno;
            (void)!write(status_pipe[1], &error, sizeof error);
            _exit(127);
        }
        // qb734 ignores these so that its own writes fail with an error; a
        // program it starts gets them as a shell would give them.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        if (path) {
            execv(path, args.data());
        } else {
            // A script run by its interpreter reads itself through /dev/fd: keep the descriptor open.
            fcntl(program_fd, F_SETFD, 0);
            syscall(SYS_execveat, program_fd, "", args.data(), environ, AT_EMPTY_PATH);
        }
        const int error = errno;
        (void)!write(status_pipe[1], &error, sizeof error);
        _exit(127);
    }
    child_running = pid;
    held.reset();
    status_write.reset();
    int error = 0;
    ssize_t got;
    do {
        got = read(status_read.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        wait_child(pid);
        return -1;
    }
    return pid;
}

} // namespace

pid_t spawn(const std::string& path, const std::vector<std::string>& argv, ChildIo io)
{
    return start(path.c_str(), -1, argv, io);
}

pid_t spawn(int program_fd, const std::vector<std::string>& argv, ChildIo io)
{
    return start(nullptr, program_fd, argv, io);
}

unsigned long children_ended() { return ended.load(std::memory_order_relaxed); }

int wait_child(pid_t pid)
{
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done != pid) return -1;
    ended.fetch_add(1, std::memory_order_relaxed);
    child_running.compare_exchange_strong(pid, 0);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

bool is_executable_file(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

} // namespace dos::detail
