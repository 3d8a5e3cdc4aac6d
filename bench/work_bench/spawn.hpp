// Whole programs started from an argument vector (posix_spawn, no shell) and
// reaped with their own accounting: wall time from just before the start to
// just after the reap, and the processor time and peak memory wait4 reports.
#pragma once

#include <string>
#include <vector>

namespace work_bench {

struct Command {
    std::vector<std::string> argv; // argv[0] is the program's path, or a name looked up in PATH
    std::string directory;         // empty: the benchmark's own
    std::string output;            // standard output to this file (created, truncated); empty: /dev/null
};

struct Finished {
    int status = 0;          // as waitpid gives it
    double wall_seconds = 0;
    double cpu_seconds = 0;  // user + system of the child and what it waited for
    long peak_kib = 0;       // wait4's ru_maxrss: see peak_rss_launcher.cpp for what it includes
};

// Catches Ctrl-C and SIGTERM for the benchmark: the running child still ends
// (a caught signal is back to its default in a new program), and the next
// run() throws, so that the temporary folders are removed on the way out.
void stop_at_interrupt();

// Starts the command and waits for it; throws when it cannot be started, or
// after an interrupt.
Finished run(const Command& command);

// The commands one after the other, timed as one piece of work; stops at
// the first that does not exit with status 0 (its status is the result's).
Finished run_in_turn(const std::vector<Command>& commands);

// "exit status 3", "killed by signal 9".
std::string describe_status(int status);

} // namespace work_bench
