// The drive table from --drive options and QB734_DRIVE_*, the default C:,
// the export to children and COMSPEC.
#include "dos/services/dos.hpp"
#include "dos/drive/drive_lock.hpp"
#include "dos/drive/host.hpp"
#include "pc/machine.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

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

// An interpreter qb734 starts is handed each drive open: the folder opened,
// even when its name leads elsewhere by then, never the name again.
TEST_F(DrivesTest, ChildIsHandedTheFolderNotItsName)
{
    pc::reset();
    scratch::EnvVar comspec("COMSPEC", QB734_COMMAND_COM);
    ASSERT_TRUE(dos::configure_drives({"D=" + dir("one")}, error)) << error;
    scratch::fs::rename(tmp / "one", tmp / "one.moved");
    scratch::fs::create_directories(tmp / "one");
    EXPECT_EQ(run_command("md d:\\x"), 0);
    EXPECT_TRUE(scratch::fs::is_directory(tmp / "one.moved/X"));
    EXPECT_FALSE(scratch::fs::exists(tmp / "one/X")) << "the name was not opened again";

    // A drive handed over that is not open in the child is refused, not opened by its name.
    scratch::EnvVar forged("QB734_HANDED_D", "folder:999,1,2,-1");
    EXPECT_EQ(run_command("md d:\\y"), 2);
    EXPECT_FALSE(scratch::fs::exists(tmp / "one/Y"));
}

// A standalone interpreter (nothing handed over) takes QB734_DRIVE_L as named.
TEST_F(DrivesTest, StandaloneTableIsTakenAsNamed)
{
    ASSERT_TRUE(dos::configure_drives({"D=" + dir("one")}, error)) << error;
    scratch::fs::remove(tmp / "one");
    dos::reset_drives();
    scratch::EnvVar not_handed_c("QB734_HANDED_C", std::nullopt);
    scratch::EnvVar not_handed_d("QB734_HANDED_D", std::nullopt);
    dos::load_drives_from_environment();
    // A directory that vanished leaves the drive mounted; using it fails.
    EXPECT_EQ(dos::drive_directory('D'), dir("one"));
    EXPECT_EQ(file_exists("d:\\x"), -1);
    DosFile* made = dos_fopen("d:\\x", "w");
    EXPECT_EQ(made, nullptr);
    if (made) dos_fclose(made);
    EXPECT_EQ(dos::drive_directory('E'), std::nullopt);
}

// COMSPEC names the interpreter only as an absolute host path of a program;
// anything else (a DOS path above all) gives way to the companion, said once.
TEST_F(DrivesTest, ComspecIsKeptOnlyAsAnAbsoluteHostPathOfAProgram)
{
    const std::string program = dir("bin") + "/command.com";
    scratch::write_file(program, "#!/bin/sh\n");
    chmod(program.c_str(), 0755);
    scratch::write_file(tmp / "plain.com", "data");
    struct Case {
        std::optional<std::string> comspec;
        std::string used;
        bool notice;
    };
    const Case cases[] = {
        {std::nullopt, "/opt/bin/command.com", false},
        {program, program, false},
        {"C:\\COMMAND.COM", "/opt/bin/command.com", true},
        {"bin/command.com", "/opt/bin/command.com", true}, // relative to wherever qb734 runs
        {(tmp / "plain.com").string(), "/opt/bin/command.com", true},
        {dir("bin"), "/opt/bin/command.com", true},
        {"", "/opt/bin/command.com", true},
    };
    const scratch::WorkingDirectory here(tmp.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comspec.value_or("(unset)"));
        scratch::EnvVar comspec("COMSPEC", c.comspec);
        const std::string notice = dos::set_default_comspec("/opt/bin/command.com");
        EXPECT_STREQ(std::getenv("COMSPEC"), c.used.c_str());
        EXPECT_EQ(!notice.empty(), c.notice) << notice;
        if (c.notice) {
            EXPECT_NE(notice.find("COMSPEC=" + *c.comspec), std::string::npos) << notice;
        }
    }
}

// The host's root folder is never a drive, however it is spelled.
TEST_F(DrivesTest, HostRootIsNeverADrive)
{
    for (const std::vector<std::string>& options : {std::vector<std::string>{"C=/"}, {"C=/tmp/.."}, {"D=//"}}) {
        SCOPED_TRACE(options[0]);
        EXPECT_FALSE(dos::configure_drives(options, error));
        EXPECT_NE(error.find("root"), std::string::npos) << error;
    }
    scratch::EnvVar root("QB734_DRIVE_C", "/");
    EXPECT_FALSE(dos::configure_drives({}, error));
    EXPECT_NE(error.find("QB734_DRIVE_C=/"), std::string::npos) << error;
    EXPECT_EXIT(dos::load_drives_from_environment(), ::testing::ExitedWithCode(2), "QB734_DRIVE_C=/: the host's root");
}

// The name passed the check, then led to the host's root by the time the
// drive was opened (a symlink on the way repointed, a folder swapped for a
// link): the drive shows nothing of the host, nor does the current
// directory as the drive of a path without a letter when it is the root.
TEST_F(DrivesTest, HostRootReachedAfterTheCheckIsNoDriveEither)
{
    const scratch::fs::path link = tmp / "link";
    const scratch::fs::path real = tmp / "real";
    const struct {
        const char* name;
        bool from_environment; // the interpreter's table, else qb734's options
    } cases[] = {{"QB734_DRIVE_C through a symlink", true}, {"--drive C= a folder", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dos::reset_drives();
        scratch::fs::remove_all(link);
        scratch::fs::remove_all(real);
        scratch::fs::create_directories(real);
        if (c.from_environment) {
            scratch::fs::create_directory_symlink(real, link);
            scratch::EnvVar drive_c("QB734_DRIVE_C", link.string());
            dos::load_drives_from_environment();
        } else {
            scratch::fs::create_directories(link);
            ASSERT_TRUE(dos::configure_drives({"C=" + link.string()}, error)) << error;
        }
        scratch::fs::remove_all(link);
        scratch::fs::create_directory_symlink("/", link);
        EXPECT_EQ(file_exists("c:\\etc"), -1);
        EXPECT_EQ(dos_fopen("c:\\etc\\passwd", "r"), nullptr);
        // The drive is the folder it opened, and its lock is there, not on the host's root.
        std::string lock_error;
        EXPECT_EQ(dos::lock_drive_for_run('C', lock_error), dos::DriveLock::held) << lock_error;
        const dos::Fd host_root(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_EQ(flock(host_root.get(), LOCK_SH | LOCK_NB), 0) << "no lock on the host's root";
    }
    const scratch::fs::path here = scratch::fs::current_path();
    scratch::fs::current_path("/");
    EXPECT_EQ(file_exists("etc"), -1);
    EXPECT_EQ(dos_fopen("etc\\passwd", "r"), nullptr);
    scratch::fs::current_path(here);
}

} // namespace
