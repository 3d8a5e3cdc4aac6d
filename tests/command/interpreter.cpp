/*
 * Starts the interpreter with fork and execv, writes the whole input into one pipe, then reads
 * stdout and stderr, merged, from another until end of file. Only after that is the child reaped
 * and its exit status decoded. A /c line takes the same path with empty input.
 */
#include "tests/command/interpreter.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace interpreter {
namespace {

constexpr int SKIP_STATUS = 77;

// One write may take only part of the text, so it goes on from where the last one stopped. An
// error, such as EPIPE from a child that has already ended, drops the rest silently.
void write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

Result run(const std::vector<std::string>& args, const std::function<bool()>& in_child, const std::string& input,
           const std::string& program)
{
    int out[2], in[2];
    // Close-on-exec matters for in[1]: a copy left open in the child would keep its own stdin from
    // ever reaching end of file.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return {};
    std::vector<std::string> argv{program.empty() ? std::string(QB734_COMMAND_COM) : program};
    argv.insert(argv.end(), args.begin(), args.end());
    // These point into argv's strings, so argv must not change from here on.
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    // A child that ends without reading all of its input (--help) must not
    // end the test with SIGPIPE; the child itself gets the default back.
    std::signal(SIGPIPE, SIG_IGN);
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        if (in_child && !in_child()) _exit(SKIP_STATUS);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    // While the parent holds this write end, the read loop below never sees end of file.
    close(out[1]);
    close(in[0]);
    write_all(in[1], input);
    close(in[1]);
    Result result;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status and gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.skipped = result.status == SKIP_STATUS;
    return result;
}

Result run_line(const std::string& line, const std::function<bool()>& in_child, const std::string& program)
{
    return run({"/c", line}, in_child, {}, program);
}

} // namespace interpreter
