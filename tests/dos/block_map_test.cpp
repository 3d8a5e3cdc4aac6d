// The block map of a raw copy: holes, data, a short last block, and the
// stretches that changed between two maps.
#include "dos/qemu/block_map.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace dos {
// For gtest's messages; found through the type's namespace.
inline void PrintTo(const ByteRange& range, std::ostream* out) { *out << range.offset << "+" << range.length; }
} // namespace dos

namespace {

using dos::ByteRange;
using dos::MAP_BLOCK;

// A sparse file of size bytes with the given bytes written at their offsets.
dos::BlockMap map_of(const scratch::TempDir& dir, uint64_t size, const std::vector<std::pair<uint64_t, std::string>>& writes)
{
    const std::string file = (dir / "disk.raw").string();
    // The name is the same on each call, so the old file goes first: blocks written for an earlier
    // map would otherwise still be data where this one expects holes.
    unlink(file.c_str());
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
    // Sets the length without writing, which leaves a hole wherever no write follows.
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    for (const auto& [offset, bytes] : writes)
        EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
    const std::optional<dos::BlockMap> map = dos::map_blocks(fd);
    close(fd);
    EXPECT_TRUE(map);
    // A failed map has already been reported; the empty one lets the caller go on to its own
    // checks instead of reading an empty optional.
    return map.value_or(dos::BlockMap{});
}

TEST(BlockMap, TellsHolesFromDataAndFindsWhatChanged)
{
    scratch::TempDir dir;
    const uint64_t size = 8 * MAP_BLOCK + 1000; // a short last block
    const dos::BlockMap before = map_of(dir, size, {{MAP_BLOCK + 5, "boot"}, {8 * MAP_BLOCK + 10, "tail"}});
    // Eight full blocks and the 1000 bytes after them give nine entries, the short block at index
    // 8.
    ASSERT_EQ(before.blocks.size(), 9u);
    EXPECT_EQ(before.blocks[0], 0u) << "a hole";
    EXPECT_NE(before.blocks[1], 0u);
    EXPECT_NE(before.blocks[8], 0u);

    // Each case lists all the writes of a new file, not an edit of the first, so "boot" and "tail"
    // are repeated wherever they should count as unchanged. Zeros written into a hole do count as
    // a change, since the block is no longer a hole. In the last case "ab" starts one byte before
    // block 4, so it touches blocks 3 and 4 and must come back as one range of two blocks.
    const struct {
        const char* what;
        std::vector<std::pair<uint64_t, std::string>> writes;
        std::vector<ByteRange> changed;
    } cases[] = {
        {"nothing", {{MAP_BLOCK + 5, "boot"}, {8 * MAP_BLOCK + 10, "tail"}}, {}},
        {"the same bytes rewritten, and zeros written into a hole",
         {{MAP_BLOCK + 5, "boot"}, {8 * MAP_BLOCK + 10, "tail"}, {3 * MAP_BLOCK, std::string(100, '\0')}},
         {{3 * MAP_BLOCK, MAP_BLOCK}}},
        {"one byte in a data block", {{MAP_BLOCK + 5, "boot"}, {MAP_BLOCK + 6, "x"}, {8 * MAP_BLOCK + 10, "tail"}},
         {{MAP_BLOCK, MAP_BLOCK}}},
        {"neighbouring blocks joined, the short last block to the end",
         {{MAP_BLOCK + 5, "boot"}, {4 * MAP_BLOCK - 1, "ab"}, {8 * MAP_BLOCK + 10, "TAIL"}},
         {{3 * MAP_BLOCK, 2 * MAP_BLOCK}, {8 * MAP_BLOCK, 1000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dos::changed_ranges(before, map_of(dir, size, c.writes)), c.changed);
    }
}

TEST(BlockMap, SameContentsReadsHolesAsZeros)
{
    scratch::TempDir dir;
    // Hands back an open descriptor that the caller closes. O_TRUNC empties what the previous case
    // left under the same name.
    const auto file = [&](const std::string& name, uint64_t size, const std::vector<std::pair<uint64_t, std::string>>& writes) {
        const int fd = ::open((dir / name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        for (const auto& [offset, bytes] : writes)
            EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
        return fd;
    };
    const uint64_t size = 4 * MAP_BLOCK;
    // Data in block 0 only, with blocks 1 to 3 left as holes; this one file is compared with each
    // case's.
    const int sparse = file("a", size, {{10, "data"}});
    // Here written zeros equal a hole, unlike in changed_ranges. The byte in block 3 lies where
    // the first file has a hole, so comparing only the first file's data would miss it. The 512
    // extra bytes read as zeros, yet the sizes alone make the files differ.
    const struct {
        const char* what;
        uint64_t size;
        std::vector<std::pair<uint64_t, std::string>> writes;
        bool same;
    } cases[] = {
        {"zeros written where the other has a hole", size, {{10, "data"}, {2 * MAP_BLOCK, std::string(MAP_BLOCK, '\0')}}, true},
        {"one byte far from the first's data", size, {{10, "data"}, {3 * MAP_BLOCK + 7, "x"}}, false},
        {"one byte in the same block", size, {{10, "dat!"}}, false},
        {"another size", size + 512, {{10, "data"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int other = file("b", c.size, c.writes);
        EXPECT_EQ(dos::same_contents(sparse, other), c.same);
        close(other);
    }
    close(sparse);
}

} // namespace
