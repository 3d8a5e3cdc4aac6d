// Starting and waiting for a child program by fork/exec with an argument
// vector; there is no host shell anywhere on this path.
#pragma once
#include "dos/process/fd.hpp"

#include <string>
#include <sys/types.h>
#include <vector>

namespace dos::detail {

using Fd = dos::Fd;

struct ChildIo {
    int in = -1;  // -1: inherited
    int out = -1;
    int err = -1;
    int dir = -1; // the child's current directory; -1: inherited
};

// Runs path with argv (argv[0] included); -1 when it could not be started,
// exec failures included.
pid_t spawn(const std::string& path, const std::vector<std::string>& argv, ChildIo io);
// The same for an opened program file (Drive::program): executed through
// its descriptor, so no name is looked up again.
pid_t spawn(int program_fd, const std::vector<std::string>& argv, ChildIo io);

// Waits for pid: its exit status, 128 + the signal that ended it, or -1.
int wait_child(pid_t pid);

// How many children wait_child has seen end: a child may have changed
// whatever this process keeps read (an image's FAT), so a change of this
// count means "read again".
unsigned long children_ended();

// The child spawned and not yet waited for, or 0: what a fatal signal in
// the program must end and wait for first. Async-signal-safe.
pid_t running_child();

// True for a regular file the host would execute.
bool is_executable_file(const std::string& path);

} // namespace dos::detail
