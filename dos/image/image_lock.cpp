#include "dos/image/image_lock.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace dos {
namespace {

// F_OFD_GETLK with a write lock over one byte: whether anyone else holds a
// lock there (a lock of this descriptor never conflicts with itself).
bool byte_locked_by_other(int fd, off_t byte)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = byte;
    probe.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

bool share_lock_byte(int fd, off_t byte)
{
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

} // namespace

std::optional<std::string> image_lock_holder(int fd)
{
    const bool writing = byte_locked_by_other(fd, QEMU_WRITE_PERMISSION_BYTE);
    const bool unshared = byte_locked_by_other(fd, QEMU_WRITE_UNSHARED_BYTE);
    // A second open file description's flock conflicts with ours, so probe
    // with one of its own and let go at once.
    Fd probe(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC));
    const bool whole = probe.valid() && flock(probe.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    // All three together are what a run of this program holds.
    if (writing && unshared && whole) return "another qb734 (or an emulator) that is writing to it";
    if (writing) return "an emulator that is writing to it";
    if (unshared) return "an emulator that lets no one else write to it";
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
    if (!force) {
        if (const std::optional<std::string> holder = image_lock_holder(fd.get())) {
            error = "the image " + image_path + " is in use by " + *holder +
                    "; stop that program first, or give --force";
            return std::nullopt;
        }
    }
    const bool whole = flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    const bool bytes = share_lock_byte(fd.get(), QEMU_WRITE_PERMISSION_BYTE) &&
                       share_lock_byte(fd.get(), QEMU_WRITE_UNSHARED_BYTE);
    if (!force && (!whole || !bytes)) {
        // Someone took a lock between the probe and now.
        error = "the image " + image_path + " is in use by another program; stop it first, or give --force";
        return std::nullopt;
    }
    return ImageLock{std::move(fd)};
}

std::optional<ImageLock> lock_new_image(Fd fd)
{
    if (!fd.valid() || flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !share_lock_byte(fd.get(), QEMU_WRITE_PERMISSION_BYTE) ||
        !share_lock_byte(fd.get(), QEMU_WRITE_UNSHARED_BYTE))
        return std::nullopt;
    return ImageLock{std::move(fd)};
}

std::optional<ImageLock> adopt_image_lock(int inherited_fd, const std::string& image_path, std::string& error)
{
    struct stat inherited {};
    struct stat named {};
    const int flags = fcntl(inherited_fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) != O_RDWR || fstat(inherited_fd, &inherited) != 0 ||
        ::stat(image_path.c_str(), &named) != 0 || inherited.st_dev != named.st_dev || inherited.st_ino != named.st_ino) {
        error = "the lock handed over for " + image_path + " is not on that image";
        return std::nullopt;
    }
    Fd fd(fcntl(inherited_fd, F_DUPFD_CLOEXEC, 0));
    if (!fd.valid()) {
        error = std::string("cannot take over the image's lock: ") + std::strerror(errno);
        return std::nullopt;
    }
    return ImageLock{std::move(fd)};
}

} // namespace dos
