/*
 * Starts a program with fork and execvp, collects its two output streams and returns them with one
 * status number. run_process prepares the child, then read_until_exit gathers the output and reaps
 * it. A failed pipe or fork throws, while a failed chdir or exec in the child comes back as status
 * 126 or 127.
 */
#include "process.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {
namespace {

// Reads both pipes until the child has ended and they hold nothing more: a
// daemon the child leaves behind (the tmux server) may keep them open forever.
int read_until_exit(pid_t pid, int out_fd, int err_fd, std::string& out, std::string& err)
{
    std::array<pollfd, 2> fds = {{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
    std::array<std::string*, 2> sinks = {&out, &err};
    bool ended = false;
    int status = 0;
    for (;;) {
        // While the child runs, wake at least every 20 ms to ask whether it has ended; after that,
        // take only what is already there.
        const int ready = poll(fds.data(), fds.size(), ended ? 0 : 20);
        bool got = false;
        for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            std::array<char, 4096> buffer;
            const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
                got = true;
            } else if (n == 0 || errno != EINTR) {
                // poll skips a negative descriptor; run_process still closes the real one.
                fds[i].fd = -1;
            }
        }
        // Stop only on a pass after the end that read nothing: 5000 bytes left at exit take two
        // reads, 4096 and 904, then an empty pass.
        if (ended && !got) break;
        if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
        // With both pipes finished poll has nothing left to watch, so block until the child ends.
        if (fds[0].fd < 0 && fds[1].fd < 0 && !ended) {
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            ended = true;
        }
    }
    return status;
}

} // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    std::array<int, 2> out_pipe{};
    std::array<int, 2> err_pipe{};
    if (pipe(out_pipe.data()) != 0 || pipe(err_pipe.data()) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(options.input >= 0 ? options.input : open("/dev/null", O_RDONLY), STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
        // Unsetting comes first, so a name in both lists ends up set.
        for (const auto& name : options.unset_env) unsetenv(name.c_str());
        for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // If the parent kept these open, its reads would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProcessResult result;
    const int status = read_until_exit(pid, out_pipe[0], err_pipe[0], result.out, result.err);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // A child ended by SIGTERM (15) gives 143.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace e2e
