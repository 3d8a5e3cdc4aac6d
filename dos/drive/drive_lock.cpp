#include "dos/drive/drive_lock.hpp"
#include "dos/drive/drive_table.hpp"
#include "dos/folder/folder_drive.hpp"
#include "dos/drive/host.hpp"
#include "dos/names/ascii.hpp"
#include "dos/process/fd.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dos {
namespace {

constexpr int DRIVE_COUNT = LAST_DRIVE - FIRST_DRIVE + 1;

// The descriptor that holds each drive's lock in this process, if any.
std::array<Fd, DRIVE_COUNT> lock_fds;

Fd& lock_fd(char letter) { return lock_fds[upper_ascii(letter) - FIRST_DRIVE]; }

bool valid_letter(char letter)
{
    letter = upper_ascii(letter);
    return letter >= FIRST_DRIVE && letter <= LAST_DRIVE;
}

std::string env_name(char letter) { return std::string("QB734_DRIVE_LOCK_") + upper_ascii(letter); }

// The drive's folder for reading, opened from the very descriptor that every
// path of the drive is resolved from: the lock is on the folder the writes
// go to, never on whatever the folder's name leads to a moment later. None
// for a drive that is no host folder or cannot be opened.
Fd open_drive_folder(char letter)
{
    const std::shared_ptr<Drive> drive = drive_of(letter);
    const auto* folder = dynamic_cast<const FolderDrive*>(drive.get());
    return Fd(folder ? openat(folder->root_fd(), ".", O_RDONLY | O_DIRECTORY) : -1);
}

bool same_directory(int fd, char letter)
{
    const Fd drive_folder = open_drive_folder(letter);
    struct stat by_fd {}, by_drive {};
    return drive_folder.valid() && fstat(fd, &by_fd) == 0 && fstat(drive_folder.get(), &by_drive) == 0 &&
           S_ISDIR(by_fd.st_mode) && by_fd.st_dev == by_drive.st_dev && by_fd.st_ino == by_drive.st_ino;
}

// The descriptor named in the environment, when it is open on dir and its
// open directory holds the lock already (asking again for a lock that an
// open file description holds succeeds at once; a description that does
// not hold it fails without waiting while the holder runs).
bool adopt_inherited(char letter)
{
    const char* value = std::getenv(env_name(letter).c_str());
    if (!value || !*value) return false;
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(value, &end, 10);
    if (errno != 0 || *end != '\0' || fd < 0 || fd > 65535) return false;
    if (!same_directory(static_cast<int>(fd), letter)) return false;
    // An open directory that holds no lock would take it here: only while
    // nobody else holds the drive, which is as good as taking it anew.
    if (flock(static_cast<int>(fd), LOCK_EX | LOCK_NB) != 0) return false;
    lock_fd(letter) = Fd(static_cast<int>(fd));
    return true;
}

// Opens the drive's folder and tries its lock once. The descriptor stays
// open for the rest of the process and is handed to children (no
// close-on-exec).
DriveLock try_lock(char letter, const std::string& dir, std::string& error)
{
    Fd fd = open_drive_folder(letter);
    if (!fd.valid()) {
        error = "cannot open " + dir + " as a drive";
        return DriveLock::unavailable;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        if (why == EWOULDBLOCK) {
            error = std::string("drive ") + upper_ascii(letter) + ": (" + dir + ") is in use by another program";
            return DriveLock::in_use;
        }
        error = "cannot lock " + dir + ": " + std::strerror(why);
        return DriveLock::unavailable;
    }
    lock_fd(letter) = std::move(fd);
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

// The root folder of a mounted folder drive, or -1.
int drive_root(const std::shared_ptr<Drive>& drive)
{
    const auto* folder = dynamic_cast<const FolderDrive*>(drive.get());
    return folder ? folder->root_fd() : -1;
}

// Whether folder lies inside the folder outer (or is it): walked up through
// ".." from the descriptor to the host's root, never by comparing names.
bool lies_within(int folder, const struct stat& outer)
{
    Fd current(folder >= 0 ? fcntl(folder, F_DUPFD_CLOEXEC, 0) : -1);
    for (int depth = 0; current.valid() && depth < 4096; ++depth) {
        struct stat st {};
        if (fstat(current.get(), &st) != 0) break;
        if (st.st_dev == outer.st_dev && st.st_ino == outer.st_ino) return true;
        Fd parent(openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat parent_st {};
        const bool at_top = !parent.valid() || (fstat(parent.get(), &parent_st) == 0 &&
                                                parent_st.st_dev == st.st_dev && parent_st.st_ino == st.st_ino);
        current = std::move(parent);
        if (at_top) break;
    }
    return false;
}

// Where a path word of a command reaches on the host: the folder its last
// name is in, and that name itself when it is a folder (a folder renamed or
// removed takes what is inside it along).
struct Reach {
    Fd folder;
    bool leaf_is_folder = false;
    struct stat leaf {};
};

bool reach_of(std::string_view word, Reach& reach)
{
    Located where;
    if (locate(word, where, true) != DosError::none) return false;
    if (where.path.is_root()) {
        const int root = drive_root(where.drive);
        reach.folder = Fd(root >= 0 ? fcntl(root, F_DUPFD_CLOEXEC, 0) : -1);
        return reach.folder.valid();
    }
    std::string name;
    if (!where.drive->host_location(where.path, reach.folder, name)) return false;
    reach.leaf_is_folder = fstatat(reach.folder.get(), name.c_str(), &reach.leaf, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISDIR(reach.leaf.st_mode);
    return true;
}

// The drives a writing command may change: those its words name, and every
// mounted drive that a path word reaches into (its folder lies inside the
// drive's folder) or takes along (the drive's folder lies inside the folder
// the word names), whichever drive the word is on, the current directory
// included: through another letter or the current directory a write still
// changes that drive's files.
std::string drives_touched(std::string_view arguments)
{
    std::string touched;
    const auto note = [&touched](char letter) {
        if (touched.find(letter) == std::string::npos) touched += letter;
    };
    std::vector<Reach> reaches;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if ((i > 0 && !separates(arguments[i - 1])) || separates(arguments[i])) continue; // not a word's start
        if (i > 0 && arguments[i - 1] == '/') continue; // a switch
        std::size_t end = i;
        while (end < arguments.size() && !separates(arguments[end])) ++end;
        const std::string_view word = arguments.substr(i, end - i);
        if (word.size() >= 2 && word[1] == ':' && valid_letter(upper_ascii(word[0]))) note(upper_ascii(word[0]));
        Reach reach;
        if (reach_of(word, reach)) reaches.push_back(std::move(reach));
    }
    for (char letter = FIRST_DRIVE; letter <= LAST_DRIVE; ++letter) {
        if (!drive_directory(letter) || touched.find(letter) != std::string::npos) continue;
        const int root = drive_root(drive_of(letter));
        struct stat root_st {};
        if (root < 0 || fstat(root, &root_st) != 0) continue;
        for (const Reach& reach : reaches) {
            if (lies_within(reach.folder.get(), root_st) || (reach.leaf_is_folder && lies_within(root, reach.leaf))) {
                note(letter);
                break;
            }
        }
    }
    return touched;
}

} // namespace

DriveLock lock_drive_for_run(char letter, std::string& error)
{
    if (!valid_letter(letter)) return DriveLock::unavailable;
    // An image's lock is taken when the drive table opens it.
    if (drive_is_image(letter)) return DriveLock::held;
    const std::optional<std::string> dir = drive_directory(letter);
    if (!dir) {
        error = std::string("drive ") + upper_ascii(letter) + ": is not mounted";
        return DriveLock::unavailable;
    }
    if (lock_fd(letter).valid() || adopt_inherited(letter)) return DriveLock::held;
    const DriveLock lock = try_lock(letter, *dir, error);
    if (lock == DriveLock::held) setenv(env_name(letter).c_str(), std::to_string(lock_fd(letter).get()).c_str(), 1);
    return lock;
}

DriveClaim::DriveClaim(std::string_view command_name, std::string_view arguments, std::chrono::milliseconds wait)
{
    if (!changes_files(command_name)) return;
    for (const char letter : drives_touched(arguments)) {
        const bool image = drive_is_image(letter);
        const std::optional<std::string> dir = drive_directory(letter);
        if (!image && (!dir || lock_fd(letter).valid() || adopt_inherited(letter))) continue; // an absent drive fails later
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
                // An image can be held by an emulator too (its own locks).
                message += image ? ": is in use by qb734, another command.com or an emulator; try again when it has ended\r\n"
                                 : ": is in use by qb734 or another command.com; try again when it has ended\r\n";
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
        lock_fd(letter).reset(); // the last descriptor of the open directory: the lock goes with it
    }
}

} // namespace dos
