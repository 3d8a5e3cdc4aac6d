// Peak resident memory of a full-screen program once it waits at its first
// screen: the program runs on a pseudo-terminal of 80 x 25, and when its
// output has been quiet for a while its VmHWM is read from /proc/PID/status.
// VmHWM belongs to the memory the program got at exec, so unlike wait4's
// ru_maxrss it holds nothing of the process that started it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace work_bench {

struct ScreenProgram {
    std::vector<std::string> argv; // argv[0]: a path, or a name looked up in PATH
    std::string directory;
    std::vector<std::pair<std::string, std::string>> environment; // set over the benchmark's
};

// VmHWM in KiB at the first screen; throws when the program shows nothing or ends first.
long peak_kib_at_first_screen(const ScreenProgram& program);

} // namespace work_bench
