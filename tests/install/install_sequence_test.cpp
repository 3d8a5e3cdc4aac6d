/*
 * Runs install_drivers on scripted keys against a temporary drive C and compares what it leaves:
 * the screen, the lines given to the interpreter, the files and the number in state_. A test
 * arranges the drive and the utility disk, pushes its keys, calls install() and then checks.
 * Leaving out the last key keeps a window open for inspection, and install() then gives false.
 * Table-driven tests reuse one fixture, so their loops reset screen, drive, recorded lines and
 * state_ themselves. Two tests fork a child that runs as an ordinary user and reports through its
 * exit code and a file.
 */
#include "install_fixture.hpp"

#include "install/install.hpp"
#include "pc/key_words.hpp"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace install_test {
namespace {

using test_support::snapshot;
using test_support::text_at;
namespace k = pc::keys;

// Names QMM.SYS in another directory than the one installed to, so the rewrite has an old driver
// line to drop from between two lines it must keep.
const std::string OLD_CONFIG = "FILES=20\r\nDEVICE=C:\\OLD\\QMM.SYS\r\nBUFFERS=15\r\n";
// The new driver line goes to the front, the old DEVICE line is gone, and FILES=20 and BUFFERS=15
// keep their order. Comparisons are byte for byte, so the space before the first CR LF counts.
const std::string NEW_CONFIG = "device = c:\\qbmem\\qmm.sys \r\nFILES=20\r\nBUFFERS=15\r\n";

// Compared as whole strings and in this order. The space at the end of each line is part of what
// the interpreter receives.
const std::vector<std::string> DRIVER_COPIES = {
    "copy qmm.sys c:\\qbmem\\qmm.sys ",
    "copy qdisk.sys c:\\qbmem\\qdisk.sys ",
    "copy qspool.exe c:\\qbmem\\qspool.exe ",
    "copy qmml.sys c:\\qbmem\\qmml.sys ",
};
// The assembled file is copied over CONFIG.SYS and then deleted. The failure test looks for
// element 0 alone as the sign that CONFIG.SYS was about to be overwritten.
const std::vector<std::string> REPLACE_CONFIG = {"copy c:\\qb4rvx.8@z  c:\\config.sys", "del c:\\qb4rvx.8@z"};

// Starts a test from a first installation: four drivers on the disk, an old CONFIG.SYS, and
// neither a backup nor a destination directory put there by this class.
class InstallSequence : public InstallFixture {
protected:
    void SetUp() override
    {
        // Has to come first: the two writes after it go through disk_ and drive_c_, which are
        // empty paths until the base has set them.
        InstallFixture::SetUp();
        put_driver_files_on_disk();
        write_file(drive_c_ / "CONFIG.SYS", OLD_CONFIG);
    }

    // Runs the sequence; true when it ended by itself, false when it was still
    // waiting for a key (the screen then shows what it waited in).
    bool install()
    {
        // The lambda's exit with status 3 is the exhausted key script. A program exit with another
        // status is thrown on and fails the test instead of passing for a waiting window.
        return !runs_out_of_keys([&] { install_drivers(&state_); });
    }

    // Compares every byte with the samples and finds names case-blind. It looks under qbmem only,
    // so a test that installs elsewhere has to make its own comparison.
    bool installed_files_whole() const
    {
        for (const auto& [name, bytes] : sample_driver_files()) {
            const auto file = find_case_blind(drive_c_, "qbmem/" + name);
            if (!file || read_file(*file) != bytes) return false;
        }
        return true;
    }

