// A FAT12/16/32 volume inside an image file, read in-process: the boot
// sector's geometry, the first FAT, and directories as the 32-byte entries
// DOS keeps. Listings come from here rather than from a tool's printed
// output, and so do the exact places of directory entries that a replace
// swaps. A snapshot: open it again after anything else changed the image.
// The FAT is read a block at a time as chains need it, and every block and
// directory read is kept in the snapshot, so a step costs what it touches,
// not the size of the volume.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <vector>

namespace dos {

constexpr uint8_t FAT_READ_ONLY = 0x01;
constexpr uint8_t FAT_HIDDEN = 0x02;
constexpr uint8_t FAT_SYSTEM = 0x04;
constexpr uint8_t FAT_VOLUME_LABEL = 0x08;
constexpr uint8_t FAT_DIRECTORY = 0x10;
constexpr uint8_t FAT_ARCHIVE = 0x20;
constexpr uint8_t FAT_LONG_NAME = 0x0F; // the attribute of a long-name (VFAT) entry

constexpr std::size_t FAT_ENTRY_SIZE = 32;

struct FatEntry {
    std::string name;        // "CONFIG.SYS": the short name as stored, case bits ignored
    uint8_t attributes = 0;
    uint8_t case_bits = 0;   // byte 12, set by systems that show short names in lower case
    uint32_t first_cluster = 0;
    uint32_t size = 0;
    uint16_t time = 0;       // DOS packed time and date of the last write
    uint16_t date = 0;
    uint64_t offset = 0;     // where the 32 bytes lie, from the start of the image
    // The long-name (VFAT) entries just before it that carry its checksum,
    // as another system made them: where they lie, and the name in UTF-8.
    std::vector<uint64_t> long_name_slots;
    std::string long_name;
    bool is_directory() const { return (attributes & FAT_DIRECTORY) != 0; }
};

// The raw 32 bytes of a directory entry, and the fields the swap changes.
using RawEntry = std::array<uint8_t, FAT_ENTRY_SIZE>;

class FatVolume {
public:
    // fd is the open image; volume_offset where the boot sector lies.
    static std::optional<FatVolume> open(int fd, uint64_t volume_offset, std::string& error);

    int fat_bits() const { return fat_bits_; }
    uint32_t cluster_bytes() const { return cluster_bytes_; }
    uint32_t total_clusters() const { return clusters_; }
    uint32_t free_clusters() const;
    uint16_t bytes_per_sector() const { return bytes_per_sector_; }
    uint8_t sectors_per_cluster() const { return sectors_per_cluster_; }
    // From the boot sector's extended fields, when it has them.
    std::optional<uint32_t> serial() const { return serial_; }
    // The volume-label entry of the root, as DIR shows it ("" when there is
    // none): the one that counts for DOS, whatever the boot sector says.
    std::string label() const;
    uint32_t root_cluster() const { return root_cluster_; } // FAT32 only
    // Boot sector, FATs and (FAT12/16) root folder: from volume_offset to data_offset.
    uint64_t volume_offset() const { return volume_offset_; }
    uint64_t data_offset() const { return data_offset_; } // cluster 2, from the start of the image

    // The entries of a directory (first_cluster 0: the root), in the order
    // they lie, without ".", "..", the volume label and long-name entries.
    // long_names (when given) counts the long-name entries met.
    std::optional<std::vector<FatEntry>> directory(uint32_t first_cluster, std::string& error,
                                                   int* long_names = nullptr) const;
    // The same listing, kept in the snapshot (valid as long as it is); nullptr on error.
    const std::vector<FatEntry>* listing(uint32_t first_cluster, std::string& error, int* long_names = nullptr) const;
    // The first entry of a listed directory with this name, case-blind; nullptr when none.
    const FatEntry* entry_named(uint32_t first_cluster, std::string_view name, std::string& error) const;

    // Whether at least `needed` clusters are free; stops at the last one it needs.
    bool has_free_clusters(uint64_t needed) const;
    // The first `count` free clusters from cluster 2 on (fewer when there are not so many).
    std::vector<uint32_t> first_free_clusters(uint64_t count) const;

    // Follows canonical upper-case components from the root, case-blind.
    // The root itself is an entry with the directory attribute and cluster 0.
    // nullopt when a component is missing (not_found_at: the index).
    std::optional<FatEntry> find(const std::vector<std::string>& components, std::size_t* not_found_at = nullptr) const;

    // The bytes of a file; false when its chain is broken or too short.
    bool read_file(const FatEntry& entry, std::string& bytes) const;

    // The clusters of a chain, in order; empty when it is broken.
    std::vector<uint32_t> chain(uint32_t first_cluster) const;

    // Marks the clusters free in every copy of the FAT (dos/image/fat_changes.cpp).
    bool free_chain(const std::vector<uint32_t>& clusters);

private:
    // Where a directory's 32-byte slots lie: the fixed root area, or its
    // clusters in chain order (neighbours on the disk as one piece);
    // nullopt when its chain is broken.
    std::optional<std::vector<std::pair<uint64_t, std::size_t>>> slot_extents(uint32_t first_cluster) const;
    struct Directory {
        std::vector<FatEntry> entries;
        // An open-addressing table of entry numbers + 1 by the hash of the
        // upper-case name (0: an empty slot), made at the first lookup.
        mutable std::vector<uint32_t> by_name;
        int long_names = 0;
    };
    const Directory* read_directory(uint32_t first_cluster, std::string& error) const;
    uint32_t fat_entry(uint32_t cluster) const;
    const uint8_t* fat_byte(uint64_t at) const;
    bool end_of_chain(uint32_t value) const;
    // The free clusters counted from cluster 2 on, stopping once `enough`
    // are found; the FAT is read in large pieces that are not kept.
    uint64_t count_free(uint64_t enough) const;

    int fd_ = -1;
    uint64_t volume_offset_ = 0;
    int fat_bits_ = 0;
    uint16_t bytes_per_sector_ = 0;
    uint8_t sectors_per_cluster_ = 0;
    uint32_t cluster_bytes_ = 0;
    uint32_t clusters_ = 0;
    uint32_t root_cluster_ = 0; // FAT32 only
    uint32_t root_entries_ = 0; // FAT12/16 only
    uint64_t root_offset_ = 0;  // FAT12/16 only, from the start of the image
    uint64_t data_offset_ = 0;  // cluster 2, from the start of the image
    uint64_t fat_offset_ = 0;   // the first FAT, from the start of the image
    uint64_t fat_size_ = 0;     // the bytes of one FAT as the boot sector gives them
    uint32_t fats_ = 0;
    uint64_t fsinfo_offset_ = 0; // FAT32's free-cluster count; 0: none
    uint64_t fat_bytes_ = 0;    // the part of it the clusters use
    // Blocks of the first FAT read so far, by number; a failed read keeps no block.
    mutable std::unordered_map<uint64_t, std::vector<uint8_t>> fat_blocks_;
    mutable std::unordered_map<uint32_t, Directory> directories_;
    mutable std::optional<uint32_t> free_clusters_;
    std::optional<uint32_t> serial_;
};

// Reads or writes the 32 bytes of one directory entry in place.
bool read_raw_entry(int fd, uint64_t offset, RawEntry& entry);
bool write_raw_entry(int fd, uint64_t offset, const RawEntry& entry);

// The checksum of an 11-byte stored name that its long-name entries carry.
uint8_t long_name_checksum(const uint8_t* raw11);

// The canonical form of an 11-byte stored name ("CONFIG  SYS" -> "CONFIG.SYS").
std::string stored_name(const uint8_t* raw11);

} // namespace dos
