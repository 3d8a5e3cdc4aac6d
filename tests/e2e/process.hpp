// Running a program for a test: fork/exec, no shell, output captured.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace e2e {

struct ProcessResult {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string directory;                   // empty: the current one
    std::map<std::string, std::string> env;  // set on top of ours
    std::vector<std::string> unset_env;
    int input = -1;                          // standard input; -1: /dev/null
};

// argv[0] is looked up on PATH.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

} // namespace e2e
