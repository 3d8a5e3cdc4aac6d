// One writer per drive, however it is reached. qb734 locks drive C: for its
// whole run, and every program it starts works under that same lock, handed
// over with the drive. A standalone interpreter claims, for each command
// that changes files, what the command's paths reach: each kind of drive
// knows what that takes (Drive::claim).
#pragma once
#include "dos/drive/drive.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace dos {

// qb734 at start: the lock of a mounted drive for the rest of the process,
// without waiting, handed to every child from then on. On in_use or
// unavailable, error says why.
DriveLock lock_drive_for_run(char letter, std::string& error);

// The interpreter, before a command that changes files: the drive of every
// path word (as the interpreter split them, switches left out), the current
// directory's for a path without a letter, must be ours while the command
// runs. A drive another program holds is waited for up to wait, then the
// command is refused with a message on stderr (granted() false). What the
// claim took is given back when it ends, so that a person at the
// interpreter's prompt never keeps qb734 out.
class DriveClaim {
public:
    explicit DriveClaim(const std::vector<std::string>& path_words,
                        std::chrono::milliseconds wait = std::chrono::seconds(2));
    ~DriveClaim();
    DriveClaim(const DriveClaim&) = delete;
    DriveClaim& operator=(const DriveClaim&) = delete;
    bool granted() const { return granted_; }

private:
    bool granted_ = true;
    std::vector<std::shared_ptr<Drive>> claimed_;
};

} // namespace dos
