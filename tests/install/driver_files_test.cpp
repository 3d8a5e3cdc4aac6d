/*
 * Tests the part of an install that handles the four driver files: asking before existing ones are
 * overwritten, copying them with DOS command lines, and checking afterwards that every one arrived
 * byte for byte. A typical test puts sample files on the utility disk, calls
 * check_driver_conflict, then copy_driver_files, then driver_file_not_installed, whose null result
 * means that all four match. The steps share the global install_dir, so a test that sets it must
 * do so before the first call. Dialogs are driven by queued keys, and runs_out_of_keys tells
 * whether the code was still waiting when the queue was empty.
 */
#include "install_fixture.hpp"

#include "install/install.hpp"
#include "pc/key_words.hpp"
#include "screen/windows.hpp"

#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace install_test {
namespace {

using test_support::char_at;
using test_support::text_at;
namespace k = pc::keys;

// Each pair holds the file's name as the tests write it and the upper-case spelling that
// driver_file_not_installed returns for it.
const std::pair<const char*, const char*> driver_names[] = {
    {"qmm.sys", "QMM.SYS"}, {"qdisk.sys", "QDISK.SYS"}, {"qspool.exe", "QSPOOL.EXE"}, {"qmml.sys", "QMML.SYS"}};

class DriverFiles : public InstallFixture {
protected:
    // Where c:\qbmem, the install_dir that SetUp leaves, lies on the host. The case differs on
    // purpose of lookup: DOS paths have to find QBMEM without regard to case. A test that changes
    // install_dir to another directory can't use this.
    fs::path destination() const { return drive_c_ / "QBMEM"; }

    // The destination as a successful copy leaves it.
    void put_driver_files_in_destination() const
    {
        fs::create_directories(destination());
        for (const auto& [name, bytes] : sample_driver_files()) write_file(destination() / name, bytes);
    }
};

struct DestinationCase {
    const char* name;
    bool make_directory;
    std::vector<const char*> files;
    bool asks;
};

// No key is queued, so a dialog shows itself by leaving the call waiting, while a call with no
// conflict returns 1 at once. A lone qmml.sys is no conflict, although it is copied with the
// others.
TEST_F(DriverFiles, ConflictIsAskedOnlyForTheThreeLookedFor)
{
    const DestinationCase cases[] = {
        {"no directory", false, {}, false},
        {"empty directory", true, {}, false},
        {"only qmml.sys", true, {"qmml.sys"}, false},
        {"qmm.sys", true, {"qmm.sys"}, true},
        {"qdisk.sys", true, {"qdisk.sys"}, true},
        {"qspool.exe", true, {"qspool.exe"}, true},
        {"names in upper case, as DOS stores them", true, {"QDISK.SYS"}, true},
        {"all four", true, {"qmm.sys", "qdisk.sys", "qspool.exe", "qmml.sys"}, true},
    };
    for (const DestinationCase& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::fresh_screen();
        // Files of the previous case would otherwise raise the question again, and "no directory"
        // needs the directory itself gone.
        fs::remove_all(destination());
        if (c.make_directory) fs::create_directory(destination());
        for (const char* file : c.files) write_file(destination() / file, "old");

        int16_t result = -1;
        const bool waiting = runs_out_of_keys([&] { result = check_driver_conflict(); });
        EXPECT_EQ(waiting, c.asks);
        if (c.asks) {
            // The two corner cells fix the frame at columns 25 to 66 and rows 10 to 14. The third
            // argument of text_at is a length: the title has 17 characters, each line of the
            // question 34, starting at column 27.
            EXPECT_EQ(char_at(25, 10), 0xC9);
            EXPECT_EQ(char_at(66, 14), 0xBC);
            EXPECT_EQ(text_at(38, 10, 17), "CONFLICT DETECTED");
            EXPECT_EQ(text_at(27, 12, 34), " Do you wish to overwrite existing");
            EXPECT_EQ(text_at(27, 13, 34), " files in the directory? (y/n/ESC)");
            EXPECT_EQ(test_support::attr_at(27, 12), scheme_of(SCHEME_DIALOG).normal);
        } else {
            EXPECT_EQ(result, 1);
        }
    }
}

struct AnswerCase {
    const char* name;
    std::vector<uint16_t> keys;
    int16_t result; // -2: still waiting when the keys ran out
};

// Enter counts as yes and Escape as no. One planted qmm.sys serves all the cases, since the call
// only asks and the copying is a separate step.
TEST_F(DriverFiles, ConflictDialogAnswers)
{
    const AnswerCase cases[] = {
        {"Enter", {k::ENTER}, 1},
        {"y", {key_for('y')}, 1},
        {"Y", {key_for('Y')}, 1},
        {"Escape", {k::ESC}, 0},
        {"n", {key_for('n')}, 0},
        {"N", {key_for('N')}, 0},
        {"other keys are ignored", {key_for('q'), k::function_key(1), k::SPACE, k::DOWN}, -2},
        {"Alt+Y and Alt+N carry no character", {0x1500, 0x3100}, -2},
        {"the answer after ignored keys counts", {key_for('q'), k::function_key(10), key_for('n')}, 0},
    };
    fs::create_directories(destination());
    write_file(destination() / "qmm.sys", "old");
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::fresh_screen();
        const std::vector<uint16_t> before = test_support::snapshot();
        for (uint16_t key : c.keys) push_key(key);
        // Stays -2 when the call never returns, which is how the table marks a case that is still
        // waiting.
        int16_t result = -2;
        const bool waiting = runs_out_of_keys([&] { result = check_driver_conflict(); });
        EXPECT_EQ(result, c.result);
        if (!waiting) {
            // The snapshot was taken before the call, so the dialog has to put back every cell it
            // covered, whichever answer closed it.
            EXPECT_EQ(test_support::snapshot(), before) << "the dialog closes";
        }
    }
}

