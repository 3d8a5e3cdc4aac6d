// Runs QEMU's own image tools (qemu-img, qemu-io) by fork/exec with an
// argument vector, never a shell. Each run is in a process group of its own
// (a Ctrl+C on the terminal does not stop one halfway through a write) and
// ends with this process. Descriptors named in keep_open reach the child
// under the same numbers, so "/proc/self/fd/N" names in the child the very
// file this process opened.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

struct QemuRun {
    bool started = false; // false: the tool could not be run (err says why)
    int status = -1;      // exit status; -1 when it ended by a signal
    std::string out;
    std::string err;
    bool ok() const { return started && status == 0; }
    // The first line of err without the tool's "qemu-img: " prefix.
    std::string reason() const;
};

// The Debian package that brings the tools, for messages.
constexpr std::string_view QEMU_PACKAGE = "qemu-utils";

// The host path of a QEMU tool found on PATH, or nullopt.
std::optional<std::string> find_qemu_tool(std::string_view tool);

// What an ending signal does to a run when it arrives, held, while the tool
// works (signals are held while drives are opened, and while an image is
// renewed). stop: the tool is killed at once and the run fails, "stopped by
// a signal" (a read, which changes nothing); the signal then takes effect as
// soon as it is let through. finish: the tool finishes first (a renewal,
// which must end with the old image or the new one whole).
enum class OnSignal { stop, finish };

QemuRun run_qemu_tool(std::string_view tool, const std::vector<std::string>& arguments,
                      const std::vector<int>& keep_open = {}, OnSignal on_signal = OnSignal::stop);

// "/proc/self/fd/N": the name of an inherited descriptor in the child.
std::string inherited_name(int fd);

} // namespace dos
