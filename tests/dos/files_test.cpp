// Functions 43h, 56h, 41h and 36h through the drive table.
#include "dos/services/dos.hpp"
#include "dos/drive/host.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

namespace {

// Runs the DOS file calls against a scratch host tree in which C: is mounted on tmp/c and the
// working directory is tmp/disk, so bare names such as qb734.exe resolve there. SetUp builds the
// tree before it enters the folder and sets the drive, and drives are reset before and after each
// test because the drive table is shared. The tests check both the returned code and the host
// files, since a refused call must also leave them as they were.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch::fs::create_directories(tmp / "c/QBMEM");
        scratch::fs::create_directories(tmp / "disk");
        scratch::fs::create_directories(tmp / "outside");
        scratch::write_file(tmp / "c/Config.Sys", "files=30\r\n");
        scratch::write_file(tmp / "disk/qb734.exe", "module");
        scratch::write_file(tmp / "outside/SECRET.TXT", "secret");
        // This link gives C: a path whose target lies outside the mounted folder; the tests expect
        // calls through it to fail.
        scratch::fs::create_directory_symlink(tmp / "outside", tmp / "c/OUT");
        cwd.emplace(tmp / "disk");
        dos::reset_drives();
        dos::set_drive('C', (tmp / "c").string());
    }
    void TearDown() override { dos::reset_drives(); }

    scratch::TempDir tmp;
    scratch::DriveEnvironment clean; // the QB734_DRIVE_* set_drive exports, put back
    // Optional because tmp/disk must exist before it can be entered; declared after tmp, so it is
    // destroyed first.
    std::optional<scratch::WorkingDirectory> cwd;
};

TEST_F(FilesTest, FileExistsForFilesAndDirectories)
{
    EXPECT_EQ(file_exists("c:\\config.sys"), 0);
    EXPECT_EQ(file_exists("C:\\QBMEM"), 0);
    EXPECT_EQ(file_exists("qb734.exe"), 0);
    EXPECT_EQ(file_exists("qb734.ovl"), -1);
    EXPECT_EQ(file_exists("c:\\qbmem\\qmm.sys"), -1);
    EXPECT_EQ(file_exists("d:\\config.sys"), -1);
    EXPECT_EQ(file_exists("c:\\out\\secret.txt"), -1);
    EXPECT_EQ(file_exists("..\\c\\config.sys"), -1);
}

TEST_F(FilesTest, RenameGivesTheNewNameAndNeverReplaces)
{
    EXPECT_EQ(rename_file("qb734.exe", "qb734.ovl"), 0);
    EXPECT_EQ(scratch::read_file(tmp / "disk/QB734.OVL"), "module");
    EXPECT_FALSE(scratch::fs::exists(tmp / "disk/qb734.exe"));

    // The source name is put back so that the next rename can fail for one reason alone, the
    // existing target.
    scratch::write_file(tmp / "disk/qb734.exe", "other");
    EXPECT_EQ(rename_file("qb734.exe", "qb734.ovl"), -1);
    EXPECT_EQ(scratch::read_file(tmp / "disk/QB734.OVL"), "module");
    EXPECT_EQ(scratch::read_file(tmp / "disk/qb734.exe"), "other");

    EXPECT_EQ(rename_file("missing.exe", "x.ovl"), -1);
    EXPECT_EQ(rename_file("qb734.exe", "..\\x.ovl"), -1);
    EXPECT_EQ(rename_file("qb734.exe", "c:\\out\\x.ovl"), -1);
    EXPECT_FALSE(scratch::fs::exists(tmp / "outside/X.OVL"));
}

TEST_F(FilesTest, DeleteRemovesFilesOnly)
{
    EXPECT_EQ(delete_file("c:\\CONFIG.SYS"), 0);
    EXPECT_FALSE(scratch::fs::exists(tmp / "c/Config.Sys"));
    EXPECT_EQ(delete_file("c:\\config.sys"), -1);
    EXPECT_EQ(delete_file("c:\\qbmem"), -1);
    EXPECT_TRUE(scratch::fs::is_directory(tmp / "c/QBMEM"));
    EXPECT_EQ(delete_file("c:\\out\\secret.txt"), -1);
    EXPECT_TRUE(scratch::fs::exists(tmp / "outside/SECRET.TXT"));
}

TEST_F(FilesTest, DiskFreeAnswersFfffForDrivesThatDoNotExist)
{
    scratch::fs::create_directories(tmp / "e");
    dos::set_drive('E', (tmp / "e").string());
    dos::set_drive('F', (tmp / "gone").string());
    dos::set_drive('A', (tmp / "c").string()); // A and B can never be mounted

    const uint16_t c = dos_disk_free(3);
    EXPECT_NE(c, 0xFFFF);
    // A value such as 00FEh would pass the check above, yet fail here.
    EXPECT_LT(c & 0xFF, 0xFE); // the probe looks at AL alone
    EXPECT_NE(dos_disk_free(5), 0xFFFF);
    // Counting starts at A = 1: D was not set, F's folder is absent, and 27 lies past Z.
    for (uint8_t drive : {1, 2, 4, 6, 25, 26, 27}) EXPECT_EQ(dos_disk_free(drive), 0xFFFF) << int(drive);

    const dos::DiskFree full = dos::disk_free(3);
    EXPECT_TRUE(full.valid);
    EXPECT_EQ(full.bytes_per_sector, 512);
    EXPECT_GT(full.total_clusters, 0);
    EXPECT_LE(full.available_clusters, full.total_clusters);
}

} // namespace
