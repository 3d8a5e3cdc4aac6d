// Function 36h: free space of a mounted drive from the host's statvfs, in
// the clusters and sectors a DOS of FAT16 days would report.
#include "dos/dos.hpp"
#include "dos/host.hpp"

#include <algorithm>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace dos {

namespace {

// The host directory behind a DOS drive number (0 the default drive, 1 = A).
std::optional<std::string> probed_directory(uint8_t drive)
{
    if (drive == 0) return std::optional<std::string>(std::in_place, "."); // the utility disk
    // A and B are never probed, Z never exists.
    if (drive < FIRST_DRIVE - 'A' + 1 || drive > LAST_DRIVE - 'A' + 1) return std::nullopt;
    return drive_directory(static_cast<char>('A' + drive - 1));
}

} // namespace

DiskFree disk_free(uint8_t drive)
{
    DiskFree result;
    const std::optional<std::string> mounted = probed_directory(drive);
    if (!mounted) return result;
    const std::string& dir = *mounted;
    struct stat st {};
    struct statvfs vfs {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || statvfs(dir.c_str(), &vfs) != 0) return result;

    constexpr uint64_t SECTOR = 512;
    constexpr uint64_t MAX_CLUSTERS = 65535;
    const uint64_t total_sectors = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize / SECTOR;
    const uint64_t free_sectors = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize / SECTOR;
    // The smallest cluster (up to 64 sectors) that counts the disk in 16 bits;
    // larger disks report at most what 16 bits hold, as DOS did.
    uint64_t per_cluster = 1;
    while (per_cluster < 64 && total_sectors / per_cluster > MAX_CLUSTERS) per_cluster *= 2;
    result.valid = true;
    result.sectors_per_cluster = static_cast<uint16_t>(per_cluster);
    result.bytes_per_sector = static_cast<uint16_t>(SECTOR);
    result.total_clusters = static_cast<uint16_t>(std::min(total_sectors / per_cluster, MAX_CLUSTERS));
    result.available_clusters = static_cast<uint16_t>(std::min(free_sectors / per_cluster, MAX_CLUSTERS));
    return result;
}

} // namespace dos

uint16_t dos_disk_free(uint8_t drive)
{
    const dos::DiskFree free = dos::disk_free(drive);
    return free.valid ? free.sectors_per_cluster : 0xFFFF;
}
