// A program run from a utility disk that is a host folder runs in that
// folder, wherever this program was started: what it writes by plain names
// lands on the disk (or, on a dry run, in its private view), never in the
// current directory, which is no drive.
#include "dos/drive/host.hpp"
#include "dos/services/command_journal.hpp"
#include "dos/services/dos.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

bool any_file_named(const fs::path& dir, const std::string& name)
{
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.path().filename() == name) return true;
    return false;
}

TEST(ModuleOnFolder, WritesLandOnTheDiskOrItsPrivateViewNeverInTheCurrentDirectory)
{
    for (const bool dry_run : {false, true}) {
        SCOPED_TRACE(dry_run ? "dry run" : "real run");
        scratch::TempDir tmp;
        scratch::DriveEnvironment clean;
        for (const char* dir : {"c", "disk", "elsewhere", "private"}) fs::create_directories(tmp / dir);
        fs::copy_file(QB734_WRITING_MODULE, tmp / "disk/QB734.OVL");
        scratch::WorkingDirectory here(tmp / "elsewhere");
        dos::clear_journal();
        std::string error;
        ASSERT_TRUE(dos::configure_drives({"C=" + (tmp / "c").string()}, error,
                                          {false, (tmp / "disk").string(), dry_run ? (tmp / "private").string() : ""}))
            << error;
        const char* const args[] = {"qb734.ovl", "SAVED.CFG=10", nullptr};
        EXPECT_EQ(run_program("qb734.ovl", args), 0);
        dos::reset_drives();

        EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
        EXPECT_TRUE(fs::is_empty(tmp / "c"));
        EXPECT_EQ(fs::exists(tmp / "disk/SAVED.CFG"), !dry_run);
        EXPECT_EQ(any_file_named(tmp / "private", "SAVED.CFG"), dry_run);
        // Run in place, its writes are not followed: the account must not
        // take it for a run that changed nothing.
        bool told_where = false;
        for (const dos::JournalEntry& entry : dos::journal())
            if (entry.kind == dos::JournalEntry::Kind::program) told_where = !entry.ran_in.empty();
        EXPECT_TRUE(told_where);
        dos::clear_journal();
    }
}

} // namespace
