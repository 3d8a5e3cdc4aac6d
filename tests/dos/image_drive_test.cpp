// The image drive on images made here with mkfs.fat and sfdisk, checked
// after each operation by fsck.fat and by mtools run on its own, outside
// the drive: a bare 1.44 MB floppy and a partitioned FAT16 disk.
#include "dos/image/drive_tree.hpp"
#include "dos/drive/hand_over.hpp"
#include "dos/image/image_drive.hpp"
#include "image_tools.hpp"
#include "through_the_drive.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <random>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using dos::DosError;
using dos::DosPath;
using dos::ImageDrive;
using namespace image_tools;

// Gives the entry names in the order the drive lists them, which the tests compare exactly. A
// failed listing becomes the one name "<error>", which no DOS file can bear, so it cannot pass for
// an empty folder.
std::vector<std::string> names(ImageDrive& drive, const DosPath& dir, std::string_view pattern = "*.*")
{
    std::vector<dos::FileInfo> entries;
    if (drive.list(dir, pattern, entries) != DosError::none) return {"<error>"};
    std::vector<std::string> result;
    for (const auto& entry : entries) result.push_back(entry.name);
    return result;
}

// The letter at position i is 'A' + (seed + i) % 26: seed 3 gives D, E, F and so on, back to A
// after Z. As 512 is 19 * 26 + 18, neighbouring sectors start 18 letters apart, so two of them
// swapped show up in a comparison. Size 0 gives an empty text.
std::string text_of_size(std::size_t size, char seed)
{
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) text += static_cast<char>('A' + (seed + i) % 26);
    return text;
}

// ---------------------------------------------------------------------------
// Where the volume lies.

struct LocateCase {
    const char* what;
    std::function<void(const fs::path&)> make;
    // 0 asks for a search: a bare file system or else the first FAT partition; another number asks
    // for that partition.
    int partition;
    int expected_partition;  // when found
    // Null marks a case where the volume must be found; the test chooses its branch by this.
    const char* error_part;  // when refused: a part of the message
};

// GoogleTest finds this by argument lookup and prints the case's text in its messages instead of
// the raw bytes of the struct.
void PrintTo(const LocateCase& c, std::ostream* os) { *os << c.what; }

