// The program's own files ("w", "w+t"): created afresh, never written through
// what stood at the name; what else a drive may hold (read-only files, FIFOs,
// device names) and how the DOS services treat it.
#include "dos/services/dos.hpp"
#include "dos/drive/host.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = scratch::fs;

class OwnFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(tmp / "c");
        fs::create_directories(tmp / "outside");
        cwd.emplace(tmp.path());
        dos::reset_drives();
        dos::set_drive('C', (tmp / "c").string());
    }
    void TearDown() override
    {
        dos_close_all_streams();
        dos::reset_drives();
    }

    static bool write_text(const char* path, const char* mode, const char* text)
    {
        DosFile* file = dos_fopen(path, mode);
        if (!file) return false;
        const bool written = dos_fputs(text, file) == 0;
        return dos_fclose(file) == 0 && written;
    }

    scratch::TempDir tmp;
    scratch::DriveEnvironment clean; // the QB734_DRIVE_* set_drive exports, put back
    std::optional<scratch::WorkingDirectory> cwd;
};

struct Trap {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& tmp)> plant;
};

// Whatever stands at the name goes, and a new regular file with one link
// takes its place: nothing it pointed at is written.
TEST_F(OwnFilesTest, WritesCreateANewFileWhateverStoodAtTheName)
{
    const Trap traps[] = {
        {"hard link to a file outside", [](const fs::path& at, const fs::path& t) { fs::create_hard_link(t / "outside/target", at); }},
        {"symlink to CONFIG.SYS", [](const fs::path& at, const fs::path&) { fs::create_symlink("CONFIG.SYS", at); }},
        {"symlink to a file outside", [](const fs::path& at, const fs::path& t) { fs::create_symlink(t / "outside/target", at); }},
        {"dangling symlink", [](const fs::path& at, const fs::path& t) { fs::create_symlink(t / "outside/new", at); }},
        {"FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); }},
    };
    for (const Trap& trap : traps) {
        for (const auto& [dos_path, host_name, mode] :
             {std::tuple{"c:\\qb8@z.m3q", "QB8@Z.M3Q", "w"}, {"c:\\qb4rvx.8@z", "QB4RVX.8@Z", "w+t"}}) {
            SCOPED_TRACE(std::string(trap.name) + " at " + dos_path);
            scratch::write_file(tmp / "c/CONFIG.SYS", "files=30\r\n");
            scratch::write_file(tmp / "outside/target", "outside");
            trap.plant(tmp / "c" / host_name, tmp.path());
            EXPECT_TRUE(write_text(dos_path, mode, " "));
            EXPECT_EQ(scratch::read_file(tmp / "c/CONFIG.SYS"), "files=30\r\n");
            EXPECT_EQ(scratch::read_file(tmp / "outside/target"), "outside");
            EXPECT_FALSE(fs::exists(tmp / "outside/new"));
            struct stat st {};
            ASSERT_EQ(lstat((tmp / "c" / host_name).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(scratch::read_file(tmp / "c" / host_name), " ");
            EXPECT_EQ(delete_file(dos_path), 0);
        }
    }
}

TEST_F(OwnFilesTest, ARewrittenFileKeepsItsModeAndAReadOnlyOneIsRefused)
{
    scratch::write_file(tmp / "c/PRIV.TXT", "old");
    chmod((tmp / "c/PRIV.TXT").c_str(), 0600);
    EXPECT_TRUE(write_text("c:\\priv.txt", "w", "new"));
    struct stat st {};
    ASSERT_EQ(stat((tmp / "c/PRIV.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    scratch::write_file(tmp / "c/RO.TXT", "kept");
    chmod((tmp / "c/RO.TXT").c_str(), 0444);
    EXPECT_EQ(dos_fopen("c:\\ro.txt", "w"), nullptr);
    EXPECT_EQ(dos_fopen("c:\\ro.txt", "w+t"), nullptr);
    EXPECT_EQ(delete_file("c:\\ro.txt"), -1);
    EXPECT_EQ(scratch::read_file(tmp / "c/RO.TXT"), "kept");
    EXPECT_EQ(rename_file("c:\\ro.txt", "c:\\ro2.txt"), 0); // DOS renames a read-only file
    EXPECT_EQ(scratch::read_file(tmp / "c/RO2.TXT"), "kept");
}

// A FIFO, socket or device node is no DOS file: it does not exist for the
// program, and opening it neither blocks nor reads it.
TEST_F(OwnFilesTest, FifosAreNoFilesAndNeverBlock)
{
    ASSERT_EQ(mkfifo((tmp / "c/CONFIG.SYS").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((tmp / "QMM.SYS").c_str(), 0644), 0); // on the utility disk
    EXPECT_EQ(file_exists("c:\\config.sys"), -1);
    EXPECT_EQ(dos_fopen("c:\\config.sys", "r"), nullptr);
    EXPECT_EQ(dos_fopen("c:\\config.sys", "rb"), nullptr);
    EXPECT_EQ(dos_fopen("qmm.sys", "rb"), nullptr);
    EXPECT_EQ(file_exists("qmm.sys"), -1);
    EXPECT_EQ(delete_file("c:\\config.sys"), -1);
    struct stat st {};
    ASSERT_EQ(lstat((tmp / "c/CONFIG.SYS").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// NUL takes every write and keeps nothing; the other devices open nowhere;
// a device is no folder. None becomes a host file.
TEST_F(OwnFilesTest, DeviceNamesAreDevices)
{
    EXPECT_TRUE(write_text("c:\\nul", "w", "gone"));
    EXPECT_TRUE(write_text("c:\\qbmem\\..\\nul.txt", "w", "gone"));
    DosFile* empty = dos_fopen("nul", "r");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(dos_fgetc(empty), -1);
    dos_fclose(empty);
    for (const char* path : {"c:\\con", "c:\\prn.txt", "c:\\aux", "c:\\com2", "c:\\lpt2.bak", "c:\\clock$"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(dos_fopen(path, "w"), nullptr);
        EXPECT_EQ(file_exists(path), -1);
    }
    EXPECT_EQ(dos_fopen("c:\\nul\\qmm.sys", "w"), nullptr);
    EXPECT_EQ(file_exists("c:\\nul\\qmm.sys"), -1);
    scratch::write_file(tmp / "c/A.TXT", "a");
    EXPECT_EQ(rename_file("c:\\a.txt", "c:\\con"), -1);
    EXPECT_EQ(scratch::listing(tmp / "c"), std::vector<std::string>{"A.TXT"});
    EXPECT_EQ(scratch::listing(tmp / "outside"), std::vector<std::string>{});
}

} // namespace
