// COPY: contents, DOS messages and exit status, and that a failure changes
// nothing on the disk.
#include "tests/command/fixture.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

namespace {

const std::string COPIED_1 = "        1 file(s) copied\r\n";
const std::string COPIED_0 = "        0 file(s) copied\r\n";
const std::string BINARY = std::string("MZ\x00\x01\r\n\x1A tail\xFF", 13);

using CopyTest = InterpreterTest;

TEST_F(CopyTest, CopiesEveryByteAndReplacesTheTargetInPlace)
{
    scratch::write_file(tmp / "disk/qmm.sys", BINARY);
    scratch::fs::create_directories(tmp / "c/QBMEM");
    scratch::write_file(tmp / "c/QBMEM/Qmm.Sys", "old driver");
    const interpreter::Result r = interpreter::run_line("copy qmm.sys c:\\qbmem\\qmm.sys ");
    EXPECT_EQ(r.output, COPIED_1);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(scratch::read_file(tmp / "c/QBMEM/Qmm.Sys"), BINARY);
    EXPECT_EQ(scratch::listing(tmp / "c"), (std::vector<std::string>{"QBMEM", "QBMEM/Qmm.Sys"}));
}

TEST_F(CopyTest, DestinationDirectoryReceivesTheSourceName)
{
    scratch::write_file(tmp / "c/CONFIG.SYS", "files=30\r\n");
    scratch::fs::create_directories(tmp / "d/BACKUP");
    for (const char* dest : {"d:\\backup", "d:\\BACKUP\\", "d:", "d:\\"}) {
        SCOPED_TRACE(dest);
        const interpreter::Result r = interpreter::run_line(std::string("copy c:\\config.sys ") + dest);
        EXPECT_EQ(r.output, COPIED_1);
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(scratch::read_file(tmp / "d/BACKUP/CONFIG.SYS"), "files=30\r\n");
    EXPECT_EQ(scratch::read_file(tmp / "d/CONFIG.SYS"), "files=30\r\n");
    // One parameter copies into the current directory.
    EXPECT_EQ(interpreter::run_line("copy c:\\config.sys").status, 0);
    EXPECT_EQ(scratch::read_file(tmp / "disk/CONFIG.SYS"), "files=30\r\n");
}

TEST_F(CopyTest, AsciiAndBinarySwitchesAsDosHasThem)
{
    const std::string text = std::string("line\r\n\x1A" "after", 12);
    scratch::write_file(tmp / "c/SRC.TXT", text);
    const std::pair<const char*, std::string> cases[] = {
        {"copy c:\\src.txt c:\\dst.txt", text},
        {"copy /b c:\\src.txt c:\\dst.txt", text},
        {"copy /a c:\\src.txt c:\\dst.txt", "line\r\n\x1A"},    // both ends text
        {"copy c:\\src.txt /a c:\\dst.txt /b", "line\r\n"},      // text in, binary out
        {"copy c:\\src.txt c:\\dst.txt /a", text + "\x1A"},       // binary in, text out
        {"copy/a c:\\src.txt/b c:\\dst.txt", text},               // /b applies back to the source
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        const interpreter::Result r = interpreter::run_line(line);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(scratch::read_file(tmp / "c/DST.TXT"), expected);
    }
}

TEST_F(CopyTest, WildcardSourcesAreListedAndCounted)
{
    scratch::write_file(tmp / "disk/QMM.SYS", "1");
    scratch::write_file(tmp / "disk/qdisk.sys", "2");
    scratch::write_file(tmp / "disk/QSPOOL.EXE", "3");
    scratch::fs::create_directories(tmp / "disk/DIR.SYS");
    const interpreter::Result r = interpreter::run_line("copy *.sys d:\\");
    EXPECT_EQ(r.output, "QDISK.SYS\r\nQMM.SYS\r\n        2 file(s) copied\r\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(scratch::listing(tmp / "d"), (std::vector<std::string>{"QDISK.SYS", "QMM.SYS"}));
}

struct Refusal {
    const char* line;
    std::string output;
};

TEST_F(CopyTest, RefusalsGiveTheDosMessageStatusOneAndChangeNothing)
{
    scratch::write_file(tmp / "c/CONFIG.SYS", "files=30\r\n");
    scratch::fs::create_directories(tmp / "c/QBMEM/CONFIG.SYS");
    scratch::write_file(tmp / "c/QBMEM/CONFIG.SYS/KEEP", "k");
    const Refusal cases[] = {
        {"copy qdisk.sys c:\\qbmem\\qdisk.sys ", "File not found - QDISK.SYS\r\n" + COPIED_0},
        {"copy c:\\missing\\x.sys c:\\", "File not found - C:\\MISSING\\X.SYS\r\n" + COPIED_0},
        {"copy c:\\config.sys c:\\CONFIG.SYS", "File cannot be copied onto itself\r\n" + COPIED_0},
        {"copy c:\\config.sys c:\\", "File cannot be copied onto itself\r\n" + COPIED_0},
        {"copy c:\\config.sys c:\\.\\qbmem\\..\\config.sys", "File cannot be copied onto itself\r\n" + COPIED_0},
        {"copy e:\\config.sys c:\\x", "Invalid drive specification\r\n"},
        {"copy c:\\config.sys e:\\x", "Invalid drive specification\r\n"},
        {"copy b:\\config.sys c:\\x", "Invalid drive specification\r\n"},
        {"copy", "Required parameter missing\r\n"},
        {"copy /b", "Required parameter missing\r\n"},
        {"copy a b c", "Too many parameters\r\n"},
        {"copy c:\\config.sys c:\\x.sys /q", "Invalid switch - /Q\r\n"},
        // the destination's name is taken by a directory
        {"copy c:\\config.sys c:\\qbmem", "File creation error\r\n" + COPIED_0},
        // a destination that would lead out of the drive
        {"copy c:\\config.sys c:\\..\\outside\\x.sys", "Path not found\r\n" + COPIED_0},
        {"copy c:\\config.sys c:\\qbmem\\nodir\\x.sys", "Path not found\r\n" + COPIED_0},
    };
    const auto before = snapshot();
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.line);
        const interpreter::Result r = interpreter::run_line(c.line);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(CopyTest, SymlinkOutOfTheDriveIsNoSourceAndNoDestination)
{
    scratch::write_file(tmp / "outside/SECRET.TXT", "secret");
    scratch::fs::create_directory_symlink(tmp / "outside", tmp / "c/OUT");
    scratch::write_file(tmp / "c/A.TXT", "a");
    const auto before = snapshot();
    EXPECT_EQ(interpreter::run_line("copy c:\\out\\secret.txt c:\\x.txt").status, 1);
    EXPECT_EQ(interpreter::run_line("copy c:\\a.txt c:\\out\\secret.txt").status, 1);
    EXPECT_EQ(interpreter::run_line("copy c:\\a.txt c:\\out").status, 1);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(CopyTest, FullDiskLeavesTheOldFileWhole)
{
    scratch::write_file(tmp / "disk/QMM.SYS", std::string(200000, 'x'));
    scratch::write_file(tmp / "c/QMM.SYS", "old driver");
    const auto before = snapshot();
    const interpreter::Result r = interpreter::run_line("copy qmm.sys c:\\qmm.sys", [] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    });
    EXPECT_EQ(r.output, "Insufficient disk space\r\n" + COPIED_0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snapshot(), before); // no temporary file left behind either
}

// A binary copy goes inside the host where it can; where the host refuses
// that, at once or after a first piece, the rest is read and written and the
// copy is as whole. Text mode still stops at Ctrl-Z.
TEST_F(CopyTest, CopiesWholeWhereTheHostCannotCopyInside)
{
    std::string driver(300000, '\0');
    for (std::size_t i = 0; i < driver.size(); ++i) driver[i] = static_cast<char>(i * 7 + i / 251);
    std::replace(driver.begin(), driver.end(), '\x1A', '\x1B');
    driver[5000] = '\x1A'; // the only one
    scratch::write_file(tmp / "disk/QMM.SYS", driver);
    for (const char* mode : {"", "refuse", "once"}) {
        SCOPED_TRACE(mode);
        scratch::write_file(tmp / "c/QMM.SYS", "old driver");
        const interpreter::Result r = interpreter::run_line("copy qmm.sys c:\\qmm.sys", [mode] {
            setenv("LD_PRELOAD", QB734_COPY_RANGE_SHIM, 1);
            setenv("QB734_COPY_RANGE", mode, 1);
            const char* asan = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
            return true;
        });
        EXPECT_EQ(r.output, COPIED_1);
        EXPECT_TRUE(scratch::read_file(tmp / "c/QMM.SYS") == driver) << "the copy differs";
        const interpreter::Result text = interpreter::run_line("copy /a qmm.sys c:\\qmm.txt");
        EXPECT_EQ(text.output, COPIED_1);
        EXPECT_TRUE(scratch::read_file(tmp / "c/QMM.TXT") == driver.substr(0, 5000) + "\x1A");
        EXPECT_EQ(scratch::listing(tmp / "c"), (std::vector<std::string>{"QMM.SYS", "QMM.TXT"}));
    }
}

// The drive's directory read-only in a mount namespace of the child alone.
bool read_only_drive(const std::string& dir)
{
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// A wildcard, or a folder standing for its files, matches only what lies on
// the drive: a symlink to a file outside it is no file of the drive.
TEST_F(CopyTest, FilesMatchedByPatternNeverComeFromOutsideTheDrive)
{
    scratch::write_file(tmp / "outside/secret.txt", "secret");
    scratch::write_file(tmp / "c/OK.TXT", "fine");
    scratch::fs::create_symlink(tmp / "outside/secret.txt", tmp / "c/LEAK.TXT");
    for (const char* line : {"copy c:\\*.txt d:\\", "copy c:\\ d:\\", "copy c:*.* d:"}) {
        SCOPED_TRACE(line);
        scratch::fs::remove_all(tmp / "d");
        scratch::fs::create_directories(tmp / "d");
        interpreter::run_line(line);
        EXPECT_EQ(scratch::listing(tmp / "d"), std::vector<std::string>{"OK.TXT"});
    }
}

// A copy over another user's set-user-ID or set-group-ID program is a new
// file of the copier's: those two bits go unless owner and group are still
// the old file's, as with cp; the other bits stay.
TEST_F(CopyTest, SetIdBitsSurviveOnlyForTheSameOwnerAndGroup)
{
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    constexpr uid_t nobody = 65534;
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t before;
        mode_t after;
    };
    const Case cases[] = {
        {"another user's set-user-ID file", nobody, 0, 04755, 0755},
        {"another user's set-user-ID and set-group-ID file", nobody, nobody, 06755, 0755},
        {"root's file of another group", 0, nobody, 06750, 0750},
        {"root's own file", 0, 0, 06755, 06755},
        {"sticky and plain bits", nobody, nobody, 01751, 01751},
    };
    scratch::write_file(tmp / "disk/QSPOOL.EXE", "new program");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const scratch::fs::path target = tmp / "c/QSPOOL.EXE";
        scratch::write_file(target, "old program");
        ASSERT_EQ(chown(target.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(target.c_str(), c.before), 0);
        const interpreter::Result r = interpreter::run_line("copy qspool.exe c:\\qspool.exe");
        EXPECT_EQ(r.output, COPIED_1);
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(scratch::read_file(target), "new program");
    }
}

TEST_F(CopyTest, ReadOnlyDriveRefusesTheCopy)
{
    scratch::write_file(tmp / "c/CONFIG.SYS", "new");
    scratch::write_file(tmp / "d/CONFIG.SYS", "old");
    const auto before = snapshot();
    const std::string d = (tmp / "d").string();
    const interpreter::Result r = interpreter::run_line("copy c:\\config.sys d:\\config.sys", [&d] { return read_only_drive(d); });
    if (r.skipped) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(r.output, "File creation error\r\n" + COPIED_0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(CopyTest, VanishedDriveDirectoryIsReported)
{
    scratch::write_file(tmp / "c/CONFIG.SYS", "files=30\r\n");
    scratch::fs::remove(tmp / "d");
    const auto before = snapshot();
    const interpreter::Result to = interpreter::run_line("copy c:\\config.sys d:\\config.sys");
    EXPECT_EQ(to.output, "Path not found\r\n" + COPIED_0);
    EXPECT_EQ(to.status, 1);
    const interpreter::Result from = interpreter::run_line("copy d:\\config.sys c:\\x.sys");
    EXPECT_EQ(from.output, "File not found - D:\\CONFIG.SYS\r\n" + COPIED_0);
    EXPECT_EQ(from.status, 1);
    EXPECT_EQ(snapshot(), before);
}

} // namespace

namespace {

// A signal that ends the interpreter part-way through a copy leaves the
// target old or new, and no temporary file beside it: SIGKILL too, which
// nothing can catch, but for the instant in which the new copy has a hidden
// name of its own before the rename.
TEST_F(CopyTest, EndedBySignalsAtAnyMomentLeavesTheOldOrTheNewFile)
{
    const std::string big(16 << 20, 'N');
    scratch::write_file(tmp / "disk/BIG.SYS", big);
    int ended_early = 0;
    int copies = 0;
    for (int signal_number : {SIGTERM, SIGHUP, SIGKILL}) {
        for (int delay_ms = 0; delay_ms < 40; delay_ms += 2) {
            SCOPED_TRACE(std::to_string(signal_number) + " after " + std::to_string(delay_ms) + " ms");
            scratch::write_file(tmp / "c/BIG.SYS", "old");
            const std::string program = QB734_COMMAND_COM;
            char slash_c[] = "/c";
            std::string line = "copy big.sys c:\\big.sys";
            char* argv[] = {const_cast<char*>(program.c_str()), slash_c, line.data(), nullptr};
            pid_t pid = 0;
            ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            kill(pid, signal_number);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            const std::string after = scratch::read_file(tmp / "c/BIG.SYS");
            EXPECT_TRUE(after == "old" || after == big) << after.size() << " bytes";
            ended_early += after == "old";
            ++copies;
            std::vector<std::string> left = scratch::listing(tmp / "c");
            // SIGKILL in the instant between naming the new copy and renaming it
            // over the old file leaves that hidden name, holding the whole copy;
            // nothing else may stay.
            if (signal_number == SIGKILL && left.size() == 2 && left[0].starts_with(".qbcopy-")) {
                EXPECT_EQ(scratch::read_file(tmp / "c" / left[0]), big);
                scratch::fs::remove(tmp / "c" / left[0]);
                left.erase(left.begin());
            }
            EXPECT_EQ(left, std::vector<std::string>{"BIG.SYS"});
        }
    }
    // Not a check of time: a note that some signals did land before the copy was done.
    std::cout << ended_early << " of " << copies << " copies were ended before they replaced the file\n";
}

} // namespace