// A floppy whose boot sector has bytes put over one of its fields.
void make_damaged_floppy(const fs::path& image, std::size_t at, const std::vector<uint8_t>& bytes)
{
    make_floppy(image);
    // Opening for input as well as output keeps the contents; output alone would cut the new
    // floppy to nothing before the patch.
    std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
    // Boot sector numbers are little-endian, so the bytes 0x01, 0x02 put at offset 11 read as
    // 0x0201, or 513 bytes per sector.
    out.seekp(static_cast<std::streamoff>(at));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class LocateVolume : public ::testing::TestWithParam<LocateCase> {};

// A null error_part asks for a found volume with the right partition number and a nod from mtools;
// otherwise nothing may be found and the message must contain the given part.
TEST_P(LocateVolume, FindsTheFatVolumeOrSaysWhyNot)
{
    const LocateCase& c = GetParam();
    scratch::TempDir dir;
    const fs::path image = dir / "disk.img";
    // The image exists as an empty file before the maker runs: resize_file in the "zeros" case
    // needs a file to grow, and the "empty file" case adds nothing to it.
    std::ofstream(image.string(), std::ios::binary).close();
    c.make(image);
    dos::Fd fd(::open(image.c_str(), O_RDONLY));
    std::string error;
    const auto found = dos::locate_fat_volume(fd.get(), c.partition, error);
    if (c.error_part == nullptr) {
        ASSERT_TRUE(found) << error;
        EXPECT_EQ(found->partition, c.expected_partition);
        // mtools agrees that a FAT file system starts there.
        EXPECT_EQ(mtools("minfo", image, *found, {"::"}).status, 0);
    } else {
        EXPECT_FALSE(found);
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
}

// An sfdisk script counted in 512-byte sectors. Partition 1 covers 2048 up to 6144, where
// partition 2 begins and runs for 20480 sectors, 10 MiB, ending at sector 26624 or 13 MiB. The
// cases repeat 6144 and 20480 in their calls of make_disk, so the numbers must change together.
const std::string LINUX_THEN_FAT = "label: dos\nstart=2048, size=4096, type=83\nstart=6144, size=20480, type=6\n";

INSTANTIATE_TEST_SUITE_P(
    Images, LocateVolume,
    ::testing::Values(
        LocateCase{"bare floppy", make_floppy, 0, 0, nullptr},
        LocateCase{"partitioned FAT16", make_fat16_disk, 0, 1, nullptr},
        LocateCase{"first FAT partition is the second",
                   [](const fs::path& p) { make_disk(p, 16, LINUX_THEN_FAT, {{6144, 20480}}); }, 0, 2, nullptr},
        LocateCase{"partition given", [](const fs::path& p) { make_disk(p, 16, LINUX_THEN_FAT, {{6144, 20480}}); }, 2, 2,
                   nullptr},
        LocateCase{"given partition not FAT",
                   [](const fs::path& p) { make_disk(p, 16, LINUX_THEN_FAT, {{6144, 20480}}); }, 1, 0, "type 83h, not FAT"},
        LocateCase{"given partition empty", [](const fs::path& p) { make_disk(p, 16, LINUX_THEN_FAT, {{6144, 20480}}); },
                   3, 0, "is empty"},
        LocateCase{"partition 5", make_fat16_disk, 5, 0, "not a primary partition"},
        LocateCase{"partition of a floppy", make_floppy, 1, 0, "no partition table"},
        LocateCase{"no FAT partition",
                   [](const fs::path& p) { make_disk(p, 8, "label: dos\nstart=2048, type=83\n", {}); }, 0, 0,
                   "has no FAT partition"},
        LocateCase{"GPT disk", [](const fs::path& p) { make_disk(p, 8, "label: gpt\nstart=2048, size=8192\n", {}); }, 0, 0,
                   "GPT"},
        LocateCase{"truncated disk",
                   [](const fs::path& p) {
                       // A whole disk is made first and then cut, so that its partition table
                       // stays readable and describes more than the file still holds.
                       make_fat16_disk(p);
                       fs::resize_file(p, 4 * MIB);
                   },
                   0, 0, "truncated"},
        LocateCase{"truncated floppy",
                   [](const fs::path& p) {
                       // 700 * 1024 is 716800 bytes, about half of the 1474560 of a full floppy;
                       // the boot sector survives and still gives the full size.
                       make_floppy(p);
                       fs::resize_file(p, 700 * 1024);
                   },
                   0, 0, "truncated"},
        LocateCase{"floppy with 513 bytes per sector",
                   [](const fs::path& p) { make_damaged_floppy(p, 11, {0x01, 0x02}); }, 0, 0,
                   "boot sector is damaged: its bytes per sector (513) is impossible"},
        LocateCase{"floppy with no FAT", [](const fs::path& p) { make_damaged_floppy(p, 16, {0}); }, 0, 0,
                   "boot sector is damaged: its number of FATs (0)"},
        LocateCase{"zeros", [](const fs::path& p) { fs::resize_file(p, MIB); }, 0, 0, "neither a FAT file system"},
        LocateCase{"empty file", [](const fs::path&) {}, 0, 0, "empty"}),
    [](const auto& info) {
        std::string name = info.param.what;
        // GoogleTest takes just letters, digits and underscores in a test name, so "partition 5"
        // becomes "partition_5". Two cases must not become the same name this way, for names
        // within a suite have to differ.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// ---------------------------------------------------------------------------
// The drive's operations, on both kinds of image.

struct ImageKind {
    const char* name;
    void (*make)(const fs::path&);
    // The FAT width the maker must produce, which SetUp checks against the volume.
    int fat_bits;
};

void PrintTo(const ImageKind& kind, std::ostream* os) { *os << kind.name; }

// Gives each test a fresh image with three views of it: drive_ is the code under test, fd() a
// separate read-only descriptor for looking at the stored structures, and where_ tells mtools and
// fsck.fat where the volume begins.
class ImageDriveTest : public ::testing::TestWithParam<ImageKind> {
protected:
    void SetUp() override
    {
        image_ = dir_ / "disk.img";
        std::ofstream(image_.string(), std::ios::binary).close();
        // The order matters from here: the maker fills the file, reopen opens the drive and sets
        // where_, and the check of the volume needs the offset in where_.
        GetParam().make(image_);
        reopen();
        std::string error;
        const auto volume = dos::FatVolume::open(fd(), where_.offset, error);
        ASSERT_TRUE(volume) << error;
        // A maker that came to produce another FAT width would fail here, instead of leaving one
        // width tested twice and another not at all.
        ASSERT_EQ(volume->fat_bits(), GetParam().fat_bits);
    }
    void reopen()
    {
        // The old drive must go before the new one opens, because an open drive locks the image
        // and a second open is refused; an assignment alone would open the new one first.
        drive_.reset();
        std::string error;
        drive_ = ImageDrive::open(image_.string(), {}, error);
        ASSERT_TRUE(drive_) << error;
        where_ = drive_->location();
    }
    // The image as fsck.fat and a user's own mtools see it, after an operation.
    void expect_clean(const std::string& after)
    {
        // fsck.fat finds damage such as lost clusters and crossed chains, but a leftover temporary
        // with a proper chain is no damage to it. So mdir then lists all folders, hidden entries
        // included, and the output is searched for the prefix of the temporary names.
        const ToolRun checked = fsck(image_, where_);
        EXPECT_TRUE(complaints(checked).empty()) << after << ":\n" << checked.output;
        const ToolRun listed = mtools("mdir", image_, where_, {"-/", "-a", "::"});
        EXPECT_EQ(listed.output.find("QB7T"), std::string::npos) << after << ": a temporary file was left\n" << listed.output;
    }
    // Every directory entry of a folder as stored: no long-name entry and no
    // lower-case bits may come from the drive.
    void expect_dos_entries(uint32_t folder_cluster, int long_names_allowed)
    {
        std::string error;
        // A volume opened afresh over the separate descriptor shows what lies in the image, not
        // what the drive may still remember. Cluster 0 stands for the root folder here, on FAT32
        // too.
        const auto volume = dos::FatVolume::open(fd(), where_.offset, error);
        ASSERT_TRUE(volume) << error;
        int long_names = 0;
        const auto entries = volume->directory(folder_cluster, error, &long_names);
        ASSERT_TRUE(entries) << error;
        EXPECT_EQ(long_names, long_names_allowed);
        for (const auto& entry : *entries) {
            // Where long names are allowed, other programs have put files there too, and their
            // short entries may rightly carry case bits; so the bits are checked just for folders
            // the drive alone has filled.
            if (long_names_allowed == 0) {
                EXPECT_EQ(entry.case_bits, 0) << entry.name;
            }
        }
    }
    int fd()
    {
        // Opened at first use and then kept for the test. It goes on showing later changes because
        // the image is written in place; a new file put under the same name would leave this
        // descriptor on the old one.
        if (!read_fd_.valid()) read_fd_ = dos::Fd(::open(image_.c_str(), O_RDONLY));
        return read_fd_.get();
    }

    // Declared first and so destroyed last, after the drive and the descriptor have closed the
    // image inside it.
    scratch::TempDir dir_;
    fs::path image_;
    std::unique_ptr<ImageDrive> drive_;
    dos::VolumeLocation where_;
    dos::Fd read_fd_;
};

// The same name goes from short to long to empty, so the chain of clusters must be made, grown and
// given up. The fsck.fat check after each step catches clusters of the old contents that were not
// freed.
TEST_P(ImageDriveTest, ReplaceWritesWholeFilesThatMtoolsReadsBack)
{
    const std::string old_text = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=30\r\n";
    const std::string new_text = text_of_size(5000, 3); // more clusters than the old one
    ASSERT_EQ(write_through(*drive_, path_of({"CONFIG.SYS"}), old_text), DosError::none);
    expect_clean("a new file");
    EXPECT_EQ(mtype(image_, where_, "/CONFIG.SYS"), old_text);

    ASSERT_EQ(write_through(*drive_, path_of({"CONFIG.SYS"}), new_text), DosError::none);
    expect_clean("a replaced file");
    EXPECT_EQ(mtype(image_, where_, "/CONFIG.SYS"), new_text);
    // mtype has shown the bytes in the image; this read shows that the drive itself does not
    // answer from what it knew of the old file.
    EXPECT_EQ(read_through(*drive_, path_of({"CONFIG.SYS"})), new_text);

    // An empty file has no clusters at all, so the entry must hold start cluster 0 and size 0.
    ASSERT_EQ(write_through(*drive_, path_of({"CONFIG.SYS"}), ""), DosError::none);
    expect_clean("a file replaced by an empty one");
    EXPECT_EQ(mtype(image_, where_, "/CONFIG.SYS"), "");

    dos::FileInfo info;
    ASSERT_EQ(drive_->stat(path_of({"CONFIG.SYS"}), info), DosError::none);
    EXPECT_FALSE(info.directory);
    EXPECT_EQ(info.size, 0u);
    // The exact list shows that three writes left one entry, with no second CONFIG.SYS and no
    // temporary beside it.
    EXPECT_EQ(names(*drive_, path_of({})), std::vector<std::string>{"CONFIG.SYS"});
    expect_dos_entries(0, 0);
}

TEST_P(ImageDriveTest, CreateMakesTheNameAtOnceAndCommitFillsIt)
{
    std::unique_ptr<dos::File> file;
    ASSERT_EQ(drive_->open(path_of({"QMM.SYS"}), dos::OpenMode::create, file), DosError::none);
    // Read while the file is still open and nothing has been written: the entry is there already,
    // with no contents.
    EXPECT_EQ(mtype(image_, where_, "/QMM.SYS"), "");
    ASSERT_TRUE(file->write("driver", 6));
    ASSERT_EQ(file->commit(), DosError::none);
    EXPECT_EQ(mtype(image_, where_, "/QMM.SYS"), "driver");
    expect_clean("create");

    // A replace dropped without commit leaves the old file.
    ASSERT_EQ(drive_->open(path_of({"QMM.SYS"}), dos::OpenMode::replace, file), DosError::none);
    ASSERT_TRUE(file->write("half", 4));
    // Destroying the file object without a commit gives up the four bytes written, and any
    // temporary with them.
    file.reset();
    EXPECT_EQ(mtype(image_, where_, "/QMM.SYS"), "driver");
    expect_clean("a dropped replace");
}

// The steps build on each other: each rename starts from the name the last one left, and a folder
// can be removed just when the steps before have emptied it.
TEST_P(ImageDriveTest, FoldersRenamesAndRemovals)
{
    ASSERT_EQ(drive_->make_dir(path_of({"QBMEM"})), DosError::none);
    EXPECT_EQ(drive_->make_dir(path_of({"QBMEM"})), DosError::exists);
    ASSERT_EQ(write_through(*drive_, path_of({"QBMEM", "QMM.SYS"}), "qmm"), DosError::none);
    ASSERT_EQ(write_through(*drive_, path_of({"QBMEM", "QB734.OVL"}), "ovl"), DosError::none);
    expect_clean("files in a folder");
    EXPECT_EQ(mtype(image_, where_, "/QBMEM/QMM.SYS"), "qmm");
    EXPECT_EQ(names(*drive_, path_of({"QBMEM"}), "*.SYS"), std::vector<std::string>{"QMM.SYS"});
    // QMM.SYS was written first, yet QB734.OVL is expected first: the list comes sorted by name,
    // not in the order of the entries on the disk.
    EXPECT_EQ(names(*drive_, path_of({"QBMEM"})), (std::vector<std::string>{"QB734.OVL", "QMM.SYS"}));

    dos::FileInfo info;
    ASSERT_EQ(drive_->stat(path_of({"QBMEM"}), info), DosError::none);
    EXPECT_TRUE(info.directory);

    ASSERT_EQ(drive_->rename(path_of({"QBMEM", "QMM.SYS"}), path_of({"QBMEM", "QMM.OLD"})), DosError::none);
    // A rename onto a name in use is refused and does not replace the file there; the next line
    // still finds QMM.OLD under its name.
    EXPECT_EQ(drive_->rename(path_of({"QBMEM", "QMM.OLD"}), path_of({"QBMEM", "QB734.OVL"})), DosError::exists);
    ASSERT_EQ(drive_->rename(path_of({"QBMEM", "QMM.OLD"}), path_of({"QMM.OLD"})), DosError::none);
    // A folder moved into itself would hang on its own entry and be cut off from the root with all
    // it holds.
    EXPECT_EQ(drive_->rename(path_of({"QBMEM"}), path_of({"QBMEM", "INSIDE"})), DosError::access_denied);
    // A folder moved into another keeps its files and a right "..".
    ASSERT_EQ(drive_->make_dir(path_of({"OUTER"})), DosError::none);
    // The entry moves to another parent, so the ".." stored inside QBMEM must change from the root
    // to OUTER; fsck.fat checks it in the call of expect_clean below.
    ASSERT_EQ(drive_->rename(path_of({"QBMEM"}), path_of({"OUTER", "QBMEM"})), DosError::none);
    EXPECT_EQ(names(*drive_, path_of({"OUTER", "QBMEM"})), std::vector<std::string>{"QB734.OVL"});
    expect_clean("a folder moved");
    // Moving back to the root is a case of its own, because ".." then has to hold cluster 0 for
    // the root. It also empties OUTER, so that it can be removed.
    ASSERT_EQ(drive_->rename(path_of({"OUTER", "QBMEM"}), path_of({"QBMEM"})), DosError::none);
    ASSERT_EQ(drive_->remove_dir(path_of({"OUTER"})), DosError::none);
    expect_clean("renames");
    EXPECT_EQ(mtype(image_, where_, "/QMM.OLD"), "qmm");
    EXPECT_EQ(names(*drive_, path_of({})), (std::vector<std::string>{"QBMEM", "QMM.OLD"}));

    EXPECT_EQ(drive_->remove_dir(path_of({"QBMEM"})), DosError::access_denied); // not empty
    EXPECT_EQ(drive_->remove(path_of({"QBMEM"})), DosError::access_denied);     // a folder
    ASSERT_EQ(drive_->remove(path_of({"QBMEM", "QB734.OVL"})), DosError::none);
    ASSERT_EQ(drive_->remove_dir(path_of({"QBMEM"})), DosError::none);
    // The root has no entry in a parent folder that could be removed, so an empty path is refused
    // even though it names a folder.
    EXPECT_EQ(drive_->remove_dir(path_of({})), DosError::access_denied);
    expect_clean("removals");
    EXPECT_EQ(names(*drive_, path_of({})), std::vector<std::string>{"QMM.OLD"});
    expect_dos_entries(0, 0);
}

// Two errors have to be told apart: file_not_found when just the last name is missing,
// path_not_found when a name before it is missing or is not a folder.
TEST_P(ImageDriveTest, MissingNamesGiveTheErrorsDosGives)
{
    ASSERT_EQ(write_through(*drive_, path_of({"AUTOEXEC.BAT"}), "@ECHO OFF\r\n"), DosError::none);
    dos::FileInfo info;
    std::unique_ptr<dos::File> file;
    EXPECT_EQ(drive_->stat(path_of({"NONE.SYS"}), info), DosError::file_not_found);
    EXPECT_EQ(drive_->stat(path_of({"NODIR", "NONE.SYS"}), info), DosError::path_not_found);
    // AUTOEXEC.BAT exists but is a file, so it cannot serve as a folder in the path; the error is
    // that of a wrong path, not of the missing X.
    EXPECT_EQ(drive_->stat(path_of({"AUTOEXEC.BAT", "X"}), info), DosError::path_not_found);
    EXPECT_EQ(drive_->open(path_of({"NONE.SYS"}), dos::OpenMode::read, file), DosError::file_not_found);
    ASSERT_EQ(drive_->make_dir(path_of({"SUB"})), DosError::none);
    EXPECT_EQ(drive_->open(path_of({"SUB"}), dos::OpenMode::read, file), DosError::access_denied);
    EXPECT_EQ(drive_->open(path_of({"SUB"}), dos::OpenMode::replace, file), DosError::access_denied);
    // The missing folder must show when the file is opened for replacing, before there is anything
    // to commit.
    EXPECT_EQ(drive_->open(path_of({"NODIR", "X"}), dos::OpenMode::replace, file), DosError::path_not_found);
    EXPECT_EQ(drive_->remove(path_of({"NONE.SYS"})), DosError::file_not_found);
    EXPECT_EQ(drive_->rename(path_of({"NONE.SYS"}), path_of({"X"})), DosError::file_not_found);
    std::vector<dos::FileInfo> entries;
    EXPECT_EQ(drive_->list(path_of({"AUTOEXEC.BAT"}), "*.*", entries), DosError::path_not_found);
    // NUL, like CON below, is a DOS device name. An entry of that name could not be reached from
    // DOS, so neither a folder nor a file may be made with it.
    EXPECT_EQ(drive_->make_dir(path_of({"NUL"})), DosError::access_denied);
    EXPECT_EQ(write_through(*drive_, path_of({"CON"}), "x"), DosError::access_denied);
    // Refused operations must leave no trace either, such as a temporary from an open that failed.
    expect_clean("failed operations");
}

TEST_P(ImageDriveTest, NamesOfOtherSystemsAreFoundCaseBlindAndKeptAsTheyAre)
{
    const fs::path host = dir_ / "host.txt";
    scratch::write_file(host, "from another system");
    // A lower-case short name (case bits) and a long name, as other systems make them.
    ASSERT_EQ(mtools("mcopy", image_, where_, {host.string(), "::readme.txt"}).status, 0);
    ASSERT_EQ(mtools("mcopy", image_, where_, {host.string(), "::Long File Name.txt"}).status, 0);
    // The drive knows the long file by its short alias and shows the lower-case short name in
    // capitals; both are the names DOS would see.
    ASSERT_EQ(names(*drive_, path_of({})), (std::vector<std::string>{"LONGFI~1.TXT", "README.TXT"}));
    EXPECT_EQ(read_through(*drive_, path_of({"README.TXT"})), "from another system");

    // Replacing through the alias must keep the long-name entries attached to the file. They carry
    // a checksum of the short name and must stand right before its entry, or other systems would
    // lose the long name.
    ASSERT_EQ(write_through(*drive_, path_of({"LONGFI~1.TXT"}), "replaced by DOS"), DosError::none);
    ASSERT_EQ(write_through(*drive_, path_of({"NEW.TXT"}), "new"), DosError::none);
    expect_clean("writes beside long names");
    EXPECT_EQ(mtype(image_, where_, "/Long File Name.txt"), "replaced by DOS");
    const ToolRun listed = mtools("mdir", image_, where_, {"::"});
    EXPECT_NE(listed.output.find("Long File Name.txt"), std::string::npos) << listed.output;
    // A long-name entry holds 13 characters and "Long File Name.txt" has 18, so it takes two. A
    // count above 2 would mean that the drive had made some for NEW.TXT.
    expect_dos_entries(0, 2); // the two long-name entries of that file, and no other
}

TEST_P(ImageDriveTest, FreeSpaceAndAFullDisk)
{
    dos::DiskSpace before;
    ASSERT_EQ(drive_->free_space(before), DosError::none);
    // A low bound that the smallest image, the floppy of 1474560 bytes, meets as well as the disks
    // do.
    EXPECT_GT(before.total_bytes, 1000000u);
    ASSERT_EQ(write_through(*drive_, path_of({"CONFIG.SYS"}), "FILES=30\r\n"), DosError::none);
    ASSERT_EQ(write_through(*drive_, path_of({"BIG.BIN"}), text_of_size(100000, 1)), DosError::none);
    dos::DiskSpace after;
    ASSERT_EQ(drive_->free_space(after), DosError::none);
    // At most, not exactly: files take whole clusters, and CONFIG.SYS has taken one too, so more
    // than 100000 bytes are gone.
    EXPECT_LE(after.free_bytes + 100000, before.free_bytes);

    // More than is free: refused before anything is written, the image as it was.
    EXPECT_EQ(write_through(*drive_, path_of({"CONFIG.SYS"}), text_of_size(after.free_bytes + 1, 2)), DosError::disk_full);
    EXPECT_EQ(mtype(image_, where_, "/CONFIG.SYS"), "FILES=30\r\n");
    dos::DiskSpace unchanged;
    ASSERT_EQ(drive_->free_space(unchanged), DosError::none);
    // Equal free space shows that the refused write did not leave clusters taken; the old
    // CONFIG.SYS above shows that it was not given up for the new one.
    EXPECT_EQ(unchanged.free_bytes, after.free_bytes);
    expect_clean("a refused write");
}

// DIR's heading: the label is the root's volume-label entry (none made by
// mkfs.fat without -n, whatever the boot sector's field holds), the serial
// number the boot sector's, in the place FAT32 keeps them and FAT12/16 do.
TEST_P(ImageDriveTest, VolumeLabelAndSerialNumber)
{
    ASSERT_EQ(write_through(*drive_, path_of({"CONFIG.SYS"}), "FILES=30\r\n"), DosError::none); // an entry before the label
    dos::VolumeInfo unlabelled;
    ASSERT_EQ(drive_->volume(unlabelled), DosError::none);
    EXPECT_EQ(unlabelled.label, "");
    // The serial number comes from the boot sector, so it is there even while no label entry
    // exists.
    EXPECT_TRUE(unlabelled.serial.has_value());

    // The option -N sets the serial number from eight hex digits, so 1234abcd must come back as
    // 0x1234ABCD, with its bytes in the right order.
    const ToolRun labelled = mtools("mlabel", image_, where_, {"-N", "1234abcd", "::MY DISK"});
    ASSERT_EQ(labelled.status, 0) << labelled.output;
    dos::VolumeInfo volume;
    ASSERT_EQ(drive_->volume(volume), DosError::none);
    // The entry stores 11 characters padded with blanks; the four at the end have to go and the
    // one inside the name has to stay.
    EXPECT_EQ(volume.label, "MY DISK");
    EXPECT_EQ(volume.serial, std::optional<uint32_t>(0x1234ABCDu));
}

// The drive keeps what it read of the volume between calls. Whatever
// changes the image outside it must show in the next call: files added,
// removed or rewritten by mtools, and bytes patched in place with the
// size and modification time put back as they were.
TEST_P(ImageDriveTest, ChangesMadeOutsideShowInTheNextRead)
{
    ASSERT_EQ(write_through(*drive_, path_of({"CONFIG.SYS"}), "FILES=30\r\n"), DosError::none);
    ASSERT_EQ(write_through(*drive_, path_of({"OLD.TXT"}), "old"), DosError::none);
    // The drive open for writing is closed before another opens on the same image.
    drive_.reset();
    std::string error;
    ImageDrive::Options looking;
    looking.read_only = true; // mtools writes beside it, as another program would
    drive_ = ImageDrive::open(image_.string(), looking, error);
    ASSERT_TRUE(drive_) << error;
    const fs::path host_file = dir_ / "new.txt";
    std::ofstream(host_file.string(), std::ios::binary) << text_of_size(40000, 5);

    // Shared by the loop and the last change: the loop measures it anew before each change, so
    // that the check compares with the state just before.
    dos::DiskSpace free_before;
    // One change and the check that must hold right after it. The functions hold references to
    // locals of the test and are good for its duration.
    struct Change {
        const char* what;
        std::function<void()> make;
        std::function<void()> check;
    };
    // The order is fixed, because each change starts from the image the ones before have left:
    // NEW.TXT is added first and renamed later, and by then OLD.TXT is gone from the expected
    // list.
    const std::vector<Change> changes = {
        {"a file added",
         [&] { ASSERT_EQ(mtools("mcopy", image_, where_, {host_file.string(), "::/NEW.TXT"}).status, 0); },
         [&] {
             EXPECT_EQ(names(*drive_, path_of({})), (std::vector<std::string>{"CONFIG.SYS", "NEW.TXT", "OLD.TXT"}));
             EXPECT_EQ(read_through(*drive_, path_of({"NEW.TXT"})), text_of_size(40000, 5));
         }},
        {"a file removed",
         [&] { ASSERT_EQ(mtools("mdel", image_, where_, {"::/OLD.TXT"}).status, 0); },
         [&] {
             dos::FileInfo info;
             EXPECT_EQ(drive_->stat(path_of({"OLD.TXT"}), info), DosError::file_not_found);
         }},
        {"a file rewritten to the same size",
         [&] {
             // "FILES=40" and its line end take 10 bytes, just as "FILES=30" did, so the size in
             // the directory gives no hint of the change.
             const fs::path same = dir_ / "same.txt";
             std::ofstream(same.string(), std::ios::binary) << "FILES=40\r\n";
             // Without -o, mcopy would stop to ask about the name already there.
             ASSERT_EQ(mtools("mcopy", image_, where_, {"-o", same.string(), "::/CONFIG.SYS"}).status, 0);
         },
         [&] { EXPECT_EQ(read_through(*drive_, path_of({"CONFIG.SYS"})), "FILES=40\r\n"); }},
        {"an entry renamed in place, size and time put back",
         [&] {
             // The times are noted before the patch, because the write moves the modification time
             // and they have to be put back afterwards.
             struct stat before {};
             ASSERT_EQ(::stat(image_.c_str(), &before), 0);
             const auto volume = dos::FatVolume::open(fd(), where_.offset, error);
             ASSERT_TRUE(volume) << error;
             const auto entry = volume->find({"NEW.TXT"});
             ASSERT_TRUE(entry);
             const dos::Fd writer(::open(image_.c_str(), O_WRONLY));
             // The entry starts with its name, so one byte at its offset turns NEW.TXT into
             // MEW.TXT. The offset is used as it is on the whole image file, so it counts from the
             // start of the image and not of the partition.
             ASSERT_EQ(pwrite(writer.get(), "M", 1, static_cast<off_t>(entry->offset)), 1);
             // Both times go back with full nanoseconds. The kernel's change time cannot be set by
             // futimens and still moves, so it is what remains to tell that the file was touched.
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(futimens(writer.get(), times), 0);
         },
         [&] {
             EXPECT_EQ(names(*drive_, path_of({})), (std::vector<std::string>{"CONFIG.SYS", "MEW.TXT"}));
             dos::FileInfo info;
             EXPECT_EQ(drive_->stat(path_of({"NEW.TXT"}), info), DosError::file_not_found);
         }},
        {"free space taken",
         [&] { ASSERT_EQ(mtools("mcopy", image_, where_, {host_file.string(), "::/MORE.TXT"}).status, 0); },
         [&] {
             dos::DiskSpace after;
             ASSERT_EQ(drive_->free_space(after), DosError::none);
             // The host file has 40000 bytes, and whole clusters are taken for it, so the free
             // space must fall by at least that much.
             EXPECT_LE(after.free_bytes + 40000, free_before.free_bytes);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // The image is left a moment, so that its times are settled, then
        // what the checks read is read once before the change.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The results are thrown away on purpose. The calls let the drive remember the listing,
        // contents and missing names, so that an answer kept too long shows up in the check.
        names(*drive_, path_of({}));
        read_through(*drive_, path_of({"CONFIG.SYS"}));
        read_through(*drive_, path_of({"NEW.TXT"}));
        dos::FileInfo info;
        // In the first round NEW.TXT does not exist yet, so the drive may remember its absence as
        // well, and that too must be forgotten once the file is there.
        drive_->stat(path_of({"NEW.TXT"}), info);
        drive_->stat(path_of({"OLD.TXT"}), info);
        ASSERT_EQ(drive_->free_space(free_before), DosError::none);
        // The same drive object lives through the change and the check; opening it again here
        // would hide the very thing tested.
        change.make();
        change.check();
    }
}

TEST_P(ImageDriveTest, ReadOnlyImageReadsButRefusesWrites)
{
    ASSERT_EQ(write_through(*drive_, path_of({"CONFIG.SYS"}), "FILES=30\r\n"), DosError::none);
    // Permissions count when a file is opened, not afterwards, so the drive has to be closed and
    // opened again for the loss of the write permission to matter.
    drive_.reset();
    fs::permissions(image_, fs::perms::owner_read | fs::perms::group_read);
    std::string error;
    drive_ = ImageDrive::open(image_.string(), {}, error);
    ASSERT_TRUE(drive_) << error;
    // The open succeeds with default options, falling back to reading; the refusal comes later,
    // from each operation that would write.
    EXPECT_FALSE(drive_->writable());
    EXPECT_EQ(read_through(*drive_, path_of({"CONFIG.SYS"})), "FILES=30\r\n");
    EXPECT_EQ(write_through(*drive_, path_of({"CONFIG.SYS"}), "x"), DosError::access_denied);
    EXPECT_EQ(drive_->remove(path_of({"CONFIG.SYS"})), DosError::access_denied);
    EXPECT_EQ(drive_->make_dir(path_of({"D"})), DosError::access_denied);
    // mtype reads the image on its own and shows that the refused operations changed nothing,
    // whatever codes they returned.
    EXPECT_EQ(mtype(image_, where_, "/CONFIG.SYS"), "FILES=30\r\n");
}

TEST_P(ImageDriveTest, AProgramComesOutAsAnExecutableHostCopy)
{
    const std::string script = "#!/bin/sh\nexit 7\n";
    ASSERT_EQ(write_through(*drive_, path_of({"QB734.EXE"}), script), DosError::none);
    dos::Fd executable;
    ASSERT_EQ(drive_->program(path_of({"QB734.EXE"}), executable), DosError::none);
    // The script has 17 bytes and the buffer 100, so extra bytes at the end of the copy would be
    // read too and spoil the comparison.
    std::string bytes(100, '\0');
    const ssize_t got = pread(executable.get(), bytes.data(), bytes.size(), 0);
    // A failed pread gives -1, which as an unsigned length would take in the whole buffer; raised
    // to 0 it gives an empty text, and the comparison fails plainly.
    EXPECT_EQ(bytes.substr(0, static_cast<std::size_t>(std::max<ssize_t>(got, 0))), script);
    struct stat info {};
    ASSERT_EQ(fstat(executable.get(), &info), 0);
    // The image has no execute bit to offer, so the host copy must be given one before it can be
    // run.
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);
}

// The module runs as a host program in a host copy of the utility disk;
// what it writes there comes back, and what it left alone is not rewritten.
TEST_P(ImageDriveTest, ATreeGoesOutToAHostFolderAndWhatChangedComesBack)
{
    ASSERT_EQ(write_through(*drive_, path_of({"QB734.OVL"}), "overlay"), DosError::none);
    ASSERT_EQ(drive_->make_dir(path_of({"QBMEM"})), DosError::none);
    ASSERT_EQ(write_through(*drive_, path_of({"QBMEM", "QMM.SYS"}), text_of_size(3000, 2)), DosError::none);
    ASSERT_EQ(write_through(*drive_, path_of({"QBMEM", "SETUP.CFG"}), "old settings"), DosError::none);
    dos::FileInfo untouched_before;
    ASSERT_EQ(drive_->stat(path_of({"QBMEM", "QMM.SYS"}), untouched_before), DosError::none);
    std::string error;
    // Gives the first cluster of QMM.SYS as stored. A replace writes its new bytes beside the old
    // file and so ends in another cluster, which makes an equal cluster a sign that the file was
    // left alone.
    const auto untouched_entry = [&] {
        const auto volume = dos::FatVolume::open(fd(), where_.offset, error);
        return volume ? volume->find({"QBMEM", "QMM.SYS"})->first_cluster : 0u;
    };
    const uint32_t cluster_before = untouched_entry();

    const fs::path host = dir_ / "module";
    fs::create_directory(host);
    // Filled while the tree goes out and handed back to copy_tree_back, which needs it to tell
    // what the module changed from what was there before. The two calls must share the same one.
    dos::TreeSnapshot snapshot;
    ASSERT_EQ(dos::copy_tree_out(*drive_, host.string(), snapshot), DosError::none);
    EXPECT_EQ(scratch::listing(host), (std::vector<std::string>{"QB734.OVL", "QBMEM", "QBMEM/QMM.SYS", "QBMEM/SETUP.CFG"}));
    EXPECT_EQ(scratch::read_file(host / "QBMEM" / "QMM.SYS"), text_of_size(3000, 2));

    // What the module does in its folder.
    scratch::write_file(host / "QBMEM" / "SETUP.CFG", "new settings");
    // REPORT exists just on the host, so the way back has to make the folder on the drive before
    // the file in it.
    scratch::write_file(host / "REPORT" / "TEST.LOG", "all passed");
    // This name does not fit the 8.3 form, so it cannot go back; it is counted in skipped and does
    // not make the whole copy fail.
    scratch::write_file(host / "a long host name.txt", "not a DOS name");
    fs::remove(host / "QB734.OVL");
    int skipped = 0;
    ASSERT_EQ(dos::copy_tree_back(*drive_, host.string(), snapshot, &skipped), DosError::none);
    EXPECT_EQ(skipped, 1);
    EXPECT_EQ(mtype(image_, where_, "/QBMEM/SETUP.CFG"), "new settings");
    EXPECT_EQ(mtype(image_, where_, "/REPORT/TEST.LOG"), "all passed");
    EXPECT_EQ(mtype(image_, where_, "/QB734.OVL"), "overlay"); // removed there, kept here
    // The contents alone could not show this, since a needless rewrite would have put the same
    // bytes back.
    EXPECT_EQ(untouched_entry(), cluster_before);
    expect_clean("a tree put back");
    expect_dos_entries(0, 0);
}

// All tests of the fixture run on each kind. The width of a FAT entry differs between them, and on
// FAT12 two entries share three bytes, so a fault may show on one kind alone.
INSTANTIATE_TEST_SUITE_P(Kinds, ImageDriveTest,
                         ::testing::Values(ImageKind{"Floppy", make_floppy, 12},
                                           ImageKind{"PartitionedFat16", make_fat16_disk, 16},
                                           ImageKind{"PartitionedFat32", make_fat32_disk, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageDriveOpen, RefusesWhatIsNoFatImage)
{
    scratch::TempDir dir;
    scratch::write_file(dir / "text.img", std::string(4096, 'x'));
    std::string error;
    // The error string is used again for the second open, so each message has to be checked before
    // the next call replaces it.
    EXPECT_FALSE(ImageDrive::open((dir / "text.img").string(), {}, error));
    EXPECT_NE(error.find("neither a FAT file system"), std::string::npos) << error;
    EXPECT_FALSE(ImageDrive::open((dir / "missing.img").string(), {}, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

// The FAT is read in blocks: a file over every cluster of a floppy has a
// chain through all of them, its 12-bit entries across the blocks' edges
// included, and the free space counted over the whole FAT is none.
TEST(ImageDriveFat, AChainThroughTheWholeFatReadsBackWhole)
{
    scratch::TempDir dir;
    const fs::path image = dir / "floppy.img";
    make_floppy(image);
    // The default location, the start of the file, is right for a floppy, which has no partition
    // table.
    const dos::VolumeLocation bare{};
    std::string error;
    uint64_t free_bytes = 0;
    {
        // This drive lives just for the measurement; the inner block closes it and so releases the
        // image before mcopy writes to it.
        const std::unique_ptr<ImageDrive> drive = ImageDrive::open(image.string(), {}, error);
        ASSERT_TRUE(drive) << error;
        dos::DiskSpace space;
        ASSERT_EQ(drive->free_space(space), DosError::none);
        free_bytes = space.free_bytes;
    }
    // Of the floppy's 1474560 bytes, the boot sector, the FATs and the root folder take a small
    // part. A lower figure would mean that the free clusters were not counted over the whole FAT.
    ASSERT_GT(free_bytes, 1400000u);
    const fs::path host_file = dir / "all.bin";
    // Exactly as long as the free space, so the file takes the last cluster too and the chain has
    // to pass through them all.
    std::string bytes = text_of_size(static_cast<std::size_t>(free_bytes), 7);
    scratch::write_file(host_file, bytes);
    ASSERT_EQ(mtools("mcopy", image, bare, {host_file.string(), "::/ALL.BIN"}).status, 0);

    const std::unique_ptr<ImageDrive> drive = ImageDrive::open(image.string(), {}, error);
    ASSERT_TRUE(drive) << error;
    // A 12-bit entry n starts at byte n * 3 / 2: entry 341 starts at byte 511 and ends in byte
    // 512, so it lies half in each of the first two sectors. One such entry misread would break
    // the chain and the text with it.
    EXPECT_EQ(read_through(*drive, path_of({"ALL.BIN"})), bytes);
    dos::DiskSpace space;
    ASSERT_EQ(drive->free_space(space), DosError::none);
    EXPECT_EQ(space.free_bytes, 0u);
    // One byte would fit into the space of the old file, but the new contents are written before
    // the old are given up, so a free cluster is needed and there is none.
    EXPECT_EQ(write_through(*drive, path_of({"ALL.BIN"}), "x"), DosError::disk_full) << "no room beside the old file";
    EXPECT_EQ(read_through(*drive, path_of({"ALL.BIN"})), bytes);
}

// ---------------------------------------------------------------------------
// Kills in the middle of a replace.

struct World {
    // The contents of the two files at one moment; the tests hold one for the state before a
    // replace and one for the state after.
    std::string config;
    std::string other;
};

// What a kill may leave: CONFIG.SYS old or new, whole; the other file as it
// was; nothing worse than lost clusters, and a clean image once fsck.fat -a
// has reclaimed them.
void expect_survived(const fs::path& image, const dos::VolumeLocation& where, const World& before, const World& after,
                     const std::string& when)
{
    // The checks run in a fixed order: damage and contents are judged on the image as the kill
    // left it, and the repair comes last, because it would cover up what the first check looks
    // for.
    const ToolRun checked = fsck(image, where);
    EXPECT_TRUE(only_lost_clusters(checked)) << when << ":\n" << checked.output;
    const std::optional<std::string> config = mtype(image, where, "/CONFIG.SYS");
    // A missing CONFIG.SYS comes as an empty optional, which equals neither text, so it fails like
    // a half-written one; the message then says 0 bytes.
    EXPECT_TRUE(config == before.config || config == after.config) << when << ": CONFIG.SYS is "
                                                                   << (config ? config->size() : 0) << " bytes";
    EXPECT_EQ(mtype(image, where, "/OTHER.DAT"), before.other) << when;
    fsck(image, where, true);
    EXPECT_TRUE(complaints(fsck(image, where)).empty()) << when << ": still damaged after fsck.fat -a";
}

class KilledReplace : public ::testing::TestWithParam<int> {};

TEST_P(KilledReplace, LeavesTheOldOrTheNewFileWhole)
{
    // Copied into a local so that the hook in the child can capture a plain number.
    const int kill_after_step = GetParam();
    scratch::TempDir dir;
    const fs::path image = dir / "disk.img";
    std::ofstream(image.string(), std::ios::binary).close();
    make_fat16_disk(image);
    const World before{text_of_size(3000, 1), text_of_size(9000, 5)};
    // The new text differs from the old in size and in letters, so a mixture of both equals
    // neither. OTHER.DAT stays the same in both states.
    const World after{text_of_size(7000, 9), before.other};
    dos::VolumeLocation where;
    {
        std::string error;
        auto drive = ImageDrive::open(image.string(), {}, error);
        ASSERT_TRUE(drive) << error;
        where = drive->location();
        // The inner block ends the drive after these writes, which frees the image for the child
        // to open.
        ASSERT_EQ(write_through(*drive, path_of({"CONFIG.SYS"}), before.config), DosError::none);
        ASSERT_EQ(write_through(*drive, path_of({"OTHER.DAT"}), before.other), DosError::none);
    }
    // The child runs the replace in a process of its own, so that the kill ends the drive but
    // leaves the test to look at what remains.
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("TMPDIR", dir.path().c_str(), 1); // the private folder a kill leaves goes with dir
        std::string error;
        auto drive = ImageDrive::open(image.string(), {}, error);
        if (!drive) _exit(2);
        // SIGKILL cannot be caught, so no destructor and no handler tidies up: the image stays as
        // it was just after this step.
        drive->set_step_hook([kill_after_step](int step) {
            if (step == kill_after_step) raise(SIGKILL);
        });
        write_through(*drive, path_of({"CONFIG.SYS"}), after.config);
        // _exit skips the destructors and the exit handlers. A normal end in the child would
        // destroy its copy of dir, and with it the folder the parent still needs.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // An end without a signal means that the step was not reached (status 0) or that the drive did
    // not open (status 2); the checks below would then prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the replace never reached step " << kill_after_step;
    expect_survived(image, where, before, after, "killed after step " + std::to_string(kill_after_step));

    // The next replace clears what the killed one left.
    std::string error;
    auto drive = ImageDrive::open(image.string(), {}, error);
    ASSERT_TRUE(drive) << error;
    // The same replace again, this time without a hook, must get past lost clusters and a leftover
    // temporary, and the image must end up with neither.
    ASSERT_EQ(write_through(*drive, path_of({"CONFIG.SYS"}), after.config), DosError::none);
    EXPECT_EQ(mtype(image, where, "/CONFIG.SYS"), after.config);
    EXPECT_EQ(mtype(image, where, "/OTHER.DAT"), before.other);
    EXPECT_TRUE(complaints(fsck(image, where)).empty());
    const ToolRun listed = mtools("mdir", image, where, {"-a", "::"});
    EXPECT_EQ(listed.output.find("QB7T"), std::string::npos) << listed.output;
}

// One test for each step number the hook is given, so that every gap between two steps has its own
// kill; a new step in the drive needs its number added here.
INSTANTIATE_TEST_SUITE_P(Steps, KilledReplace, ::testing::Values(1, 2, 3, 4, 5));

// What a replace killed outright leaves visible (after step 1 its new bytes,
// after step 4 the old ones) is the program's own by its mark: DIR does not
// show it and the next run removes it, saying where. A user's own file of
// such a name is shown, and kept.
class KilledReplaceLeftover : public ::testing::TestWithParam<int> {};

TEST_P(KilledReplaceLeftover, IsHiddenAndRemovedAtTheNextRunAndAUsersLookAlikeIsNot)
{
    scratch::TempDir dir;
    const fs::path image = dir / "disk.img";
    std::ofstream(image.string(), std::ios::binary).close();
    make_fat16_disk(image);
    dos::VolumeLocation where;
    {
        std::string error;
        auto drive = ImageDrive::open(image.string(), {}, error);
        ASSERT_TRUE(drive) << error;
        where = drive->location();
        ASSERT_EQ(drive->make_dir(path_of({"QBMEM"})), DosError::none);
        ASSERT_EQ(write_through(*drive, path_of({"QBMEM", "QMM.SYS"}), text_of_size(3000, 1)), DosError::none);
    }
    scratch::write_file(dir / "users", "the user's own");
    // Put there by mtools and not by the drive, so it has the look of a temporary but not the
    // drive's mark. It lies there before the kill, so the drive must choose another name for its
    // own.
    ASSERT_EQ(mtools("mcopy", image, where, {(dir / "users").string(), "::/QBMEM/QB7T0001.$$$"}).status, 0);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("TMPDIR", dir.path().c_str(), 1);
        std::string error;
        auto drive = ImageDrive::open(image.string(), {}, error);
        if (!drive) _exit(2);
        const int kill_after_step = GetParam();
        drive->set_step_hook([kill_after_step](int step) {
            if (step == kill_after_step) raise(SIGKILL);
        });
        write_through(*drive, path_of({"QBMEM", "QMM.SYS"}), text_of_size(7000, 2));
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    const ToolRun before = mtools("mdir", image, where, {"-b", "::/QBMEM"});
    std::string left;
    // Goes through all names with the prefix in the listing and passes over the user's QB7T0001.
    // The name is cut out with 12 characters: eight, the dot and three.
    for (std::size_t at = before.output.find("QB7T"); at != std::string::npos; at = before.output.find("QB7T", at + 1))
        if (before.output.compare(at, 8, "QB7T0001") != 0) left = before.output.substr(at, 12);
    ASSERT_FALSE(left.empty()) << "the kill left no temporary: " << before.output;

    std::string error;
    auto drive = ImageDrive::open(image.string(), {}, error);
    ASSERT_TRUE(drive) << error;
    // The user's file must be listed while the one found by mdir in the same folder is missing, so
    // the drive cannot be hiding by the prefix alone.
    EXPECT_EQ(names(*drive, path_of({"QBMEM"})), (std::vector<std::string>{"QB7T0001.$$$", "QMM.SYS"}));
    EXPECT_EQ(drive->remove_own_leftovers(), std::vector<std::string>{"QBMEM\\" + left});
    // The second call finds nothing, which shows that the first has really removed the leftover
    // and that the user's file is not taken for one.
    EXPECT_EQ(drive->remove_own_leftovers(), std::vector<std::string>{});
    ASSERT_EQ(write_through(*drive, path_of({"QBMEM", "QMM.SYS"}), text_of_size(5000, 3)), DosError::none);
    drive.reset();
    // Still there with its own contents after the killed replace, the removal and one more replace
    // in the same folder.
    EXPECT_EQ(mtype(image, where, "/QBMEM/QB7T0001.$$$"), "the user's own");
    const ToolRun after = mtools("mdir", image, where, {"-b", "::/QBMEM"});
    EXPECT_EQ(after.output.find(left), std::string::npos) << after.output;
    EXPECT_TRUE(complaints(fsck(image, where)).empty()) << fsck(image, where).output;
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledReplaceLeftover, ::testing::Values(1, 4));

// The children of this process and, once reparented to it, of its dead children.
std::vector<pid_t> children_of_this_process()
{
    // The kernel lists children by the thread that has them, so all threads of the process are
    // visited. A thread that has ended in between gives a file that cannot be read and adds
    // nothing.
    std::vector<pid_t> pids;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        pid_t pid = 0;
        while (in >> pid) pids.push_back(pid);
    }
    return pids;
}

struct SignalCase {
    const char* name;
    // Taken by round number modulo their count: with four signals, round 5 sends the one at index
    // 1.
    std::vector<int> signals; // one a round, in turn
    // The mtools program the replace runs is killed with it, as a power cut
    // would stop both.
    bool power_cut;
    void (*make_image)(const fs::path&);
    int rounds; // by default; QB734_IMAGE_KILLS sets another number
    // Fixed, so that the waits are the same in each run; the exact moment the signal strikes still
    // depends on the machine.
    unsigned seed;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class ReplaceSignalledAtRandom : public ::testing::TestWithParam<SignalCase> {
protected:
    // Orphans below this process are then handed to it and not to init. Without that, an mtools
    // program whose parent was killed could be neither found nor waited for here.
    void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// A program replacing CONFIG.SYS over and over, ended by a signal at a
// random moment. SIGKILL leaves the old or the new CONFIG.SYS whole and the
// other files as they were, with at worst clusters for fsck.fat to reclaim;
// a signal that can wait (SIGTERM, SIGINT, SIGHUP, and any other that ends
// the program, such as SIGUSR1) waits for the change to finish, so the
// image is clean: nothing to reclaim, no temporary entry left.
TEST_P(ReplaceSignalledAtRandom, NeverLeavesCONFIGSYSHalfDoneNorTouchesOtherFiles)
{
    const SignalCase& c = GetParam();
    const char* setting = std::getenv("QB734_IMAGE_KILLS");
    // atoi gives 0 for text that is no number, and at least one round is run: "200" gives 200
    // rounds, "abc" gives 1.
    const int rounds = setting != nullptr ? std::max(1, std::atoi(setting)) : c.rounds;
    scratch::TempDir dir;
    const fs::path image = dir / "disk.img";
    c.make_image(image);
    const std::string a = text_of_size(2500, 1);
    const std::string b = text_of_size(6500, 7);
    const std::string other = text_of_size(20000, 4);
    dos::VolumeLocation where;
    {
        std::string error;
        auto drive = ImageDrive::open(image.string(), {}, error);
        ASSERT_TRUE(drive) << error;
        where = drive->location();
        ASSERT_EQ(write_through(*drive, path_of({"CONFIG.SYS"}), a), DosError::none);
        ASSERT_EQ(write_through(*drive, path_of({"OTHER.DAT"}), other), DosError::none);
    }
    std::mt19937 random(c.seed);
    for (int round = 0; round < rounds; ++round) {
        const int signal_number = c.signals[static_cast<std::size_t>(round) % c.signals.size()];
        const pid_t pid = fork();
        if (pid == 0) {
            // A child inherits signals that are ignored, as SIGHUP is under nohup. Set to the
            // default, the signal ends the program and the wait status can tell.
            signal(signal_number, SIG_DFL);
            setenv("TMPDIR", dir.path().c_str(), 1); // the private folder a kill leaves goes with dir
            std::string error;
            auto drive = ImageDrive::open(image.string(), {}, error);
            if (!drive) _exit(2);
            // Runs until the signal comes. It starts with b because the image is first filled with
            // a, so replaces go from short to long and back. Either text may be left for the next
            // round, which accepts both.
            for (int i = 0;; ++i) write_through(*drive, path_of({"CONFIG.SYS"}), i % 2 == 0 ? b : a);
        }
        // From 20 to just under 170 milliseconds: the fixed part gives the child time to open the
        // drive, and the rest spreads the signal over the replaces that follow.
        std::this_thread::sleep_for(std::chrono::microseconds(20000 + random() % 150000));
        kill(pid, signal_number);
        // The mtools program it was running, orphaned to this process, dies too.
        if (c.power_cut) {
            for (pid_t child : children_of_this_process()) kill(child, SIGKILL);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // Waits until no child is left, orphaned mtools programs included. One still at work could
        // write to the image while fsck.fat and mtype are reading it.
        while (waitpid(-1, nullptr, 0) > 0) {
        }
        const std::string when = "round " + std::to_string(round) + ", " + strsignal(signal_number);
        // A signal that was held back must still end the program as that signal in the end; a
        // normal exit after the change would not pass.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << when;
        if (c.power_cut) {
            // The kill may come before or after the new entry counts, and the text replaced may be
            // a or b, so the two states are accepted in either order.
            expect_survived(image, where, World{a, other}, World{b, other}, when);
        } else {
            // Stricter than after a kill: even lost clusters count as a complaint here, because
            // the program had the time to finish its change.
            const ToolRun checked = fsck(image, where);
            EXPECT_TRUE(complaints(checked).empty()) << when << ":\n" << checked.output;
            const std::optional<std::string> config = mtype(image, where, "/CONFIG.SYS");
            EXPECT_TRUE(config == a || config == b) << when;
            EXPECT_EQ(mtype(image, where, "/OTHER.DAT"), other) << when;
            const ToolRun listed = mtools("mdir", image, where, {"-a", "::"});
            EXPECT_EQ(listed.output.find("QB7T"), std::string::npos) << when << "\n" << listed.output;
        }
        // All rounds use the same image, so damage from one would be reported again by those after
        // it.
        if (::testing::Test::HasFailure()) break;
    }
}

// Twelve rounds give each of the four signals in the second case three turns.
INSTANTIATE_TEST_SUITE_P(
    Signals, ReplaceSignalledAtRandom,
    ::testing::Values(SignalCase{"PowerCut", {SIGKILL}, true, make_fat16_disk, 12, 12345},
                      SignalCase{"Termination", {SIGTERM, SIGINT, SIGHUP, SIGUSR1}, false, make_floppy, 12, 54321}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Another program holding the image.

struct LockCase {
    const char* what;
    std::function<void(int fd)> hold; // on a descriptor of the test's own
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.what; }

class HeldImage : public ::testing::TestWithParam<LockCase> {};

// Such a lock belongs to the open file and not to the process, so it stands in the way of another
// open in this same process. An ordinary fcntl lock would not, and the drive would see nothing
// held.
void ofd_read_lock(int fd, off_t byte)
{
    // Cleared as a whole, because these lock commands demand that l_pid be 0.
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
}

TEST_P(HeldImage, IsRefusedUnlessForced)
{
    scratch::TempDir dir;
    const fs::path image = dir / "floppy.img";
    make_floppy(image);
    // Lives to the end of the test: closing it would release the lock and let the first open below
    // succeed.
    dos::Fd holder(::open(image.c_str(), O_RDWR));
    GetParam().hold(holder.get());
    std::string error;
    EXPECT_FALSE(ImageDrive::open(image.string(), {}, error));
    EXPECT_NE(error.find("in use by"), std::string::npos) << error;
    // The message has to name the way out, since the refusal can be overridden; the forced open
    // below succeeds while the lock is still held.
    EXPECT_NE(error.find("--force"), std::string::npos) << error;
    ImageDrive::Options forced;
    forced.force = true;
    auto drive = ImageDrive::open(image.string(), forced, error);
    EXPECT_TRUE(drive) << error;
}

// Two cases lock single bytes with fcntl and one uses flock. Linux keeps these two kinds apart, so
// a look at one of them would miss the other.
INSTANTIATE_TEST_SUITE_P(
    Holders, HeldImage,
    ::testing::Values(LockCase{"EmulatorWriting", [](int fd) { ofd_read_lock(fd, dos::QEMU_WRITE_PERMISSION_BYTE); }},
                      LockCase{"EmulatorForbiddingWriters", [](int fd) { ofd_read_lock(fd, dos::QEMU_WRITE_UNSHARED_BYTE); }},
                      LockCase{"WholeFileLock", [](int fd) { ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0); }}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ImageLock, OneWriterPerImageAndEmulatorsSeeIt)
{
    scratch::TempDir dir;
    const fs::path image = dir / "floppy.img";
    make_floppy(image);
    std::string error;
    auto first = ImageDrive::open(image.string(), {}, error);
    ASSERT_TRUE(first) << error;
    // Both opens come from the same process and the second is still refused, so the lock is not
    // one that a process shares with itself.
    EXPECT_FALSE(ImageDrive::open(image.string(), {}, error));
    EXPECT_NE(error.find("in use by another qb734"), std::string::npos) << error;

    // What an emulator probes before it writes: both bytes are held.
    dos::Fd probe(::open(image.c_str(), O_RDWR));
    for (off_t byte : {dos::QEMU_WRITE_PERMISSION_BYTE, dos::QEMU_WRITE_UNSHARED_BYTE}) {
        // Filled anew for each byte, because F_OFD_GETLK writes the lock it finds into the same
        // struct.
        struct flock lock {};
        // A write lock is asked about because it conflicts with read locks as well. Nothing is
        // locked by this: the answer is the lock in the way, here F_RDLCK, or F_UNLCK if the byte
        // were free.
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = byte;
        lock.l_len = 1;
        ASSERT_EQ(fcntl(probe.get(), F_OFD_GETLK, &lock), 0);
        EXPECT_EQ(lock.l_type, F_RDLCK) << "byte " << byte;
    }
    // The interpreter the program runs is handed the lock and counts as the same writer.
    EXPECT_TRUE(dos::adopt_drive(dos::export_hand_over(first->hand_over()), {image.string()}, error)) << error;
    // A descriptor on another file under the number handed over is refused.
    dos::HandOver handed = first->hand_over();
    dos::Fd elsewhere(::open((dir / "other").c_str(), O_RDWR | O_CREAT, 0600));
    // The fields begin with the descriptor number, up to the first comma; just that number is
    // exchanged and the rest kept, as "7,rest" would become "9,rest". The number is open, but on
    // another file, so checking that it is open would not be enough.
    handed.fields = std::to_string(elsewhere.get()) + handed.fields.substr(handed.fields.find(','));
    EXPECT_FALSE(dos::adopt_drive(dos::export_hand_over(handed), {image.string()}, error));
    EXPECT_NE(error.find("is not open in this program"), std::string::npos) << error;

    // Destroying the drive gives up its locks, and the last open shows that nothing of them stays
    // behind.
    first.reset();
    EXPECT_TRUE(ImageDrive::open(image.string(), {}, error)) << error;
}

TEST(ImageSetting, NamesTheImageAndItsPartition)
{
    scratch::TempDir dir;
    scratch::write_file(dir / "hdd.img", "x");
    // A file whose own name ends like a partition number, for the case where both readings are
    // possible.
    scratch::write_file(dir / "odd.img:3", "x");
    fs::create_directories(dir / "folder");
    struct Case {
        std::string value;
        // Empty when the setting must be refused; otherwise the path and the partition, with 0
        // when none is named.
        std::optional<std::pair<std::string, int>> expected;
    };
    const std::string d = dir.path().string() + "/";
    // The rules fixed here: a value that is a file's whole name is taken as that, and otherwise
    // one digit after the colon names a primary partition. So ":2" is taken, while ":5", ":12", a
    // bare colon, a missing file and a folder are refused.
    const Case cases[] = {
        {d + "hdd.img", std::pair{d + "hdd.img", 0}},
        {d + "hdd.img:2", std::pair{d + "hdd.img", 2}},
        {d + "odd.img:3", std::pair{d + "odd.img:3", 0}}, // a file of that very name
        {d + "hdd.img:5", std::nullopt},
        {d + "hdd.img:", std::nullopt},
        {d + "hdd.img:12", std::nullopt},
        {d + "missing.img:1", std::nullopt},
        {d + "folder", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto setting = dos::parse_image_setting(c.value);
        // ASSERT, because the lines below read c.expected whenever there is a setting; without
        // this match they could read an empty optional.
        ASSERT_EQ(setting.has_value(), c.expected.has_value()) << c.value;
        if (setting) {
            EXPECT_EQ(setting->path, c.expected->first) << c.value;
            EXPECT_EQ(setting->partition, c.expected->second) << c.value;
        }
    }
}

// ---------------------------------------------------------------------------
// The runner's private configuration.

TEST(Mtools, UserConfigurationCannotChangeWhatHappens)
{
    scratch::TempDir dir;
    const fs::path image = dir / "floppy.img";
    make_floppy(image);
    // A user's own configuration asking for lower-case names and long names.
    scratch::write_file(dir / ".mtoolsrc", "MTOOLS_LOWER_CASE=1\nMTOOLS_NO_VFAT=0\n");
    // mtools looks for .mtoolsrc in the home folder, so this makes it the user's file. The
    // variable below asks for the same by another way, and both are set before the runner is
    // created.
    scratch::EnvVar home("HOME", (dir.path()).string());
    scratch::EnvVar no_vfat("MTOOLS_NO_VFAT", "0");
    std::string error;
    auto tools = dos::Mtools::create(image.string(), 0, error);
    ASSERT_TRUE(tools) << error;
    scratch::write_file(dir / "host.txt", "x");
    ASSERT_TRUE(tools->run("mcopy", {(dir / "host.txt").string(), "::Mixed.Txt"}).ok());
    ASSERT_TRUE(tools->run("mcopy", {(dir / "host.txt").string(), "::UPPER.TXT"}).ok());
    // No long-name entry for the mixed-case name, and short names shown as stored.
    dos::Fd fd(::open(image.c_str(), O_RDONLY));
    const auto volume = dos::FatVolume::open(fd.get(), 0, error);
    ASSERT_TRUE(volume) << error;
    // Starts at -1, so that a count left unset fails the check and does not pass for 0.
    int long_names = -1;
    ASSERT_TRUE(volume->directory(0, error, &long_names));
    EXPECT_EQ(long_names, 0);
    const dos::MtoolsResult listed = tools->run("mdir", {"::"});
    ASSERT_TRUE(listed.ok()) << listed.err;
    // mdir pads the name to eight characters and adds a blank: three blanks and one make the four
    // after UPPER. Had the user's lower-case setting taken effect, the name would not stand here
    // in capitals.
    EXPECT_NE(listed.out.find("UPPER    TXT"), std::string::npos) << listed.out;
    // The tool runs and fails on a missing file: started stays true, the status is not 0 and the
    // tool's own words are kept. This sets it apart from a tool that could not be run at all.
    const dos::MtoolsResult failed = tools->run("mtype", {"::NONE.TXT"});
    EXPECT_TRUE(failed.started);
    EXPECT_NE(failed.status, 0);
    EXPECT_FALSE(failed.err.empty());
}

} // namespace
