// The MBR's partition table is four 16-byte entries at offset 446 of the
// first sector, closed by the signature 55h AAh; a bare volume starts with
// its own boot sector instead.
#include "dos/image/partition_table.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace dos {
namespace {

// The partition table counts in sectors of this size, whatever sector size the volume inside a
// partition declares.
constexpr std::size_t SECTOR = 512;
constexpr std::size_t TABLE_OFFSET = 446;
constexpr std::size_t ENTRY_SIZE = 16;
constexpr uint8_t TYPE_GPT_PROTECTIVE = 0xEE;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before its shift: a top byte of 80h or more, shifted by 24 as a signed int,
// would not fit. Going byte by byte also makes alignment and the host's byte order irrelevant.
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// Zero needs its own test, since 0 & (0 - 1) is 0 and would pass.
bool power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The message at the end of locate_fat_volume lists these same types, so the two must change
// together.
bool is_fat_type(uint8_t type)
{
    switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E: return true;
    default: return false;
    }
}

bool has_signature(const uint8_t* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

// A short read counts as a failure, so the caller does not judge a partly filled sector. pread
// leaves the descriptor's file position alone.
bool read_sector(int fd, uint64_t offset, std::array<uint8_t, SECTOR>& sector)
{
    return pread(fd, sector.data(), SECTOR, static_cast<off_t>(offset)) == static_cast<ssize_t>(SECTOR);
}

// The 16-bit sector count at 19 is used unless it is 0, in which case the 32-bit one at 32 holds
// the total. A floppy with 2880 sectors of 512 bytes gives 1474560. The product is made in 64 bits
// because it can exceed 32.
uint64_t volume_bytes(const uint8_t* boot)
{
    const uint32_t total = le16(boot + 19) != 0 ? le16(boot + 19) : le32(boot + 32);
    return static_cast<uint64_t>(total) * le16(boot + 11);
}

// A first sector that is a FAT volume's boot sector by its jump and its
// file-system label ("FAT12   " at 54, "FAT32   " at 82), whatever its fields
// say: a floppy's boot sector also ends in 55h AAh, and one with a damaged
// field must be told as that, not read as a partition table.
bool labelled_fat_boot_sector(const uint8_t* s)
{
    const bool jump = s[0] == 0xE9 || (s[0] == 0xEB && s[2] == 0x90);
    return jump && (std::memcmp(s + 54, "FAT1", 4) == 0 || std::memcmp(s + 82, "FAT32", 5) == 0);
}

// The first field of a boot sector that no FAT volume can have.
std::string impossible_field(const uint8_t* s)
{
    const uint16_t bytes_per_sector = le16(s + 11);
    if (!power_of_two(bytes_per_sector) || bytes_per_sector < 512 || bytes_per_sector > 4096)
        return "bytes per sector (" + std::to_string(bytes_per_sector) + ")";
    if (!power_of_two(s[13])) return "sectors per cluster (" + std::to_string(s[13]) + ")";
    if (le16(s + 14) < 1) return "reserved sectors (0)";
    if (s[16] < 1 || s[16] > 4) return "number of FATs (" + std::to_string(s[16]) + ")";
    if (s[21] != 0xF0 && s[21] < 0xF8) return "media byte";
    if (volume_bytes(s) == 0) return "total sectors (0)";
    return "sectors per FAT (0)";
}

} // namespace

// Reads as far as byte 39, so s must hold at least 40 bytes. The signature 55h AAh plays no part
// in the answer.
bool looks_like_fat_boot_sector(const uint8_t* s)
{
    const bool jump = s[0] == 0xE9 || (s[0] == 0xEB && s[2] == 0x90);
    const uint16_t bytes_per_sector = le16(s + 11);
    const uint8_t sectors_per_cluster = s[13];
    const uint16_t reserved = le16(s + 14);
    const uint8_t fats = s[16];
    const uint8_t media = s[21];
    // FAT32 leaves the 16-bit FAT size at 22 zero and keeps its own in 32 bits at 36.
    const uint32_t fat_sectors = le16(s + 22) != 0 ? le16(s + 22) : le32(s + 36);
    return jump && power_of_two(bytes_per_sector) && bytes_per_sector >= 512 && bytes_per_sector <= 4096 &&
           power_of_two(sectors_per_cluster) && reserved >= 1 && fats >= 1 && fats <= 4 &&
           (media == 0xF0 || media >= 0xF8) && volume_bytes(s) != 0 && fat_sectors != 0;
}