    // Handed to install_drivers by address. It is 1 before a run and 9 once the installation is
    // complete; after a failure or an early way out it must still be 1.
    int16_t state_ = 1;
};

TEST_F(InstallSequence, EnterAndOneKeyInstallEverything)
{
    // This one Enter accepts the default c:\qbmem. No key follows for the completion window, which
    // therefore stays on the screen for the checks below.
    push_key(k::ENTER);
    ASSERT_FALSE(install()) << "the completion window waits for a key";
    EXPECT_EQ(text_at(21, 6, 27), "  File copying completed.  ");
    EXPECT_EQ(text_at(21, 7, 18), "  Hit any key...  ");
    EXPECT_EQ(test_support::attr_at(21, 6), 0x70);
    // The state is already 9 while the window waits, so completion does not depend on the closing
    // key.
    EXPECT_EQ(state_, 9);

    // CONFIG.SYS is replaced only after the drivers are copied.
    std::vector<std::string> expected = {"mkdir c:\\qbmem", "copy c:\\config.sys c:\\config.bak"};
    // Appending both groups to one vector makes the comparison check their order as well as their
    // text.
    expected.insert(expected.end(), DRIVER_COPIES.begin(), DRIVER_COPIES.end());
    expected.insert(expected.end(), REPLACE_CONFIG.begin(), REPLACE_CONFIG.end());
    EXPECT_EQ(commands(), expected);
    EXPECT_EQ(read_file(drive_c_ / "CONFIG.SYS"), NEW_CONFIG);
    EXPECT_EQ(read_file(drive_c_ / "CONFIG.BAK"), OLD_CONFIG);
    EXPECT_TRUE(installed_files_whole());
    EXPECT_FALSE(find_case_blind(drive_c_, "qb4rvx.8@z"));

}

TEST_F(InstallSequence, AnyKeyClosesTheCompletionOverTheClearedScreen)
{
    // The same run with one key more: Enter accepts the directory and the space answers the
    // completion window, so the sequence returns by itself.
    push_key(k::ENTER);
    push_key(k::SPACE);
    ASSERT_TRUE(install());
    // A cell word holds the attribute in its high byte and the character in its low byte: 0x0720
    // is a space (20h) in attribute 07h, an empty cell.
    for (uint16_t c : snapshot()) ASSERT_EQ(c, 0x0720);
}

TEST_F(InstallSequence, EveryEarlyWayOutClosesItsWindowsAndChangesNothingFurther)
{
    // The flags describe the drive and disk before the run; commands and destination_left are what
    // must be found after it. The keys must lead right out of the sequence, with none missing.
    struct Case {
        const char* name;
        bool destination_has_driver;
        bool disk_has_qmm;
        bool earlier_backup;
        std::vector<uint16_t> keys;
        std::vector<std::string> commands;
        bool destination_left;
    };
    // The lists show how far a run gets. A conflict is asked before MD, so n leaves no line at
    // all. The disk is checked after MD, so the new directory stays. Escape in the backup question
    // comes later still, when the file being assembled has to be deleted too.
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
        // Leftovers of the previous case would change the dialogs: a driver in QBMEM brings up the
        // conflict, a CONFIG.BAK the backup question, and the keys would then answer the wrong
        // window.
        fs::remove_all(drive_c_ / "QBMEM");
        fs::remove(drive_c_ / "CONFIG.BAK");
        if (c.destination_has_driver) {
            fs::create_directory(drive_c_ / "QBMEM");
            write_file(drive_c_ / "QBMEM" / "QMM.SYS", "old");
        }
        if (c.earlier_backup) write_file(drive_c_ / "CONFIG.BAK", "earlier");
        if (!c.disk_has_qmm) fs::remove(disk_ / "qmm.sys");
        clear_commands();
        // Taken before the run, so that equality afterwards shows that the windows opened on the
        // way were closed and the cells behind them put back.
        const auto before = snapshot();
        for (uint16_t key : c.keys) push_key(key);
        state_ = 1;
        ASSERT_TRUE(install());
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(state_, 1);
        EXPECT_EQ(commands(), c.commands);
        EXPECT_EQ(read_file(drive_c_ / "CONFIG.SYS"), OLD_CONFIG);
        EXPECT_EQ(fs::exists(drive_c_ / "QBMEM"), c.destination_left);
        // The next case may need qmm.sys again, and the loop does not run SetUp between cases.
        if (!c.disk_has_qmm) put_driver_files_on_disk();
    }
}

TEST_F(InstallSequence, WrongDiskWindow)
{
    // Only qmm.sys decides whether this is the right disk. A missing qspool.exe gets past this
    // check and ends in the failure window of a later test.
    fs::remove(disk_ / "qmm.sys");
    push_key(k::ENTER);
    ASSERT_FALSE(install());
    EXPECT_EQ(text_at(33, 13, 24), "Incorrect disk.  QMM.SYS");
    EXPECT_EQ(text_at(33, 14, 26), "not found.  Hit any key...");
    // Attribute 1Fh is bright white on blue, unlike the 70h of the completion and failure windows.
    EXPECT_EQ(test_support::attr_at(33, 13), 0x1F);
    EXPECT_EQ(text_at(44, 11, 5), "ERROR");
}

