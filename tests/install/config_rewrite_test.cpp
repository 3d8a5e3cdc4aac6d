/*
 * Checks how CONFIG.SYS is rewritten to load the driver: assemble_config_sys backs up the old file
 * and builds the new one in a temporary file, then replace_config_sys copies that over CONFIG.SYS
 * or discard_config_sys drops it. The tests set up drive C, answer the backup dialogs with queued
 * keys and compare files byte for byte, along with the recorded command lines. Failures are
 * brought about for real, with a file size limit, a small or read-only tmpfs and an unreadable
 * file. What they share is that CONFIG.SYS keeps its old bytes unless the final copy worked, and
 * that no temporary file is left behind.
 */
#include "install_fixture.hpp"

#include "dos/drive/host.hpp"
#include "install/install.hpp"
#include "pc/key_words.hpp"
#include "tests/support/config_sys_model.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace install_test {
namespace {

using namespace std::string_literals;
namespace k = pc::keys;

// The blank before the line end belongs to the line: config_sys_loads_driver does not accept the
// line without it. The directory is the one the rewrite uses when a test sets no other.
const std::string DRIVER_LINE = "device = c:\\qbmem\\qmm.sys \r\n";
const char* const COPY_TO_BAK = "copy c:\\config.sys c:\\config.bak";
// The two blanks are part of the expected line. The same text also tells the test interpreter
// which line to refuse, so it has to match exactly.
const char* const COPY_OVER_CONFIG = "copy c:\\qb4rvx.8@z  c:\\config.sys";
const char* const DELETE_TEMPORARY = "del c:\\qb4rvx.8@z";

// The rewrite as the installation finishes it once the drivers are in place.
int16_t assemble_and_replace()
{
    const int16_t assembled = assemble_config_sys();
    // 0 means there was no old CONFIG.SYS and 1 that there was one; in both cases a new file is
    // waiting. After Escape or a failure there is none, so nothing may be copied.
    if (assembled == 0 || assembled == 1) replace_config_sys();
    return assembled;
}

// Gives the tests a drive C with known contents and a way to see whether the temporary file is
// still there.
class ConfigRewrite : public InstallFixture {
protected:
    fs::path config_sys() const { return drive_c_ / "CONFIG.SYS"; }
    fs::path config_bak() const { return drive_c_ / "CONFIG.BAK"; }
    // Looks for the name without regard to case, so the file is found however it was spelled when
    // created.
    bool temporary_left() const { return find_case_blind(drive_c_, "qb4rvx.8@z").has_value(); }

