// Cluster chains and FATs at their limits, on images made by mkfs.fat: every
// end-of-chain value each FAT width allows, a chain that steps one cluster
// past the volume, a FAT too short for the clusters the boot sector gives.
#include "dos/image/image_drive.hpp"
#include "image_tools.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using dos::DosError;
using dos::DosPath;
using dos::ImageDrive;
using namespace image_tools;

uint32_t le(const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

// The FATs of the volume at offset, as its boot sector places them.
struct Fats {
    fs::path image;
    uint64_t first = 0;
    uint64_t size = 0;
    unsigned count = 0;
    int bits = 0;

    Fats(const fs::path& image_path, uint64_t offset, int fat_bits) : image(image_path), bits(fat_bits)
    {
        uint8_t boot[512];
        const int fd = ::open(image.c_str(), O_RDONLY);
        EXPECT_EQ(pread(fd, boot, sizeof boot, static_cast<off_t>(offset)), 512);
        close(fd);
        const uint32_t bps = le(boot + 11, 2);
        first = offset + le(boot + 14, 2) * bps;
        size = uint64_t{le(boot + 22, 2) != 0 ? le(boot + 22, 2) : le(boot + 36, 4)} * bps;
        count = boot[16];
    }

    void set(uint32_t cluster, uint32_t value) const
    {
        const int fd = ::open(image.c_str(), O_RDWR);
        for (unsigned copy = 0; copy < count; ++copy) {
            const uint64_t base = first + copy * size;
            if (bits == 12) {
                const uint64_t at = base + cluster + cluster / 2;
                uint8_t pair[2];
                ASSERT_EQ(pread(fd, pair, 2, static_cast<off_t>(at)), 2);
                uint16_t word = static_cast<uint16_t>(pair[0] | pair[1] << 8);
                word = (cluster & 1) != 0 ? static_cast<uint16_t>((word & 0x000F) | value << 4)
                                          : static_cast<uint16_t>((word & 0xF000) | (value & 0x0FFF));
                pair[0] = static_cast<uint8_t>(word);
                pair[1] = static_cast<uint8_t>(word >> 8);
                ASSERT_EQ(pwrite(fd, pair, 2, static_cast<off_t>(at)), 2);
            } else {
                const int width = bits / 8;
                uint8_t bytes[4];
                for (int i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
                ASSERT_EQ(pwrite(fd, bytes, width, static_cast<off_t>(base + cluster * width)), width);
            }
        }
        close(fd);
    }
};

std::string read_through(ImageDrive& drive, const DosPath& path, DosError& error)
{
    std::unique_ptr<dos::File> file;
    if ((error = drive.open(path, dos::OpenMode::read, file)) != DosError::none) return "";
    std::string bytes;
    char buffer[4096];
    long got = 0;
    while ((got = file->read(buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
}

enum class Kind { floppy12, disk16, disk32 };

struct Made {
    dos::VolumeLocation where;
    int bits = 0;
};

Made make(Kind kind, const fs::path& image)
{
    Made made;
    if (kind == Kind::floppy12) {
        make_floppy(image);
        made = {{0, 1440 * 1024, 0}, 12};
    } else {
        std::ofstream(image.string(), std::ios::binary).close();
        if (kind == Kind::disk16) make_fat16_disk(image); else make_fat32_disk(image);
        std::string error;
        auto drive = ImageDrive::open(image.string(), {}, error);
        EXPECT_TRUE(drive) << error;
        if (drive) made.where = drive->location();
        made.bits = kind == Kind::disk16 ? 16 : 32;
    }
    return made;
}

struct EndCase {
    const char* what;
    Kind kind;
    uint32_t end; // put in the FAT entry of the file's last cluster
    uint32_t link_bits = 0; // ORed into the entries that link one cluster to the next
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.what; }

class ChainEnd : public ::testing::TestWithParam<EndCase> {};

// Any value from the width's end-of-chain range ends the chain, as it does
// for DOS and fsck.fat, and FAT32's top four bits are no part of a link:
// the file reads whole and is freed whole.
TEST_P(ChainEnd, EndsTheFileWhereverInTheRange)
{
    scratch::TempDir dir;
    const fs::path image = dir / "chain.img";
    const Made made = make(GetParam().kind, image);
    const std::string bytes(5000, 'x'); // more than one cluster on each kind
    scratch::write_file(dir / "file", bytes);
    ASSERT_EQ(mtools("mcopy", image, made.where, {(dir / "file").string(), "::/FILE.DAT"}).status, 0);
    std::string error;
    std::vector<uint32_t> clusters;
    {
        const int fd = ::open(image.c_str(), O_RDONLY);
        const auto volume = dos::FatVolume::open(fd, made.where.offset, error);
        ASSERT_TRUE(volume) << error;
        const auto entry = volume->find({"FILE.DAT"});
        ASSERT_TRUE(entry);
        clusters = volume->chain(entry->first_cluster);
        ASSERT_GE(clusters.size(), 2u);
        close(fd);
    }
    const Fats fats(image, made.where.offset, made.bits);
    fats.set(clusters.back(), GetParam().end);
    for (std::size_t i = 0; i + 1 < clusters.size(); ++i) fats.set(clusters[i], clusters[i + 1] | GetParam().link_bits);
    ASSERT_TRUE(complaints(fsck(image, made.where)).empty()) << fsck(image, made.where).output;

    auto drive = ImageDrive::open(image.string(), {}, error);
    ASSERT_TRUE(drive) << error;
    DosError read = DosError::none;
    EXPECT_EQ(read_through(*drive, path_of({"FILE.DAT"}), read), bytes);
    EXPECT_EQ(read, DosError::none);
    EXPECT_EQ(drive->remove(path_of({"FILE.DAT"})), DosError::none);
    drive.reset();
    const ToolRun checked = fsck(image, made.where);
    EXPECT_TRUE(complaints(checked).empty()) << checked.output;
}

INSTANTIATE_TEST_SUITE_P(
    Widths, ChainEnd,
    ::testing::Values(EndCase{"fat12_FF8", Kind::floppy12, 0xFF8}, EndCase{"fat12_FFF", Kind::floppy12, 0xFFF},
                      EndCase{"fat16_FFF8", Kind::disk16, 0xFFF8}, EndCase{"fat16_FFFC", Kind::disk16, 0xFFFC},
                      EndCase{"fat16_FFFF", Kind::disk16, 0xFFFF}, EndCase{"fat32_0FFFFFF8", Kind::disk32, 0x0FFFFFF8},
                      EndCase{"fat32_0FFFFFFF", Kind::disk32, 0x0FFFFFFF},
                      // The top four bits of a FAT32 entry are not part of it.
                      EndCase{"fat32_FFFFFFF8", Kind::disk32, 0xFFFFFFF8},
                      EndCase{"fat32_top_bits_on_links", Kind::disk32, 0x0FFFFFFF, 0xF0000000}),
    [](const auto& info) { return std::string(info.param.what); });

// A chain whose second cluster is the first number past the volume: bytes
// stored after the volume's end (the image file goes on) are never read as
// the file's, and its clusters are not freed.
TEST(ChainPastTheVolume, OneClusterTooFarIsAnErrorNotData)
{
    scratch::TempDir dir;
    const fs::path image = dir / "floppy.img";
    const Made made = make(Kind::floppy12, image);
    scratch::write_file(dir / "file", std::string(700, 'f'));
    ASSERT_EQ(mtools("mcopy", image, made.where, {(dir / "file").string(), "::/FILE.DAT"}).status, 0);
    // The image file holds a cluster's worth of bytes after the volume.
    fs::resize_file(image, fs::file_size(image) + 4096);
    std::string error;
    uint32_t first = 0;
    uint32_t past = 0;
    {
        const int fd = ::open(image.c_str(), O_RDONLY);
        const auto volume = dos::FatVolume::open(fd, 0, error);
        ASSERT_TRUE(volume) << error;
        first = volume->find({"FILE.DAT"})->first_cluster;
        past = volume->total_clusters() + 2;
        close(fd);
    }
    const Fats fats(image, 0, 12);
    fats.set(first, past);
    fats.set(past, 0xFFF);

    auto drive = ImageDrive::open(image.string(), {}, error);
    ASSERT_TRUE(drive) << error;
    DosError read = DosError::none;
    read_through(*drive, path_of({"FILE.DAT"}), read);
    EXPECT_EQ(read, DosError::io_error);
    EXPECT_EQ(drive->remove(path_of({"FILE.DAT"})), DosError::io_error);
    drive.reset();
    const int fd = ::open(image.c_str(), O_RDONLY);
    const auto volume = dos::FatVolume::open(fd, 0, error);
    ASSERT_TRUE(volume);
    EXPECT_TRUE(volume->find({"FILE.DAT"})) << "a file whose chain is broken is kept";
    EXPECT_TRUE(volume->chain(first).empty());
    close(fd);
}

// The boot sector gives the FAT's length in sectors: one sector short of
// what the clusters need, the volume is refused; exactly enough, it is used.
TEST(FatLength, ShorterThanTheClustersNeedIsRefused)
{
    for (const auto& [sectors, opens] : std::vector<std::pair<uint16_t, bool>>{{9, true}, {8, false}}) {
        SCOPED_TRACE(sectors);
        scratch::TempDir dir;
        const fs::path image = dir / "floppy.img";
        make_floppy(image); // 2847 clusters of FAT12: 4272 bytes, in 9 sectors
        const uint8_t field[2] = {static_cast<uint8_t>(sectors), static_cast<uint8_t>(sectors >> 8)};
        const int fd = ::open(image.c_str(), O_WRONLY);
        ASSERT_EQ(pwrite(fd, field, 2, 22), 2);
        close(fd);
        std::string error;
        auto drive = ImageDrive::open(image.string(), {}, error);
        EXPECT_EQ(drive != nullptr, opens) << error;
        if (!opens) {
            EXPECT_NE(error.find("FAT is too small"), std::string::npos) << error;
        }
    }
}

} // namespace
