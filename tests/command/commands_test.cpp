// DEL, MKDIR, RMDIR, REN, TYPE, DIR, ECHO, VER: messages, exit status and
// what they leave on the disk.
#include "tests/command/fixture.hpp"

#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using CommandsTest = InterpreterTest;

// One command line with the exact output and exit status it must give.
struct Run {
    const char* line;
    std::string output;
    int status;
};

// Runs the lines in order on the same disk, so a later line sees what an earlier one did. A
// mismatch is reported with its command line and the rest still run.
void expect_runs(const std::vector<Run>& runs)
{
    for (const Run& run : runs) {
        SCOPED_TRACE(run.line);
        const interpreter::Result r = interpreter::run_line(run.line);
        EXPECT_EQ(r.output, run.output);
        EXPECT_EQ(r.status, run.status);
    }
}

TEST_F(CommandsTest, DelRemovesMatchingFilesAndSkipsDirectories)
{
    scratch::write_file(tmp / "c/QB4RVX.8@Z", "t");
    scratch::write_file(tmp / "c/a.tmp", "a");
    scratch::write_file(tmp / "c/B.TMP", "b");
    scratch::write_file(tmp / "c/KEEP.SYS", "k");
    scratch::fs::create_directories(tmp / "c/DIR.TMP");
    scratch::write_file(tmp / "c/SUB/INSIDE.TXT", "i");
    // Lower-case arguments match host names in any case: *.tmp takes both a.tmp and B.TMP. DIR.TMP
    // fits the pattern too but is a directory and stays.
    expect_runs({
        {"del c:\\qb4rvx.8@z", "", 0},
        {"erase c:\\*.tmp", "", 0},
    });
    EXPECT_EQ(scratch::listing(tmp / "c"), (std::vector<std::string>{"DIR.TMP", "KEEP.SYS", "SUB", "SUB/INSIDE.TXT"}));
    const auto before = snapshot();
    // DIR.TMP is now the only name fitting *.tmp, so the pattern finds no file. The parent path
    // must not climb out of the drive, and two operands are refused before either is touched,
    // which is why KEEP.SYS survives.
    expect_runs({
        {"del c:\\qb4rvx.8@z", "File not found\r\n", 1},
        {"del c:\\*.tmp", "File not found\r\n", 1},
        {"del c:\\sub", "File not found\r\n", 1},
        {"del c:\\..\\outside\\*.*", "File not found\r\n", 1},
        {"del e:\\keep.sys", "Invalid drive specification\r\n", 1},
        {"del", "Required parameter missing\r\n", 1},
        {"del c:\\keep.sys c:\\sub", "Too many parameters\r\n", 1},
    });
    EXPECT_EQ(snapshot(), before);
}

TEST_F(CommandsTest, MkdirMakesOneUpperCaseDirectory)
{
    // The second line depends on the first, since only the last part of a path is created. Its
    // trailing backslash is accepted, and the listing shows both names stored in upper case.
    expect_runs({
        {"mkdir c:\\qbmem", "", 0},
        {"md c:\\qbmem\\sub\\", "", 0},
    });
    EXPECT_EQ(scratch::listing(tmp / "c"), (std::vector<std::string>{"QBMEM", "QBMEM/SUB"}));
    const auto before = snapshot();
    expect_runs({
        {"mkdir c:\\QBMEM", "Unable to create directory\r\n", 1},
        {"md c:\\no\\deeper", "Unable to create directory\r\n", 1},
        {"md c:\\..\\escape", "Unable to create directory\r\n", 1},
        {"md c:\\a<b", "Unable to create directory\r\n", 1},
        {"md e:\\qbmem", "Invalid drive specification\r\n", 1},
        {"md", "Required parameter missing\r\n", 1},
        {"md c:\\one c:\\two", "Too many parameters\r\n", 1},
    });
    EXPECT_EQ(snapshot(), before);
    // A directory that slipped out through ".." would stand beside drive C: and, like the others,
    // in upper case.
    EXPECT_FALSE(scratch::fs::exists(tmp / "ESCAPE"));
}