// Files the person was never asked about are not overwritten.
TEST_F(DriverFiles, ConflictWithoutMemoryForTheDialogAbandons)
{
    fs::create_directories(destination());
    write_file(destination() / "qspool.exe", "old");
    const std::vector<uint16_t> before = test_support::snapshot();
    window_testing::fail_allocation(1);
    int16_t result = -1;
    // With no dialog to show, the call must return without waiting for a key, and with 0, the same
    // result as Escape or n.
    ASSERT_FALSE(runs_out_of_keys([&] { result = check_driver_conflict(); }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(test_support::snapshot(), before);
}

struct CopyCase {
    const char* install_dir;
    const char* dos_dir; // how the lines name the destination, with its separator
};

TEST_F(DriverFiles, CopyCommandLinesVerbatim)
{
    const CopyCase cases[] = {
        {"c:\\qbmem", "c:\\qbmem\\"},
        {"C:\\DRIVERS\\EMS", "C:\\DRIVERS\\EMS\\"},
        {"c:\\", "c:\\"},
        {"d:\\", "d:\\"},
    };
    put_driver_files_on_disk();
    mount_drive('D');
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.install_dir);
        // The log grows with every command, so the lines of the previous case have to go first.
        clear_commands();
        std::strcpy(install_dir, c.install_dir);
        copy_driver_files();
        EXPECT_STREQ(install_dir, c.install_dir) << "the copies name the directory the other steps name";
        const std::string dir = c.dos_dir;
        EXPECT_EQ(commands(), (std::vector<std::string>{
                                  "copy qmm.sys " + dir + "qmm.sys ",
                                  "copy qdisk.sys " + dir + "qdisk.sys ",
                                  "copy qspool.exe " + dir + "qspool.exe ",
                                  "copy qmml.sys " + dir + "qmml.sys ",
                              }));
    }
}

// The root's files are c:\qmm.sys and the rest: looked for, copied and checked there.
TEST_F(DriverFiles, TheRootIsOneDirectoryForEveryStep)
{
    put_driver_files_on_disk();
    std::strcpy(install_dir, "c:\\");
    write_file(drive_c_ / "QDISK.SYS", "old");
    EXPECT_TRUE(runs_out_of_keys([] { check_driver_conflict(); })) << "the conflict is asked about";
    // The question was left unanswered when the keys ran out, so its dialog may still be on the
    // screen.
    test_support::fresh_screen();
    copy_driver_files();
    EXPECT_EQ(driver_file_not_installed(), nullptr);
    for (const auto& [name, bytes] : sample_driver_files()) {
        // The old file was planted as QDISK.SYS and the samples have lower-case names, so the
        // result is looked up without regard to case.
        const std::optional<fs::path> copied = find_case_blind(drive_c_, name);
        ASSERT_TRUE(copied) << name;
        EXPECT_EQ(read_file(*copied), bytes) << name;
    }
}

TEST_F(DriverFiles, CopyBringsEveryFileWholeAndReplacesAnOldQmml)
{
    put_driver_files_on_disk();
    fs::create_directories(destination());
    write_file(destination() / "qmml.sys", "an older driver");
    // An old qmml.sys alone raises no question, so this returns 1 with no key queued, and the copy
    // then replaces the file.
    ASSERT_EQ(check_driver_conflict(), 1);

    copy_driver_files();
    for (const auto& [name, bytes] : sample_driver_files()) {
        const std::optional<fs::path> copied = find_case_blind(destination(), name);
        ASSERT_TRUE(copied) << name;
        EXPECT_EQ(read_file(*copied), bytes) << name;
    }
    EXPECT_EQ(driver_file_not_installed(), nullptr);
}

