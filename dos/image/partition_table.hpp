// Where the FAT volume lies in a disk image: a whole disk with an MBR
// partition table, or a bare volume (a floppy, a "superfloppy").
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dos {

struct VolumeLocation {
    uint64_t offset = 0; // bytes from the start of the image
    uint64_t size = 0;   // bytes the volume claims
    int partition = 0;   // 1..4 for a primary partition, 0 for a bare volume
};

// True when the 512 bytes look like the boot sector of a FAT12/16/32 volume
// (a BIOS parameter block whose fields DOS would accept).
bool looks_like_fat_boot_sector(const uint8_t* sector);

// Finds the volume in the image open as fd (read from it, never written).
// partition 0: a bare FAT volume, or else the first FAT primary partition
// (types 01h, 04h, 06h, 0Bh, 0Ch, 0Eh); 1..4: that primary partition, which
// must be FAT. nullopt with a one-line reason in error for anything else
// (empty, not FAT, a GPT disk, a partition past the end of the image).
std::optional<VolumeLocation> locate_fat_volume(int fd, int partition, std::string& error);

// The image and partition a drive setting names: "hdd.img" is the image
// whole (its first FAT partition, or its bare volume), "hdd.img:2" its
// primary partition 2. A file whose own name ends in ":2" is still taken
// whole. nullopt when neither names a regular file (a folder, or nothing).
struct ImageSetting {
    std::string path;
    int partition = 0;
};
std::optional<ImageSetting> parse_image_setting(std::string_view value);

} // namespace dos
