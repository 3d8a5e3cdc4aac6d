#include "dos/image/fat_changes.hpp"
#include "dos/process/exact_io.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace dos {
namespace {

constexpr uint8_t DELETED = 0xE5;

bool flushed(int fd) { return fdatasync(fd) == 0; }

// The long name goes first: a crash after it leaves the file under its
// short name alone, never a long name that belongs to no entry.
bool drop_long_name(int fd, const FatEntry& entry)
{
    if (entry.long_name_slots.empty()) return true;
    for (uint64_t slot : entry.long_name_slots)
        if (!write_exact(fd, slot, &DELETED, 1)) return false;
    return flushed(fd);
}

// FAT32 keeps a count of free clusters in its FSInfo sector, when it knows it.
bool count_freed(int fd, uint64_t fsinfo, uint32_t freed)
{
    uint8_t sector[512];
    if (pread(fd, sector, sizeof sector, static_cast<off_t>(fsinfo)) != static_cast<ssize_t>(sizeof sector)) return false;
    auto le32 = [&](std::size_t at) {
        return static_cast<uint32_t>(sector[at]) | static_cast<uint32_t>(sector[at + 1]) << 8 |
               static_cast<uint32_t>(sector[at + 2]) << 16 | static_cast<uint32_t>(sector[at + 3]) << 24;
    };
    if (le32(0) != 0x41615252u || le32(484) != 0x61417272u) return true; // no FSInfo there
    const uint32_t count = le32(488);
    if (count == 0xFFFFFFFFu) return true; // unknown, and left so
    const uint32_t now = count + freed;
    const uint8_t bytes[4] = {static_cast<uint8_t>(now), static_cast<uint8_t>(now >> 8), static_cast<uint8_t>(now >> 16),
                              static_cast<uint8_t>(now >> 24)};
    return write_exact(fd, fsinfo + 488, bytes, sizeof bytes);
}

} // namespace

bool FatVolume::free_chain(const std::vector<uint32_t>& clusters)
{
    if (clusters.empty()) return true;
    // Each entry is changed in the blocks kept of the first FAT, so that this
    // volume reads on as the disk now is; then the bytes from the lowest
    // entry changed to the highest go to every copy in one write each.
    uint64_t low = UINT64_MAX;
    uint64_t high = 0;
    auto byte = [&](uint64_t offset) { return const_cast<uint8_t*>(fat_byte(offset)); };
    for (uint32_t cluster : clusters) {
        uint64_t at = 0;
        uint64_t width = 0;
        switch (fat_bits_) {
        case 12: {
            at = cluster + cluster / 2u;
            width = 2;
            uint8_t* first = byte(at);
            uint8_t* second = first != nullptr ? byte(at + 1) : nullptr;
            if (second == nullptr) return false;
            if ((cluster & 1) != 0) {
                *first = static_cast<uint8_t>(*first & 0x0F);
                *second = 0;
            } else {
                *first = 0;
                *second = static_cast<uint8_t>(*second & 0xF0);
            }
            break;
        }
        case 16: {
            at = cluster * 2ull;
            width = 2;
            uint8_t* p = byte(at);
            if (p == nullptr) return false;
            p[0] = p[1] = 0;
            break;
        }
        default: {
            at = cluster * 4ull;
            width = 4;
            uint8_t* p = byte(at);
            if (p == nullptr) return false;
            p[0] = p[1] = p[2] = 0;
            p[3] = static_cast<uint8_t>(p[3] & 0xF0); // the top four bits are reserved
            break;
        }
        }
        low = std::min(low, at);
        high = std::max(high, at + width);
    }
    std::vector<uint8_t> span;
    span.reserve(static_cast<std::size_t>(high - low));
    for (uint64_t at = low; at < high; ++at) {
        const uint8_t* p = fat_byte(at);
        if (p == nullptr) return false;
        span.push_back(*p);
    }
    for (uint32_t copy = 0; copy < fats_; ++copy)
        if (!write_exact(fd_, fat_offset_ + copy * fat_size_ + low, span.data(), span.size())) return false;
    if (free_clusters_) *free_clusters_ += static_cast<uint32_t>(clusters.size());
    return fsinfo_offset_ == 0 || count_freed(fd_, fsinfo_offset_, static_cast<uint32_t>(clusters.size()));
}

void stored_bytes(std::string_view name, uint8_t* raw11)
{
    const std::size_t dot = name.find('.');
    std::string base(name.substr(0, dot));
    base.resize(8, ' ');
    std::string ext(dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1));
    ext.resize(3, ' ');
    std::memcpy(raw11, base.data(), 8);
    std::memcpy(raw11 + 8, ext.data(), 3);
    if (raw11[0] == DELETED) raw11[0] = 0x05;
}

DosError remove_entry(int fd, FatVolume& volume, const FatEntry& entry)
{
    std::vector<uint32_t> clusters;
    if (entry.first_cluster != 0) {
        clusters = volume.chain(entry.first_cluster);
        if (clusters.empty()) return DosError::io_error; // a damaged disk's error, not freed
    }
    if (!drop_long_name(fd, entry)) return DosError::io_error;
    if (!write_exact(fd, entry.offset, &DELETED, 1) || !flushed(fd)) return DosError::io_error;
    if (!volume.free_chain(clusters) || !flushed(fd)) return DosError::io_error;
    return DosError::none;
}

DosError rename_entry(int fd, const FatEntry& entry, std::string_view new_name)
{
    uint8_t raw11[11];
    stored_bytes(new_name, raw11);
    if (!drop_long_name(fd, entry)) return DosError::io_error;
    if (!write_exact(fd, entry.offset, raw11, sizeof raw11) || !flushed(fd)) return DosError::io_error;
    return DosError::none;
}

} // namespace dos
