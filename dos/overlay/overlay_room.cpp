// The overlay's room on the real drive: its free space less what the
// changes kept aside would take there. A file takes its size in the real
// drive's blocks; a folder made takes one block where the real drive's
// folders take any; a real file or folder removed or written over gives its
// room back, as it would have there.
#include "dos/overlay/overlay_drive.hpp"
#include "dos/process/folder_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace dos {
namespace {

std::uint64_t rounded(std::uint64_t bytes, std::uint64_t block) { return (bytes + block - 1) / block * block; }

} // namespace

std::uint64_t OverlayDrive::block() const
{
    struct statvfs fs {};
    return fstatvfs(lower_->root_fd(), &fs) == 0 && fs.f_frsize > 0 ? fs.f_frsize : 4096;
}

std::uint64_t OverlayDrive::folder_cost() const
{
    struct stat root {};
    return fstat(lower_->root_fd(), &root) == 0 && root.st_blocks > 0 ? block() : 0;
}

// What a real file or folder takes on the real drive.
std::uint64_t OverlayDrive::real_usage(const DosPath& path) const
{
    FileInfo info;
    if (lower_->stat(path, info) != DosError::none) return 0;
    if (!info.directory) return rounded(info.size, block());
    std::uint64_t total = folder_cost();
    std::vector<FileInfo> inside;
    if (lower_->list(path, "*.*", inside) == DosError::none)
        for (const FileInfo& entry : inside) total += real_usage(path.child(entry.name));
    return total;
}

// What the upper folder of dir would take on the real drive, less what it
// gives back there; real: the real folder of dir shows in it.
std::int64_t OverlayDrive::kept_aside(int upper_folder, const DosPath& dir, bool real) const
{
    std::int64_t total = 0;
    for (const std::string& name : folder_entry_names(upper_folder)) {
        if (name == OPAQUE_MARKER) continue;
        if (name.starts_with(GONE_PREFIX)) {
            if (real) total -= static_cast<std::int64_t>(real_usage(dir.child(name.substr(GONE_PREFIX.size()))));
            continue;
        }
        if (name.starts_with('.')) continue; // a file being written, counted by its writer
        struct stat st {};
        if (fstatat(upper_folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const DosPath path = dir.child(name);
        if (S_ISREG(st.st_mode)) {
            total += static_cast<std::int64_t>(rounded(static_cast<std::uint64_t>(st.st_size), block()));
            if (real) total -= static_cast<std::int64_t>(real_usage(path)); // written over
        } else if (S_ISDIR(st.st_mode)) {
            const Fd inner(openat(upper_folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!inner.valid()) continue;
            struct stat marker {};
            if (fstatat(inner.get(), OPAQUE_MARKER, &marker, AT_SYMLINK_NOFOLLOW) == 0) {
                total += static_cast<std::int64_t>(folder_cost());
                if (real) total -= static_cast<std::int64_t>(real_usage(path));
                total += kept_aside(inner.get(), path, false);
            } else {
                FileInfo info;
                total += kept_aside(inner.get(), path, real && lower_->stat(path, info) == DosError::none && info.directory);
            }
        }
    }
    return total;
}

std::uint64_t OverlayDrive::room() const
{
    struct statvfs fs {};
    if (fstatvfs(lower_->root_fd(), &fs) != 0) return 0;
    // The host lets root write into the blocks it keeps back from others.
    const std::uint64_t blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    const auto free = static_cast<std::int64_t>(blocks * fs.f_frsize);
    const std::int64_t left = free - kept_aside(upper_->root_fd(), DosPath{}, true);
    return left > 0 ? static_cast<std::uint64_t>(left) : 0;
}

DosError OverlayDrive::free_space(DiskSpace& space)
{
    if (const DosError error = lower_->free_space(space); error != DosError::none) return error;
    const std::int64_t left = static_cast<std::int64_t>(space.free_bytes) - kept_aside(upper_->root_fd(), DosPath{}, true);
    space.free_bytes = left > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(left), space.total_bytes) : 0;
    return DosError::none;
}

} // namespace dos