TEST_F(CommandsTest, RmdirRemovesOnlyEmptyDirectoriesAndNeverTheRoot)
{
    scratch::fs::create_directories(tmp / "c/EMPTY");
    scratch::write_file(tmp / "c/FULL/X.TXT", "x");
    const std::string refused = "Invalid path, not directory,\r\nor directory not empty\r\n";
    // Only the empty directory goes. A directory with contents, a plain file and the root, whether
    // written directly or reached through "..", all get the same refusal.
    expect_runs({
        {"rd c:\\empty", "", 0},
        {"rmdir c:\\full", refused, 1},
        {"rd c:\\full\\x.txt", refused, 1},
        {"rd c:\\", refused, 1},
        {"rd c:\\full\\..", refused, 1},
    });
    EXPECT_EQ(scratch::listing(tmp / "c"), (std::vector<std::string>{"FULL", "FULL/X.TXT"}));
    // With FULL gone the drive is empty, so the refusal that follows can come only from the rule
    // about the root and not from leftover contents.
    scratch::fs::remove_all(tmp / "c/FULL");
    expect_runs({{"rd c:", refused, 1}});
    EXPECT_TRUE(scratch::fs::is_directory(tmp / "c"));
}

TEST_F(CommandsTest, RenGivesANewNameInTheSameDirectory)
{
    scratch::write_file(tmp / "c/QBMEM/old.sys", "o");
    scratch::write_file(tmp / "c/QBMEM/TAKEN.SYS", "t");
    scratch::write_file(tmp / "c/QBMEM/lower.sys", "l"); // taken in another case: DOS sees LOWER.SYS
    // The source is found in any case and the new name is written in upper case, so old.sys
    // becomes NEW.SYS.
    expect_runs({{"ren c:\\qbmem\\old.sys new.sys", "", 0}});
    EXPECT_EQ(scratch::read_file(tmp / "c/QBMEM/NEW.SYS"), "o");
    const auto before = snapshot();
    // The new name is compared without regard to case, so the host's lower.sys blocks both
    // spellings of it. A target with a drive and path is an invalid parameter, because REN cannot
    // move a file.
    expect_runs({
        {"ren c:\\qbmem\\new.sys taken.sys", "Duplicate file name or file not found\r\n", 1},
        {"ren c:\\qbmem\\new.sys lower.sys", "Duplicate file name or file not found\r\n", 1},
        {"ren c:\\qbmem\\new.sys LOWER.SYS", "Duplicate file name or file not found\r\n", 1},
        {"ren c:\\qbmem\\gone.sys x.sys", "Duplicate file name or file not found\r\n", 1},
        {"ren c:\\qbmem\\new.sys d:\\x.sys", "Invalid parameter\r\n", 1},
        {"ren c:\\qbmem\\new.sys", "Required parameter missing\r\n", 1},
    });
    EXPECT_EQ(snapshot(), before);
}

TEST_F(CommandsTest, TypeShowsTheTextUpToCtrlZ)
{
    // Ctrl-Z is 1Ah; neither it nor the text after it may be shown.
    scratch::write_file(tmp / "c/Config.Sys", "DEVICE=C:\\QBMEM\\QMM.SYS\r\nFILES=30\r\n\x1Ajunk");
    expect_runs({
        {"type c:\\config.sys", "DEVICE=C:\\QBMEM\\QMM.SYS\r\nFILES=30\r\n", 0},
        {"type c:\\autoexec.bat", "File not found - C:\\AUTOEXEC.BAT\r\n", 1},
        {"type", "Required parameter missing\r\n", 1},
    });
}