    // A fresh drive C holding only the given CONFIG.SYS (none for nullopt).
    void drive_c_holds(const std::optional<std::string>& config) const
    {
        // Everything goes, CONFIG.BAK included, so the next backup counts as the first and opens
        // no window.
        for (const fs::directory_entry& entry : fs::directory_iterator(drive_c_)) fs::remove_all(entry.path());
        if (config) write_file(config_sys(), *config);
    }
};

struct RewriteCase {
    const char* name;
    std::optional<std::string> old_file; // nullopt: no CONFIG.SYS
    std::string new_file;
    // What assemble_config_sys returns: 0 without an old file, 1 with one, even an empty one.
    int16_t result;
};

TEST_F(ConfigRewrite, NewFileByteForByte)
{
    // Far longer than a line buffer would be; it must come through whole, not cut or split.
    const std::string long_line = "rem " + std::string(10000, 'x') + "\r\n";
    // The pattern across the 160th byte, where a line read in pieces would be cut.
    const std::string straddling = std::string(155, 'x') + "QMM.SYS\r\n";
    // A line is dropped when qmm.sys occurs anywhere in it, in capitals or not: myqmm.sys matches,
    // qmml.sys does not. Ctrl-Z ends the old file, and what stands before it on its line is kept.
    // Only a CR directly before a LF belongs to the line end, so "last" CR CR LF keeps one CR.
    // Literals with NUL bytes need the s suffix, or they would end at the first NUL; those with a
    // hex escape are split where the next letter would be read as another hex digit.
    const RewriteCase cases[] = {
        {"absent", std::nullopt, DRIVER_LINE, 0},
        {"empty", "", DRIVER_LINE, 1},
        {"one line", "files=20\r\n", DRIVER_LINE + "files=20\r\n", 1},
        {"the driver line in capitals in the middle",
         "files=20\r\nDEVICE=C:\\QBMEM\\QMM.SYS\r\nbuffers=30\r\n", DRIVER_LINE + "files=20\r\nbuffers=30\r\n", 1},
        {"qmml.sys lines are kept", "device=c:\\qbmem\\qmml.sys\r\nDEVICE=C:\\QMML.SYS /X\r\n",
         DRIVER_LINE + "device=c:\\qbmem\\qmml.sys\r\nDEVICE=C:\\QMML.SYS /X\r\n", 1},
        {"a remark naming qmm.sys is dropped", "rem qmm.sys goes first\r\nfiles=20\r\n", DRIVER_LINE + "files=20\r\n",
         1},
        {"a longer name ending in qmm.sys is dropped", "device=c:\\old\\myqmm.sys\r\nfiles=20\r\n",
         DRIVER_LINE + "files=20\r\n", 1},
        {"an earlier driver line at the top", "device = d:\\ems\\qmm.sys \r\nfiles=20\r\n",
         DRIVER_LINE + "files=20\r\n", 1},
        {"no final line feed", "files=20\r\nbuffers=30", DRIVER_LINE + "files=20\r\nbuffers=30", 1},
        {"no final line feed on a dropped line", "files=20\r\nrem qmm.sys", DRIVER_LINE + "files=20\r\n", 1},
        {"line feeds alone get their carriage return", "files=20\nbuffers=30\n",
         DRIVER_LINE + "files=20\r\nbuffers=30\r\n", 1},
        {"an empty line is kept", "files=20\r\n\r\nbuffers=30\r\n", DRIVER_LINE + "files=20\r\n\r\nbuffers=30\r\n",
         1},
        {"Ctrl-Z ends the old file", "files=20\r\n\x1A" "device=x.sys\r\n", DRIVER_LINE + "files=20\r\n", 1},
        {"Ctrl-Z inside a line", "files=20\r\nbuf\x1A" "fers=30\r\n", DRIVER_LINE + "files=20\r\nbuf", 1},
        {"a lone CR stays inside its line", "files=20\rbuffers=30\r\nlast\r\r\n",
         DRIVER_LINE + "files=20\rbuffers=30\r\nlast\r\r\n", 1},
        {"a lone CR at the very end", "files=20\r", DRIVER_LINE + "files=20\r", 1},
        {"NUL bytes are kept with the rest of their line", "device=a.sys\0 /x\0\0 /y\r\nfiles=20\r\n"s,
         DRIVER_LINE + "device=a.sys\0 /x\0\0 /y\r\nfiles=20\r\n"s, 1},
        {"qmm.sys behind a NUL still drops the line", "rem\0 qmm.sys\r\nfiles=20\r\n"s, DRIVER_LINE + "files=20\r\n",
         1},
        {"a 10,000-character line is kept whole", "files=20\r\n" + long_line, DRIVER_LINE + "files=20\r\n" + long_line,
         1},
        {"a 10,000-character line ending in qmm.sys is dropped",
         "rem " + std::string(10000, 'x') + "\\qmm.sys\r\nfiles=20\r\n", DRIVER_LINE + "files=20\r\n", 1},
        {"qmm.sys across the first 160 bytes of a line", straddling + "files=20\r\n", DRIVER_LINE + "files=20\r\n",
         1},
        {"a binary file, up to its first Ctrl-Z",
         "MZ\x90\0\x03\0\0\0\x04\0\n\xFF\xFE\r\x1B\x7F\xC9\xCD\xBB\0\x1A\0rest qmm.sys\r\n"s,
         DRIVER_LINE + "MZ\x90\0\x03\0\0\0\x04\0\r\n\xFF\xFE\r\x1B\x7F\xC9\xCD\xBB\0"s, 1},
    };
    for (const RewriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        drive_c_holds(c.old_file);
        // -2 is none of the results expected here, so a call that never sets the result cannot
        // pass.
        int16_t result = -2;
        ASSERT_FALSE(runs_out_of_keys([&] { result = assemble_and_replace(); })) << "the first backup asks nothing";
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(read_file(config_sys()), c.new_file);
        EXPECT_FALSE(temporary_left());
        // The backup holds the old file as it was, including what follows a Ctrl-Z and the lines
        // the rewrite drops.
        if (c.old_file) {
            EXPECT_EQ(read_file(config_bak()), *c.old_file) << "the old file, backed up byte for byte";
        }
        EXPECT_EQ(config_sys_loads_driver(), 1);
    }
}

// The old file is read, and the new one written, a block at a time, and a
// line mentioning the driver is cut off the new file again once it is seen:
// lines and marks across every block edge, and lines longer than any block,
// against the tests' own model of the rewrite.
TEST_F(ConfigRewrite, LinesAcrossBlockEdgesAndLongerThanAnyBlock)
{
    constexpr std::size_t BLOCK = 65536; // the larger of the reading and writing blocks
    // One full block of a single letter; three in a row make a line that touches several blocks
    // wherever they begin.
    const std::string x(BLOCK, 'x');
    const auto filler = [](std::size_t n) { return std::string(n, 'f'); };
    // The lengths place the critical bytes on the edge at 65536. With "files=20" CR LF, BLOCK - 20
    // fillers, CR LF and "rem \" in front, 65533 bytes are used: "qmm" ends the first block and
    // ".sys" starts the second. With BLOCK - 4 fillers "qmm." ends the block, but a line end
    // follows before "sys", so the line is kept.
    const struct {
        const char* name;
        std::string old_file;
    } cases[] = {
        {"CR at a block's end, LF at the next one's start", filler(BLOCK - 1) + "\r\nfiles=20\r\n"},
        {"a lone CR at a block's end", filler(BLOCK - 1) + "\rfiles=20\r\n"},
        {"Ctrl-Z at a block's start", filler(BLOCK) + "\x1Arem qmm.sys\r\n"},
        {"Ctrl-Z at a block's end", filler(BLOCK - 1) + "\x1A" "files=20\r\n"},
        {"qmm.sys across two blocks", filler(BLOCK - 3) + "QmM.sYs\r\nfiles=20\r\n"},
        {"qmm.sys across two blocks, the line starting in the first",
         "files=20\r\n" + filler(BLOCK - 20) + "\r\nrem \\qmm.sys /x\r\nbuffers=30\r\n"},
        {"qmm.sys across CR LF pairs that the reading shortens", std::string(BLOCK / 2, '\r') + "\n" +
             std::string(BLOCK / 2 - 1, '\r') + "\nqmm.sys\r\nlast\r\n"},
        {"a piece of qmm.sys at a block's end, the line kept", filler(BLOCK - 4) + "qmm.\r\nsys\r\n"},
        {"a line three blocks long, kept", "files=20\r\n" + x + x + x + "\r\nlast"},
        {"a line three blocks long naming qmm.sys at its end",
         "files=20\r\n" + x + x + x + "\\QMM.SYS\r\nbuffers=30\r\n"},
        {"a line three blocks long naming qmm.sys in its middle, NULs around",
         "files=20\r\n" + x + std::string(1000, '\0') + "qmm.sys" + x + x + "\r\nlast\r\n"},
        {"a line three blocks long naming qmm.sys, the last line without LF", "files=20\r\n" + x + x + x + "qmm.sys"},
        {"two long dropped lines in turn, then a long kept one",
         x + "qmm.sys\r\n" + x + x + "qmm.sys\r\n" + x + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drive_c_holds(c.old_file);
        int16_t result = -2;
        ASSERT_FALSE(runs_out_of_keys([&] { result = assemble_and_replace(); }));
        EXPECT_EQ(result, 1);
        // Compared with == inside EXPECT_TRUE, so a failure prints the message below and not two
        // texts of up to some 200,000 characters.
        EXPECT_TRUE(read_file(config_sys()) == test_support::rewritten_config_sys(c.old_file, "c:\\qbmem\\"))
            << "the new CONFIG.SYS differs from the model";
        EXPECT_FALSE(temporary_left());
    }
}

// What becomes of the waiting file: copied over CONFIG.SYS, thrown away, or a copy that the
// interpreter refuses.
enum class Finish { replace, discard, replace_refused };

struct WaitingCase {
    const char* name;
    Finish finish;
    // Not looked at for discard, where replace_config_sys is not called.
    int16_t replaced; // replace_config_sys's result
    bool config_is_new;
};

// Until the drivers are in place the new file waits in its temporary file and
// CONFIG.SYS keeps every byte; then it is copied over CONFIG.SYS, or thrown
// away, and either way the temporary file goes.
TEST_F(ConfigRewrite, NewFileWaitsUntilReplacedOrDiscarded)
{
    // The old driver line names another directory, so the new file must both lose that line and
    // gain its own at the top.
    const std::string old_config = "files=20\r\ndevice=c:\\old\\qmm.sys\r\n";
    const std::string new_config = DRIVER_LINE + "files=20\r\n";
    const WaitingCase cases[] = {
        {"replaced", Finish::replace, 1, true},
        {"discarded", Finish::discard, -2, false},
        {"the interpreter fails at the copy", Finish::replace_refused, 0, false},
    };
    for (const WaitingCase& c : cases) {
        SCOPED_TRACE(c.name);
        drive_c_holds(old_config);
        clear_commands();
        // drive_c_holds left no CONFIG.BAK, so the backup inside this call needs no key.
        ASSERT_EQ(assemble_config_sys(), 1);
        EXPECT_EQ(read_file(config_sys()), old_config);
        const std::optional<fs::path> waiting = find_case_blind(drive_c_, "qb4rvx.8@z");
        ASSERT_TRUE(waiting);
        EXPECT_EQ(read_file(*waiting), new_config);
        EXPECT_EQ(commands(), std::vector<std::string>{COPY_TO_BAK}) << "nothing over CONFIG.SYS yet";

        // Makes the test interpreter fail at this one line; the backup has already run, and the
        // deletion behind it still works.
        if (c.finish == Finish::replace_refused) setenv("QB734_TEST_REFUSE_LINE", COPY_OVER_CONFIG, 1);
        if (c.finish == Finish::discard) {
            discard_config_sys();
        } else {
            EXPECT_EQ(replace_config_sys(), c.replaced);
        }
        // Cleared again so that a later rewrite does not meet the refusal.
        unsetenv("QB734_TEST_REFUSE_LINE");
        EXPECT_EQ(read_file(config_sys()), c.config_is_new ? new_config : old_config);
        EXPECT_FALSE(temporary_left());
        // Replaced, discarded or refused, the deletion is the last command that runs.
        EXPECT_EQ(commands().back(), DELETE_TEMPORARY);
    }
}

TEST_F(ConfigRewrite, CommandLinesVerbatim)
{
    // Without an old CONFIG.SYS there is nothing to back up, so the backup line is missing from
    // the list.
    ASSERT_EQ(assemble_and_replace(), 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{COPY_OVER_CONFIG, DELETE_TEMPORARY}));

    clear_commands();
    write_file(config_sys(), "files=20\r\n");
    // Keeps the second rewrite on the path where the backup is made without a question.
    fs::remove(config_bak());
    ASSERT_EQ(assemble_and_replace(), 1);
    EXPECT_EQ(commands(), (std::vector<std::string>{COPY_TO_BAK, COPY_OVER_CONFIG, DELETE_TEMPORARY}));
}

// One backslash between the directory and the name, also for the root.
TEST_F(ConfigRewrite, DriverLineNamesInstallDir)
{
    const std::pair<const char*, const char*> cases[] = {
        {"c:\\qbmem", "device = c:\\qbmem\\qmm.sys \r\n"},
        {"D:\\EMS\\DRIVERS", "device = D:\\EMS\\DRIVERS\\qmm.sys \r\n"},
        {"c:\\", "device = c:\\qmm.sys \r\n"},
        {"d:\\", "device = d:\\qmm.sys \r\n"},
    };
    for (const auto& [dir, line] : cases) {
        SCOPED_TRACE(dir);
        drive_c_holds(std::nullopt);
        // install_dir is shared state: assemble_config_sys takes the path for the driver line from
        // it, and config_sys_loads_driver checks against it.
        std::strcpy(install_dir, dir);
        ASSERT_EQ(assemble_and_replace(), 0);
        EXPECT_EQ(read_file(config_sys()), line);
        EXPECT_EQ(config_sys_loads_driver(), 1);
    }
}

TEST_F(ConfigRewrite, InstallingTwiceLeavesOneDriverLineForTheSecondDirectory)
{
    write_file(config_sys(), "files=20\r\nbuffers=30\r\n");
    ASSERT_EQ(assemble_and_replace(), 1);

    std::strcpy(install_dir, "c:\\ems");
    push_key(key_for('n')); // a backup exists now: do not make another
    ASSERT_EQ(assemble_and_replace(), 1);
    // The first installation's line contains qmm.sys and is dropped like any other old driver
    // line, so only the second directory remains.
    EXPECT_EQ(read_file(config_sys()), "device = c:\\ems\\qmm.sys \r\nfiles=20\r\nbuffers=30\r\n");
    // Still the file from before the first installation, since the second backup was declined.
    EXPECT_EQ(read_file(config_bak()), "files=20\r\nbuffers=30\r\n");
}

TEST_F(ConfigRewrite, EscapeInAnyBackupWindowLeavesEverythingAsItWas)
{
    // One to three keys, each row escaping one window later than the row before.
    const std::vector<uint16_t> escapes[] = {
        {k::ESC},
        {key_for('y'), k::ESC},
        {key_for('y'), key_for('n'), k::ESC},
    };
    const std::string old_config = "files=20\r\ndevice=c:\\old\\qmm.sys\r\n";
    for (const std::vector<uint16_t>& keys : escapes) {
        SCOPED_TRACE(keys.size());
        test_support::fresh_screen();
        drive_c_holds(old_config);
        // An existing backup is what makes the windows open.
        write_file(config_bak(), "earlier");
        clear_commands();
        const std::vector<uint16_t> before = test_support::snapshot();
        for (uint16_t key : keys) push_key(key);
        EXPECT_EQ(assemble_and_replace(), -1);
        EXPECT_EQ(read_file(config_sys()), old_config);
        EXPECT_EQ(read_file(config_bak()), "earlier");
        EXPECT_FALSE(temporary_left());
        // No copy ran, neither to CONFIG.BAK nor over CONFIG.SYS; only the temporary file was
        // deleted.
        EXPECT_EQ(commands(), std::vector<std::string>{DELETE_TEMPORARY});
        EXPECT_EQ(test_support::snapshot(), before) << "no window left on the screen";
    }
}

TEST_F(ConfigRewrite, AbandonedTemporaryFileGoesEvenWhenDelLeavesIt)
{
    const std::string old_config = "files=20\r\n";
    write_file(config_sys(), old_config);
    write_file(config_bak(), "earlier");
    setenv("COMSPEC", "/bin/false", 1); // an interpreter that carries out nothing
    push_key(k::ESC);
    EXPECT_EQ(assemble_and_replace(), -1);
    // The del line had no effect here, so the file can only be gone because the program removed it
    // itself.
    EXPECT_FALSE(temporary_left());
    EXPECT_EQ(read_file(config_sys()), old_config);
}

TEST_F(ConfigRewrite, NoDriveCAbandonsBeforeAnyDialog)
{
    write_file(config_sys(), "files=20\r\n");
    write_file(config_bak(), "earlier");
    // Done after the files are written: with CONFIG.BAK present, a rewrite that got as far as the
    // backup would open a window and run out of keys.
    unmount_drive('C');
    int16_t result = 0;
    ASSERT_FALSE(runs_out_of_keys([&] { result = assemble_and_replace(); }));
    EXPECT_EQ(result, REWRITE_FAILED);
    // Not even the deletion runs, unlike after Escape.
    EXPECT_TRUE(commands().empty());
}

struct LoadsDriverCase {
    const char* name;
    std::optional<std::string> config;
    // Copied into install_dir, since the check compares with the line for that directory.
    const char* dir; // install_dir when checked
    int16_t loads;
};

TEST_F(ConfigRewrite, ConfigSysLoadsDriverOnlyWithTheDriverLineFirst)
{
    // The first line must be byte for byte what the rewrite writes for the directory, trailing
    // blank included, and must end in a line feed, with or without a CR before it. A driver line
    // further down, with a switch, or for another directory does not count.
    const LoadsDriverCase cases[] = {
        {"the driver line first", DRIVER_LINE + "files=20\r\n", "c:\\qbmem", 1},
        {"with a line feed alone", "device = c:\\qbmem\\qmm.sys \nfiles=20\n", "c:\\qbmem", 1},
        {"no CONFIG.SYS", std::nullopt, "c:\\qbmem", 0},
        {"an empty CONFIG.SYS", "", "c:\\qbmem", 0},
        {"the old file, not rewritten", "files=20\r\n", "c:\\qbmem", 0},
        {"the driver line second", "files=20\r\n" + DRIVER_LINE, "c:\\qbmem", 0},
        {"another directory", DRIVER_LINE, "c:\\ems", 0},
        {"without the trailing space", "device = c:\\qbmem\\qmm.sys\r\n", "c:\\qbmem", 0},
        {"no line feed behind it", "device = c:\\qbmem\\qmm.sys ", "c:\\qbmem", 0},
        {"more on the same line", "device = c:\\qbmem\\qmm.sys /x\r\n", "c:\\qbmem", 0},
        {"a doubled backslash is another path", "device = c:\\qbmem\\\\qmm.sys \r\n", "c:\\qbmem", 0},
        {"the root", "device = c:\\qmm.sys \r\n", "c:\\", 1},
        {"the root, doubled", "device = c:\\\\qmm.sys \r\n", "c:\\", 0},
    };
    for (const LoadsDriverCase& c : cases) {
        SCOPED_TRACE(c.name);
        drive_c_holds(c.config);
        std::strcpy(install_dir, c.dir);
        EXPECT_EQ(config_sys_loads_driver(), c.loads);
    }
}

// Runs the rewrite in a child whose files may not grow beyond limit bytes,
// as on a disk that fills up; the interpreter it starts inherits the limit,
// so the limit leaves room for the command log. The child's result, or -3 when it did not end normally.
int16_t rewrite_with_file_size_limit(rlim_t limit)
{
    // A child process takes the limit, so this process keeps writing its own files freely.
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN); // the write then fails with EFBIG, as a full disk fails it
        // Soft and hard limit are both set, and a process started from here gets the same ones.
        const rlimit small{limit, limit};
        setrlimit(RLIMIT_FSIZE, &small);
        int16_t result = -3;
        // If the keys run out, the result stays -3, which the parent reads as not having ended
        // normally.
        runs_out_of_keys([&] { result = assemble_config_sys(); });
        // An exit status is never negative, so the result travels 3 higher: Escape's -1 leaves as
        // 2 and comes back as -1. _exit ends the child without running the test program's exit
        // handlers or flushing buffers copied from the parent.
        _exit(result + 3);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -3;
    return static_cast<int16_t>(WEXITSTATUS(status) - 3);
}