// Partition 0 means the bare volume or, with a partition table, the first FAT partition. The bare
// volume is tried first, because its boot sector may carry the table's signature too. On failure
// error holds the reason.
std::optional<VolumeLocation> locate_fat_volume(int fd, int partition, std::string& error)
{
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        error = std::string("cannot read the image: ") + std::strerror(errno);
        return std::nullopt;
    }
    const uint64_t image_size = static_cast<uint64_t>(info.st_size);
    std::array<uint8_t, SECTOR> first{};
    if (image_size < SECTOR || !read_sector(fd, 0, first)) {
        error = "the image is empty or too short to hold a FAT file system";
        return std::nullopt;
    }
    if (looks_like_fat_boot_sector(first.data())) {
        if (partition != 0) {
            error = "the image holds one FAT volume and no partition table, so it has no partition " +
                    std::to_string(partition);
            return std::nullopt;
        }
        // An image longer than its volume is accepted; only a shorter one is refused.
        if (volume_bytes(first.data()) > image_size) {
            error = "the image is truncated: its FAT volume is larger than the file";
            return std::nullopt;
        }
        return VolumeLocation{0, volume_bytes(first.data()), 0};
    }
    if (labelled_fat_boot_sector(first.data())) {
        error = "the image's FAT boot sector is damaged: its " + impossible_field(first.data()) + " is impossible";
        return std::nullopt;
    }
    if (!has_signature(first.data())) {
        error = "the image holds neither a FAT file system nor a partition table";
        return std::nullopt;
    }
    if (partition < 0 || partition > 4) {
        error = "partition " + std::to_string(partition) + " is not a primary partition (1 to 4)";
        return std::nullopt;
    }
    // All four entries are looked at before one is chosen, so a protective GPT entry refuses the
    // image even when the partition asked for is marked FAT.
    for (int number = 1; number <= 4; ++number) {
        const uint8_t* entry = first.data() + TABLE_OFFSET + static_cast<std::size_t>(number - 1) * ENTRY_SIZE;
        if (entry[4] == TYPE_GPT_PROTECTIVE) {
            error = "the image has a GPT partition table; only MBR partition tables are read";
            return std::nullopt;
        }
    }
    // With partition 0, entries of other types are passed over, but the first FAT entry decides:
    // if it is damaged the search ends with an error and does not try the next.
    for (int number = 1; number <= 4; ++number) {
        if (partition != 0 && number != partition) continue;
        const uint8_t* entry = first.data() + TABLE_OFFSET + static_cast<std::size_t>(number - 1) * ENTRY_SIZE;
        const uint8_t type = entry[4];
        if (!is_fat_type(type)) {
            if (partition == 0) continue;
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02Xh", type);
            error = type == 0 ? "partition " + std::to_string(number) + " is empty"
                              : "partition " + std::to_string(number) + " is of type " + hex + ", not FAT";
            return std::nullopt;
        }
        // Start and length are 32-bit sector counts at 8 and 12 of the entry. Widened first, a
        // start of 63 gives 32256, and even the largest values cannot overflow the sum below.
        const uint64_t offset = static_cast<uint64_t>(le32(entry + 8)) * SECTOR;
        const uint64_t length = static_cast<uint64_t>(le32(entry + 12)) * SECTOR;
        std::array<uint8_t, SECTOR> boot{};
        if (offset + length > image_size || !read_sector(fd, offset, boot)) {
            error = "the image is truncated: partition " + std::to_string(number) + " reaches past its end";
            return std::nullopt;
        }
        if (!looks_like_fat_boot_sector(boot.data())) {
            error = "partition " + std::to_string(number) + " is marked FAT but holds no FAT file system";
            return std::nullopt;
        }
        if (volume_bytes(boot.data()) > length) {
            error = "partition " + std::to_string(number) + " holds a FAT volume larger than the partition";
            return std::nullopt;
        }
        // The length handed back is the volume's own, which may be smaller than the partition's.
        return VolumeLocation{offset, volume_bytes(boot.data()), number};
    }
    error = "the image's partition table has no FAT partition (types 01h, 04h, 06h, 0Bh, 0Ch, 0Eh)";
    return std::nullopt;
}

std::optional<ImageSetting> parse_image_setting(std::string_view value)
{
    auto regular_file = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    };
    // The whole value is tried as a file name first, so an existing file named "disk:2" is taken
    // as that file and not as partition 2 of "disk".
    if (regular_file(std::string(value))) return ImageSetting{std::string(value), 0};
    const std::size_t colon = value.rfind(':');
    // Exactly one character must follow the last colon. In "c.img:2" the colon is at 5 and the
    // size is 7, which fits; "c.img:12" has size 8 and is refused.
    if (colon == std::string_view::npos || colon + 2 != value.size()) return std::nullopt;
    const char digit = value[colon + 1];
    if (digit < '1' || digit > '4') return std::nullopt;
    const std::string path(value.substr(0, colon));
    if (!regular_file(path)) return std::nullopt;
    return ImageSetting{path, digit - '0'};
}

} // namespace dos
