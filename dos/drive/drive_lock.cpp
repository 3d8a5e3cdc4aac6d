/*
 * Takes drive locks in two ways: for the rest of the process, or for the length of one command.
 * Both leave the locking to the Drive object and turn its answer into a message. The per-command
 * claim gathers drives word by word, and its destructor releases them, after a refusal too.
 */
#include "dos/drive/drive_lock.hpp"
#include "dos/drive/drive_table.hpp"
#include "dos/drive/host.hpp"
#include "dos/names/ascii.hpp"

#include <algorithm>
#include <thread>
#include <unistd.h>

namespace dos {

DriveLock lock_drive_for_run(char letter, std::string& error)
{
    const std::shared_ptr<Drive> drive = letter ? drive_of(letter) : nullptr;
    const char upper = upper_ascii(letter);
    if (!drive) {
        error = std::string("drive ") + upper + ": is not mounted";
        return DriveLock::unavailable;
    }
    std::string why;
    const DriveLock lock = drive->lock_for_run(why);
    if (lock == DriveLock::in_use) error = std::string("drive ") + upper + ": " + why;
    else if (lock == DriveLock::unavailable) error = why;
    else export_drives(); // children inherit the lock with the drive
    return lock;
}

DriveClaim::DriveClaim(const std::vector<std::string>& path_words, std::chrono::milliseconds wait)
{
    for (const std::string& word : path_words) {
        Located where;
        if (locate(word, where, true) != DosError::none) continue; // the command answers for it
        // Listed before claiming, so the destructor also covers a refused drive. Two words on one
        // drive list it once, but each path is still claimed.
        if (std::find(claimed_.begin(), claimed_.end(), where.drive) == claimed_.end()) claimed_.push_back(where.drive);
        // The deadline restarts for each word: with a wait of 2 seconds, two words can take nearly
        // 4.
        const auto give_up = std::chrono::steady_clock::now() + wait;
        std::string holders;
        // Claiming comes before the clock check, so even a zero wait gets one attempt.
        while (where.drive->claim(where.path, holders) == DriveLock::in_use) {
            if (std::chrono::steady_clock::now() >= give_up) {
                const std::string drive = where.path.drive ? std::string("Drive ") + where.path.drive + ":"
                                                           : std::string("The current drive");
                const std::string message = drive + " is in use by " + holders + "; try again when it has ended\r\n";
                (void)!write(STDERR_FILENO, message.data(), message.size());
                granted_ = false;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

DriveClaim::~DriveClaim()
{
    for (const std::shared_ptr<Drive>& drive : claimed_) drive->release_claims();
}

} // namespace dos