// An ordinary user who owns drive C: plants a set-user-ID program under a
// driver's name; root installs and agrees to overwrite it. The new program is
// root's, so it must not be set-user-ID or set-group-ID.
TEST_F(DriverFiles, OverwritingAnotherUsersSetIdProgramDropsThoseBits)
{
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    constexpr uid_t nobody = 65534;
    put_driver_files_on_disk();
    fs::create_directories(destination());
    const std::pair<const char*, mode_t> planted[] = {{"QSPOOL.EXE", 04755}, {"QMM.SYS", 06755}};
    for (const auto& [name, mode] : planted) {
        write_file(destination() / name, "planted");
        ASSERT_EQ(chown((destination() / name).c_str(), nobody, nobody), 0);
        // The mode is set after the owner because a change of owner can clear the set-ID bits.
        ASSERT_EQ(chmod((destination() / name).c_str(), mode), 0);
    }
    // Both planted names are among the three looked for, so the question comes up and needs an
    // answer.
    push_key(key_for('y'));
    ASSERT_EQ(check_driver_conflict(), 1);

    copy_driver_files();
    EXPECT_EQ(driver_file_not_installed(), nullptr);
    for (const auto& [name, mode] : planted) {
        struct stat st {};
        ASSERT_EQ(stat((destination() / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_uid, 0u) << name;
        // Masking with 07777 keeps the set-ID bits in the comparison: 06755 must have become 0755,
        // with the ordinary permissions unchanged.
        EXPECT_EQ(st.st_mode & 07777, mode & 0777) << name;
    }
}

TEST_F(DriverFiles, FailedCopyIsNotReportedAsInstalled)
{
    put_driver_files_on_disk();
    // The copy of this file has no source and must fail, while the other three succeed, so the
    // check has to name exactly this one.
    fs::remove(disk_ / "qspool.exe");
    fs::create_directories(destination());
    copy_driver_files();
    EXPECT_STREQ(driver_file_not_installed(), "QSPOOL.EXE");
}

struct InstalledCase {
    const char* name;
    // Damages one side after all four files have been put whole on both.
    std::function<void(const fs::path& destination, const fs::path& disk)> change;
    const char* not_installed; // the first file the check names; null when all four are whole
};

TEST_F(DriverFiles, InstalledOnlyWhenEveryFileIsIdentical)
{
    std::vector<InstalledCase> cases = {
        {"all four identical", [](const fs::path&, const fs::path&) {}, nullptr},
        {"a byte differs", [](const fs::path& d, const fs::path&) {
             std::string bytes = read_file(d / "qdisk.sys");
             // Turns the S of QDISK into s, so the length stays the same and only a comparison of
             // contents can notice.
             bytes[3] = static_cast<char>(bytes[3] ^ 0x20);
             write_file(d / "qdisk.sys", bytes);
         }, "QDISK.SYS"},
        {"cut at the Ctrl-Z, as a text copy would", [](const fs::path& d, const fs::path&) {
             const std::string bytes = read_file(d / "qmm.sys");
             // The sample has its first Ctrl-Z at offset 12, so 12 of its 19 bytes remain.
             write_file(d / "qmm.sys", bytes.substr(0, bytes.find('\x1A')));
         }, "QMM.SYS"},
        {"one byte longer", [](const fs::path& d, const fs::path&) {
             write_file(d / "qspool.exe", read_file(d / "qspool.exe") + "x");
         }, "QSPOOL.EXE"},
        {"both sides empty", [](const fs::path& d, const fs::path& disk) {
             // Two empty files are identical, so emptiness alone doesn't count as not installed.
             write_file(d / "qmml.sys", "");
             write_file(disk / "qmml.sys", "");
         }, nullptr},
        {"missing on the utility disk", [](const fs::path&, const fs::path& disk) { fs::remove(disk / "qmml.sys"); },
         "QMML.SYS"},
        {"two missing: the first is named", [](const fs::path& d, const fs::path&) {
             // Removed in the opposite order to the expected answer: the name comes from the order
             // of the check, where qdisk.sys precedes qmml.sys.
             fs::remove(d / "qmml.sys");
             fs::remove(d / "qdisk.sys");
         }, "QDISK.SYS"},
    };
    for (const auto& driver : driver_names) {
        const char* name = driver.first;
        // Adds one case per driver with just that file missing. The lambda keeps a copy of the
        // pointer, which stays valid because driver_names outlives the loop.
        cases.push_back({name, [name](const fs::path& d, const fs::path&) { fs::remove(d / name); }, driver.second});
    }
    for (const InstalledCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are rebuilt for each case, since some changes remove or empty files on the
        // utility disk too.
        put_driver_files_on_disk();
        fs::remove_all(destination());
        put_driver_files_in_destination();
        c.change(destination(), disk_);
        const char* not_installed = driver_file_not_installed();
        // Null becomes an empty string on both sides, because a std::string can't be built from
        // null and the names must be compared by content, not by pointer.
        EXPECT_EQ(not_installed ? std::string(not_installed) : "", c.not_installed ? c.not_installed : "");
    }
}

TEST_F(DriverFiles, InstalledCheckJoinsATrailingBackslashOnce)
{
    put_driver_files_on_disk();
    put_driver_files_in_destination();
    // The files lie in QBMEM as before, so null is returned only if the extra separator still
    // leads to them.
    std::strcpy(install_dir, "c:\\qbmem\\");
    EXPECT_EQ(driver_file_not_installed(), nullptr);
}

} // namespace
} // namespace install_test
