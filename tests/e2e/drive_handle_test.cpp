// Drive C: as qb734 opened it, against a person who changes the host under
// it while qb734 waits at the main menu: its interpreter writes to the folder
// qb734 opened, never to whatever the folder's name leads to now; a
// command.com started on its own finds the drive held however it reaches it;
// and a stale lock setting gives a command.com prompt no hold on the drive.
#include "process.hpp"
#include "prompt_process.hpp"
#include "qb734_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using e2e::Qb734Session;
using e2e::shows;
using namespace std::chrono_literals;

#define REQUIRE_TMUX()                                                                                                 \
    if (!e2e::tmux_available()) GTEST_SKIP() << "tmux is not installed"

// The default installation from the main menu, to its end.
void install_and_leave(Qb734Session& session)
{
    ASSERT_TRUE(e2e::install_to_default(session));
    session.send_keys({"Down", "Enter"});
    EXPECT_EQ(session.wait_for_exit(), 0);
}

TEST(DriveHandles, DriveCRenamedAndReplacedByALinkAtTheMenuKeepsTheInstallationInTheFolderOpened)
{
    REQUIRE_TMUX();
    scratch::TempDir outside; // a folder on no drive, which a link leads to
    Qb734Session session(e2e::on_the_sample());
    ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU "));
    const fs::path drive_c = session.folder() / "c";
    const fs::path real = session.folder() / "c.real";
    fs::rename(drive_c, real);
    fs::create_directory_symlink(outside.path(), drive_c);

    install_and_leave(session);
    EXPECT_TRUE(fs::is_empty(outside.path())) << "nothing was written where the name leads now";
    EXPECT_EQ(scratch::read_file(real / "CONFIG.SYS"), e2e::INSTALLED_CONFIG);
    EXPECT_EQ(scratch::read_file(real / "CONFIG.BAK"), e2e::SAMPLE_CONFIG);
    EXPECT_EQ(scratch::read_file(real / "QBMEM" / "QMM.SYS"), scratch::read_file(session.folder() / "disk" / "qmm.sys"));
}

TEST(DriveHandles, StandaloneInterpreterFindsDriveCHeldHoweverItIsReached)
{
    REQUIRE_TMUX();
    scratch::TempDir elsewhere;
    Qb734Session session(e2e::on_the_sample());
    ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU "));
    const fs::path drive_c = session.folder() / "c";
    fs::create_directories(drive_c / "QBMEM");
    std::ofstream(drive_c / "QBMEM" / "QMM.SYS") << "the driver in place";
    std::ofstream(session.folder() / "NEW.SYS") << "another driver";

    const struct {
        const char* what;
        fs::path directory;
        std::map<std::string, std::string> env;
        const char* line;
        bool refused;
    } cases[] = {
        {"drive C: set elsewhere, the current directory is drive C:'s folder", drive_c,
         {{"QB734_DRIVE_C", elsewhere.path().string()}}, "del config.sys", true},
        {"no drive setting at all, started in drive C:'s folder", drive_c, {}, "del config.sys", true},
        {"drive C: set to a folder inside drive C:'s folder", session.folder(),
         {{"QB734_DRIVE_C", (drive_c / "QBMEM").string()}}, "copy new.sys c:\\qmm.sys", true},
        {"beside drive C:'s folder, not in it", session.folder(), {{"QB734_DRIVE_C", elsewhere.path().string()}},
         "copy new.sys other.sys", false},
        {"reading drive C: needs no claim, only the copy's destination does", session.folder(),
         {{"QB734_DRIVE_C", drive_c.string()}}, "copy c:\\config.sys read.sys", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::ProcessOptions options;
        options.directory = c.directory.string();
        options.env = c.env;
        options.unset_env = {"QB734_HANDED_C", "QB734_HANDED_DISK", "QB734_DISK"};
        if (!c.env.count("QB734_DRIVE_C")) options.unset_env.push_back("QB734_DRIVE_C");
        const e2e::ProcessResult result = e2e::run_process({QB734_COMMAND_COM, "/c", c.line}, options);
        EXPECT_EQ(result.status, c.refused ? 1 : 0) << result.out << result.err;
        EXPECT_EQ(result.err.find("is in use by") != std::string::npos, c.refused) << result.err;
    }
    EXPECT_EQ(scratch::read_file(drive_c / "CONFIG.SYS"), e2e::SAMPLE_CONFIG);
    EXPECT_EQ(scratch::read_file(drive_c / "QBMEM" / "QMM.SYS"), "the driver in place");
    EXPECT_EQ(scratch::read_file(session.folder() / "OTHER.SYS"), "another driver");
    EXPECT_EQ(scratch::read_file(session.folder() / "READ.SYS"), e2e::SAMPLE_CONFIG);
}

// The descriptor qb734 once handed over, open on drive C:'s folder but
// holding no lock: named in the environment of a prompt, it must not make
// the prompt keep the drive for its whole session.
TEST(DriveHandles, AStaleLockSettingGivesAPromptNoHoldOnTheDrive)
{
    scratch::TempDir temp;
    const fs::path drive_c = temp.path() / "c";
    fs::create_directories(drive_c);
    std::ofstream(drive_c / "CONFIG.SYS") << "files=30\r\n";
    std::ofstream(temp.path() / "none.keys") << "\n";
    const int stale = open(drive_c.c_str(), O_RDONLY | O_DIRECTORY); // inherited by the prompt
    ASSERT_GE(stale, 0);
    struct stat st {};
    ASSERT_EQ(fstat(stale, &st), 0);
    const std::string fd = std::to_string(stale);
    const std::string identity = std::to_string(st.st_dev) + "," + std::to_string(st.st_ino);
    const struct {
        const char* what;
        std::map<std::string, std::string> env;
    } cases[] = {
        {"the lock setting of an earlier qb734", {{"QB734_DRIVE_LOCK_C", fd}}},
        {"a hand-over naming it as the lock", {{"QB734_HANDED_C", "folder:" + fd + "," + identity + "," + fd}}},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> env = c.env;
        env["QB734_DRIVE_C"] = drive_c.string();
        const fs::path made = drive_c / ("X" + std::to_string(++round));
        e2e::Prompt prompt(temp.path(), env);
        prompt.type("md c:\\" + made.filename().string() + "\r\n");
        for (int i = 0; i < 2000 && !fs::exists(made) && !prompt.ended(); ++i) std::this_thread::sleep_for(10ms);

        // While the prompt is still open, qb734 gets drive C:.
        e2e::ProcessOptions options;
        options.directory = temp.path().string();
        options.unset_env = {"COMSPEC", "QB734_DRIVE_LOCK_C", "QB734_HANDED_C", "QB734_DRIVE_C"};
        const e2e::ProcessResult qb734 = e2e::run_process(
            {QB734_BINARY, "--headless", "--keys", (temp.path() / "none.keys").string(), "--drive", "C=" + drive_c.string()},
            options);
        EXPECT_EQ(qb734.status, 3) << qb734.err;
        EXPECT_EQ(qb734.err.find("in use"), std::string::npos) << qb734.err;
        prompt.type("exit\r\n");
        const e2e::ProcessResult ended = prompt.finish();
        if (fs::exists(made)) EXPECT_EQ(ended.status, 0) << ended.err;
        else EXPECT_NE(ended.err.find("not held"), std::string::npos) << "refused, and said why: " << ended.err;
    }
    close(stale);
}

} // namespace
