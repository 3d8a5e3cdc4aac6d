// The way back that the README and the manual page give: after an
// installation on the sample, the backup copied back and the driver
// directory removed at the interpreter leave drive C: as it was.
#include "process.hpp"
#include "qb734_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

TEST(Undo, TheDocumentedLinesPutDriveCBack)
{
    scratch::TempDir temp;
    const fs::path sample = temp.path() / "sample";
    ASSERT_EQ(e2e::run_process({QB734_BINARY, "--sample", sample.string()}).status, 0);
    const fs::path drive_c = sample / "drive_c";
    const std::string before = scratch::read_file(drive_c / "CONFIG.SYS");
    const std::set<std::string> names_before = names_in(drive_c);

    std::ofstream(temp.path() / "install.keys") << "Down Enter Enter Space\n"; // default directory, then the completion
    e2e::ProcessOptions at_disk;
    at_disk.directory = (sample / "disk").string();
    at_disk.unset_env = {"COMSPEC"};
    at_disk.env = {{"QB734_DRIVE_C", drive_c.string()}};
    const e2e::ProcessResult installed =
        e2e::run_process({QB734_BINARY, "--headless", "--keys", (temp.path() / "install.keys").string(), "--quiet"},
                         at_disk);
    ASSERT_EQ(installed.status, 3) << installed.err; // the script ends back at the main menu
    ASSERT_NE(scratch::read_file(drive_c / "CONFIG.SYS"), before);
    ASSERT_TRUE(fs::exists(drive_c / "QBMEM" / "QMM.SYS"));

    for (const char* line : {"copy c:\\config.bak c:\\config.sys", "del c:\\qbmem\\*.*", "rd c:\\qbmem"}) {
        const e2e::ProcessResult undone = e2e::run_process({QB734_COMMAND_COM, "/c", line}, at_disk);
        EXPECT_EQ(undone.status, 0) << line << ": " << undone.out;
    }
    EXPECT_EQ(scratch::read_file(drive_c / "CONFIG.SYS"), before);
    std::set<std::string> expected = names_before;
    expected.insert("CONFIG.BAK"); // the backup stays
    EXPECT_EQ(names_in(drive_c), expected);
}

} // namespace
