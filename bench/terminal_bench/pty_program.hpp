// A program started on a pseudo-terminal of its own: what it writes is read
// back with the time it arrived, keys are written to it as a person's
// terminal would send them.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

struct Chunk {
    Clock::time_point arrived;
    std::string bytes;
};

struct LaunchSettings {
    std::string program;            // a path, run with execv: no shell in between
    std::vector<std::string> arguments; // argv[1...]
    std::string directory;          // the child's current directory ("" keeps ours)
    std::vector<std::pair<std::string, std::string>> environment; // set in the child
    int rows = 25;
    int columns = 80;
};

class PtyProgram {
public:
    explicit PtyProgram(const LaunchSettings& settings);
    ~PtyProgram();
    PtyProgram(const PtyProgram&) = delete;
    PtyProgram& operator=(const PtyProgram&) = delete;

    // When the fork happened: the start of the program's clock.
    Clock::time_point started() const { return started_; }
    pid_t pid() const { return pid_; }

    // Writes bytes in one write, as a terminal sends one key's sequence;
    // returns the time just before the write.
    Clock::time_point send(const std::string& bytes);
    // Whatever arrives within timeout; nothing when the time passes or the
    // program closed its side.
    std::optional<Chunk> receive(std::chrono::microseconds timeout);
    bool closed() const { return closed_; }

    // utime + stime from /proc/PID/stat, in clock ticks.
    long cpu_ticks() const;
    // Ends the program at once (SIGKILL) and gives the processor time it and
    // the children it waited for used, from wait4: to the microsecond, where
    // /proc counts in ticks and leaves the children out until they are waited for.
    double end_now_cpu_ms();
    // VmHWM from /proc/PID/status, in KiB (0 when unknown).
    long peak_resident_kib() const;

    // Waits up to timeout for the program to end (then kills it); the exit
    // status. (wait4's ru_maxrss is no figure of the program's: Linux keeps the
    // peak of the memory the child had before exec, a copy of the benchmark's.)
    struct Ending {
        int status = -1;
        bool killed = false;
    };
    Ending wait_for_end(std::chrono::milliseconds timeout);

private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool closed_ = false;
    bool reaped_ = false;
    Clock::time_point started_;
};

// Runs a program to its end with its output kept (fork and execv, output through a pipe).
struct RunResult {
    int status = -1;
    std::string output;
};
RunResult run_to_end(const std::string& program, const std::vector<std::string>& arguments);

// The first place on PATH that holds an executable of this name.
std::string find_on_path(const std::string& name);

} // namespace bench
