/*
 * Sums a file up as one number per 64 KiB block, to compare two files or two states of one.
 * map_blocks walks the data stretches with SEEK_DATA and SEEK_HOLE and hashes each block they
 * touch, leaving 0 for the rest. changed_ranges works on two such maps alone, without reading a
 * file. same_contents uses its maps just to skip the blocks that are holes in both files and
 * compares the bytes of the others.
 */
#include "dos/qemu/block_map.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace dos {
namespace {

// FNV-1a over 8-byte words, then mixed: quick, and 0 is kept for holes.
uint64_t hash_block(const unsigned char* data, std::size_t length)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word = 0;
        for (int b = 0; b < 8; ++b) word |= static_cast<uint64_t>(data[i + static_cast<std::size_t>(b)]) << (8 * b);
        hash = (hash ^ word) * 0x100000001b3ull;
        hash ^= hash >> 29;
    }
    for (; i < length; ++i) hash = (hash ^ data[i]) * 0x100000001b3ull;
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    // A data block that hashes to 0 would pass for a hole.
    return hash == 0 ? 1 : hash;
}

} // namespace

std::optional<BlockMap> map_blocks(int fd)
{
    struct stat info {};
    if (fstat(fd, &info) != 0) return std::nullopt;
    BlockMap map;
    map.size = static_cast<uint64_t>(info.st_size);
    // Rounded up, so a partial last block has an entry: 100000 bytes make 2 blocks.
    map.blocks.assign((map.size + MAP_BLOCK - 1) / MAP_BLOCK, 0);
    std::string buffer(MAP_BLOCK, '\0');
    off_t at = 0;
    const auto size = static_cast<off_t>(map.size);
    while (at < size) {
        off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break; // holes to the end
            data = at;                 // no hole support: all data
        }
        off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0) hole = size;
        // Every block the data stretch touches, read whole.
        for (uint64_t block = static_cast<uint64_t>(data) / MAP_BLOCK; block * MAP_BLOCK < static_cast<uint64_t>(hole); ++block) {
            const uint64_t start = block * MAP_BLOCK;
            const std::size_t length = static_cast<std::size_t>(std::min(MAP_BLOCK, map.size - start));
            std::size_t got = 0;
            while (got < length) {
                const ssize_t n = pread(fd, buffer.data() + got, length - got, static_cast<off_t>(start + got));
                if (n < 0 && errno == EINTR) continue;
                // An end of file here means the file got shorter since fstat, so no map is given.
                if (n <= 0) return std::nullopt;
                got += static_cast<std::size_t>(n);
            }
            map.blocks[block] = hash_block(reinterpret_cast<const unsigned char*>(buffer.data()), length);
        }
        // The block in which the hole starts is hashed already, with any data that follows the
        // hole inside it, so the walk goes on at the next block: a hole at 70000 moves at to
        // 131072.
        at = static_cast<off_t>(std::max<uint64_t>(static_cast<uint64_t>(hole),
                                                   (static_cast<uint64_t>(hole) + MAP_BLOCK - 1) / MAP_BLOCK * MAP_BLOCK));
    }
    return map;
}

std::vector<ByteRange> changed_ranges(const BlockMap& before, const BlockMap& now)
{
    std::vector<ByteRange> ranges;
    const std::size_t count = std::max(before.blocks.size(), now.blocks.size());
    for (std::size_t block = 0; block < count; ++block) {
        const uint64_t old_hash = block < before.blocks.size() ? before.blocks[block] : 0;
        const uint64_t new_hash = block < now.blocks.size() ? now.blocks[block] : 0;
        // A block that just one map has counts as changed even if it is a hole, whose 0 equals the
        // 0 put in for the missing one.
        const bool beyond_either = block >= before.blocks.size() || block >= now.blocks.size();
        if (old_hash == new_hash && !beyond_either) continue;
        const uint64_t start = block * MAP_BLOCK;
        // Clipped to the new size: with now.size 100000, block 1 gives 34464 bytes, and block 2,
        // past the end, gives 0 and is skipped.
        const uint64_t length = std::min(MAP_BLOCK, std::max(now.size, start) - start);
        if (length == 0) continue;
        if (!ranges.empty() && ranges.back().offset + ranges.back().length == start) {
            ranges.back().length += length;
        } else {
            ranges.push_back({start, length});
        }
    }
    return ranges;
}

bool same_contents(int a, int b)
{
    const std::optional<BlockMap> first = map_blocks(a);
    const std::optional<BlockMap> second = map_blocks(b);
    if (!first || !second || first->size != second->size) return false;
    std::string one(MAP_BLOCK, '\0');
    std::string two(MAP_BLOCK, '\0');
    for (std::size_t block = 0; block < first->blocks.size(); ++block) {
        // A hole in just one file is still read, as zeros, since it may equal a data block full of
        // zeros.
        if (first->blocks[block] == 0 && second->blocks[block] == 0) continue;
        const uint64_t start = block * MAP_BLOCK;
        const auto length = static_cast<std::size_t>(std::min(MAP_BLOCK, first->size - start));
        if (pread(a, one.data(), length, static_cast<off_t>(start)) != static_cast<ssize_t>(length) ||
            pread(b, two.data(), length, static_cast<off_t>(start)) != static_cast<ssize_t>(length) ||
            std::memcmp(one.data(), two.data(), length) != 0)
            return false;
    }
    return true;
}

} // namespace dos
