// Disk images in the drive table: the partition syntax, what is exported to
// children (the image's lock among it), --disk, and the refusals.
#include "dos/drive/drive_table.hpp"
#include "dos/drive/host.hpp"
#include "dos/drive/drive_lock.hpp"
#include "dos/image/image_drive.hpp"
#include "tests/dos/image_tools.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>

namespace {

// Gives each test its own temporary folder holding a partitioned FAT16 disk and a floppy image.
// The drive table is shared by the whole process and outlives a test object, so it is emptied both
// before and after each test.
class ImageTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dos::reset_drives();
        image_tools::make_fat16_disk(disk);
        image_tools::make_floppy(floppy);
    }
    // Runs before the members are destroyed, so the table lets go of its drives while the
    // temporary folder still exists.
    void TearDown() override { dos::reset_drives(); }

    static std::string env(const char* name)
    {
        const char* value = std::getenv(name);
        // The marker keeps a variable that is missing apart from one set to an empty string.
        return value ? value : "<unset>";
    }
    // The whole file at path on a drive, or the error's message.
    static std::string contents(const char* text)
    {
        std::unique_ptr<dos::File> file;
        // A failed open returns its message as the contents, so a comparison that fails shows why.
        if (const dos::DosError error = dos::open_file(text, dos::OpenMode::read, file); error != dos::DosError::none)
            return std::string(dos::message(error));
        std::string bytes(4096, '\0');
        // A negative count is raised to 0 before the cast; as a size_t it would be huge and make
        // resize throw. The single read takes at most 4096 bytes, ample for the few bytes these
        // tests store.
        bytes.resize(static_cast<std::size_t>(std::max(0L, file->read(bytes.data(), bytes.size()))));
        return bytes;
    }

    // Declared first because xdg, disk and floppy below build their paths from it; members are
    // initialised in order of declaration.
    scratch::TempDir tmp;
    scratch::DriveEnvironment clean;
    scratch::EnvVar xdg{"XDG_DATA_HOME", (tmp / "xdg").string()};
    scratch::EnvVar disk_env{"QB734_DISK", std::nullopt};
    scratch::EnvVar handed_disk{"QB734_HANDED_DISK", std::nullopt};
    const std::filesystem::path disk = tmp / "hdd.img";
    const std::filesystem::path floppy = tmp / "floppy.img";
    std::string error;
};

TEST_F(ImageTableTest, AnImageIsADriveWhoseLockChildrenInherit)
{
    scratch::write_file(tmp / "qmm.sys", "driver");
    const std::filesystem::path utility = tmp / "utility.img";
    image_tools::make_floppy(utility);
    for (const auto& image : {floppy, utility})
        ASSERT_EQ(image_tools::mtools("mcopy", image, {0, 1474560, 0}, {(tmp / "qmm.sys").string(), "::/QMM.SYS"}).status, 0);
    ASSERT_TRUE(dos::configure_drives({"C=" + disk.string() + ":1", "D=" + floppy.string()}, error,
                                      {false, utility.string(), {}}))
        << error;

    EXPECT_EQ(dos::drive_description('C'), "the image " + disk.string() + " (partition 1)");
    EXPECT_EQ(dos::drive_description('D'), "the image " + floppy.string());
    EXPECT_EQ(env("QB734_DRIVE_C"), disk.string() + ":1");
    EXPECT_EQ(env("QB734_DISK"), utility.string());
    // The image is handed over by a descriptor open on it, for writing, that stays open across exec.
    for (const char* name : {"QB734_HANDED_C", "QB734_HANDED_DISK"}) {
        // With a start position of 0, rfind can match only at the beginning, which makes this a
        // prefix test.
        ASSERT_EQ(env(name).rfind("image:", 0), 0u) << env(name);
        // Skips the six characters of "image:". atoi gives 0 when no number follows, and the next
        // check rejects that along with the standard streams 0 to 2.
        const int fd = std::atoi(env(name).c_str() + 6);
        ASSERT_GT(fd, 2) << name;
        EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << name;
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR) << name;
    }
    // A path without a drive is on the utility disk, here a floppy image.
    EXPECT_EQ(contents("qmm.sys"), "driver");
    EXPECT_EQ(contents("D:\\QMM.SYS"), "driver");

    // A second table on the same image (another qb734) is refused while this one holds it.
    std::string second;
    // This process already holds the image through the table, yet a separate open is still
    // refused, so no second process is needed. The message is checked too, since a failure of
    // another kind would also return no drive.
    EXPECT_FALSE(dos::ImageDrive::open(disk.string(), {}, second));
    EXPECT_NE(second.find("in use"), std::string::npos) << second;
}

