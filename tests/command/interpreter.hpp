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
// program, when given, is a copy of command.com to run instead of the built
// one (for a child that gives up root and may not reach the build tree).
Result run(const std::vector<std::string>& args, const std::function<bool()>& in_child = {},
           const std::string& input = {}, const std::string& program = {});
Result run_line(const std::string& line, const std::function<bool()>& in_child = {},
                const std::string& program = {});

} // namespace interpreter
