#include "dos/drive_lock.hpp"
#include "dos/drive_table.hpp"
#include "dos/host.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace dos {
namespace {

constexpr int DRIVE_COUNT = LAST_DRIVE - FIRST_DRIVE + 1;

// The descriptor that holds each drive's lock in this process, or -1.
std::array<int, DRIVE_COUNT> lock_fds = [] {
    std::array<int, DRIVE_COUNT> fds{};
    fds.fill(-1);
    return fds;
}();

char upper_letter(char letter) { return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter; }

int& lock_fd(char letter) { return lock_fds[upper_letter(letter) - FIRST_DRIVE]; }

bool valid_letter(char letter)
{
    letter = upper_letter(letter);
    return letter >= FIRST_DRIVE && letter <= LAST_DRIVE;
}

std::string env_name(char letter) { return std::string("QB734_DRIVE_LOCK_") + upper_letter(letter); }

bool same_directory(int fd, const std::string& dir)
{
    struct stat by_fd {}, by_name {};
    return fstat(fd, &by_fd) == 0 && stat(dir.c_str(), &by_name) == 0 && S_ISDIR(by_fd.st_mode) &&
           by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino;
}

// The descriptor named in the environment, when it is open on dir and its
// open directory holds the lock already (asking again for a lock that an
// open file description holds succeeds at once; a description that does
// not hold it fails without waiting while the holder runs).
bool adopt_inherited(char letter, const std::string& dir)
{
    const char* value = std::getenv(env_name(letter).c_str());
    if (!value || !*value) return false;
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(value, &end, 10);
    if (errno != 0 || *end != '\0' || fd < 0 || fd > 65535) return false;
    if (!same_directory(static_cast<int>(fd), dir)) return false;
    // An open directory that holds no lock would take it here: only while
    // nobody else holds the drive, which is as good as taking it anew.
    if (flock(static_cast<int>(fd), LOCK_EX | LOCK_NB) != 0) return false;
    lock_fd(letter) = static_cast<int>(fd);
    return true;
}

// Opens dir and tries its lock once. The descriptor stays open for the rest
// of the process and is handed to children (no close-on-exec).
DriveLock try_lock(char letter, const std::string& dir, std::string& error)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        error = "cannot open " + dir + ": " + std::strerror(errno);
        return DriveLock::unavailable;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        close(fd);
        if (why == EWOULDBLOCK) {
            error = std::string("drive ") + upper_letter(letter) + ": (" + dir + ") is in use by another program";
            return DriveLock::in_use;
        }
        error = "cannot lock " + dir + ": " + std::strerror(why);
        return DriveLock::unavailable;
    }
    lock_fd(letter) = fd;
    return DriveLock::held;
}

bool changes_files(std::string_view name)
{
    for (std::string_view writer : {"COPY", "DEL", "ERASE", "MKDIR", "MD", "RMDIR", "RD", "REN", "RENAME"}) {
        if (name == writer) return true;
    }
    return false;
}

bool separates(char ch) { return ch == ' ' || ch == '\t' || ch == ',' || ch == ';' || ch == '=' || ch == '/'; }

} // namespace

DriveLock lock_drive_for_run(char letter, std::string& error)
{
    if (!valid_letter(letter)) return DriveLock::unavailable;
    // An image's lock is taken when the drive table opens it.
    if (drive_is_image(letter)) return DriveLock::held;
    const std::optional<std::string> dir = drive_directory(letter);
    if (!dir) {
        error = std::string("drive ") + upper_letter(letter) + ": is not mounted";
        return DriveLock::unavailable;
    }
    if (lock_fd(letter) >= 0 || adopt_inherited(letter, *dir)) return DriveLock::held;
    const DriveLock lock = try_lock(letter, *dir, error);
    if (lock == DriveLock::held) setenv(env_name(letter).c_str(), std::to_string(lock_fd(letter)).c_str(), 1);
    return lock;
}

DriveClaim::DriveClaim(std::string_view command_name, std::string_view arguments, std::chrono::milliseconds wait)
{
    if (!changes_files(command_name)) return;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        const char letter = upper_letter(arguments[i]);
        if (arguments[i + 1] != ':' || (i > 0 && !separates(arguments[i - 1])) || !valid_letter(letter)) continue;
        const bool image = drive_is_image(letter);
        const std::optional<std::string> dir = drive_directory(letter);
        if (!image && (!dir || lock_fd(letter) >= 0 || adopt_inherited(letter, *dir))) continue; // an absent drive fails later
        if (image && images_taken_.find(letter) != std::string::npos) continue;
        const auto give_up = std::chrono::steady_clock::now() + wait;
        std::string error;
        for (;;) {
            bool busy = false;
            if (image) {
                const ImageOpen opened = open_image_for_writing(letter, error);
                if (opened == ImageOpen::opened) images_taken_ += letter;
                busy = opened == ImageOpen::in_use; // one that cannot be written answers DOS errors later
            } else {
                const DriveLock lock = try_lock(letter, *dir, error);
                if (lock == DriveLock::held) taken_ += letter;
                busy = lock == DriveLock::in_use; // a drive that cannot be locked works as before
            }
            if (!busy) break;
            if (std::chrono::steady_clock::now() >= give_up) {
                std::string message = "Drive ";
                message += letter;
                message += ": is in use by qb734 or another command.com; try again when it has ended\r\n";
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
    for (char letter : images_taken_) close_image_for_writing(letter);
    for (char letter : taken_) {
        close(lock_fd(letter)); // the last descriptor of the open directory: the lock goes with it
        lock_fd(letter) = -1;
    }
}

} // namespace dos