// One way to fail: arrange spoils the drive, the disk or the interpreter, the keys lead to the
// failure window, and the remaining members say what the window and the drive must show.
struct FailureCase {
    const char* name;
    // Called after drive C has been emptied and CONFIG.SYS written, so what it adds is still there
    // when the run starts.
    std::function<void(const fs::path& drive_c, const fs::path& disk)> arrange;
    std::vector<uint16_t> keys; // up to the failure window, which is left waiting
    std::vector<std::string> lines; // the window's rows from 7 on: what failed, the host's reason, what it left
    std::optional<std::string> backup_after; // CONFIG.BAK afterwards; nullopt: none
    // Judged by the line for qmm.sys, the first of the four. It is therefore true as well when a
    // later driver is the one that fails.
    bool drivers_copied; // whether the copy lines ran
    // Null when the case has no such folder. Otherwise the test checks that the folder is still
    // there and that no file landed inside it.
    const char* folder_left_empty = nullptr; // a folder on drive C: at a name a copy was meant for
};

// Every way the installation can fail after the destination was accepted:
// the window says which step failed, CONFIG.SYS keeps every byte, the new
// file being assembled goes, and the installation is not counted as done.
TEST_F(InstallSequence, EveryFailureIsToldAndLeavesConfigSysWhole)
{
    // Enter accepts the directory, y and n answer the questions that an earlier CONFIG.BAK brings
    // up, and the name field opens. A case using these keys has to put that CONFIG.BAK there
    // first.
    const std::vector<uint16_t> new_backup_name = [] {
        std::vector<uint16_t> keys = {k::ENTER, key_for('y'), key_for('n')};
        // c:\config.bak has 13 characters, so 13 backspaces empty the field before the new name is
        // typed.
        for (int i = 0; i < 13; ++i) keys.push_back(k::BACKSPACE);
        for (char ch : std::string("c:\\nodir\\x.bak")) keys.push_back(key_for(ch));
        keys.push_back(k::ENTER);
        return keys;
    }();
    // Eight backspaces take away the default c:\qbmem, which has 8 characters; the typed path then
    // stands alone in the field.
    const auto destination = [](std::string_view typed) {
        std::vector<uint16_t> keys(8, k::BACKSPACE);
        for (char ch : typed) keys.push_back(key_for(ch));
        keys.push_back(k::ENTER);
        return keys;
    };
    // The cases follow the order of the work. The new CONFIG.SYS is assembled before the backup is
    // made, so its failure leaves no CONFIG.BAK. QSPOOL.EXE is third in the copy order, so by then
    // the backup exists and two copies have run. The window names as left behind only what this
    // run made: with QBMEM there beforehand, as in the QDISK.SYS case, it mentions just the
    // backup.
    const FailureCase cases[] = {
        {"a driver file missing on the utility disk", [](const fs::path&, const fs::path& disk) { fs::remove(disk / "qspool.exe"); },
         {k::ENTER},
         {"  the driver file QSPOOL.EXE could not", "  be copied.  C:\\CONFIG.SYS was not", "  changed.",
          "  It left the directory C:\\QBMEM", "  and the backup C:\\CONFIG.BAK."},
         OLD_CONFIG, true},
        {"a destination whose parent is missing: MD makes no parents, and nothing else is tried",
         [](const fs::path&, const fs::path&) {}, destination("c:\\nodir\\sub"),
         {"  the directory could not be made.", "  C:\\CONFIG.SYS was not changed; no", "  driver file was copied.",
          "  (the folder above it is missing)"},
         std::nullopt, false},
        {"a destination above the root, which DOS finds no path to", [](const fs::path&, const fs::path&) {},
         destination("c:\\..\\config.sys"),
         {"  the directory could not be made.", "  C:\\CONFIG.SYS was not changed; no", "  driver file was copied."},
         std::nullopt, false},
        {"an interpreter that carries out nothing: no directory, and no backup tried",
         [](const fs::path&, const fs::path&) { setenv("COMSPEC", "/bin/false", 1); },
         {k::ENTER},
         {"  the directory could not be made.", "  C:\\CONFIG.SYS was not changed; no", "  driver file was copied."},
         std::nullopt, false},
        {"a backup name in a folder that is not there",
         [](const fs::path& c, const fs::path&) { write_file(c / "CONFIG.BAK", "earlier"); }, new_backup_name,
         {"  the backup of C:\\CONFIG.SYS could not", "  be made.  C:\\CONFIG.SYS was not",
          "  changed; no driver file was copied.", "  (the folder above it is missing)", "  It left the directory C:\\QBMEM."},
         "earlier", false},
        {"a folder at a driver file's name in the destination",
         [](const fs::path& c, const fs::path&) { fs::create_directories(c / "QBMEM" / "QDISK.SYS"); },
         {k::ENTER, key_for('y')},
         {"  the driver file QDISK.SYS could not", "  be copied.  C:\\CONFIG.SYS was not", "  changed.",
          "  It left the backup C:\\CONFIG.BAK."},
         OLD_CONFIG, true, "QBMEM/QDISK.SYS"},
        {"a backup name that is a folder",
         [](const fs::path& c, const fs::path&) {
             // Needed to bring up the backup question; without an earlier backup the name field
             // would not open and the keys would go astray.
             write_file(c / "CONFIG.BAK", "earlier");
             // NODIR exists this time and the name itself is a folder, so the window must not add
             // the line about a missing folder above it.
             fs::create_directories(c / "NODIR" / "X.BAK");
         },
         new_backup_name,
         {"  the backup of C:\\CONFIG.SYS could not", "  be made.  C:\\CONFIG.SYS was not",
          "  changed; no driver file was copied.", "  It left the directory C:\\QBMEM."},
         "earlier", false, "NODIR/X.BAK"},
        {"the new CONFIG.SYS cannot be made",
         [](const fs::path& c, const fs::path&) { fs::create_directories(c / "QB4RVX.8@Z" / "IN"); },
         {k::ENTER},
         {"  the new C:\\CONFIG.SYS could not be", "  written.  C:\\CONFIG.SYS was not",
          "  changed; no driver file was copied.", "  It left the directory C:\\QBMEM."},
         std::nullopt, false},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::fresh_screen();
        // Brings back a driver file that an earlier case removed from the utility disk.
        put_driver_files_on_disk();
        // Empties the whole drive, since the cases also leave folders such as NODIR and QB4RVX.8@Z
        // behind.
        for (const fs::directory_entry& entry : fs::directory_iterator(drive_c_)) fs::remove_all(entry.path());
        write_file(drive_c_ / "CONFIG.SYS", OLD_CONFIG);
        c.arrange(drive_c_, disk_);
        clear_commands();
        state_ = 1;
        for (uint16_t key : c.keys) push_key(key);
        ASSERT_FALSE(install()) << "the failure window waits for a key";
        // One case points COMSPEC at /bin/false. The recorder is put back after every run so that
        // the next case is recorded again.
        setenv("COMSPEC", QB734_RECORDING_INTERPRETER, 1);

        EXPECT_EQ(state_, 1);
        EXPECT_EQ(text_at(35, 4, 6), "STATUS");
        EXPECT_EQ(text_at(17, 6, 26), "  The installation failed:");
        // The case's lines start on row 7, right under the heading on row 6. Each is padded to the
        // 42 columns read: "  changed." has 10 characters and needs 32 blanks.
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            const int row = 7 + static_cast<int>(i);
            // Blank up to the frame: nothing of an earlier text stands behind it.
            EXPECT_EQ(text_at(17, row, 42), c.lines[i] + std::string(42 - c.lines[i].size(), ' ')) << "row " << row;
        }
        // The prompt follows the last line directly, so its row moves with the text: row 10 after
        // three lines, row 12 after five.
        EXPECT_EQ(text_at(17, 7 + static_cast<int>(c.lines.size()), 16), "  Hit any key...");
        EXPECT_EQ(test_support::attr_at(17, 6), 0x70);

        EXPECT_EQ(read_file(drive_c_ / "CONFIG.SYS"), OLD_CONFIG);
        const std::optional<fs::path> backup = find_case_blind(drive_c_, "config.bak");
        // Comparing optionals keeps a missing backup apart from an empty one.
        EXPECT_EQ(backup ? std::optional<std::string>(read_file(*backup)) : std::nullopt, c.backup_after);
        const std::optional<fs::path> temporary = find_case_blind(drive_c_, "qb4rvx.8@z");
        // A folder under that name is allowed, because the last case puts one there itself to
        // block the file.
        EXPECT_FALSE(temporary && fs::is_regular_file(*temporary)) << "the new CONFIG.SYS being assembled is gone";
        const std::vector<std::string> ran = commands();
        EXPECT_EQ(std::count(ran.begin(), ran.end(), REPLACE_CONFIG[0]), 0) << "nothing was copied over CONFIG.SYS";
        // The copy of qmm.sys comes first, so this one line tells whether copying began.
        EXPECT_EQ(std::any_of(ran.begin(), ran.end(), [](const std::string& line) { return line.starts_with("copy qmm.sys "); }),
                  c.drivers_copied);
        // CONFIG.SYS still has its DEVICE line for C:\OLD\QMM.SYS here, and that must not count as
        // the driver being loaded.
        EXPECT_EQ(config_sys_loads_driver(), 0);
        if (c.folder_left_empty) {
            EXPECT_TRUE(fs::is_directory(drive_c_ / c.folder_left_empty));
            EXPECT_TRUE(fs::is_empty(drive_c_ / c.folder_left_empty)) << "nothing was copied into the folder";
        }
    }
}

