// A program run for a benchmark with its output thrown away: its exit
// status, its time and the peak memory of it and the children it waited for.
#pragma once
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

struct RunOutcome {
    int status = 0;
    double seconds = 0;
    long peak_kib = 0; // the largest of the process and the children it waited for
};

// argv looked up on PATH, run in dir (if given) with input (else /dev/null)
// as its standard input and COMSPEC unset.
inline RunOutcome run_quietly(const std::vector<std::string>& args, const std::string& dir = "",
                              const std::string& input = "")
{
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
        unsetenv("COMSPEC");
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    RunOutcome outcome;
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    outcome.peak_kib = usage.ru_maxrss;
    return outcome;
}

} // namespace bench
