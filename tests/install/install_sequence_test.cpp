#include "install_fixture.hpp"

#include "install/install.hpp"
#include "pc/key_words.hpp"

#include <string>
#include <vector>

namespace install_test {
namespace {

using test_support::snapshot;
using test_support::text_at;
namespace k = pc::keys;

const std::string OLD_CONFIG = "FILES=20\r\nDEVICE=C:\\OLD\\QMM.SYS\r\nBUFFERS=15\r\n";
const std::string NEW_CONFIG = "device = c:\\qbmem\\qmm.sys \r\nFILES=20\r\nBUFFERS=15\r\n";

const std::vector<std::string> DRIVER_COPIES = {
    "copy qmm.sys c:\\qbmem\\qmm.sys ",
    "copy qdisk.sys c:\\qbmem\\qdisk.sys ",
    "copy qspool.exe c:\\qbmem\\qspool.exe ",
    "copy qmml.sys c:\\qbmem\\qmml.sys ",
};

class InstallSequence : public InstallFixture {
protected:
    void SetUp() override
    {
        InstallFixture::SetUp();
        put_driver_files_on_disk();
        write_file(drive_c_ / "CONFIG.SYS", OLD_CONFIG);
    }

    // Runs the sequence; true when it ended by itself, false when it was still
    // waiting for a key (the screen then shows what it waited in).
    bool install()
    {
        return !runs_out_of_keys([&] { install_drivers(&state_); });
    }

    bool installed_files_whole() const
    {
        for (const auto& [name, bytes] : sample_driver_files()) {
            const auto file = find_case_blind(drive_c_, "qbmem/" + name);
            if (!file || read_file(*file) != bytes) return false;
        }
        return true;
    }

