// The interpreter's claim on the drives a writing command changes, while
// another program holds drive C:'s folder: not only "C:" itself, but a path
// on any drive (or the current directory) that reaches into C:'s folder or
// takes it along, and nothing more: a file beside C:'s folder is free.
#include "dos/drive/drive_lock.hpp"
#include "dos/drive/drive_table.hpp"
#include "dos/drive/host.hpp"
#include "tests/dos/image_tools.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <cstdio>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

TEST(DriveClaim, EveryDriveThatReachesALockedFolderIsRefused)
{
    scratch::TempDir tmp;
    scratch::DriveEnvironment clean;
    for (const char* dir : {"x/c/sub", "disk", "other"}) scratch::fs::create_directories(tmp / dir);
    dos::reset_drives();
    dos::set_drive('C', (tmp / "x/c").string());
    dos::set_drive('D', (tmp / "x").string());     // holds drive C:'s folder
    dos::set_drive('E', (tmp / "x/c/sub").string()); // inside it
    dos::set_drive('F', (tmp / "other").string());
    // Another program's lock: its own open of the folder.
    const int holder = open((tmp / "x/c").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    const struct {
        std::vector<std::string> words; // a command's path words
        const char* current_directory;  // under tmp
        bool granted;
    } cases[] = {
        {{"C:\\CONFIG.SYS"}, "disk", false},
        {{"D:\\C\\CONFIG.SYS"}, "disk", false},
        {{"E:\\NEW"}, "disk", false},
        {{"F:\\A.TXT", "F:\\B.TXT"}, "disk", true},
        {{"F:\\A.TXT", "E:\\B.TXT"}, "disk", false},
        {{"CONFIG.SYS"}, "x/c", false},   // the current directory is drive C:'s folder
        {{"C\\CONFIG.SYS"}, "x", false},  // ... or holds it
        {{"A.TXT"}, "disk", true},
        {{"A.TXT"}, "x", true},            // beside drive C:'s folder, not in it
        {{"D:\\A.TXT"}, "disk", true},
        {{"D:\\C"}, "disk", false},        // RD or REN of it takes drive C:'s folder along
        {{"D:\\C\\SUB\\NEW"}, "disk", false},
        {{"E:\\*.*"}, "disk", false},      // a pattern is in its folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.front() + " in " + c.current_directory);
        scratch::WorkingDirectory here(tmp / c.current_directory);
        const dos::DriveClaim claim(c.words, 50ms);
        EXPECT_EQ(claim.granted(), c.granted);
    }
    close(holder);
    dos::reset_drives();
}

// Ways into a held folder that no read of it opens: its owner drops the read
// bit while it is held (the lock is still there, only a probe by opening it
// cannot see it), or the drive is an image file that lies inside it.
TEST(DriveClaim, HeldFolderIsHeldWhenUnreadableOrReachedThroughAnImageInIt)
{
    constexpr uid_t nobody = 65534;
    scratch::TempDir tmp;
    scratch::DriveEnvironment clean;
    scratch::EnvVar no_inherited("QB734_DRIVE_LOCK_C", std::nullopt);
    scratch::fs::create_directories(tmp / "c/sub");
    image_tools::make_floppy(tmp / "c/inner.img");
    scratch::fs::permissions(tmp.path(), scratch::fs::perms(0755));
    for (const char* name : {"c", "c/sub", "c/inner.img"}) ASSERT_EQ(chown((tmp / name).c_str(), nobody, nobody), 0);
    const int holder = open((tmp / "c").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    const struct {
        const char* drive_c; // under tmp
        bool unreadable;     // the held folder's mode 0311, the claim by its owner
    } cases[] = {
        {"c", true},
        {"c/sub", true},
        {"c/inner.img", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drive_c);
        if (c.unreadable && geteuid() != 0) continue; // the folder is given to an ordinary user
        scratch::fs::permissions(tmp / "c", scratch::fs::perms(c.unreadable ? 0311 : 0755));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.unreadable && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(2);
            dos::reset_drives();
            setenv("QB734_DRIVE_C", (tmp / c.drive_c).c_str(), 1); // as a standalone command.com is given it
            dos::load_drives_from_environment();
            const dos::DriveClaim claim({"C:\\NEW"}, 50ms);
            _exit(claim.granted() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        scratch::fs::permissions(tmp / "c", scratch::fs::perms(0755));
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 2) continue; // no unprivileged user to run as
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the claim was granted";
    }
    close(holder);
}

// An ordinary user's drive C: that may be searched but not listed works as a
// drive; only its lock cannot be had, and the warning says that, not that the
// folder cannot be opened as a drive.
TEST(DriveLock, FolderThatCannotBeReadIsToldAsUnlockedNotUnopened)
{
    constexpr uid_t nobody = 65534;
    if (geteuid() != 0) GTEST_SKIP() << "the folder is given to an ordinary user, which needs root";
    scratch::TempDir tmp;
    scratch::DriveEnvironment clean;
    scratch::EnvVar no_inherited("QB734_DRIVE_LOCK_C", std::nullopt);
    scratch::fs::create_directories(tmp / "c");
    scratch::write_file(tmp / "c/config.sys", "FILES=20\r\n");
    scratch::fs::permissions(tmp.path(), scratch::fs::perms(0755));
    ASSERT_EQ(chown((tmp / "c/config.sys").c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown((tmp / "c").c_str(), nobody, nobody), 0);
    scratch::fs::permissions(tmp / "c", scratch::fs::perms(0311));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
        dos::reset_drives();
        dos::set_drive('C', (tmp / "c").string());
        std::string error;
        const bool unavailable = dos::lock_drive_for_run('C', error) == dos::DriveLock::unavailable;
        const bool told = error == "cannot lock " + (tmp / "c").string() + ": its folder may be searched but not read";
        dos::Located where;
        dos::FileInfo info;
        const bool usable = dos::locate("c:\\config.sys", where) == dos::DosError::none &&
                            where.drive->stat(where.path, info) == dos::DosError::none;
        if (!told) std::fprintf(stderr, "told: %s\n", error.c_str());
        _exit(unavailable && told && usable ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    scratch::fs::permissions(tmp / "c", scratch::fs::perms(0755));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
