// The drive table from --drive options and QB734_DRIVE_*, the default C:,
// the export to children and COMSPEC.
#include "dos/host.hpp"
#include "tests/dos/scratch.hpp"

#include <gtest/gtest.h>

namespace {

class DrivesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch::fs::create_directories(tmp / "one");
        scratch::fs::create_directories(tmp / "two");
        dos::reset_drives();
    }
    void TearDown() override { dos::reset_drives(); }

    std::string dir(const char* name) const { return (tmp / name).string(); }
    static std::string exported(char letter)
    {
        const char* value = std::getenv((std::string("QB734_DRIVE_") + letter).c_str());
        return value ? value : "<unset>";
    }

    scratch::TempDir tmp;
    scratch::DriveEnvironment clean;
    scratch::EnvVar xdg{"XDG_DATA_HOME", (tmp / "xdg").string()};
    std::string error;
};

TEST_F(DrivesTest, OptionWinsOverEnvironmentAndTableIsExported)
{
    scratch::EnvVar d("QB734_DRIVE_D", dir("one"));
    scratch::EnvVar e("QB734_DRIVE_E", dir("one"));
    scratch::EnvVar f("QB734_DRIVE_F", dir("two"));
    ASSERT_TRUE(dos::configure_drives({"D=" + dir("two"), "e="}, error)) << error;

    EXPECT_EQ(dos::drive_directory('D'), dir("two"));
    EXPECT_EQ(dos::drive_directory('E'), std::nullopt); // an empty option removes the drive
    EXPECT_EQ(dos::drive_directory('f'), dir("two"));
    EXPECT_EQ(exported('D'), dir("two"));
    EXPECT_EQ(exported('E'), "");
    EXPECT_EQ(exported('F'), dir("two"));
    for (char letter = 'G'; letter <= 'Y'; ++letter) EXPECT_EQ(exported(letter), "") << letter;
}

TEST_F(DrivesTest, DriveDirectoriesAreStoredAbsolute)
{
    scratch::WorkingDirectory cwd(tmp.path());
    ASSERT_TRUE(dos::configure_drives({"D=one"}, error)) << error;
    EXPECT_EQ(exported('D'), dir("one"));
}

TEST_F(DrivesTest, DefaultDriveCIsCreatedUnderXdgDataHome)
{
    ASSERT_TRUE(dos::configure_drives({}, error)) << error;
    const std::string expected = dir("xdg/qb734/drive_c");
    EXPECT_TRUE(scratch::fs::is_directory(expected));
    EXPECT_EQ(dos::drive_directory('C'), expected);
    EXPECT_EQ(exported('C'), expected);
}

TEST_F(DrivesTest, DefaultDriveCFallsBackToHome)
{
    scratch::EnvVar no_xdg("XDG_DATA_HOME", std::nullopt);
    scratch::EnvVar home("HOME", dir("home"));
    ASSERT_TRUE(dos::configure_drives({}, error)) << error;
    EXPECT_EQ(dos::drive_directory('C'), dir("home/.local/share/qb734/drive_c"));
}

TEST_F(DrivesTest, EmptySettingMeansNoDriveC)
{
    ASSERT_TRUE(dos::configure_drives({"C="}, error)) << error;
    EXPECT_EQ(dos::drive_directory('C'), std::nullopt);
    EXPECT_EQ(exported('C'), "");
    EXPECT_FALSE(scratch::fs::exists(tmp / "xdg"));
}

TEST_F(DrivesTest, MalformedOptionsAndMissingDirectoriesAreRefused)
{
    const std::vector<std::string> bad = {
        "C", "C:", "=x", "CC=" + dir("one"), "A=" + dir("one"), "B=" + dir("one"), "Z=" + dir("one"),
        "1=" + dir("one"), "C=" + dir("missing"), "D=" + dir("one") + "/nested",
    };
    for (const std::string& option : bad) {
        SCOPED_TRACE(option);
        error.clear();
        EXPECT_FALSE(dos::configure_drives({option}, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    scratch::EnvVar d("QB734_DRIVE_D", dir("missing"));
    EXPECT_FALSE(dos::configure_drives({}, error));
    EXPECT_NE(error.find("QB734_DRIVE_D"), std::string::npos) << error;
}

TEST_F(DrivesTest, ChildTableIsTakenAsExported)
{
    ASSERT_TRUE(dos::configure_drives({"D=" + dir("one")}, error)) << error;
    scratch::fs::remove(tmp / "one");
    dos::reset_drives();
    dos::load_drives_from_environment();
    // A directory that vanished leaves the drive mounted; using it fails.
    EXPECT_EQ(dos::drive_directory('D'), dir("one"));
    EXPECT_EQ(dos::host_path("d:\\x"), std::nullopt);
    EXPECT_EQ(dos::drive_directory('E'), std::nullopt);
}

TEST_F(DrivesTest, ComspecIsSetOnlyWhenAbsent)
{
    {
        scratch::EnvVar comspec("COMSPEC", std::nullopt);
        dos::set_default_comspec("/opt/bin/command.com");
        EXPECT_STREQ(std::getenv("COMSPEC"), "/opt/bin/command.com");
    }
    scratch::EnvVar comspec("COMSPEC", "/mine/command.com");
    dos::set_default_comspec("/opt/bin/command.com");
    EXPECT_STREQ(std::getenv("COMSPEC"), "/mine/command.com");
}

} // namespace
