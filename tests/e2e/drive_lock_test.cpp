// One writer per drive: while a qb734 runs on drive C:, a second qb734 on
// the same drive is refused before it changes anything, and the standalone
// command.com waits a moment and then refuses a command that would change the
// drive, whatever a stale lock setting in its environment claims, while the
// interpreter that qb734 itself runs works on under qb734's lock.
#include "process.hpp"
#include "qb734_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using e2e::Qb734Session;
using e2e::shows;
using namespace std::chrono_literals;

#define REQUIRE_TMUX()                                                                                                 \
    if (!e2e::tmux_available()) GTEST_SKIP() << "tmux is not installed"

std::map<std::string, std::string> tree(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        files[fs::relative(entry.path(), dir).string()] = entry.is_directory() ? "<folder>" : scratch::read_file(entry.path());
    return files;
}

e2e::ProcessResult second_qb734(const Qb734Session& session)
{
    const fs::path keys = session.folder() / "second.keys";
    std::ofstream(keys) << "Down Enter Enter y Space Space\n"; // would install, were it let in
    e2e::ProcessOptions options;
    options.directory = (session.folder() / "disk").string();
    options.unset_env = {"COMSPEC", "QB734_DRIVE_LOCK_C"};
    return e2e::run_process({QB734_BINARY, "--headless", "--keys", keys.string(), "--drive",
                             "C=" + (session.folder() / "c").string()},
                            options);
}

e2e::ProcessResult command_com(const Qb734Session& session, const std::string& line,
                               std::map<std::string, std::string> env = {})
{
    e2e::ProcessOptions options;
    options.directory = (session.folder() / "disk").string();
    env["QB734_DRIVE_C"] = (session.folder() / "c").string();
    options.env = env;
    if (!env.count("QB734_DRIVE_LOCK_C")) options.unset_env = {"QB734_DRIVE_LOCK_C"};
    return e2e::run_process({QB734_COMMAND_COM, "/c", line}, options);
}

// What the interpreter may do on a drive that a qb734 holds: look, but not change.
// every_case: the whole table; else one refusal of each kind (each costs the interpreter's wait).
void expect_held(const Qb734Session& session, bool every_case)
{
    const fs::path drive_c = session.folder() / "c";
    const auto before = tree(drive_c);

    const e2e::ProcessResult second = second_qb734(session);
    EXPECT_EQ(second.status, 2) << second.err;
    EXPECT_NE(second.err.find("is in use by another program"), std::string::npos) << second.err;
    EXPECT_EQ(tree(drive_c), before) << "the second qb734 changed nothing";

    // A descriptor of our own on drive C:'s folder that holds no lock: handed
    // to the interpreter under the setting's name, it must not let it in.
    const int unlocked = open(drive_c.c_str(), O_RDONLY | O_DIRECTORY); // inherited by the child
    ASSERT_GE(unlocked, 0);
    const struct {
        const char* line;
        std::string lock_setting; // "": none
        bool refused;
        bool always = false; // also in the short round
    } cases[] = {
        {"del c:\\config.sys", "", true},
        {"md c:\\new", "", true},
        {"copy qmm.sys c:\\qb4rvx.8@z", "", true, true},
        {"ren c:\\config.sys old.sys", "", true},
        {"del c:\\config.sys", "0", true},                        // standard input: no folder
        {"del c:\\config.sys", "junk", true},
        {"del c:\\config.sys", std::to_string(unlocked), true, true}, // the right folder, but no lock
        {"type c:\\config.sys", "", false, true},                 // looking never waits
        {"dir c:\\", "", false},
        {"md d:\\elsewhere", "", false},                          // no drive D: here: not locked, DOS's own answer
    };
    for (const auto& c : cases) {
        if (!every_case && !c.always) continue;
        std::map<std::string, std::string> env;
        if (!c.lock_setting.empty()) env["QB734_DRIVE_LOCK_C"] = c.lock_setting;
        const auto started = std::chrono::steady_clock::now();
        const e2e::ProcessResult result = command_com(session, c.line, env);
        const auto waited = std::chrono::steady_clock::now() - started;
        const bool said_in_use = result.err.find("Drive C: is in use") != std::string::npos;
        EXPECT_EQ(said_in_use, c.refused) << c.line << " with " << c.lock_setting << "\n" << result.err;
        if (c.refused) {
            EXPECT_EQ(result.status, 1) << c.line;
            EXPECT_GE(waited, 1s) << c.line << ": it waits a moment for the drive first";
        }
    }
    close(unlocked);
    EXPECT_EQ(tree(drive_c), before) << "no refused command changed anything";
}

