// The folder drive's share of the one-writer rule and of the hand-over.
//
// The lock is a flock() on the drive's folder itself, so that no file is
// ever made on the drive for it; it belongs to the open folder, which is
// handed to children, so that parent and child count as one writer.
// A command that changes files claims the drive's folder and checks every
// folder above the one it writes, up to the host's root: a folder that
// another program holds is held with everything inside it, however a path
// reaches it (another drive letter, a drive set inside it, the current
// directory).
#include "dos/folder/folder_drive.hpp"
#include "dos/drive/hand_over.hpp"
#include "dos/process/descriptor_path.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dos {
namespace {

// The folders whose lock this process holds, through any drive. Never
// destroyed: drives in static storage let go of theirs at exit.
std::vector<FileId>& held_folders()
{
    static auto* held = new std::vector<FileId>;
    return *held;
}

std::optional<FileId> identity_of(int fd)
{
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void note_held(int fd)
{
    if (const std::optional<FileId> id = identity_of(fd)) held_folders().push_back(*id);
}

void forget_held(int fd)
{
    const std::optional<FileId> id = identity_of(fd);
    auto& held = held_folders();
    if (const auto found = std::find(held.begin(), held.end(), id.value_or(FileId{})); id && found != held.end())
        held.erase(found);
}

bool is_held_here(int fd)
{
    const std::optional<FileId> id = identity_of(fd);
    return id && std::find(held_folders().begin(), held_folders().end(), *id) != held_folders().end();
}

Fd open_for_lock(int folder) { return Fd(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

// Whether the kernel's table of locks shows an exclusive flock() on the
// folder: the way to tell for a folder we may search but not read (its
// owner can drop the read bit while a writer holds it). A table that cannot
// be read tells nothing, and counts as held.
bool exclusive_flock_listed(int folder)
{
    struct stat st {};
    if (fstat(folder, &st) != 0) return true;
    std::ifstream table("/proc/locks");
    if (!table) return true;
    char device[32];
    std::snprintf(device, sizeof device, "%02x:%02x:", major(st.st_dev), minor(st.st_dev));
    const std::string wanted = device + std::to_string(st.st_ino);
    std::string line;
    while (std::getline(table, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters are marked "->".
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, file;
        fields >> number >> kind;
        if (kind == "->") continue;
        fields >> mode >> access >> pid >> file;
        if (kind == "FLOCK" && access == "WRITE" && file == wanted) return true;
    }
    return false;
}

// Whether another open of the folder holds its lock: asked by a shared lock
// of an open of our own, given back at once (a shared lock keeps out no one
// who only checks, as this does).
bool locked_by_another(int folder)
{
    const Fd probe = open_for_lock(folder);
    if (!probe.valid()) return exclusive_flock_listed(folder);
    if (flock(probe.get(), LOCK_SH | LOCK_NB) == 0) return false;
    return errno == EWOULDBLOCK;
}

// Whether the open folder fd itself holds the folder's lock: someone does,
// and fd may take it without waiting (a second open would have to wait).
bool holds_lock(int fd)
{
    Fd probe = open_for_lock(fd);
    if (!probe.valid()) return false;
    if (flock(probe.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return false;
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// The folder's lock on a fresh open of it, without waiting.
DriveLock take_lock(int folder, const std::string& where, Fd& lock, std::string& error)
{
    Fd fd = open_for_lock(folder);
    if (!fd.valid()) {
        // The drive itself works (its files are reached by search alone); only
        // the lock, which needs the folder open for reading, cannot be had.
        const int why = errno;
        error = "cannot lock " + where + ": " +
                (why == EACCES ? std::string("its folder may be searched but not read") : std::strerror(why));
        return DriveLock::unavailable;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            error = "(" + where + ") is in use by another program";
            return DriveLock::in_use;
        }
        error = "cannot lock " + where + ": " + std::strerror(errno);
        return DriveLock::unavailable;
    }
    note_held(fd.get());
    lock = std::move(fd);
    return DriveLock::held;
}

} // namespace

// Whether a folder from start up to the host's root is held by another
// program; walked by "..", never by names.
bool held_on_the_way_up(int start)
{
    Fd current(start >= 0 ? fcntl(start, F_DUPFD_CLOEXEC, 0) : -1);
    for (int depth = 0; current.valid() && depth < 4096; ++depth) {
        if (!is_held_here(current.get()) && locked_by_another(current.get())) return true;
        Fd parent(openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        const std::optional<FileId> here = identity_of(current.get());
        const std::optional<FileId> above = identity_of(parent.get());
        if (!here || !above || *here == *above) break; // the host's root
        current = std::move(parent);
    }
    return false;
}

FolderDrive::~FolderDrive()
{
    release_claims();
    if (run_lock_.valid()) forget_held(run_lock_.get());
}

std::string FolderDrive::description() const { return "the host folder " + host_name_of(DosPath{}); }

std::string FolderDrive::write_refusal() const
{
    struct statvfs fs {};
    if (fstatvfs(root_.get(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return "read-only file system";
    if (faccessat(root_.get(), ".", W_OK | X_OK, AT_EACCESS) != 0 && errno == EACCES) return "permission denied";
    return "";
}

std::string FolderDrive::host_name_of(const DosPath& path) const
{
    // Where the folder opened is now, which is where the writes went, even
    // if its name was taken since by another.
    std::string text = path_of_descriptor(root_.get());
    const bool lost = text.empty();
    if (lost) text = label_;
    for (const std::string& name : path.components) text += "/" + name;
    return lost ? text + ", no longer under that name" : text;
}

DriveLock FolderDrive::lock_for_run(std::string& error)
{
    if (run_lock_.valid()) return DriveLock::held;
    return take_lock(root_.get(), host_name_of(DosPath{}), run_lock_, error);
}

DriveLock FolderDrive::claim(const DosPath& path, std::string& error)
{
    error = "qb734 or another command.com";
    if (!run_lock_.valid() && !claim_lock_.valid() && !is_held_here(root_.get())) {
        std::string ignored;
        const DriveLock lock = take_lock(root_.get(), label_, claim_lock_, ignored);
        if (lock == DriveLock::in_use) return lock;
    }
    // The folder the command writes in, or the folder it names itself (a
    // folder renamed or removed takes what is inside it along).
    Leaf found;
    Fd start;
    if (!path.is_root() && leaf(path, found) == DosError::none) {
        if (found.host_name && S_ISDIR(found.st.st_mode))
            start = Fd(openat(found.folder.get(), found.host_name->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!start.valid()) start = std::move(found.folder);
    } else {
        start = Fd(fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
    }
    return held_on_the_way_up(start.get()) ? DriveLock::in_use : DriveLock::held;
}

void FolderDrive::release_claims()
{
    if (!claim_lock_.valid()) return;
    forget_held(claim_lock_.get());
    claim_lock_.reset(); // the last descriptor of that open folder: its lock goes with it
}

HandOver FolderDrive::hand_over()
{
    HandOver out;
    out.kind = FOLDER_KIND;
    struct stat st {};
    fstat(root_.get(), &st);
    out.fields = std::to_string(root_.get()) + "," + std::to_string(st.st_dev) + "," + std::to_string(st.st_ino) + "," +
                 std::to_string(run_lock_.valid() ? run_lock_.get() : -1);
    out.descriptors = {root_.get(), run_lock_.get()};
    return out;
}

std::shared_ptr<Drive> adopt_folder_drive(std::string_view fields, const Adoption& how, std::string& error)
{
    const int root = handed_descriptor(fields, 0);
    struct stat st {};
    if (root < 0 || fstat(root, &st) != 0 || !S_ISDIR(st.st_mode) ||
        std::to_string(st.st_dev) != handed_field(fields, 1) || std::to_string(st.st_ino) != handed_field(fields, 2)) {
        error = "the folder handed over for " + how.label + " is not open in this program";
        return nullptr;
    }
    // Ours now, and closed on the way out: the duplicate is the drive's, and
    // no child of ours inherits the handed one.
    const Fd handed_root(root);
    auto drive = std::make_shared<FolderDrive>(Fd(fcntl(root, F_DUPFD_CLOEXEC, 0)), how.label);
    if (handed_field(fields, 3) == "-1") return drive;
    const int lock = handed_descriptor(fields, 3);
    const std::optional<FileId> lock_id = identity_of(lock);
    if (!lock_id || *lock_id != FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} ||
        !holds_lock(lock)) {
        error = "the lock handed over for " + how.label + " is not held on that folder";
        return nullptr;
    }
    const Fd handed_lock(lock);
    // A prompt takes the lock per command: a dropped copy here keeps no
    // one out once the parent has ended.
    if (!how.session) {
        drive->run_lock_ = Fd(fcntl(lock, F_DUPFD_CLOEXEC, 0));
        note_held(drive->run_lock_.get());
    }
    return drive;
}

} // namespace dos