struct FullDiskCase {
    const char* name;
    std::string old_config;
    // In bytes, for each file the child writes.
    rlim_t limit;
};

TEST_F(ConfigRewrite, DiskFillingUpLeavesConfigSysAsItWas)
{
    // The driver line alone is 28 bytes, over the limit of 20. In the second case the new file
    // would be 28 + 42 + 60 = 130 bytes against 64, little enough to sit in a buffer until the
    // flush. In the third, the limit falls inside the long line.
    const FullDiskCase cases[] = {
        {"no room even for the driver line", "files=20\r\n", 20},
        {"fails only when the buffered lines are flushed", std::string(40, 'a') + "\r\n" + std::string(60, 'b'), 64},
        {"fails in the middle of a long line", "files=20\r\nrem " + std::string(20000, 'x') + "\r\nlast\r\n", 8192},
    };
    for (const FullDiskCase& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::fresh_screen(); // the child takes its own copy of the answer
        drive_c_holds(c.old_config);
        write_file(config_bak(), "earlier");
        clear_commands();
        // Declines the backup, so the limit is met by the new file and not by a copy to
        // CONFIG.BAK.
        push_key(key_for('n'));
        EXPECT_EQ(rewrite_with_file_size_limit(c.limit), REWRITE_FAILED);
        EXPECT_EQ(read_file(config_sys()), c.old_config);
        EXPECT_FALSE(temporary_left());
        EXPECT_EQ(commands(), std::vector<std::string>{DELETE_TEMPORARY});
    }
}