// The copy over CONFIG.SYS is the last step: when the interpreter does not
// carry it out, the drivers are in place and the window says CONFIG.SYS was
// not replaced.
TEST_F(InstallSequence, ConfigSysNotReplacedAfterTheCopiesIsTold)
{
    // The interpreter stops carrying out lines once the drivers are copied.
    setenv("QB734_TEST_REFUSE_LINE", "copy c:\\qb4rvx.8@z", 1);
    // The refused text matches the copy of the assembled file, which comes after the four driver
    // copies, so those still run.
    push_key(k::ENTER);
    ASSERT_FALSE(install());
    // The environment belongs to the whole process; left set, the variable would make later tests
    // fail at the same line.
    unsetenv("QB734_TEST_REFUSE_LINE");
    // Four drivers in place are not enough: without the new CONFIG.SYS the state stays at 1.
    EXPECT_EQ(state_, 1);
    EXPECT_EQ(text_at(17, 7, 35), "  the driver files were copied, but");
    EXPECT_EQ(text_at(17, 8, 37), "  C:\\CONFIG.SYS could not be replaced");
    EXPECT_EQ(text_at(17, 9, 17), "  by the new one.");
    EXPECT_TRUE(installed_files_whole());
    EXPECT_EQ(read_file(drive_c_ / "CONFIG.SYS"), OLD_CONFIG);
    // The assembled file is removed even though the copy from it was refused.
    EXPECT_FALSE(find_case_blind(drive_c_, "qb4rvx.8@z"));
}

