// The byte locks PC emulators take on a disk image while they use it, as
// QEMU takes them: open file description (OFD) locks, shared, on byte
// 100 + bit while it holds a permission and on 200 + bit while it lets no
// one else have it (bit 0: reading a consistent image, bit 1: writing).
// Any program that keeps to them keeps off an image in use, and keeps a
// running emulator off an image it uses.
#pragma once
#include <fcntl.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace dos {

constexpr off_t QEMU_CONSISTENT_READ_BYTE = 100;
constexpr off_t QEMU_WRITE_PERMISSION_BYTE = 101;
constexpr off_t QEMU_WRITE_UNSHARED_BYTE = 201;

// The first lock another open file description holds over byte of the file
// fd is open on (a lock of fd's own never conflicts with itself), as the
// kernel tells it: l_type is F_UNLCK when there is none.
inline struct flock lock_of_another(int fd, off_t byte)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = byte;
    probe.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) probe.l_type = F_UNLCK;
    return probe;
}

// Whether another open file description holds any lock over byte.
inline bool byte_locked_by_other(int fd, off_t byte) { return lock_of_another(fd, byte).l_type != F_UNLCK; }

// A shared lock on byte, held as long as fd's open file description.
inline bool share_lock_byte(int fd, off_t byte)
{
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether another open file description holds the lock an emulator takes
// on byte: an OFD lock over a few bytes there (the kernel joins the
// neighbouring bytes one program locks into one range). An ordinary record
// lock, over the whole file or by a process, is some other program's business.
inline bool emulator_lock_on(int fd, off_t byte)
{
    const struct flock held = lock_of_another(fd, byte);
    return held.l_type != F_UNLCK && held.l_pid == -1 && held.l_len != 0;
}

// Whether someone writes to the file, or lets no one else write to it (an
// emulator running on it, or reading it as the base of another disk).
inline bool kept_from_writers(int fd)
{
    return emulator_lock_on(fd, QEMU_WRITE_PERMISSION_BYTE) || emulator_lock_on(fd, QEMU_WRITE_UNSHARED_BYTE);
}

// The files on which anyone holds an emulator's write or write-unshared
// lock, by device and inode, from the kernel's table of locks: few or none,
// so that a folder about to be renamed is searched for them only when
// there are any.
std::vector<std::pair<dev_t, ino_t>> files_kept_from_writers();

} // namespace dos
