// Images that other systems (or a hostile hand) made: directory entries
// with names DOS never writes, absurd boot-sector fields, an image path
// that is a link or is swapped while the drive is open.
#include "dos/image/drive_tree.hpp"
#include "dos/image/image_drive.hpp"
#include "dos/names/ascii.hpp"
#include "dos/names/names.hpp"
#include "dos/process/fd.hpp"
#include "image_tools.hpp"
#include "through_the_drive.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using dos::DosError;
using dos::DosPath;
using dos::ImageDrive;
using namespace image_tools;

// Overwrites size bytes in place and leaves the rest of the image alone, as the file is opened
// without truncation. The tests damage an image with it before ImageDrive opens it. A failed
// ASSERT returns from this helper alone, so the calling test runs on with the failure recorded.
void put_bytes(const fs::path& image, uint64_t offset, const void* bytes, std::size_t size)
{
    const dos::Fd fd(::open(image.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(pwrite(fd.get(), bytes, size, static_cast<off_t>(offset)), static_cast<ssize_t>(size));
}

// The offset of the root entry named name, read as the drive reads it.
uint64_t root_entry_offset(const fs::path& image, const std::string& name)
{
    const dos::Fd fd(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
    std::string error;
    const auto volume = dos::FatVolume::open(fd.get(), 0, error);
    // Zero doubles as the answer for a missing name or a volume that does not open. No root entry
    // can lie there, because the boot sector does, so callers can test for it.
    uint64_t offset = 0;
    if (volume) {
        if (const auto entries = volume->directory(0, error))
            for (const auto& entry : *entries)
                if (entry.name == name) offset = entry.offset;
    }
    return offset;
}

// ---------------------------------------------------------------------------
// Stored names DOS never writes: listed as they stand, one of them could
// reach outside the folder a tree is copied to (the module's private copy
// of a utility disk).

struct StoredNameCase {
    const char* what;
    // Eight name bytes and three extension bytes, padded with spaces and without a dot: "X/Y",
    // five spaces and "TXT" make 11. A shorter string would make the write of 11 bytes read past
    // its end.
    const char* raw11; // the 11 bytes put over a file's entry
};

void PrintTo(const StoredNameCase& c, std::ostream* os) { *os << c.what; }

class StoredNames : public ::testing::TestWithParam<StoredNameCase> {};

TEST_P(StoredNames, NeverListedAsAnythingButOneDosNameNorCopiedOutsideTheFolder)
{
    scratch::TempDir dir;
    const fs::path image = dir / "utility.img";
    make_floppy(image);
    const dos::VolumeLocation bare{0, 1440 * 1024, 0};
    // The folder A gives the name "A/../../.ESC" something to climb from: once A is copied, that
    // path would resolve to a place above the copy's folder.
    ASSERT_EQ(mtools("mmd", image, bare, {"::/A"}).status, 0);
    scratch::write_file(dir / "victim.txt", "crafted");
    ASSERT_EQ(mtools("mcopy", image, bare, {(dir / "victim.txt").string(), "::/VICTIM.TXT"}).status, 0);
    ASSERT_EQ(mtools("mcopy", image, bare, {(dir / "victim.txt").string(), "::/QMM.SYS"}).status, 0);
    // The entry is made under a proper name first, so its clusters and size are valid and the name
    // is the one thing wrong with it. Its offset has to be found before the name is overwritten,
    // since the search goes by name.
    const uint64_t at = root_entry_offset(image, "VICTIM.TXT");
    ASSERT_NE(at, 0u);
    put_bytes(image, at, GetParam().raw11, 11);

    std::string error;
    auto drive = ImageDrive::open(image.string(), {}, error);
    ASSERT_TRUE(drive) << error;
    std::vector<dos::FileInfo> entries;
    ASSERT_EQ(drive->list(path_of({}), "*.*", entries), DosError::none);
    bool qmm = false;
    for (const auto& entry : entries) {
        const auto canonical = dos::canonical_name(entry.name);
        // Passes when the listed name is already a canonical DOS name apart from case. A name that
        // canonical_name refuses, or changes in more than case, fails.
        EXPECT_TRUE(canonical && dos::same_ignoring_case(*canonical, entry.name)) << "listed: " << entry.name;
        qmm = qmm || entry.name == "QMM.SYS";
    }
    EXPECT_TRUE(qmm) << "the good file is still listed";

    // The copy goes one level below dir/out so that a climbing name still lands inside the tree
    // searched below: out/copy/A/../../.ESC is out/.ESC, which does not begin with out/copy and is
    // reported.
    const fs::path out = dir / "out" / "copy";
    fs::create_directories(out);
    dos::TreeSnapshot snapshot;
    dos::copy_tree_out(*drive, out.string(), snapshot);
    for (const auto& entry : fs::recursive_directory_iterator(dir / "out"))
        EXPECT_EQ(entry.path().string().rfind(out.string(), 0), 0u) << "written outside: " << entry.path();
    EXPECT_TRUE(fs::exists(out / "QMM.SYS"));
}

INSTANTIATE_TEST_SUITE_P(
    Crafted, StoredNames,
    ::testing::Values(StoredNameCase{"slash_climbing_out", "A/../../ESC"}, // "A/../../.ESC"
                      StoredNameCase{"slash_inside", "X/Y     TXT"},
                      StoredNameCase{"control_byte", "AB\x01     TXT"},
                      StoredNameCase{"backslash", "A\\B     TXT"}),
    [](const auto& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------
// The path changes under an open drive: every change still goes to the
// image the drive opened and locked, never half to another file.

struct PathSwapCase {
    const char* what;
    bool through_link; // the drive was given a symbolic link, retargeted later
};

void PrintTo(const PathSwapCase& c, std::ostream* os) { *os << c.what; }

// Checks that an open drive stays with the file it opened when its path comes to mean another.
// Both cases keep a second name, opened, for the original file, so it can still be read after the
// swap.
class PathSwap : public ::testing::TestWithParam<PathSwapCase> {};

TEST_P(PathSwap, WritesGoToTheImageOpenedAndNoOther)
{
    scratch::TempDir dir;
    const fs::path opened = dir / "opened.img";
    const fs::path other = dir / "other.img";
    const fs::path given = GetParam().through_link ? dir / "link.img" : dir / "given.img";
    make_fat16_disk(opened);
    fs::copy_file(opened, other);
    if (GetParam().through_link)
        fs::create_symlink(opened, given);
    else
        fs::create_hard_link(opened, given);

    std::string error;
    auto drive = ImageDrive::open(given.string(), {}, error);
    ASSERT_TRUE(drive) << error;
    const dos::VolumeLocation where = drive->location();
    ASSERT_EQ(write_through(*drive, path_of({"CONFIG.SYS"}), "DEVICE=C:\\OLD.SYS\r\n"), DosError::none);
    // Copied again after the first write, so other holds OLD.SYS. Any later change to it then
    // shows as NEW.SYS, and both images have the same layout, which lets one location serve for
    // reading both.
    fs::copy_file(opened, other, fs::copy_options::overwrite_existing);

    // An emulator's front end swaps the disk: the link points elsewhere, or
    // another image is renamed over the name.
    if (GetParam().through_link) {
        fs::remove(given);
        fs::create_symlink(other, given);
    } else {
        // The rename consumes its source name, so a separate copy is used up here. Afterwards
        // other is linked to the file now under given; a write that followed the path would
        // therefore show up when other is read.
        const fs::path moved = dir / "moved.img";
        fs::copy_file(other, moved);
        fs::rename(moved, given);
        fs::remove(other);
        fs::create_hard_link(given, other);
    }
    ASSERT_EQ(write_through(*drive, path_of({"CONFIG.SYS"}), "DEVICE=C:\\NEW.SYS\r\n"), DosError::none);
    // Closes the drive before mtools and fsck read the images, so that they see its finished
    // state.
    drive.reset();

    EXPECT_EQ(mtype(opened, where, "/CONFIG.SYS"), "DEVICE=C:\\NEW.SYS\r\n");
    EXPECT_EQ(mtype(other, where, "/CONFIG.SYS"), "DEVICE=C:\\OLD.SYS\r\n") << "the other image was written";
    for (const fs::path& image : {opened, other}) {
        const ToolRun checked = fsck(image, where);
        EXPECT_TRUE(complaints(checked).empty()) << image << ":\n" << checked.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Swaps, PathSwap,
                         ::testing::Values(PathSwapCase{"link_retargeted", true}, PathSwapCase{"renamed_over", false}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------
// Volumes with absurd fields or loops: a DOS error or a refusal, never a
// crash or a hang, and the files the damage does not touch keep their bytes.

// The 1.44 MB floppy mkfs.fat makes: one sector per cluster, two FATs of
// nine sectors from sector 1, the root's 224 entries, then cluster 2.
constexpr uint64_t FLOPPY_FAT = 512;
// The second FAT follows the first directly, at byte 512 + 4608 = 5120.
constexpr uint64_t FLOPPY_FAT_BYTES = 9 * 512;

// Sets one 12-bit FAT entry in both copies of the table, so that they still agree and the damage
// is the chain itself, not a mismatch. Two entries share three bytes, so the neighbour's four bits
// must be kept.
void set_fat12(const fs::path& image, uint32_t cluster, uint32_t value)
{
    for (uint64_t fat : {FLOPPY_FAT, FLOPPY_FAT + FLOPPY_FAT_BYTES}) {
        // One and a half bytes per entry: clusters 4 and 5 start at bytes 6 and 7 of the table,
        // and share byte 7.
        const uint64_t at = fat + cluster + cluster / 2;
        uint8_t pair[2];
        const dos::Fd fd(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(pread(fd.get(), pair, 2, static_cast<off_t>(at)), 2);
        uint16_t word = static_cast<uint16_t>(pair[0] | pair[1] << 8);
        // An odd cluster owns the upper 12 bits of the word, an even one the lower 12. Setting
        // cluster 5 to 002h keeps the low four bits, which belong to cluster 4, and puts 0020h
        // above them.
        word = (cluster & 1) != 0 ? static_cast<uint16_t>((word & 0x000F) | value << 4)
                                  : static_cast<uint16_t>((word & 0xF000) | (value & 0x0FFF));
        pair[0] = static_cast<uint8_t>(word);
        pair[1] = static_cast<uint8_t>(word >> 8);
        put_bytes(image, at, pair, 2);
    }
}

// Opens the image afresh on each call, so it reports what has reached the file, even while a drive
// has it open. A path that is not found gives a default FatEntry, which callers cannot tell from a
// real result by type.
dos::FatEntry entry_at(const fs::path& image, std::vector<std::string> components)
{
    const dos::Fd fd(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
    std::string error;
    const auto volume = dos::FatVolume::open(fd.get(), 0, error);
    std::optional<dos::FatEntry> entry;
    if (volume) entry = volume->find(components);
    return entry.value_or(dos::FatEntry{});
}

void set_first_cluster(const fs::path& image, const dos::FatEntry& entry, uint16_t cluster)
{
    const uint8_t bytes[2] = {static_cast<uint8_t>(cluster), static_cast<uint8_t>(cluster >> 8)};
    // Bytes 26 and 27 of a directory entry hold the first cluster, low byte first.
    put_bytes(image, entry.offset + 26, bytes, 2);
}

// Writes the low width bytes of value, low byte first: 512 in two bytes becomes 00 02. The width
// must not exceed 4, the size of the buffer. The position is absolute in the image, so the size
// field of a directory entry can be set with it too.
void set_boot_field(const fs::path& image, uint64_t at, uint32_t value, std::size_t width)
{
    uint8_t bytes[4];
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    put_bytes(image, at, bytes, width);
}

// 2 TB of sectors, one FAT taking half of them: a file of holes holds it.
void make_huge_fat(const fs::path& image, uint8_t sectors_per_cluster)
{
    set_boot_field(image, 13, sectors_per_cluster, 1);
    set_boot_field(image, 16, 1, 1);
    // A zero in the 16-bit sector count sends the reader to the 32-bit count at 32; the zero at 22
    // does the same for the FAT size at 36.
    set_boot_field(image, 19, 0, 2);
    set_boot_field(image, 32, 0xFFFFFFF0u, 4);
    set_boot_field(image, 22, 0, 2);
    set_boot_field(image, 36, 0x7FFFFFF0u, 4);
    // Widened to 64 bits before multiplying, as the product would overflow 32 bits. The data area
    // is left with about 2^31 sectors: at 128 per cluster that is some 2^24 clusters, but at one
    // per cluster about 2^31, more than the 28 bits of a FAT32 entry can number.
    fs::resize_file(image, uint64_t{0xFFFFFFF0u} * 512);
}

struct CraftedCase {
    const char* what;
    std::function<void(const fs::path&)> craft;
    bool opens; // false: refused with a message
    // False where the changed boot fields move the data area, so that OTHER.DAT can no longer be
    // read back at its old place. Cases that are refused return before this is looked at.
    bool geometry_kept = true; // OTHER.DAT still where it was
};

void PrintTo(const CraftedCase& c, std::ostream* os) { *os << c.what; }

class CraftedVolume : public ::testing::TestWithParam<CraftedCase> {};

// Damages a floppy that holds two files and a nested folder, then runs the drive's reading,
// copying, writing and removing calls over it. Most results are ignored on purpose: a call may
// succeed or give a DOS error, but it must return, and OTHER.DAT must keep its bytes.
TEST_P(CraftedVolume, GivesDosErrorsNeverACrashOrAHang)
{
    scratch::TempDir dir;
    const fs::path image = dir / "crafted.img";
    make_floppy(image);
    const dos::VolumeLocation bare{0, 1440 * 1024, 0};
    // At 512 bytes per cluster, 3000 bytes take six clusters, long enough for a loop to be tied
    // inside the chain.
    const std::string config = std::string(3000, 'c');
    const std::string other = std::string(1500, 'o');
    scratch::write_file(dir / "config", config);
    scratch::write_file(dir / "other", other);
    ASSERT_EQ(mtools("mcopy", image, bare, {(dir / "config").string(), "::/CONFIG.SYS"}).status, 0);
    ASSERT_EQ(mtools("mcopy", image, bare, {(dir / "other").string(), "::/OTHER.DAT"}).status, 0);
    ASSERT_EQ(mtools("mmd", image, bare, {"::/SUB"}).status, 0);
    ASSERT_EQ(mtools("mmd", image, bare, {"::/SUB/INNER"}).status, 0);
    GetParam().craft(image);

    // The default action of SIGALRM ends the whole test program, not just this test, so the alarm
    // is cancelled on the refusal path and again after the drive is closed.
    alarm(60); // a loop followed for ever ends the test here
    std::string error;
    auto drive = ImageDrive::open(image.string(), {}, error);
    if (!GetParam().opens) {
        alarm(0);
        EXPECT_FALSE(drive);
        EXPECT_FALSE(error.empty());
        return;
    }
    ASSERT_TRUE(drive) << error;
    std::vector<dos::FileInfo> entries;
    drive->list(path_of({}), "*.*", entries);
    drive->list(path_of({"SUB"}), "*.*", entries);
    std::unique_ptr<dos::File> file;
    drive->open(path_of({"CONFIG.SYS"}), dos::OpenMode::read, file);
    const fs::path out = dir / "out";
    fs::create_directories(out);
    dos::TreeSnapshot snapshot;
    dos::copy_tree_out(*drive, out.string(), snapshot);
    // Removing the file frees its damaged chain, and the writes then allocate again. If a cluster
    // of OTHER.DAT were freed by mistake, a later write could land in it, which the comparison at
    // the end would show. The second round repeats this on the chain the drive itself made.
    drive->remove(path_of({"CONFIG.SYS"}));
    write_through(*drive, path_of({"CONFIG.SYS"}), "DEVICE=C:\\NEW.SYS\r\n");
    drive->remove(path_of({"CONFIG.SYS"}));
    write_through(*drive, path_of({"CONFIG.SYS"}), "DEVICE=C:\\NEW.SYS\r\n");
    // Goes through INNER, which some cases point back at SUB or at the root, so that both path
    // lookup and adding an entry meet the loop.
    write_through(*drive, path_of({"SUB", "INNER", "NEW.TXT"}), "new");
    drive->remove_dir(path_of({"SUB", "INNER"}));
    dos::DiskSpace space;
    drive->free_space(space);
    drive.reset();
    alarm(0);
    if (GetParam().geometry_kept) {
        EXPECT_EQ(mtype(image, bare, "/OTHER.DAT"), other);
    }
}

// Each case changes one structure of the prepared floppy, except the two huge ones, which rewrite
// several boot fields. Cluster 4000 is past the end because 2880 sectors less 1 boot, 18 FAT and
// 14 root sectors leave 2847 clusters, numbered 2 to 2848. The oversized file claims 7FFFFFFFh
// bytes while its six clusters hold 3072.
INSTANTIATE_TEST_SUITE_P(
    Crafted, CraftedVolume,
    ::testing::Values(
        CraftedCase{"fat_chain_loop",
                    [](const fs::path& p) {
                        const auto e = entry_at(p, {"CONFIG.SYS"});
                        // With the file's clusters in a row, the fourth now leads back to the
                        // first, so following the chain goes round four clusters and meets no end
                        // mark.
                        set_fat12(p, e.first_cluster + 3, e.first_cluster);
                    },
                    true},
        CraftedCase{"directory_loop",
                    [](const fs::path& p) {
                        // INNER now shares SUB's cluster, so listing SUB\INNER shows INNER again,
                        // and a tree copy without a limit would go down for ever. The cast loses
                        // nothing, as cluster numbers on a floppy fit in 12 bits.
                        set_first_cluster(p, entry_at(p, {"SUB", "INNER"}),
                                          static_cast<uint16_t>(entry_at(p, {"SUB"}).first_cluster));
                    },
                    true},
        CraftedCase{"directory_is_the_root", [](const fs::path& p) { set_first_cluster(p, entry_at(p, {"SUB", "INNER"}), 0); },
                    true},
        CraftedCase{"cluster_past_the_end", [](const fs::path& p) { set_first_cluster(p, entry_at(p, {"CONFIG.SYS"}), 4000); },
                    true},
        CraftedCase{"size_past_the_chain",
                    [](const fs::path& p) { set_boot_field(p, entry_at(p, {"CONFIG.SYS"}).offset + 28, 0x7FFFFFFF, 4); },
                    true},
        CraftedCase{"zero_sectors_per_cluster", [](const fs::path& p) { set_boot_field(p, 13, 0, 1); }, false},
        CraftedCase{"fat_count_255", [](const fs::path& p) { set_boot_field(p, 16, 255, 1); }, false},
        CraftedCase{"huge_fat_on_a_sparse_disk",
                    [](const fs::path& p) { make_huge_fat(p, 128); }, true, false},
        CraftedCase{"more_clusters_than_a_fat_addresses",
                    [](const fs::path& p) { make_huge_fat(p, 1); }, false}),
    [](const auto& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------
// A name whose first byte is E5h (a letter of the DOS code page) is stored
// as 05h; every operation still finds it, and the image stays clean.

TEST(LeadingE5h, NamesAreMadeFoundReplacedRenamedAndRemoved)
{
    // E5h in the first byte of a stored entry marks it as deleted, so a name written without the
    // exchange would vanish from the folder and its clusters would be left without an owner.
    scratch::TempDir dir;
    const fs::path image = dir / "e5.img";
    make_floppy(image);
    const dos::VolumeLocation bare{0, 1440 * 1024, 0};
    std::string error;
    auto drive = ImageDrive::open(image.string(), {}, error);
    ASSERT_TRUE(drive) << error;
    // The letter after \xE5 must not be a hex digit, because the escape would take it in:
    // "\xE5LPHA" works, while an A in place of the L would not.
    const std::string name = "\xE5LPHA.TXT";
    const std::string renamed = "\xE5MEGA.TXT";
    ASSERT_EQ(write_through(*drive, path_of({name}), "one"), DosError::none);
    EXPECT_EQ(entry_at(image, {name}).size, 3u);
    ASSERT_EQ(write_through(*drive, path_of({name}), "second"), DosError::none);
    // Six bytes, the length of "second", show that the existing entry was found and replaced.
    EXPECT_EQ(entry_at(image, {name}).size, 6u);
    EXPECT_EQ(drive->rename(path_of({name}), path_of({renamed})), DosError::none);
    EXPECT_EQ(drive->remove(path_of({renamed})), DosError::none);
    const std::string folder = "\xE5TC";
    // A folder tests the exchange in the middle of a path as well as at its end. The file is
    // removed before the folder, since DOS removes empty folders only.
    ASSERT_EQ(drive->make_dir(path_of({folder})), DosError::none);
    ASSERT_EQ(write_through(*drive, path_of({folder, "CONFIG.SYS"}), "old"), DosError::none);
    ASSERT_EQ(write_through(*drive, path_of({folder, "CONFIG.SYS"}), "new"), DosError::none);
    EXPECT_EQ(drive->remove(path_of({folder, "CONFIG.SYS"})), DosError::none);
    EXPECT_EQ(drive->remove_dir(path_of({folder})), DosError::none);
    std::vector<dos::FileInfo> entries;
    ASSERT_EQ(drive->list(path_of({}), "*.*", entries), DosError::none);
    // Everything made above was removed, so any entry still listed is a failure and is named.
    for (const auto& e : entries) ADD_FAILURE() << "left: " << e.name;
    drive.reset();
    const ToolRun checked = fsck(image, bare);
    EXPECT_TRUE(complaints(checked).empty()) << checked.output;
}

// ---------------------------------------------------------------------------
// Image file names that mean something to mtools or to the drive setting.

class ImageFileName : public ::testing::TestWithParam<const char*> {};

// Takes an image whose file name looks like other syntax through the setting parser and the drive.
// For "disk.img:2" the whole string must stay the path with partition 0, though its end could be
// read as a partition number.
TEST_P(ImageFileName, IsJustAName)
{
    scratch::TempDir dir;
    const fs::path image = dir / GetParam();
    make_floppy(image);
    const auto setting = dos::parse_image_setting(image.string());
    ASSERT_TRUE(setting);
    EXPECT_EQ(setting->path, image.string());
    EXPECT_EQ(setting->partition, 0);
    std::string error;
    auto drive = ImageDrive::open(setting->path, {}, error);
    ASSERT_TRUE(drive) << error;
    ASSERT_EQ(write_through(*drive, path_of({"CONFIG.SYS"}), "new"), DosError::none);
    drive.reset();
    const dos::VolumeLocation bare{0, 1440 * 1024, 0};
    const fs::path plain = dir / "plain.img";
    // The result is read back under an ordinary name, so the odd one cannot influence the tool
    // that does the checking.
    fs::copy_file(image, plain);
    EXPECT_EQ(mtype(plain, bare, "/CONFIG.SYS"), "new");
}

INSTANTIATE_TEST_SUITE_P(Names, ImageFileName,
                         ::testing::Values("disk@@512.img", "c:disk.img", "disk.img:2", "-i.img", "disk img"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // GoogleTest accepts letters, digits and underscores in these names,
                             // so "disk img" becomes disk_img. The index added at the end, here 4,
                             // keeps names apart that differ in replaced characters alone.
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name + std::to_string(info.index);
                         });

} // namespace
