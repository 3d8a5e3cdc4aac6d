// The guard that holds the signals which would end the program while a step
// must finish, and the children started under it.
#include "dos/process/child.hpp"
#include "dos/process/held_signals.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Every signal that would end the program waits while the guard holds, so
// the step finishes, and ends the program as soon as the guard is gone.
TEST(HeldSignals, EveryEndingSignalWaitsForTheStep)
{
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGRTMIN}) {
        SCOPED_TRACE(strsignal(signal_number));
        int finished[2];
        ASSERT_EQ(pipe(finished), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            signal(signal_number, SIG_DFL);
            {
                const dos::HeldSignals held;
                raise(signal_number);
                (void)!write(finished[1], "done", 4);
            }
            _exit(0); // the signal came through after all
        }
        close(finished[1]);
        char got[4] = {};
        const ssize_t read_bytes = read(finished[0], got, sizeof got);
        close(finished[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(read_bytes, 4) << "the step was cut short";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "the signal was lost";
    }
}

// The SigBlk line of a /proc/PID/status.
std::string blocked_signals(const std::string& status)
{
    const std::size_t at = status.find("SigBlk:");
    return at == std::string::npos ? "none: " + status : status.substr(at, status.find('\n', at) - at);
}

// A program started while the signals are held for its start gets the
// signal mask its starter had, as a shell would give it.
TEST(HeldSignals, AStartedProgramHasItsStartersMask)
{
    const scratch::TempDir dir;
    const dos::Fd out(::open((dir / "status").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(out.valid());
    dos::detail::ChildIo io;
    io.out = out.get();
    const pid_t pid = dos::detail::spawn("/bin/cat", {"cat", "/proc/self/status"}, io);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(dos::detail::wait_child(pid), 0);
    EXPECT_EQ(blocked_signals(scratch::read_file(dir / "status")),
              blocked_signals(scratch::read_file("/proc/self/status")));
}

} // namespace