TEST(DriveLock, RunningQb734KeepsOtherWritersOffDriveC)
{
    REQUIRE_TMUX();
    Qb734Session session(e2e::on_the_sample());
    ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU "));
    expect_held(session, true);

    // Its own interpreter works under its lock: the installation goes through.
    ASSERT_TRUE(e2e::install_to_default(session));
    session.send_keys({"Down", "Enter"});
    EXPECT_EQ(session.wait_for_exit(), 0);
    EXPECT_EQ(scratch::read_file(session.folder() / "c" / "CONFIG.SYS"), e2e::INSTALLED_CONFIG);

    // Once it has ended the drive is free again, stale setting or not.
    const e2e::ProcessResult freed = command_com(session, "md c:\\after", {{"QB734_DRIVE_LOCK_C", "3"}});
    EXPECT_EQ(freed.status, 0) << freed.out << freed.err;
    EXPECT_TRUE(fs::is_directory(session.folder() / "c" / "AFTER"));
}

// The race that once cut CONFIG.SYS in half: a second qb734 and a standalone
// command.com arrive while the first qb734's interpreter is copying the new
// CONFIG.SYS into place.
TEST(DriveLock, WritersArrivingMidCopyAreRefused)
{
    REQUIRE_TMUX();
    scratch::TempDir marks;
    const fs::path slow_mark = marks.path() / "slow.pid";
    e2e::SessionOptions options = e2e::on_the_sample();
    options.env = {
        "COMSPEC=" QB734_SLOW_INTERPRETER,
        "QB734_TEST_REAL_INTERPRETER=" QB734_COMMAND_COM,
        "QB734_TEST_SLOW_LINE=copy c:\\qb4rvx.8@z",
        "QB734_TEST_SLOW_MARK=" + slow_mark.string(),
    };
    Qb734Session session(options);
    ASSERT_TRUE(shows(session, 34, 12, " MAIN MENU "));
    ASSERT_TRUE(e2e::open_installation(session));
    session.send_keys({"Enter"});
    for (int i = 0; i < 500 && !fs::exists(slow_mark); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(slow_mark)) << "the interpreter never reached the copy";

    expect_held(session, false);
    kill(std::stoi(scratch::read_file(slow_mark)), SIGTERM);
}

// Two qb734 started together on one drive C: with a CONFIG.SYS of 8 MB, as
// a person starting it twice by mistake would: whichever runs second is
// refused or finds the first one's installation, and CONFIG.SYS is never a
// mixture. QB734_LOCK_RACE_ROUNDS sets the rounds (3 by default).
TEST(DriveLock, TwoQb734StartedTogether)
{
    const char* rounds_setting = std::getenv("QB734_LOCK_RACE_ROUNDS");
    const int rounds = rounds_setting ? std::max(1, std::atoi(rounds_setting)) : 3;
    std::string old_config = e2e::SAMPLE_CONFIG;
    while (old_config.size() < 8 * 1024 * 1024) old_config += "REM a CONFIG.SYS that takes a while to copy\r\n";
    int refused = 0;
    for (int round = 0; round < rounds; ++round) {
        scratch::TempDir temp;
        const fs::path disk = temp.path() / "disk";
        const fs::path drive_c = temp.path() / "c";
        ASSERT_EQ(e2e::run_process({QB734_BINARY, "--sample", (temp.path() / "s").string()}).status, 0);
        fs::rename(temp.path() / "s" / "disk", disk);
        fs::create_directories(drive_c);
        std::ofstream(drive_c / "CONFIG.SYS", std::ios::binary) << old_config;
        std::ofstream(temp.path() / "install.keys") << "Down Enter Enter Space\n";

        e2e::ProcessOptions options;
        options.directory = disk.string();
        options.unset_env = {"COMSPEC", "QB734_DRIVE_LOCK_C"};
        const std::vector<std::string> args = {QB734_BINARY, "--headless", "--keys", (temp.path() / "install.keys").string(),
                                               "--drive", "C=" + drive_c.string()};
        e2e::ProcessResult results[2];
        std::thread other([&] { results[1] = e2e::run_process(args, options); });
        results[0] = e2e::run_process(args, options);
        other.join();

        for (const e2e::ProcessResult& result : results) {
            EXPECT_TRUE(result.status == 3 || (result.status == 2 && result.err.find("is in use") != std::string::npos))
                << result.status << " " << result.err;
            if (result.status == 2) ++refused;
        }
        EXPECT_EQ(scratch::read_file(drive_c / "CONFIG.SYS"), "device = c:\\qbmem\\qmm.sys \r\n" + old_config)
            << "round " << round << ": one whole installation";
        EXPECT_EQ(scratch::read_file(drive_c / "CONFIG.BAK"), old_config);
    }
    std::cout << "[ rounds ] " << rounds << ", the second qb734 refused in " << refused << "\n";
}

} // namespace
