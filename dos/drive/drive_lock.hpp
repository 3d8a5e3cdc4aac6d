// One writer per drive. qb734 takes an advisory lock (flock) on the drive's
// root directory itself for its whole run, so that no file is ever created on
// the drive for it. The lock belongs to the open directory, which qb734 keeps
// open across exec: every program it starts (the interpreter, the module)
// works under the same lock, and learns which descriptor holds it from
// QB734_DRIVE_LOCK_L in its environment. A descriptor named there counts only
// when it is open on that same drive directory and already holds its lock, so
// a stale or forged value neither deadlocks nor lets a writer in.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace dos {

enum class DriveLock {
    held,        // ours (taken now or inherited) until the process ends
    in_use,      // another program holds the drive
    unavailable, // the file system cannot lock; nothing stops another writer
};

// qb734 at start: the lock of a mounted drive for the rest of the process,
// without waiting. On in_use or unavailable, error says why.
DriveLock lock_drive_for_run(char letter, std::string& error);

// The interpreter, before a command that changes files: every drive that
// the command line names ("C:" at the start of a word), and every mounted
// drive whose folder a path word reaches into or takes along through another
// letter or the current directory, must be ours while the command runs, the
// lock inherited from qb734 or taken now. A drive that
// another program holds is waited for up to wait, then the command is
// refused with a message on stderr (granted() false). Commands that only
// read (DIR, TYPE, VER, ECHO) neither wait nor lock. The locks taken here
// are given back when the claim ends, so that a person at the interpreter's
// prompt never keeps qb734 out. An image drive is claimed the same way: its
// image opened for writing under its own lock (dos/image/image_lock.hpp) for the
// command, unless qb734 handed that lock over.
class DriveClaim {
public:
    DriveClaim(std::string_view command_name, std::string_view arguments,
               std::chrono::milliseconds wait = std::chrono::seconds(2));
    ~DriveClaim();
    DriveClaim(const DriveClaim&) = delete;
    DriveClaim& operator=(const DriveClaim&) = delete;
    bool granted() const { return granted_; }

private:
    bool granted_ = true;
    std::string taken_;        // the folder drives locked by this claim
    std::string images_taken_; // the image drives opened for writing by it
};

} // namespace dos
