// A change that mtools makes on a disk image, made all or nothing as far as
// the volume's structure goes. On a sparse image a write can need a new host
// block, and a full host file system then refuses it part-way: one FAT copy
// written and not the other, clusters taken that no entry holds. So the
// blocks of the boot sector, both FATs, the fixed root folder and the folder
// the change writes in are taken on the host first (a full host refuses the
// change before anything is written), and their bytes are kept; a change that
// fails after all gets them back. What a failed change wrote into free
// clusters stays there, unused. A host with ample room (twice all of that,
// and more) cannot refuse part-way, and nothing is taken or kept there.
#pragma once
#include "dos/image/fat_volume.hpp"
#include "dos/names/error.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace dos {

class ChangeReserve {
public:
    // Takes and keeps the blocks; folder_cluster is the first cluster of the
    // folder that gets the new or changed entry (0: the root). The first
    // new_clusters free clusters, where the change's new folder or file data
    // goes (taken from the lowest free one up), are taken too, not kept.
    // disk_full when the host has no room for them, io_error when they
    // cannot be read.
    DosError take(int fd, const FatVolume& volume, uint32_t folder_cluster, uint64_t new_clusters);

    // Writes back the kept bytes wherever they now differ: only blocks the
    // failed change wrote, so already the image's. False when one fails.
    bool put_back() const;

private:
    struct Piece {
        uint64_t offset = 0;
        std::vector<uint8_t> bytes;
    };
    int fd_ = -1;
    std::vector<Piece> pieces_;
};

} // namespace dos