// One file that is present but closed to the user. With earlier_backup false there is no
// CONFIG.BAK, and the run must not create one.
struct UnreadableCase {
    const char* name;
    const char* unreadable; // its name on drive C, made unreadable to the user
    bool earlier_backup;
    // The message rows between the heading and the line about the directory left behind. The child
    // saves a fixed range of rows, which fits three lines here.
    std::vector<std::string> lines;
};

// Run as an ordinary user, for whom a file's mode is not bypassed: a
// CONFIG.SYS or CONFIG.BAK that is there but cannot be opened is not absent.
// The installation stops before any dialog or copy, and both keep their bytes.
TEST_F(InstallSequence, UnreadableConfigSysOrBakStopsWithBothKeptWhole)
{
    const std::vector<std::string> config_sys_lines = {"  C:\\CONFIG.SYS exists but cannot be",
                                                       "  read.  It was not changed; no driver", "  file was copied."};
    const UnreadableCase cases[] = {
        {"CONFIG.SYS, no backup yet", "CONFIG.SYS", false, config_sys_lines},
        {"CONFIG.SYS, an earlier backup", "CONFIG.SYS", true, config_sys_lines},
        {"CONFIG.BAK", "CONFIG.BAK", true,
         {"  C:\\CONFIG.BAK exists but cannot be", "  read.  Neither file was changed; no",
          "  driver file was copied."}},
    };
    // After the fork the child's screen lives in its own memory, so it writes the rows to a file
    // that the parent reads.
    const fs::path screen_rows = root_ / "screen.txt";
    // The child may be another user than the owner and has to enter and write in these
    // directories.
    for (const fs::path& dir : {root_, drive_c_, disk_}) fs::permissions(dir, fs::perms::all);
    const fs::path interpreter = interpreters_anyone_can_run();
    for (const UnreadableCase& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::fresh_screen();
        for (const fs::directory_entry& entry : fs::directory_iterator(drive_c_)) fs::remove_all(entry.path());
        write_file(drive_c_ / "CONFIG.SYS", OLD_CONFIG);
        if (c.earlier_backup) write_file(drive_c_ / "CONFIG.BAK", "earlier");
        // Taken away after the bytes are written, since an ordinary user could not fill the file
        // once its mode is empty.
        fs::permissions(drive_c_ / c.unreadable, fs::perms::none);
        clear_commands();
        push_key(k::ENTER);

        // Giving up root cannot be undone in the same process, so a child does it and the test
        // program keeps its rights.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            constexpr uid_t nobody = 65534;
            // The order matters: groups and group id have to change while the process is still
            // root, because setuid takes away the right to do so. A run that is not root goes on
            // as the user it is. _exit skips the parent's exit handlers and buffered output.
            if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(2);
            if (std::FILE* file = std::fopen((drive_c_ / c.unreadable).c_str(), "rb")) {
                std::fclose(file);
                _exit(3); // the mode does not keep this user out
            }
            if (access(interpreter.c_str(), X_OK) != 0) _exit(4); // a temporary folder this user cannot reach
            state_ = 1;
            const bool waiting = !install();
            std::string rows;
            // Rows 6 to 11 are the heading, three message lines, the line about the directory and
            // the prompt: six rows in all.
            for (int row = 6; row <= 11; ++row) rows += text_at(17, row, 42) + "\n";
            write_file(screen_rows, rows);
            // A failed expectation in the child would not reach the parent's test result, so the
            // outcome is reduced to the exit code.
            _exit(waiting && state_ == 1 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Done before the checks that can leave the test, so that the file can be read and removed
        // again.
        fs::permissions(drive_c_ / c.unreadable, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 3) GTEST_SKIP() << "no unprivileged user to run as";
        if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "the unprivileged user cannot reach " << interpreter;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the failure window waits and the installation is not counted";

        // The heading has 26 characters, and 16 blanks fill it up to the 42 columns the child
        // saved; the prompt below has 16 and takes 26.
        std::string expected = "  The installation failed:" + std::string(16, ' ') + "\n";
        for (const std::string& line : c.lines) expected += line + std::string(42 - line.size(), ' ') + "\n";
        const std::string left = "  It left the directory C:\\QBMEM."; // the one change, made before the check
        expected += left + std::string(42 - left.size(), ' ') + "\n";
        expected += "  Hit any key..." + std::string(26, ' ') + "\n";
        EXPECT_EQ(read_file(screen_rows), expected);
        EXPECT_EQ(read_file(drive_c_ / "CONFIG.SYS"), OLD_CONFIG);
        EXPECT_EQ(fs::exists(drive_c_ / "CONFIG.BAK"), c.earlier_backup);
        if (c.earlier_backup) {
            EXPECT_EQ(read_file(drive_c_ / "CONFIG.BAK"), "earlier");
        }
        EXPECT_FALSE(find_case_blind(drive_c_, "qb4rvx.8@z"));
        // The deletion of the assembled file runs on this way out too, just as after Escape in the
        // backup question.
        EXPECT_EQ(commands(), (std::vector<std::string>{"mkdir c:\\qbmem", "del c:\\qb4rvx.8@z"}))
            << "no backup, no copy, nothing over CONFIG.SYS";
    }
}

// Drive C: owned by an ordinary user who may search it but not list it
// (mode 0311), with CONFIG.SYS stored in lower case. The file is found by
// its spellings, few names or many: it is backed up and rewritten in place,
// and no second CONFIG.SYS appears beside it.
TEST_F(InstallSequence, DriveThatCannotBeListedStillFindsItsLowerCaseConfigSys)
{
    constexpr uid_t nobody = 65534;
    if (geteuid() != 0) GTEST_SKIP() << "the drive is given to an ordinary user, which needs root";
    const fs::path screen_row = root_ / "screen.txt";
    // Drive C is left out here because the loop gives it its own owner and mode.
    for (const fs::path& dir : {root_, disk_}) fs::permissions(dir, fs::perms::all);
    const fs::path interpreter = interpreters_anyone_can_run();
    for (const int crowd : {0, 3000}) {
        SCOPED_TRACE(std::to_string(crowd) + " other names");
        test_support::fresh_screen();
        fs::permissions(drive_c_, fs::perms::all);
        for (const fs::directory_entry& entry : fs::directory_iterator(drive_c_)) fs::remove_all(entry.path());
        write_file(drive_c_ / "config.sys", OLD_CONFIG);
        // Gives F10000.DAT to F12999.DAT, names that fit DOS's 8.3 form and differ from those the
        // installation uses.
        for (int i = 0; i < crowd; ++i) write_file(drive_c_ / ("F" + std::to_string(10000 + i) + ".DAT"), "");
        for (const fs::directory_entry& entry : fs::directory_iterator(drive_c_)) {
            // The child rewrites files as this owner. lchown acts on the entry itself and would
            // not follow a link.
            ASSERT_EQ(lchown(entry.path().c_str(), nobody, nobody), 0);
        }
        ASSERT_EQ(chown(drive_c_.c_str(), nobody, nobody), 0);
        // Mode 0311 gives the owner write and search but no read: a name can be opened or created
        // if it is known, but the directory cannot be listed. It is set last, after filling and
        // handing over the drive.
        fs::permissions(drive_c_, fs::perms(0311));
        push_key(k::ENTER);

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
            if (opendir(drive_c_.c_str()) != nullptr) _exit(3); // the mode must keep this user from listing
            if (access(interpreter.c_str(), X_OK) != 0) _exit(4); // a temporary folder this user cannot reach
            state_ = 1;
            const bool waiting = !install();
            write_file(screen_row, text_at(21, 6, 27));
            _exit(waiting && state_ == 9 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        fs::permissions(drive_c_, fs::perms::all);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 3) GTEST_SKIP() << "no unprivileged user to run as";
        if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "the unprivileged user cannot reach " << interpreter;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the installation completes";
        EXPECT_EQ(read_file(screen_row), "  File copying completed.  ");
        EXPECT_EQ(read_file(drive_c_ / "config.sys"), NEW_CONFIG);
        // On a file system that ignores case both spellings reach one file, so a CONFIG.SYS is
        // accepted when it is the same file as config.sys.
        EXPECT_FALSE(fs::exists(drive_c_ / "CONFIG.SYS") && !fs::equivalent(drive_c_ / "CONFIG.SYS", drive_c_ / "config.sys"))
            << "a second CONFIG.SYS beside the old one";
        ASSERT_TRUE(find_case_blind(drive_c_, "config.bak"));
        EXPECT_EQ(read_file(*find_case_blind(drive_c_, "config.bak")), OLD_CONFIG);
        EXPECT_TRUE(installed_files_whole());
        EXPECT_FALSE(find_case_blind(drive_c_, "qb4rvx.8@z"));
    }
}

struct DestinationCase {
    const char* typed;
    const char* stored;          // install_dir once accepted
    const char* host_dir;        // where the drivers land, under drive C ("" for its root)
    bool drivers_there_before;   // then the conflict is asked, and answered y
    const char* first_line;      // of the new CONFIG.SYS
    std::vector<std::string> lines_before_copies;
};

// A trailing backslash, or none, or the root: one directory for the conflict
// check, the copies, the driver line and the final check.
TEST_F(InstallSequence, TheTypedDirectoryIsOneDirectoryForEveryStep)
{
    const DestinationCase cases[] = {
        {"c:\\qbmem\\", "c:\\qbmem", "QBMEM", true, "device = c:\\qbmem\\qmm.sys ", {}},
        {"c:\\qbmem\\", "c:\\qbmem", "QBMEM", false, "device = c:\\qbmem\\qmm.sys ", {"mkdir c:\\qbmem"}},
        {"c:\\drivers\\ems\\", "c:\\drivers\\ems", "DRIVERS/EMS", true, "device = c:\\drivers\\ems\\qmm.sys ", {}},
        {"c:\\", "c:\\", "", false, "device = c:\\qmm.sys ", {}},
        {"c:\\", "c:\\", "", true, "device = c:\\qmm.sys ", {}},
    };
    for (const DestinationCase& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + (c.drivers_there_before ? ", drivers there" : ""));
        test_support::fresh_screen();
        for (const fs::directory_entry& entry : fs::directory_iterator(drive_c_)) fs::remove_all(entry.path());
        write_file(drive_c_ / "CONFIG.SYS", OLD_CONFIG);
        // An empty host_dir adds no name, so the path still means drive C's own directory.
        const fs::path host_dir = drive_c_ / c.host_dir;
        if (c.drivers_there_before) {
            fs::create_directories(host_dir);
            // "older" differs from the sample bytes, so a copy that did not happen shows in the
            // last comparison.
            for (const auto& [name, bytes] : sample_driver_files()) write_file(host_dir / name, "older");
        }
        clear_commands();
        state_ = 1;
        push_repeated(k::BACKSPACE, 8);
        push_text(c.typed);
        push_key(k::ENTER);
        // Pushed only when the conflict is asked. A y too many would answer the completion window,
        // and install() would return true.
        if (c.drivers_there_before) push_key(key_for('y'));
        ASSERT_FALSE(install());
        EXPECT_EQ(text_at(21, 6, 27), "  File copying completed.  ");
        EXPECT_EQ(state_, 9);
        EXPECT_STREQ(install_dir, c.stored);

        const std::string prefix = std::string(c.stored) + (std::string(c.stored).ends_with("\\") ? "" : "\\");
        std::vector<std::string> expected = c.lines_before_copies;
        expected.push_back("copy c:\\config.sys c:\\config.bak");
        for (const char* name : {"qmm.sys", "qdisk.sys", "qspool.exe", "qmml.sys"})
            expected.push_back("copy " + std::string(name) + " " + prefix + name + " ");
        expected.insert(expected.end(), REPLACE_CONFIG.begin(), REPLACE_CONFIG.end());
        EXPECT_EQ(commands(), expected);
        EXPECT_EQ(read_file(drive_c_ / "CONFIG.SYS"), std::string(c.first_line) + "\r\nFILES=20\r\nBUFFERS=15\r\n");
        for (const auto& [name, bytes] : sample_driver_files()) {
            const std::optional<fs::path> file = find_case_blind(host_dir, name);
            ASSERT_TRUE(file) << name;
            EXPECT_EQ(read_file(*file), bytes) << name;
        }
    }
}