// Drive C: of an ordinary user who may search it but not list it (mode
// 0311): every name is still found in any case, by its spellings, and DIR
// says the folder cannot be read rather than that it is empty.
TEST_F(CommandsTest, AFolderThatCannotBeListedStillFindsEveryName)
{
    // The user and group id that Linux systems customarily give to nobody.
    constexpr uid_t nobody = 65534;
    if (geteuid() != 0) GTEST_SKIP() << "the drive is given to an ordinary user, which needs root";
    scratch::write_file(tmp / "c/config.sys", "FILES=20\r\n");
    scratch::write_file(tmp / "c/Qmm.Sys", "driver");
    for (const auto& entry : scratch::fs::directory_iterator(tmp / "c")) ASSERT_EQ(chown(entry.path().c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown((tmp / "c").c_str(), nobody, nobody), 0);
    // The user must be able to pass through the folders above the drive. The empty name stands for
    // tmp itself.
    for (const char* dir : {"", "disk", "d"}) scratch::fs::permissions(tmp / dir, scratch::fs::perms::all);
    // Mode 0311 leaves the owner write and search rights but no read right: a name can be opened,
    // created or removed, but the folder cannot be listed.
    scratch::fs::permissions(tmp / "c", scratch::fs::perms(0311));
    const std::string drive_c = (tmp / "c").string();
    // The interpreter copied where that user can reach it, wherever the
    // build tree lies (a checkout in a private home folder too).
    const std::string program = (tmp / "command.com").string();
    scratch::fs::copy_file(QB734_COMMAND_COM, program);
    scratch::fs::permissions(program, scratch::fs::perms(0755));
    // Skipped where the mode does not keep this user from listing the folder.
    const auto as_nobody = [&drive_c] {
        return setgid(nobody) == 0 && setuid(nobody) == 0 && opendir(drive_c.c_str()) == nullptr;
    };
    // The cases build on one another: qmm.sys is renamed and then deleted under its new name. DIR
    // still prints its heading before it reports that access is denied.
    const struct {
        const char* line;
        std::string output;
        int status;
    } cases[] = {
        {"type c:\\config.sys", "FILES=20\r\n", 0},
        {"copy c:\\config.sys c:\\config.bak", "        1 file(s) copied\r\n", 0},
        {"ren c:\\qmm.sys qmm.old", "", 0},
        {"del c:\\qmm.old", "", 0},
        {"dir c:\\", "\r\n Volume in drive C has no label\r\n Directory of C:\\\r\n\r\nAccess denied\r\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const interpreter::Result r = interpreter::run_line(c.line, as_nobody, program);
        if (r.skipped) GTEST_SKIP() << "no unprivileged user to run as";
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.status, c.status);
    }
    scratch::fs::permissions(tmp / "c", scratch::fs::perms(0755));
    // The copy got an upper-case name, config.sys kept its host spelling, and the driver file is
    // gone after the rename and delete.
    EXPECT_EQ(scratch::listing(tmp / "c"), (std::vector<std::string>{"CONFIG.BAK", "config.sys"}));
    EXPECT_EQ(scratch::read_file(tmp / "c/CONFIG.BAK"), "FILES=20\r\n");
}

// A host folder named like a device is no folder to DOS: NUL is the device
// in every folder, so nothing is read through it.
TEST_F(CommandsTest, AFolderNamedLikeADeviceIsNeverEntered)
{
    // The files really exist behind these folders, so "File not found" can come only from the
    // device names. The host spellings vary in case and the commands use lower case, so the match
    // must ignore case.
    for (const char* folder : {"nul", "CON", "Lpt1"}) {
        scratch::write_file(tmp / "c" / folder / "IN.TXT", "behind a device name");
    }
    expect_runs({
        {"type c:\\nul\\in.txt", "File not found - C:\\NUL\\IN.TXT\r\n", 1},
        {"type c:\\con\\in.txt", "File not found - C:\\CON\\IN.TXT\r\n", 1},
        {"type c:\\lpt1\\in.txt", "File not found - C:\\LPT1\\IN.TXT\r\n", 1},
    });
}

// Host names differing only in case are one DOS name, listed once: the one
// a lookup finds (the exact upper-case spelling first).
TEST_F(CommandsTest, DirListsACaseVariantPairOnce)
{
    // The two sizes, 7 and 2 bytes, tell which file of the pair DIR shows. The Twin names have no
    // all-upper-case spelling, so for them the test asks only for a single line.
    scratch::write_file(tmp / "c/pair.txt", "1234567");
    scratch::write_file(tmp / "c/PAIR.TXT", "12");
    scratch::write_file(tmp / "c/Twin.Sys", "123");
    scratch::write_file(tmp / "c/tWIN.sYS", "1234");
    const interpreter::Result r = interpreter::run_line("dir c:\\");
    EXPECT_EQ(r.status, 0);
    for (const char* name : {"PAIR", "TWIN"}) {
        const std::size_t first = r.output.find(name);
        ASSERT_NE(first, std::string::npos) << r.output;
        // A search that starts just past the first hit must find nothing more.
        EXPECT_EQ(r.output.find(name, first + 1), std::string::npos) << name << " twice:\n" << r.output;
    }
    const std::size_t pair = r.output.find("PAIR");
    const std::string pair_line = r.output.substr(pair, r.output.find('\r', pair) - pair);
    EXPECT_NE(pair_line.find(" 2 "), std::string::npos) << "PAIR.TXT, not pair.txt, is shown: " << pair_line;
}

TEST_F(CommandsTest, DirListsDosNames)
{
    scratch::write_file(tmp / "c/qmm.sys", "12345");
    scratch::write_file(tmp / "c/a-long-host-name.text", "unreachable from DOS");
    scratch::fs::create_directories(tmp / "c/QBMEM");
    // Not on the drive: a symlink to a file outside it, with a size of its own.
    scratch::write_file(tmp / "outside/secret.txt", "123456789");
    scratch::fs::create_symlink(tmp / "outside/secret.txt", tmp / "c/LEAK.TXT");
    const interpreter::Result all = interpreter::run_line("dir c:\\");
    EXPECT_EQ(all.status, 0);
    EXPECT_NE(all.output.find("\r\nQMM      SYS             5 "), std::string::npos) << all.output;
    EXPECT_NE(all.output.find("\r\nQBMEM        <DIR>     "), std::string::npos) << all.output;
    // The count of 2 is QMM.SYS and the directory QBMEM, and the 5 bytes are the file's alone.
    // Neither the name too long for DOS nor the 9-byte file behind the link may add to the totals.
    EXPECT_NE(all.output.find("        2 file(s)              5 bytes\r\n"), std::string::npos) << all.output;
    EXPECT_EQ(all.output.find("long"), std::string::npos);
    EXPECT_EQ(all.output.find("LEAK"), std::string::npos) << all.output;

    const interpreter::Result pattern = interpreter::run_line("dir c:\\*.sys");
    EXPECT_EQ(pattern.output.find("QBMEM"), std::string::npos);
    // With no match the heading is still printed and the status is 1; a bad drive is reported
    // without any heading.
    expect_runs({{"dir c:\\*.bak", "\r\n Volume in drive C has no label\r\n Directory of C:\\\r\n\r\nFile not found\r\n", 1},
                 {"dir e:\\", "Invalid drive specification\r\n", 1}});
}

// A host file or folder given a modification time of its own (UTC).
void set_time(const scratch::fs::path& path, std::time_t when)
{
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The lines DOS prints, column for column: the heading, "." and ".." in a
// folder (also an empty one, and only where the pattern takes them), sizes
// with thousands grouped, 12-hour times, /W five names to a line, the totals.
TEST_F(CommandsTest, DirLaysOutItsLinesAsDos)
{
    const scratch::fs::path c = tmp / "c";
    scratch::write_file(c / "CONFIG.SYS", std::string(46, 'x'));
    scratch::write_file(c / "BIG.BIN", "");
    // Extends the empty file to its size without writing a million bytes.
    scratch::fs::resize_file(c / "BIG.BIN", 1234567);
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "README"}) scratch::write_file(c / "QBMEM" / name, "");
    scratch::write_file(c / "QBMEM/QMM.SYS", "abc");
    scratch::fs::create_directories(c / "EMPTY");
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "README", "QMM.SYS"}) set_time(c / "QBMEM" / name, 1798182300);
    set_time(c / "CONFIG.SYS", 1798182300); // 12-25-26 7:05 in the morning
    set_time(c / "BIG.BIN", 915284400);     // 01-02-99 1:40 in the afternoon
    // Folder times come after all files are in place, because creating a file in a folder updates
    // that folder's modification time.
    set_time(c / "QBMEM", 952128300);       // 03-04-00 five past midnight
    set_time(c / "EMPTY", 952128300);

    const std::string heading = "\r\n Volume in drive C has no label\r\n";
    const struct {
        const char* line;
        std::string listing; // up to the bytes-free line
    } cases[] = {
        {"dir c:\\", heading + " Directory of C:\\\r\n\r\n"
                                "BIG      BIN     1,234,567 01-02-99   1:40p\r\n"
                                "CONFIG   SYS            46 12-25-26   7:05a\r\n"
                                "EMPTY        <DIR>         03-04-00  12:05a\r\n"
                                "QBMEM        <DIR>         03-04-00  12:05a\r\n"
                                "        4 file(s)      1,234,613 bytes\r\n"},
        {"dir c:\\qbmem", heading + " Directory of C:\\QBMEM\r\n\r\n"
                                    ".            <DIR>         03-04-00  12:05a\r\n"
                                    "..           <DIR>         03-04-00  12:05a\r\n"
                                    "A        TXT             0 12-25-26   7:05a\r\n"
                                    "B        TXT             0 12-25-26   7:05a\r\n"
                                    "C        TXT             0 12-25-26   7:05a\r\n"
                                    "D        TXT             0 12-25-26   7:05a\r\n"
                                    "QMM      SYS             3 12-25-26   7:05a\r\n"
                                    "README                   0 12-25-26   7:05a\r\n"
                                    "        8 file(s)              3 bytes\r\n"},
        {"dir c:\\qbmem /w", heading + " Directory of C:\\QBMEM\r\n\r\n"
                                       "[.]            [..]           A.TXT          B.TXT          C.TXT\r\n"
                                       "D.TXT          QMM.SYS        README\r\n"
                                       "        8 file(s)              3 bytes\r\n"},
        {"dir /W c:\\", heading + " Directory of C:\\\r\n\r\n"
                                  "BIG.BIN        CONFIG.SYS     [EMPTY]        [QBMEM]\r\n"
                                  "        4 file(s)      1,234,613 bytes\r\n"},
        {"dir c:\\qbmem\\*.sys", heading + " Directory of C:\\QBMEM\r\n\r\n"
                                           "QMM      SYS             3 12-25-26   7:05a\r\n"
                                           "        1 file(s)              3 bytes\r\n"},
        {"dir c:\\qbmem\\*", heading + " Directory of C:\\QBMEM\r\n\r\n"
                                       ".            <DIR>         03-04-00  12:05a\r\n"
                                       "..           <DIR>         03-04-00  12:05a\r\n"
                                       "README                   0 12-25-26   7:05a\r\n"
                                       "        3 file(s)              0 bytes\r\n"},
        {"dir c:\\empty", heading + " Directory of C:\\EMPTY\r\n\r\n"
                                    ".            <DIR>         03-04-00  12:05a\r\n"
                                    "..           <DIR>         03-04-00  12:05a\r\n"
                                    "        2 file(s)              0 bytes\r\n"},
    };
    const std::regex bytes_free(" +[0-9]{1,3}(,[0-9]{3})* bytes free\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The zone is fixed for the run, because the expected times are in UTC and DIR would
        // otherwise follow the host's zone.
        const interpreter::Result r = interpreter::run_line(c.line, [] { return setenv("TZ", "UTC0", 1) == 0; });
        EXPECT_EQ(r.status, 0);
        // This has to stop the case on a mismatch: with output shorter than the listing, the
        // substr below would throw.
        ASSERT_TRUE(r.output.starts_with(c.listing)) << r.output;
        // The free bytes are the host's: their shape, ending in the column the total's bytes end in.
        const std::string free_line = r.output.substr(c.listing.size());
        EXPECT_TRUE(std::regex_match(free_line, bytes_free)) << free_line;
        // In the totals line the number ends in column 32: 8 blanks, 9 characters of "4 file(s)",
        // 6 blanks and 9 characters of "1,234,613". The free bytes must end there too.
        EXPECT_EQ(free_line.size(), 32 + std::string(" bytes free\r\n").size()) << free_line;
    }
}

