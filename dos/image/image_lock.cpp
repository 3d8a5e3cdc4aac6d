/*
 * Detects, takes and shares the advisory locks on a disk image. Taking a lock first looks for
 * another holder, then acquires the whole-file lock and the two byte locks on one descriptor,
 * whose lifetime is the lock's lifetime. A handed-over descriptor is tested for locks it already
 * carries instead. Process-wide lists remember backing files in use and locks held, so that drives
 * of one process neither write a backing file nor shut each other out.
 */
#include "dos/image/image_lock.hpp"
#include "dos/process/same_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <vector>

namespace dos {

std::optional<std::string> image_lock_holder(int fd)
{
    const bool writing = byte_locked_by_other(fd, QEMU_WRITE_PERMISSION_BYTE);
    const bool unshared = byte_locked_by_other(fd, QEMU_WRITE_UNSHARED_BYTE);
    // A second open file description's flock conflicts with ours, so probe
    // with one of its own and let go at once.
    Fd probe(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC));
    // Only EWOULDBLOCK counts as a holder; a probe that cannot be opened, or a flock failing
    // otherwise, reads as no whole-file lock.
    const bool whole = probe.valid() && flock(probe.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    // All three together are what a run of this program holds.
    if (writing && unshared && whole) return "another qb734 (or an emulator) that is writing to it";
    if (writing) return "an emulator that is writing to it";
    if (unshared) return "an emulator (or another qb734) that reads it, as a disk or as the base of one, and lets no one else write to it";
    if (whole) return "another program (it holds a lock on the whole file)";
    return std::nullopt;
}

std::optional<ImageLock> lock_image(const std::string& image_path, bool force, std::string& error)
{
    Fd fd(::open(image_path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid()) {
        error = "cannot open the image " + image_path + " for writing: " + std::strerror(errno);
        return std::nullopt;
    }
    return lock_open_image(std::move(fd), image_path, force, error);
}

bool held_by_another(int fd, const std::string& image_path, std::string& error)
{
    const std::optional<std::string> holder = image_lock_holder(fd);
    if (holder)
        error = "the image " + image_path + " is in use by " + *holder + "; stop that program first, or " + force_wording();
    return holder.has_value();
}

static std::string& force_wording_here()
{
    static auto* wording = new std::string("give --force");
    return *wording;
}

void set_force_wording(const std::string& wording) { force_wording_here() = wording; }
const std::string& force_wording() { return force_wording_here(); }

static std::vector<std::pair<dev_t, ino_t>>& backing_files_read_here()
{
    static auto* files = new std::vector<std::pair<dev_t, ino_t>>;
    return *files;
}

void note_backing_file(const struct stat& file) { backing_files_read_here().emplace_back(file.st_dev, file.st_ino); }

// Takes ownership of fd: on every refusal it is closed on return, which also drops any lock taken
// so far.
std::optional<ImageLock> lock_open_image(Fd fd, const std::string& image_path, bool force, std::string& error)
{
    struct stat st {};
    // Noted files are never removed from the list, so a note alone does not refuse the image; its
    // byte must be locked at this moment too.
    if (fstat(fd.get(), &st) == 0 && byte_locked_by_other(fd.get(), QEMU_WRITE_UNSHARED_BYTE)) {
        for (const auto& [device, inode] : backing_files_read_here()) {
            if (device != st.st_dev || inode != st.st_ino) continue;
            // Not even with --force: it is this very run that reads it.
            error = "the image " + image_path + " is the backing file of another drive; a backing file is only read "
                    "beneath its image, and cannot be written as a drive too";
            return std::nullopt;
        }
    }
    if (!force && held_by_another(fd.get(), image_path, error)) return std::nullopt;
    // With force these results are ignored, and the drive may go on holding only some of the
    // locks.
    const bool whole = flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    const bool bytes = share_lock_byte(fd.get(), QEMU_WRITE_PERMISSION_BYTE) &&
                       share_lock_byte(fd.get(), QEMU_WRITE_UNSHARED_BYTE);
    if (!force && (!whole || !bytes)) {
        // Someone took a lock between the probe and now.
        error = "the image " + image_path + " is in use by another program; stop it first, or " + force_wording();
        return std::nullopt;
    }
    return ImageLock{std::move(fd)};
}

bool holds_image_lock(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) != O_RDWR) return false;
    // Someone holds the whole-file lock, and it is this open file: it may
    // take it again without waiting, where a second open may not.
    Fd probe(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC));
    // If the probe gets the lock, nobody held it, so fd did not either; the probe's lock goes when
    // it closes on return.
    if (!probe.valid() || flock(probe.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return false;
    // The byte is tested through the probe because an open file description's own locks never
    // conflict with itself, so asking through fd would not show them.
    return flock(fd, LOCK_EX | LOCK_NB) == 0 && byte_locked_by_other(probe.get(), QEMU_WRITE_PERMISSION_BYTE);
}

// Weak pointers keep this list from prolonging a lock: it ends with the last drive that shares it.
static std::vector<std::weak_ptr<ImageLock>>& image_locks()
{
    // Never destroyed, like the drives in static storage that share them.
    static auto* locks = new std::vector<std::weak_ptr<ImageLock>>;
    return *locks;
}

std::shared_ptr<ImageLock> shared_image_lock(const struct stat& image)
{
    for (const std::weak_ptr<ImageLock>& held : image_locks()) {
        std::shared_ptr<ImageLock> lock = held.lock();
        struct stat st {};
        // Compares the open files, not their paths, so an image reached by two names still finds
        // its one lock.
        if (lock && fstat(lock->fd.get(), &st) == 0 && same_file(st, image)) return lock;
    }
    return nullptr;
}

// The caller must keep the returned pointer, as the list alone would let the lock go at once.
std::shared_ptr<ImageLock> share_image_lock(ImageLock lock)
{
    auto shared = std::make_shared<ImageLock>(std::move(lock));
    auto& locks = image_locks();
    std::erase_if(locks, [](const std::weak_ptr<ImageLock>& held) { return held.expired(); });
    locks.push_back(shared);
    return shared;
}

} // namespace dos
