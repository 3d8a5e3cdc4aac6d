// The private folders outside the drives: one left by a process that was
// killed outright is removed by the next run; nothing else is touched.
#include "dos/process/private_folder.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

pid_t a_pid_that_has_ended()
{
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

TEST(PrivateFolder, AFolderOfAnEndedProcessGoesAndNothingElse)
{
    const scratch::TempDir dir;
    const fs::path& tmp = dir.path();
    const scratch::EnvVar tmpdir("TMPDIR", tmp.string());

    const std::string ended = std::to_string(a_pid_that_has_ended());
    const std::string running = std::to_string(getppid());
    const struct {
        std::string name;
        char kind; // 'd' a folder, 'f' a file, 'l' a symlink to a folder
        bool stays;
    } cases[] = {
        {"qb734-mtools-" + ended + "-abc123", 'd', false},   // killed outright: swept
        {"qb734-mtools-" + running + "-abc123", 'd', true},  // its process still runs
        {"qb734-disk-" + ended + "-abc123", 'd', true},      // another kind, swept by its own maker
        {"qb734-mtools-" + ended + "-file", 'f', true},      // not a folder
        {"qb734-mtools-" + ended + "-link", 'l', true},      // never through a link
        {"qb734-mtools-x" + ended + "-abc123", 'd', true},   // not a name this program makes
        {"other-" + ended, 'd', true},
    };
    fs::create_directory(tmp / "target");
    std::ofstream(tmp / "target" / "keep") << "kept";
    for (const auto& c : cases) {
        if (c.kind == 'd') {
            fs::create_directory(tmp / c.name);
            std::ofstream(tmp / c.name / "mtoolsrc") << "x";
        } else if (c.kind == 'f') {
            std::ofstream(tmp / c.name) << "x";
        } else {
            fs::create_directory_symlink(tmp / "target", tmp / c.name);
        }
    }

    const std::optional<std::string> made = dos::make_private_folder("mtools");
    ASSERT_TRUE(made);
    EXPECT_EQ(fs::path(*made).parent_path(), tmp);
    EXPECT_TRUE(fs::path(*made).filename().string().starts_with("qb734-mtools-" + std::to_string(getpid()) + "-"));
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(fs::symlink_status(tmp / c.name)), c.stays) << c.name;
    }
    EXPECT_TRUE(fs::exists(tmp / "target" / "keep"));
}

} // namespace