TEST_F(CommandsTest, EchoVerAndUnknownCommands)
{
    // ECHO drops exactly one separator after its name, so the second of two blanks is printed and
    // "echo." gives an empty line. A host program's path is an unknown command here; if it were
    // run, it would return status 0 and not 1.
    expect_runs({
        {"echo Installing driver", "Installing driver\r\n", 0},
        {"ECHO  two  spaces", " two  spaces\r\n", 0},
        {"echo", "ECHO is on\r\n", 0},
        {"echo.", "\r\n", 0},
        {"echo.text", "text\r\n", 0},
        {"", "", 0},
        {"exit", "", 0},
        {"format c:", "Bad command or file name\r\n", 1},
        {"/bin/sh -c true", "Bad command or file name\r\n", 1},
    });
    const interpreter::Result ver = interpreter::run_line("ver");
    EXPECT_EQ(ver.status, 0);
    EXPECT_NE(ver.output.find("version"), std::string::npos);
}

TEST_F(CommandsTest, InteractivePromptRunsLinesUntilExitOrEof)
{
    scratch::write_file(tmp / "c/A.TXT", "a");
    // The input mixes CR LF and plain LF, and both end a line. The prompt appears once before the
    // copy and once before exit, and a final line break follows on leaving. The md after exit must
    // not run, which the check for NEVER confirms.
    const interpreter::Result r = interpreter::run({}, {}, "copy c:\\a.txt c:\\b.txt\r\nexit\nmd c:\\never\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "\r\nA:\\>" + std::string("        1 file(s) copied\r\n") + "\r\nA:\\>\r\n");
    EXPECT_FALSE(scratch::fs::exists(tmp / "c/NEVER"));
    EXPECT_EQ(interpreter::run({}, {}, "ver\n").status, 0); // EOF leaves as well
}

} // namespace
