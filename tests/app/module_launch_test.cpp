/*
 * Launches a small recording program in place of the configuration module and checks the state,
 * the renamed files and the parked cursor. The fixture copies that program onto a temporary
 * utility disk under the name a test needs; when run, it appends one line to module.log, which the
 * test reads back.
 */
#include "app/app.hpp"

#include "support/screen_cells.hpp"
#include "support/temp_drives.hpp"

#include <gtest/gtest.h>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

class ModuleLaunch : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh_screen();
        module_args[0] = "a:\\";
        module_args[1] = nullptr;
    }

    // The copy needs the execute permission to be launched, and copy_file throws if the name is
    // already there.
    void place_module(const char* name)
    {
        const fs::path target = drives_.utility_disk() / name;
        fs::copy_file(QB734_TEST_MODULE, target);
        fs::permissions(target, fs::perms::owner_all);
    }
    bool present(const char* name) const { return fs::exists(drives_.utility_disk() / name); }
    std::string module_log() const { return scratch::read_file(drives_.utility_disk() / "module.log"); }

    TempDrives drives_;
};

} // namespace

TEST_F(ModuleLaunch, RunsTheOverlayWithAnEmptyTailAndLeavesTheExeAlone)
{
    place_module("QB734.OVL");
    place_module("qb734.exe");
    int16_t state = 0;
    launch_config_module(&state);
    EXPECT_EQ(state, 1);
    // Arguments would follow "ran" in brackets, so this exact text means one run with none,
    // although module_args holds "a:\".
    EXPECT_EQ(module_log(), "ran\n");
    EXPECT_TRUE(present("qb734.exe"));
}

TEST_F(ModuleLaunch, RenamesALoneExeFirst)
{
    place_module("qb734.exe");
    int16_t state = 1;
    launch_config_module(&state);
    EXPECT_EQ(module_log(), "ran\n");
    EXPECT_FALSE(present("qb734.exe"));
    // The host tells upper from lower case, so either spelling of the new name will do.
    EXPECT_TRUE(present("QB734.OVL") || present("qb734.ovl"));
}

TEST_F(ModuleLaunch, NoModuleStillMarksTheLaunch)
{
    // States 0 and 1 both end as 1, while 9 is kept.
    for (int16_t start : {0, 1, 9}) {
        int16_t state = start;
        set_cursor(3, 3, 0);
        launch_config_module(&state);
        EXPECT_EQ(state, start == 9 ? 9 : 1);
        uint16_t row = 0, column = 0;
        get_cursor(&row, &column, 0);
        EXPECT_EQ(row, 25); // parked again
    }
    EXPECT_FALSE(present("module.log"));
}