// A CONFIG.SYS that cannot be read: this process's own memory file bound
// over it, whose first byte (address 0) gives an I/O error.
TEST_F(ConfigRewrite, ReadErrorOnConfigSysAbandonsTheRewrite)
{
    // A bind mount needs an existing file to cover, so an empty one is put there first.
    write_file(config_sys(), "");
    write_file(config_bak(), "earlier");
    if (mount("/proc/self/mem", config_sys().c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
    }
    // Takes the mount away on every way out of the test body, before the fixture's TearDown runs.
    // MNT_DETACH also works while something still has the file open.
    struct Unmount {
        fs::path target;
        ~Unmount() { umount2(target.c_str(), MNT_DETACH); }
    } unmount{config_sys()};

    // Without a backup the rewrite itself is the one to meet the read error.
    push_key(key_for('n'));
    EXPECT_EQ(assemble_and_replace(), REWRITE_FAILED);
    EXPECT_EQ(commands(), std::vector<std::string>{DELETE_TEMPORARY}) << "nothing is copied over CONFIG.SYS";
    EXPECT_FALSE(temporary_left());
}

// Drive C on a small tmpfs of its own, for a disk that really is full or
// read-only. Skipped where this host does not let the tests mount.
class ConfigRewriteOnTmpfs : public ConfigRewrite {
protected:
    void SetUp() override
    {
        // The base SetUp comes first because it provides the folder that the tmpfs is mounted on.
        ConfigRewrite::SetUp();
        if (mount("qb734-test", drive_c_.c_str(), "tmpfs", 0, "size=64k") != 0) {
            // Skipping returns from SetUp and the test body does not run, but TearDown still does;
            // mounted_ is false then.
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        }
        mounted_ = true;
        dos::set_drive('C', drive_c_.string()); // the drive is the folder opened: the tmpfs now
    }
    void TearDown() override
    {
        // Comes before the base TearDown, because a folder cannot be removed while a file system
        // is mounted on it.
        if (mounted_) umount2(drive_c_.c_str(), MNT_DETACH);
        ConfigRewrite::TearDown();
    }
    void make_read_only() const
    {
        // Files must be written before this call; afterwards nothing on the drive can be created
        // or changed.
        ASSERT_EQ(mount("qb734-test", drive_c_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0)
            << std::strerror(errno);
    }
    // Fills the drive, then frees about free_bytes of it again.
    void fill_leaving(std::size_t free_bytes) const
    {
        const fs::path filler = drive_c_ / "FILLER";
        std::FILE* file = std::fopen(filler.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const std::string block(4096, 'f');
        // The flush after each block hands it to the file system at once, so the loop ends at the
        // first block that finds no room.
        while (std::fwrite(block.data(), 1, block.size(), file) == block.size() && std::fflush(file) == 0) {
        }
        std::fclose(file);
        const auto size = fs::file_size(filler);
        // Cutting the filler's end gives the room back: 40960 bytes shrink to 36864 for 4096 free
        // ones. A filler no larger than free_bytes is emptied.
        fs::resize_file(filler, size > free_bytes ? size - free_bytes : 0);
    }

    // Set only once the mount has worked, so that TearDown does not unmount what was never
    // mounted.
    bool mounted_ = false;
};

TEST_F(ConfigRewriteOnTmpfs, FullDriveLeavesConfigSysAsItWas)
{
    // 9022 bytes, and 28 more with the driver line: more than twice the room left below, so the
    // temporary file cannot be finished.
    const std::string old_config = "files=20\r\nrem " + std::string(9000, 'x') + "\r\nlast\r\n";
    write_file(config_sys(), old_config);
    write_file(config_bak(), "earlier");
    // Both files are already on the drive, so only the new one has to fit into what is left.
    fill_leaving(4096);
    push_key(key_for('n'));
    EXPECT_EQ(assemble_and_replace(), REWRITE_FAILED);
    EXPECT_EQ(read_file(config_sys()), old_config);
    EXPECT_FALSE(temporary_left());
    // The old file has no driver line, so the installation is not taken for one that loads the
    // driver.
    EXPECT_EQ(config_sys_loads_driver(), 0);
}

TEST_F(ConfigRewriteOnTmpfs, ReadOnlyDriveAbandonsBeforeAnyDialog)
{
    const std::string old_config = "files=20\r\n";
    write_file(config_sys(), old_config);
    write_file(config_bak(), "earlier");
    // CONFIG.BAK is there, so a rewrite that reached the backup would open its question; giving up
    // has to come earlier.
    make_read_only();
    int16_t result = 0;
    ASSERT_FALSE(runs_out_of_keys([&] { result = assemble_and_replace(); })) << "no window asks anything";
    EXPECT_EQ(result, REWRITE_FAILED);
    EXPECT_EQ(read_file(config_sys()), old_config);
    EXPECT_FALSE(temporary_left());
    // No del line either: on a read-only drive no temporary file could be created, so there is
    // none to delete.
    EXPECT_TRUE(commands().empty());
}

} // namespace
} // namespace install_test
