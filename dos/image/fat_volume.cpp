// Reading a FAT volume as DOS lays it out: reserved sectors, the FATs, the
// fixed root directory (FAT12/16), then the clusters from number 2 on.
#include "dos/image/fat_volume.hpp"

#include "dos/names/ascii.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace dos {
namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool read_exact(int fd, uint64_t offset, void* data, std::size_t size)
{
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t got = pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// The 13 UTF-16 units of one long-name entry, up to the name's end, in UTF-8.
std::string long_name_part(const uint8_t* raw)
{
    static constexpr int units[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::string text;
    for (int at : units) {
        const uint32_t unit = le16(raw + at);
        if (unit == 0 || unit == 0xFFFF) break;
        if (unit < 0x80) {
            text += static_cast<char>(unit);
        } else if (unit < 0x800) {
            text += static_cast<char>(0xC0 | unit >> 6);
            text += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            text += static_cast<char>(0xE0 | unit >> 12);
            text += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return text;
}

// The long-name entries met since the last short entry.
struct LongNameRun {
    std::vector<uint64_t> slots;
    std::vector<std::string> parts; // as they lie: the name's last part first
    int checksum = -1;
    bool broken = false;
    void clear() { *this = {}; }
    void add(const uint8_t* raw, uint64_t offset)
    {
        if (checksum >= 0 && raw[13] != checksum) broken = true;
        checksum = raw[13];
        slots.push_back(offset);
        parts.push_back(long_name_part(raw));
    }
    void give_to(FatEntry& entry, const uint8_t* raw11)
    {
        if (slots.empty() || broken || checksum != long_name_checksum(raw11)) return;
        entry.long_name_slots = slots;
        for (auto part = parts.rbegin(); part != parts.rend(); ++part) entry.long_name += *part;
    }
};

// The FAT is read in whole sectors, as DOS reads it, up to its end.
uint64_t whole_sectors(uint64_t bytes, uint32_t bytes_per_sector, uint32_t fat_sectors)
{
    return std::min<uint64_t>((bytes + bytes_per_sector - 1) / bytes_per_sector, fat_sectors) * bytes_per_sector;
}

// The FAT32 layout (no fixed root, the FAT's length at 36) on a volume whose
// cluster count makes it FAT12 or FAT16: DOS and mtools go by the count and
// look for a fixed root that is not there, so the disk would look empty.
std::string layout_mismatch(const uint8_t* boot, uint32_t root_entries, uint32_t clusters)
{
    const bool fat32_layout = le16(boot + 22) == 0 && root_entries == 0;
    if (!fat32_layout || clusters >= 65525) return {};
    return "the volume is laid out as FAT32, but its " + std::to_string(clusters) + " clusters make it " +
           (clusters < 4085 ? "FAT12" : "FAT16") +
           " as DOS counts them: DOS cannot read it (its FAT type and cluster count disagree)";
}

} // namespace

std::string stored_name(const uint8_t* raw)
{
    std::string base(reinterpret_cast<const char*>(raw), 8);
    std::string ext(reinterpret_cast<const char*>(raw + 8), 3);
    if (static_cast<uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5); // E5h stored as 05h
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    return ext.empty() ? base : base + "." + ext;
}

uint8_t long_name_checksum(const uint8_t* raw)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + raw[i]);
    return sum;
}

bool read_raw_entry(int fd, uint64_t offset, RawEntry& entry)
{
    return read_exact(fd, offset, entry.data(), entry.size());
}

bool write_raw_entry(int fd, uint64_t offset, const RawEntry& entry)
{
    // 32 bytes in one call never cross a sector, so the entry changes whole.
    return pwrite(fd, entry.data(), entry.size(), static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(entry.size());
}

std::optional<FatVolume> FatVolume::open(int fd, uint64_t volume_offset, std::string& error)
{
    uint8_t boot[512];
    if (!read_exact(fd, volume_offset, boot, sizeof boot)) {
        error = "cannot read the boot sector";
        return std::nullopt;
    }
    FatVolume volume;
    volume.fd_ = fd;
    volume.volume_offset_ = volume_offset;
    volume.bytes_per_sector_ = le16(boot + 11);
    volume.sectors_per_cluster_ = boot[13];
    const uint32_t reserved = le16(boot + 14);
    const uint32_t fats = boot[16];
    volume.root_entries_ = le16(boot + 17);
    const uint32_t total_sectors = le16(boot + 19) != 0 ? le16(boot + 19) : le32(boot + 32);
    const uint32_t fat_sectors = le16(boot + 22) != 0 ? le16(boot + 22) : le32(boot + 36);
    const uint32_t bps = volume.bytes_per_sector_;
    if (bps < 512 || volume.sectors_per_cluster_ == 0 || fat_sectors == 0 || fats == 0) {
        error = "the boot sector holds no FAT geometry";
        return std::nullopt;
    }
    const uint32_t root_sectors = (volume.root_entries_ * 32 + bps - 1) / bps;
    const uint64_t first_data_sector = reserved + static_cast<uint64_t>(fats) * fat_sectors + root_sectors;
    if (first_data_sector >= total_sectors) {
        error = "the boot sector's geometry leaves no room for data";
        return std::nullopt;
    }
    volume.clusters_ = static_cast<uint32_t>((total_sectors - first_data_sector) / volume.sectors_per_cluster_);
    // The FAT's width follows from the number of clusters alone, as DOS decides it.
    volume.fat_bits_ = volume.clusters_ < 4085 ? 12 : volume.clusters_ < 65525 ? 16 : 32;
    volume.cluster_bytes_ = bps * volume.sectors_per_cluster_;
    volume.root_offset_ = volume_offset + (reserved + static_cast<uint64_t>(fats) * fat_sectors) * bps;
    volume.data_offset_ = volume_offset + first_data_sector * bps;
    volume.fat_offset_ = volume_offset + static_cast<uint64_t>(reserved) * bps;
    volume.fat_size_ = static_cast<uint64_t>(fat_sectors) * bps;
    volume.fats_ = fats;
    if (volume.fat_bits_ == 32) volume.root_cluster_ = le32(boot + 44);
    // The extended boot record (signature 28h or 29h) holds the serial number.
    const uint8_t* extended = boot + (volume.fat_bits_ == 32 ? 64 : 36);
    if (extended[2] == 0x28 || extended[2] == 0x29) volume.serial_ = le32(extended + 3);
    if (volume.fat_bits_ == 32 && le16(boot + 48) != 0 && le16(boot + 48) < reserved)
        volume.fsinfo_offset_ = volume_offset + static_cast<uint64_t>(le16(boot + 48)) * bps;
    if (const std::string mismatch = layout_mismatch(boot, volume.root_entries_, volume.clusters_); !mismatch.empty()) {
        error = mismatch;
        return std::nullopt;
    }
    const uint64_t fat_needed = (static_cast<uint64_t>(volume.clusters_) + 2) * static_cast<uint64_t>(volume.fat_bits_) / 8 + 1;
    if (fat_needed > static_cast<uint64_t>(fat_sectors) * bps) {
        error = "the FAT is too small for the volume";
        return std::nullopt;
    }
    // No FAT addresses more than 28 bits of clusters; and only the part of it
    // the clusters use is read, however many sectors the boot sector claims.
    if (volume.clusters_ > 0x0FFFFFF5u) {
        error = "the boot sector claims more clusters than a FAT can address";
        return std::nullopt;
    }
    try {
        volume.fat_.resize(static_cast<std::size_t>(whole_sectors(fat_needed, bps, fat_sectors)));
    } catch (const std::bad_alloc&) {
        error = "the FAT is too large to read";
        return std::nullopt;
    }
    if (!read_exact(fd, volume_offset + static_cast<uint64_t>(reserved) * bps, volume.fat_.data(), volume.fat_.size())) {
        error = "cannot read the FAT (the image may be truncated)";
        return std::nullopt;
    }
    return volume;
}

uint32_t FatVolume::fat_entry(uint32_t cluster) const
{
    switch (fat_bits_) {
    case 12: {
        const std::size_t at = cluster + cluster / 2;
        const uint16_t pair = le16(fat_.data() + at);
        return (cluster & 1) != 0 ? pair >> 4 : pair & 0x0FFFu;
    }
    case 16: return le16(fat_.data() + cluster * 2);
    default: return le32(fat_.data() + cluster * 4) & 0x0FFFFFFFu;
    }
}

bool FatVolume::end_of_chain(uint32_t value) const
{
    switch (fat_bits_) {
    case 12: return value >= 0xFF8;
    case 16: return value >= 0xFFF8;
    default: return value >= 0x0FFFFFF8;
    }
}

uint32_t FatVolume::free_clusters() const
{
    uint32_t count = 0;
    for (uint32_t cluster = 2; cluster < clusters_ + 2; ++cluster)
        if (fat_entry(cluster) == 0) ++count;
    return count;
}

std::vector<uint32_t> FatVolume::chain(uint32_t first_cluster) const
{
    std::vector<uint32_t> clusters;
    uint32_t cluster = first_cluster;
    while (true) {
        if (cluster < 2 || cluster >= clusters_ + 2 || clusters.size() > clusters_) return {};
        clusters.push_back(cluster);
        const uint32_t next = fat_entry(cluster);
        if (end_of_chain(next)) return clusters;
        cluster = next;
    }
}

bool FatVolume::read_file(const FatEntry& entry, std::string& bytes) const
{
    bytes.clear();
    if (entry.size == 0) return true;
    const std::vector<uint32_t> clusters = chain(entry.first_cluster);
    if (static_cast<uint64_t>(clusters.size()) * cluster_bytes_ < entry.size) return false;
    bytes.resize(entry.size);
    std::size_t done = 0;
    for (uint32_t cluster : clusters) {
        if (done == bytes.size()) break;
        const std::size_t part = std::min<std::size_t>(cluster_bytes_, bytes.size() - done);
        if (!read_exact(fd_, data_offset_ + static_cast<uint64_t>(cluster - 2) * cluster_bytes_, bytes.data() + done, part))
            return false;
        done += part;
    }
    return true;
}

std::optional<std::vector<std::pair<uint64_t, std::size_t>>> FatVolume::extents(uint32_t first_cluster) const
{
    std::vector<std::pair<uint64_t, std::size_t>> places;
    if (first_cluster == 0 && fat_bits_ != 32) {
        places.emplace_back(root_offset_, static_cast<std::size_t>(root_entries_) * FAT_ENTRY_SIZE);
        return places;
    }
    const uint32_t start = first_cluster == 0 ? root_cluster_ : first_cluster;
    const std::vector<uint32_t> clusters = chain(start);
    if (clusters.empty()) return std::nullopt;
    for (uint32_t cluster : clusters)
        places.emplace_back(data_offset_ + static_cast<uint64_t>(cluster - 2) * cluster_bytes_, cluster_bytes_);
    return places;
}

std::string FatVolume::label() const
{
    const auto places = extents(0);
    if (!places) return "";
    std::vector<uint8_t> buffer;
    for (const auto& [offset, size] : *places) {
        buffer.resize(size);
        if (!read_exact(fd_, offset, buffer.data(), size)) return "";
        for (std::size_t at = 0; at + FAT_ENTRY_SIZE <= size; at += FAT_ENTRY_SIZE) {
            const uint8_t* raw = buffer.data() + at;
            if (raw[0] == 0x00) return "";
            if (raw[0] == 0xE5 || (raw[11] & 0x3F) == FAT_LONG_NAME || (raw[11] & FAT_VOLUME_LABEL) == 0) continue;
            std::string text(reinterpret_cast<const char*>(raw), 11);
            text.erase(text.find_last_not_of(' ') + 1);
            return text;
        }
    }
    return "";
}

std::optional<std::vector<FatEntry>> FatVolume::directory(uint32_t first_cluster, std::string& error,
                                                          int* long_names) const
{
    const auto places = extents(first_cluster);
    if (!places) {
        error = "a directory's cluster chain is broken";
        return std::nullopt;
    }
    std::vector<FatEntry> entries;
    std::vector<uint8_t> buffer;
    if (long_names != nullptr) *long_names = 0;
    LongNameRun long_name;
    for (const auto& [offset, size] : *places) {
        buffer.resize(size);
        if (!read_exact(fd_, offset, buffer.data(), size)) {
            error = "cannot read a directory (the image may be truncated)";
            return std::nullopt;
        }
        for (std::size_t at = 0; at + FAT_ENTRY_SIZE <= size; at += FAT_ENTRY_SIZE) {
            const uint8_t* raw = buffer.data() + at;
            if (raw[0] == 0x00) return entries; // no entry after the first never-used slot
            if (raw[0] == 0xE5) {
                long_name.clear();
                continue;
            }
            if ((raw[11] & 0x3F) == FAT_LONG_NAME) {
                if (long_names != nullptr) ++*long_names;
                long_name.add(raw, offset + at);
                continue;
            }
            if ((raw[11] & FAT_VOLUME_LABEL) != 0 || raw[0] == '.') {
                long_name.clear();
                continue;
            }
            FatEntry entry;
            entry.name = stored_name(raw);
            entry.attributes = raw[11];
            entry.case_bits = raw[12];
            entry.time = le16(raw + 22);
            entry.date = le16(raw + 24);
            entry.first_cluster = le16(raw + 26) | (fat_bits_ == 32 ? static_cast<uint32_t>(le16(raw + 20)) << 16 : 0u);
            entry.size = le32(raw + 28);
            entry.offset = offset + at;
            long_name.give_to(entry, raw);
            long_name.clear();
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

std::optional<FatEntry> FatVolume::find(const std::vector<std::string>& components, std::size_t* not_found_at) const
{
    FatEntry current;
    current.attributes = FAT_DIRECTORY; // the root
    for (std::size_t i = 0; i < components.size(); ++i) {
        std::string error;
        std::optional<std::vector<FatEntry>> entries;
        if (current.is_directory()) entries = directory(current.first_cluster, error);
        const FatEntry* match = nullptr;
        if (entries) {
            for (const FatEntry& entry : *entries) {
                if (same_ignoring_case(entry.name, components[i])) {
                    match = &entry;
                    break;
                }
            }
        }
        if (match == nullptr) {
            if (not_found_at != nullptr) *not_found_at = i;
            return std::nullopt;
        }
        current = *match;
    }
    return current;
}

} // namespace dos
