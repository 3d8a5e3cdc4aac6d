// Runs the built command.com as a child, as run_command does, and collects
// what it prints and its exit status.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace interpreter {

struct Result {
    int status = -1;
    std::string output;
    bool skipped = false; // the set-up in the child was not possible here
};

// in_child runs in the child before exec (limits, mount namespace); false
// from it marks the run as skipped. input goes to the child's stdin.
Result run(const std::vector<std::string>& args, const std::function<bool()>& in_child = {},
           const std::string& input = {});
Result run_line(const std::string& line, const std::function<bool()>& in_child = {});

} // namespace interpreter
