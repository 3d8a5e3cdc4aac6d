// Starting and waiting for a child program by fork/exec with an argument
// vector; there is no host shell anywhere on this path.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace dos::detail {

// A file descriptor closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release();
    void reset();

private:
    int fd_ = -1;
};

struct ChildIo {
    int in = -1;  // -1: inherited
    int out = -1;
    int err = -1;
};

// Runs path with argv (argv[0] included); -1 when it could not be started,
// exec failures included.
pid_t spawn(const std::string& path, const std::vector<std::string>& argv, ChildIo io);

// Waits for pid: its exit status, 128 + the signal that ended it, or -1.
int wait_child(pid_t pid);

// The child spawned and not yet waited for, or 0: what a fatal signal in
// the program must end and wait for first. Async-signal-safe.
pid_t running_child();

// True for a regular file the host would execute.
bool is_executable_file(const std::string& path);

} // namespace dos::detail
