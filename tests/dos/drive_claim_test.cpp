// The interpreter's claim on the drives a writing command changes, while
// another program holds drive C:'s folder: not only "C:" itself, but a path
// on any drive (or the current directory) that reaches into C:'s folder or
// takes it along, and nothing more: a file beside C:'s folder is free.
#include "dos/drive/drive_lock.hpp"
#include "dos/drive/host.hpp"
#include "tests/dos/scratch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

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

} // namespace
