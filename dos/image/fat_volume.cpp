// Reading a FAT volume as DOS lays it out: reserved sectors, the FATs, the
// fixed root directory (FAT12/16), then the clusters from number 2 on.
#include "dos/image/fat_volume.hpp"
#include "dos/process/exact_io.hpp"

#include "dos/names/ascii.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace dos {
namespace {

// Put together byte by byte, so neither the host's byte order nor the pointer's alignment matters:
// 34h 12h gives 1234h.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p)
{
    // Each byte is widened before its shift; a plain int would overflow for a top byte of 80h or
    // more.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The FAT is read and kept in blocks of this size, at most this many kept.
constexpr uint64_t FAT_BLOCK = 4096;
// 2048 blocks of 4096 bytes make 8 MB.
constexpr std::size_t FAT_BLOCKS_KEPT = 2048;

// The 13 UTF-16 units of one long-name entry, up to the name's end, in UTF-8.
std::string long_name_part(const uint8_t* raw)
{
    // Byte offsets within the 32-byte entry. The gaps at 11 to 13 and 26 to 27 hold its attribute,
    // type, checksum and cluster fields.
    static constexpr int units[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::string text;
    for (int at : units) {
        const uint32_t unit = le16(raw + at);
        // A zero ends the name, and FFFFh fills the units after it. A part that is full has
        // neither.
        if (unit == 0 || unit == 0xFFFF) break;
        if (unit < 0x80) {
            text += static_cast<char>(unit);
        } else if (unit < 0x800) {
            // Two bytes: 00E9h becomes C3h A9h.
            text += static_cast<char>(0xC0 | unit >> 6);
            text += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            // Three bytes: 20ACh becomes E2h 82h ACh.
            text += static_cast<char>(0xE0 | unit >> 12);
            text += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return text;
}

// The long-name entries met since the last short entry.
struct LongNameRun {
    // Offsets in the image, not in the directory, so that the slots can later be marked deleted in
    // place.
    std::vector<uint64_t> slots;
    std::vector<std::string> parts; // as they lie: the name's last part first
    // -1 means no part met yet; a real checksum is 0 to 255.
    int checksum = -1;
    bool broken = false;
    void clear() { *this = {}; }
    void add(const uint8_t* raw, uint64_t offset)
    {
        // The parts of one name carry the same checksum. A change means pieces of two names lie
        // together, and the whole run is then given up.
        if (checksum >= 0 && raw[13] != checksum) broken = true;
        checksum = raw[13];
        slots.push_back(offset);
        parts.push_back(long_name_part(raw));
    }
    void give_to(FatEntry& entry, const uint8_t* raw11)
    {
        // The checksum ties the run to its short name. Without this test, parts left over from
        // another file would be given to whichever entry follows them.
        if (slots.empty() || broken || checksum != long_name_checksum(raw11)) return;
        entry.long_name_slots = slots;
        // Joined backwards: "A long filename.txt" lies as "me.txt" and then "A long filena".
        for (auto part = parts.rbegin(); part != parts.rend(); ++part) entry.long_name += *part;
    }
};

// The FAT is read in whole sectors, as DOS reads it, up to its end.
uint64_t whole_sectors(uint64_t bytes, uint32_t bytes_per_sector, uint32_t fat_sectors)
{
    // Rounds up, then stops at the FAT's own length: 4274 bytes in sectors of 512 give 9 sectors,
    // 4608 bytes.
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

// Undoes stored_bytes: "CONFIG  SYS" gives "CONFIG.SYS", and a blank extension gives no dot. The
// pointer must have 11 bytes behind it.
std::string stored_name(const uint8_t* raw)
{
    std::string base(reinterpret_cast<const char*>(raw), 8);
    std::string ext(reinterpret_cast<const char*>(raw + 8), 3);
    if (static_cast<uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5); // E5h stored as 05h
    // For a field of spaces alone find_last_not_of gives npos, and npos + 1 is 0, so the whole
    // field is erased.
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    return ext.empty() ? base : base + "." + ext;
}

uint8_t long_name_checksum(const uint8_t* raw)
{
    uint8_t sum = 0;
    // Rotates the sum right by one bit and adds the next byte, in 8 bits: a sum of 01h becomes 80h
    // before the addition. It runs over the stored, padded name, so the text from stored_name will
    // not do.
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

// Works out where each area of the volume lies and refuses a boot sector whose numbers do not fit
// together; each refusal sets error. The descriptor is kept for later reads, so it must stay open
// as long as the volume is used.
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
    // A 16-bit field of zero means that the number is in the 32-bit field, here and for the FAT's
    // length below.
    const uint32_t total_sectors = le16(boot + 19) != 0 ? le16(boot + 19) : le32(boot + 32);
    const uint32_t fat_sectors = le16(boot + 22) != 0 ? le16(boot + 22) : le32(boot + 36);
    const uint32_t bps = volume.bytes_per_sector_;
    // The sector and cluster sizes are divisors below, so zero must be turned away here.
    if (bps < 512 || volume.sectors_per_cluster_ == 0 || fat_sectors == 0 || fats == 0) {
        error = "the boot sector holds no FAT geometry";
        return std::nullopt;
    }
    // Rounded up to whole sectors: 224 entries of 32 bytes fill 14 sectors of 512. With no fixed
    // root this is 0.
    const uint32_t root_sectors = (volume.root_entries_ * 32 + bps - 1) / bps;
    const uint64_t first_data_sector = reserved + static_cast<uint64_t>(fats) * fat_sectors + root_sectors;
    // Also keeps the subtraction below from wrapping around.
    if (first_data_sector >= total_sectors) {
        error = "the boot sector's geometry leaves no room for data";
        return std::nullopt;
    }
    // A floppy of 2880 sectors with 1 reserved, two FATs of 9 and 14 for the root has 33 before
    // the data. That leaves 2847 clusters of one sector, and so a FAT12.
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
    // The FSInfo sector has to lie within the reserved sectors, ahead of the FATs. free_chain
    // updates the count there when this offset is not 0.
    if (volume.fat_bits_ == 32 && le16(boot + 48) != 0 && le16(boot + 48) < reserved)
        volume.fsinfo_offset_ = volume_offset + static_cast<uint64_t>(le16(boot + 48)) * bps;
    if (const std::string mismatch = layout_mismatch(boot, volume.root_entries_, volume.clusters_); !mismatch.empty()) {
        error = mismatch;
        return std::nullopt;
    }
    // Two entries more than there are clusters, since numbering starts at 2; the extra byte covers
    // the half byte a FAT12 may end on. For 2847 clusters: 2849 * 12 / 8 + 1 = 4274 bytes.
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
    volume.fat_bytes_ = whole_sectors(fat_needed, bps, fat_sectors);
    // The FAT is read as chains need it; its last byte says now whether the image holds it all.
    uint8_t last = 0;
    if (!read_exact(fd, volume.fat_offset_ + volume.fat_bytes_ - 1, &last, 1)) {
        error = "cannot read the FAT (the image may be truncated)";
        return std::nullopt;
    }
    return volume;
}

// Gives a pointer into a kept block, read from the image on first use, or null past the FAT's used
// part or when the read fails. The pointer holds until the blocks are emptied, which a later call
// may do. free_chain changes entries through it, so the blocks must stay in step with the disk.
const uint8_t* FatVolume::fat_byte(uint64_t at) const
{
    if (at >= fat_bytes_) return nullptr;
    const uint64_t number = at / FAT_BLOCK;
    auto found = fat_blocks_.find(number);
    if (found == fat_blocks_.end()) {
        // However long a process runs, the blocks it keeps stay a few megabytes.
        if (fat_blocks_.size() >= FAT_BLOCKS_KEPT) fat_blocks_.clear();
        const uint64_t start = number * FAT_BLOCK;
        // The last block ends with the FAT: of 4608 bytes, block 1 holds 512.
        std::vector<uint8_t> block(static_cast<std::size_t>(std::min<uint64_t>(FAT_BLOCK, fat_bytes_ - start)));
        if (!read_exact(fd_, fat_offset_ + start, block.data(), block.size())) return nullptr;
        found = fat_blocks_.emplace(number, std::move(block)).first;
    }
    return found->second.data() + (at - number * FAT_BLOCK);
}

uint32_t FatVolume::fat_entry(uint32_t cluster) const
{
    // A FAT that cannot be read gives 1, which no chain may hold: the chain is broken.
    constexpr uint32_t UNREADABLE = 1;
    switch (fat_bits_) {
    case 12: {
        // Two bytes that may lie in two blocks.
        const uint64_t at = cluster + cluster / 2;
        const uint8_t* low = fat_byte(at);
        if (low == nullptr) return UNREADABLE;
        // Copied now, because the next call may empty the blocks that low points into.
        const uint16_t first = *low;
        const uint8_t* high = fat_byte(at + 1);
        if (high == nullptr) return UNREADABLE;
        const uint16_t pair = static_cast<uint16_t>(first | *high << 8);
        // Two entries share three bytes. With 03h 40h 00h at offset 3, cluster 2 takes the low 12
        // bits of 4003h, which is 3, and cluster 3 reads 0040h at offset 4 and shifts it down to
        // 4.
        return (cluster & 1) != 0 ? pair >> 4 : pair & 0x0FFFu;
    }
    case 16: {
        const uint8_t* p = fat_byte(static_cast<uint64_t>(cluster) * 2);
        return p == nullptr ? UNREADABLE : le16(p);
    }
    default: {
        const uint8_t* p = fat_byte(static_cast<uint64_t>(cluster) * 4);
        // The top four bits are reserved and not part of the cluster number.
        return p == nullptr ? UNREADABLE : le32(p) & 0x0FFFFFFFu;
    }
    }
}

// The bad-cluster mark (FF7h on a FAT12) lies just below these limits and is no end. chain then
// takes it for a cluster number and refuses it, as it is past the highest one the volume can have.
bool FatVolume::end_of_chain(uint32_t value) const
{
    switch (fat_bits_) {
    case 12: return value >= 0xFF8;
    case 16: return value >= 0xFFF8;
    default: return value >= 0x0FFFFFF8;
    }
}

// Lowest numbers first. The list is shorter than count when the disk has too few, so the caller
// must check its size. Nothing is reserved: a second call finds the same clusters.
std::vector<uint32_t> FatVolume::first_free_clusters(uint64_t count) const
{
    std::vector<uint32_t> found;
    const uint64_t end = static_cast<uint64_t>(clusters_) + 2;
    for (uint64_t cluster = 2; cluster < end && found.size() < count; ++cluster)
        if (fat_entry(static_cast<uint32_t>(cluster)) == 0) found.push_back(static_cast<uint32_t>(cluster));
    return found;
}

// Stops once enough are found. On FAT16 and FAT32 it counts whole pieces, so the result may be
// above enough but below the true total.
uint64_t FatVolume::count_free(uint64_t enough) const
{
    uint64_t count = 0;
    const uint64_t end = static_cast<uint64_t>(clusters_) + 2;
    // FAT12 entries straddle bytes, so they go through fat_entry; the table is small. The wider
    // FATs are read straight from the image in large pieces, without pushing chains out of the
    // kept blocks.
    if (fat_bits_ == 12) {
        for (uint32_t cluster = 2; cluster < end && count < enough; ++cluster)
            if (fat_entry(cluster) == 0) ++count;
        return count;
    }
    const uint64_t width = fat_bits_ / 8;
    // 128 KB for a FAT16, 256 KB for a FAT32.
    constexpr uint64_t PIECE = 64 * 1024; // entries a read
    std::vector<uint8_t> piece(static_cast<std::size_t>(PIECE * width));
    for (uint64_t first = 2; first < end && count < enough; first += PIECE) {
        const uint64_t entries = std::min(PIECE, end - first);
        if (!read_exact(fd_, fat_offset_ + first * width, piece.data(), static_cast<std::size_t>(entries * width)))
            return count; // what cannot be read is not free
        const uint8_t* p = piece.data();
        if (width == 2) {
            for (uint64_t i = 0; i < entries; ++i, p += 2) count += le16(p) == 0;
        } else {
            for (uint64_t i = 0; i < entries; ++i, p += 4) count += (le32(p) & 0x0FFFFFFFu) == 0;
        }
    }
    return count;
}

uint32_t FatVolume::free_clusters() const
{
    // Counted in full once and then kept; free_chain adds what it frees.
    if (!free_clusters_) free_clusters_ = static_cast<uint32_t>(count_free(UINT64_MAX));
    return *free_clusters_;
}

bool FatVolume::has_free_clusters(uint64_t needed) const
{
    if (free_clusters_) return *free_clusters_ >= needed;
    // This count may have stopped early, so it is not stored as the number of free clusters.
    return count_free(needed) >= needed;
}

// Returns the clusters in file order. A good chain has at least one, so an empty result means a
// broken one: a loop, a number outside the volume, or a FAT that cannot be read.
std::vector<uint32_t> FatVolume::chain(uint32_t first_cluster) const
{
    std::vector<uint32_t> clusters;
    uint32_t cluster = first_cluster;
    // A loop is caught when the chain comes back to a cluster it marked, the
    // mark moving on at each power of two: within twice the chain's length,
    // where counting up to the volume's clusters could take hundreds of millions.
    uint32_t marked = 0;
    std::size_t next_mark = 1;
    while (true) {
        // Numbers below 2 cover a free entry (0) and an unreadable one (1). The mark starts at 0,
        // so it cannot match before it is first set.
        if (cluster < 2 || cluster >= clusters_ + 2 || clusters.size() > clusters_ || cluster == marked) return {};
        // For 5, 6, 7, 6, 7 and so on, the mark is set on 6 and then on 7. The next 6 is still
        // added, and the return to 7 ends the walk.
        if (clusters.size() == next_mark) {
            marked = cluster;
            next_mark *= 2;
        }
        clusters.push_back(cluster);
        const uint32_t next = fat_entry(cluster);
        if (end_of_chain(next)) return clusters;
        cluster = next;
    }
}

bool FatVolume::read_file(const FatEntry& entry, std::string& bytes) const
{
    bytes.clear();
    // An empty file owns no clusters, so its first cluster is not looked at.
    if (entry.size == 0) return true;
    const std::vector<uint32_t> clusters = chain(entry.first_cluster);
    // A broken chain counts as 0 bytes and fails here too. A chain longer than the size needs is
    // accepted, and its extra clusters are not read.
    if (static_cast<uint64_t>(clusters.size()) * cluster_bytes_ < entry.size) return false;
    bytes.resize(entry.size);
    std::size_t done = 0;
    for (uint32_t cluster : clusters) {
        if (done == bytes.size()) break;
        // The last cluster is read just as far as the file goes: 1300 bytes in clusters of 512 are
        // read as 512, 512 and 276.
        const std::size_t part = std::min<std::size_t>(cluster_bytes_, bytes.size() - done);
        if (!read_exact(fd_, data_offset_ + static_cast<uint64_t>(cluster - 2) * cluster_bytes_, bytes.data() + done, part))
            return false;
        done += part;
    }
    return true;
}

// Gives the places in the image, as offset and length, that hold a directory's slots, in order.
// Cluster 0 stands for the root; nullopt means a broken chain.
std::optional<std::vector<std::pair<uint64_t, std::size_t>>> FatVolume::slot_extents(uint32_t first_cluster) const
{
    std::vector<std::pair<uint64_t, std::size_t>> places;
    // On FAT12 and FAT16 the root is a fixed area outside the clusters and has no chain. A FAT32
    // root is a chain like any other directory.
    if (first_cluster == 0 && fat_bits_ != 32) {
        places.emplace_back(root_offset_, static_cast<std::size_t>(root_entries_) * FAT_ENTRY_SIZE);
        return places;
    }
    const uint32_t start = first_cluster == 0 ? root_cluster_ : first_cluster;
    const std::vector<uint32_t> clusters = chain(start);
    if (clusters.empty()) return std::nullopt;
    // Clusters that follow each other on the disk are read in one call.
    for (uint32_t cluster : clusters) {
        const uint64_t offset = data_offset_ + static_cast<uint64_t>(cluster - 2) * cluster_bytes_;
        // The size is tested before a cluster is added, so a run ends at 1 MB or less than one
        // cluster beyond it. This bounds the buffer that a reader of these places needs.
        if (!places.empty() && places.back().first + places.back().second == offset && places.back().second < (1u << 20))
            places.back().second += cluster_bytes_;
        else
            places.emplace_back(offset, cluster_bytes_);
    }
    return places;
}

std::string FatVolume::label() const
{
    const auto places = slot_extents(0);
    if (!places) return "";
    std::vector<uint8_t> buffer;
    for (const auto& [offset, size] : *places) {
        buffer.resize(size);
        if (!read_exact(fd_, offset, buffer.data(), size)) return "";
        for (std::size_t at = 0; at + FAT_ENTRY_SIZE <= size; at += FAT_ENTRY_SIZE) {
            const uint8_t* raw = buffer.data() + at;
            if (raw[0] == 0x00) return "";
            // A long-name entry has the label bit set as well, so it must be ruled out before that
            // bit can mean a label.
            if (raw[0] == 0xE5 || (raw[11] & 0x3F) == FAT_LONG_NAME || (raw[11] & FAT_VOLUME_LABEL) == 0) continue;
            std::string text(reinterpret_cast<const char*>(raw), 11);
            // A label is 11 characters in one piece, so no dot is put in after the eighth.
            text.erase(text.find_last_not_of(' ') + 1);
            return text;
        }
    }
    return "";
}

// Reads a directory once and keeps it by its first cluster; later calls return the kept one
// without touching the image. Only a read that succeeds is kept, so a failed one is tried again
// next time.
const FatVolume::Directory* FatVolume::read_directory(uint32_t first_cluster, std::string& error) const
{
    if (const auto kept = directories_.find(first_cluster); kept != directories_.end()) return &kept->second;
    const auto places = slot_extents(first_cluster);
    if (!places) {
        error = "a directory's cluster chain is broken";
        return nullptr;
    }
    Directory directory;
    std::size_t slots = 0;
    for (const auto& extent : *places) slots += extent.second / FAT_ENTRY_SIZE;
    // Just a reservation, capped so that a very long chain does not claim its memory up front; the
    // list can still grow past it.
    directory.entries.reserve(std::min<std::size_t>(slots, 1u << 16));
    std::vector<uint8_t> buffer;
    bool ended = false;
    // Lives across the extents, since a long name may begin in one and its short entry follow in
    // the next.
    LongNameRun long_name;
    for (const auto& [offset, size] : *places) {
        if (ended) break;
        buffer.resize(size);
        if (!read_exact(fd_, offset, buffer.data(), size)) {
            error = "cannot read a directory (the image may be truncated)";
            return nullptr;
        }
        for (std::size_t at = 0; at + FAT_ENTRY_SIZE <= size; at += FAT_ENTRY_SIZE) {
            const uint8_t* raw = buffer.data() + at;
            if (raw[0] == 0x00) { // no entry after the first never-used slot
                ended = true;
                break;
            }
            if (raw[0] == 0xE5) {
                // A deleted slot cuts off the parts before it from the entry after it.
                long_name.clear();
                continue;
            }
            // Tested before the label bit below, which these entries also have set.
            if ((raw[11] & 0x3F) == FAT_LONG_NAME) {
                ++directory.long_names;
                long_name.add(raw, offset + at);
                continue;
            }
            // Leaving out "." and ".." keeps a walk down the tree from turning back to its parent.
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
            // The upper half at offset 20 counts on FAT32 alone: 1 there and 5 at offset 26 give
            // cluster 10005h.
            entry.first_cluster = le16(raw + 26) | (fat_bits_ == 32 ? static_cast<uint32_t>(le16(raw + 20)) << 16 : 0u);
            entry.size = le32(raw + 28);
            // Counted from the start of the image, so remove_entry and rename_entry can write to
            // this very slot.
            entry.offset = offset + at;
            long_name.give_to(entry, raw);
            long_name.clear();
            directory.entries.push_back(std::move(entry));
        }
    }
    return &directories_.emplace(first_cluster, std::move(directory)).first->second;
}

const std::vector<FatEntry>* FatVolume::listing(uint32_t first_cluster, std::string& error, int* long_names) const
{
    const Directory* directory = read_directory(first_cluster, error);
    // Set on failure too, so the caller does not read a stale count.
    if (long_names != nullptr) *long_names = directory != nullptr ? directory->long_names : 0;
    return directory != nullptr ? &directory->entries : nullptr;
}

namespace {

uint64_t name_hash(std::string_view name)
{
    uint64_t hash = 14695981039346656037ull; // FNV-1a, over the name as DOS folds it
    // The folding must agree with same_ignoring_case: names it calls equal need equal hashes, or
    // the lookup would start at the wrong slot.
    for (char ch : name) hash = (hash ^ static_cast<uint8_t>(upper_ascii(ch))) * 1099511628211ull;
    return hash;
}

} // namespace

// Looks the name up in a hash table kept with the directory. Null with error untouched means there
// is no such name; null with error set means the directory could not be read.
const FatEntry* FatVolume::entry_named(uint32_t first_cluster, std::string_view name, std::string& error) const
{
    const Directory* directory = read_directory(first_cluster, error);
    if (directory == nullptr) return nullptr;
    const std::vector<FatEntry>& entries = directory->entries;
    std::vector<uint32_t>& table = directory->by_name;
    // Built at the first lookup. Even an empty directory gets 16 slots, so an empty table means it
    // is not built yet.
    if (table.empty()) {
        // A power of two, so that a mask can stand in for the remainder, and at least twice the
        // entries, so that each search meets a free slot and ends. 100 entries give 256 slots.
        std::size_t size = 16;
        while (size < entries.size() * 2) size *= 2;
        table.assign(size, 0);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::size_t slot = name_hash(entries[i].name) & (size - 1);
            bool taken = false; // a later entry of the same name never hides the first
            while (table[slot] != 0 && !(taken = same_ignoring_case(entries[table[slot] - 1].name, entries[i].name)))
                slot = (slot + 1) & (size - 1);
            // Holds the entry's index plus one, because 0 marks a free slot.
            if (!taken) table[slot] = static_cast<uint32_t>(i + 1);
        }
    }
    for (std::size_t slot = name_hash(name) & (table.size() - 1); table[slot] != 0; slot = (slot + 1) & (table.size() - 1))
        if (same_ignoring_case(entries[table[slot] - 1].name, name)) return &entries[table[slot] - 1];
    return nullptr;
}

std::optional<std::vector<FatEntry>> FatVolume::directory(uint32_t first_cluster, std::string& error,
                                                          int* long_names) const
{
    const std::vector<FatEntry>* entries = listing(first_cluster, error, long_names);
    if (entries == nullptr) return std::nullopt;
    // A copy, which the caller may keep or change without touching the kept directory.
    return *entries;
}

// Walks down from the root, one directory for each component; an empty list gives the root itself.
// On failure not_found_at gets the index of the component that was missing.
std::optional<FatEntry> FatVolume::find(const std::vector<std::string>& components, std::size_t* not_found_at) const
{
    FatEntry current;
    current.attributes = FAT_DIRECTORY; // the root
    for (std::size_t i = 0; i < components.size(); ++i) {
        std::string error;
        // A file in the middle of a path has nothing below it: if the first component is a file,
        // the second is reported as not found, at index 1.
        const FatEntry* match = current.is_directory() ? entry_named(current.first_cluster, components[i], error) : nullptr;
        if (match == nullptr) {
            if (not_found_at != nullptr) *not_found_at = i;
            return std::nullopt;
        }
        current = *match;
    }
    return current;
}

} // namespace dos