// C: and D: on two partitions of one hard-disk image, as DOS often had
// them: one process holding both is one writer, not an image "in use".
TEST_F(ImageTableTest, TwoPartitionsOfOneImageAreTwoDrivesOfOneWriter)
{
    // The second partition starts where the first ends, 2048 + 32768 = 34816, and without a size
    // takes the rest: 34816 + 47104 = 81920 sectors of 512 bytes, which is 40 MiB.
    image_tools::make_disk(disk, 40, "label: dos\nstart=2048, size=32768, type=6\nstart=34816, type=6\n",
                           {{2048, 32768}, {34816, 47104}});
    auto write = [](const char* text, const char* bytes) {
        std::unique_ptr<dos::File> file;
        const dos::DosError opened = dos::open_file(text, dos::OpenMode::create, file);
        return opened == dos::DosError::none && file->write(bytes, std::strlen(bytes)) && file->commit() == dos::DosError::none;
    };
    {
        SCOPED_TRACE("qb734's own table");
        ASSERT_TRUE(dos::configure_drives({"C=" + disk.string() + ":1", "D=" + disk.string() + ":2"}, error, {}))
            << error;
        EXPECT_TRUE(write("C:\\ON_C.TXT", "c"));
        EXPECT_TRUE(write("D:\\ON_D.TXT", "d"));
        EXPECT_EQ(contents("C:\\ON_C.TXT"), "c");
        EXPECT_EQ(contents("D:\\ON_D.TXT"), "d");
        std::string second;
        EXPECT_FALSE(dos::ImageDrive::open(disk.string(), {}, second)) << "another program is still kept off";
    }
    {
        SCOPED_TRACE("the standalone interpreter, claiming both for one COPY");
        // Gives up the hold that the table of the block above has on the image; the claim below
        // could not be tested while that lasted.
        dos::reset_drives();
        scratch::EnvVar c("QB734_DRIVE_C", disk.string() + ":1");
        scratch::EnvVar d("QB734_DRIVE_D", disk.string() + ":2");
        // With no descriptor handed over, the image has to be claimed through the path settings
        // alone.
        scratch::EnvVar not_handed_c("QB734_HANDED_C", std::nullopt);
        scratch::EnvVar not_handed_d("QB734_HANDED_D", std::nullopt);
        dos::load_drives_from_environment();
        // Names a file on each partition in one claim, so the second drive must not find the image
        // in use by the first. The claim lasts until the end of this block.
        const dos::DriveClaim claim({"C:\\ON_C.TXT", "D:\\FROM_C.TXT"}, std::chrono::milliseconds(50));
        ASSERT_TRUE(claim.granted());
        EXPECT_TRUE(write("D:\\FROM_C.TXT", "c"));
        std::string second;
        EXPECT_FALSE(dos::ImageDrive::open(disk.string(), {}, second)) << "held while the command runs";
    }
    {
        std::string writer;
        // The drive opened here is a temporary, gone by the end of this statement, so it is not
        // what denies the create below.
        EXPECT_TRUE(dos::ImageDrive::open(disk.string(), {}, writer)) << "given back after the command: " << writer;
        std::unique_ptr<dos::File> file;
        // C: is still in the table loaded above; only the claim has ended.
        EXPECT_EQ(dos::open_file("C:\\LATER.TXT", dos::OpenMode::create, file), dos::DosError::access_denied)
            << "between two commands the interpreter only looks";
    }
    // Spelling out std::pair in the first element fixes the list's type, so the second can be a
    // plain braced pair.
    for (const auto& [partition, name] : {std::pair{1, "/ON_C.TXT"}, {2, "/FROM_C.TXT"}}) {
        std::string why;
        auto drive = dos::ImageDrive::open(disk.string(), {partition, true, false}, why);
        ASSERT_TRUE(drive) << why;
        EXPECT_TRUE(image_tools::complaints(image_tools::fsck(disk, drive->location())).empty()) << partition;
        // Read by mtools at each partition's own location, which shows that the drives' writes
        // landed in the right file system.
        EXPECT_EQ(image_tools::mtype(disk, drive->location(), name), std::optional<std::string>("c")) << name;
    }
}

TEST_F(ImageTableTest, SettingsThatNameNoUsableImageAreRefused)
{
    scratch::write_file(tmp / "text.txt", "not a disk");
    const struct {
        std::vector<std::string> drives;
        std::string disk;
        const char* says;
    } cases[] = {
        {{"C=" + disk.string() + ":2"}, "", "partition 2"},
        {{"C=" + (tmp / "text.txt").string()}, "", "--drive C="},
        {{"C=" + (tmp / "missing.img").string()}, "", "no such directory or disk image"},
        {{"C=" + (tmp / "missing.img").string() + ":1"}, "", "no such directory or disk image"},
        // A logical drive's number, or none at all: the image is there, the partition cannot be.
        {{"C=" + disk.string() + ":5"}, "", "only the primary partitions 1 to 4"},
        {{"C=" + disk.string() + ":0"}, "", "only the primary partitions 1 to 4"},
        {{}, (tmp / "missing.img").string(), "--disk"},
        {{}, (tmp / "text.txt").string(), "--disk"},
    };
    for (const auto& c : cases) {
        // Each case starts with an empty table and no message, so text left by an earlier case
        // cannot satisfy the search below.
        dos::reset_drives();
        error.clear();
        EXPECT_FALSE(dos::configure_drives(c.drives, error, {false, c.disk, {}})) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

} // namespace
