// Function 36h: free space of a mounted drive from the host's statvfs, in
// the clusters and sectors a DOS of FAT16 days would report.
#include "dos/services/dos.hpp"
#include "dos/drive/drive_table.hpp"
#include "dos/drive/host.hpp"

#include <algorithm>

namespace dos {

DiskFree disk_free(uint8_t drive)
{
    DiskFree result;
    // 0 is the default drive (the utility disk); A and B are never probed, Z never exists.
    if (drive != 0 && (drive < FIRST_DRIVE - 'A' + 1 || drive > LAST_DRIVE - 'A' + 1)) return result;
    const std::shared_ptr<Drive> mounted = drive_of(drive == 0 ? 0 : static_cast<char>('A' + drive - 1));
    DiskSpace space;
    if (!mounted || mounted->free_space(space) != DosError::none) return result;

    constexpr uint64_t SECTOR = 512;
    constexpr uint64_t MAX_CLUSTERS = 65535;
    const uint64_t total_sectors = space.total_bytes / SECTOR;
    const uint64_t free_sectors = space.free_bytes / SECTOR;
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
