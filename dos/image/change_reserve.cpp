#include "dos/image/change_reserve.hpp"
#include "dos/process/exact_io.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace dos {
namespace {

// Room beyond twice what a change could need, for whatever else writes there meanwhile.
constexpr uint64_t AMPLE_MARGIN = 64ull << 20;

// A host file system that cannot reserve (no fallocate) gives no promise
// either way: the change goes on as before.
bool reserved(int fd, uint64_t offset, uint64_t size)
{
    int result;
    do {
        result = fallocate(fd, 0, static_cast<off_t>(offset), static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result == 0 || errno == EOPNOTSUPP || errno == ENOSYS;
}

} // namespace

DosError ChangeReserve::take(int fd, const FatVolume& volume, uint32_t folder_cluster, uint64_t new_clusters)
{
    fd_ = fd;
    pieces_.clear();
    const auto cluster_at = [&](uint32_t cluster) {
        return volume.data_offset() + static_cast<uint64_t>(cluster - 2) * volume.cluster_bytes();
    };
    std::vector<std::pair<uint64_t, uint64_t>> ranges{{volume.volume_offset(), volume.data_offset() - volume.volume_offset()}};
    if (folder_cluster == 0 && volume.fat_bits() == 32) folder_cluster = volume.root_cluster();
    if (folder_cluster != 0) {
        for (uint32_t cluster : volume.chain(folder_cluster))
            ranges.emplace_back(cluster_at(cluster), volume.cluster_bytes());
    }
    // Where the host has room for every block the change could need, and
    // more, it cannot run out part-way: nothing is taken or kept, and a
    // change costs no read of both FATs (tens of megabytes on a large FAT32
    // volume).
    uint64_t needed = static_cast<uint64_t>(new_clusters) * volume.cluster_bytes();
    for (const auto& range : ranges) needed += range.second;
    if (struct statvfs host {}; fstatvfs(fd, &host) == 0) {
        const uint64_t room = static_cast<uint64_t>(host.f_bavail) * host.f_frsize;
        if (room / 2 > needed + AMPLE_MARGIN) return DosError::none;
    }
    for (uint32_t cluster : volume.first_free_clusters(new_clusters))
        if (!reserved(fd, cluster_at(cluster), volume.cluster_bytes()))
            return errno == ENOSPC || errno == EDQUOT ? DosError::disk_full : DosError::io_error;
    for (const auto& [offset, size] : ranges) {
        if (!reserved(fd, offset, size)) return errno == ENOSPC || errno == EDQUOT ? DosError::disk_full : DosError::io_error;
        Piece piece{offset, std::vector<uint8_t>(static_cast<std::size_t>(size))};
        if (!read_exact(fd, offset, piece.bytes.data(), piece.bytes.size())) return DosError::io_error;
        pieces_.push_back(std::move(piece));
    }
    return DosError::none;
}

bool ChangeReserve::put_back() const
{
    constexpr std::size_t block = 4096;
    std::vector<uint8_t> now(block);
    bool ok = true;
    for (const Piece& piece : pieces_) {
        for (std::size_t at = 0; at < piece.bytes.size(); at += block) {
            const std::size_t size = std::min(block, piece.bytes.size() - at);
            if (!read_exact(fd_, piece.offset + at, now.data(), size)) {
                ok = false;
                continue;
            }
            if (std::equal(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(size), piece.bytes.begin() + static_cast<std::ptrdiff_t>(at)))
                continue;
            ok = write_exact(fd_, piece.offset + at, piece.bytes.data() + at, size) && ok;
        }
    }
    return fdatasync(fd_) == 0 && ok;
}

} // namespace dos
