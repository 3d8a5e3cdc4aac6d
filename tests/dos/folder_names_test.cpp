// Case-blind lookups in host folders: the same names as a whole folder's
// reading gives, without reading a crowded folder, and a kept listing never
// older than the folder.
#include "dos/folder/folder_drive.hpp"
#include "dos/names/ascii.hpp"
#include "tests/support/scratch.hpp"

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

// What a reading of the whole folder finds for canonical: the exact name,
// else the lowest host name that reads as canonical in upper case.
std::optional<std::string> scanned(const fs::path& folder, const std::string& canonical)
{
    std::optional<std::string> best;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (dos::upper_ascii(name) == canonical && (!best || name < *best)) best = name;
    }
    return best;
}

std::optional<std::string> looked_up(dos::FolderNames& names, const fs::path& folder, const std::string& canonical)
{
    const dos::Fd fd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    return names.find(fd.get(), canonical, st);
}

void touch(const fs::path& path) { scratch::write_file(path, ""); }

TEST(FolderNames, CrowdedFolderIsNotReadAndGivesWhatAReadingGives)
{
    scratch::TempDir tmp;
    for (int i = 0; i < 3000; ++i) touch(tmp / ("F" + std::to_string(10000 + i) + ".DAT"));
    for (const char* name : {"Qm1.sYs", "qM1.SYS", "qm1.sys", "q2.Sy", "Q3.S", "q3.s", "@4.1"}) touch(tmp / name);
    fs::create_symlink("/etc/hostname", tmp / "lk.Tx");
    dos::FolderNames names;
    for (const char* canonical : {"QM1.SYS", "Q2.SY", "Q3.S", "@4.1", "LK.TX", "QM9.SYS", "F10007.DAT", "X"}) {
        SCOPED_TRACE(canonical);
        EXPECT_EQ(looked_up(names, tmp.path(), canonical), scanned(tmp.path(), canonical));
    }
    EXPECT_EQ(names.folder_reads(), 0u) << "a few spellings cost less than 3000 entries";
}

// The listing of a folder is kept only while the folder's times show that it
// is as it was read; a change within the same timestamp step is seen too.
TEST(FolderNames, KeptListingIsNeverOlderThanTheFolder)
{
    scratch::TempDir tmp;
    touch(tmp / "FILES.TXT");
    dos::FolderNames names;
    // Names of many letters in a small folder: a reading is cheaper.
    EXPECT_EQ(looked_up(names, tmp.path(), "CONFIG.SYS"), std::nullopt);
    const std::uint64_t reads = names.folder_reads();
    EXPECT_EQ(reads, 1u);
    touch(tmp / "config.sys"); // at once, most likely within the same timestamp step
    EXPECT_EQ(looked_up(names, tmp.path(), "CONFIG.SYS"), "config.sys");

    // Once the folder's times lie back far enough, its listing is kept...
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    EXPECT_EQ(looked_up(names, tmp.path(), "AUTOEXEC.BAT"), std::nullopt);
    EXPECT_EQ(looked_up(names, tmp.path(), "AUTOEXEC.BAT"), std::nullopt);
    EXPECT_EQ(looked_up(names, tmp.path(), "CONFIG.SYS"), "config.sys");
    EXPECT_EQ(names.folder_reads(), reads + 2) << "read once more, then kept";
    // ...until the folder changes.
    touch(tmp / "AutoExec.Bat");
    EXPECT_EQ(looked_up(names, tmp.path(), "AUTOEXEC.BAT"), "AutoExec.Bat");
    fs::remove(tmp / "config.sys");
    EXPECT_EQ(looked_up(names, tmp.path(), "CONFIG.SYS"), std::nullopt);
    std::vector<dos::FolderNames::Entry> entries;
    const dos::Fd fd(open(tmp.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(names.entries(fd.get(), entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].host, "AutoExec.Bat");
    EXPECT_EQ(entries[1].host, "FILES.TXT");
}

} // namespace
