// What a raw disk file holds, block by block, cheaply enough to take at the
// start of a run and again at the end: which blocks of the raw copy changed,
// so that only those are written into the image. A hole is a block of its
// own kind; a data block is known by a 64-bit hash of its bytes. (The image
// renewed from it is compared with the raw copy as a whole afterwards, so a
// change a hash missed is found there, not lost.)
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace dos {

constexpr uint64_t MAP_BLOCK = 64 * 1024;

struct BlockMap {
    uint64_t size = 0;
    std::vector<uint64_t> blocks; // 0: a hole; else the hash of the block (never 0)
};

// The map of the file open at fd; nullopt on a read error.
std::optional<BlockMap> map_blocks(int fd);

struct ByteRange {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool operator==(const ByteRange&) const = default;
};

// The stretches where now differs from before (a size change included),
// neighbouring blocks joined.
std::vector<ByteRange> changed_ranges(const BlockMap& before, const BlockMap& now);

// Whether two raw files hold the same bytes (a hole reads as zeros), read
// only where either holds data.
bool same_contents(int a, int b);

} // namespace dos
