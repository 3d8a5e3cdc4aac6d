// The interpreter's claim on the drives a writing command changes, while
// another program holds drive C:'s folder: not only "C:" itself, but a path
// on any drive (or the current directory) that reaches into C:'s folder or
// takes it along, and nothing more: a file beside C:'s folder is free.
#include "dos/drive/drive_lock.hpp"
#include "dos/drive/host.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

namespace {

using namespace std::chrono_literals;

TEST(DriveClaim, EveryDriveThatReachesALockedFolderIsRefused)
{
    scratch::TempDir tmp;
    scratch::DriveEnvironment clean;
    scratch::EnvVar no_inherited("QB734_DRIVE_LOCK_C", std::nullopt);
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
        const char* command;
        const char* words;
        const char* current_directory; // under tmp
        bool granted;
    } cases[] = {
        {"DEL", "C:\\CONFIG.SYS ", "disk", false},
        {"DEL", "D:\\C\\CONFIG.SYS ", "disk", false},
        {"MD", "E:\\NEW ", "disk", false},
        {"COPY", "F:\\A.TXT /B F:\\B.TXT ", "disk", true},
        {"COPY", "F:\\A.TXT E:\\B.TXT ", "disk", false},
        {"DEL", "CONFIG.SYS ", "x/c", false},   // the current directory is drive C:'s folder
        {"DEL", "C\\CONFIG.SYS ", "x", false},  // ... or holds it
        {"DEL", "A.TXT ", "disk", true},
        {"DEL", "A.TXT ", "x", true},            // beside drive C:'s folder, not in it
        {"DEL", "D:\\A.TXT ", "disk", true},
        {"RD", "D:\\C ", "disk", false},        // takes drive C:'s folder along
        {"REN", "D:\\C C2 ", "disk", false},
        {"MD", "D:\\C\\SUB\\NEW ", "disk", false},
        {"TYPE", "D:\\C\\CONFIG.SYS ", "disk", true}, // looking needs no claim
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.words + "in " + c.current_directory);
        scratch::WorkingDirectory here(tmp / c.current_directory);
        const dos::DriveClaim claim(c.command, c.words, 50ms);
        EXPECT_EQ(claim.granted(), c.granted);
    }
    close(holder);
    dos::reset_drives();
}

} // namespace