TEST_F(InstallSequence, SecondInstallMeetsTheConflictAndBackupDialogs)
{
    push_key(k::ENTER);
    push_key(k::SPACE);
    ASSERT_TRUE(install());
    // Drops the lines of the first installation, so the comparison at the end covers the second
    // alone.
    clear_commands();
    state_ = 1;
    // Enter, conflict y, backup y, reminder y, completion key.
    for (uint16_t key : {k::ENTER, key_for('y'), key_for('y'), key_for('y'), k::SPACE}) push_key(key);
    ASSERT_TRUE(install());
    EXPECT_EQ(state_, 9);
    // Unchanged by the second run: the driver line from the first is replaced and does not appear
    // twice.
    EXPECT_EQ(read_file(drive_c_ / "CONFIG.SYS"), NEW_CONFIG);
    // The second backup overwrites the first and holds what the first installation wrote;
    // OLD_CONFIG is no longer on the drive.
    EXPECT_EQ(read_file(drive_c_ / "CONFIG.BAK"), NEW_CONFIG);
    // No mkdir this time, since the directory exists already.
    std::vector<std::string> expected = {"copy c:\\config.sys c:\\config.bak"};
    expected.insert(expected.end(), DRIVER_COPIES.begin(), DRIVER_COPIES.end());
    expected.insert(expected.end(), REPLACE_CONFIG.begin(), REPLACE_CONFIG.end());
    EXPECT_EQ(commands(), expected);
}

} // namespace
} // namespace install_test