    int16_t state_ = 1;
};

TEST_F(InstallSequence, EnterAndOneKeyInstallEverything)
{
    push_key(k::ENTER);
    ASSERT_FALSE(install()) << "the completion window waits for a key";
    EXPECT_EQ(text_at(21, 6, 27), "  File copying completed.  ");
    EXPECT_EQ(text_at(21, 7, 18), "  Hit any key...  ");
    EXPECT_EQ(test_support::attr_at(21, 6), 0x70);
    EXPECT_EQ(state_, 9);

    std::vector<std::string> expected = {
        "mkdir c:\\qbmem",
        "copy c:\\config.sys c:\\config.bak",
        "copy c:\\qb4rvx.8@z  c:\\config.sys",
        "del c:\\qb4rvx.8@z",
    };
    expected.insert(expected.end(), DRIVER_COPIES.begin(), DRIVER_COPIES.end());
    EXPECT_EQ(commands(), expected);
    EXPECT_EQ(read_file(drive_c_ / "CONFIG.SYS"), NEW_CONFIG);
    EXPECT_EQ(read_file(drive_c_ / "CONFIG.BAK"), OLD_CONFIG);
    EXPECT_TRUE(installed_files_whole());
    EXPECT_FALSE(find_case_blind(drive_c_, "qb4rvx.8@z"));

}

TEST_F(InstallSequence, AnyKeyClosesTheCompletionOverTheClearedScreen)
{
    push_key(k::ENTER);
    push_key(k::SPACE);
    ASSERT_TRUE(install());
    for (uint16_t c : snapshot()) ASSERT_EQ(c, 0x0720);
}

TEST_F(InstallSequence, EveryEarlyWayOutClosesItsWindowsAndChangesNothingFurther)
{
    struct Case {
        const char* name;
        bool destination_has_driver;
        bool disk_has_qmm;
        bool earlier_backup;
        std::vector<uint16_t> keys;
        std::vector<std::string> commands;
        bool destination_left;
    };
    const Case cases[] = {
        {"Escape in the path field", false, true, false, {k::ESC}, {}, false},
        {"conflict answered n", true, true, false, {k::ENTER, key_for('n')}, {}, true},
        {"conflict answered Escape", true, true, false, {k::ENTER, k::ESC}, {}, true},
        {"no qmm.sys on the disk, after any key", false, false, false, {k::ENTER, k::SPACE}, {"mkdir c:\\qbmem"}, true},
        {"Escape in the backup question", false, true, true, {k::ENTER, k::ESC}, {"mkdir c:\\qbmem", "del c:\\qb4rvx.8@z"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::fresh_screen();
        fs::remove_all(drive_c_ / "QBMEM");
        fs::remove(drive_c_ / "CONFIG.BAK");
        if (c.destination_has_driver) {
            fs::create_directory(drive_c_ / "QBMEM");
            write_file(drive_c_ / "QBMEM" / "QMM.SYS", "old");
        }
        if (c.earlier_backup) write_file(drive_c_ / "CONFIG.BAK", "earlier");
        if (!c.disk_has_qmm) fs::remove(disk_ / "qmm.sys");
        clear_commands();
        const auto before = snapshot();
        for (uint16_t key : c.keys) push_key(key);
        state_ = 1;
        ASSERT_TRUE(install());
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(state_, 1);
        EXPECT_EQ(commands(), c.commands);
        EXPECT_EQ(read_file(drive_c_ / "CONFIG.SYS"), OLD_CONFIG);
        EXPECT_EQ(fs::exists(drive_c_ / "QBMEM"), c.destination_left);
        if (!c.disk_has_qmm) put_driver_files_on_disk();
    }
}

TEST_F(InstallSequence, WrongDiskWindow)
{
    fs::remove(disk_ / "qmm.sys");
    push_key(k::ENTER);
    ASSERT_FALSE(install());
    EXPECT_EQ(text_at(33, 13, 24), "Incorrect disk.  QMM.SYS");
    EXPECT_EQ(text_at(33, 14, 26), "not found.  Hit any key...");
    EXPECT_EQ(test_support::attr_at(33, 13), 0x1F);
    EXPECT_EQ(text_at(44, 11, 5), "ERROR");
}

TEST_F(InstallSequence, FailedCopiesAreReportedNotCompleted)
{
    struct Case {
        const char* name;
        bool break_interpreter;
        const char* missing_on_disk;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a driver file missing on the utility disk", false, "qspool.exe", {"  the driver files were not copied."}},
        {"an interpreter that does nothing", true, nullptr,
         {"  the driver files were not copied.", "  C:\\CONFIG.SYS was not rewritten."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::fresh_screen();
        put_driver_files_on_disk();
        fs::remove_all(drive_c_ / "QBMEM");
        fs::remove(drive_c_ / "CONFIG.BAK");
        write_file(drive_c_ / "CONFIG.SYS", OLD_CONFIG);
        if (c.missing_on_disk) fs::remove(disk_ / c.missing_on_disk);
        if (c.break_interpreter) setenv("COMSPEC", "/bin/false", 1);
        state_ = 1;
        push_key(k::ENTER);
        ASSERT_FALSE(install());
        EXPECT_EQ(state_, 1);
        EXPECT_EQ(text_at(35, 4, 6), "STATUS");
        EXPECT_EQ(text_at(17, 6, 26), "  The installation failed:");
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(text_at(17, 7 + static_cast<int>(i), static_cast<int>(c.lines[i].size())), c.lines[i]);
        EXPECT_EQ(text_at(17, 10, 16), "  Hit any key...");
        EXPECT_EQ(test_support::attr_at(17, 6), 0x70);
        setenv("COMSPEC", QB734_RECORDING_INTERPRETER, 1);
    }
}

TEST_F(InstallSequence, SecondInstallMeetsTheConflictAndBackupDialogs)
{
    push_key(k::ENTER);
    push_key(k::SPACE);
    ASSERT_TRUE(install());
    clear_commands();
    state_ = 1;
    // Enter, conflict y, backup y, reminder y, completion key.
    for (uint16_t key : {k::ENTER, key_for('y'), key_for('y'), key_for('y'), k::SPACE}) push_key(key);
    ASSERT_TRUE(install());
    EXPECT_EQ(state_, 9);
    EXPECT_EQ(read_file(drive_c_ / "CONFIG.SYS"), NEW_CONFIG);
    EXPECT_EQ(read_file(drive_c_ / "CONFIG.BAK"), NEW_CONFIG);
    std::vector<std::string> expected = {
        "copy c:\\config.sys c:\\config.bak",
        "copy c:\\qb4rvx.8@z  c:\\config.sys",
        "del c:\\qb4rvx.8@z",
    };
    expected.insert(expected.end(), DRIVER_COPIES.begin(), DRIVER_COPIES.end());
    EXPECT_EQ(commands(), expected);
}

} // namespace
} // namespace install_test
